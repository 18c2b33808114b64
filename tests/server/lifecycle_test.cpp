// The desktop server's lifecycle: running.url, the window opener, the idle watcher and the update
// hand-over.
#include <gtest/gtest.h>

#include "support/perms.h"
#include <unistd.h>

#include <atomic>

#include "base/files.h"
#include "base/log.h"
#include "harness.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "support/free_port.h"

namespace lumeo::server {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeo::testing::TestFolders;

// Records the programs that the Windows layer starts instead of starting them; a fake browser on
// a PATH of the test's own makes the app window go to it.
struct Windows {
  std::mutex mu;
  std::vector<std::vector<std::string>> opened;
  std::vector<base::SysTime> at;
  explicit Windows(TestFolders& f) {
    fs::path bin = f.tmp / "bin";
    fs::create_directories(bin);
    base::WriteFile(bin / "chromium", "#!/bin/sh\n", fs::perms(0755)).value();
    f.env.Set("PATH", bin.string());
    platform::SetStarter([this](const std::string&, const std::vector<std::string>& args) {
      std::lock_guard lock(mu);
      opened.push_back(args);
      at.push_back(base::Now());
      return base::Status{};
    });
  }
  ~Windows() { platform::SetStarter(nullptr); }
  size_t count() {
    std::lock_guard lock(mu);
    return opened.size();
  }
  bool waitFor(size_t n, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (count() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return count() >= n;
  }
};

// Serve on a thread of its own.
struct Serving {
  std::shared_ptr<App> app;
  std::atomic<bool> done{false};
  base::Status result;
  std::thread t;
  explicit Serving(std::shared_ptr<App> a) : app(std::move(a)) {
    app->CheckAtStart = false;  // it would reach the maker's update site
    t = std::thread([this] {
      result = app->Serve();
      done = true;
    });
  }
  ~Serving() {
    app->Close();
    t.join();
  }
  bool waitDone(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return done;
  }
};

// Waits until the file is there with something in it (it is written after it is made).
bool waitForFile(const fs::path& p, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  auto ready = [&] { return fs::exists(p, ec) && fs::file_size(p, ec) > 0 && !ec; };
  while (!ready() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  return ready();
}

std::shared_ptr<base::FakeClock> fakeClock() {
  auto c = std::make_shared<base::FakeClock>(base::Now());
  base::SetClock(c);
  return c;
}

TEST(DesktopServer, PublishesItsAddressAndOpensTheWindow) {
  TestFolders f;
  Windows w(f);
  auto app = App::New("/opt/voralumeo");
  app->StartHash = "#help:quick";
  Serving s(app);
  ASSERT_TRUE(waitForFile(runningFile()));
  // As the program reads it: a rename over it may be in progress.
  std::string url = platform::ReadWhole(base::PathOf(runningFile())).value().value_or("");
  EXPECT_EQ(url, "http://" + app->addr() + "/?t=" + app->token());
  EXPECT_TRUE(app->addr().starts_with("127.0.0.1:"));
  EXPECT_EQ(app->token().size(), 32u);
  EXPECT_PERMS(base::PathOf(runningFile()), 0600);

  httplib::Client c("http://" + app->addr());
  auto ping = c.Post("/api/ping", {{"X-VORA-Token", app->token()}}, "{}", "application/json");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);

  ASSERT_TRUE(w.waitFor(1, 3000ms));
  // The browser in app mode where one is installed (the stand-in finds chromium), else the
  // default browser through rundll32: a one-time address with its start page either way, never
  // the token, which any user of the computer could read in the list of processes.
  const auto& args = w.opened[0];
  std::string opened = args[0].starts_with("--app=") ? args[0].substr(6) : args.back();
  std::string prefix = "http://" + app->addr() + "/?c=";
  ASSERT_TRUE(opened.starts_with(prefix) && opened.ends_with("#help:quick")) << ::testing::PrintToString(args);
  for (const std::string& a : args) EXPECT_EQ(a.find(app->token()), std::string::npos) << a;
  std::string code = opened.substr(prefix.size(), opened.size() - prefix.size() - std::string("#help:quick").size());
  EXPECT_EQ(code.size(), 32u);
  auto page = c.Get("/?c=" + code);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(app->token()), std::string::npos) << "the page carries the token for its requests";
  page = c.Get("/?c=" + code);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403) << "the code opens the page once";

