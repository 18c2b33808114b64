// Modes, status, company discovery, the store pass-throughs and report engines through the real
// ODBC driver against the stand-in SQL Server: a private server for the tests that create
// databases and logins, the shared one with the sample companies for the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "base/strings.h"
#include "kdb/client.h"
#include "kdb/install.h"
#include "kdb/odbc.h"
#include "kdb/hosted.h"
#include "support/private_standin.h"
#include "support/sqlstandin.h"
#include "support/temp_env.h"

namespace lumeo::kdb {

// Reaches the client's insides for the tests.
class ClientTestAccess {
 public:
  // Swaps the script batches that prepare a hosted session. It takes no lock, unlike OwnPoolOpen,
  // so call it while no other thread is using the client.
  static void SetBatches(Client& c, std::vector<std::string> batches) { c.eng_->batches = std::move(batches); }
  // Looks at r_ under the client's own mutex instead of going through R(), so the check itself
  // cannot open the pool it asks about.
  static bool OwnPoolOpen(const Client& c) {
    std::lock_guard l(c.mu_);
    return bool(c.r_);
  }
};

namespace {

using namespace std::chrono_literals;
using base::Ctx;
using testsupport::PrivateStandIn;
using testsupport::StandIn;

// Every call starts a fresh 60 seconds, so a test with many steps does not use up one common
// deadline, while a single hanging call still ends.
Ctx ctx() { return Ctx::Background().WithTimeout(60s); }

// A function that returns a value cannot use ASSERT, so a missing server is recorded as a failure
// and an empty StandIn goes back. The test stops at its own check of the connection.
StandIn shared() {
  std::string error;
  auto s = testsupport::FindStandIn(&error);
  if (!s) ADD_FAILURE() << error;
  return s.value_or(StandIn{});
}

// The password is not part of the profile; connect() hands it to Connect separately. An empty mode
// leaves the choice to the client, which looks at the server, the login's rights and the files in
// the folder.
config::Profile profileFor(const StandIn& s, std::string mode, const std::filesystem::path& folder) {
  config::Profile p;
  p.Name = "stand-in";
  p.Server = s.host;
  p.Port = s.port;
  p.System = "klipboard";
  p.Auth = "sql";
  p.User = s.login;
  p.Encrypt = "disable";
  p.Mode = std::move(mode);
  p.HostedFolder = folder.string();
  return p;
}

// Returns the raw result, for tests that expect the connect to be refused and read the error text.
base::Result<std::shared_ptr<Client>> connect(const StandIn& s, std::string mode, const std::filesystem::path& folder) {
  return Connect(ctx(), s.password, profileFor(s, std::move(mode), folder));
}

// Gives null after recording the failure, so callers follow it with ASSERT_TRUE before they use
// the pointer. The error text is read only on failure, because gtest evaluates the streamed part
// only then.
std::shared_ptr<Client> mustConnect(const StandIn& s, std::string mode, const std::filesystem::path& folder) {
  auto c = connect(s, std::move(mode), folder);
  EXPECT_TRUE(c) << c.error().text();
  return c ? *c : nullptr;
}

// The ASSERT leaves this helper, not the test that called it: after a failed setup statement the
// test runs on, and later checks may fail as a consequence.
void exec(const Querier& q, std::string_view sql) {
  auto r = q.Exec(ctx(), sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

// -1 marks a failed query and is also the fallback for the column. No test here expects -1 as a
// good value, so a failure cannot pass for a count or a session number.
int64_t scalar(const Querier& q, std::string_view sql) {
  auto r = q.QueryRow(ctx(), sql);
  EXPECT_TRUE(r) << sql << ": " << r.error().text();
  return r ? r->GetOr<int64_t>(0, -1) : -1;
}

constexpr std::string_view kNotInstalled =
    "the VORAReports database is not installed on this server yet - open Setup and click 'Install / update "
    "VORAReports'";

// ---- modes and status on a server of this test alone --------------------------------------------

TEST(Modes, EachBranchOfTheChoice) {
  // The order of the steps matters: all checks before CREATE DATABASE VORAReports rely on that
  // database being absent, and those after it on its being there. Each step picks its folder on
  // purpose, because a settings file left in one influences the next connect.
  PrivateStandIn priv;
  lumeo::testing::TempDir tmp;
  auto admin = mustConnect(priv.get(), "database", tmp / "admin");
  ASSERT_TRUE(admin);
  // CHECK_POLICY = OFF keeps the server's password policy from rejecting these simple passwords.
  exec(admin->M, "CREATE LOGIN maker WITH PASSWORD = 'Maker-pw-1', CHECK_POLICY = OFF");
  // This grant is the one difference in rights between maker and reader, so it alone explains why
  // they end up in different modes below.
  exec(admin->M, "GRANT CREATE ANY DATABASE TO maker");
  exec(admin->M, "CREATE LOGIN reader WITH PASSWORD = 'Reader-pw-1', CHECK_POLICY = OFF");
  StandIn maker = priv.as("maker", "Maker-pw-1"), reader = priv.as("reader", "Reader-pw-1");

  // Without the own database: a login that may create it stays in database mode...
  auto m = mustConnect(maker, "", tmp / "a");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->Hosted);
  EXPECT_FALSE(m->ReadOnly());
  // Not installed also counts as needing an update. The advice stays empty because this login can
  // create the database itself.
  ReportsStatus ms = m->Status(ctx());
  EXPECT_TRUE(ms.CanCreate);
  EXPECT_FALSE(ms.Installed);
  EXPECT_TRUE(ms.NeedsUpdate);
  EXPECT_EQ(ms.Advice, "");

  // ...one that may not goes hosted, and its settings file marks the server for the next time.
  auto r = mustConnect(reader, "", tmp / "b");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Hosted);
  EXPECT_TRUE(r->ReadOnly());
  EXPECT_EQ(r->HostedWhy,
            "this login may not add a database to the server (normal on Klipboard's cloud and other shared servers)");
  EXPECT_TRUE(std::filesystem::exists(r->HostedPath())) << r->HostedPath();
  // The same login got database mode in folder a a moment ago. Only the folder differs, so the
  // settings file that reader left in b must be what turns it to hosted.
  auto m2 = mustConnect(maker, "", tmp / "b");
  ASSERT_TRUE(m2);
  EXPECT_TRUE(m2->Hosted);
  EXPECT_EQ(m2->HostedWhy, "this server was set up in hosted mode before");

  // "database" without the own database: connected, and every report says what is missing.
  auto d = mustConnect(reader, "database", tmp / "c");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Hosted);
  auto eng = d->Engine(ctx());
  ASSERT_FALSE(eng);
  EXPECT_EQ(eng.error().text(), kNotInstalled);
  ReportsStatus ds = d->Status(ctx());
  EXPECT_FALSE(ds.Installed);
  EXPECT_FALSE(ds.CanCreate);
  EXPECT_TRUE(ds.NeedsUpdate);
  EXPECT_EQ(ds.Mode, "database");
  EXPECT_EQ(ds.Engine, 3);
  EXPECT_EQ(ds.ServerKind, "SQL Server (on a local server or a virtual machine)");
  EXPECT_FALSE(ds.Edition.empty());
  EXPECT_EQ(ds.Advice,
            "This login cannot create databases. On the client's own server, ask their IT to install VORAReports while "
            "connected as an administrator. On Klipboard's cloud (shared by several clients), Kerridge must agree to "
            "add a database - or simply use hosted mode, which needs no database (Connection screen).");
  // The pass-throughs without a store.
  EXPECT_EQ(d->Setting(ctx(), "Suite.InstalledFor"), "");
  // Nothing is returned to check here; the call just has to come back without a store. Setting
  // likewise answers with an empty string, while the calls below report an error.
  d->LogEmail(ctx(), "test", "a@b.example", "s", "SENT", "m");
  auto set = d->SetSettings(ctx(), {{"A", "1"}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), kNotInstalled);
  EXPECT_FALSE(d->SetCompanyDecision(ctx(), "paldbA", "A", "Y"));
  EXPECT_FALSE(d->Departments(ctx()));

