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
#include "platform/socket.h"
#include "server/app.h"
#include "server/httpd.h"
#include "server/modes.h"
#include "server/twostep.h"
#include "store/store.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

// Counted from the last request and not from the sign-in, because session() moves the end forward
// each time.
constexpr auto kSessionLife = std::chrono::hours(12);
// A switch changed in the settings may take this long to reach phones already signed in.
constexpr auto kSwitchKept = 30s;
constexpr auto kFailWindow = std::chrono::minutes(15);
constexpr size_t kMaxFailKeys = 5000;
constexpr int kMaxFails = 5;
constexpr size_t kMaxFromSource = 20;   // attempts past the name's limit per source address
constexpr size_t kMaxFromAll = 100;     // and in all, in the same 15 minutes
constexpr auto kSummaryEvery = std::chrono::minutes(1);
// Connections served at once, in all and from one peer address, and the descriptors kept free of
// them for the database, the log and the settings file.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMinConnections = 16;
constexpr int kSpareFiles = 64;
constexpr auto kHeaderTime = 20s;
constexpr auto kRequestTime = 30s;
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

// Copies the HTTP request into the type that the screens' handlers take. The remote address is
// that of the connection itself; a forwarded address is looked at only in phoneSource.
Request toRequest(const httplib::Request& req, const base::Ctx& ctx) {
  Request r;
  r.method = req.method;
  r.path = req.path;
  r.body = req.body;
  r.params.insert(req.params.begin(), req.params.end());
  r.headers.assign(req.headers.begin(), req.headers.end());
  r.remote = req.remote_addr;
  r.ctx = ctx;
  return r;
}

// " anna" and "ANNA" give one key, so changing case or adding blanks does not open a fresh count
// of attempts.
std::string nameKey(std::string_view user) { return base::ToUpper(base::Trim(user)); }

// A row of the sign-in log from the phone; nothing when the connection has no store.
void phoneRow(App& a, const base::Ctx& ctx, std::string_view user, std::string result, std::string_view companies) {
  auto c = a.conn();
  if (!c) return;
  auto st = (*c)->Store();
  if (!st || !*st) return;
  store::Access row;
  row.At = base::Time::Now();
  row.KlipUser = base::Trim(user);
  row.SqlLogin = (*c)->Server.Login;
  row.Computer = "phone";
  row.Result = std::move(result);
  row.Companies = std::string(companies);
  (*st)->AddAccess(ctx, row);
}

constexpr const char* kTooManyForName = "too many attempts for this username: wait 15 minutes and try again";
constexpr const char* kTooManyHere = "too many sign-in attempts just now: wait 15 minutes and try again";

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

// Gives an empty string when the header is absent or of another kind, which session() takes as not
// signed in.
std::string bearer(const Request& r) {
  std::string h = r.Header("Authorization");
  if (!h.starts_with("Bearer ")) return "";
  return base::Trim(std::string_view(h).substr(7));
}

int phonePort(int flag) { return flag > 0 ? flag : kPhonePort; }

// Gives the address that attempts are counted under. The header is used only when the connection
// comes from this computer, as with a local forwarder; from elsewhere any caller could write a new
// one for each attempt. The characters and length are checked because the value becomes a key, and
// lower case keeps one address from counting as two.
std::string phoneSource(const Request& r) {
  bool local = r.remote.starts_with("127.") || r.remote == "::1";
  std::string named = base::Trim(r.Header("CF-Connecting-IP"));
  if (local && !named.empty() && named.size() <= 45 &&
      named.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos)
    return base::ToLower(named);
  return r.remote;
}

