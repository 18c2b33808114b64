// The phone server: its start, the gate (sessions, the cached switch, the route wrapper), the page
// and the icon, and the sign-in with its limit on refused attempts.
#include "server/phone.h"

#include "platform/httplib.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "agent/agent.h"
#include "base/embed.h"
#include "base/log.h"
#include "base/strings.h"
#include "server/app.h"
#include "server/httpd.h"
#include "server/modes.h"
#include "server/twostep.h"
#include "store/store.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

constexpr auto kSessionLife = std::chrono::hours(12);
constexpr auto kSwitchKept = 30s;
constexpr auto kFailWindow = std::chrono::minutes(15);
constexpr size_t kMaxFailKeys = 5000;
constexpr int kMaxFails = 5;
constexpr size_t kMaxSignInBody = 4096;
constexpr auto kRefusedWait = 1500ms;
constexpr auto kCodeWait = 1000ms;

constexpr std::string_view kEnded = "Your sign-in has ended. Sign in again.";
constexpr std::string_view kUnreachable =
    "VORA Lumeo cannot reach the company's server just now. Try again in a minute; if it stays like this, ask IT.";
constexpr std::string_view kSwitchedOff =
    "Phone access has been switched off for this company. Ask IT (Setup > Phone access).";
constexpr std::string_view kNotFound = "404 page not found";
constexpr const char* kPageCSP =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; frame-ancestors 'none'";
// The static files of the phone server, by name.
constexpr std::string_view kStatic[] = {"icon.svg"};

Json errorJson(std::string_view text) { return Json{{"error", text}}; }

void plain(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

Request toRequest(const httplib::Request& req, const base::Ctx& ctx) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  r.body = req.body;
  r.params.insert(req.params.begin(), req.params.end());
  r.headers.assign(req.headers.begin(), req.headers.end());
  r.ctx = ctx;
  return r;
}

struct phoneSignIn {
  std::string User, Password, Code;
};
LUMEO_JSON(phoneSignIn, LUMEO_FIELD("user", User), LUMEO_FIELD("password", Password), LUMEO_FIELD("code", Code))

std::string valueOf(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

void wait(std::chrono::milliseconds d) { base::Sleep(std::chrono::duration_cast<base::Duration>(d)); }

}  // namespace

std::string bearer(const Request& r) {
  std::string h = r.Header("Authorization");
  if (!h.starts_with("Bearer ")) return "";
  return base::Trim(std::string_view(h).substr(7));
}

int phonePort(int flag) { return flag > 0 ? flag : kPhonePort; }

Status phonePasswordRule(std::string_view mode, std::string_view password) {
  if (base::EqualFold(base::Trim(mode), "useronly"))
    return base::Err(
        "phone access needs Klipboard passwords to be checked, and this company is set to check the username only - "
        "ask IT (Setup > Security and logins)");
  if (password.empty())
    return base::Err(
        "type your Klipboard password. A Klipboard user with no password cannot sign in on a phone - ask IT to set "
        "one in Klipboard");
  return {};
}

phoneGate::phoneGate(std::shared_ptr<App> app) : a_(std::move(app)) {
  auto add = [this](std::string name, bool needSession, phoneHandler h) {
    routes_.emplace(std::move(name), route{needSession, std::move(h)});
  };
  add("signin", false, [this](Request& r, const phoneSess*) { return signIn(r); });
  add("signout", true, [this](Request& r, const phoneSess*) { return signOut(r); });
  add("companies", true, [this](Request& r, const phoneSess* s) -> Result<phoneValue> {
    return phoneValue(Json(TRY(companies(r, *s))));
  });
  add("today", true, [this](Request& r, const phoneSess* s) { return today(r, *s); });
  add("cash", true, [this](Request& r, const phoneSess* s) { return cash(r, *s); });
  add("debtors", true, [this](Request& r, const phoneSess* s) { return debtors(r, *s); });
  add("report", true, [this](Request& r, const phoneSess* s) { return report(r, *s); });
}

void phoneGate::Serve(const httplib::Request& req, httplib::Response& res, const base::Ctx& ctx) {
  const std::string& path = req.path;
  constexpr std::string_view kApi = "/api/phone/";
  if (path.starts_with(kApi)) {
    auto it = routes_.find(std::string_view(path).substr(kApi.size()));
    if (it != routes_.end()) return api(it->first, it->second, req, res, ctx);
    return plain(res, 404, kNotFound);
  }
  for (std::string_view name : kStatic) {
    if (path.size() != name.size() + 1 || path[0] != '/' || std::string_view(path).substr(1) != name) continue;
    auto data = base::Embedded("web/" + std::string(name));
    if (!data) return plain(res, 404, kNotFound);
    res.status = 200;
    res.set_content(std::string(*data), name.ends_with(".svg") ? "image/svg+xml" : "text/css");
    return;
  }
  if (path != "/" && path != "/phone" && path != "/phone/") return plain(res, 404, kNotFound);
  auto page = base::Embedded("web/phone.html");
  if (!page) return plain(res, 404, kNotFound);
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Content-Security-Policy", kPageCSP);
  res.set_content(std::string(*page), "text/html; charset=utf-8");
}