  // Once the own database is there, a login without a user in it is told so at connect.
  exec(admin->M, "CREATE DATABASE VORAReports");
  // Folder d is new, so no earlier settings file can steer this connect to hosted mode and hide
  // the error.
  auto noUser = connect(reader, "", tmp / "d");
  ASSERT_FALSE(noUser);
  EXPECT_EQ(noUser.error().text(),
            "this login cannot open the VORAReports database on this server: the database is there, but the login has "
            "no user in it - ask IT to give the login access to VORAReports, or set this connection to Hosted on the "
            "Connection screen (Where VORA Lumeo keeps its settings)");
  // With a user there it stays in database mode, although it may not create databases.
  exec(admin->M, "USE VORAReports; CREATE USER reader FOR LOGIN reader; USE master");
  // Folder b still holds the hosted settings file, which sent maker to hosted mode above. An own
  // database that the login can open therefore outranks that file.
  auto withUser = mustConnect(reader, "", tmp / "b");
  ASSERT_TRUE(withUser);
  EXPECT_FALSE(withUser->Hosted);
  // The condition matches no row, so the answer is 0 whatever the database holds. The point is
  // that the query runs at all through R(); a failure would give -1.
  EXPECT_EQ(scalar(withUser->R().value(), "SELECT COUNT(*) FROM sys.objects WHERE 1 = 0"), 0);
}

TEST(Modes, AnAzureSqlDatabaseGoesHosted) {
  PrivateStandIn priv(testsupport::StandInEnv{{"SQLSTANDIN_ENGINE_EDITION", "5"}});
  lumeo::testing::TempDir tmp;
  auto h = mustConnect(priv.get(), "", tmp.path());
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->Hosted);
  EXPECT_EQ(h->HostedWhy, "this is an Azure SQL Database, where one database cannot read another");
  ReportsStatus s = h->Status(ctx());
  EXPECT_EQ(s.Engine, 5);
  EXPECT_TRUE(s.Hosted);
  EXPECT_EQ(s.ServerKind, "Azure SQL Database (cloud-hosted)");
  EXPECT_EQ(s.Mode, "hosted");
  EXPECT_TRUE(s.Advice.starts_with("Azure SQL Database: each Klipboard company is a separate database")) << s.Advice;

