// Install of the own database against empty stand-in servers through the real ODBC driver: both
// scripts, again as the upgrade, what a re-run keeps and restores, a refused batch, the widening
// of old settings tables, and the hand-run script through FreeTDS's tsql.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <regex>

#include "base/strings.h"
#include "kdb/client.h"
#include "kdb/install.h"
#include "store/store.h"
#include "support/query_dump.h"
#include "platform/platform.h"
#include "support/private_standin.h"

namespace lumeo::kdb {
namespace {

using namespace std::chrono_literals;
using base::Ctx;
using testsupport::PrivateStandIn;
using testsupport::StandIn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each call starts a new limit of 120 seconds. It therefore bounds a single statement or a single
// whole Install, not the test.
Ctx ctx() { return Ctx::Background().WithTimeout(120s); }

// Hosted settings files of the server go into its own folder, never the machine's.
std::shared_ptr<Client> connect(const PrivateStandIn& priv, std::string mode = "database") {
  const StandIn& s = priv.get();
  config::Profile p;
  p.HostedFolder = (priv.dir() / "hosted").string();
  p.Name = "stand-in";
  p.Server = s.host;
  p.Port = s.port;
  p.Auth = "sql";
  p.User = s.login;
  p.Encrypt = "disable";
  p.Mode = std::move(mode);
  auto c = Connect(ctx(), s.password, p);
  // ASSERT cannot be used in a function that returns a value, so a failed connection is recorded
  // here and comes back as null. That is why the callers assert the pointer before they use it.
  EXPECT_TRUE(c) << c.error().text();
  return c ? *c : nullptr;
}

std::vector<std::string> dump(const Querier& q, std::string_view sql) { return testsupport::DumpRows(q, ctx(), sql); }
// Gives the first row only, with its columns joined by a bar as DumpRows writes them. No row at
// all gives an empty string, so a query that finds nothing fails against an expected "0" instead
// of matching it.
std::string scalar(const Querier& q, std::string_view sql) {
  auto d = dump(q, sql);
  return d.empty() ? "" : d[0];
}

// The ASSERT leaves only this helper. The failure is recorded with its statement, but the calling
// test carries on.
void exec(const Querier& q, std::string_view sql) {
  auto st = q.Exec(ctx(), sql);
  ASSERT_TRUE(st) << sql << ": " << st.error().text();
}

// One line per script, in the order they run. The counts change with the number of batches in the
// scripts, and an upgrade must report the same ones because it runs all batches again.
const std::vector<std::string> kLines = {"VORAReports_v2.sql: 30 batches run", "VORAReports_v3_Suite.sql: 43 batches run"};

// What makes one install of the own database the same as another: its columns, keys and indexes,
// procedures, definition rows, rules and settings.
std::vector<std::string> snapshot(const Querier& r) {
  // The text of a query goes in front of its rows, so a difference shows where it belongs. The
  // queries all sort their rows, as two databases may return the same rows in a different order.
  // Only Name and Value are taken from SuiteSettings: its UpdatedAt and UpdatedBy columns depend
  // on when and by whom a row was written.
  std::vector<std::string> all;
  for (const char* sql : {
           "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, IS_NULLABLE FROM "
           "INFORMATION_SCHEMA.COLUMNS ORDER BY TABLE_NAME, ORDINAL_POSITION",
           "SELECT OBJECT_NAME(object_id), name, is_primary_key FROM sys.indexes WHERE name IS NOT NULL ORDER BY 1, 2",
           "SELECT name FROM sys.procedures ORDER BY name",
           "SELECT * FROM dbo.StatementLines ORDER BY Statement, LineOrder",
           "SELECT * FROM dbo.StatementTotals ORDER BY Statement, TotalCode, LineCode",
           "SELECT * FROM dbo.LineMap ORDER BY Statement, AcctClassID, DatabaseName",
           "SELECT * FROM dbo.CashClasses ORDER BY AcctClassID",
           "SELECT * FROM dbo.ARReminderRules ORDER BY Stage",
           "SELECT Name, Value FROM dbo.SuiteSettings ORDER BY Name",
       }) {
    all.push_back(std::string("-- ") + sql);
    for (auto& line : dump(r, sql)) all.push_back(line);
  }
  return all;
}

// Goes from a server without the own database to an installed one and then to a second install on
// top. The snapshot is taken after the detailed checks and just before the second run, so whatever
// that run alters in columns, keys, procedure names or rows shows up as a difference.
TEST(Install, BothScriptsOnAnEmptyServerAndAgainAsTheUpgrade) {
  PrivateStandIn priv;
  auto c = connect(priv);
  ASSERT_TRUE(c);
  // Nothing is installed yet, so this has to fail. The same call on the same client must succeed
  // after Install, so the first failure may not stick.
  ASSERT_FALSE(c->R(ctx()));

  std::vector<std::string> lines;
  auto st = c->Install(ctx(), lines);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(lines, kLines);
  auto r = c->R(ctx());
  ASSERT_TRUE(r) << "the own-database pool opens with the install: " << r.error().text();

  auto version = dump(*r, "EXEC dbo.usp_SuiteVersion");
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(base::Split(version[0], "|")[0], kSchemaVersion);
  // A fresh install already carries the marker of the wording correction, so a later run does not
  // take the database for one that still needs it.
  EXPECT_EQ(scalar(*r, "SELECT COUNT(*) FROM dbo.SuiteSettings WHERE Name = 'AR.Wording.2026-11' AND Value = '1'"), "1");

  // The definitions as the statements need them, counted independently of the scripts' layout.
  EXPECT_THAT(dump(*r, "SELECT Statement, COUNT(*), SUM(CASE Kind WHEN 'T' THEN 1 ELSE 0 END) FROM dbo.StatementLines "
                       "GROUP BY Statement ORDER BY Statement"),
              ElementsAre("BS_IFRS|28|9", "CF_DIRECT|23|5", "IS_IFRS|12|4", "IS_KLIP|10|4"));
  EXPECT_THAT(dump(*r, "SELECT LineCode, Coef FROM dbo.StatementTotals WHERE Statement = 'BS_IFRS' AND TotalCode = 'NA' "
                       "AND Coef < 0 ORDER BY LineCode"),
              ElementsAre("BORC|-1", "BORNC|-1", "CTL|-1", "TOP|-1"));
  EXPECT_EQ(scalar(*r, "SELECT COUNT(*) FROM dbo.StatementTotals WHERE Statement = 'CF_DIRECT' AND TotalCode = 'CLOSE'"),
            "15");
  EXPECT_EQ(scalar(*r, "SELECT COUNT(*) FROM dbo.StatementTotals WHERE Statement = 'CF_DIRECT' AND TotalCode = 'NET' "
                       "AND LineCode IN ('OPEN', 'FXE')"),
            "0");
  // Every L line of a total exists, and only L lines feed totals.
  EXPECT_EQ(scalar(*r, "SELECT COUNT(*) FROM dbo.StatementTotals t LEFT JOIN dbo.StatementLines l ON l.Statement = "
                       "t.Statement AND l.LineCode = t.LineCode AND l.Kind = 'L' WHERE l.LineCode IS NULL"),
            "0");
  EXPECT_THAT(dump(*r, "SELECT AcctClassID, LineCode FROM dbo.LineMap WHERE Statement = 'CF_DIRECT' AND AcctClassID > "
                       "9000 ORDER BY 1"),
              ElementsAre("9001|OPEN", "9002|TRF", "9003|FXE"));
  EXPECT_EQ(scalar(*r, "SELECT COUNT(*) FROM dbo.LineMap WHERE Statement = 'IS_IFRS' AND LineCode = 'DIST'"), "0");
  EXPECT_THAT(dump(*r, "SELECT * FROM dbo.CashClasses ORDER BY AcctClassID"), ElementsAre("1||1", "2||1"));

  // The totals as the program reads them from its copy of the first script, without the database,
  // are what the install wrote (the second script adds only FXE).
  {
    // Held in a named string because the regex iterators point into it for the whole of the outer
    // loop.
    std::string v2(CarriedScript(kScriptV2).value());
    std::vector<std::string> fromText;
    // Finds the blocks of the form SELECT 'X', t, l, c FROM (VALUES ...) v(t,l,c). Group 1 is the
    // statement and group 3 the rows. Group 2 is either the column c, when the rows bring their
    // own coefficient, or one number that holds for the whole block, in which case the alias is
    // v(t,l).
    const std::regex block(R"(SELECT '(\w+)', t, l, (c|-?\d+) FROM \(VALUES([\s\S]*?)\) v\(t,l(?:,c)?\))");
    const std::regex row(R"(\('(\w+)','(\w+)'(?:,(-?\d+))?\))");
    for (std::sregex_iterator b(v2.begin(), v2.end(), block), end; b != end; ++b) {
      std::string rows = (*b)[3];
      // Inside this loop r is the match and hides the database of the same name. In a BS_IFRS
      // block a row ('NA','CTL',-1) gives "BS_IFRS|NA|CTL|-1", the form in which DumpRows returns
      // it. A row of two values takes the number of its block, so ('NA','CTL') under "t, l, 1"
      // would end in 1.
      for (std::sregex_iterator r(rows.begin(), rows.end(), row); r != end; ++r)
        fromText.push_back((*b)[1].str() + "|" + (*r)[1].str() + "|" + (*r)[2].str() + "|" +
                           ((*r)[3].matched ? (*r)[3].str() : (*b)[2].str()));
    }
    // The script has its own order and the server sorts by its collation, so both lists are sorted
    // here by the same byte order before they are compared.
    std::sort(fromText.begin(), fromText.end());
    auto inDb = dump(*r, "SELECT Statement, TotalCode, LineCode, Coef FROM dbo.StatementTotals WHERE LineCode <> 'FXE'");
    std::sort(inDb.begin(), inDb.end());
    // Checked apart from the comparison, to tell patterns that no longer find all rows of the
    // script from a database that lacks some.
    EXPECT_EQ(fromText.size(), 122u);
    EXPECT_EQ(fromText, inDb);
  }

  // The settings store of the connection now lives in the own database.
  auto st2 = c->Store();
  ASSERT_TRUE(st2) << st2.error().text();
  EXPECT_EQ((*st2)->Kind(), "VORAReports database");
  // The prefix is given in lower case and still has to find AR.Wording.2026-11: matching ignores
  // case, and the key comes back as it was stored.
  auto marker = (*st2)->Settings(ctx(), "ar.wording.");
  ASSERT_TRUE(marker) << marker.error().text();
  EXPECT_EQ(*marker, (std::map<std::string, std::string>{{"AR.Wording.2026-11", "1"}}));

  auto before = snapshot(*r);
  // Emptied so that the comparison sees the lines of the second run alone.
  lines.clear();
  st = c->Install(ctx(), lines);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(lines, kLines);
  EXPECT_EQ(snapshot(*r), before);
}

// Edits, deletes and adds rows between installs to pin where the line runs between a change that
// is kept and a gap that is filled. An edited row stays as it is, a missing default returns, and a
// row added for one company lives beside the default. The later steps build on what the earlier
// ones left in the tables, so their order matters.
TEST(Install, AReRunKeepsWhatITChangedAndRestoresWhatWasDeleted) {
  PrivateStandIn priv;
  auto c = connect(priv);
  ASSERT_TRUE(c);
  std::vector<std::string> lines;
  ASSERT_TRUE(c->Install(ctx(), lines));
  DB r = c->R(ctx()).value();

  exec(r, "UPDATE dbo.StatementLines SET Caption = N'Plant and machinery' WHERE Statement = 'BS_IFRS' AND LineCode = 'PPE'");
  exec(r, "DELETE FROM dbo.StatementLines WHERE Statement = 'IS_KLIP'");
  exec(r, "DELETE FROM dbo.StatementTotals WHERE Statement = 'IS_KLIP'");
  exec(r, "UPDATE dbo.LineMap SET LineCode = 'ADM' WHERE Statement = 'IS_IFRS' AND AcctClassID = 36 AND DatabaseName = ''");
  // The default for class 37 is removed and a row for paldbDEMO1 put in its place. The install
  // must bring the default back next to it, which shows that a company's row does not count as the
  // default: ADM for the empty DatabaseName, OEX for paldbDEMO1.
  exec(r, "DELETE FROM dbo.LineMap WHERE Statement = 'IS_IFRS' AND AcctClassID = 37");
  exec(r, "INSERT INTO dbo.LineMap VALUES ('IS_IFRS', 37, 'OEX', N'paldbDEMO1')");
  exec(r, "INSERT INTO dbo.CashClasses VALUES (1, N'paldbDEMO1', 0)");
  // FXE is taken out while the rest of CF_DIRECT stays. It still has to return, so it cannot
  // depend on the statement being absent altogether, as the lines of IS_KLIP might.
  exec(r, "DELETE FROM dbo.StatementLines WHERE Statement = 'CF_DIRECT' AND LineCode = 'FXE'");
  exec(r, "DELETE FROM dbo.StatementTotals WHERE Statement = 'CF_DIRECT' AND LineCode = 'FXE'");

  lines.clear();
  ASSERT_TRUE(c->Install(ctx(), lines));
  EXPECT_EQ(scalar(r, "SELECT Caption FROM dbo.StatementLines WHERE Statement = 'BS_IFRS' AND LineCode = 'PPE'"),
            "Plant and machinery");
  EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM dbo.StatementLines WHERE Statement = 'IS_KLIP'"), "10");
  EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM dbo.StatementTotals WHERE Statement = 'IS_KLIP'"), "17");
  EXPECT_THAT(dump(r, "SELECT AcctClassID, LineCode, DatabaseName FROM dbo.LineMap WHERE Statement = 'IS_IFRS' AND "
                      "AcctClassID IN (36, 37) ORDER BY 1, 3"),
              ElementsAre("36|ADM|", "37|ADM|", "37|OEX|paldbDEMO1"));
  EXPECT_THAT(dump(r, "SELECT * FROM dbo.CashClasses ORDER BY AcctClassID, DatabaseName"),
              ElementsAre("1||1", "1|paldbDEMO1|0", "2||1"));
  EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM dbo.StatementTotals WHERE Statement = 'CF_DIRECT' AND TotalCode = 'CLOSE' "
                      "AND LineCode = 'FXE'"),
            "1");

