/*
 * Tests the text handling behind the setup scripts: cutting a script into batches at GO lines,
 * refusing a USE of another database, adding WITH ENCRYPTION to procedures, and reading default
 * totals out of the SQL. Small inputs first pin down what these functions do. The scripts the
 * program carries then go through the same functions, so a change to a script or to a function can
 * fail here. CarriedScript gives the raw text and Batches cuts it; the batches are then matched
 * with lists of marks, checked against naming and layout rules, and compared with what Script
 * returns. The tests work on text and open no connection themselves.
 */
#include "kdb/install.h"
#include "kdb/definitions.h"

#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "kdb/engine.h"
#include "kdb/guard.h"

namespace lumeo::kdb {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The edge cases of splitting, the USE rule and hiding procedure text, as one table: each case
// runs one operation on its input and names what it must give.
enum class Op { Split, Guard, Encrypt };

struct EdgeCase {
  // Printed with a failure, because the cases share one loop and the source position alone would
  // not tell which one failed.
  const char* name;
  Op op;
  std::string in;
  // Split: the batches. Guard: empty to pass, else the one name it refuses. Encrypt: empty when
  // the batch stays unchanged, else the one batch it becomes.
  std::vector<std::string> want;
};

// A hex escape in a literal runs on over following hex digits, so text put straight after the
// byte-order mark must not start with 0-9 or A-F. "SELECT" is fine there, while "CREATE" would
// become part of the last escape.
const EdgeCase kEdgeCases[] = {
    {"plain", Op::Split, "SELECT 1\nGO\nSELECT 2\n", {"SELECT 1\n", "SELECT 2\n"}},
    {"byte-order mark", Op::Split, "\xEF\xBB\xBFSELECT 1\nGO\nSELECT 2\n", {"SELECT 1\n", "SELECT 2\n"}},
    {"go ; in lower case with blanks", Op::Split, "SELECT 1\n \tgo ;  \nSELECT 2", {"SELECT 1\n", "SELECT 2"}},
    {"GO; and GO at the end without a line feed", Op::Split, "A\nGO;\nB\nGO", {"A\n", "B\n"}},
    {"GO 2 is no separator", Op::Split, "SELECT 1\nGO 2\nSELECT 2\n", {"SELECT 1\nGO 2\nSELECT 2\n"}},
    {"a carriage return keeps a line from separating", Op::Split, "SELECT 1\r\nGO\r\nSELECT 2\r\n",
     {"SELECT 1\r\nGO\r\nSELECT 2\r\n"}},
    {"GO inside a line", Op::Split, "SELECT 'GO'\nGOTO x\n", {"SELECT 'GO'\nGOTO x\n"}},
    {"comment-only pieces are no batches", Op::Split,
     "-- header\nGO\n/* a\nblock */\n\nGO\nSELECT 1 -- kept with its comment\nGO\n  \nGO\n",
     {"SELECT 1 -- kept with its comment\n"}},
    {"empty script", Op::Split, "", {}},

    {"USE VORAReports", Op::Guard, "USE VORAReports;", {}},
    {"use in lower case", Op::Guard, "use vorareports", {}},
    {"USE [VORAReports]", Op::Guard, "USE [VORAReports]", {}},
    {"USE over a line end", Op::Guard, "USE\n  [vorareports];\nSELECT 1", {}},
    {"USE master", Op::Guard, "USE master", {"master"}},
    {"USE [paldb1]", Op::Guard, "USE [paldb1]", {"paldb1"}},
    {"a doubled bracket", Op::Guard, "USE [pal]]db]", {"pal]db"}},
    {"a later USE", Op::Guard, "USE VORAReports;\nSELECT 1;\nuse tempdb", {"tempdb"}},
    {"inside a literal", Op::Guard, "PRINT 'now USE master'", {"master"}},
    {"inside comments", Op::Guard, "-- USE master\n/* USE [paldb1] */ SELECT 1", {}},
    {"words that hold USE", Op::Guard, "SELECT UserName, CAUSE, used FROM #t", {}},

    {"procedure", Op::Encrypt, "-- note\nCREATE OR ALTER PROCEDURE dbo.usp_X\n    @a int\nAS\nSELECT @a",
     {"-- note\nCREATE OR ALTER PROCEDURE dbo.usp_X\n    @a int\nWITH ENCRYPTION\nAS\nSELECT @a"}},
    {"any case and blanks in the header, blanks after AS", Op::Encrypt,
     "  create   or\talter procedure dbo.p\nAS  \t\nSELECT 1",
     {"  create   or\talter procedure dbo.p\nWITH ENCRYPTION\nAS  \t\nSELECT 1"}},
    {"already encrypted", Op::Encrypt, "CREATE OR ALTER PROCEDURE dbo.p\nWITH  RECOMPILE, with encryption\nAS\nSELECT 1",
     {}},
    {"lower-case as", Op::Encrypt, "CREATE OR ALTER PROCEDURE dbo.p\nas\nSELECT 1", {}},
    {"AS with more on its line", Op::Encrypt, "CREATE OR ALTER PROCEDURE dbo.p\nAS SELECT 1", {}},
    {"no procedure header", Op::Encrypt, "IF OBJECT_ID('dbo.t') IS NULL\nCREATE TABLE dbo.t (a int)\nAS\n", {}},
    {"header not at a line start", Op::Encrypt, "SELECT 1; CREATE OR ALTER PROCEDURE dbo.p\nAS\nSELECT 1", {}},
    {"an AS line before the header", Op::Encrypt, "AS\nCREATE OR ALTER PROCEDURE dbo.p\nAS\nSELECT 1",
     {"AS\nCREATE OR ALTER PROCEDURE dbo.p\nWITH ENCRYPTION\nAS\nSELECT 1"}},
};

TEST(InstallScripts, EdgeCases) {
  for (const EdgeCase& c : kEdgeCases) {
    switch (c.op) {
      case Op::Split:
        // Compared to the byte: a batch keeps the line feed before its separator, and the GO line
        // belongs to neither side. "A\nGO;\nB\nGO" gives "A\n" and "B\n", with no empty batch
        // after the last GO.
        EXPECT_EQ(Batches(c.in), c.want) << c.name;
        break;
      case Op::Guard: {
        auto st = guardBatch(c.in);
        if (c.want.empty()) {
          // The text after << is evaluated only when the check fails, so the error is read only
          // when there is one.
          EXPECT_TRUE(st) << c.name << ": " << st.error().text();
        } else {
          // Fatal, because the next check reads the error, which a passing status does not have.
          // It leaves the whole test, so the cases after a wrongly accepted batch do not run.
          ASSERT_FALSE(st) << c.name;
          // The message names the database as the server would know it, without its brackets and
          // with a doubled bracket made single: "USE [pal]]db]" is reported as pal]db. The wording
          // is compared in full, so changing it in the guard means changing it here.
          EXPECT_EQ(st.error().text(), "setup script tried to USE " + c.want[0] +
                                           " - stopped (the Suite only writes to VORAReports)")
              << c.name;
        }
        break;
      }
      case Op::Encrypt:
        // An empty want expects the input back unchanged. The cases fix what counts as the AS
        // line: trailing blanks are allowed, but lower-case "as" or more text on the line leaves
        // the procedure as it was, and an AS line ahead of the header is passed over.
        EXPECT_EQ(EncryptProc(c.in), c.want.empty() ? c.in : c.want[0]) << c.name;
        break;
    }
  }
}

TEST(InstallScripts, StripCommentsRemovesBlocksThenLineComments) {
  EXPECT_EQ(stripComments("a /* x\ny */ b -- c\nd"), "a  b \nd");
  // Blocks do not nest, and a "--" inside a block goes with it.
  EXPECT_EQ(stripComments("a /* x /* y */ z */"), "a  z */");
  EXPECT_EQ(stripComments("a /* -- */ b"), "a  b");
  // Blocks go first, so a block opened after "--" swallows the line end.
  EXPECT_EQ(stripComments("a -- /* \nb */ c\nd"), "a \nd");
}

// ---- the carried scripts -----------------------------------------------------------------------

std::vector<std::string> carried(std::string_view name) {
  // A function that returns a value cannot use the fatal ASSERT checks, so a script that cannot be
  // read is recorded as a failure and gives an empty list.
  auto text = CarriedScript(name);
  EXPECT_TRUE(text) << text.error().text();
  return text ? Batches(*text) : std::vector<std::string>{};
}

// Own objects by kind: the tables whose data lives in the hosted settings file (with the version
// marker), and the definition tables that hosted mode makes temporary.
const char* const kFileTables[] = {"SuiteSettings", "SuiteCompanies", "SchemaMap", "ARReminderRules", "ARContacts",
                                   "ARReminderLog", "ARNotes", "EmailLog", "AccessLog", "TwoStepUsers", "usp_SuiteVersion",
                                   "usp_SettingMayChange"};
// Both lists feed the name pattern and the spelling check further down. A new table has to join
// one of them, or references to it in the scripts go unchecked.
const char* const kDefinitionTables[] = {"CompanyGroups", "DepartmentGroups", "StatementLines",
                                         "StatementTotals", "LineMap", "CashClasses"};

// The literals of a batch joined as the guard joins them for its second look.
std::string joinedLiterals(std::string_view batch) {
  // The pieces are put together with nothing between them, so a word split over two neighbouring
  // literals becomes whole again.
  std::string out;
  for (const Tok& t : Lex(batch))
    if (t.k == tokString) out += t.v;
  return out;
}

// Marks are matched by position, so a batch that is added, moved or taken out of a script needs
// the same change in its list. The match is a case-sensitive substring, which lets a mark be just
// the part that tells its batch from its neighbours.
TEST(CarriedScripts, HoldEveryBatchInItsOrder) {
  // One mark per batch, in order; procedures of later versions join these lists with them.
  const char* v2[] = {
      "CREATE DATABASE VORAReports",
      "USE VORAReports;",
      "CREATE TABLE dbo.CompanyGroups",
      "CREATE TABLE dbo.DepartmentGroups",
      "CREATE TABLE dbo.StatementLines",
      "CREATE TABLE dbo.StatementTotals",
      "CREATE TABLE dbo.LineMap",
      "WHERE Statement = 'BS_IFRS'",
      "WHERE Statement = 'IS_IFRS'",
      "WHERE Statement = 'IS_KLIP'",
      "('IS_KLIP', 43, 'TAX')",
      "CREATE TABLE dbo.CashClasses",
      "INSERT INTO dbo.CashClasses",
      "WHERE Statement = 'CF_DIRECT'",
      "SELECT 'CF_DIRECT', v.a, v.l, ''",
      "CREATE OR ALTER PROCEDURE dbo.usp_FillCompanies",
      "CREATE OR ALTER PROCEDURE dbo.usp_Companies",
      "CREATE OR ALTER PROCEDURE dbo.usp_Currencies",
      "CREATE OR ALTER PROCEDURE dbo.usp_Departments",
      "CREATE OR ALTER PROCEDURE dbo.usp_DetailOptions",
      "CREATE OR ALTER PROCEDURE dbo.usp_ColumnOptions",
      "CREATE OR ALTER PROCEDURE dbo.usp_ResolveCompanies",
      "CREATE OR ALTER PROCEDURE dbo.usp_ResolveDepartments",
      "CREATE OR ALTER PROCEDURE dbo.usp_LoadGL",
      "CREATE OR ALTER PROCEDURE dbo.usp_Statement",
      "CREATE OR ALTER PROCEDURE dbo.usp_IncomeStatementByCurrency",
      "CREATE OR ALTER PROCEDURE dbo.usp_RPT_ProfitLoss_IFRS",
      "CREATE OR ALTER PROCEDURE dbo.usp_RPT_IncomeStatement",
      "CREATE OR ALTER PROCEDURE dbo.usp_RPT_BalanceSheet_IFRS",
      "CREATE OR ALTER PROCEDURE dbo.usp_RPT_CashFlow_Direct",
  };
  // SQL Server compiles a batch before running it, so the batches that add StepId stand apart
  // from, and ahead of, the UPDATE that sets it. In the same way usp_SecureEverydayUsers is
  // created one batch before it is executed.
  const char* v3[] = {
      "USE VORAReports;",
      "CREATE TABLE dbo.SuiteSettings",
      "ALTER COLUMN Name nvarchar(450)",
      "CREATE TABLE dbo.SuiteCompanies",
      "CREATE TABLE dbo.SchemaMap",
      "CREATE TABLE dbo.ARReminderRules",
      "ARReminderRules ADD StepId varchar(20)",
      "INSERT INTO dbo.ARReminderRules",
      "CREATE TABLE dbo.ARContacts",
      "CREATE TABLE dbo.ARReminderLog",
      "ARReminderLog ALTER COLUMN ToAddress nvarchar(max)",
      "ARReminderLog ADD StepId varchar(20)",
      "ARReminderLog ADD StepDays int",
      "UPDATE dbo.ARReminderLog",
      "UPDATE dbo.ARReminderRules SET StepId",
      "CREATE INDEX IX_ARReminderLog_Doc",
      "CREATE TABLE dbo.EmailLog",
      "EmailLog ALTER COLUMN ToAddress nvarchar(max)",
      "CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion",
      "CREATE OR ALTER PROCEDURE dbo.usp_StatementEx",
      "CREATE OR ALTER PROCEDURE dbo.usp_Transactions",
      "CREATE TABLE dbo.AccessLog",
      "CREATE OR ALTER PROCEDURE dbo.usp_AccountBalances",
      "'CF_DIRECT', 205, 'FXE'",
      "('CF_DIRECT', 9003, 'FXE', '')",
      "ADD People nvarchar(max)",
      "CREATE TABLE dbo.ARNotes",
      "CREATE INDEX IX_ARNotes_Customer",
      "'AR.Wording.2026-11'",
      "CREATE TABLE dbo.TwoStepUsers",
      "JSON_VALUE(s.Value, '$.secret')",
      "CREATE OR ALTER PROCEDURE dbo.usp_TwoStepState",
      "CREATE OR ALTER PROCEDURE dbo.usp_TwoStepFirst",
      "CREATE OR ALTER PROCEDURE dbo.usp_TwoStepOffer",
      "CREATE OR ALTER PROCEDURE dbo.usp_TwoStepVerify",
      "CREATE OR ALTER PROCEDURE dbo.usp_TwoStepReset",
      "CREATE OR ALTER PROCEDURE dbo.usp_TwoStepList",
      "CREATE OR ALTER PROCEDURE dbo.usp_SettingMayChange",
      "CREATE OR ALTER PROCEDURE dbo.usp_SetSetting",
      "CREATE OR ALTER PROCEDURE dbo.usp_ClaimSetting",
      "CREATE OR ALTER PROCEDURE dbo.usp_AccessLogAdd",
      "CREATE OR ALTER PROCEDURE dbo.usp_SecureEverydayUsers",
      "EXEC dbo.usp_SecureEverydayUsers",
  };
  // The braced list needs one element type, but the two arrays differ in length and so in type.
  // Copying them into vectors makes the pairs alike.
  for (auto [name, marks] : {std::pair{kScriptV2, std::vector<std::string>(std::begin(v2), std::end(v2))},
                             std::pair{kScriptV3, std::vector<std::string>(std::begin(v3), std::end(v3))}}) {
    auto batches = carried(name);
    // Fatal, because the loop below indexes batches by the number of marks and would run past the
    // end of a shorter list.
    ASSERT_EQ(batches.size(), marks.size()) << name;
    for (size_t k = 0; k < marks.size(); k++)
      EXPECT_THAT(batches[k], HasSubstr(marks[k])) << name << " batch " << k + 1;
  }
}

// The rules that Install, Script and hosted mode rely on, checked on the scripts as carried, so
// that an edit that breaks one fails here first.
TEST(CarriedScripts, KeepTheRulesThatInstallScriptAndHostedModeRelyOn) {
  const std::regex procHead(R"(^CREATE OR ALTER PROCEDURE dbo\.\w+)");
  // The pattern ignores case so that a wrongly spelled name is still found and can then be
  // rejected. The underscore counts as a word character, so the word boundaries keep
  // IX_ARNotes_Customer from matching as ARNotes.
  const std::regex ownName([] {
    std::string alt = "usp_\\w+";
    for (const char* t : kFileTables) alt += std::string("|") + t;
    for (const char* t : kDefinitionTables) alt += std::string("|") + t;
    return "\\b(" + alt + ")\\b";
  }(), std::regex::icase);
  // Decides whether a found name has the right letter case. A name in either list must equal its
  // entry, so "suitesettings" fails; a procedure outside the lists is held to the lower-case usp_
  // prefix alone.
  auto exactName = [](const std::string& found) {
    for (const char* t : kFileTables)
      if (base::EqualFold(found, t)) return found == t;
    for (const char* t : kDefinitionTables)
      if (base::EqualFold(found, t)) return found == t;
    return found.starts_with("usp_");
  };
  int procedures = 0;
  for (std::string_view name : {kScriptV2, kScriptV3}) {
    auto text = CarriedScript(name);
    ASSERT_TRUE(text);
    // A line ending in a carriage return does not separate, as the edge cases show, so a script
    // saved with CRLF would come out of Batches uncut.
    EXPECT_EQ(text->find('\r'), std::string_view::npos) << name << " must have LF line ends only";

    auto batches = Batches(*text);
    for (size_t k = 0; k < batches.size(); k++) {
      const std::string& b = batches[k];
      std::string where = std::string(name) + " batch " + std::to_string(k + 1);
      // Names and keywords are looked up with the comments removed, so that prose in a comment is
      // not held to the rules. guardBatch and EncryptProc still get the batch as it stands.
      std::string code = stripComments(b);

      EXPECT_TRUE(guardBatch(b)) << where;

      // Own objects are always written dbo.X (or VORAReports.dbo.X), in the letter case of their
      // definition, which is what hosted mode converts.
      for (std::sregex_iterator it(code.begin(), code.end(), ownName), end; it != end; ++it) {
        size_t at = size_t(it->position());
        std::string before = code.substr(0, at);
        // Plain dbo.X passes. With a database in front, the name must be VORAReports preceded by a
        // blank or an opening parenthesis, so both master.dbo.X and OldVORAReports.dbo.X fail.
        bool qualified = before.ends_with("dbo.") &&
                         (!before.ends_with(".dbo.") || before.ends_with(" VORAReports.dbo.") ||
                          before.ends_with("(VORAReports.dbo."));
        EXPECT_TRUE(qualified && exactName(it->str()))
            << where << ": " << it->str() << " must be written dbo." << it->str() << " in its own letter case";
      }

      if (base::ContainsFold(code, "PROCEDURE")) {
        procedures++;
        // A line comment above the header leaves its line feed behind when stripped, so the text
        // is trimmed before the anchored pattern is tried.
        std::string first = base::Trim(code);
        EXPECT_TRUE(std::regex_search(first, procHead)) << where << " must begin with CREATE OR ALTER PROCEDURE dbo.X";
        // Stricter than EncryptProc, which also takes blanks after AS: the test of Script below
        // looks for exactly this line in the finished text.
        EXPECT_TRUE(std::regex_search(code, std::regex(R"((^|\n)AS\n)"))) << where << " needs a line holding only AS";
        EXPECT_THAT(EncryptProc(b), HasSubstr("\nWITH ENCRYPTION\nAS\n")) << where;
      }
    }
  }
  // Keeps the procedure checks from passing merely because no batch was recognised as a procedure.
  EXPECT_GE(procedures, 1);

  // Hosted mode replays the definition tables, their rows and the report procedures as temporary
  // objects on a guarded session: each batch must pass the guard as converted, and again with its
  // literals joined, as the guard reads them when a batch names a procedure.
  const auto& hosted = hostedBatches();
  // Part 1 but the database and its USE; of part 2 the report procedures and the cash flow additions.
  EXPECT_EQ(hosted.size(), 33u);
  // The count follows from the lists above: 30 batches in the first script less the database and
  // its USE make 28, which leaves five from the second.
  for (const std::string& b : hosted) {
    auto st = CheckReadOnly(b);
    EXPECT_TRUE(st) << st.error().text() << "\n" << b;
    std::string joined = joinedLiterals(b);
    // The leading SELECT makes the joined text start as a query, so a refusal comes from what the
    // literals contain and not from how the text begins.
    auto lit = CheckReadOnly("SELECT 1 " + joined);
    EXPECT_TRUE(lit) << "with its literals joined: " << lit.error().text() << "\n" << joined;
  }
}

TEST(Script, GivesBareGoSeparatorsAndEncryptedProcedures) {
  for (std::string_view name : {kScriptV2, kScriptV3}) {
    auto text = Script(name);
    ASSERT_TRUE(text) << text.error().text();
    auto carriedText = CarriedScript(name);
    ASSERT_TRUE(carriedText);
    // Cutting the finished script again must give the carried batches, each passed through
    // EncryptProc. Batches accepts loose separators and drops comment-only pieces, so this
    // comparison cannot see how separators are written; the loop over the lines checks that.
    EXPECT_EQ(Batches(*text), [&] {
      std::vector<std::string> want;
      for (const auto& b : Batches(*carriedText)) want.push_back(EncryptProc(b));
      return want;
    }()) << name;
    for (const std::string& line : base::Split(*text, "\n")) {
      // The pattern finds a separator in any accepted form, such as " go ; ", and the line must
      // then be exactly GO.
      if (std::regex_search(line, std::regex(R"(^\s*go\s*;?\s*$)", std::regex::icase))) {
        EXPECT_EQ(line, "GO") << name;
      }
      if (std::regex_search(line, std::regex(R"(^\s*CREATE\s+OR\s+ALTER\s+PROCEDURE\s)", std::regex::icase))) {
        // The header's parameters may follow on lines of their own; the first AS line after it
        // carries the encryption.
        size_t at = text->find(line + "\n");
        ASSERT_NE(at, std::string::npos);
        size_t as = text->find("\nAS\n", at);
        EXPECT_NE(as, std::string::npos) << line;
        // "\nWITH ENCRYPTION" is 16 characters long, so a start at as - 16 means the clause ends
        // right where "\nAS\n" begins, with nothing between them.
        EXPECT_EQ(text->rfind("\nWITH ENCRYPTION", as), as - 16) << line;
      }
    }
  }
  auto missing = Script("VORAReports_v9.sql");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("sql/VORAReports_v9.sql"));
}

