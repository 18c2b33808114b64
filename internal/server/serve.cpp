// The desktop server's lifecycle: binding (with the update hand-over), running.url, the window
// opener and the idle watcher.
#include <charconv>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "server/app.h"
#include "server/httpd.h"
#include "server/router.h"

namespace lumeo::server {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Runs the desktop server from binding to shutdown. Serve tries to continue on the address and
// token of a hand-over file, otherwise takes a free port, then publishes its address and starts
// three helper threads before it blocks in Run. Shutdown goes through closing_, which pause()
// polls, and life_; Serve joins the helpers before it lets go of the server. server_ is shared
// with Close under serverMu_, and the idle watcher uses Close to end the program.
constexpr auto kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Written beside the file and renamed over it: a program starting meanwhile reads the old file or
// the new one, never an empty one (and then starts a second server).
void writeWhole(const fs::path& path, std::string_view text) {
  fs::path tmp = path;
  tmp += ".new";
  std::error_code ec;
  // A failure here or in the rename removes the temporary file and leaves the old one in place;
  // callers are not told.
  if (!base::WriteFile(tmp, text, kOwnerOnly)) {
    fs::remove(tmp, ec);
    return;
  }
  if (!platform::RenameOver(tmp, path)) fs::remove(tmp, ec);
}
}  // namespace

std::string handoverFile() { return base::PathText(base::PathOf(platform::UserDir()) / "update-window"); }
std::string runningFile() { return base::PathText(base::PathOf(platform::UserDir()) / "running.url"); }

void writeHandover(std::string_view addr, std::string_view token) {
  writeWhole(base::PathOf(handoverFile()), fmt::format("{} {}", addr, token));
}

std::optional<Handover> readHandover() {
  fs::path p = base::PathOf(handoverFile());
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  auto text = base::ReadFile(p);
  // The time has to be read before the file is removed. Removal comes before the checks, so even a
  // refused hand-over is used up by one read.
  auto changed = fs::last_write_time(p, ec);
  // The removal gets its own error code, since a successful remove would clear a failure that
  // last_write_time left in ec.
  std::error_code ignored;
  fs::remove(p, ignored);
  if (!text || ec) return std::nullopt;
  if (base::Now() - std::chrono::file_clock::to_sys(changed) > 1200s) return std::nullopt;
  std::vector<std::string> parts;
  std::string cur;
  // The added space ends the last word, so it is stored by the same branch as the others.
  for (char c : *text + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (parts.size() != 2 || !parts[0].starts_with("127.0.0.1:") || parts[1].size() != 32) return std::nullopt;
  return Handover{parts[0], parts[1]};
}

// Sleeps in steps of at most 100 ms so that closing is noticed soon: 250 ms becomes 100, 100 and
// 50. False means the server is closing and the caller should stop.
bool App::pause(base::Duration d) {
  constexpr base::Duration kStep = 100ms;
  while (d > base::Duration::zero()) {
    if (closing_) return false;
    base::Duration step = d < kStep ? d : kStep;
    base::Sleep(step);
    d -= step;
  }
  return !closing_;
}

Status App::Serve() {
  Router router(*this);
  routes(router);
  auto srv = std::make_shared<HttpServer>(
      [&router](const httplib::Request& req, httplib::Response& res, const base::Ctx& c) { router.Serve(req, res, c); },
      [&router](const httplib::Request& req, httplib::Response& res) { return router.Admit(req, res); });

  bool takenOver = false;
  if (auto h = readHandover()) {
    std::string_view portText = std::string_view(h->addr).substr(std::string_view("127.0.0.1:").size());
    int port = 0;
    // Text that is no number, or one too large for an int, leaves port at 0; the loop is then
    // skipped and a free port is taken below.
    std::from_chars(portText.data(), portText.data() + portText.size(), port);
    base::SteadyTime deadline = base::SteadyNow() + 30s;
    while (port > 0) {
      if (srv->Listen("127.0.0.1", port)) {
        token_ = h->token;
        takenOver = true;
        break;
      }
      // The deadline is tested after an attempt, so the old port is tried at least once and then
      // every 500 ms for about 30 s.
      if (base::SteadyNow() >= deadline) break;
      base::Sleep(500ms);
    }
  }
  if (!takenOver) TRY(srv->Listen("127.0.0.1", 0));
  addr_ = fmt::format("127.0.0.1:{}", srv->Port());
  {
    std::lock_guard lock(serverMu_);
    server_ = srv;
  }
  // Close may have run before server_ was set and found nothing to close. It sets closing_ before
  // taking the lock, so this test catches that case.
  if (closing_) srv->Close();

  std::string url = fmt::format("http://{}/?t={}", addr_, token_);
  (void)platform::MakeOwnFolder(base::PathOf(platform::UserDir()));
  writeWhole(base::PathOf(runningFile()), url);

  std::thread checker([this] {
    if (CheckAtStart) startupCheck();
  });
  std::thread opener([this, takenOver] { windowOpener(takenOver); });
  std::thread watcher([this] { idleWatcher(); });
  Status st = srv->Run();
  // Run can also return without Close having been called; the helpers must be told to stop before
  // the joins, or these would wait on them.
  closing_ = true;
  life_.Cancel();
  checker.join();
  opener.join();
  watcher.join();
  std::lock_guard lock(serverMu_);
  server_.reset();
  return st;
}

void App::Close() {
  closing_ = true;
  life_.Cancel();
  std::lock_guard lock(serverMu_);
  if (server_) server_->Close();
}

void App::windowOpener(bool takenOver) {
  if (!pause(300ms)) return;
  if (takenOver) {
    // The previous program's window reconnects by itself; a new one opens only if it does not.
    base::SteadyTime deadline = base::SteadyNow() + 20s;
    while (base::SteadyNow() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (pinged_) return;
      }
      if (!pause(500ms)) return;
    }
  }
  std::string url = fmt::format("http://{}/?c={}", addr_, openCode());
  if (auto st = platform::OpenAppWindow(url + StartHash); !st) base::Logf("open window: {}", st.error());
}

// The answer is still held by the caller of Router::api at this point, so memory is returned now
// and once more on the watcher's next round.
void App::largeWorkDone() {
  platform::ReturnFreeMemory();
  trimDue_ = true;
}

void App::idleWatcher() {
  while (pause(WatchEvery)) {
    if (trimDue_.exchange(false)) platform::ReturnFreeMemory();
    if (!idle()) continue;
    base::LogLine("window closed - exiting");
    std::error_code ec;
    // The file goes before the server does, so that it no longer names an address about to close.
    // Close joins no thread, so the watcher can call it and then return to be joined by Serve.
    fs::remove(base::PathOf(runningFile()), ec);
    Close();
    return;
  }
}

}  // namespace lumeo::server