  // A statement whose lines were deleted but not its totals comes back, with the totals IT left.
  exec(r, "DELETE FROM dbo.StatementLines WHERE Statement = 'BS_IFRS'");
  exec(r, "DELETE FROM dbo.StatementTotals WHERE Statement = 'BS_IFRS' AND TotalCode = 'TA'");
  // The odd coefficient marks a row that was left in place. It must still be 2 after the lines are
  // restored, which shows that existing totals are not overwritten along the way.
  exec(r, "UPDATE dbo.StatementTotals SET Coef = 2 WHERE Statement = 'BS_IFRS' AND TotalCode = 'TE' AND LineCode = 'SC'");
  lines.clear();
  auto again = c->Install(ctx(), lines);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM dbo.StatementLines WHERE Statement = 'BS_IFRS'"), "28");
  EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM dbo.StatementTotals WHERE Statement = 'BS_IFRS'"), "43");
  EXPECT_EQ(scalar(r, "SELECT Coef FROM dbo.StatementTotals WHERE Statement = 'BS_IFRS' AND TotalCode = 'TE' AND "
                      "LineCode = 'SC'"),
            "2");

  // Rules: kept while any exists, the defaults again once all were deleted.
  exec(r, "DELETE FROM dbo.ARReminderRules WHERE Stage > 1");
  exec(r, "UPDATE dbo.ARReminderRules SET Subject = N'Our own words'");
  ASSERT_TRUE(c->Install(ctx(), lines));
  EXPECT_THAT(dump(r, "SELECT Stage, Subject FROM dbo.ARReminderRules"), ElementsAre("1|Our own words"));
  exec(r, "DELETE FROM dbo.ARReminderRules");
  ASSERT_TRUE(c->Install(ctx(), lines));
  EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM dbo.ARReminderRules"), "5");
}