// Gives the file name twice: a plain one for old readers and a percent-encoded one that keeps
// every byte. "Año.pdf" becomes "A_o.pdf" and "A%C3%B1o.pdf": the first byte of a UTF-8 character
// gives the "_" and the bytes after it, 0x80 to 0xBF, add nothing to the plain name.
std::string phoneDisposition(std::string_view name) {
  std::string plain, encoded;
  for (unsigned char ch : name) {
    // The plain name: the double quotes removed, line breaks and other controls as blanks, what is
    // not ASCII as "_" (the readers that know filename* take that instead).
    if (ch < 0x20 || ch == 0x7F) plain += ' ';
    else if (ch >= 0xC0 || ch == '\\') plain += '_';
    else if (ch < 0x80 && ch != '"') plain += char(ch);
    // These characters may stand unencoded in filename*; every other byte, the blank and the quote
    // included, is written as % and two hex digits.
    bool attr = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                std::string_view("!#$&+-.^_`|~").find(char(ch)) != std::string_view::npos;
    if (attr) encoded += char(ch);
    else encoded += fmt::format("%{:02X}", ch);
  }
  if (base::Trim(plain).empty()) plain = "document.pdf";
  return "inline; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// With 1024 descriptors 960 remain after the reserve, cut to 256 in all and 64 for one address;
// with 100 it is 36 and 9. With 50 nothing remains and the floor gives 16 and 4. A limit of 0 or
// less counts as unknown and gives the full 256. The subtraction is held at 0 before the cast,
// which would turn a negative number into a huge one.
phoneLimits phoneConnLimits(int openFiles) {
  size_t all = kMaxConnections;
  if (openFiles > 0)
    all = std::clamp<size_t>(size_t(std::max(openFiles - kSpareFiles, 0)), kMinConnections, kMaxConnections);
  return {all, std::max<size_t>(all / 4, 4)};
}

// The mode is tested before the password, so a company that checks only usernames is told so
// whatever was typed.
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

// Fills the route table once. The handlers hold this, so the gate must stay where it was built.
phoneGate::phoneGate(std::shared_ptr<App> app) : a_(std::move(app)) {
  auto add = [this](std::string name, bool needSession, phoneHandler h) {
    routes_.emplace(std::move(name), route{needSession, std::move(h)});
  };
  // The one route open without a session; its handler is given a null session and ignores it. The
  // others may dereference theirs, because api() calls them only after it has found one.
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

// Tries the API names, then the static files, then the page, and answers 404 for the rest. A path
// is compared with fixed names and never used to open a file, so ".." in it leads nowhere.
void phoneGate::Serve(const httplib::Request& req, httplib::Response& res, const base::Ctx& ctx) {
  const std::string& path = req.path;
  constexpr std::string_view kApi = "/api/phone/";
  if (path.starts_with(kApi)) {
    auto it = routes_.find(std::string_view(path).substr(kApi.size()));
    if (it != routes_.end()) return api(it->first, it->second, req, res, ctx);
    return plain(res, 404, kNotFound);
  }
  for (std::string_view name : kStatic) {
    // The length is compared first, which also keeps path[0] from being read on an empty path.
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

// Runs one API call: session, then switch, then handler. The answer is 401 when the sign-in has
// ended or the switch is off, 503 when the switch cannot be read, 400 with the handler's own text,
// or 500 for an exception, whose details go to the log only.
void phoneGate::api(const std::string& name, const route& rt, const httplib::Request& req, httplib::Response& res,
                    const base::Ctx& ctx) {
  try {
    res.set_header("Cache-Control", "no-store");
    Request r = toRequest(req, ctx);
    std::optional<phoneSess> s;
    if (rt.needSession) {
      // A copy of the session, so the handler works without the lock and is not disturbed when
      // another request signs the phone out.
      s = session(r);
      if (!s) return writeJSON(res, 401, errorJson(kEnded));
      base::Ctx cx = server::ctx(r, 20s);
      switchState sw = switchedOn(cx);
      cx.Cancel();
      // Must come before the test of on, which is false as well when the switch could not be read.
      // Taken the other way round, a short outage would tell the user that access was switched
      // off.
      if (!sw.reachable) return writeJSON(res, 503, errorJson(kUnreachable));
      if (!sw.on) return writeJSON(res, 401, errorJson(kSwitchedOff));
    }
    Result<phoneValue> out = rt.handler(r, s ? &*s : nullptr);
    if (!out) return writeJSON(res, 400, errorJson(out.error().text()));
    if (auto* pdf = std::get_if<phonePDF>(&*out)) {
      res.status = 200;
      res.set_header("Content-Disposition", phoneDisposition(pdf->Name));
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

// Answers from the value kept for 30 seconds. The lock is held during the read, so requests that
// arrive together cause one read and the others wait for it.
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
    // A failed read is kept for the same 30 seconds, so an unreachable server is not asked again
    // by every request. It leaves the sessions in place: after an outage the phones go on without
    // a new sign-in.
    onVal_ = v ? *v : std::string();
    onErr_ = v ? std::nullopt : std::optional<base::Error>(v.error());
    onAt_ = now;
    // Switching off signs every phone out at once.
    if (v && *v != "1") sess_.clear();
  }
  return {!onErr_ && onVal_ == "1", !onErr_};
}

// Finds the session of the token and drops the expired ones in the same pass. A match moves its
// end to 12 hours from now, and the loop still goes on to the last entry.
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

// Drops the refusals of a key that are 15 minutes old or more and returns the rest, or null when
// none remain. The caller must hold mu_, and the pointer is good only while the entry stays in the
// map.
std::vector<base::SteadyTime>* phoneGate::keptFails(const std::string& key, base::SteadyTime now) {
  auto it = fails_.find(key);
  if (it == fails_.end()) return nullptr;
  std::erase_if(it->second, [&](base::SteadyTime t) { return now - t >= kFailWindow; });
  if (it->second.empty()) {
    fails_.erase(it);
    return nullptr;
  }
  return &it->second;
}

// Says whether a name has used up its five refusals. With refusals at 10:00, 10:01, 10:02, 10:03
// and 10:04 it is true until 10:15, when the first one lapses and four remain. With add set, the
// attempt of this moment is recorded first.
bool phoneGate::tooMany(std::string_view user, bool add) {
  std::lock_guard lock(mu_);
  std::string key = nameKey(user);
  base::SteadyTime now = base::SteadyNow();
  std::vector<base::SteadyTime>* kept = keptFails(key, now);
  if (add) {
    // Looked up again, because keptFails returns null for a name it has no entry for or has just
    // erased.
    kept = &fails_[key];
    kept->push_back(now);
  }
  size_t n = kept ? kept->size() : 0;
  // The sweep goes through all names, so it waits until more than 5000 are kept; it removes those
  // whose latest refusal has lapsed.
  if (fails_.size() > kMaxFailKeys)
    std::erase_if(fails_, [&](const auto& kv) { return kv.second.empty() || now - kv.second.back() >= kFailWindow; });
  return n >= size_t(kMaxFails);
}

// Returns the time it stored, which the caller needs to take back exactly this entry.
base::SteadyTime phoneGate::countRefusal(const std::string& key) {
  std::lock_guard lock(mu_);
  base::SteadyTime now = base::SteadyNow();
  fails_[key].push_back(now);
  return now;
}

void phoneGate::uncountRefusal(const std::string& key, base::SteadyTime at) {
  std::lock_guard lock(mu_);
  auto it = fails_.find(key);
  if (it == fails_.end()) return;
  auto& times = it->second;
  // Searches from the newest end and removes one entry only, so other refusals of the name stay.
  // next(t).base() turns the reverse iterator into a forward one on the same element.
  if (auto t = std::find(times.rbegin(), times.rend(), at); t != times.rend()) times.erase(std::next(t).base());
  if (times.empty()) fails_.erase(it);
}

// Counts every attempt that gets past the name's limit, successful ones too, against its source
// and the overall total, and nothing is taken back. An attempt refused here is not added, so
// continued trying does not lengthen the wait.
bool phoneGate::tooManyFrom(const std::string& source) {
  std::lock_guard lock(mu_);
  base::SteadyTime now = base::SteadyNow();
  auto fresh = [&](std::deque<base::SteadyTime>& q) {
    while (!q.empty() && now - q.front() >= kFailWindow) q.pop_front();
  };
  fresh(fromAll_);
  for (auto it = fromSource_.begin(); it != fromSource_.end();) {
    fresh(it->second);
    it = it->second.empty() ? fromSource_.erase(it) : std::next(it);
  }
  auto& mine = fromSource_[source];
  if (mine.size() >= kMaxFromSource || fromAll_.size() >= kMaxFromAll) {
    // The lookup above created an entry for a source not seen before; when the overall limit
    // refuses it, the empty entry goes again, so a flood of new addresses does not fill the map.
    if (mine.empty()) fromSource_.erase(source);
    return true;
  }
  mine.push_back(now);
  fromAll_.push_back(now);
  return false;
}

// The sign-in checks of one typed name, held until released or gone.
class phoneGate::nameTurn {
 public:
  nameTurn(phoneGate* g, std::string key, std::shared_ptr<nameLock> l)
      : g_(g), key_(std::move(key)), l_(std::move(l)) {}
  // The moved-from turn is left without a lock, so only one of the two unlocks it.
  nameTurn(nameTurn&& o) noexcept : g_(o.g_), key_(std::move(o.key_)), l_(std::move(o.l_)) { o.l_.reset(); }
  nameTurn(const nameTurn&) = delete;
  nameTurn& operator=(const nameTurn&) = delete;
  nameTurn& operator=(nameTurn&&) = delete;
  ~nameTurn() { release(); }
  // May be called more than once: sign-in releases early on some paths, and the destructor then
  // finds nothing to do.
  void release() {
    if (!l_) return;
    g_->leaveName(key_, l_);
    l_.reset();
  }

 private:
  phoneGate* g_;
  std::string key_;
  std::shared_ptr<nameLock> l_;
};

// Waits for the turn of a name and returns an object that gives it back. The count of users
// includes those still waiting, which keeps the entry in names_ until the last one has left.
Result<phoneGate::nameTurn> phoneGate::enterName(const std::string& key, const base::Ctx& ctx) {
  std::shared_ptr<nameLock> l;
  {
    std::lock_guard lock(mu_);
    auto& slot = names_[key];
    if (!slot) slot = std::make_shared<nameLock>();
    slot->users++;
    l = slot;
  }
  // mu_ is free while waiting here; the holder of the turn needs it to count and to leave, so
  // keeping it would block both. The wait is cut into 100 ms pieces to notice a request that has
  // ended or run out of time.
  while (!l->mu.try_lock_for(100ms)) {
    if (ctx.Done()) {
      std::lock_guard lock(mu_);
      // Gives up the place taken above; without this the entry of the name would never be removed.
      if (--l->users == 0) names_.erase(key);
      return base::Err(kTooManyForName);
    }
  }
  return nameTurn(this, key, std::move(l));
}

// The turn is unlocked before mu_ is taken, so the next one waiting can start at once. The
// caller's l keeps the lock object alive should the entry be erased here.
void phoneGate::leaveName(const std::string& key, const std::shared_ptr<nameLock>& l) {
  l->mu.unlock();
  std::lock_guard lock(mu_);
  if (--l->users == 0) names_.erase(key);
}

// Writes at most one row a minute for attempts refused by the limits, so a flood cannot fill the
// sign-in log. The first is written at once; later ones add up until an attempt comes after the
// minute is over, as no timer writes them. The number is taken under the lock and the row written
// outside it, so a slow store does not hold up the gate.
void phoneGate::writeSummary(const base::Ctx& ctx) {
  int64_t n = 0;
  {
    std::lock_guard lock(mu_);
    base::SteadyTime now = base::SteadyNow();
    if (refused_ == 0 || (summaryAt_ && now - *summaryAt_ < kSummaryEvery)) return;
    n = refused_;
    refused_ = 0;
    summaryAt_ = now;
  }
  phoneRow(*a_, ctx, "", fmt::format("DENIED: {} over the limits", n), "");
}

void phoneGate::refusedByLimit(const base::Ctx& ctx) {
  {
    std::lock_guard lock(mu_);
    refused_++;
  }
  writeSummary(ctx);
}

void phoneGate::logAttempt(const base::Ctx& ctx, std::string_view user, std::string result,
                           std::string_view companies) {
  // An overdue summary goes first, so refusals from before this attempt stand ahead of it in the
  // log.
  writeSummary(ctx);
  phoneRow(*a_, ctx, user, std::move(result), companies);
}

// Goes through the limits, the switch, the password, the two-step record and the code, in that
// order. A phone normally posts twice: without a code it is answered need: "code", and the second
// post sends everything again with it. Nothing is remembered between the two, so the password is
// checked both times and both count in tooManyFrom.
Result<phoneValue> phoneGate::signIn(Request& r) {
  if (r.method != "POST") return base::Err("sign in with POST");
  phoneSignIn in;
  // The size is tested before decoding, so an oversized body is not parsed.
  if (r.body.size() > kMaxSignInBody || !decode(r, in)) return base::Err("send the username, password and code");
  base::Ctx cx = ctx(r, 120s);
  struct release {
    base::Ctx& c;
    ~release() { c.Cancel(); }
  } releaseDeadline{cx};

  // The attempts of one name go through the checks one at a time, each counted as a refusal before
  // its check and taken back when it is not refused: side by side they cannot outrun the limit.
  std::string key = nameKey(in.User);
  nameTurn turn = TRY(enterName(key, cx));
  // Only asks; the refusal itself is recorded later by countRefusal, so attempts turned away here
  // do not extend the name's wait.
  if (tooMany(in.User, false)) {
    refusedByLimit(cx);
    return base::Err(kTooManyForName);
  }
  // Before anything is read from the store, so that a flood costs it nothing.
  if (tooManyFrom(phoneSource(r))) {
    refusedByLimit(cx);
    return base::Err(kTooManyHere);
  }
  auto conn = a_->conn();
  if (!conn) return base::Err("VORA Lumeo is not connected to the company's server - ask IT");
  std::shared_ptr<Client> c = *conn;

  // Read directly and not from the kept value, so a sign-in obeys a change of the switch at once.
  // A failed read counts as off.
  auto sw = c->Settings(cx, "Phone.Enabled");
  if (!sw || valueOf(*sw, "Phone.Enabled") != "1")
    return base::Err("phone access is switched off for this company - ask IT (Setup > Phone access)");
  std::map<std::string, std::string> auth = c->Settings(cx, "Auth.").value_or(std::map<std::string, std::string>{});
  std::string mode = valueOf(auth, "Auth.PasswordMode");
  TRY(phonePasswordRule(mode, in.Password));

  base::SteadyTime counted = countRefusal(key);
  auto res = c->KlipboardSignIn(cx, in.User, in.Password, mode, valueOf(auth, "Auth.UserDB"), false);
  // A failed check, an unknown user and one with no company get the same words, so the answer does
  // not tell which it was. The refusal stays counted.
  if (!res || res->User.empty() || res->Allowed.empty()) {
    logAttempt(cx, in.User, "DENIED: password not accepted");
    // Released before the pause, which would otherwise also hold up the next attempt with this
    // name.
    turn.release();
    wait(kRefusedWait);
    return base::Err("username or password not accepted");
  }
  auto records = twoStepOf(cx, *c);
  auto state = records->state(cx, res->User);
  if (!state || !state->On) {
    // The password was right, so the attempt is taken back; five tries before setting up two-step
    // would otherwise lock the user out.
    uncountRefusal(key, counted);
    logAttempt(cx, res->User, state ? "DENIED: two-step not set up" : "DENIED: two-step record unreadable");
    return base::Err("set up two-step sign-in in VORA Lumeo on the computer first, then sign in here with its code");
  }
  if (base::Trim(in.Code).empty()) {
    uncountRefusal(key, counted);
    logAttempt(cx, res->User, "password accepted, code asked");
    return phoneValue(Json{{"need", "code"}});
  }
  std::string why;
  // A wrong code stays counted like a wrong password, so codes cannot be tried without end by
  // someone who has the password.
  if (auto st = checkCode(cx, *records, res->User, in.Code, base::Now(), &why); !st) {
    logAttempt(cx, res->User, "DENIED: " + why);
    turn.release();
    wait(kCodeWait);
    return std::unexpected(st.error());
  }
  uncountRefusal(key, counted);
  turn.release();

  phoneSess s;
  s.User = res->User;
  s.Exp = base::Now() + std::chrono::duration_cast<base::Duration>(kSessionLife);
  for (const kdb::Company& co : res->Allowed) {
    // Allowed holds the databases in capitals for comparing, DBs as they are written for the list
    // and the log.
    s.Allowed.insert(base::ToUpper(co.DB));
    s.DBs.push_back(co.DB);
  }
  std::string token = addSession(s);
  logAttempt(cx, s.User, "signed in on a phone", base::Join(s.DBs, ";"));
  std::vector<phoneCo> list = TRY(companies(r, s));
  return phoneValue(Json{{"token", token}, {"user", s.User}, {"companies", list}});
}

// Ends this token only; the same user's sessions on other phones go on.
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
    // The names are only for display: when they cannot be read, or one is blank, the database
    // stands in its place and the sign-in still succeeds.
    if (auto list = c->Companies(cx))
      for (const kdb::Company& co : *list) names[base::ToUpper(co.DB)] = co.Name;
    cx.Cancel();
  }
  std::vector<phoneCo> out;
  for (const std::string& db : s.DBs) {
    std::string name = valueOf(names, base::ToUpper(db));
    out.push_back({db, base::Trim(name).empty() ? db : name});
  }
  // Sorted by plain character order, in which capitals come before small letters.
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

// Opens the background connection first and listens only once it is there, so no phone is served
// without one. Either failure ends the run with its text on the standard error.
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
  // The handler shares ownership of the gate, so the sessions and counts live as long as the
  // server does.
  HttpServer srv([gate](const httplib::Request& q, httplib::Response& s, const base::Ctx& c) { gate->Serve(q, s, c); });
  srv.SetHeaderTime(kHeaderTime);
  phoneLimits lim = phoneConnLimits(platform::OpenFileLimit());
  HttpServer::Limits limits;
  limits.connections = lim.connections;
  limits.perAddress = lim.perAddress;
  limits.request = kRequestTime;
  limits.keepAccepting = true;
  limits.busyType = "application/json";
  // Built once in the same shape as the gate's own errors, so the page can show it like any other.
  limits.busyBody = base::DumpJson(errorJson("VORA Lumeo is busy just now. Try again in a minute.")) + "\n";
  srv.SetLimits(std::move(limits));
  int p = phonePort(port);
  if (auto st = srv.Listen("127.0.0.1", p); !st)
    return stopped(base::Fail("phone access: port {}: {}", p, st.error().text()).error());
  base::Logf("phone access listening on 127.0.0.1:{}", srv.Port());
  base::Logf("phone access serves {} connections at once, {} from one address", lim.connections, lim.perAddress);
  return srv.Run();
}

}  // namespace lumeo::server