void phoneGate::api(const std::string& name, const route& rt, const httplib::Request& req, httplib::Response& res,
                    const base::Ctx& ctx) {
  try {
    res.set_header("Cache-Control", "no-store");
    Request r = toRequest(req, ctx);
    std::optional<phoneSess> s;
    if (rt.needSession) {
      s = session(r);
      if (!s) return writeJSON(res, 401, errorJson(kEnded));
      base::Ctx cx = server::ctx(r, 20s);
      switchState sw = switchedOn(cx);
      cx.Cancel();
      if (!sw.reachable) return writeJSON(res, 503, errorJson(kUnreachable));
      if (!sw.on) return writeJSON(res, 401, errorJson(kSwitchedOff));
    }
    Result<phoneValue> out = rt.handler(r, s ? &*s : nullptr);
    if (!out) return writeJSON(res, 400, errorJson(out.error().text()));
    if (auto* pdf = std::get_if<phonePDF>(&*out)) {
      std::string file = pdf->Name;
      std::erase(file, '"');
      res.status = 200;
      res.set_header("Content-Disposition", "inline; filename=\"" + file + "\"");
      res.set_content(std::move(pdf->Data), "application/pdf");
      return;
    }
    writeJSON(res, 200, std::get<Json>(*out));
  } catch (const std::exception& e) {
    base::Logf("phone panic in {}: {}", name, e.what());
    writeJSON(res, 500, errorJson("something went wrong"));
  } catch (...) {
    base::Logf("phone panic in {}: {}", name, "unknown error");
    writeJSON(res, 500, errorJson("something went wrong"));
  }
}

phoneGate::switchState phoneGate::switchedOn(const base::Ctx& ctx) {
  std::lock_guard lock(mu_);
  base::SteadyTime now = base::SteadyNow();
  if (!onAt_ || now - *onAt_ > kSwitchKept) {
    Result<std::string> v = base::Err("");
    if (onRead) {
      v = onRead(ctx);
    } else if (auto c = a_->conn(); !c) {
      v = std::unexpected(c.error());
    } else if (auto all = (*c)->Settings(ctx, "Phone.Enabled"); !all) {
      v = std::unexpected(all.error());
    } else {
      v = valueOf(*all, "Phone.Enabled");
    }
    onVal_ = v ? *v : std::string();
    onErr_ = v ? std::nullopt : std::optional<base::Error>(v.error());
    onAt_ = now;
    // Switching off signs every phone out at once.
    if (v && *v != "1") sess_.clear();
  }
  return {!onErr_ && onVal_ == "1", !onErr_};
}

std::optional<phoneSess> phoneGate::session(const Request& r) {
  std::string token = bearer(r);
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  base::SysTime now = base::Now();
  std::optional<phoneSess> found;
  // Every entry is compared in constant time, so that the time taken tells nothing of the tokens.
  for (auto it = sess_.begin(); it != sess_.end();) {
    if (now > it->second.Exp) {
      it = sess_.erase(it);
      continue;
    }
    if (!found && base::ConstantTimeEqual(it->first, token)) {
      it->second.Exp = now + std::chrono::duration_cast<base::Duration>(kSessionLife);
      found = it->second;
    }
    ++it;
  }
  return found;
}

std::string phoneGate::addSession(phoneSess s) {
  std::string token = randHex(24);
  std::lock_guard lock(mu_);
  sess_[token] = std::move(s);
  return token;
}

size_t phoneGate::sessionCount() {
  std::lock_guard lock(mu_);
  return sess_.size();
}

bool phoneGate::tooMany(std::string_view user, bool add) {
  std::lock_guard lock(mu_);
  std::string key = base::ToUpper(base::Trim(user));
  base::SteadyTime now = base::SteadyNow();
  std::vector<base::SteadyTime> kept;
  if (auto it = fails_.find(key); it != fails_.end())
    for (base::SteadyTime t : it->second)
      if (now - t < kFailWindow) kept.push_back(t);
  if (add) kept.push_back(now);
  size_t n = kept.size();
  if (kept.empty()) fails_.erase(key);
  else fails_[key] = std::move(kept);
  if (fails_.size() > kMaxFailKeys)
    std::erase_if(fails_, [&](const auto& kv) { return kv.second.empty() || now - kv.second.back() >= kFailWindow; });
  return n >= size_t(kMaxFails);
}