TEST(Install, TheWordingCorrectionRunsOnceAndSparesChangedBodies) {
  PrivateStandIn priv;
  auto c = connect(priv);
  ASSERT_TRUE(c);
  std::vector<std::string> lines;
  ASSERT_TRUE(c->Install(ctx(), lines));
  DB r = c->R(ctx()).value();

  const std::string earlier =
      "Dear {CustomerName},<br><br>This is a final notice. Your account is 60 days overdue. Unless payment is received "
      "within 7 days, the account may be handed over for collection.<br><br>{InvoiceTable}<br>Total overdue: "
      "<b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable";
  // An own database from before the correction: the earlier final notice, invoices attached to
  // the first two reminders, one body a user wrote, and no marker.
  auto setOld = [&] {
    ASSERT_TRUE(r.Exec(ctx(), "UPDATE dbo.ARReminderRules SET Body = @p1 WHERE Stage = 5", earlier));
    exec(r, "UPDATE dbo.ARReminderRules SET AttachInvoices = 1");
    exec(r, "UPDATE dbo.ARReminderRules SET Body = N'Pay now, {CustomerName}.' WHERE Stage = 3");
  };
  setOld();
  // Without the marker the database looks like one from before the correction.
  exec(r, "DELETE FROM dbo.SuiteSettings WHERE Name = 'AR.Wording.2026-11'");
  ASSERT_TRUE(c->Install(ctx(), lines));
  // The query shortens a body to "new" or "old" by a phrase it contains and otherwise returns it
  // unchanged. Stages 1 and 2 must lose their attachments and stage 5 its old body, while stage 3
  // keeps the user's text. For stages 1, 2 and 4 the expected body is read from the same table, so
  // what is checked there is the attachment flag and that neither phrase occurs.
  EXPECT_THAT(dump(r, "SELECT Stage, AttachInvoices, CASE WHEN Body LIKE '%referred out of our accounts department%' "
                      "THEN 'new' WHEN Body LIKE '%handed over%' THEN 'old' ELSE Body END FROM dbo.ARReminderRules ORDER BY Stage"),
              ElementsAre("1|0|" + scalar(r, "SELECT Body FROM dbo.ARReminderRules WHERE Stage = 1"),
                          "2|0|" + scalar(r, "SELECT Body FROM dbo.ARReminderRules WHERE Stage = 2"),
                          "3|1|Pay now, {CustomerName}.", "4|1|" + scalar(r, "SELECT Body FROM dbo.ARReminderRules WHERE Stage = 4"),
                          "5|1|new"));
  // Once marked, it never runs again.
  setOld();
  // The previous install has set the marker, so the old state must survive this one: all five
  // flags stay at 1 and the earlier final notice remains.
  ASSERT_TRUE(c->Install(ctx(), lines));
  EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM dbo.ARReminderRules WHERE AttachInvoices = 1"), "5");
  EXPECT_EQ(scalar(r, "SELECT COUNT(*) FROM dbo.ARReminderRules WHERE Body LIKE '%handed over%'"), "1");
}

