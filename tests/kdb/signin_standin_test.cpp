// Klipboard sign-in against the stand-in SQL Server: the sample companies' user tables (the
// passwords of tools/sampledata/README.md), and fixture databases whose user tables use other
// candidate names, columns and overrides.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "kdb/client.h"
#include "kdb/signin.h"
#include "platform/platform.h"
#include "support/sqlstandin.h"
#include "support/temp_env.h"

namespace lumeo::kdb {
namespace {

using namespace std::chrono_literals;
using base::Ctx;

// Each call starts its own 60 seconds, so a slow step takes no time from the next one and a hung
// server still ends the test.
Ctx ctx() { return Ctx::Background().WithTimeout(60s); }

config::Profile profileFor(const testsupport::StandIn& s, std::string user) {
  config::Profile p;
  p.Name = "stand-in";
  p.Server = s.host;
  p.Port = s.port;
  p.Auth = "sql";
  p.User = std::move(user);
  p.Encrypt = "disable";
  // Database mode whatever hosted settings files other tests left for this server.
  p.Mode = "database";
  return p;
}

// One connection as the stand-in's administrator, and the fixture databases made once.
class SignIn : public ::testing::Test {
 protected:
  // Runs once before the first test. client_ is set as soon as the connection is up, before the
  // databases are made, so the tear-down can still drop what exists when a later step fails and
  // returns early from here.
  static void SetUpTestSuite() {
    std::string why;
    auto s = testsupport::FindStandIn(&why);
    ASSERT_TRUE(s) << why;
    standIn_ = *s;
    auto c = Connect(ctx(), s->password, profileFor(*s, s->login));
    ASSERT_TRUE(c) << c.error().text();
    client_ = *c;
    // The order matters: a leftover database is dropped first, then created, then given its tables
    // and rows. In tblSecUsers the hexadecimal text is the MD5 of Secret1, and the flags 0, 1 and
    // NULL give an active user, a disabled one and one without a mark.
    std::vector<std::string> setup = {
        // Falls through a tblUsers without a username column to tblSecUsers.
        "IF DB_ID('kbusersA') IS NOT NULL DROP DATABASE kbusersA",
        "CREATE DATABASE kbusersA",
        "CREATE TABLE kbusersA.dbo.tblUsers (ID int, strFoo nvarchar(20))",
        "CREATE TABLE kbusersA.dbo.tblSecUsers (ID int, STRLOGIN nvarchar(30), strPwd nvarchar(100), "
        "bitDisabled bit, strName nvarchar(30))",
        "INSERT INTO kbusersA.dbo.tblSecUsers VALUES (1, N'  kim ', N'd6cb2342e44efb6dd628276f36da2359', 0, N'K'), "
        "(2, N'LEE', N'Secret1', 1, N'L'), (3, N'ROY', N'Secret1', NULL, N'R')",
        // A user table without a password column.
        "IF DB_ID('kbusersB') IS NOT NULL DROP DATABASE kbusersB",
        "CREATE DATABASE kbusersB",
        "CREATE TABLE kbusersB.dbo.tblUserLogin (strUserCode nvarchar(30), strNote nvarchar(30))",
        "INSERT INTO kbusersB.dbo.tblUserLogin VALUES (N'KIM', N'x')",
        // No user table at all; a table the overrides name instead.
        "IF DB_ID('kbusersC') IS NOT NULL DROP DATABASE kbusersC",
        "CREATE DATABASE kbusersC",
        "CREATE TABLE kbusersC.dbo.Staff (LoginName nvarchar(30), Secret nvarchar(100), strPassword nvarchar(100), "
        "Off int)",
        "INSERT INTO kbusersC.dbo.Staff VALUES (N'KIM', N'Secret1', N'other', 0), (N'OLD', N'Secret1', N'x', 1)",
    };
    // Taken by reference because the text is rewritten in place: in process 4711 kbusersA becomes
    // kbusersA4711 wherever it stands, twice in the DROP line. Letters not in the statement change
    // nothing.
    for (std::string& sql : setup) {
      for (const char* x : {"A", "B", "C"}) sql = base::ReplaceAll(sql, std::string("kbusers") + x, db(x));
      auto r = client_->M.Exec(ctx(), sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().text();
    }
  }
  // Drops come before Close because they use the same connection. Their results are ignored, since
  // a set-up that stopped halfway leaves some databases missing, and client_ is null when
  // connecting failed.
  static void TearDownTestSuite() {
    if (client_)
      for (const char* x : {"A", "B", "C"}) (void)client_->M.Exec(ctx(), "DROP DATABASE " + db(x));
    if (client_) client_->Close();
    client_.reset();
  }

  // The fixture databases of this test process (tests run side by side, each in its own process).
  static std::string db(std::string_view x) { return fmt::format("kbusers{}{}", x, ::getpid()); }

  // Static, so the tests of the suite share one connection; a test must not close client_, or the
  // ones after it would find it closed.
  static inline testsupport::StandIn standIn_;
  static inline std::shared_ptr<Client> client_;
};

TEST_F(SignIn, FindsTheUserTableByItsCandidateNames) {
  UserTable t = findUserTable(ctx(), client_->M, {}, "paldbDEMO1");
  EXPECT_EQ(t.Table, "tblUsers");
  EXPECT_EQ(t.UserCol, "strUserName");
  EXPECT_EQ(t.PassCol, "strPassword");
  EXPECT_EQ(t.Inactive, "bitInactive");
  EXPECT_EQ(t.Users, 4);
  EXPECT_EQ(t.Style, "64 characters - looks like a SHA-256 hash");
  EXPECT_EQ(t.Problem, "");
  EXPECT_EQ(t.Columns, (std::vector<std::string>{"strUserName", "strPassword", "bitInactive"}));

  // MD5 digests beside one plain password.
  t = findUserTable(ctx(), client_->M, {}, "paldbDEMO2");
  // The range is that of the stored lengths: 8 for the plain rutendo1, 32 for an MD5 in
  // hexadecimal.
  EXPECT_EQ(t.Style, "8-32 characters - encoded in a format the program may not know");

  t = findUserTable(ctx(), client_->M, {}, db("A"));
  EXPECT_EQ(t.Table, "tblSecUsers");
  EXPECT_EQ(t.UserCol, "STRLOGIN");  // strLogin comes before strName among the candidates
  EXPECT_EQ(t.PassCol, "strPwd");
  EXPECT_EQ(t.Inactive, "bitDisabled");
  EXPECT_EQ(t.Users, 3);
  EXPECT_EQ(t.Style, "7-32 characters - encoded in a format the program may not know");

  t = findUserTable(ctx(), client_->M, {}, db("B"));
  EXPECT_EQ(t.Table, "tblUserLogin");
  // The table is still named and its rows counted, but without a password column there is nothing
  // to measure, so Style stays empty.
  EXPECT_EQ(t.PassCol, "");
  EXPECT_EQ(t.Problem, "user table has no recognised password column");
  EXPECT_EQ(t.Users, 1);
  EXPECT_EQ(t.Style, "");

  t = findUserTable(ctx(), client_->M, {}, db("C"));
  EXPECT_EQ(t.Table, "");
  EXPECT_EQ(t.Problem, "no Klipboard user table found in this database");
  EXPECT_EQ(base::DumpJson(base::Json(t)),
            R"({"db":")" + db("C") + R"(","table":"","userCol":"","passCol":"","inactiveCol":"","users":0,)"
            R"("passwordStyle":"","columns":[],"problem":"no Klipboard user table found in this database"})");
}

TEST_F(SignIn, OverridesComeFirstAndFallBack) {
  // Staff also has strPassword, one of the built-in candidates, holding other values, so finding
  // Secret shows that the override goes first. The blanks around Staff are trimmed, and loginname
  // matches without regard to case and comes back in the table's own spelling, LoginName.
  UserOverrides o = {{"TABLE", " Staff "}, {"USER", "loginname"}, {"PASSWORD", "Secret"}, {"INACTIVE", "Off"}};
  UserTable t = findUserTable(ctx(), client_->M, o, db("C"));
  EXPECT_EQ(t.Table, "Staff");
  EXPECT_EQ(t.UserCol, "LoginName");
  EXPECT_EQ(t.PassCol, "Secret");
  EXPECT_EQ(t.Inactive, "Off");
  // Off is an int column, not a bit: KIM's 0 leaves the user active and OLD's 1 refuses the right
  // password.
  EXPECT_TRUE(checkUser(ctx(), client_->M, o, db("C"), "kim", "Secret1", "auto").passed);
  EXPECT_FALSE(checkUser(ctx(), client_->M, o, db("C"), "old", "Secret1", "auto").passed);

  // A password override the table lacks falls back to the candidates.
  o["PASSWORD"] = "NoSuchColumn";
  t = findUserTable(ctx(), client_->M, o, db("C"));
  EXPECT_EQ(t.PassCol, "strPassword");
  // A table override without a username column falls through to the built-in names.
  t = findUserTable(ctx(), client_->M, {{"TABLE", "tblUsers"}}, db("A"));
  EXPECT_EQ(t.Table, "tblSecUsers");
}

TEST_F(SignIn, ChecksOneDatabase) {
  // db is a std::string because db("A") returns a temporary; a const char* into it would dangle
  // once the table is built.
  struct Case {
    std::string db;
    const char* user;
    const char* password;
    const char* mode;
    bool passed;
  } cases[] = {
      {"paldbDEMO1", "anna", "anna.ledger", "auto", true},
      {"paldbDEMO1", " ANNA ", "anna.ledger", "sha256", true},
      {"paldbDEMO1", "ANNA", "anna.ledger", "md5", false},
      {"paldbDEMO1", "ANNA", "anna.ledger ", "auto", false},
      {"paldbDEMO1", "TAFADZWA", "cashbook22", "auto", true},  // inactive flag NULL
      {"paldbDEMO1", "BEN", "ben.old", "auto", false},         // inactive
      {"paldbDEMO1", "NOBODY", "x", "auto", false},
      {"paldbDEMO2", "tendai", "tendai.books", "md5", true},
      {"paldbDEMO2", "RUTENDO", "rutendo1", "md5", false},
      {"paldbDEMO2", "RUTENDO", "rutendo1", "plain", true},
      {"paldbDEMO2", "ADMIN", "Demo-Admin-2", "", true},
      {"paldbDEMO2", "ADMIN", "Demo-Admin-1", "", false},
      {db("A"), "KIM", "Secret1", "auto", true},  // stored with blanks around the name
      {db("A"), "KIM", "d6cb2342e44efb6dd628276f36da2359", "auto", false},
      {db("A"), "LEE", "Secret1", "auto", false},
      {db("A"), "ROY", "Secret1", "plain", true},
  };
  // ANNA's stored form belongs to sha256, so auto and sha256 accept it and md5 does not; RUTENDO's
  // is plain text, so md5 refuses and plain accepts. Usernames are trimmed and compared without
  // case, while a blank after the password makes it wrong. A NULL flag counts as active.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} {}", c.db, c.user, c.password, c.mode));
    UserCheck r = checkUser(ctx(), client_->M, {}, c.db, c.user, c.password, c.mode);
    EXPECT_EQ(r.passed, c.passed);
    // A refusal is an answer, not a problem: the text is kept for databases whose users cannot be
    // checked at all, as in the two calls below the loop.
    EXPECT_EQ(r.problem, "");
  }
  EXPECT_EQ(checkUser(ctx(), client_->M, {}, db("B"), "KIM", "x", "auto").problem,
            db("B") + ": user table has no recognised password column");
  EXPECT_EQ(checkUser(ctx(), client_->M, {}, db("C"), "KIM", "x", "auto").problem,
            db("C") + ": no Klipboard user table found in this database");
}

TEST_F(SignIn, TestsOnePassword) {
  auto r = testPassword(ctx(), client_->M, {}, "paldbDEMO2", "tendai", "tendai.books");
  ASSERT_TRUE(r) << r.error().text();
  // The matching form hashes the username in capitals followed by the password,
  // TENDAItendai.books, though tendai was typed. storedLength 32 is the MD5 in hexadecimal.
  EXPECT_EQ(base::DumpJson(*r),
            R"({"userFound":true,"matched":true,"variant":"md5 of USERNAME+password, UTF-8","storedLength":32})");
  r = testPassword(ctx(), client_->M, {}, "paldbDEMO1", "BEN", "wrong");  // inactive plays no part
  ASSERT_TRUE(r);
  EXPECT_EQ(base::DumpJson(*r), R"({"userFound":true,"matched":false,"variant":"","storedLength":64})");
  r = testPassword(ctx(), client_->M, {}, "paldbDEMO1", "nobody", "x");
  ASSERT_TRUE(r);
  // An unknown user is a successful result with a single key; the errors below are for a blank
  // username and for a company without usable passwords.
  EXPECT_EQ(base::DumpJson(*r), R"({"userFound":false})");

  r = testPassword(ctx(), client_->M, {}, "paldbDEMO1", "  ", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "enter the Klipboard username to test");
  r = testPassword(ctx(), client_->M, {}, db("B"), "KIM", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "no Klipboard user list with passwords was found in this company: user table has no recognised password "
            "column");
}

TEST_F(SignIn, AdministratorTest) {
  EXPECT_TRUE(client_->IsSysadmin(ctx()));
  // Logins belong to the whole server, not to a database, so the process number keeps parallel
  // test processes apart.
  std::string login = fmt::format("kbplain{}", ::getpid());
  ASSERT_TRUE(client_->M.Exec(ctx(), fmt::format("CREATE LOGIN [{}] WITH PASSWORD = N'Plain-Pass-1'", login)));
  auto plain = Connect(ctx(), "Plain-Pass-1", profileFor(standIn_, login));
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE((*plain)->IsSysadmin(ctx()));
  (*plain)->Close();
  ASSERT_TRUE(client_->M.Exec(ctx(), fmt::format("ALTER SERVER ROLE sysadmin ADD MEMBER [{}]", login)));
  plain = Connect(ctx(), "Plain-Pass-1", profileFor(standIn_, login));
  ASSERT_TRUE(plain);
  EXPECT_TRUE((*plain)->IsSysadmin(ctx()));
  (*plain)->Close();
  (void)client_->M.Exec(ctx(), fmt::format("DROP LOGIN [{}]", login));
}

TEST_F(SignIn, ScansTheServerForUserTables) {
  auto scan = client_->ScanUserTables(ctx());
  ASSERT_TRUE(scan) << scan.error().text();
  // Databases of tests running beside this one may come and go during the scan. Ours are named
  // "kbusers", a letter and our process number; another process's number may end in ours (Windows
  // numbers are small), so the whole name is compared.
  auto ours = [](std::string_view name) {
    for (std::string_view x : {"A", "B", "C", "D", "E"})
      if (name == db(x)) return true;
    return false;
  };
  // The database name is taken as the text before the first colon; without one, find gives npos
  // and substr keeps the whole text.
  for (const std::string& p : scan->Problems)
    EXPECT_FALSE(p.starts_with("paldbDEMO") || ours(p.substr(0, p.find(':')))) << p;
  std::vector<std::string> found;
  for (const UserScanHit& h : scan->Hits)
    if (ours(h.DB) || h.DB.starts_with("paldbDEMO"))
      found.push_back(fmt::format("{}.{} {} [{}]", base::ReplaceAll(h.DB, std::to_string(::getpid()), ""), h.Table,
                                  h.Rows, h.Columns));
  // The order counts: hits come by database, then by table. The scan is wider than findUserTable,
  // for it also lists the empty tblUsers without a username column and the table without a
  // password column.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "kbusersA.tblSecUsers 3 [ID, STRLOGIN, strPwd, bitDisabled, strName]",
                       "kbusersA.tblUsers 0 [ID, strFoo]",
                       "kbusersB.tblUserLogin 1 [strUserCode, strNote]",
                       "paldbDEMO1.tblUsers 4 [strUserName, strPassword, bitInactive]",
                       "paldbDEMO2.tblUsers 4 [strUserName, strPassword, bitInactive]",
                   }));
}

}  // namespace
}  // namespace lumeo::kdb