Result<phoneValue> phoneGate::signIn(Request& r) {
  if (r.method != "POST") return base::Err("sign in with POST");
  phoneSignIn in;
  if (r.body.size() > kMaxSignInBody || !decode(r, in)) return base::Err("send the username, password and code");
  if (tooMany(in.User, false)) return base::Err("too many attempts for this username: wait 15 minutes and try again");
  auto conn = a_->conn();
  if (!conn) return base::Err("VORA Lumeo is not connected to the company's server - ask IT");
  std::shared_ptr<Client> c = *conn;
  base::Ctx cx = ctx(r, 120s);
  struct release {
    base::Ctx& c;
    ~release() { c.Cancel(); }
  } releaseDeadline{cx};

  auto sw = c->Settings(cx, "Phone.Enabled");
  if (!sw || valueOf(*sw, "Phone.Enabled") != "1")
    return base::Err("phone access is switched off for this company - ask IT (Setup > Phone access)");
  std::map<std::string, std::string> auth = c->Settings(cx, "Auth.").value_or(std::map<std::string, std::string>{});
  std::string mode = valueOf(auth, "Auth.PasswordMode");
  TRY(phonePasswordRule(mode, in.Password));

  auto res = c->KlipboardSignIn(cx, in.User, in.Password, mode, valueOf(auth, "Auth.UserDB"));
  if (!res || res->User.empty() || res->Allowed.empty()) {
    tooMany(in.User, true);
    wait(kRefusedWait);
    return base::Err("username or password not accepted");
  }
  auto records = twoStepOf(cx, *c);
  auto state = records->state(cx, res->User);
  if (!state || !state->On)
    return base::Err("set up two-step sign-in in VORA Lumeo on the computer first, then sign in here with its code");
  if (base::Trim(in.Code).empty()) return phoneValue(Json{{"need", "code"}});
  if (auto st = checkCode(cx, *records, res->User, in.Code, base::Now()); !st) {
    tooMany(in.User, true);
    wait(kCodeWait);
    return std::unexpected(st.error());
  }

  phoneSess s;
  s.User = res->User;
  s.Exp = base::Now() + std::chrono::duration_cast<base::Duration>(kSessionLife);
  for (const kdb::Company& co : res->Allowed) {
    s.Allowed.insert(base::ToUpper(co.DB));
    s.DBs.push_back(co.DB);
  }
  std::string token = addSession(s);
  if (auto st = c->Store(); st && *st) {
    store::Access row;
    row.At = base::Time::Now();
    row.KlipUser = s.User;
    row.SqlLogin = c->Server.Login;
    row.Computer = "phone";
    row.Result = "signed in on a phone";
    row.Companies = base::Join(s.DBs, ";");
    (*st)->AddAccess(cx, row);
  }
  std::vector<phoneCo> list = TRY(companies(r, s));
  return phoneValue(Json{{"token", token}, {"user", s.User}, {"companies", list}});
}

Result<phoneValue> phoneGate::signOut(Request& r) {
  std::string token = bearer(r);
  {
    std::lock_guard lock(mu_);
    sess_.erase(token);
  }
  return phoneValue(Json{{"ok", true}});
}

Result<std::vector<phoneCo>> phoneGate::companies(Request& r, const phoneSess& s) {
  std::shared_ptr<Client> c = TRY(a_->conn());
  std::map<std::string, std::string> names;
  {
    base::Ctx cx = ctx(r, 60s);
    if (auto list = c->Companies(cx))
      for (const kdb::Company& co : *list) names[base::ToUpper(co.DB)] = co.Name;
    cx.Cancel();
  }
  std::vector<phoneCo> out;
  for (const std::string& db : s.DBs) {
    std::string name = valueOf(names, base::ToUpper(db));
    out.push_back({db, base::Trim(name).empty() ? db : name});
  }
  std::sort(out.begin(), out.end(), [](const phoneCo& x, const phoneCo& y) { return x.Name < y.Name; });
  return out;
}

namespace {
// Also on the standard error, for whoever started the phone server by hand.
base::Status stopped(base::Error e) {
  std::fprintf(stderr, "%s\n", e.text().c_str());
  return std::unexpected(std::move(e));
}
}  // namespace

base::Status RunPhone(std::string_view exe, int port) {
  std::shared_ptr<App> app = App::New(std::string(exe));
  {
    base::Ctx cx = base::Ctx::Background().WithTimeout(120s);
    auto c = agent::Open(cx);
    cx.Cancel();
    if (!c)
      return stopped(
          base::Fail("phone access: {} (choose the connection under Setup > Background sending)", c.error().text())
              .error());
    app->setClient(*c);
  }
  auto gate = std::make_shared<phoneGate>(app);
  HttpServer srv([gate](const httplib::Request& q, httplib::Response& s, const base::Ctx& c) { gate->Serve(q, s, c); });
  srv.SetHeaderTime(20s);
  int p = phonePort(port);
  if (auto st = srv.Listen("127.0.0.1", p); !st)
    return stopped(base::Fail("phone access: port {}: {}", p, st.error().text()).error());
  base::Logf("phone access listening on 127.0.0.1:{}", srv.Port());
  return srv.Run();
}

}  // namespace lumeo::server