  // An explicit "database" is kept even on this kind of server, and in the same folder as the
  // hosted connect before it. Only the advice changes to say why it will not work well.
  auto d = mustConnect(priv.get(), "database", tmp.path());
  ASSERT_TRUE(d);
  s = d->Status(ctx());
  EXPECT_EQ(s.Mode, "database");
  EXPECT_TRUE(s.Advice.starts_with("This is an Azure SQL Database: one database cannot read another here.")) << s.Advice;
}

// An older server is refused at connect, before the own database is made or anything replayed.
TEST(Modes, ASqlServer2016IsRefusedBeforeAnythingIsInstalled) {
  PrivateStandIn priv(testsupport::StandInEnv{{"SQLSTANDIN_PRODUCT_VERSION", "13.0.5026.0"}});
  lumeo::testing::TempDir tmp;
  // All three modes must be refused with the same text, so the outcome cannot depend on which mode
  // was asked for.
  for (const char* mode : {"", "database", "hosted"}) {
    auto c = connect(priv.get(), mode, tmp.path());
    ASSERT_FALSE(c) << mode;
    EXPECT_TRUE(c.error().text().starts_with("this SQL Server is version 13.0.5026.0 (SQL Server 2016): VORA Lumeo needs "
                                             "SQL Server 2017 (version 14) or later"))
        << c.error().text();
  }
  // The client refuses this server, so the check goes around it with a plain ODBC connection to
  // see that no database was left behind.
  auto raw = kdb::DB::Open(kdb::OdbcConnector(priv.get().OdbcConnectionString(), 15s), {});
  EXPECT_EQ(scalar(raw, "SELECT COUNT(*) FROM sys.databases WHERE name = 'VORAReports'"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "a hosted settings file was made";
  raw.Close();
}

TEST(Status, OwnDatabaseAndItsMarker) {
  PrivateStandIn priv;
  lumeo::testing::TempDir tmp;
  auto c = mustConnect(priv.get(), "database", tmp / "x");
  ASSERT_TRUE(c);
  // The database is made by hand and left empty, without Install, so that each part Status reads
  // can be added one at a time.
  exec(c->M, "CREATE DATABASE VORAReports");

  // No marker yet: installed, but in need of an update.
  ReportsStatus s = c->Status(ctx());
  EXPECT_TRUE(s.Installed);
  EXPECT_TRUE(s.CanCreate);
  EXPECT_EQ(s.SchemaVersion, "");
  EXPECT_TRUE(s.NeedsUpdate);
  EXPECT_EQ(s.Advice, "");

  // R() works inside VORAReports, so the plain dbo names below land there. Through M they would
  // need the database name in front.
  DB r = c->R().value();
  // What this procedure returns is the installed schema version. 3.4 differs from kSchemaVersion,
  // so the status must still ask for an update.
  exec(r, "CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion AS SELECT CAST('3.4' AS varchar(10)) AS SchemaVersion");
  s = c->Status(ctx());
  EXPECT_EQ(s.SchemaVersion, "3.4");
  EXPECT_TRUE(s.NeedsUpdate);

  // CREATE PROCEDURE has to be the first statement of its batch, which is why it is sent apart
  // from the table and the rows.
  exec(r, "CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion AS SELECT CAST('" + std::string(kSchemaVersion) +
              "' AS varchar(10)) AS SchemaVersion");
  exec(r, "CREATE TABLE dbo.SuiteSettings (Name nvarchar(100) NOT NULL PRIMARY KEY, Value nvarchar(max) NULL)");
  // The second name merely begins with the first. It would show up as "other" if the lookup
  // matched on a prefix instead of the whole name.
  exec(r, "INSERT INTO dbo.SuiteSettings (Name, Value) VALUES (N'Suite.InstalledFor', N'1.6.0.19'), "
          "(N'Suite.InstalledForX', N'other')");
  s = c->Status(ctx());
  EXPECT_EQ(s.SchemaVersion, kSchemaVersion);
  EXPECT_FALSE(s.NeedsUpdate);
  EXPECT_EQ(s.InstalledFor, "1.6.0.19");
  EXPECT_EQ(s.Mode, "database");
  EXPECT_FALSE(s.ReadOnly);

  // Hosted mode on the same server: the own database is neither asked nor opened.
  auto h = mustConnect(priv.get(), " Hosted ", tmp / "h");
  ASSERT_TRUE(h);
  // The mode was given as " Hosted ", so spaces around it and capitals must not matter.
  EXPECT_EQ(h->HostedWhy, "chosen in the connection settings");
  s = h->Status(ctx());
  EXPECT_FALSE(ClientTestAccess::OwnPoolOpen(*h));
  EXPECT_TRUE(s.Installed);
  EXPECT_FALSE(s.NeedsUpdate);
  // This flag is not the mode: it is false here while Mode is "hosted", and true on the Azure SQL
  // Database in the test above.
  EXPECT_FALSE(s.Hosted);
  EXPECT_EQ(s.SchemaVersion, "");
  EXPECT_EQ(s.Mode, "hosted");
  EXPECT_TRUE(s.ReadOnly);
  EXPECT_EQ(s.ModeWhy, "chosen in the connection settings");
  EXPECT_EQ(s.SettingsFile, h->HostedPath());
  EXPECT_TRUE(s.SettingsFile.starts_with((tmp / "h").string())) << s.SettingsFile;
  EXPECT_EQ(s.Advice, "");
  // An empty advice is left out of the JSON altogether, not written as an empty string.
  base::Json j = s;
  EXPECT_FALSE(j.contains("advice"));
  EXPECT_EQ(j["mode"], "hosted");
}

TEST(Companies, WhatTheLoginCanRead) {
  PrivateStandIn priv;
  lumeo::testing::TempDir tmp;
  auto c = mustConnect(priv.get(), "hosted", tmp / "h");
  ASSERT_TRUE(c);
  // Set up through a database-mode client: the hosted one refuses to write.
  auto admin = mustConnect(priv.get(), "database", tmp / "x");
  ASSERT_TRUE(admin);
  auto company = [&](std::string db, std::string name, std::string yearStart, std::string cur, bool journal) {
    // A closing bracket inside a bracketed name is doubled, so paldb]Odd becomes [paldb]]Odd]. A
    // single quote needs no escape between brackets. The other arguments go into the SQL as they
    // are, so yearStart brings its own quotes or is NULL.
    std::string b = "[" + base::ReplaceAll(db, "]", "]]") + "]";
    exec(admin->M, "CREATE DATABASE " + b);
    exec(admin->M, "CREATE TABLE " + b +
                       ".dbo.tblCompany (strName nvarchar(100) NULL, dteYearStarts datetime NULL)");
    exec(admin->M, "INSERT INTO " + b + ".dbo.tblCompany VALUES (N'" + name + "', " + yearStart + ")");
    exec(admin->M, "CREATE TABLE " + b + ".dbo.tblCurrency (strCurrency nvarchar(10) NULL, bitHome bit NULL)");
    // The EUR row is not the home currency. With an empty cur it is the only row, and the company
    // must then come back without a home currency rather than with EUR.
    exec(admin->M, "INSERT INTO " + b + ".dbo.tblCurrency VALUES (N'EUR', 0)" +
                       (cur.empty() ? "" : ", (N'" + cur + "', 1)"));
    if (journal) exec(admin->M, "CREATE TABLE " + b + ".dbo.tblJournalEnt (lngJourID int NOT NULL)");
  };
  // The first three databases must be listed: " Alpha " is trimmed, "usd" turns into USD, and the
  // blank name of paldbC is replaced by its database name. The last four must not be: one has no
  // journal table, two have a bracket or a quote in the name, and one does not start with paldb.
  company("paldbA", " Alpha ", "'20260301'", "usd", true);
  company("paldbB", "beta Ltd", "NULL", "", true);
  company("paldbC", "  ", "NULL", "ZIG", true);
  company("paldbNoJournal", "No journal", "NULL", "USD", false);
  company("paldb]Odd", "Odd", "NULL", "USD", true);
  company("paldb'Quote", "Quote", "NULL", "USD", true);
  company("otherdb", "Other", "NULL", "USD", true);

  // The decision is saved under "paldbb" but expected on paldbB below, so upper and lower case
  // must not matter in the match.
  ASSERT_TRUE(c->SetCompanyDecision(ctx(), "paldbb", "beta Ltd", "N"));
  auto got = c->Companies(ctx());
  ASSERT_TRUE(got) << got.error().text();
  std::vector<Company> want = {
      {"paldbA", "Alpha", "USD", base::Time::UTC(base::FromCivil(base::Civil{2026, 3, 1}, 0)), ""},
      {"paldbB", "beta Ltd", "", {}, "N"},
      {"paldbC", "paldbC", "ZIG", {}, ""},
  };
  EXPECT_EQ(*got, want);

  // A login sees only the companies it has a user in.
  exec(admin->M, "CREATE LOGIN clerk WITH PASSWORD = 'Clerk-pw-1', CHECK_POLICY = OFF");
  // Membership of db_datareader lets the clerk read the company's tables. The closing USE master
  // puts the connection back, since the pool may hand it to a later statement.
  exec(admin->M, "USE paldbB; CREATE USER clerk FOR LOGIN clerk; ALTER ROLE db_datareader ADD MEMBER clerk; USE master");
  // The clerk shares folder h with the first client, which is how the decision "N" saved there
  // reaches this login too.
  auto clerk = mustConnect(priv.as("clerk", "Clerk-pw-1"), "hosted", tmp / "h");
  ASSERT_TRUE(clerk);
  auto seen = clerk->Companies(ctx());
  ASSERT_TRUE(seen) << seen.error().text();
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].DB, "paldbB");
  EXPECT_EQ((*seen)[0].Decision, "N");
}

