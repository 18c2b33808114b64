// Opening lines (the merge, the ten-minute cache of full statements) and the drill-down, over a
// scripted engine that counts every statement sent.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "stmt/stmt.h"
#include "support/scripted_engine.h"

namespace lumeo::stmt {
namespace {

using namespace std::chrono_literals;
using base::Ctx;
using kdb::Type;
using kdb::Value;
using testsupport::Answer;
using testsupport::Script;

// Tests FetchOpen and Drill on prepared answers, without a database, and checks both the results
// and the statements sent. Rows written in the short form of this struct are expanded into the
// procedure's answer, once at line level and once in full detail. The opening tests queue the line
// answer before the full one, because that is the order in which they are read. A fake clock and a
// cleared cache let them tell a fresh read from a kept statement, while the drill tests look at
// the parameters sent and at what is left after a failure.
struct R {
  int seq;
  std::string type;
  int indent;
  std::string label, line, account;
  std::optional<int> cls;
  std::optional<double> usd, total;
};

// The statement procedure's long form: every row in the USD column, then in the total column.
Answer statement(const std::vector<R>& rows, std::string warning = "") {
  Answer a;
  // The values pushed below must follow the order of these names, since a row is a plain list
  // matched by position.
  const char* names[] = {"RowSeq",   "RowType",  "Indent",  "Bold",       "Label",        "LineCode",
                         "AccountCode", "ClassID", "ColKey", "DisplayLabel", "RowText",  "ColText",
                         "ColSeq",   "ColName",  "Amount",  "Title",      "SubTitle",     "PeriodText",
                         "BasisText", "CompanyLabel", "Footer", "Warning"};
  for (const char* n : names) a.cols.push_back({n, Type::Text});
  // The two passes differ in the column key, sequence and name: USD has sequence 1, the total 999.
  for (int col = 0; col < 2; col++)
    for (const R& r : rows) {
      // An absent figure is sent as a NULL amount, which is how headings differ from lines that
      // are zero.
      std::optional<double> amt = col == 0 ? r.usd : r.total;
      a.rows.push_back({Value::Int(r.seq), Value::Text(r.type), Value::Int(r.indent), Value::Bool(false),
                        Value::Text(r.label), Value::Text(r.line), Value::Text(r.account),
                        r.cls ? Value::Int(*r.cls) : Value::Null(Type::Int), Value::Text(col ? "~TOTAL" : "USD"),
                        Value::Null(), Value::Null(), Value::Null(), Value::Int(col ? 999 : 1),
                        Value::Text(col ? "Consolidated USD" : "USD"),
                        amt ? Value::Dec(base::Decimal::FromDouble(*amt)) : Value::Null(Type::Decimal),
                        Value::Text("Statement of Financial Position"), Value::Text("x"), Value::Text("as at"),
                        Value::Text("All currencies"), Value::Text("Demo"), Value::Null(),
                        warning.empty() ? Value::Null() : Value::Text(warning)});
    }
  return a;
}

// The cash amount of 0.004 prints as 0.00 but is not zero, so the line is still offered for
// opening when only this statement is read.
Answer linesStatement() {
  return statement({{1, "H", 0, "Current assets", "H_CA", "", {}, {}, {}},
                    {2, "L", 1, "Trade and other receivables", "TOR", "", {}, 150, 150},
                    {3, "L", 1, "Cash and cash equivalents", "CASH", "", {}, 0.004, 0.004},
                    {4, "T", 0, "Total current assets", "TCA", "", {}, 150, 150}});
}

// Category rows carry a class but no amount, so their figures have to come from the accounts: 100
// + 30 = 130 for class 3 and 20 for class 4, together the 150 of the line. Cash has no detail
// here, which is why it cannot be opened once this statement has been merged.
Answer fullStatement(std::string warning = "") {
  return statement({{1, "H", 0, "Current assets", "H_CA", "", {}, {}, {}},
                    {2, "S", 1, "Trade and other receivables", "TOR", "", {}, {}, {}},
                    {3, "K", 2, "Debtors", "TOR", "", 3, {}, {}},
                    {4, "A", 3, "1100  Debtors USD", "TOR", "1100", 3, 100, 100},
                    {5, "A", 3, "1101  Debtors ZAR", "TOR", "1101", 3, 30, 30},
                    {6, "K", 2, "Other receivables", "TOR", "", 4, {}, {}},
                    {7, "A", 3, "1200  Staff loans", "TOR", "1200", 4, 20, 20},
                    {8, "U", 1, "Total trade and other receivables", "TOR", "", {}, 150, 150},
                    {9, "T", 0, "Total current assets", "TCA", "", {}, 150, 150}},
                   std::move(warning));
}

// Writes each row as type, indent, label and first amount, so that a whole tree can be compared at
// a glance. A dash stands for a row without values, a plus for one that can be opened. Only the
// first column is shown; the total column is not checked through this.
std::vector<std::string> shape(const Statement& s) {
  std::vector<std::string> out;
  for (const Row& r : s.Rows) {
    std::string v = r.Values ? (*r.Values)[0].ToString(2) : "-";
    out.push_back(r.Type + " " + std::to_string(r.Indent) + " " + r.Label + " " + v + (r.Openable ? " +" : "") +
                  (r.Open ? " open" : ""));
  }
  return out;
}

class Open : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache outlives a single test, so it is emptied before and after; a statement left by one
    // test would spare the next a read that it counts.
    clearOpenCache();
    // Time stands still at a fixed instant until a test advances it, which makes the age of a
    // cache entry exact.
    clock_ = std::make_shared<base::FakeClock>(base::SysTime(std::chrono::hours(24 * 20000)));
    base::SetClock(clock_);
  }
  void TearDown() override {
    // Takes the fake clock out again, so that tests after this one do not run on stopped time.
    base::SetClock(nullptr);
    clearOpenCache();
  }
  // How many full-detail statements were asked for (the ninth... the eighth parameter is the detail).
  int fullReads() {
    // Counts from the recorded parameters, not from the answers queued. The size is checked first
    // because a shorter parameter list has no eighth entry to look at.
    int n = 0;
    for (const auto& p : script_->params)
      if (p.size() >= 8 && p[7] == Value::Int(1)) n++;
    return n;
  }
  // Statement, date and connection key are the same in every call, so two calls differ only in the
  // keys to open and can share one cached full statement.
  base::Result<Statement> open(std::vector<std::string> keys) {
    Params p{.Statement = "BS_IFRS", .FinishDate = "2026-11-30", .Expand = std::move(keys)};
    return FetchOpen(Ctx::Background(), EngineRunner(*engine_), "server|profile", p);
  }