  // A second start of the program asks for a code of its own.
  auto asked = c.Post("/api/ping", {{"X-VORA-Token", app->token()}}, R"({"open":true})", "application/json");
  ASSERT_TRUE(asked);
  auto answer = base::ParseJson(asked->body).value();
  ASSERT_TRUE(answer["code"].is_string()) << asked->body;
  EXPECT_NE(answer["code"].get<std::string>(), code);
  EXPECT_EQ(c.Get("/?c=" + answer["code"].get<std::string>())->status, 200);
  EXPECT_FALSE(base::ParseJson(ping->body).value().contains("code"));
  app->Close();
  ASSERT_TRUE(s.waitDone(3000ms));
  EXPECT_TRUE(s.result);
}

TEST(DesktopServer, AChangeOfTheSystemTimeNeverEndsTheProgram) {
  TestFolders f;
  auto clock = fakeClock();
  auto app = App::New("");
  clock->Set(base::Now() + std::chrono::hours(2));  // the wall clock jumps forward
  EXPECT_FALSE(app->idle());
  clock->Advance(301s);
  EXPECT_TRUE(app->idle());
}

TEST(DesktopServer, IdleRuleAndBye) {
  TestFolders f;
  auto clock = fakeClock();
  auto app = App::New("");
  clock->Advance(300s);
  EXPECT_FALSE(app->idle());  // exactly 300 seconds is not enough
  clock->Advance(1s);
  EXPECT_TRUE(app->idle());
  app->ping();
  EXPECT_FALSE(app->idle());
  app->bye("not the token");
  clock->Advance(21s);
  EXPECT_FALSE(app->idle());
  app->ping();
  app->bye(app->token());  // moves the last ping back by 280 seconds
  clock->Advance(20s);
  EXPECT_FALSE(app->idle());
  clock->Advance(1s);
  EXPECT_TRUE(app->idle());
  auto j = app->newJob();
  EXPECT_FALSE(app->idle());
  app->setJob(j.ID, [](Job& x) { x.Done = true; });
  EXPECT_TRUE(app->idle());
  base::SetClock(nullptr);
}