TEST(DatabaseMode, TheOwnDatabaseServesStoreAndEngines) {
  PrivateStandIn priv;
  lumeo::testing::TempDir tmp;
  auto c = mustConnect(priv.get(), "", tmp.path());
  ASSERT_TRUE(c);
  std::vector<std::string> lines;
  ASSERT_TRUE(c->Install(ctx(), lines));
  // Settings live in the own database in this mode, so this can only follow a successful Install.
  ASSERT_TRUE(c->SetSettings(ctx(), {{"Suite.InstalledFor", "1.6.0.19"}}));
  ReportsStatus s = c->Status(ctx());
  EXPECT_EQ(s.SchemaVersion, kSchemaVersion);
  EXPECT_EQ(s.InstalledFor, "1.6.0.19");
  EXPECT_FALSE(s.NeedsUpdate);
  EXPECT_EQ(s.Mode, "database");

  // A new connection finds the database and stays in database mode.
  auto again = mustConnect(priv.get(), "", tmp.path());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Hosted);
  auto lease = again->Engine(ctx());
  ASSERT_TRUE(lease) << lease.error().text();
  EXPECT_EQ((*lease)->Proc("StatementLines"), "dbo.StatementLines");
  EXPECT_GT(scalar(**lease, "SELECT COUNT(*) FROM " + (*lease)->Proc("StatementLines")), 0);
  // Reports run side by side in database mode.
  auto second = again->Engine(ctx());
  // The first lease is still held at this point. In hosted mode the second call would have to wait
  // for it.
  ASSERT_TRUE(second) << second.error().text();
  // No transaction is open around a report here, whereas a hosted lease runs inside one (see the
  // count of 1 in the Hosted tests).
  EXPECT_EQ(scalar(**second, "SELECT @@TRANCOUNT"), 0);

  exec(again->M, "CREATE DATABASE paldbA");
  exec(again->M, "CREATE TABLE paldbA.dbo.tblCompany (strName nvarchar(100) NULL, dteYearStarts datetime NULL)");
  exec(again->M, "INSERT INTO paldbA.dbo.tblCompany VALUES (N'Alpha', NULL)");
  // The currency table stays empty on purpose: a company without any currency row is still listed.
  exec(again->M, "CREATE TABLE paldbA.dbo.tblCurrency (strCurrency nvarchar(10) NULL, bitHome bit NULL)");
  exec(again->M, "CREATE TABLE paldbA.dbo.tblJournalEnt (lngJourID int NOT NULL)");
  ASSERT_TRUE(again->SetCompanyDecision(ctx(), "paldbA", "Alpha", "N"));
  auto cos = again->Companies(ctx());
  ASSERT_TRUE(cos) << cos.error().text();
  ASSERT_EQ(cos->size(), 1u);
  EXPECT_EQ((*cos)[0].Decision, "N");

  ASSERT_TRUE(again->SaveGroup(ctx(), "company", "North", {"paldbA"}));
  EXPECT_EQ(again->Groups(ctx(), "company").value(), (std::vector<store::Group>{{"North", "paldbA"}}));
  EXPECT_EQ(again->Setting(ctx(), "Suite.InstalledFor"), "1.6.0.19");
  // "Suite.Installed" is only the beginning of the stored name, so it must find nothing.
  EXPECT_EQ(again->Setting(ctx(), "Suite.Installed"), "");
  // LogEmail gives no result to check, so the row is counted in the table itself.
  again->LogEmail(ctx(), "test", "a@b.example", "Subject", "SENT", "ok");
  EXPECT_EQ(scalar(again->R().value(), "SELECT COUNT(*) FROM dbo.EmailLog WHERE Subject = N'Subject'"), 1);
}

