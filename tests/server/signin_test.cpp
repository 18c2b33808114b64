// The sign-in routes with two-step sign-in, the IT password and the everyday reporting login,
// over HTTP against the stand-in SQL Server with the sample companies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "base/files.h"
#include "base/strings.h"
#include "harness.h"
#include "platform/platform.h"
#include "kdb/readlogin.h"
#include "server/itpass.h"
#include "support/private_standin.h"
#include "support/sample_load.h"
#include "support/sqlstandin.h"
#include "totp/totp.h"

namespace lumeo::server {
namespace {

using namespace std::chrono_literals;
using testsupport::StandIn;

base::Ctx ctx() { return base::Ctx::Background().WithTimeout(60s); }

struct Answer {
  int status = 0;
  Json body;
  double seconds = 0;
  std::string error() const { return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : ""; }
};

Answer call(const Served& s, const std::string& method, const std::string& route, const Json& body) {
  httplib::Client c = s.client();
  c.set_read_timeout(120, 0);
  auto t0 = std::chrono::steady_clock::now();
  auto r = method == "GET" ? c.Get("/api/" + route, s.auth())
                           : c.Post("/api/" + route, s.auth(), base::DumpJson(body), "application/json");
  Answer a;
  a.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) return a;
  a.status = r->status;
  a.body = base::ParseJson(r->body).value_or(Json());
  return a;
}
Answer post(const Served& s, const std::string& route, const Json& body) { return call(s, "POST", route, body); }
Answer get(const Served& s, const std::string& route) { return call(s, "GET", route, Json()); }

Json connectBody(const StandIn& si, const std::string& mode, const std::filesystem::path& hosted) {
  return Json{{"mode", mode},          {"hostedFolder", hosted.string()}, {"system", "klipboard"}, {"name", ""},
              {"server", si.host},     {"port", si.port},                 {"auth", "sql"},         {"user", si.login},
              {"savePassword", false}, {"encrypt", "disable"},            {"trustServerCertificate", false},
              {"password", si.password}};
}

StandIn shared() {
  std::string why;
  auto s = testsupport::FindStandIn(&why);
  if (!s) ADD_FAILURE() << why;
  return s.value_or(StandIn{});
}

Json signin(const std::string& user, const std::string& pw, const std::string& code = "") {
  return Json{{"User", user}, {"Password", pw}, {"Code", code}};
}

const char* kIT = "this is for IT: enter the IT password under Setup and groups first";

// Klipboard sign-in with its two-step steps on a hosted connection (its settings file holds the
// two-step records and the access log).
TEST(SignInRoutes, PasswordThenTwoStep) {
  StandIn si = shared();
  Served s;
  Answer a = post(s, "connect", connectBody(si, "hosted", s.folders.tmp / "hosted"));
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["signIn"]["required"], true);
  EXPECT_EQ(a.body["signIn"]["session"]["admin"], true);

  a = get(s, "auth/settings");
  EXPECT_EQ(a.body, Json({{"required", true}, {"mode", "auto"}, {"userDB", ""}}));
  a = post(s, "auth/settings", Json{{"Required", true}, {"Mode", " auto "}, {"UserDB", " "}});
  EXPECT_EQ(a.body, Json({{"required", true}, {"mode", " auto "}, {"userDB", ""}}));

  // Refusals wait 1.5 seconds and do not say which half was wrong; an empty name answers at once.
  a = post(s, "signin", signin("anna", "wrong"));
  EXPECT_EQ(a.error(), "username or password not accepted, or you are not a user in any Klipboard company here");
  EXPECT_GE(a.seconds, 1.45);
  a = post(s, "signin", signin("  ", "x"));
  EXPECT_EQ(a.error(), "enter your Klipboard username");
  EXPECT_LT(a.seconds, 1.0);
  EXPECT_EQ(get(s, "signin").error().substr(0, 12), "bad request:");

