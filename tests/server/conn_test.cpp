// The connection routes and the company checks of sessions, over HTTP against the stand-in SQL
// Server with the sample companies.
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/strings.h"
#include "harness.h"
#include "support/private_standin.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

using namespace std::chrono_literals;
using testsupport::StandIn;

// Each call starts a fresh 60-second limit, so the direct calls on a client in one test don't
// share a single budget.
base::Ctx ctx() { return base::Ctx::Background().WithTimeout(60s); }

StandIn shared() {
  std::string why;
  auto s = testsupport::FindStandIn(&why);
  if (!s) ADD_FAILURE() << why;
  return s.value_or(StandIn{});
}

using Answer = ApiAnswer;
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 60); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 60); }

Json connectBody(const StandIn& s, std::string password, bool save = true) {
  return Json{{"mode", ""},       {"hostedFolder", ""}, {"system", "klipboard"}, {"name", ""},
              {"server", s.host}, {"port", s.port},     {"auth", "sql"},         {"user", s.login},
              {"savePassword", save}, {"encrypt", "disable"}, {"trustServerCertificate", false},
              {"password", std::move(password)}};
}

// A null list gives an empty vector, so a comparison fails with a readable message. Entries of a
// real list must carry a string "db".
std::vector<std::string> dbsOf(const Json& companies) {
  std::vector<std::string> out;
  if (companies.is_array())
    for (const Json& c : companies) out.push_back(c["db"].get<std::string>());
  return out;
}