// ---- the shared server: the sample companies and the hosted session -----------------------------

TEST(Companies, TheSampleCompanies) {
  StandIn s = shared();
  lumeo::testing::TempDir tmp;
  auto c = mustConnect(s, "hosted", tmp.path());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->SetCompanyDecision(ctx(), "paldbDEMO2", "Demo Zimbabwe Gold (Pvt) Ltd", "Y"));
  // Written in capitals although the database is paldbDEMO1; the decision must still reach it.
  ASSERT_TRUE(c->SetCompanyDecision(ctx(), "PALDBDEMO1", "Demo Trading (Pvt) Ltd", "N"));
  auto all = c->Companies(ctx());
  ASSERT_TRUE(all) << all.error().text();
  // Other databases may exist on the shared server, so only the demo companies are compared.
  std::vector<Company> demo;
  for (const Company& co : *all)
    if (co.DB.starts_with("paldbDEMO")) demo.push_back(co);
  ASSERT_EQ(demo.size(), 2u);
  EXPECT_EQ(demo[0].DB, "paldbDEMO1");
  EXPECT_EQ(demo[0].Name, "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(demo[0].HomeCur, "USD");
  EXPECT_EQ(demo[0].Decision, "N");
  EXPECT_EQ(demo[1].DB, "paldbDEMO2");
  EXPECT_EQ(demo[1].Name, "Demo Zimbabwe Gold (Pvt) Ltd");
  EXPECT_EQ(demo[1].HomeCur, "ZIG");
  EXPECT_EQ(demo[1].Decision, "Y");
  for (const Company& co : demo) {
    // The expected date is read from the sample data itself, not fixed here. Style 23 gives
    // yyyy-mm-dd, the same form as the text built below, for example 2026-03-01.
    auto want = c->M.QueryRow(ctx(), "SELECT CONVERT(char(10), dteYearStarts, 23) FROM [" + co.DB + "].dbo.tblCompany");
    ASSERT_TRUE(want) << want.error().text();
    base::Civil y = co.YearStart.ToCivil();
    EXPECT_EQ(fmt::format("{:04}-{:02}-{:02}", y.year, y.month, y.day), want->Get<std::string>(0).value());
  }
}

TEST(Modes, ASettingsFileThatCannotBeOpenedFailsTheConnect) {
  lumeo::testing::TempDir tmp;
  // A plain file in the place of the parent folder makes the path impossible for any user, while a
  // folder with reduced rights might still open for an administrator.
  ASSERT_TRUE(base::WriteFile(tmp / "blocker", "a file, not a folder"));
  auto c = connect(shared(), "hosted", tmp / "blocker" / "hosted");
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().text().starts_with("cannot use the settings folder ")) << c.error().text();
}

