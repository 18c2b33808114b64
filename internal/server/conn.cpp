// The connection screens: the state of the program, connecting and disconnecting, saved
// connections, the company selection, and IT's own-database set-up and company decisions.
#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "kdb/install.h"
#include "server/app.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

// Filled by hand in connectTo, because the profile's fields and the password lie side by side at
// the top level of the body.
struct connectReq {
  config::Profile profile;
  std::string password;
};

struct nameReq {
  std::string Name;
};
LUMEO_JSON(nameReq, LUMEO_FIELD("Name", Name))

struct selectionReq {
  std::vector<std::string> Companies;
};
LUMEO_JSON(selectionReq, LUMEO_FIELD("Companies", Companies))

struct decisionReq {
  std::string DB, Name, Decision;
};
LUMEO_JSON(decisionReq, LUMEO_FIELD("DB", DB), LUMEO_FIELD("Name", Name), LUMEO_FIELD("Decision", Decision))

bool windowsAuth(std::string_view auth) { return base::EqualFold(auth, "windows"); }

// Shared by connecting and by the company selection, so a list refused by one is refused by the
// other.
Status checkCompanies(const std::vector<std::string>& dbs) {
  TRY(checkCount("companies", dbs.size()));
  for (const std::string& db : dbs) TRY(checkCompanyName("company", db));
  return {};
}

// What no connection can be: refused before anything is tried or saved.
Status checkProfile(const config::Profile& p, std::string_view password) {
  // The strings are passed by pointer to avoid copies. The size_t casts give every tuple the same
  // type, which a braced list in a range-for needs.
  for (auto [field, value, max] : {std::tuple{"connection name", &p.Name, size_t(200)},
                                   std::tuple{"server name", &p.Server, size_t(255)},
                                   std::tuple{"system", &p.System, size_t(40)}, std::tuple{"sign-in", &p.Auth, size_t(20)},
                                   std::tuple{"SQL username", &p.User, size_t(128)},
                                   std::tuple{"encryption", &p.Encrypt, size_t(20)}, std::tuple{"mode", &p.Mode, size_t(20)},
                                   std::tuple{"hosted folder", &p.HostedFolder, size_t(1000)}})
    TRY(checkName(field, *value, max));
  TRY(checkName("password", password, 256));
  // Port 0 passes and stands for no port given: connectTo then leaves it out of the name it makes
  // up.
  if (p.Port < 0 || p.Port > 65535) return base::Err("bad request: the port must be from 1 to 65535");
  return checkCompanies(p.Companies);
}

}  // namespace