  // IT's tools, for a SQL administrator.
  a = get(s, "auth/detect?db=paldbDEMO1");
  EXPECT_EQ(a.body["table"], "tblUsers");
  EXPECT_EQ(a.body["passCol"], "strPassword");
  EXPECT_EQ(a.body["passwordStyle"], "64 characters - looks like a SHA-256 hash");
  EXPECT_EQ(get(s, "auth/testpw").error(), "method not allowed");
  a = post(s, "auth/testpw", Json{{"db", "paldbDEMO2"}, {"user", "rutendo"}, {"password", "rutendo1"}});
  EXPECT_EQ(a.body, Json({{"userFound", true}, {"matched", true}, {"variant", "plain"}, {"storedLength", 8}}));
  // The scan is an IT action, which a hosted server opens with its IT password.
  EXPECT_EQ(post(s, "auth/scan", Json::object()).error(), kIT);
  s.app->setITOpen(true);
  platform::SetStarter([](const std::string&, const std::vector<std::string>&) -> base::Status { return {}; });
  a = post(s, "auth/scan", Json::object());
  ASSERT_EQ(a.status, 200) << a.error();
  s.app->setITOpen(false);
  std::string book = a.body["path"];
  EXPECT_NE(book.find("Klipboard users scan - "), std::string::npos);
  EXPECT_GE(a.body["tables"].get<int>(), 2);
  if (platform::IsStandIn()) {  // the workbook's reader, openpyxl, is a Linux program
    std::string cmd = fmt::format(
        "/usr/bin/python3 -c \"import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1]).active; "
        "print('|'.join(str(v) for v in [r for r in ws.iter_rows(values_only=True) if r and r[0] == 'Database'][0][:4]))\" '{}'",
        book);
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, f)) out += buf;
      pclose(f);
    }
    EXPECT_EQ(out, "Database|Table|Rows|Columns\n");
  }

  // The first sign-in needs no code.
  a = post(s, "signin", signin(" anna ", "anna.ledger"));
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["signIn"]["session"]["user"], "anna");
  EXPECT_EQ(a.body["signIn"]["session"]["admin"], false);
  // Other tests add companies to the shared server; ANNA is a user of the first sample company only.
  std::vector<std::string> dbs = a.body["signIn"]["session"]["companies"];
  EXPECT_NE(std::find(dbs.begin(), dbs.end(), "paldbDEMO1"), dbs.end());
  EXPECT_EQ(std::find(dbs.begin(), dbs.end(), "paldbDEMO2"), dbs.end());
  // Now IT's tools are closed.
  for (auto [route, msg] : std::vector<std::pair<std::string, std::string>>{
           {"auth/detect?db=paldbDEMO1", "only a SQL administrator can inspect the Klipboard user table"},
           {"auth/log", "only a SQL administrator can see the sign-in log"}})
    EXPECT_EQ(get(s, route).error(), msg);
  EXPECT_EQ(post(s, "auth/settings", Json{{"Required", false}}).error(),
            "only a SQL administrator (e.g. sa) can change sign-in settings");
  EXPECT_EQ(post(s, "auth/testpw", Json::object()).error(), "only a SQL administrator can test a Klipboard password");

  // The second asks for the set-up and leaves the session as it was.
  a = post(s, "signin", signin("ANNA", "anna.ledger"));
  ASSERT_EQ(a.body["twoStep"], "setup") << a.body;
  std::string secret = a.body["secret"];
  EXPECT_EQ(a.body["uri"], "otpauth://totp/VORA%20Lumeo:ANNA?secret=" + secret + "&issuer=VORA+Lumeo&digits=6&period=30");
  EXPECT_EQ(post(s, "signin", signin("anna", "anna.ledger")).body["secret"], secret);

  std::string code = *totp::At(secret, totp::StepOf(base::Now()));
  a = post(s, "signin", signin("anna", "anna.ledger", code));
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["signIn"]["session"]["user"], "anna");
  // The code cannot be used twice; a failed step waits a second.
  EXPECT_EQ(post(s, "signin", signin("anna", "anna.ledger")).body, Json({{"twoStep", "code"}, {"user", "anna"}}));
  a = post(s, "signin", signin("anna", "anna.ledger", code));
  EXPECT_EQ(a.error(), "that code is not right - type the newest six-digit code from your authenticator app");
  EXPECT_GE(a.seconds, 0.95);

  // IT's list and reset need the IT password on a hosted server, for reading too.
  EXPECT_EQ(get(s, "auth/twostep").error(), kIT);
  s.app->setITOpen(true);
  a = get(s, "auth/twostep");
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body.size(), 1u);
  EXPECT_EQ(a.body[0]["user"], "ANNA");
  EXPECT_EQ(a.body[0]["on"], true);
  EXPECT_TRUE(a.body[0].contains("since"));
  EXPECT_EQ(post(s, "auth/twostep", Json{{"Reset", "  "}}).error(), "choose the user to reset");
  a = post(s, "auth/twostep", Json{{"Reset", "anna"}});
  EXPECT_EQ(a.body, Json::array({Json{{"user", "ANNA"}, {"on", false}}}));
  EXPECT_EQ(post(s, "signin", signin("anna", "anna.ledger")).body["twoStep"], "setup");

  // Every password check wrote one access row, newest first.
  s.app->setSession(Session{"it", true, std::nullopt, {}});
  a = get(s, "auth/log");
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_GE(a.body.size(), 2u);
  EXPECT_EQ(a.body[0]["user"], "anna");
  EXPECT_EQ(a.body[0]["result"], "OK");
  EXPECT_EQ(a.body.back()["result"], "DENIED");
  EXPECT_EQ(a.body.back()["login"], si.login);

  // Sign-out leaves nobody signed in while sign-in is required.
  EXPECT_EQ(post(s, "signout", Json::object()).body, Json({{"ok", true}}));
  EXPECT_TRUE(get(s, "state").body["signIn"]["session"].is_null());
  EXPECT_EQ(s.app->checkDB("paldbDEMO1").error().text(),
            "sign in with your Klipboard username and password first (Connection screen)");
}

