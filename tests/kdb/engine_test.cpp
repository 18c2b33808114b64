// The parts of the modes and engines that need no server: the conversion of install batches into
// temporary objects, the choice of hosted batches, the settings file's place, the automatic mode
// rule and the status record.
#include "kdb/engine.h"

#include <gtest/gtest.h>

#include <set>

#include "base/embed.h"
#include "base/files.h"
#include "base/strings.h"
#include "kdb/guard.h"
#include "kdb/status.h"
#include "platform/platform.h"
#include "support/temp_env.h"

namespace lumeo::kdb {
namespace {

TEST(ToTemp, NamesTemporaryObjects) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"CREATE OR ALTER PROCEDURE dbo.usp_Companies\nAS", "CREATE PROCEDURE #usp_Companies\nAS"},
      {"create  or\talter\nprocedure dbo.usp_X AS", "CREATE PROCEDURE #usp_X AS"},
      {"IF OBJECT_ID('dbo.LineMap') IS NULL", "IF OBJECT_ID('tempdb..#LineMap') IS NULL"},
      {"IF OBJECT_ID('dbo.usp_Statement') IS NOT NULL", "IF OBJECT_ID('tempdb..#usp_Statement') IS NOT NULL"},
      {"SELECT * FROM dbo.CashClasses c", "SELECT * FROM #CashClasses c"},
      {"FROM VORAReports.dbo.LineMap m JOIN VORAReports.dbo.CashClasses k",
       "FROM #LineMap m JOIN #CashClasses k"},
      {"CONSTRAINT PK_LineMap PRIMARY KEY (Code)", "PRIMARY KEY (Code)"},
      {"constraint [PK x]\n  primary   key (a)", "PRIMARY KEY (a)"},
      {"EXEC dbo.usp_FillCompanies; EXEC DBO.usp_LoadGL @Mode", "EXEC #usp_FillCompanies; EXEC #usp_LoadGL @Mode"},
      // Company tables, other own tables and longer names stay as they are.
      {"FROM [paldbA].dbo.tblAccounts a", "FROM [paldbA].dbo.tblAccounts a"},
      {"N'SELECT * FROM ' + @db + N'.dbo.tblAccounts'", "N'SELECT * FROM ' + @db + N'.dbo.tblAccounts'"},
      {"FROM dbo.LineMapOld", "FROM dbo.LineMapOld"},
      {"FROM dbo.linemap", "FROM dbo.linemap"},
      {"CONSTRAINT DF_x DEFAULT (0)", "CONSTRAINT DF_x DEFAULT (0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(toTemp(c.in), c.out) << c.in;
}

// A small pair of scripts in the shape of the carried ones.
constexpr std::string_view kScript1 =
    "\xEF\xBB\xBF-- the own database\n"
    "IF DB_ID('VORAReports') IS NULL CREATE DATABASE VORAReports\n"
    "GO\n"
    "USE [VORAReports]\n"
    "go ;\n"
    "/* only a comment */\n"
    "GO\n"
    "IF OBJECT_ID('dbo.CompanyGroups') IS NULL\n"
    "CREATE TABLE dbo.CompanyGroups (GroupName nvarchar(80) NOT NULL, Company nvarchar(128) NOT NULL,\n"
    "  CONSTRAINT PK_CompanyGroups PRIMARY KEY (GroupName, Company))\n"
    "GO\n"
    "CREATE OR ALTER PROCEDURE dbo.usp_Companies\n"
    "AS\n"
    "SELECT 1 -- GO\n"
    "GO 2\n"
    "SELECT 2\n"
    "GO\r\n"
    "SELECT 3\n";
// Of the four batches after the USE, the settings table, the index and the version procedure must
// be left out. The last is kept together with its leading comment.
constexpr std::string_view kScript2 =
    "USE VORAReports\n"
    "GO\n"
    "IF OBJECT_ID('dbo.SuiteSettings') IS NULL CREATE TABLE dbo.SuiteSettings (Name nvarchar(100) NOT NULL)\n"
    "GO\n"
    "IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'IX_x') CREATE INDEX IX_x ON dbo.T (a)\n"
    "GO\n"
    "CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion AS SELECT '3.5'\n"
    "GO\n"
    "-- arnotes in a comment does not count\n"
    "CREATE OR ALTER PROCEDURE dbo.usp_Transactions AS SELECT 1\n";

TEST(HostedBatches, KeepsTheReportObjectsOnly) {
  // Creating the database, switching to it and a batch with nothing but a comment leave no trace
  // in the result. What remains keeps the order of the scripts, with each batch already rewritten
  // for temporary objects.
  std::vector<std::string> got = hostedBatchesOf({kScript1, kScript2});
  std::vector<std::string> want = {
      "IF OBJECT_ID('tempdb..#CompanyGroups') IS NULL\n"
      "CREATE TABLE #CompanyGroups (GroupName nvarchar(80) NOT NULL, Company nvarchar(128) NOT NULL,\n"
      "  PRIMARY KEY (GroupName, Company))\n",
      // "GO 2" is no separator, and a GO line ending in a carriage return is none either.
      "CREATE PROCEDURE #usp_Companies\nAS\nSELECT 1 -- GO\nGO 2\nSELECT 2\nGO\r\nSELECT 3\n",
      "-- arnotes in a comment does not count\nCREATE PROCEDURE #usp_Transactions AS SELECT 1\n",
  };
  EXPECT_EQ(got, want);
}

// What replaces "dbo." for the own objects; anything left would reach a permanent object.
bool namesOwnObject(std::string_view batch) {
  // Both sides are compared in upper case, which makes this check stricter than the rewriting:
  // dbo.linemap, which toTemp leaves alone because of its case, is reported here. A match at the
  // start of a longer name counts as well.
  std::string up = base::ToUpper(batch);
  for (std::string_view t : {"CompanyGroups", "DepartmentGroups", "StatementLines", "StatementTotals", "LineMap",
                             "CashClasses", "usp_"})
    if (up.find("DBO." + base::ToUpper(t)) != std::string::npos) return true;
  return false;
}

TEST(HostedBatches, TheCarriedScriptsPassTheGuard) {
  // The real scripts may be absent from a build, and then there is nothing to check. The small
  // scripts above still cover the rules for choosing batches.
  if (!base::Embedded("sql/VORAReports_v2.sql") || !base::Embedded("sql/VORAReports_v3_Suite.sql"))
    GTEST_SKIP() << "the install scripts are not carried in this build";
  const std::vector<std::string>& batches = hostedBatches();
  ASSERT_FALSE(batches.empty());
  for (size_t i = 0; i < batches.size(); i++) {
    SCOPED_TRACE(batches[i].substr(0, 200));
    // Hosted mode sends these batches to servers where it may change nothing permanent, so each
    // one has to pass the same read-only check that would otherwise refuse it at run time.
    EXPECT_TRUE(CheckReadOnly(batches[i])) << "batch " << i + 1 << ": " << CheckReadOnly(batches[i]).error().text();
    EXPECT_FALSE(namesOwnObject(batches[i])) << "batch " << i + 1;
  }
  // Every procedure of the reports and every definition table is there as a temporary object; the
  // store's tables and the version marker are not.
  std::string all = base::Join(batches, "\n");
  std::vector<std::string> want = {"#CompanyGroups", "#DepartmentGroups", "#StatementLines", "#StatementTotals",
                                   "#LineMap", "#CashClasses"};
  // The expected procedures are read from the scripts themselves, so one added later is required
  // in the result without a change here, unless it is listed among the store's.
  for (std::string_view name : {"sql/VORAReports_v2.sql", "sql/VORAReports_v3_Suite.sql"}) {
    std::string_view script = *base::Embedded(name);
    for (size_t at = script.find("CREATE OR ALTER PROCEDURE dbo."); at != std::string_view::npos;
         at = script.find("CREATE OR ALTER PROCEDURE dbo.", at + 1)) {
      // 30 is the length of the searched text up to and including "dbo.", so b is the first letter
      // of the name. The name runs to the first character that is not a letter, digit or
      // underscore. The cast matters because isalnum is undefined for negative values, which a
      // plain char can hold for bytes outside ASCII.
      size_t b = at + 30, e = b;
      while (e < script.size() && (std::isalnum(static_cast<unsigned char>(script[e])) || script[e] == '_')) e++;
      std::string proc(script.substr(b, e - b));
      // The procedures of the store's own tables stay on the server's side with them.
      static const std::set<std::string> store = {
          "usp_SuiteVersion", "usp_TwoStepState",     "usp_TwoStepFirst", "usp_TwoStepOffer", "usp_TwoStepVerify",
          "usp_TwoStepReset", "usp_TwoStepList",      "usp_SetSetting",   "usp_ClaimSetting", "usp_SettingMayChange",
          "usp_AccessLogAdd", "usp_SecureEverydayUsers"};
      // A procedure belongs to one side or the other: either its CREATE line must appear with the
      // temporary name, or the temporary name must not appear anywhere, not even in a call from
      // another procedure.
      if (!store.contains(proc)) want.push_back("CREATE PROCEDURE #" + proc);
      else EXPECT_EQ(all.find("#" + proc), std::string::npos) << proc;
    }
  }
  for (const std::string& p : want) EXPECT_NE(all.find(p), std::string::npos) << p;
  // Searched without regard to case in the whole text, so a mention inside a kept batch fails too,
  // even in a comment.
  for (std::string_view p : {"SuiteSettings", "usp_SuiteVersion", "EmailLog", "ARReminderRules", "TwoStepUsers",
                             "AccessLog", "CREATE DATABASE"})
    EXPECT_FALSE(base::ContainsFold(all, p)) << p;
}

TEST(HostedPath, NamedAfterTheServer) {
  lumeo::testing::TestFolders folders;
  // Each run of characters that cannot be used becomes a single underscore, and none is left at
  // either end: "  A  B|C  " gives A_B_C. Hyphens and dots stay. Letters outside ASCII count as
  // unusable, so "ÜBER|Ö" shrinks to BER, and an identity with nothing left falls back to
  // "server". The folder loses surrounding blanks and a closing slash, and a Windows path keeps
  // its backslashes.
  struct Case {
    std::string folder, id, want;
  } cases[] = {
      {"/srv/share", "|", "/srv/share/server.json"},
      {"  /srv/share/  ", "SQL1\\KLIP|BOX-01", "/srv/share/SQL1_KLIP_BOX-01.json"},
      {"C:\\Shared\\Lumeo", "SQL1|BOX.LAN", "C:\\Shared\\Lumeo\\SQL1_BOX.LAN.json"},
      {"/x", "  A  B|C  ", "/x/A_B_C.json"},
      {"/x", "ÜBER|Ö", "/x/BER.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(hostedPathFor(c.folder, c.id), c.want) << c.id;
  // Without a chosen folder the file goes to the "hosted" folder under the program's data
  // directory, under the same kind of name.
  EXPECT_EQ(hostedPathFor("", "S|M"), base::PathText(base::PathOf(platform::DataDir()) / "hosted" / "S_M.json"));
}

TEST(AutomaticMode, FirstRuleThatFits) {
  // The rows are ordered to show which rule wins. Engine 5 decides first, whatever the other two
  // values are. Next comes a login that may not create databases, even where a settings file
  // exists: engine 3 with false and true gives the login's reason, not the file's. The file counts
  // after that, and an empty answer means that nothing calls for hosted mode.
  struct Case {
    int engine;
    bool canCreate, file;
    std::string want;
  } cases[] = {
      {5, true, false, "this is an Azure SQL Database, where one database cannot read another"},
      {5, false, true, "this is an Azure SQL Database, where one database cannot read another"},
      {3, false, true,
       "this login may not add a database to the server (normal on Klipboard's cloud and other shared servers)"},
      {0, false, false,
       "this login may not add a database to the server (normal on Klipboard's cloud and other shared servers)"},
      {3, true, true, "this server was set up in hosted mode before"},
      {3, true, false, ""},
      {8, true, false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(automaticHostedReason(c.engine, c.canCreate, c.file), c.want);
}

TEST(Status, AdviceForTheConnectionScreen) {
  const std::string azureHosted =
      "Azure SQL Database: each Klipboard company is a separate database that others cannot read, so VORA Lumeo "
      "cannot report from it yet. Contact VORA (support@voralumeo.com).";
  const std::string azure =
      "This is an Azure SQL Database: one database cannot read another here. Use hosted mode (Connection > Where VORA "
      "Lumeo keeps its settings > Hosted).";
  const std::string cannotCreate =
      "This login cannot create databases. On the client's own server, ask their IT to install VORAReports while "
      "connected as an administrator. On Klipboard's cloud (shared by several clients), Kerridge must agree to add a "
      "database - or simply use hosted mode, which needs no database (Connection screen).";
  // Hosted mode is looked at first and gives advice for engine 5 alone. Outside it, engine 5 gets
  // its advice even when the database is installed and the login could create one. On other
  // engines the advice appears when both are missing: being installed or being allowed to create
  // is enough for silence.
  struct Case {
    int engine;
    bool hosted, installed, canCreate;
    std::string want;
  } cases[] = {
      {5, true, true, false, azureHosted}, {3, true, true, false, ""},       {5, false, false, false, azure},
      {5, false, true, true, azure},       {3, false, false, false, cannotCreate}, {0, false, false, false, cannotCreate},
      {3, false, true, false, ""},         {3, false, false, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(adviceFor(c.engine, c.hosted, c.installed, c.canCreate), c.want)
        << c.engine << c.hosted << c.installed << c.canCreate;
}

TEST(Status, ServersOlderThan2017AreRefused) {
  // The number before the first dot decides: 13 is refused and 14 accepted. Engines 5 and 8 are
  // exempt, so 12.0.2000.8 passes there although 12.0.6024.0 on engine 4 does not. A version that
  // is empty or cannot be read is accepted, so a server is turned away only on a number that was
  // understood.
  struct Case {
    std::string version;
    int engine;
    std::string release;  // empty: accepted
  } cases[] = {
      {"13.0.5026.0", 3, "13.0.5026.0 (SQL Server 2016)"}, {"12.0.6024.0", 4, "12.0.6024.0 (SQL Server 2014)"},
      {"10.50.6000.34", 2, "10.50.6000.34 (SQL Server 2008)"}, {"14.0.1000.169", 3, ""}, {"16.0.1000.6", 3, ""},
      {"12.0.2000.8", 5, ""},  // Azure SQL Database keeps version 12 whatever it offers
      {"12.0.2000.8", 8, ""}, {"", 3, ""}, {"unknown", 3, ""},
  };
  for (const Case& c : cases) {
    std::string got = ServerTooOld(c.version, c.engine);
    if (c.release.empty()) EXPECT_EQ(got, "") << c.version;
    else
      EXPECT_EQ(got, "this SQL Server is version " + c.release +
                         ": VORA Lumeo needs SQL Server 2017 (version 14) or later, as its reports use STRING_AGG and "
                         "STRING_SPLIT - nothing was installed; upgrade the server or connect to a newer one");
  }
}

TEST(Status, KindsAndKeys) {
  EXPECT_EQ(ServerKindOf(0), "unknown");
  EXPECT_EQ(ServerKindOf(4), "SQL Server Express");
  EXPECT_EQ(ServerKindOf(5), "Azure SQL Database (cloud-hosted)");
  EXPECT_EQ(ServerKindOf(8), "Azure SQL Managed Instance");
  EXPECT_EQ(ServerKindOf(3), "SQL Server (on a local server or a virtual machine)");

  ReportsStatus s;
  s.Mode = "database";
  base::Json j = s;
  // Collects the keys in the order they are written, so both the set and the order are fixed. The
  // three optional texts are empty at this point and must be missing altogether, not present as
  // empty strings.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"installed", "schemaVersion", "installedFor", "needsUpdate", "canCreate",
                                            "engine", "serverKind", "edition", "hosted", "mode", "readOnly"}));
  s.Advice = "a";
  s.ModeWhy = "b";
  s.SettingsFile = "c";
  // The JSON is a copy, so it has to be made again before the texts set above can show up in it.
  j = s;
  EXPECT_EQ(j["advice"], "a");
  EXPECT_EQ(j["modeWhy"], "b");
  EXPECT_EQ(j["settingsFile"], "c");

  // Compared as text, which also fixes the order of the keys and shows that the code stays a
  // string while the kind is a number.
  base::Json o = Option{"10", "Sales", 2};
  EXPECT_EQ(base::DumpJson(o), R"({"code":"10","name":"Sales","kind":2})");
  // The empty braces leave the start of the year unset. It is written as the first day of year 1
  // and not left out or set to null, so whoever reads it has to treat that date as "not known".
  Company c{"paldbA", "Alpha", "USD", {}, "Y"};
  EXPECT_EQ(base::DumpJson(base::Json(c)),
            R"({"db":"paldbA","name":"Alpha","homeCurrency":"USD","yearStart":"0001-01-01T00:00:00Z","decision":"Y"})");
}

}  // namespace
}  // namespace lumeo::kdb