  // Must stand before the engine, whose initializer uses it; members are initialized in the order
  // of declaration.
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::shared_ptr<kdb::Engine> engine_ = testsupport::ScriptedEngine(script_);
  std::shared_ptr<base::FakeClock> clock_;
};

TEST_F(Open, TheTreeOfLinesCategoriesAndAccounts) {
  // Keys name a line ("TOR"), a category within it ("TOR|3") or everything ("*"). A category key
  // alone shows nothing more, because its line is still closed. In all four cases cash has lost
  // its plus, since the full statement holds no categories for it.
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> rows;
  } cases[] = {
      {{"TOR"},
       {"H 0 Current assets -", "L 1 Trade and other receivables 150.00 + open", "C 2 Debtors 130.00 +",
        "C 2 Other receivables 20.00 +", "L 1 Cash and cash equivalents 0.00", "T 0 Total current assets 150.00"}},
      {{"TOR", "TOR|3"},
       {"H 0 Current assets -", "L 1 Trade and other receivables 150.00 + open", "C 2 Debtors 130.00 + open",
        "A 3 1100  Debtors USD 100.00", "A 3 1101  Debtors ZAR 30.00", "C 2 Other receivables 20.00 +",
        "L 1 Cash and cash equivalents 0.00", "T 0 Total current assets 150.00"}},
      {{"*"},
       {"H 0 Current assets -", "L 1 Trade and other receivables 150.00 + open", "C 2 Debtors 130.00 + open",
        "A 3 1100  Debtors USD 100.00", "A 3 1101  Debtors ZAR 30.00", "C 2 Other receivables 20.00 + open",
        "A 3 1200  Staff loans 20.00", "L 1 Cash and cash equivalents 0.00", "T 0 Total current assets 150.00"}},
      {{"TOR|3"},
       {"H 0 Current assets -", "L 1 Trade and other receivables 150.00 +", "L 1 Cash and cash equivalents 0.00",
        "T 0 Total current assets 150.00"}},
  };
  for (const Case& c : cases) {
    // Without this the second case would find the full statement in the cache, and the full answer
    // queued for it would be left over for a later read.
    clearOpenCache();
    script_->Add(linesStatement());
    script_->Add(fullStatement());
    auto s = open(c.keys);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(shape(*s), c.rows) << c.keys.back();
    // The keys come back as they were given, including one that opened nothing.
    EXPECT_EQ(s->Params.Expand, c.keys);
    for (const Row& r : s->Rows)
      if (r.Type == "C") EXPECT_EQ(r.Key, "TOR|" + std::to_string(*r.ClassID));
  }
}