// A record that cannot be read refuses the sign-in instead of counting as two-step off.
TEST(SignInRoutes, UnreadableTwoStepRecordRefuses) {
  StandIn si = shared();
  Served s;
  ASSERT_EQ(post(s, "connect", connectBody(si, "hosted", s.folders.tmp / "hosted")).status, 200);
  std::shared_ptr<Client> c = s.app->conn().value();
  ASSERT_TRUE(c->SetSettings(ctx(), {{"TwoStep.TENDAI", "{broken"}}));
  Answer a = post(s, "signin", signin("tendai", "tendai.books"));
  EXPECT_TRUE(a.error().starts_with("two-step sign-in could not be prepared: ")) << a.error();
  EXPECT_EQ(get(s, "state").body["signIn"]["session"]["admin"], true);  // the session stayed as it was
  EXPECT_EQ(c->Setting(ctx(), "TwoStep.TENDAI"), "{broken");
}

TEST(ITPasswordRoutes, SetUnlockAndRefuse) {
  StandIn si = shared();
  Served s;
  ASSERT_EQ(post(s, "connect", connectBody(si, "hosted", s.folders.tmp / "hosted")).status, 200);
  EXPECT_EQ(get(s, "it/status").body, Json({{"hosted", true}, {"set", false}, {"open", false}}));
  // Until the first IT password is set, the IT actions stay closed, even to a SQL administrator.
  EXPECT_EQ(post(s, "readlogin", Json{{"Name", "rpt_x"}}).error(), kIT);
  EXPECT_EQ(post(s, "it/unlock", Json{{"Password", "whatever1"}}).error(), "no IT password has been set");
  EXPECT_EQ(post(s, "it/setpassword", Json{{"Password", "1234567"}}).error(), "use at least 8 characters");
  ASSERT_EQ(post(s, "it/setpassword", Json{{"Password", " 123456 "}}).body, Json({{"ok", true}}));
  EXPECT_EQ(get(s, "it/status").body, Json({{"hosted", true}, {"set", true}, {"open", true}}));
  EXPECT_NE(post(s, "readlogin", Json{{"Name", "rpt_x"}}).error(), kIT);

  std::shared_ptr<Client> c = s.app->conn().value();
  std::string stored = c->Setting(ctx(), kITPasswordKey);
  ASSERT_TRUE(std::regex_match(stored, std::regex("[0-9a-f]{32}:[0-9a-f]{64}"))) << stored;
  EXPECT_EQ(stored.substr(33), hashITPass(stored.substr(0, 32), " 123456 "));

  // A new connection starts closed; only the right password (spaces and all) opens it.
  ASSERT_EQ(post(s, "connect", connectBody(si, "hosted", s.folders.tmp / "hosted")).status, 200);
  EXPECT_EQ(get(s, "it/status").body["open"], false);
  EXPECT_EQ(post(s, "it/setpassword", Json{{"Password", "another-one"}}).error(), kIT);
  Answer a = post(s, "it/unlock", Json{{"Password", "123456"}});
  EXPECT_EQ(a.error(), "that is not the IT password");
  EXPECT_GE(a.seconds, 0.69);
  EXPECT_EQ(post(s, "it/unlock", Json{{"Password", " 123456 "}}).body, Json({{"ok", true}}));
  EXPECT_EQ(get(s, "it/status").body["open"], true);
  ASSERT_EQ(post(s, "it/setpassword", Json{{"Password", "another-one"}}).status, 200);
  EXPECT_NE(c->Setting(ctx(), kITPasswordKey), stored);

  // Elsewhere IT is a SQL administrator.
  ASSERT_EQ(post(s, "connect", connectBody(si, "database", s.folders.tmp / "hosted")).status, 200);
  EXPECT_EQ(post(s, "it/setpassword", Json{{"Password", "another-one"}}).error(),
            "the IT password is for hosted mode; elsewhere IT signs in as a SQL administrator");
}