// Answers in two parts: what this computer knows, then, if connected, what the server says. The
// copied shared_ptr keeps the client object alive through the slow queries even if another request
// disconnects meanwhile, and neither lock is held while the server is asked.
Result<Json> App::stateAnswer(const Request& r) {
  std::shared_ptr<Client> c;
  {
    std::lock_guard lock(mu_);
    c = client_;
  }
  Json out = Json::object();
  out["version"] = config::kVersion;
  out["label"] = config::VersionLabel(config::kVersion);
  out["connected"] = c != nullptr;
  {
    auto lock = cfg_.Lock();
    out["lastProfile"] = cfg_.LastProfile;
    out["exportDir"] = cfg_.ExportDir;
    Json profiles = Json::array();
    for (const config::Profile& p : cfg_.Profiles) {
      Json j = p;
      // The screen learns only that a password is stored, in the user's own store or in the
      // profile. The encrypted text itself is replaced or dropped.
      if (config::UserSecret(p.Name).second || !p.PasswordEnc.empty()) j["passwordEnc"] = "saved";
      else j.erase("passwordEnc");
      profiles.push_back(std::move(j));
    }
    out["profiles"] = profiles.empty() ? Json(nullptr) : profiles;
    // On a first start the running version counts as already seen, so the comparison further down
    // is between equal versions.
    if (cfg_.LastSeenVersion.empty()) {
      cfg_.LastSeenVersion = std::string(config::kVersion);
      (void)cfg_.Save();
    }
    // Marked as seen in the same answer that reports it, so firstRun is sent once and not again on
    // the next refresh.
    if (!cfg_.GetStartedSeen) {
      out["firstRun"] = true;
      cfg_.GetStartedSeen = true;
      (void)cfg_.Save();
    }
    out["showWhatsNew"] = config::Newer(config::kVersion, cfg_.LastSeenVersion);
    out["whatsNewSince"] = cfg_.LastSeenVersion;
  }
  std::vector<std::string> selected;
  {
    std::lock_guard lock(mu_);
    // mu_ guards the message and the live company list, which selection may be changing at this
    // moment.
    if (!autoMsg_.empty() && c) out["autoUpdate"] = autoMsg_;
    if (c) selected = c->Profile.Companies;
  }
  if (!c) return out;

  base::Ctx cx = ctx(r, 90s);
  out["profile"] = c->Profile.Name;
  out["server"] = Json{{"ServerName", c->Server.ServerName},
                       {"MachineName", c->Server.MachineName},
                       {"Version", c->Server.Version},
                       {"Login", c->Server.Login}};
  out["serverId"] = c->ServerID();
  kdb::ReportsStatus status = c->Status(cx);
  out["reports"] = status;
  out["sysadmin"] = c->IsSysadmin(cx);
  std::vector<kdb::Company> companies = TRY(c->Companies(cx));
  std::optional<Session> s = session();
  // A user with a list of allowed companies gets both lists cut down to it. Filtering only the
  // first would still show hidden names among the selected ones.
  if (s && !s->Admin && s->Allowed) {
    std::erase_if(companies, [&](const kdb::Company& co) { return !s->Allowed->contains(store::UpperName(co.DB)); });
    std::erase_if(selected, [&](const std::string& db) { return !opens(s->Allowed, db); });
  }
  out["companies"] = companies.empty() ? Json(nullptr) : Json(companies);
  out["signIn"] = Json{{"required", authRequired(cx, *c)}, {"session", s ? Json(*s) : Json(nullptr)}};
  // An empty array tells an administrator that every company has a decision; null means the
  // question does not arise, because nothing is installed or the session is not an
  // administrator's.
  if (status.Installed && s && s->Admin) {
    Json fresh = Json::array();
    for (const kdb::Company& co : companies)
      if (co.Decision.empty()) fresh.push_back(co);
    out["newCompanies"] = fresh;
  } else {
    out["newCompanies"] = nullptr;
  }
  out["selected"] = selected.empty() ? Json(nullptr) : Json(selected);
  return out;
}