TEST_F(Open, ALineLevelStatementWithoutKeysOffersItsLines) {
  // Only a line answer is queued: with no keys the full statement is not needed, and the count of
  // full reads below stays at 0.
  script_->Add(linesStatement());
  auto s = open({});
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(shape(*s), (std::vector<std::string>{"H 0 Current assets -", "L 1 Trade and other receivables 150.00 +",
                                                 "L 1 Cash and cash equivalents 0.00 +",
                                                 "T 0 Total current assets 150.00"}));
  EXPECT_EQ(fullReads(), 0);
}

TEST_F(Open, TheFullStatementIsKeptTenMinutes) {
  // The first call uses up the first two answers, the second call only the third.
  script_->Add(linesStatement());
  script_->Add(fullStatement());
  script_->Add(linesStatement());
  ASSERT_TRUE(open({"TOR"}));
  EXPECT_EQ(fullReads(), 1);
  clock_->Advance(9min);
  // Opening a category as well asks for nothing new, since the kept statement holds the detail of
  // all lines.
  ASSERT_TRUE(open({"TOR", "TOR|3"}));
  EXPECT_EQ(fullReads(), 1);  // only the lines statement was read
  EXPECT_EQ(script_->Count(), 3u);

  // Another connection keeps entries of its own.
  ASSERT_TRUE(FetchOpen(Ctx::Background(), EngineRunner(*engine_), "other|profile",
                        Params{.Statement = "BS_IFRS", .FinishDate = "2026-11-30", .Expand = {"TOR"}}));
  EXPECT_EQ(fullReads(), 2);

  // The call at nine minutes used the entry without renewing it. Had the age started again there,
  // the entry would be two minutes old now and the count would stay at 2.
  clock_->Advance(2min);  // eleven minutes after the first store
  script_->Add(linesStatement());
  script_->Add(fullStatement());
  ASSERT_TRUE(open({"TOR"}));
  EXPECT_EQ(fullReads(), 3);
}

TEST_F(Open, AStatementReadWhileKlipboardKeptPostingIsNeverKept) {
  const std::string busy = "paldbDEMO1: Transaction was deadlocked on lock resources";
  script_->Add(linesStatement());
  // One read and three more tries make the four full reads expected below. All of them carry the
  // warning, so the last is returned with a message for the user instead of an error.
  for (int i = 0; i < 4; i++) script_->Add(fullStatement(busy));
  auto s = open({"TOR"});
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_NE(s->Warning.find("Klipboard was busy posting"), std::string::npos) << s->Warning;
  EXPECT_EQ(fullReads(), 4);

  // The clock has not moved since, so a kept statement would have answered this call and the count
  // would have stayed at 4.
  script_->Add(linesStatement());
  script_->Add(fullStatement());
  s = open({"TOR"});
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(fullReads(), 5);  // read again
  EXPECT_EQ(s->Warning, "");
}

// ---- drill ---------------------------------------------------------------------------------------