// Compares exactly, including case, so a name returned in another spelling doesn't count as found.
bool contains(const std::vector<std::string>& v, std::string_view s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// One server runs through the whole sequence and each step relies on the profile, password and
// selection left by the steps before it. Moving or removing a step changes what the later ones
// should expect.
TEST(ConnectRoutes, ConnectRememberAndDisconnect) {
  StandIn si = shared();
  Served s;
  const std::string name = fmt::format("{},{}", si.host, si.port);

  // This has to be the first state request of the test: firstRun is reported here and is already
  // gone from the second answer.
  Answer a = get(s, "state");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["firstRun"], true);
  EXPECT_EQ(a.body["showWhatsNew"], false);
  EXPECT_EQ(a.body["whatsNewSince"], "1.6.0.19");
  EXPECT_EQ(a.body["connected"], false);
  EXPECT_EQ(a.body["label"], "1.6.0 (build 19)");
  EXPECT_TRUE(a.body["profiles"].is_null());
  EXPECT_FALSE(a.body.contains("reports"));
  a = get(s, "state");
  EXPECT_FALSE(a.body.contains("firstRun"));

  Json empty = connectBody(si, si.password);
  // Blanks alone count as no server name, so the request is refused with the prompt to enter one.
  empty["server"] = "  ";
  EXPECT_EQ(post(s, "connect", empty).error(), "enter the SQL Server name or IP address");

  a = post(s, "connect", connectBody(si, "wrong" + si.password));
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("login failed - check the SQL username and password")) << a.error();
  EXPECT_EQ(get(s, "state").body["connected"], false);
  // A failed login must not leave a profile behind.
  EXPECT_TRUE(s.app->cfg().Profiles.empty());

  a = post(s, "connect", connectBody(si, si.password));
  ASSERT_EQ(a.status, 200) << a.error();
  // This is a reference into a, not a copy. The next assignment to a replaces what st shows, so
  // its checks have to stay before the reconnect.
  const Json& st = a.body;
  EXPECT_EQ(st["connected"], true);
  EXPECT_EQ(st["profile"], name);
  EXPECT_EQ(st["lastProfile"], name);
  EXPECT_EQ(st["sysadmin"], true);
  EXPECT_EQ(st["signIn"]["session"]["admin"], true);
  // The expected name is built from the login reported in the same answer, so the check doesn't
  // depend on how the server spells it.
  EXPECT_EQ(st["signIn"]["session"]["user"], "SQL administrator (" + st["server"]["Login"].get<std::string>() + ")");
  EXPECT_TRUE(contains(dbsOf(st["companies"]), "paldbDEMO1"));
  EXPECT_TRUE(contains(dbsOf(st["companies"]), "paldbDEMO2"));
  EXPECT_EQ(st["reports"]["mode"], "database");
  EXPECT_TRUE(st["selected"].is_null());
  // The state carries the word "saved" in this field, not the password.
  EXPECT_EQ(st["profiles"][0]["passwordEnc"], "saved");
  // Presence is checked apart from the values because a key may be there and hold null, as
  // "selected" does at this point.
  for (const char* key : {"version", "label", "connected", "lastProfile", "exportDir", "profiles", "showWhatsNew",
                          "whatsNewSince", "profile", "server", "serverId", "reports", "sysadmin", "companies", "signIn",
                          "newCompanies", "selected"})
    EXPECT_TRUE(st.contains(key)) << key;

  // A reconnect with the password field empty uses the password saved for this user...
  a = post(s, "connect", connectBody(si, ""));
  EXPECT_EQ(a.status, 200) << a.error();
  // ...but not once the user name in the form is another one.
  Json other = connectBody(si, "");
  other["user"] = "someoneelse";
  EXPECT_TRUE(post(s, "connect", other).error().starts_with("login failed"));
  // The failed attempt left the open connection as it was.
  EXPECT_EQ(get(s, "state").body["connected"], true);

  EXPECT_EQ(post(s, "selection", Json{{"Companies", {"paldbDEMO2"}}}).status, 200);
  // The choice has to show up both in the running state and in the stored profile, which the next
  // line checks.
  EXPECT_EQ(get(s, "state").body["selected"], Json::array({"paldbDEMO2"}));
  EXPECT_EQ(s.app->cfg().Get(name).first.Companies, std::vector<std::string>{"paldbDEMO2"});

  // Without saving, the saved password goes; the companies stay with the connection.
  a = post(s, "connect", connectBody(si, si.password, false));
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(config::UserSecret(name).second);
  EXPECT_FALSE(a.body["profiles"][0].contains("passwordEnc"));
  EXPECT_EQ(a.body["selected"], Json::array({"paldbDEMO2"}));
  // The same request with an empty password succeeded earlier; it fails now because no saved
  // password is left to fall back on.
  EXPECT_TRUE(post(s, "connect", connectBody(si, "")).error().starts_with("login failed"));

  // Forgetting the connection in use leaves it open; a selection then saves no nameless profile.
  EXPECT_EQ(post(s, "profiles/delete", Json{{"Name", name}}).status, 200);
  EXPECT_EQ(get(s, "state").body["connected"], true);
  a = post(s, "selection", Json{{"Companies", {"paldbDEMO1"}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.error(), "the connection \"" + name +
                           "\" is no longer saved on this computer - connect again to save it, then choose its companies");
  EXPECT_TRUE(s.app->cfg().Profiles.empty());

  EXPECT_EQ(post(s, "disconnect", Json::object()).body, Json({{"ok", true}}));
  a = get(s, "state");
  EXPECT_EQ(a.body["connected"], false);
  // After disconnecting, the key is left out altogether rather than set to null.
  EXPECT_FALSE(a.body.contains("companies"));
  EXPECT_EQ(post(s, "selection", Json{{"Companies", Json::array()}}).error(), "not connected - open Connection first");
  // This route answers with the refusal for non-administrators even though nothing is connected,
  // unlike the selection route above, which reports the missing connection.
  EXPECT_EQ(post(s, "companies/decision", Json{{"DB", "x"}}).error(),
            "this is for IT: sign in as a SQL administrator (e.g. sa) to change setup, email or where updates come from");
}

TEST(ConnectRoutes, NameTrimmedAndKeptApart) {
  StandIn si = shared();
  Served s;
  Json b = connectBody(si, si.password);
  b["name"] = "  Head office ";
  Answer a = post(s, "connect", b);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["profile"], "Head office");
  // With the name cleared, the same server is saved again as "host,port". The "Head office"
  // profile is neither renamed nor replaced, which makes two.
  b["name"] = "";
  a = post(s, "connect", b);
  EXPECT_EQ(a.body["profile"], fmt::format("{},{}", si.host, si.port));
  EXPECT_EQ(s.app->cfg().Profiles.size(), 2u);
}