TEST(Install, WidensTheSettingNamesOfAnOlderDatabase) {
  PrivateStandIn priv;
  auto c = connect(priv);
  ASSERT_TRUE(c);
  // The settings table as earlier versions made it: 100-character names under a key the server
  // named itself, and a contacts table without People.
  exec(c->M, "CREATE DATABASE VORAReports");
  exec(c->M, "CREATE TABLE VORAReports.dbo.SuiteSettings (Name nvarchar(100) NOT NULL PRIMARY KEY, Value nvarchar(max) "
             "NULL, UpdatedAt datetime2 NOT NULL DEFAULT SYSDATETIME(), UpdatedBy nvarchar(128) NOT NULL DEFAULT "
             "SUSER_SNAME())");
  // Both rows have to survive the change of the table. The marker among them also marks the
  // wording correction as done.
  exec(c->M, "INSERT INTO VORAReports.dbo.SuiteSettings (Name, Value) VALUES ('Email.Host', N'smtp.example.com'), "
             "('AR.Wording.2026-11', N'1')");
  exec(c->M, "CREATE TABLE VORAReports.dbo.ARContacts (DatabaseName nvarchar(128) NOT NULL, CustomerID nvarchar(50) NOT "
             "NULL, Email nvarchar(400) NULL, CC nvarchar(400) NULL, Exclude bit NOT NULL DEFAULT 0, Notes nvarchar(400) "
             "NULL, CONSTRAINT PK_ARContacts PRIMARY KEY (DatabaseName, CustomerID))");

  std::vector<std::string> lines;
  auto st = c->Install(ctx(), lines);
  ASSERT_TRUE(st) << st.error().text();
  DB r = c->R(ctx()).value();
  // COL_LENGTH counts bytes and nvarchar takes two per character, so 900 means names of up to 450
  // characters instead of 100.
  EXPECT_EQ(scalar(r, "SELECT COL_LENGTH('dbo.SuiteSettings', 'Name')"), "900");
  EXPECT_EQ(scalar(r, "SELECT name FROM sys.indexes WHERE object_id = OBJECT_ID('dbo.SuiteSettings') AND is_primary_key = 1"),
            "PK_SuiteSettings");
  EXPECT_THAT(dump(r, "SELECT Name, Value FROM dbo.SuiteSettings ORDER BY Name"),
              ElementsAre("AR.Wording.2026-11|1", "Email.Host|smtp.example.com"));
  // For a column of type nvarchar(max) COL_LENGTH returns -1, and for one that does not exist
  // NULL. This proves both that People was added to the existing table and that it has no length
  // limit.
  EXPECT_EQ(scalar(r, "SELECT COL_LENGTH('dbo.ARContacts', 'People')"), "-1");
  // 20 characters of prefix, 128 for the longest database name and 11 for the date make 159, more
  // than the old column could hold. LEN must then give the same number, so nothing was cut off.
  std::string longName = "Position.GroupNotes." + std::string(128, 'D') + ".2026-01-01";
  ASSERT_TRUE(r.Exec(ctx(), "INSERT INTO dbo.SuiteSettings (Name, Value) VALUES (@p1, N'x')", longName));
  EXPECT_EQ(scalar(r, "SELECT MAX(LEN(Name)) FROM dbo.SuiteSettings"), std::to_string(longName.size()));
}