Answer txns(int n) {
  Answer a;
  const char* names[] = {"CompanyName", "DatabaseName", "JournalDate", "Journal", "Source", "Reference",
                         "Description", "AccountCode", "AccountName", "ClassID", "LineCode", "Dept",
                         "Currency", "Debit", "Credit", "OrigAmount", "Rate", "UserName"};
  for (const char* c : names) a.cols.push_back({c, Type::Text});
  // The first row stands for a company whose journal could not be read: its message is in the
  // description and nearly all else is NULL. It is always there, so txns(0) has one row and
  // txns(3) has four.
  a.rows.push_back({Value::Text("Broken Ltd"), Value::Text("paldbX"), Value::Null(Type::Date), Value::Null(),
                    Value::Null(), Value::Null(), Value::Text("Error: Invalid object name 'tblJournal'."), Value::Null(),
                    Value::Null(), Value::Null(Type::Int), Value::Null(), Value::Null(Type::Int), Value::Null(),
                    Value::Null(Type::Decimal), Value::Null(Type::Decimal), Value::Null(Type::Decimal),
                    Value::Null(Type::Decimal), Value::Null()});
  // Days run from 2 November, so n must stay at 29 or below to give real dates. The blanks around
  // source and reference are there to be trimmed by the reader.
  for (int i = 0; i < n; i++)
    a.rows.push_back({Value::Text("Demo"), Value::Text("paldbDEMO1"), Value::Date({2026, 11, 2 + i}),
                      Value::Text(std::to_string(100 + i)), Value::Text(" SJ "), Value::Text(" C001 "),
                      Value::Text("Payment - INV 44"), Value::Text("1100"), Value::Text("Debtors"), Value::Int(3),
                      Value::Text("TOR"), Value::Int(-1), Value::Text("USD"),
                      Value::Dec(base::Decimal::FromDouble(10.5)), Value::Dec({}),
                      Value::Dec(base::Decimal::FromDouble(10.5)), Value::Dec(base::Decimal::FromInt(1)),
                      Value::Text("ANNA")});
  return a;
}

TEST(Drill, TheColumnNarrowsItsPrompt) {
  // The column key replaces the one parameter that its column layout stands for: company 2,
  // department 3, currency 4. The total, even with blanks around it, and an empty key leave the
  // parameters as they were.
  struct Case {
    std::string columns, colKey;
    int at;  // the parameter that changes (1-based), 0 = none
    std::string want;
  } cases[] = {{"COMPANY", "~TOTAL", 0, ""},        {"COMPANY", "paldbB", 2, "paldbB"},
               {"department", "-1", 3, "-1"},       {"CURRENCY", "ZIG", 4, "ZIG"},
               {"SINGLE", " ~TOTAL ", 0, ""},       {"CURRENCY", "", 0, ""}};
  for (const Case& c : cases) {
    // A new script for each case, so that the recorded statement and its parameters are always the
    // first and only ones.
    auto script = std::make_shared<Script>();
    script->Add(txns(0));
    auto engine = testsupport::ScriptedEngine(script);
    DrillParams p;
    p.Statement = " bs_ifrs ";
    p.Company = "paldbA;paldbB";
    p.Columns = c.columns;
    p.StartDate = "2026-11-01";
    // An unreadable date is sent as NULL and does not fail the call.
    p.FinishDate = "not a date";
    p.LineCode = "TOR";
    p.ClassID = 3;
    p.ColKey = c.colKey;
    Drilled d = Drill(Ctx::Background(), EngineRunner(*engine), p);
    ASSERT_TRUE(d.Err) << d.Err.error().text();
    ASSERT_EQ(script->params.size(), 1u);
    const auto& v = script->params[0];
    // The text is compared to the letter, line break and tabs included, so a change in the layout
    // of the statement has to be made here too.
    EXPECT_EQ(script->seen[0],
              "EXEC dbo.usp_Transactions @Statement=@p1, @Company=@p2, @Department=@p3, @Currencies=@p4,\n\t\t"
              "@StartDate=@p5, @FinishDate=@p6, @LineCode=@p7, @ClassID=@p8, @AccountCode=@p9, @MaxRows=20000");
    // The parameters of a drill into the total: the statement trimmed and in capitals, departments
    // and currencies open to ALL, and NULL for the account that was not set.
    std::vector<Value> want = {Value::Text("BS_IFRS"), Value::Text("paldbA;paldbB"), Value::Text("ALL"),
                               Value::Text("ALL"),     Value::Date({2026, 11, 1}),  Value::Null(Type::Date),
                               Value::Text("TOR"),     Value::Int(3),               Value::Null()};
    // The position counts from 1 like the @p names, the vector from 0. For "paldbB" at 2, want[1]
    // changes and the rest must stay.
    if (c.at) want[c.at - 1] = Value::Text(c.want);
    EXPECT_EQ(v, want) << c.columns << " " << c.colKey;
  }
}