// The new connection is made before the current one is touched, so a wrong password or server
// leaves the user connected as before. Only after that is the profile remembered, the client
// swapped and VORAReports updated if it needs it.
Result<Json> App::connectTo(Request& r) {
  connectReq in;
  TRY(decodeJson(r.body, [&](const Json& j) -> Status {
    TRY(base::FromJson(j, in.profile));
    if (const Json* pw = base::FindKey(j, "password"); pw && pw->is_string()) in.password = pw->get<std::string>();
    return {};
  }));
  TRY(checkProfile(in.profile, in.password));
  config::Profile& p = in.profile;
  std::string name = base::Trim(p.Name);
  // Without a name, server SRV1 with port 1433 becomes "SRV1,1433", and with port 0 just "SRV1".
  // The name is the key for both the saved profile and the saved password.
  if (name.empty()) name = p.Port > 0 ? fmt::format("{},{}", p.Server, p.Port) : p.Server;
  if (base::Trim(p.Server).empty()) return base::Err("enter the SQL Server name or IP address");
  p.Name = name;

  auto [saved, found] = cfg_.Get(name);
  std::string password = in.password;
  // A saved password is used only when server, port, sign-in and user all match the saved profile.
  // Changing the port from 1433 to 1434 under the same name requires typing it again, so it is not
  // sent to a different server.
  if (password.empty() && found && base::EqualFold(base::Trim(saved.Server), base::Trim(p.Server)) &&
      saved.Port == p.Port && base::EqualFold(saved.Auth, p.Auth) &&
      base::EqualFold(base::Trim(saved.User), base::Trim(p.User)) && !windowsAuth(p.Auth)) {
    // The user's own stored password comes first; the one in the profile is the fallback.
    if (auto [mine, ok] = config::UserSecret(name); ok) {
      password = mine;
    } else if (!saved.PasswordEnc.empty()) {
      auto plain = config::DecryptSecret(saved.PasswordEnc);
      if (!plain) return base::Err("the saved password was encrypted on another computer - enter it again here");
      password = *plain;
    }
  }

  base::Ctx cx = ctx(r, 40s);
  // Cleared before p is copied into remember, so an encrypted password sent in the request is not
  // written back to the configuration.
  p.PasswordEnc.clear();
  std::shared_ptr<Client> c = TRY(kdb::Connect(cx, password, p));

  config::Profile remember = p;
  if (p.SavePass && !windowsAuth(p.Auth)) {
    (void)config::SaveUserSecret(name, password);
    std::string agent;
    {
      auto lock = cfg_.Lock();
      agent = cfg_.AgentProfile;
    }
    // Only the profile named as AgentProfile also keeps its password in the configuration. For the
    // others it stays in the user's store alone.
    if (base::EqualFold(name, agent))
      if (auto enc = config::EncryptSecret(password)) remember.PasswordEnc = *enc;
  } else {
    (void)config::SaveUserSecret(name, "");
  }
  // A connect request without companies keeps the earlier choice instead of wiping it.
  if (remember.Companies.empty() && found) remember.Companies = saved.Companies;
  remember.LastUsed = base::Time::Now();
  {
    auto lock = cfg_.Lock();
    cfg_.Put(remember);
    cfg_.LastProfile = name;
    // The connection works without being remembered, but nobody must be left to guess why it is not.
    if (auto saved = cfg_.Save(); !saved)
      base::LogLine("the connection " + name + " could not be saved in the machine configuration: " + saved.error().text());
  }
  // The connection starts with the companies remembered for it.
  c->Profile.Companies = remember.Companies;

  std::shared_ptr<Client> old;
  {
    // Client, session and flags change under one lock, so no request finds the new connection with
    // the old user's session. The old client is closed after the lock is released, so others need
    // not wait for it.
    std::lock_guard lock(mu_);
    old = std::move(client_);
    client_ = c;
    sess_.reset();
    itOpen_ = false;
    autoMsg_.clear();
  }
  if (old) old->Close();

  kdb::ReportsStatus st = c->Status(cx);
  // Updates only an outdated VORAReports that is already installed, outside hosted mode, and for a
  // sysadmin. A failure does not undo the connection; it becomes the autoUpdate message in the
  // state answer.
  if (st.Installed && st.NeedsUpdate && st.Mode != "hosted" && c->IsSysadmin(cx)) {
    std::vector<std::string> lines;
    std::string msg;
    if (auto done = c->Install(cx, lines); done) {
      (void)c->SetSettings(cx, {{"Suite.InstalledFor", std::string(config::kVersion)}});
      msg = "VORAReports on this server was updated for VORA Lumeo " + config::VersionLabel(config::kVersion) + ".";
    } else {
      msg = "VORAReports could not be updated automatically: " + done.error().text() +
            " - open Setup and groups and click Install / update VORAReports.";
    }
    std::lock_guard lock(mu_);
    // The update can take long enough for another connect to replace the client. Its message is
    // then dropped, as it would describe the wrong server.
    if (client_ == c) autoMsg_ = msg;
  }
  // The swap cleared the session, and stateAnswer needs one to decide which companies to show, so
  // it is started first.
  startSession(cx, *c);
  return stateAnswer(r);
}

Result<Json> App::disconnectAll(Request&) {
  std::shared_ptr<Client> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(client_);
    client_.reset();
    sess_.reset();
    itOpen_ = false;
  }
  if (old) old->Close();
  return Json{{"ok", true}};
}

// Removes the profile and its stored password but leaves an open connection of that name running.
// Choosing companies on it is then refused by selection.
Result<Json> App::deleteProfile(Request& r) {
  nameReq in;
  TRY(decode(r, in));
  TRY(checkName("connection name", in.Name, 200));
  auto lock = cfg_.Lock();
  cfg_.Delete(in.Name);
  (void)config::SaveUserSecret(in.Name, "");
  TRY(cfg_.Save());
  return Json{{"ok", true}};
}