// A small pair of install scripts in the shape of the carried ones; #CompanyGroups carries an
// identity so that a rewrite of its rows shows.
constexpr std::string_view kScript1 =
    "IF DB_ID('VORAReports') IS NULL CREATE DATABASE VORAReports\n"
    "GO\n"
    "USE VORAReports\n"
    "GO\n"
    "IF OBJECT_ID('dbo.CompanyGroups') IS NULL\n"
    "CREATE TABLE dbo.CompanyGroups (Id int IDENTITY(1,1) NOT NULL, GroupName nvarchar(80) NOT NULL,\n"
    "  Company nvarchar(128) NOT NULL, CONSTRAINT PK_CompanyGroups PRIMARY KEY (GroupName, Company))\n"
    "GO\n"
    "IF OBJECT_ID('dbo.DepartmentGroups') IS NULL\n"
    "CREATE TABLE dbo.DepartmentGroups (GroupName nvarchar(80) NOT NULL, Department int NOT NULL,\n"
    "  CONSTRAINT PK_DepartmentGroups PRIMARY KEY (GroupName, Department))\n"
    "GO\n"
    "IF OBJECT_ID('dbo.LineMap') IS NULL\n"
    "CREATE TABLE dbo.LineMap (Code nvarchar(20) NOT NULL, CONSTRAINT PK_LineMap PRIMARY KEY (Code))\n"
    "GO\n"
    "INSERT INTO dbo.LineMap (Code) SELECT N'SALES' WHERE NOT EXISTS (SELECT 1 FROM dbo.LineMap)\n"
    "GO\n"
    "CREATE OR ALTER PROCEDURE dbo.usp_Departments\n"
    "AS\n"
    "SELECT N' ALL' AS Department, N'All departments' AS DepartmentName, 0 AS SortKey\n"
    "UNION ALL SELECT N'10  ', N'10 - Sales (Demo)', 2\n"
    "UNION ALL SELECT CAST(NULL AS nvarchar(20)), N'unreadable', 2\n"
    "ORDER BY 3, 1\n"
    "GO\n"
    "CREATE OR ALTER PROCEDURE dbo.usp_LineCount\n"
    "AS\n"
    "SELECT COUNT(*) AS n FROM dbo.LineMap\n"
    "GO\n";
// Like the first script it begins with its own USE, and GO separates the batches because CREATE
// PROCEDURE must start one.
constexpr std::string_view kScript2 =
    "USE VORAReports\n"
    "GO\n"
    "IF OBJECT_ID('dbo.SuiteSettings') IS NULL CREATE TABLE dbo.SuiteSettings (Name nvarchar(100) NOT NULL)\n"
    "GO\n"
    "CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion AS SELECT '3.5'\n"
    "GO\n";

// Every test gets its own client, settings folder and small scripts, so hosted sessions and saved
// groups do not carry over from one test to the next although the server is shared.
class Hosted : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = mustConnect(shared(), "hosted", tmp_.path());
    ASSERT_TRUE(c_);
    // hostedBatchesOf turns the scripts into batches for one session, where dbo.LineMap is reached
    // as #LineMap. This happens before the first Engine call, which prepares the session from
    // these batches.
    ClientTestAccess::SetBatches(*c_, hostedBatchesOf({kScript1, kScript2}));
  }
  // The clock is global to the process. Resetting it here also covers a test that an ASSERT ended
  // early, so a fake time cannot leak into the next one.
  void TearDown() override { base::SetClock(nullptr); }
  // Declared before c_ so that it is destroyed after it: the client is gone before its folder is
  // removed.
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<Client> c_;
};

TEST_F(Hosted, ReportsTakeTurnsAndSeeNothingOfEachOther) {
  std::atomic<bool> firstDone{false};
  std::atomic<bool> secondInside{false};
  // Needs no atomic: one thread writes it, and it is read after that thread has been joined.
  int64_t secondSaw = -1;
  std::thread first([&] {
    auto lease = c_->Engine(ctx());
    ASSERT_TRUE(lease) << lease.error().text();
    // The script put one row into LineMap, SALES. With FIRST the count is 2 inside this lease, and
    // it must be 1 again for the next report.
    exec(**lease, "INSERT INTO " + (*lease)->Proc("LineMap") + " (Code) VALUES (N'FIRST')");
    EXPECT_EQ(scalar(**lease, "EXEC " + (*lease)->Proc("usp_LineCount")), 2);
    // Holds the lease well past the 100 ms after which the second thread starts, so that thread is
    // really waiting when secondInside is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(secondInside.load());
    // Set before the release, because the second thread may get in as soon as the session is free
    // and checks this flag at once.
    firstDone = true;
    lease->Release();
  });
  // Gives the first thread time to ask for the session before the second one does.
  std::this_thread::sleep_for(100ms);
  std::thread second([&] {
    auto lease = c_->Engine(ctx());
    ASSERT_TRUE(lease) << lease.error().text();
    secondInside = true;
    EXPECT_TRUE(firstDone.load());
    // 1 means that the FIRST row was undone when the lease ended. The procedure is called by its
    // temporary name, which works because the second report runs in the same prepared session.
    secondSaw = scalar(**lease, "EXEC #usp_LineCount");
  });
  first.join();
  second.join();
  EXPECT_EQ(secondSaw, 1);
}

