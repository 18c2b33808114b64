/*
 * Creates the application object and answers who may do what: whether a connection and a session
 * exist, whether IT work is open, and whether a token or one-time code matches. Handlers run on
 * several threads, so connection, session, IT flag, ping time and codes are read and changed under
 * mu_, and callers get copies or shared pointers to use after the lock is released. The ping, bye
 * and idle rules decide when the program may end.
 */
#include "server/app.h"

#include <cstdlib>

#include "mailer/mailer.h"

#include "base/strings.h"
#include "server/httpd.h"

namespace lumeo::server {

std::shared_ptr<App> App::New(std::string exe) {
  std::shared_ptr<App> a(new App);
  a->cfg_ = config::Load();
  a->token_ = randHex(16);
  a->Exe = std::move(exe);
  // Starts the idle countdown now, so idle() does not report true before the first page has
  // pinged.
  a->lastPing_ = base::SteadyNow();
  // The page tests' mail server has a certificate of a test authority; nothing else sets this.
  if (const char* roots = std::getenv("LUMEO_MAIL_ROOTS"); roots && *roots) mailer::SetExtraRoots(roots);
  return a;
}

App::~App() = default;

Result<std::shared_ptr<Client>> App::conn() {
  std::lock_guard lock(mu_);
  if (!client_) return base::Err("not connected - open Connection first");
  return client_;
}

Result<std::shared_ptr<Client>> App::need() {
  // conn() takes and releases mu_ itself; locking before this call would deadlock, as the mutex is
  // not recursive.
  auto c = TRY(conn());
  std::lock_guard lock(mu_);
  if (!sess_) return base::Err("sign in with your Klipboard username and password first (Connection screen)");
  return c;
}

Status App::needAdmin() {
  std::shared_ptr<Client> c;
  std::optional<Session> s;
  bool itOpen;
  {
    std::lock_guard lock(mu_);
    c = client_;
    s = sess_;
    itOpen = itOpen_;
  }
  // On a hosted connection only the IT password counts, even for a session marked Admin.
  if (c && c->Hosted) {
    if (itOpen) return {};
    return base::Err("this is for IT: enter the IT password under Setup and groups first");
  }
  if (s && s->Admin) return {};
  return base::Err(
      "this is for IT: sign in as a SQL administrator (e.g. sa) to change setup, email or where updates come from");
}

bool App::tokenOK(std::string_view presented) const {
  return !presented.empty() && !token_.empty() && base::ConstantTimeEqual(presented, token_);
}

std::string App::openCode() {
  std::string code = randHex(16);
  base::SteadyTime now = base::SteadyNow();
  std::lock_guard lock(mu_);
  // Expired codes go first, so a live one is evicted only when 16 are still fresh.
  std::erase_if(openCodes_, [&](const auto& e) { return now - e.second > kOpenCodeLife; });
  // A few are plenty: each start of a window takes one.
  while (openCodes_.size() >= 16) {
    auto oldest = openCodes_.begin();
    for (auto it = openCodes_.begin(); it != openCodes_.end(); ++it)
      if (it->second < oldest->second) oldest = it;
    openCodes_.erase(oldest);
  }
  openCodes_[code] = now;
  return code;
}

bool App::takeOpenCode(std::string_view code) {
  if (code.size() != 32) return false;
  base::SteadyTime now = base::SteadyNow();
  std::lock_guard lock(mu_);
  for (auto it = openCodes_.begin(); it != openCodes_.end(); ++it) {
    if (!base::ConstantTimeEqual(code, it->first)) continue;
    bool fresh = now - it->second <= kOpenCodeLife;
    // A stale code is removed too; fresh is worked out before because erasing invalidates the
    // iterator.
    openCodes_.erase(it);
    return fresh;
  }
  return false;
}

void App::ping() {
  std::lock_guard lock(mu_);
  lastPing_ = base::SteadyNow();
  pinged_ = true;
}

void App::bye(std::string_view presented) {
  if (!tokenOK(presented)) return;
  std::lock_guard lock(mu_);
  // A later ping overwrites this time, so a reloaded page keeps the program running.
  lastPing_ = base::SteadyNow() - (IdleAfter - ByeGrace);
}

bool App::idle() {
  base::SteadyTime now = base::SteadyNow();
  std::lock_guard lock(mu_);
  if (now - lastPing_ <= IdleAfter) return false;
  // Every job must end with Done set, or the program never counts as idle.
  for (const auto& [id, j] : jobs_)
    if (!j.Done) return false;
  return true;
}

// Leaves the session and IT flag alone; callers change those separately.
void App::setClient(std::shared_ptr<Client> c) {
  std::lock_guard lock(mu_);
  client_ = std::move(c);
}

void App::setSession(std::optional<Session> s) {
  std::lock_guard lock(mu_);
  sess_ = std::move(s);
}

void App::setITOpen(bool open) {
  std::lock_guard lock(mu_);
  itOpen_ = open;
}

}  // namespace lumeo::server