Result<Json> App::selection(Request& r) {
  std::shared_ptr<Client> c = TRY(conn());
  selectionReq in;
  TRY(decode(r, in));
  TRY(checkCompanies(in.Companies));
  std::string name;
  {
    std::lock_guard lock(mu_);
    name = c->Profile.Name;
  }
  // Held from reading the profile until it is saved, so no other change to the configuration slips
  // in between and gets overwritten.
  auto lock = cfg_.Lock();
  auto [saved, found] = cfg_.Get(name);
  // A profile deleted meanwhile is not brought back nameless.
  if (!found || base::Trim(name).empty())
    return base::Fail(
        "the connection {} is no longer saved on this computer - connect again to save it, then choose its companies",
        name.empty() ? "in use" : "\"" + name + "\"");
  saved.Companies = in.Companies;
  cfg_.Put(saved);
  {
    // Taken while the configuration lock is held. Code that needs both must keep this order,
    // configuration first and then mu_, or two requests could block each other for good.
    std::lock_guard l(mu_);
    c->Profile.Companies = in.Companies;
  }
  TRY(cfg_.Save());
  return Json{{"ok", true}};
}

// Hosted mode is refused before the administrator check, so even an administrator is told to
// change the connection first.
Result<Json> App::install(Request& r) {
  std::shared_ptr<Client> c = TRY(conn());
  base::Ctx cx = ctx(r, 600s);
  if (c->Hosted)
    return base::Fail(
        "this connection runs in hosted mode ({}): nothing is installed on the server. To use a VORAReports database "
        "instead, choose 'VORAReports database' on the Connection screen and connect as an administrator",
        c->HostedWhy);
  std::optional<Session> s = session();
  if (!s || !s->Admin) return base::Err("connect as a SQL administrator (e.g. sa) to install or update VORAReports");
  std::vector<std::string> lines;
  TRY(c->Install(cx, lines));
  (void)c->SetSettings(cx, {{"Suite.InstalledFor", std::string(config::kVersion)}});
  startSession(cx, *c);
  // Companies without a decision are switched on. An earlier Y or N is left alone, so running the
  // install again does not bring back a company that was turned down.
  if (auto companies = c->Companies(cx)) {
    for (const kdb::Company& co : *companies)
      if (co.Decision.empty()) (void)c->SetCompanyDecision(cx, co.DB, co.Name, "Y");
  }
  return Json{{"lines", lines}};
}

// Works without a connection: it only writes the two set-up scripts as export files and returns
// their paths, V2 before V3.
Result<Json> App::script(Request&) {
  std::vector<std::string> paths;
  for (std::string_view name : {kdb::kScriptV2, kdb::kScriptV3}) {
    std::string text = TRY(kdb::Script(name));
    paths.push_back(TRY(saveExport(name, text, false)));
  }
  return Json{{"paths", paths}};
}

Result<Json> App::decideCompany(Request& r) {
  std::shared_ptr<Client> c = TRY(conn());
  base::Ctx cx = ctx(r, 30s);
  decisionReq in;
  TRY(decode(r, in));
  TRY(checkName("company name", in.Name, 120));
  if (in.Decision != "Y" && in.Decision != "N") return base::Err("bad request: the decision must be Y or N");
  // The decision is stored under the name knownCompany returns, so a company it refuses gets none.
  std::string db = TRY(knownCompany(cx, *c, in.DB));
  TRY(c->SetCompanyDecision(cx, db, in.Name, in.Decision));
  return Json{{"ok", true}};
}

// The handlers hold a plain pointer to this App, so it must outlive the routes registered here.
void App::connRoutes(const Reg& reg) {
  reg("state", [this](Request& q) { return stateAnswer(q); });
  reg("connect", [this](Request& q) { return connectTo(q); });
  reg("disconnect", [this](Request& q) { return disconnectAll(q); });
  reg("profiles/delete", [this](Request& q) { return deleteProfile(q); });
  reg("selection", [this](Request& q) { return selection(q); });
  reg("install", [this](Request& q) { return install(q); });
  reg("script", [this](Request& q) { return script(q); });
  reg("companies/decision", [this](Request& q) { return decideCompany(q); });
}

}  // namespace lumeo::server