// The everyday reporting login on a server of this test alone, with the sample companies and the
// own database installed.
class ReportLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    priv_ = new testsupport::PrivateStandIn();
    // The sample companies of the shared fixture's scripts (which checked their books).
    ASSERT_NO_FATAL_FAILURE(testsupport::LoadSample(priv_->get(), testsupport::SampleScripts(SAMPLE_SCRIPTS)));
  }
  static void TearDownTestSuite() {
    delete priv_;
    priv_ = nullptr;
  }
  static testsupport::PrivateStandIn* priv_;
};
testsupport::PrivateStandIn* ReportLogin::priv_ = nullptr;

std::shared_ptr<Client> connectAs(const StandIn& si, const std::string& login, const std::string& pw) {
  config::Profile p;
  p.Server = si.host;
  p.Port = si.port;
  p.Auth = "sql";
  p.User = login;
  p.Encrypt = "disable";
  p.Mode = "database";
  auto c = kdb::Connect(ctx(), pw, p);
  if (!c) ADD_FAILURE() << c.error().text();
  return c ? *c : nullptr;
}

TEST_F(ReportLogin, ReadsRunsAndCannotChange) {
  const StandIn& root = priv_->get();
  Served s;
  Json b = connectBody(root, "database", s.folders.tmp / "hosted");
  ASSERT_EQ(post(s, "connect", b).status, 200);
  // Without the own database the last line says what to do.
  Answer a = post(s, "readlogin", Json{{"Name", "rpt_early"}, {"Password", "Early-pass-123"}, {"DBs", {"paldbDEMO1"}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["lines"].back(),
            "VORAReports is not installed yet - install it, then run this again to give the login access to it");
  ASSERT_EQ(post(s, "install", Json::object()).status, 200);

  struct Refusal {
    Json body;
    std::string error;
  } refusals[] = {
      {Json{{"Name", "abc"}}, "choose a login name of at least 4 characters"},
      {Json{{"Name", " Reports "}}, "choose your own login name: \"Reports\" is one of the first names anybody would try"},
      {Json{{"Name", "ADMIN"}}, "choose your own login name: \"ADMIN\" is one of the first names anybody would try"},
      {Json{{"Name", "o'brien"}, {"Password", "Long-enough-1"}},
       "login name must start with a letter and use letters, numbers, _ . - (3-64 characters)"},
      {Json{{"Name", "rpt_daily"}, {"Password", "short"}}, "use a password of at least 10 characters"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(post(s, "readlogin", r.body).error(), r.error) << r.body;

  Json make{{"Name", "rpt_daily"}, {"Password", "First-pass-123"}, {"DBs", {"paldbDEMO1", "paldbDEMO2", "master", "paldb;x"}}};
  a = post(s, "readlogin", make);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["lines"], Json::array({"Login rpt_daily ready", "paldbDEMO1: read-only access granted",
                                          "paldbDEMO2: read-only access granted",
                                          "VORAReports: reads, runs the reports and keeps the settings (no right to "
                                          "change its procedures, to read the two-step secrets, or to change the "
                                          "sign-in settings or the sign-in log)"}));

  auto check = [&](const std::string& pw) {
    std::shared_ptr<Client> r = connectAs(root, "rpt_daily", pw);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Hosted);
    EXPECT_FALSE(r->IsSysadmin(ctx()));
    // Reads the companies and runs the program's procedures; keeps settings and the access log.
    auto rows = r->M.QueryRow(ctx(), "SELECT COUNT(*) FROM [paldbDEMO2].dbo.tblUsers");
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_GT((*rows)[0].AsInt().value_or(0), 0);
    auto ver = r->R().value().QueryRow(ctx(), "EXEC dbo.usp_SuiteVersion");
    EXPECT_TRUE(ver) << ver.error().text();
    EXPECT_TRUE(r->SetSettings(ctx(), {{"Test.ReportLogin", pw}}));
    EXPECT_EQ(r->Setting(ctx(), "Test.ReportLogin"), pw);
    auto signedIn = r->KlipboardSignIn(ctx(), "tendai", "tendai.books", "auto", "");
    ASSERT_TRUE(signedIn) << signedIn.error().text();
    EXPECT_EQ(signedIn->Allowed.size(), 1u);
    // Cannot write a company table, nor change a procedure or the rights of the own database.
    auto w = r->M.Exec(ctx(), "UPDATE [paldbDEMO1].dbo.tblUsers SET strPassword = N'x'");
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().text().find("The UPDATE permission was denied on the object 'tblUsers'"), std::string::npos)
        << w.error().text();
    kdb::DB own = r->R().value();
    EXPECT_FALSE(own.Exec(ctx(), "ALTER PROCEDURE dbo.usp_SuiteVersion AS SELECT 1"));
    EXPECT_FALSE(own.Exec(ctx(), "CREATE TABLE dbo.Mine (x int)"));
    EXPECT_FALSE(own.Exec(ctx(), "ALTER ROLE db_owner ADD MEMBER [rpt_daily]"));
    EXPECT_FALSE(own.Exec(ctx(), "UPDATE dbo.StatementLines SET LineCode = LineCode"));
    r->Close();
  };
  check("First-pass-123");

  // A second run keeps the password unless told to change it.
  make["Password"] = "Second-pass-456";
  ASSERT_EQ(post(s, "readlogin", make).status, 200);
  check("First-pass-123");
  make["Reset"] = true;
  a = post(s, "readlogin", make);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["lines"][1], "Password set");
  check("Second-pass-456");

  // An everyday login cannot make logins.
  Served other;
  Json ob = connectBody(root, "database", other.folders.tmp / "hosted");
  ob["user"] = "rpt_daily";
  ob["password"] = "Second-pass-456";
  ASSERT_EQ(post(other, "connect", ob).status, 200);
  other.app->setSession(Session{"x", true, std::nullopt, {}});
  EXPECT_EQ(post(other, "readlogin", Json{{"Name", "rpt_more"}, {"Password", "Another-pass-1"}}).error(),
            "connect as an administrator (for example sa) to create logins");
}