TEST(ConnectRoutes, InstallAndScriptsRefusedOrDone) {
  StandIn si = shared();
  Served s;
  Json b = connectBody(si, si.password);
  b["mode"] = "hosted";
  // The folder lies under the test's own temporary folder, so the hosted settings stay apart from
  // other tests.
  b["hostedFolder"] = (s.folders.tmp / "hosted").string();
  Answer a = post(s, "connect", b);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["reports"]["mode"], "hosted");
  // Hosted mode: IT opens its actions with the IT password, and nothing is installed anyway.
  s.app->setITOpen(true);
  a = post(s, "install", Json::object());
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("this connection runs in hosted mode (chosen in the connection settings): nothing "
                                    "is installed on the server."))
      << a.error();

  // Hosted mode refuses the installation but still writes the scripts to disk.
  a = post(s, "script", Json::object());
  ASSERT_EQ(a.status, 200) << a.error();
  // The size has to be asserted before the fixed indexes below are read. The order counts too: v2
  // comes before the v3 suite.
  ASSERT_EQ(a.body["paths"].size(), 2u);
  for (const Json& p : a.body["paths"]) EXPECT_TRUE(std::filesystem::exists(p.get<std::string>())) << p;
  EXPECT_TRUE(a.body["paths"][0].get<std::string>().ends_with("VORAReports_v2.sql"));
  EXPECT_TRUE(a.body["paths"][1].get<std::string>().ends_with("VORAReports_v3_Suite.sql"));
}

// The company checks of a signed-in Klipboard user, on a hosted connection whose settings file
// holds the company groups.
TEST(Sessions, LimitedUserSeesOnlyTheirCompanies) {
  StandIn si = shared();
  Served s;
  Json b = connectBody(si, si.password);
  b["mode"] = "hosted";
  b["hostedFolder"] = (s.folders.tmp / "hosted").string();
  ASSERT_EQ(post(s, "connect", b).status, 200);
  std::shared_ptr<Client> c = s.app->conn().value();
  // One member is given by database name and the other by company name in lower case, so the group
  // lookup has to handle both.
  ASSERT_TRUE(c->SaveGroup(ctx(), "company", "Both", {"paldbDEMO1", "demo zimbabwe gold (pvt) ltd"}));
  // The first member isn't open to the limited user below and the second doesn't exist, so for
  // that user the group comes out empty.
  ASSERT_TRUE(c->SaveGroup(ctx(), "company", "Zig", {"paldbDEMO2", "paldbNOSUCH"}));

  // Nobody signed in.
  s.app->setSession(std::nullopt);
  const std::string signInFirst = "sign in with your Klipboard username and password first (Connection screen)";
  EXPECT_EQ(s.app->sanitizeCompany(ctx(), *c, "ALL").error().text(), signInFirst);
  EXPECT_EQ(s.app->checkDB("paldbDEMO1").error().text(), signInFirst);

  // An administrator's and an open session pass every choice unchanged.
  for (bool admin : {true, false}) {
    // With no set of allowed companies there is no limit, administrator or not. Even the unknown
    // name "nosuch" passes through.
    s.app->setSession(Session{"x", admin, std::nullopt, {}});
    for (const char* choice : {"", "G:zig", "paldbDEMO2; nosuch", "ALL"}) {
      EXPECT_EQ(s.app->sanitizeCompany(ctx(), *c, choice).value(), choice);
    }
    EXPECT_TRUE(s.app->checkDB("paldbDEMO2"));
  }

  // The allowed set is in upper case while the list keeps the database's spelling. Results come
  // back in the list's spelling, so "paldbdemo1" gives "paldbDEMO1".
  s.app->setSession(Session{"ANNA", false, std::set<std::string>{"PALDBDEMO1"}, {"paldbDEMO1"}});
  // A group is narrowed to the user's companies: "g:BOTH" drops the second company and gives
  // paldbDEMO1. A company named directly is not dropped: "paldbDEMO1, paldbDEMO2" refuses the
  // whole choice. Separators alone count as an empty choice, which means all of the user's own
  // companies. Duplicates stay, so "ALL;paldbdemo1" lists paldbDEMO1 twice.
  struct Case {
    const char* choice;
    const char* result;  // or the error
    bool ok;
  } cases[] = {
      {"", "paldbDEMO1", true},
      {" ;,; ", "paldbDEMO1", true},
      {"all", "paldbDEMO1", true},
      {"ALL;paldbdemo1", "paldbDEMO1;paldbDEMO1", true},
      {"g:BOTH", "paldbDEMO1", true},
      {"Demo Trading (Pvt) Ltd", "paldbDEMO1", true},
      {"G:zig", "none of the chosen companies are open to your Klipboard user", false},
      {"paldbDEMO1, paldbDEMO2", "you are not a Klipboard user in paldbDEMO2", false},
      {"Demo Zimbabwe Gold (Pvt) Ltd", "you are not a Klipboard user in Demo Zimbabwe Gold (Pvt) Ltd", false},
      // Names are compared whole: pattern characters widen nothing.
      {"paldb_EMO1", "you are not a Klipboard user in paldb_EMO1", false},
      {"paldb%", "you are not a Klipboard user in paldb%", false},
      {"%", "you are not a Klipboard user in %", false},
  };
  for (const Case& k : cases) {
    // Names the choice in each failure message, as all cases share the same checks.
    SCOPED_TRACE(k.choice);
    auto r = s.app->sanitizeCompany(ctx(), *c, k.choice);
    if (k.ok) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, k.result);
    } else {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().text(), k.result);
    }
  }
  EXPECT_TRUE(s.app->checkDB(" paldbdemo1 "));
  // The empty name is refused here, although sanitizeCompany reads an empty choice as the user's
  // own companies: checkDB needs one definite database.
  for (const char* db : {"paldbDEMO2", "paldb_EMO1", "paldb%", "%", ""}) {
    auto st = s.app->checkDB(db);
    ASSERT_FALSE(st) << db;
    EXPECT_EQ(st.error().text(),
              fmt::format("you are not a Klipboard user in {} - ask your Klipboard administrator to add you", db));
  }

  // The state lists only the user's companies and no new ones.
  Answer a = get(s, "state");
  EXPECT_EQ(dbsOf(a.body["companies"]), std::vector<std::string>{"paldbDEMO1"});
  EXPECT_TRUE(a.body["newCompanies"].is_null());
  EXPECT_EQ(a.body["signIn"]["session"], Json({{"user", "ANNA"}, {"admin", false}, {"companies", {"paldbDEMO1"}}}));
}