TEST(Install, ARefusedBatchIsNamedAndARerunCompletes) {
  PrivateStandIn priv;
  auto c = connect(priv);
  ASSERT_TRUE(c);
  // A table of the same name but another shape is kept by the script and then refuses its rows.
  exec(c->M, "CREATE DATABASE VORAReports");
  // The script makes the table only when it is missing, so this one with two columns stays, and
  // the batch that fills it names columns it does not have.
  exec(c->M, "CREATE TABLE VORAReports.dbo.StatementLines (Statement varchar(20) NOT NULL, LineCode varchar(20) NOT NULL)");

  std::vector<std::string> lines;
  auto st = c->Install(ctx(), lines);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), ::testing::StartsWith("sql/VORAReports_v2.sql batch 8: "));
  EXPECT_THAT(st.error().text(), HasSubstr("Invalid column name"));
  // A script gets its line only once all its batches have run, and the first one stopped on the
  // way.
  EXPECT_TRUE(lines.empty());
  // What ran before the refused batch stays done.
  EXPECT_EQ(scalar(c->M, "SELECT COUNT(*) FROM VORAReports.sys.tables WHERE name IN ('CompanyGroups', 'LineMap')"), "2");

  // With the obstacle gone, a new run starts again from the first batch and passes over what the
  // failed one had already made.
  exec(c->M, "DROP TABLE VORAReports.dbo.StatementLines");
  st = c->Install(ctx(), lines);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(lines, kLines);
}