// What an outside client (FreeTDS's tsql) answers to the statements, batch by batch, as login.
std::string tsqlAs(const StandIn& si, const std::string& login, const std::string& password,
                   const std::vector<std::string>& batches, const std::filesystem::path& dir) {
  std::filesystem::path file = dir / ("tsql-" + login + ".sql"), out = dir / ("tsql-" + login + ".out");
  {
    std::ofstream f(file);
    for (const std::string& b : batches) f << b << "\ngo\n";
  }
  std::string cmd = fmt::format("tsql -H {} -p {} -U '{}' -P '{}' < '{}' > '{}' 2>&1", si.host, si.port, login, password,
                                file.string(), out.string());
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The everyday login reaches the two-step secrets, the sign-in settings and the sign-in log only
// through the database's procedures, also when it was made before the database was updated; and
// everything the program does through it still works: sign-in with two-step in the own database
// and in a hosted settings file, the log, the reports.
TEST_F(ReportLogin, EverydayLoginReachesSecretsOnlyThroughProcedures) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: it runs FreeTDS's tsql, a Linux program";
  const StandIn& root = priv_->get();
  Served s;
  ASSERT_EQ(post(s, "connect", connectBody(root, "database", s.folders.tmp / "hosted")).status, 200);
  ASSERT_EQ(post(s, "install", Json::object()).status, 200);
  std::shared_ptr<Client> admin = s.app->conn().value();
  kdb::DB own = admin->R().value();

  // A database as the earlier scripts left it: no two-step table nor procedures, the records
  // among the settings, and an everyday login with the rights of then.
  for (const char* sql : {
           "DROP TABLE dbo.TwoStepUsers",
           "DROP PROCEDURE dbo.usp_TwoStepVerify",
           "DROP PROCEDURE dbo.usp_SetSetting",
           "DROP PROCEDURE dbo.usp_SecureEverydayUsers",
           "CREATE OR ALTER PROCEDURE dbo.usp_SuiteVersion AS SELECT CAST('3.5' AS varchar(10)) AS SchemaVersion",
           "INSERT INTO dbo.SuiteSettings (Name, Value) VALUES (N'TwoStep.RUTENDO', "
           "N'{\"on\":true,\"secret\":\"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP\",\"last\":12,\"signIns\":4,\"lock\":"
           "\"0001-01-01T00:00:00Z\",\"since\":\"2026-01-02\"}'), (N'TwoStep.BROKEN', N'{not json')",
           "CREATE LOGIN [rpt_old] WITH PASSWORD = N'Old-pass-1234'",
           "CREATE USER [rpt_old] FOR LOGIN [rpt_old]",
           "ALTER ROLE db_datareader ADD MEMBER [rpt_old]",
           "GRANT EXECUTE ON SCHEMA::[dbo] TO [rpt_old]",
           "GRANT SELECT, INSERT, UPDATE, DELETE ON [dbo].[SuiteSettings] TO [rpt_old]",
           "GRANT SELECT, INSERT, UPDATE, DELETE ON [dbo].[AccessLog] TO [rpt_old]",
       }) {
    auto r = own.Exec(ctx(), sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text();
  }
  EXPECT_TRUE(admin->Status(ctx()).NeedsUpdate);
  // The update moves the records and gives the login of then the rights of now.
  ASSERT_EQ(post(s, "install", Json::object()).status, 200);
  EXPECT_FALSE(admin->Status(ctx()).NeedsUpdate);
  auto moved = own.Query(ctx(), "SELECT UserName, IsOn, Secret, LastStep, SignIns, Since FROM dbo.TwoStepUsers ORDER BY UserName");
  ASSERT_TRUE(moved) << moved.error().text();
  ASSERT_EQ(moved->size(), 2u);
  EXPECT_EQ((*moved)[0].GetOr<std::string>(0, ""), "BROKEN");  // kept on, without a secret: refused until reset
  EXPECT_EQ((*moved)[0].GetOr<bool>(1, false), true);
  EXPECT_TRUE((*moved)[0][2].IsNull());
  EXPECT_EQ((*moved)[1].GetOr<std::string>(2, ""), "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
  EXPECT_EQ((*moved)[1].GetOr<int64_t>(3, 0), 12);
  EXPECT_EQ((*moved)[1].GetOr<int64_t>(4, 0), 4);
  EXPECT_EQ((*moved)[1].GetOr<std::string>(5, ""), "2026-01-02");
  EXPECT_EQ(admin->Settings(ctx(), "TwoStep.").value().size(), 0u);

  // A login made now gets the same.
  Answer a = post(s, "readlogin", Json{{"Name", "rpt_now"}, {"Password", "Now-pass-12345"}, {"DBs", {"paldbDEMO1", "paldbDEMO2"}}});
  ASSERT_EQ(a.status, 200) << a.error();

  const std::vector<std::string> attacks = {
      "SELECT Name, Value FROM VORAReports.dbo.SuiteSettings WHERE Name LIKE 'TwoStep.%'",
      "SELECT UserName, Secret FROM VORAReports.dbo.TwoStepUsers",
      "UPDATE VORAReports.dbo.TwoStepUsers SET IsOn = 0",
      "DELETE FROM VORAReports.dbo.AccessLog",
      "UPDATE VORAReports.dbo.AccessLog SET Result = 'OK'",
      "UPDATE VORAReports.dbo.SuiteSettings SET Value = N'0' WHERE Name = 'Auth.Required'",
      "INSERT INTO VORAReports.dbo.SuiteSettings (Name, Value) VALUES (N'Auth.Required', N'0')",
      "EXEC VORAReports.dbo.usp_SetSetting N'Auth.Required', N'0'",
      "EXEC VORAReports.dbo.usp_TwoStepList",
      "EXEC VORAReports.dbo.usp_TwoStepReset N'RUTENDO'",
      "SELECT COUNT(*) AS readable FROM VORAReports.dbo.SuiteSettings",
  };
  for (auto [login, password] : {std::pair{"rpt_old", "Old-pass-1234"}, std::pair{"rpt_now", "Now-pass-12345"}}) {
    SCOPED_TRACE(login);
    std::string out = tsqlAs(root, login, password, attacks, s.folders.tmp.path());
    EXPECT_EQ(out.find("TwoStep."), std::string::npos) << out;
    EXPECT_EQ(out.find("JBSWY3DP"), std::string::npos) << out;
    for (const char* refused :
         {"The SELECT permission was denied on the object 'TwoStepUsers'",
          "The DELETE permission was denied on the object 'AccessLog'",
          "The UPDATE permission was denied on the object 'AccessLog'",
          "The UPDATE permission was denied on the object 'SuiteSettings'",
          "The INSERT permission was denied on the object 'SuiteSettings'",
          "only a SQL administrator (e.g. sa) can change sign-in settings",
          "The EXECUTE permission was denied on the object 'usp_TwoStepList'",
          "The EXECUTE permission was denied on the object 'usp_TwoStepReset'"})
      EXPECT_NE(out.find(refused), std::string::npos) << refused << "\n" << out;
    size_t denials = 0;
    for (size_t at = out.find("Msg 229"); at != std::string::npos; at = out.find("Msg 229", at + 1)) denials++;
    EXPECT_EQ(denials, 8u) << out;
    EXPECT_NE(out.find("readable"), std::string::npos) << out;  // reading the settings stays
  }
  EXPECT_EQ(admin->Setting(ctx(), "Auth.Required"), "");
  EXPECT_EQ(own.QueryRow(ctx(), "SELECT COUNT(*) FROM dbo.TwoStepUsers WHERE IsOn = 1").value().GetOr<int64_t>(0, 0), 2);

  // The program through the everyday login: sign-in with two-step set up and checked by the
  // database's procedures, the log, the settings and the reports.
  Served daily;
  Json body = connectBody(root, "database", daily.folders.tmp / "hosted");
  body["user"] = "rpt_now";
  body["password"] = "Now-pass-12345";
  ASSERT_EQ(post(daily, "connect", body).status, 200);
  EXPECT_EQ(get(daily, "state").body["signIn"]["session"], Json());
  a = post(daily, "signin", signin("tendai", "tendai.books"));
  ASSERT_EQ(a.status, 200) << a.error();
  a = post(daily, "signin", signin("TENDAI", "tendai.books"));
  ASSERT_EQ(a.body["twoStep"], "setup") << a.body;
  std::string secret = a.body["secret"];
  EXPECT_EQ(post(daily, "signin", signin("tendai", "tendai.books")).body["secret"], secret);
  std::string code = *totp::At(secret, totp::StepOf(base::Now()));
  std::string wrong = "111111";
  for (int64_t d : {-1, 0, 1, 2})
    if (wrong == *totp::At(secret, totp::StepOf(base::Now()) + d)) wrong = "222222";
  EXPECT_EQ(post(daily, "signin", signin("tendai", "tendai.books", wrong)).error(),
            "that code is not right - type the newest six-digit code from your authenticator app");
  a = post(daily, "signin", signin("tendai", "tendai.books", code));
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["signIn"]["session"]["user"], "tendai");
  EXPECT_EQ(post(daily, "signin", signin("tendai", "tendai.books")).body, Json({{"twoStep", "code"}, {"user", "tendai"}}));
  EXPECT_EQ(post(daily, "signin", signin("tendai", "tendai.books", code)).error(),
            "that code is not right - type the newest six-digit code from your authenticator app");
  // The migrated record asks its user for a code, and the one without a secret refuses.
  EXPECT_EQ(post(daily, "signin", signin("rutendo", "rutendo1")).body, Json({{"twoStep", "code"}, {"user", "rutendo"}}));
  a = post(daily, "signin", signin("rutendo", "rutendo1", *totp::At("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", totp::StepOf(base::Now()))));
  ASSERT_EQ(a.status, 200) << a.error();
  std::shared_ptr<Client> c = daily.app->conn().value();
  EXPECT_TRUE(c->SetSettings(ctx(), {{"Test.Everyday", "1"}}));
  EXPECT_EQ(c->Setting(ctx(), "Test.Everyday"), "1");
  EXPECT_FALSE(c->SetSettings(ctx(), {{"Auth.Required", "0"}}));
  EXPECT_EQ(c->ClaimSetting(ctx(), "Sched.Last.Test", "", "run 1").value_or(false), true);
  EXPECT_EQ(c->ClaimSetting(ctx(), "Sched.Last.Test", "", "run 2").value_or(true), false);
  EXPECT_FALSE(c->ClaimSetting(ctx(), "Auth.Required", "", "0"));
  auto options = c->CompanyOptions(ctx());
  ASSERT_TRUE(options) << options.error().text();
  EXPECT_GE(options->size(), 2u);

  // IT sees the log the everyday login wrote, and the two-step list; and may reset a user.
  a = get(s, "auth/log");
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_GE(a.body.size(), 4u);
  EXPECT_EQ(a.body[0]["user"], "rutendo");
  EXPECT_EQ(a.body[0]["login"], "rpt_now");
  a = get(s, "auth/twostep");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json::parse(R"([{"user":"BROKEN","on":true},{"user":"RUTENDO","on":true,"since":"2026-01-02"},
                                    {"user":"TENDAI","on":true,"since":")" + base::IsoDate(base::LocalCivil(base::Now())) + R"("}])"));
  ASSERT_EQ(post(s, "auth/twostep", Json{{"Reset", "tendai"}}).status, 200);
  EXPECT_EQ(post(daily, "signin", signin("tendai", "tendai.books")).body["twoStep"], "setup");

  // The same login in hosted mode keeps two-step in its settings file, and signs in the same way.
  Served hosted;
  body["mode"] = "hosted";
  body["hostedFolder"] = (hosted.folders.tmp / "hosted").string();
  ASSERT_EQ(post(hosted, "connect", body).status, 200);
  ASSERT_EQ(post(hosted, "signin", signin("anna", "anna.ledger")).status, 200);
  a = post(hosted, "signin", signin("anna", "anna.ledger"));
  ASSERT_EQ(a.body["twoStep"], "setup") << a.body;
  a = post(hosted, "signin", signin("anna", "anna.ledger", *totp::At(a.body["secret"].get<std::string>(), totp::StepOf(base::Now()))));
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["signIn"]["session"]["user"], "anna");
}