TEST_F(Hosted, AFailedReportStillFreesTheSession) {
  int64_t spid;
  {
    // Its request runs out of time midway; the release has a deadline of its own.
    Ctx short_ = Ctx::Background().WithTimeout(2s);
    auto lease = c_->Engine(short_);
    ASSERT_TRUE(lease) << lease.error().text();
    spid = scalar(**lease, "SELECT @@SPID");
    exec(**lease, "INSERT INTO #LineMap (Code) VALUES (N'LOST')");
    EXPECT_FALSE((*lease)->Query(short_, "SELECT * FROM #NoSuchTable"));
    // Waits until the 2 seconds of short_ are over, so the next query fails although its SQL is
    // valid. The lease is then given back at the end of the block with its request already
    // expired.
    std::this_thread::sleep_for(2100ms);
    EXPECT_FALSE((*lease)->Query(short_, "SELECT 1"));
  }
  auto next = c_->Engine(ctx());
  ASSERT_TRUE(next) << next.error().text();
  // The same session number shows that the session was cleaned up and used again, not replaced by
  // a new one.
  EXPECT_EQ(scalar(**next, "SELECT @@SPID"), spid);
  // Exactly one open transaction: the one of this lease, with nothing left over from the failed
  // report.
  EXPECT_EQ(scalar(**next, "SELECT @@TRANCOUNT"), 1);
  // Just the SALES row from the script is left; LOST went away with the failed report.
  EXPECT_EQ(scalar(**next, "SELECT COUNT(*) FROM #LineMap"), 1);
}

TEST_F(Hosted, ASessionLivesEightHours) {
  // The fake clock must be in place before the first Engine call, so that the age of the session
  // is measured on it from the start.
  auto clock = std::make_shared<base::FakeClock>(base::Now());
  base::SetClock(clock);
  // The lease ends when the lambda returns, so each call counts as a separate report and the
  // session is free for the next.
  auto spid = [&] {
    auto lease = c_->Engine(ctx());
    EXPECT_TRUE(lease) << lease.error().text();
    return lease ? scalar(**lease, "SELECT @@SPID") : -1;
  };
  int64_t first = spid();
  // At 7:59 the session is still the first one. Two minutes later it is 8:01 old and is replaced,
  // although it was used in between: the age counts from its start, not from its last use.
  clock->Advance(7h + 59min);
  EXPECT_EQ(spid(), first);
  clock->Advance(2min);
  int64_t renewed = spid();
  EXPECT_NE(renewed, first);
  // A failed lease or query gives -1, which would also differ from the first number, so it is
  // ruled out separately.
  EXPECT_NE(renewed, -1);
}

TEST_F(Hosted, GroupsAreCopiedWhenTheyChange) {
  ASSERT_TRUE(c_->SaveGroup(ctx(), "company", "North", {"paldbDEMO1"}));
  ASSERT_TRUE(c_->SaveGroup(ctx(), "department", "Pool", {"100", "200"}));
  // Reads what the session really holds, as one string. The Id comes first for companies because
  // it shows whether the rows were written anew.
  auto rows = [&] {
    auto lease = c_->Engine(ctx());
    EXPECT_TRUE(lease) << lease.error().text();
    std::string out;
    if (!lease) return out;
    Rows cg = (*lease)->Query(ctx(), "SELECT Id, GroupName, Company FROM #CompanyGroups ORDER BY Id").value();
    Rows dg = (*lease)->Query(ctx(), "SELECT GroupName, Department FROM #DepartmentGroups ORDER BY Department").value();
    for (const Row& r : cg)
      out += fmt::format("{}:{}:{};", r.GetOr<int64_t>(0, 0), r.GetOr<std::string>(1, ""), r.GetOr<std::string>(2, ""));
    for (const Row& r : dg)
      out += fmt::format("{}={};", r.GetOr<std::string>(0, ""), r.GetOr<int64_t>(1, 0));
    return out;
  };
  EXPECT_EQ(rows(), "1:North:paldbDEMO1;Pool=100;Pool=200;");
  // No change: the rows are not written again (the identity would move on).
  EXPECT_EQ(rows(), "1:North:paldbDEMO1;Pool=100;Pool=200;");
  ASSERT_TRUE(c_->SaveGroup(ctx(), "company", "North", {"paldbDEMO1", "paldbDEMO2"}));
  // The changed group is written again as a whole: row 1 is gone and both companies get new
  // numbers, 2 and 3. The identity does not restart after a delete.
  EXPECT_EQ(rows(), "2:North:paldbDEMO1;3:North:paldbDEMO2;Pool=100;Pool=200;");
}

TEST_F(Hosted, AGroupReadThatFailsFailsTheReport) {
  ASSERT_TRUE(c_->SaveGroup(ctx(), "company", "North", {"paldbDEMO1"}));
  { ASSERT_TRUE(c_->Engine(ctx())); }
  std::string path = c_->HostedPath();
  std::string good = base::ReadFile(path).value();
  // The session already holds a copy of the groups from the lease above. Even so, the damaged file
  // must fail the next report instead of letting it run on the old copy.
  ASSERT_TRUE(base::WriteFile(path, "{ damaged"));
  auto bad = c_->Engine(ctx());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("could not read the company groups: ")) << bad.error().text();
  // The session was given back, its groups untouched.
  ASSERT_TRUE(base::WriteFile(path, good));
  auto lease = c_->Engine(ctx());
  ASSERT_TRUE(lease) << lease.error().text();
  // The one company row is still there after the failed attempt, and the fact that a lease is
  // granted shows that the session was not left locked.
  EXPECT_EQ(scalar(**lease, "SELECT COUNT(*) FROM #CompanyGroups"), 1);
}