TEST(Install, InHostedModeTheGuardStopsTheFirstBatch) {
  PrivateStandIn priv;
  auto c = connect(priv, "hosted");
  ASSERT_TRUE(c);
  // Asserted before the install, because on a client that may write the same call would really
  // create the database.
  ASSERT_TRUE(c->ReadOnly());
  std::vector<std::string> lines;
  auto st = c->Install(ctx(), lines);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), ::testing::StartsWith("sql/VORAReports_v2.sql batch 1: VORA Lumeo only reads this server"));
  // The refusal has to come before anything is sent. This query shows that on the server itself,
  // and also that reading still works after a refusal.
  EXPECT_EQ(scalar(c->M, "SELECT COUNT(*) FROM sys.databases WHERE name = 'VORAReports'"), "0");
}

TEST(Script, RunByHandThroughTsqlInstallsTheSameDatabase) {
  if (!lumeo::platform::IsStandIn()) GTEST_SKIP() << "Linux-only: it runs FreeTDS's tsql, a Linux program";
  // Two servers are needed because both ways install a database of the same name.
  PrivateStandIn installed, byHand;
  auto a = connect(installed);
  ASSERT_TRUE(a);
  std::vector<std::string> lines;
  ASSERT_TRUE(a->Install(ctx(), lines));

  std::string path = (byHand.dir() / "install.sql").string();
  {
    // The block ends the life of the stream, which writes out its buffer and closes the file
    // before tsql reads it. Binary mode keeps the script's bytes as they are.
    std::ofstream f(path, std::ios::binary);
    // The order matters: the second script adds to the definitions that the first one makes.
    for (std::string_view name : {kScriptV2, kScriptV3}) {
      auto text = Script(name);
      ASSERT_TRUE(text) << text.error().text();
      f << *text;
    }
  }
  const StandIn& s = byHand.get();
  std::string cmd = fmt::format("tsql -H {} -p {} -U '{}' -P '{}' -o q < '{}' 2>&1", s.host, s.port, s.login,
                                s.password, path);
  std::string out;
  // The output is read to its end before pclose waits for the program, as tsql would otherwise
  // block on a full pipe. Its error stream is joined in by the command, so it appears in the
  // failure message too.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
  } else {
    FAIL() << "cannot run tsql";
  }
  // An exit code of 0 does not mean that the batches went through: tsql prints a server error as
  // "Msg" with its number and goes on with the next batch.
  EXPECT_EQ(out.find("Msg "), std::string::npos) << out;

  auto b = connect(byHand);
  ASSERT_TRUE(b);
  auto ra = a->R(ctx()), rb = b->R(ctx());
  ASSERT_TRUE(ra);
  ASSERT_TRUE(rb) << rb.error().text();
  // Both databases are read by the same queries, so columns, keys, procedure names and rows must
  // agree between the two ways of installing.
  EXPECT_EQ(snapshot(*rb), snapshot(*ra));
  // Checked on its own because the snapshot holds the names of the procedures but not what they
  // return.
  EXPECT_EQ(base::Split(scalar(*rb, "EXEC dbo.usp_SuiteVersion"), "|")[0], kSchemaVersion);
}

}  // namespace
}  // namespace lumeo::kdb