TEST(Sessions, SignInRequiredUnlessExactlyZero) {
  StandIn si = shared();
  Served s;
  Json b = connectBody(si, si.password);
  b["mode"] = "hosted";
  b["hostedFolder"] = (s.folders.tmp / "hosted").string();
  ASSERT_EQ(post(s, "connect", b).status, 200);
  std::shared_ptr<Client> c = s.app->conn().value();
  // Hosted mode counts as installed: the setting decides.
  EXPECT_TRUE(s.app->authRequired(ctx(), *c));
  // Only the exact text "0" turns the sign-in off. A trailing blank or an empty value keeps it
  // required, so a mistyped setting doesn't open the reports.
  for (auto [value, required] : std::vector<std::pair<std::string, bool>>{{"0", false}, {"0 ", true}, {"1", true}, {"", true}}) {
    ASSERT_TRUE(c->SetSettings(ctx(), {{"Auth.Required", value}}));
    EXPECT_EQ(s.app->authRequired(ctx(), *c), required) << "'" << value << "'";
  }
}

// On a server without the own database nobody needs to sign in; a login that is no administrator
// gets an open session under its name.
TEST(Sessions, OpenSessionWithoutTheOwnDatabase) {
  testsupport::PrivateStandIn p;
  const StandIn& root = p.get();
  Served s;
  {
    // Connects directly as the administrator, outside the application, just to create the login.
    // The connection is closed before the application connects as that login.
    auto c = kdb::Connect(ctx(), root.password, [&] {
      config::Profile pr;
      pr.Server = root.host;
      pr.Port = root.port;
      pr.Auth = "sql";
      pr.User = root.login;
      pr.Encrypt = "disable";
      return pr;
    }());
    ASSERT_TRUE(c) << c.error().text();
    ASSERT_TRUE((*c)->M.Exec(ctx(), "CREATE LOGIN everyday WITH PASSWORD = N'Every-Day-1'"));
    (*c)->Close();
  }
  StandIn plain = p.as("everyday", "Every-Day-1");
  Json b = connectBody(plain, plain.password);
  b["mode"] = "database";
  Answer a = post(s, "connect", b);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["sysadmin"], false);
  EXPECT_EQ(a.body["signIn"]["required"], false);
  // A session exists although no sign-in is required. Its empty company list belongs to an open
  // session and doesn't mean that every company is closed.
  EXPECT_EQ(a.body["signIn"]["session"], Json({{"user", "everyday"}, {"admin", false}, {"companies", Json::array()}}));
  EXPECT_EQ(a.body["reports"]["installed"], false);
  a = post(s, "install", Json::object());
  // Not needing to sign in gives no administrator rights: the installation is still refused for
  // this login.
  EXPECT_EQ(a.error(), "this is for IT: sign in as a SQL administrator (e.g. sa) to change setup, email or where updates come from");
}

}  // namespace
}  // namespace lumeo::server