TEST(Drill, LinesAreReadAndABreakKeepsThoseBeforeIt) {
  auto script = std::make_shared<Script>();
  Answer broken = txns(3);
  // The error comes after the rows, as when a connection breaks in the middle of reading.
  broken.after = base::Error("Communication link failure", kdb::kDbError);
  script->Add(broken);
  auto engine = testsupport::ScriptedEngine(script);
  Drilled d = Drill(Ctx::Background(), EngineRunner(*engine), DrillParams{});
  // Err tests false on failure and holds the error. The lines read before it are still there, so a
  // caller has to look at both: here the company's error row and three journal lines.
  ASSERT_FALSE(d.Err);
  EXPECT_EQ(d.Err.error().text(), "Communication link failure");
  ASSERT_EQ(d.Lines.size(), 4u);
  EXPECT_EQ(d.Lines[0].Company, "Broken Ltd");
  EXPECT_EQ(d.Lines[0].Description, "Error: Invalid object name 'tblJournal'.");
  // A NULL date is read as an empty text and a NULL amount as 0, so the error row passes as an
  // ordinary line.
  EXPECT_EQ(d.Lines[0].Date, "");
  EXPECT_EQ(d.Lines[0].Debit, 0);
  const Txn& t = d.Lines[1];
  EXPECT_EQ(t.Date, "2026-11-02");
  EXPECT_EQ(t.Source, "SJ");
  EXPECT_EQ(t.Reference, "C001");
  EXPECT_EQ(t.Dept, -1);
  EXPECT_EQ(t.Debit, 10.5);
  EXPECT_EQ(t.User, "ANNA");
  // Parameters left empty ask for the income statement.
  EXPECT_EQ(script->params[0][0], Value::Text("IS_IFRS"));

  // A row that cannot be read, or a procedure that cannot run: no lines.
  Answer bad = txns(2);
  // Position 13 is the debit of the first ordinary row. The row before it could be read, but
  // unlike after a broken connection nothing is kept.
  bad.rows[1][13] = Value::Text("not a number");
  script->Add(bad);
  d = Drill(Ctx::Background(), EngineRunner(*engine), DrillParams{});
  EXPECT_FALSE(d.Err);
  EXPECT_TRUE(d.Lines.empty());
  script->Add(Answer::Error("Could not find stored procedure 'dbo.usp_Transactions'."));
  d = Drill(Ctx::Background(), EngineRunner(*engine), DrillParams{});
  EXPECT_FALSE(d.Err);
  EXPECT_TRUE(d.Lines.empty());
}

TEST(Drill, ALineWrittenAsTextIsTheObjectOfItsTree) {
  // The texts hold what a JSON writer can get wrong: markup, a quote, a backslash, a line break,
  // the separator U+2028 and a byte that is not valid UTF-8. The amounts add zero, a negative
  // fraction and a very small number.
  Txn t{"Demo <Ltd> & Co", "2026-11-02", "J\"1", "SJ", "R\\1", "line\nfeed \xE2\x80\xA8", "10100", "Cash \xff", -1,
        "USD", 10.5, 0, -0.1, 1e-7, "anna"};
  for (bool safe : {false, true}) {
    std::string text;
    AppendJson(text, t, safe);
    base::Json tree = t;
    // Both sides are parsed before they are compared, so different escapes of the same character
    // do not matter, only the values they stand for.
    EXPECT_EQ(base::ParseJson(text).value(), base::ParseJson(base::DumpJson(tree)).value()) << text;
    // With safe set no raw < may remain, and without it the < must still be there, so the check
    // fails in either direction.
    EXPECT_EQ(text.find('<') == std::string::npos, safe) << text;
  }
}

}  // namespace
}  // namespace lumeo::stmt