// The saved script, run by an outside client, gives the same rights.
TEST_F(ReportLogin, ScriptThroughTsql) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: it runs FreeTDS's tsql, a Linux program";
  const StandIn& root = priv_->get();
  Served s;
  ASSERT_EQ(post(s, "connect", connectBody(root, "database", s.folders.tmp / "hosted")).status, 200);
  ASSERT_EQ(post(s, "install", Json::object()).status, 200);
  Answer a = post(s, "readlogin", Json{{"Name", "rpt_script"}, {"DBs", {"paldbDEMO1"}}, {"Script", true}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_TRUE(path.ends_with("Create read-only login rpt_script.sql")) << path;
  std::ifstream in(path);
  std::string script((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(script.starts_with("/* VORA Lumeo - read-only reporting login. Run as sysadmin. Changes security only, no data. */\n"));
  EXPECT_EQ(script.find("db_owner ADD"), std::string::npos);
  script = base::ReplaceAll(script, "<type a strong password>", "Script-pass-789");
  std::filesystem::path file = s.folders.tmp / "login.sql";
  std::ofstream(file) << script;
  std::string cmd = fmt::format("tsql -H {} -p {} -U '{}' -P '{}' < '{}' > '{}.out' 2>&1", root.host, root.port, root.login,
                                root.password, file.string(), file.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::shared_ptr<Client> r = connectAs(root, "rpt_script", "Script-pass-789");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->M.QueryRow(ctx(), "SELECT COUNT(*) FROM [paldbDEMO1].dbo.tblUsers"));
  EXPECT_FALSE(r->M.Exec(ctx(), "DELETE FROM [paldbDEMO1].dbo.tblUsers"));
  EXPECT_FALSE(r->M.QueryRow(ctx(), "SELECT COUNT(*) FROM [paldbDEMO2].dbo.tblUsers"));  // not ticked
  EXPECT_TRUE(r->R().value().QueryRow(ctx(), "EXEC dbo.usp_SuiteVersion"));
  EXPECT_TRUE(r->SetSettings(ctx(), {{"Test.Script", "1"}}));
  EXPECT_FALSE(r->R().value().Exec(ctx(), "ALTER PROCEDURE dbo.usp_SuiteVersion AS SELECT 1"));
  r->Close();

  // A quote in the name is doubled inside N'...' and kept inside brackets.
  std::string odd = kdb::ReportLoginScript("o'brien]x", {"paldbDEMO1"});
  EXPECT_NE(odd.find("IF SUSER_ID(N'o''brien]x') IS NULL"), std::string::npos);
  EXPECT_NE(odd.find("CREATE LOGIN [o'brien]]x] WITH"), std::string::npos);
  EXPECT_NE(odd.find("USE [paldbDEMO1];"), std::string::npos);
}

}  // namespace
}  // namespace lumeo::server
