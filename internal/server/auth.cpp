// The sign-in screens: Klipboard sign-in and sign-out, the sign-in settings, and IT's tools for
// finding where Klipboard keeps its users.
#include <fmt/format.h>

#include "base/strings.h"
#include "export/table.h"
#include "server/app.h"
#include "server/twostep.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

struct signinReq {
  std::string User, Password, Code;
};
LUMEO_JSON(signinReq, LUMEO_FIELD("User", User), LUMEO_FIELD("Password", Password), LUMEO_FIELD("Code", Code))

struct authSettingsReq {
  bool Required = false;
  std::string Mode, UserDB;
};
LUMEO_JSON(authSettingsReq, LUMEO_FIELD("Required", Required), LUMEO_FIELD("Mode", Mode), LUMEO_FIELD("UserDB", UserDB))

struct testpwReq {
  std::string db, user, password;
};
LUMEO_JSON(testpwReq, LUMEO_FIELD("db", db), LUMEO_FIELD("user", user), LUMEO_FIELD("password", password))

constexpr auto kRefusedWait = 1500ms;
// The pause before a failed second step is answered, which slows down repeated tries; kRefusedWait
// does the same for a refused password.
constexpr auto kTwoStepWait = 1000ms;

// Looks a setting up without adding it to the map. A missing setting and an empty one both give an
// empty text, so callers cannot tell them apart.
std::string valueOf(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

void App::authRoutes(const Reg& reg) {
  // Only a session of a SQL administrator may use IT's tools here.
  auto admin = [this](std::string_view refusal) -> Status {
    // Having no session counts the same as having one without administrator rights: both get the
    // refusal text the route passed in.
    std::optional<Session> s = session();
    if (!s || !s->Admin) return base::Err(std::string(refusal));
    return {};
  };

  // Runs in a fixed order: the password, then the second step, and only then the session. Nothing
  // is stored in sess_ until both have passed.
  reg("signin", [this](Request& r) -> Result<Json> {
    signinReq in;
    TRY(decode(r, in));
    // The sign-in log keeps the name typed: no Klipboard user name is longer than its column.
    TRY(checkName("username", in.User, 100));
    TRY(checkName("password", in.Password, 256));
    TRY(checkName("code", in.Code, 20));
    std::shared_ptr<Client> c = TRY(conn());
    base::Ctx cx = ctx(r, 120s);
    // Settings that cannot be read become an empty map, so the sign-in goes on with an empty mode
    // and user database.
    std::map<std::string, std::string> auth = c->Settings(cx, "Auth.").value_or(std::map<std::string, std::string>{});
    kdb::AuthResult res =
        TRY(c->KlipboardSignIn(cx, in.User, in.Password, valueOf(auth, "Auth.PasswordMode"), valueOf(auth, "Auth.UserDB")));
    // A refusal is a result without companies, not an error of the call. An error leaves through
    // TRY above, without the pause.
    if (res.Allowed.empty()) {
      base::Sleep(std::chrono::duration_cast<base::Duration>(kRefusedWait));
      std::string msg = "username or password not accepted, or you are not a user in any Klipboard company here";
      // The first problem is added only when there are as many problems as denied companies: with
      // 2 denied and 2 problems it is shown, with 3 denied and 1 problem the general text stands
      // alone.
      if (!res.Problems.empty() && res.Problems.size() == res.Denied.size()) msg += " (" + res.Problems.front() + ")";
      return base::Err(msg);
    }
    auto records = twoStepOf(cx, *c);
    // Checked under the user name that came back from the sign-in, not the one typed; the session
    // below uses the same name.
    auto step = twoStepCheck(cx, *records, res.User, in.Code, base::Now());
    if (!step) {
      base::Sleep(std::chrono::duration_cast<base::Duration>(kTwoStepWait));
      return base::Err(step.error());
    }
    // A value here is a message for the screen, sent back without a session being made; an empty
    // one means that nothing more is asked and the sign-in may finish.
    if (*step) return Json(**step);
    Session s;
    s.User = res.User;
    // Allowed is optional, so it is first made a present but empty set. It holds the company names
    // in UpperName form, while DBs keeps them as they came.
    s.Allowed.emplace();
    for (const kdb::Company& co : res.Allowed) {
      s.Allowed->insert(store::UpperName(co.DB));
      s.DBs.push_back(co.DB);
    }
    {
      // A reconnect meanwhile must not be handed this connection's companies.
      std::lock_guard lock(mu_);
      if (client_ != c) return base::Err("the connection changed while you were signing in - sign in again");
      sess_ = std::move(s);
    }
    // Called after the block has let go of mu_, so the state is not built while the lock is held.
    return stateAnswer(r);
  });

  reg("signout", [this](Request& r) -> Result<Json> {
    std::shared_ptr<Client> c = TRY(conn());
    base::Ctx cx = ctx(r, 60s);
    setSession(std::nullopt);
    // The old session is already gone here. A new one starts without a sign-in only where none is
    // required and the connection is not a SQL administrator's; otherwise the user stays signed
    // out.
    if (!authRequired(cx, *c) && !c->IsSysadmin(cx)) startSession(cx, *c);
    return Json{{"ok", true}};
  });

  // A POST saves and then falls into the same read as a plain request, so the answer shows what is
  // stored, not what was sent. The admin check is captured by copy because the handler outlives
  // authRoutes.
  reg("auth/settings", [this, admin](Request& r) -> Result<Json> {
    std::shared_ptr<Client> c = TRY(conn());
    base::Ctx cx = ctx(r, 60s);
    if (r.method == "POST") {
      TRY(admin("only a SQL administrator (e.g. sa) can change sign-in settings"));
      authSettingsReq in;
      TRY(decode(r, in));
      TRY(checkName("password mode", in.Mode, 20));
      std::string userDB = base::Trim(in.UserDB);
      // An empty name is let through and stored as it is; any other must be a known company and is
      // stored as knownCompany returns it.
      if (!userDB.empty()) userDB = TRY(knownCompany(cx, *c, userDB));
      TRY(c->SetSettings(cx, {{"Auth.Required", in.Required ? "1" : "0"},
                              {"Auth.PasswordMode", in.Mode},
                              {"Auth.UserDB", userDB}}));
    }
    std::map<std::string, std::string> s = TRY(c->Settings(cx, "Auth."));
    std::string mode = valueOf(s, "Auth.PasswordMode");
    // Only a stored "0" turns the requirement off. A setting that was never saved reads as empty
    // and therefore counts as required.
    return Json{{"required", valueOf(s, "Auth.Required") != "0"},
                {"mode", base::Trim(mode).empty() ? std::string("auto") : mode},
                {"userDB", valueOf(s, "Auth.UserDB")}};
  });

  reg("auth/detect", [this, admin](Request& r) -> Result<Json> {
    std::shared_ptr<Client> c = TRY(conn());
    TRY(admin("only a SQL administrator can inspect the Klipboard user table"));
    TRY(checkCompanyName("company", r.Query("db")));
    base::Ctx cx = ctx(r, 60s);
    return Json(c->FindUserTable(cx, r.Query("db")));
  });

  reg("auth/testpw", [this, admin](Request& r) -> Result<Json> {
    std::shared_ptr<Client> c = TRY(conn());
    TRY(admin("only a SQL administrator can test a Klipboard password"));
    testpwReq in;
    TRY(decode(r, in));
    TRY(checkCompanyName("company", in.db));
    TRY(checkName("username", in.user, 100));
    TRY(checkName("password", in.password, 256));
    base::Ctx cx = ctx(r, 60s);
    return c->TestPassword(cx, in.db, in.user, in.password);
  });

  reg("auth/scan", [this, admin](Request& r) -> Result<Json> {
    std::shared_ptr<Client> c = TRY(conn());
    TRY(admin("only a SQL administrator can search the server for Klipboard users"));
    base::Ctx cx = ctx(r, 300s);
    kdb::UserScan scan = TRY(c->ScanUserTables(cx));
    export_::Table t;
    t.Title = "Klipboard users - where they are kept";
    t.Subtitle = {"Server " + c->Server.ServerName + " · table and column names and row counts only - no values were read",
                  "Kept on this computer; nothing is sent anywhere"};
    t.Headers = {"Database", "Table", "Rows", "Columns"};
    t.Widths = {2, 2, 0.7, 8};
    t.Landscape = true;
    Json found = Json::array();
    for (const kdb::UserScanHit& h : scan.Hits) {
      t.Rows.push_back({h.DB, h.Table, static_cast<long long>(h.Rows), h.Columns});
      found.push_back(Json{{"db", h.DB}, {"table", h.Table}, {"rows", h.Rows}});
    }
    // Places that could not be read follow the hits as rows of the same table, with the message
    // under Columns, so that a gap in the search is seen in the workbook.
    for (const std::string& p : scan.Problems) t.Rows.push_back({"(could not read)", "", 0, p});
    std::string book = TRY(export_::TableXLSX(t));
    base::Civil now = base::LocalCivil(base::Now());
    // Hour and minute are padded to two digits: a scan at 9:05 ends in "0905.xlsx", so names of
    // one day sort by time.
    std::string name = fmt::format("Klipboard users scan - {} {:02}{:02}.xlsx", base::IsoDate(now), now.hour, now.minute);
    std::string path = TRY(saveExport(name, book, true));
    return Json{{"path", path}, {"tables", scan.Hits.size()}, {"problems", scan.Problems.size()}, {"found", found}};
  });

  reg("auth/log", [this, admin](Request& r) -> Result<Json> {
    std::shared_ptr<Client> c = TRY(conn());
    TRY(admin("only a SQL administrator can see the sign-in log"));
    std::shared_ptr<store::Store> st = TRY(c->Store());
    base::Ctx cx = ctx(r, 60s);
    std::vector<store::Access> rows = TRY(st->AccessLog(cx, 200));
    return Json(rows);
  });
}

}  // namespace lumeo::server