TEST(Script, KeepsEveryPieceAndBaresItsSeparators) {
  // Unlike Batches, this keeps pieces that hold no code. "-- head" stays, and so does the empty
  // piece between the first two separators, which is why GO appears twice in a row.
  EXPECT_EQ(ScriptText("\xEF\xBB\xBF-- head\n go; \nGO\nCREATE OR ALTER PROCEDURE dbo.p\nAS\nSELECT 1\n\tgo\n"),
            "-- head\nGO\nGO\nCREATE OR ALTER PROCEDURE dbo.p\nWITH ENCRYPTION\nAS\nSELECT 1\nGO\n");
}

}  // namespace
}  // namespace lumeo::kdb

namespace lumeo::kdb {
namespace {

// The codes are given in mixed case on purpose, as the lookup ignores case. The counts and
// coefficients mirror rows of the first script, so editing its totals means updating them here.
TEST(DefaultTotals, TheFourStatementsAsTheFirstScriptCarriesThem) {
  struct Want {
    const char* code;
    size_t totals;
  } want[] = {{"BS_IFRS", 9}, {"is_ifrs", 4}, {"IS_KLIP", 4}, {"Cf_Direct", 5}};
  for (const Want& w : want) EXPECT_EQ(DefaultTotals(w.code).size(), w.totals) << w.code;

  Totals bs = DefaultTotals("bs_ifrs");
  // Coefficients carry the sign: NA adds seven lines and subtracts four. The whole map is
  // compared, so an extra line fails as well as a wrong sign.
  EXPECT_EQ(bs["NA"], (std::map<std::string, double>{{"PPE", 1}, {"INVNC", 1}, {"ONCA", 1}, {"INV", 1}, {"TOR", 1},
                                                      {"OCA", 1}, {"CASH", 1}, {"TOP", -1}, {"CTL", -1}, {"BORC", -1},
                                                      {"BORNC", -1}}));
  EXPECT_EQ(bs["TA"].size(), 7u);
  EXPECT_EQ(DefaultTotals("IS_KLIP")["PAT"],
            (std::map<std::string, double>{{"REV", 1}, {"OI", 1}, {"COS", -1}, {"EXP", -1}, {"INT", -1}, {"TAX", -1}}));

  Totals cf = DefaultTotals("CF_DIRECT");
  for (const auto& [total, lines] : cf)
    for (const auto& [line, coef] : lines) EXPECT_EQ(coef, 1) << total << "/" << line;
  EXPECT_EQ(cf["NET"].size(), 13u);
  // One more than NET's 13, which fits the checks below: OPEN is in CLOSE and not in NET.
  EXPECT_EQ(cf["CLOSE"].size(), 14u);
  EXPECT_TRUE(cf["CLOSE"].contains("OPEN"));
  EXPECT_FALSE(cf["CLOSE"].contains("FXE")) << "FXE comes with the second script";
  EXPECT_FALSE(cf["NET"].contains("OPEN"));

  // An unknown or empty code gives an empty result, not an error.
  EXPECT_TRUE(DefaultTotals("BS_XYZ").empty());
  EXPECT_TRUE(DefaultTotals("").empty());
}

TEST(DefaultTotals, ReadsEachBlockShape) {
  const char* text =
      "SELECT 'ST_A', t, l, 1 FROM (VALUES\n ('T1','L1'),('T1','L2'),\n ('T2','L1')\n) v(t,l);\n"
      "SELECT 'ST_B', t, l, c FROM (VALUES ('T1','L1',-1),('T1','L2',2)) v(t,l,c);\n"
      "SELECT 'ST_C', t, l, -2 FROM (VALUES ('T1','L1'), ('T1','L1',3), ('T 2','L1'), ('T3','L3',x)) v(t,l)\n"
      "SELECT 'ST_A', t, l, 5 FROM (VALUES ('T1','L3')) v(t,l)\n"
      "SELECT 'ST_D', o, l FROM (VALUES ('T1','L1')) v(o,l)\n";
  // Rows of two values take the number in the SELECT list, here 1. The later ST_A block adds to
  // the same result with its own number, so L3 gets 5.
  EXPECT_EQ(defaultTotalsOf(text, "st_a"),
            (Totals{{"T1", {{"L1", 1}, {"L2", 1}, {"L3", 5}}}, {"T2", {{"L1", 1}}}}));
  // Here the SELECT list names the third column, so each row brings its own coefficient, -1 and 2.
  EXPECT_EQ(defaultTotalsOf(text, "ST_B"), (Totals{{"T1", {{"L1", -1}, {"L2", 2}}}}));
  // A later row for the same pair wins; rows that do not have the shape are no rows.
  EXPECT_EQ(defaultTotalsOf(text, "ST_C"), (Totals{{"T1", {{"L1", 3}}}}));
  // A block whose SELECT list has no coefficient gives no totals, although its row looks complete.
  EXPECT_TRUE(defaultTotalsOf(text, "ST_D").empty());
  // The row is whole but the VALUES list is never closed, so the block gives nothing.
  EXPECT_TRUE(defaultTotalsOf("SELECT 'ST_A', t, l, 1 FROM (VALUES ('T1','L1')", "ST_A").empty());
}

}  // namespace
}  // namespace lumeo::kdb