TEST_F(Hosted, APreparationThatFailsNamesItsStep) {
  // Steps are counted from 1: in the first case SELECT 1 passes and the second batch fails on the
  // server. In the second case the client itself refuses the batch.
  struct Case {
    std::vector<std::string> batches;
    std::string starts;
  } cases[] = {
      {{"SELECT 1", "SELECT * FROM dbo.NoSuchTable"}, "could not prepare the report engine on this server (step 2): "},
      {{"CREATE VIEW v AS SELECT 1"},
       "could not prepare the report engine on this server (step 1): VORA Lumeo only reads this server; it refused to "
       "send a statement that would change it (CREATE VIEW)"},
  };
  for (const Case& c : cases) {
    ClientTestAccess::SetBatches(*c_, c.batches);
    auto lease = c_->Engine(ctx());
    ASSERT_FALSE(lease);
    EXPECT_TRUE(lease.error().text().starts_with(c.starts)) << lease.error().text();
  }
  // The client must recover from a failed preparation: with good batches the same client gets a
  // working session.
  ClientTestAccess::SetBatches(*c_, hostedBatchesOf({kScript1, kScript2}));
  EXPECT_TRUE(c_->Engine(ctx()));
}

TEST_F(Hosted, OptionListsAndSettings) {
  auto deps = c_->Departments(ctx());
  ASSERT_TRUE(deps) << deps.error().text();
  // The codes arrive as " ALL" and "10  " and are trimmed, the sort key becomes the kind, and the
  // row with a NULL code is dropped without failing the list.
  EXPECT_EQ(*deps, (std::vector<Option>{{"ALL", "All departments", 0}, {"10", "10 - Sales (Demo)", 2}}));
  EXPECT_FALSE(c_->Currencies(ctx()));  // not in these scripts

  // One name is the beginning of the other, so a single lookup has to match whole names, while
  // Settings below finds both by their common prefix.
  ASSERT_TRUE(c_->SetSettings(ctx(), {{"Brand.PALDBA", "x"}, {"Brand.PALDBA.Logo", "y"}}));
  EXPECT_EQ(c_->Setting(ctx(), "Brand.PALDBA"), "x");
  EXPECT_EQ(c_->Setting(ctx(), "Brand.PALDB"), "");
  EXPECT_EQ(c_->Settings(ctx(), "Brand.").value().size(), 2u);
  // A claim succeeds if the stored value equals the expected one, here empty. After "me" has been
  // written, the second claim still expects an empty value and loses.
  EXPECT_TRUE(c_->ClaimSetting(ctx(), "Run.Claim", "", "me").value());
  EXPECT_FALSE(c_->ClaimSetting(ctx(), "Run.Claim", "", "you").value());
}

TEST_F(Hosted, TheCarriedScriptsPrepareASession) {
  if (hostedBatches().empty()) GTEST_SKIP() << "the install scripts are not carried in this build";
  ClientTestAccess::SetBatches(*c_, hostedBatches());
  auto lease = c_->Engine(ctx());
  ASSERT_TRUE(lease) << lease.error().text();
  for (std::string_view statement : {"BS_IFRS", "IS_IFRS", "IS_KLIP", "CF_DIRECT"})
    EXPECT_GT(scalar(**lease, "SELECT COUNT(*) FROM " + (*lease)->Proc("StatementLines") + " WHERE Statement = '" +
                                  std::string(statement) + "'"),
              0)
        << statement;
  EXPECT_GT(scalar(**lease, "SELECT COUNT(*) FROM #LineMap"), 0);
  EXPECT_GT(scalar(**lease, "SELECT COUNT(*) FROM #CashClasses"), 0);
  // Must come before the option lists below. They need the same session, and as leases take turns,
  // this thread would wait for itself until the deadline.
  lease->Release();

  std::string all = base::Join(hostedBatches(), "\n");
  // The company list depends on a procedure that the carried scripts may not contain; without it
  // the rest of the test is passed over.
  if (all.find("#usp_Companies") == std::string::npos) return;
  auto list = c_->CompanyOptions(ctx());
  ASSERT_TRUE(list) << list.error().text();
  // Looks for two entries instead of comparing the whole list, since the shared server may hold
  // other companies as well.
  bool demo1 = false, everyone = false;
  for (const Option& o : *list) {
    demo1 = demo1 || (o.Code == "paldbDEMO1" && o.Name == "Demo Trading (Pvt) Ltd" && o.Kind == 2);
    everyone = everyone || (o.Code == "ALL" && o.Kind == 0);
  }
  EXPECT_TRUE(demo1);
  EXPECT_TRUE(everyone);
  EXPECT_TRUE(c_->Currencies(ctx()));
  EXPECT_TRUE(c_->Departments(ctx()));
}

}  // namespace
}  // namespace lumeo::kdb