namespace lumeo::kdb {
namespace {

bool hasDB(const std::vector<Company>& cs, std::string_view db) {
  // Used instead of comparing whole lists, because the server may hold further company databases
  // that land in the same list.
  for (const Company& c : cs)
    if (c.DB == db) return true;
  return false;
}
bool hasName(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST_F(SignIn, AcrossTheCompanies) {
  // An empty last argument makes each company check its own user table, and an empty mode tries
  // every form.
  auto r = client_->KlipboardSignIn(ctx(), "  anna ", "anna.ledger", "", "");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->User, "anna");
  EXPECT_TRUE(hasDB(r->Allowed, "paldbDEMO1"));
  EXPECT_FALSE(hasDB(r->Allowed, "paldbDEMO2"));
  EXPECT_TRUE(hasName(r->Denied, "paldbDEMO2"));

  // One user list for every company.
  r = client_->KlipboardSignIn(ctx(), "TENDAI", "tendai.books", "md5", "  paldbDEMO2 ");
  ASSERT_TRUE(r);
  // TENDAI is checked against paldbDEMO2, and that one answer opens paldbDEMO1 as well.
  EXPECT_TRUE(hasDB(r->Allowed, "paldbDEMO1"));
  EXPECT_TRUE(hasDB(r->Allowed, "paldbDEMO2"));
  EXPECT_TRUE(r->Denied.empty());
  r = client_->KlipboardSignIn(ctx(), "TENDAI", "wrong", "", "paldbDEMO2");
  ASSERT_TRUE(r);
  // With one shared list a wrong password lists no company as denied, unlike the per-company check
  // above; the caller sees an empty Allowed in a result that is still no error.
  EXPECT_TRUE(r->Allowed.empty());
  EXPECT_TRUE(r->Denied.empty());
  r = client_->KlipboardSignIn(ctx(), "TENDAI", "x", "", db("B"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Problems, std::vector<std::string>{db("B") + ": user table has no recognised password column"});

  r = client_->KlipboardSignIn(ctx(), "   ", "x", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "enter your Klipboard username");
}

// In hosted mode the store is the settings file: its overrides apply and each sign-in is logged.
TEST_F(SignIn, OverridesAndAccessLogOfTheStore) {
  // A new folder means a new settings file, which is why exactly two log entries can be expected
  // below.
  testing::TempDir dir;
  config::Profile p = profileFor(standIn_, standIn_.login);
  p.Mode = "hosted";
  p.HostedFolder = dir.path().string();
  auto c = Connect(ctx(), standIn_.password, p);
  ASSERT_TRUE(c) << c.error().text();
  auto st = (*c)->Store();
  ASSERT_TRUE(st) << st.error().text();
  // An empty database name makes the override general. The client's FindUserTable takes these from
  // the store, whereas the free findUserTable is handed them by its caller.
  ASSERT_TRUE((*st)->SetSchemaMap(ctx(), "", "KB_USER", "TABLE", "Staff"));
  ASSERT_TRUE((*st)->SetSchemaMap(ctx(), "", "KB_USER", "USER", "LoginName"));
  ASSERT_TRUE((*st)->SetSchemaMap(ctx(), "", "KB_USER", "PASSWORD", "Secret"));
  // Overrides of one database do not apply: only the general ones do.
  ASSERT_TRUE((*st)->SetSchemaMap(ctx(), db("C"), "KB_USER", "PASSWORD", "strPassword"));
  UserTable t = (*c)->FindUserTable(ctx(), db("C"));
  EXPECT_EQ(t.Table, "Staff");
  EXPECT_EQ(t.PassCol, "Secret");

  auto r = (*c)->KlipboardSignIn(ctx(), "kim", "Secret1", "plain", db("C"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->Allowed.empty());
  r = (*c)->KlipboardSignIn(ctx(), "kim", "wrong", "", db("C"));
  ASSERT_TRUE(r);
  auto log = (*st)->AccessLog(ctx(), 10);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  // The newest entry is first, so index 0 is the wrong password and index 1 the sign-in before it.
  EXPECT_EQ((*log)[0].Result, "DENIED");
  EXPECT_EQ((*log)[0].Companies, "");
  EXPECT_EQ((*log)[1].Result, "OK");
  EXPECT_EQ((*log)[1].KlipUser, "kim");
  EXPECT_TRUE(base::EqualFold((*log)[1].SqlLogin, standIn_.login));
  EXPECT_NE((*log)[1].Companies.find("paldbDEMO1"), std::string::npos);
  EXPECT_EQ((*log)[1].Computer, platform::HostName());
  (*c)->Close();
}

}  // namespace
}  // namespace lumeo::kdb