TEST(DesktopServer, EndsWhenIdleButNotWhileAJobIsUnfinished) {
  TestFolders f;
  Windows w(f);
  auto clock = fakeClock();
  auto start = clock->Now();
  std::vector<std::string> logged;
  std::mutex logMu;
  base::SetLogObserver([&](std::string_view l) {
    std::lock_guard lock(logMu);
    logged.emplace_back(l);
  });
  auto app = App::New("");
  auto job = app->newJob();
  Serving s(app);
  ASSERT_TRUE(waitForFile(runningFile()));
  // Let the watcher take the clock well past the limit.
  auto end = std::chrono::steady_clock::now() + 5s;
  while (clock->Now() - start < 320s && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_GT(clock->Now() - start, 320s);
  EXPECT_FALSE(s.done);
  app->setJob(job.ID, [](Job& j) { j.Done = true; });
  ASSERT_TRUE(s.waitDone(5000ms));
  EXPECT_TRUE(s.result);
  EXPECT_FALSE(fs::exists(runningFile()));
  base::SetLogObserver(nullptr);
  base::SetClock(nullptr);
  std::lock_guard lock(logMu);
  EXPECT_NE(std::find(logged.begin(), logged.end(), "window closed - exiting"), logged.end());
}

TEST(DesktopServer, TakesOverTheHandedOverAddressAndToken) {
  TestFolders f;
  Windows w(f);
  fs::create_directories(f.userDir());
  int port = testsupport::FreeLoopbackPort();
  std::string token = randHex(16);
  writeHandover("127.0.0.1:" + std::to_string(port), token);
  auto app = App::New("");
  Serving s(app);
  ASSERT_TRUE(waitForFile(runningFile()));
  EXPECT_EQ(app->addr(), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(app->token(), token);
  EXPECT_FALSE(fs::exists(handoverFile()));
  // The old window pings the same address with the same token: no second window.
  httplib::Client c("127.0.0.1", port);
  ASSERT_TRUE(c.Post("/api/ping", {{"X-VORA-Token", token}}, "{}", "application/json"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(w.count(), 0u);
}

TEST(DesktopServer, WithoutAPingAfterATakeOverAWindowOpensAfterTwentySeconds) {
  TestFolders f;
  Windows w(f);
  fs::create_directories(f.userDir());
  writeHandover("127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()), randHex(16));
  auto clock = fakeClock();
  auto start = clock->Now();
  auto app = App::New("");
  app->newJob();  // keeps the idle watcher, which moves the same clock, from ending the server first
  Serving s(app);
  ASSERT_TRUE(w.waitFor(1, 10000ms));
  // Not before 0.3 + 20 seconds. (The idle watcher moves the same fake clock on as well, so the
  // moment cannot be pinned down closer here.)
  EXPECT_GE(w.at[0] - start, 20300ms);
  app->Close();
  s.waitDone(3000ms);
  base::SetClock(nullptr);
}

TEST(DesktopServer, TakenAddressGivesANewPortAndToken) {
  TestFolders f;
  Windows w(f);
  fs::create_directories(f.userDir());
  HttpServer other([](const httplib::Request&, httplib::Response&, const base::Ctx&) {});
  ASSERT_TRUE(other.Listen("127.0.0.1", 0));
  std::string handed = randHex(16);
  writeHandover("127.0.0.1:" + std::to_string(other.Port()), handed);
  auto clock = fakeClock();  // the 30 seconds of retries pass at once (and so does the idle time)
  auto start = clock->Now();
  auto app = App::New("");
  std::string own = app->token();
  Serving s(app);
  ASSERT_TRUE(s.waitDone(5000ms));
  EXPECT_TRUE(s.result);
  EXPECT_GE(clock->Now() - start, 30s);
  EXPECT_TRUE(app->addr().starts_with("127.0.0.1:"));
  EXPECT_NE(app->addr(), "127.0.0.1:" + std::to_string(other.Port()));
  EXPECT_EQ(app->token(), own);
  base::SetClock(nullptr);
}

TEST(Handover, UnusableFilesAreDeletedAndIgnored) {
  TestFolders f;
  fs::create_directories(f.userDir());
  std::string tok = randHex(16);
  struct {
    std::string text;
    std::chrono::minutes age;
    bool usable;
  } cases[] = {
      {"127.0.0.1:5000 " + tok, 0min, true},
      {"  127.0.0.1:5000\n" + tok + "\n", 19min, true},
      {"127.0.0.1:5000 " + tok, 21min, false},
      {"localhost:5000 " + tok, 0min, false},
      {"127.0.0.1:5000 " + tok.substr(1), 0min, false},
      {"127.0.0.1:5000 " + tok + " extra", 0min, false},
      {"", 0min, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::WriteFile(handoverFile(), c.text));
    fs::last_write_time(handoverFile(), fs::file_time_type::clock::now() - c.age);
    auto h = readHandover();
    EXPECT_EQ(h.has_value(), c.usable) << c.text;
    if (h) {
      EXPECT_EQ(h->token, tok);
    }
    EXPECT_FALSE(fs::exists(handoverFile())) << c.text;
  }
  EXPECT_FALSE(readHandover());
}

}  // namespace
}  // namespace lumeo::server
