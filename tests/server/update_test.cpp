// The update routes: the check, where updates come from, the release notes, the automatic check at
// start and the install job with its hand-over to the next instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "harness.h"
#include "platform/platform.h"
#include "support/feed_server.h"
#include "support/signed_feed.h"

namespace lumeo::server {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeo::testing::FeedSigner;
using lumeo::testing::FileServer;
using lumeo::testing::TestFolders;

// Exercises the update routes over HTTP against an App whose feed comes from a local file server,
// whose machine policy lives in memory and whose program starts are recorded instead of run. Site
// signs the feed, serves it and points an App at it; a forced check then fetches it, and the
// install job works on what that check found, so a test has to check before it installs. The
// registry hook, the program starter and the log observer are set through free functions and hold
// references into the test's objects, so each is taken back before those objects go away.
const std::string kInstaller = "MZ the next version's installer";
// Has to stay newer than config::kVersion, because a feed that carries the program's own version
// offers nothing.
const std::string kNext = "1.6.0.20";

// The machine policy of the test's computer (what an administrator set in the registry).
struct MachinePolicy {
  // Keyed by the value name alone, such as UpdateKey. The hook looks here on each read, so a test
  // can change the policy while the App is running.
  std::map<std::string, std::string> values;
  MachinePolicy() {
    // The hook keeps a pointer to this object, so the object must stay where it is for as long as
    // the hook is set.
    platform::SetRegistryHook({nullptr, nullptr, [this](std::string_view key, std::string_view name) {
                                 auto it = values.find(std::string(name));
                                 // The key path is compared without regard to case, the value name
                                 // exactly. Another key, or a name that is not in the map, reads
                                 // as not set.
                                 return base::EqualFold(key, config::kPolicyKey) && it != values.end()
                                            ? std::optional<std::string>(it->second)
                                            : std::nullopt;
                               }});
  }
  // Clears the hook whoever set it, so two of these must not be alive at the same time: the first
  // to go would take the policy from the other.
  ~MachinePolicy() { platform::SetRegistryHook({}); }
};

// A feed site of the test with the next version on it, and an App whose computer's policy trusts
// its key.
struct Site {
  FeedSigner key;
  FileServer http;
  MachinePolicy policy;
  Site() {
    // The feed is signed over these installer bytes, so a test can replace the served installer
    // alone and get a checksum that differs under a valid signature.
    http.put("/vora-lumeo/latest.json", key.feed(kNext, "VORA Lumeo Setup.exe", kInstaller));
    http.put("/vora-lumeo/VORA Lumeo Setup.exe", kInstaller);
  }
  // The fallback names a path where nothing is served, so an answer can come from the primary feed
  // alone. The key goes into the policy and not into the App, as the policy is where a foreign key
  // is accepted.
  void trust(App& app) {
    app.FeedPrimary = http.url("/vora-lumeo/latest.json");
    app.FeedFallback = http.url("/none/latest.json");
    policy.values["UpdateKey"] = key.publicKeyText();
  }
};

// A status other than the wanted one is recorded as a failure but the body is still returned, so
// the test goes on with it. The body argument is not used for GET.
Json call(Served& s, const std::string& method, const std::string& path, const std::string& body = "{}",
          int want = 200) {
  auto c = s.client();
  auto res = method == "GET" ? c.Get(path, s.auth()) : c.Post(path, s.auth(), body, "application/json");
  // Thrown because gtest's ASSERT macros work only in functions that return void.
  if (!res) throw std::runtime_error("no answer from " + path);
  EXPECT_EQ(res->status, want) << path << ": " << res->body;
  return Json::parse(res->body);
}

TEST(UpdateRoutes, CheckAnswersTheLastCheckAndChecksWhenForced) {
  Served s;
  Site site;
  site.trust(*s.app);
  Json before = call(s, "GET", "/api/update/check");
  EXPECT_EQ(before["current"], std::string(config::kVersion));
  // The zero time stands for no check so far; the plain GET did not start one.
  EXPECT_EQ(before["checkedAt"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(before["source"], site.http.url("/vora-lumeo/latest.json"));
  EXPECT_FALSE(before.contains("available"));

  Json now = call(s, "GET", "/api/update/check?force=1");
  ASSERT_TRUE(now.contains("available")) << now.dump();
  EXPECT_EQ(now["available"]["version"], kNext);
  EXPECT_EQ(now["available"]["source"], site.http.url("/vora-lumeo/latest.json"));
  EXPECT_FALSE(now.contains("error"));
  // The whole answer is compared, checkedAt included, so this also shows that an unforced request
  // repeats the last result instead of checking again.
  EXPECT_EQ(call(s, "GET", "/api/update/check"), now);
  EXPECT_FALSE(s.app->cfg().LastUpdateCheck.IsZero());

  // The same version as the program's: nothing to offer and nothing wrong.
  site.http.put("/vora-lumeo/latest.json", site.key.feed(std::string(config::kVersion), "x.exe", kInstaller));
  Json same = call(s, "GET", "/api/update/check?force=1");
  EXPECT_FALSE(same.contains("available"));
  EXPECT_FALSE(same.contains("error"));

  // A feed signed with another key offers nothing and says why.
  FeedSigner stranger;
  // The version is far above the program's, so it is the signature that keeps it from being
  // offered.
  site.http.put("/vora-lumeo/latest.json", stranger.feed("9.0.0.0", "x.exe", kInstaller));
  Json bad = call(s, "GET", "/api/update/check?force=1");
  EXPECT_FALSE(bad.contains("available"));
  EXPECT_EQ(bad["error"], "update file signature is not valid - ignored");
}

// config.json is written by every user of the computer: a key and a feed named there by one of
// them change nothing that is trusted. Only the machine policy, which an administrator sets, may
// name another key or feed.
TEST(UpdateRoutes, AKeyInTheMachineConfigurationIsIgnored) {
  // Declared before Served, so the hook is in place when the App is made and is removed after the
  // App is gone.
  MachinePolicy policy;
  Served s;
  FeedSigner mine;
  fs::path feed = s.folders.tmp / "my feed";
  fs::create_directories(feed);
  ASSERT_TRUE(base::WriteFile(feed / "latest.json", mine.feed("9.0.0.0", "setup.exe", kInstaller)));
  ASSERT_TRUE(base::WriteFile(feed / "setup.exe", kInstaller));
  // Writes the file and loads it again, so the settings reach the App by way of config.json as a
  // user's edit would.
  auto configure = [&](const Json& j) {
    fs::create_directories(s.folders.dataDir());
    ASSERT_TRUE(base::WriteFile(s.folders.dataDir() / "config.json", base::DumpJson(j)));
    s.app->cfg() = config::Load();
  };
  configure(Json{{"updateSource", base::PathText(feed)}, {"updateKey", mine.publicKeyText()}});
  std::vector<std::string> logged;
  // The observer writes into a local vector, so it has to be removed before the test returns.
  base::SetLogObserver([&](std::string_view line) { logged.emplace_back(line); });

  Json got = call(s, "GET", "/api/update/check?force=1");
  EXPECT_FALSE(got.contains("available")) << got.dump();
  // The folder from config.json is still the one that is read; what is not taken from there is the
  // key, so the signature does not match.
  EXPECT_EQ(got["source"], base::PathText(feed));
  EXPECT_EQ(got["error"], "update file signature is not valid - ignored");
  EXPECT_EQ(call(s, "POST", "/api/update/install", "{}", 400)["error"],
            "no update is waiting - click Check for updates first");
  auto saidSo = [&](std::string_view what) {
    return std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; });
  };
  EXPECT_TRUE(saidSo("update check: the update key in config.json (updateKey) is ignored, as every user of this computer "
                     "may change that file - updates are checked with the program's own key"));
  // The key stays in the file as it was: nothing of it is used, and nothing else changes.
  EXPECT_EQ(config::Load().UpdateKey, mine.publicKeyText());

  // The same feed under a key that an administrator put into the machine policy is believed.
  policy.values["UpdateKey"] = mine.publicKeyText();
  // The policy is read anew for this check, so the key counts without a restart, although
  // config.json still names its own.
  got = call(s, "GET", "/api/update/check?force=1");
  ASSERT_TRUE(got.contains("available")) << got.dump();
  EXPECT_EQ(got["available"]["version"], "9.0.0.0");
  EXPECT_TRUE(saidSo("checked with the key of the machine policy"));

  // The policy's feed replaces the maker's as the default, and a key there that is no key says so.
  policy.values["UpdateFeed"] = base::PathText(feed);
  policy.values["UpdateKey"] = "not a key";
  // An empty configuration drops updateSource, which would otherwise hide the policy's feed behind
  // this computer's own choice.
  configure(Json::object());
  Json set = call(s, "GET", "/api/update/settings");
  EXPECT_EQ(set["default"], base::PathText(feed));
  EXPECT_EQ(set["level"], "default");
  EXPECT_EQ(call(s, "GET", "/api/update/check?force=1")["error"],
            "the update key of the machine policy (UpdateKey) is not a 32-byte key in base64");
  base::SetLogObserver(nullptr);
}

TEST(UpdateRoutes, SettingsChooseThisComputersSourceAndTheAutomaticCheck) {
  Served s;
  Site site;
  site.trust(*s.app);
  Json got = call(s, "GET", "/api/update/settings");
  EXPECT_EQ(got["level"], "default");
  EXPECT_EQ(got["autoCheck"], true);
  EXPECT_EQ(got["default"], site.http.url("/vora-lumeo/latest.json"));

  // Changing them is for IT.
  call(s, "POST", "/api/update/settings", R"({"source":"x"})", 400);
  s.app->setSession(Session{"SA", true, {}, {}});
  got = call(s, "POST", "/api/update/settings", R"({"source":"  \\\\files\\updates  "})");
  EXPECT_EQ(got["source"], "\\\\files\\updates");
  EXPECT_EQ(got["level"], "pc");
  EXPECT_EQ(got["pcSource"], "\\\\files\\updates");
  EXPECT_EQ(got["autoCheck"], false);  // a body without autoCheck switches it off
  EXPECT_TRUE(config::Load().UpdateCheckOff);

  // An IT session is not enough for a site-wide source: that also needs a connection, which this
  // App does not have.
  Json site_wide = call(s, "POST", "/api/update/settings", R"({"source":"x","siteWide":true,"autoCheck":true})", 400);
  EXPECT_EQ(site_wide["error"], "not connected - open Connection first");
}

TEST(UpdateRoutes, WhatsNewAnswersTheNotesSinceAVersion) {
  Served s;
  Json all = call(s, "GET", "/api/whatsnew");
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0]["version"], std::string(config::kVersion));
  // When nothing is newer the answer is null, not an empty list.
  EXPECT_EQ(call(s, "GET", "/api/whatsnew?since=" + std::string(config::kVersion)), Json(nullptr));
  // The named version itself is left out: since the second newest, just the newest remains.
  Json since = call(s, "GET", "/api/whatsnew?since=" + all[1]["version"].get<std::string>());
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0], all[0]);
  EXPECT_EQ(call(s, "POST", "/api/whatsnew")["ok"], true);
  EXPECT_EQ(config::Load().LastSeenVersion, std::string(config::kVersion));
}

// Serve on a thread of its own, with the started programs recorded instead of started.
struct Running {
  std::shared_ptr<App> app;
  std::atomic<bool> done{false};
  std::thread t;
  // Held by the starter while it fills elevated and handover, and by the tests while they read
  // them, as the two run on different threads.
  std::mutex mu;
  std::vector<std::vector<std::string>> elevated;  // program, then its arguments
  std::string handover;                            // the hand-over file when the installer started
  base::Status answer;                             // what starting the installer gives

  explicit Running(std::shared_ptr<App> a) : app(std::move(a)) {
    // Set before the serving thread begins, so no start of a program can slip past the recorder.
    platform::SetStarter([this](const std::string& program, const std::vector<std::string>& args) -> base::Status {
      std::lock_guard lock(mu);
      if (program.find("VORA Lumeo Setup") == std::string::npos) return {};  // the app window
      std::vector<std::string> call{program};
      call.insert(call.end(), args.begin(), args.end());
      elevated.push_back(call);
      // Read at the moment of the start, which proves that the hand-over file was written before
      // the installer was launched.
      if (auto h = base::ReadFile(base::PathOf(handoverFile()))) handover = *h;
      return answer;
    });
    app->WatchEvery = 50ms;
    t = std::thread([this] {
      (void)app->Serve();
      done = true;
    });
    // Waits up to about five seconds (500 times 10 ms) for the address, which post and get need
    // for their URLs.
    for (int i = 0; i < 500 && app->addr().empty(); i++) std::this_thread::sleep_for(10ms);
  }
  // Close lets Serve return so that the join can end; the starter is removed after that, since it
  // uses this object.
  ~Running() {
    app->Close();
    t.join();
    platform::SetStarter(nullptr);
  }
  // Leaves the status unchecked, so a refusal comes back as its body; no answer at all gives a
  // null Json.
  Json post(const std::string& path, const std::string& body = "{}") {
    httplib::Client c("http://" + app->addr());
    auto r = c.Post(path, {{"X-VORA-Token", app->token()}}, body, "application/json");
    return r ? Json::parse(r->body) : Json();
  }
  Json get(const std::string& path) {
    httplib::Client c("http://" + app->addr());
    auto r = c.Get(path, {{"X-VORA-Token", app->token()}});
    return r ? Json::parse(r->body) : Json();
  }
  // Polls the job until it is done and returns its last state, or a null Json after 1000 tries.
  Json finished(const std::string& id) {
    for (int i = 0; i < 1000; i++) {
      Json j = get("/api/job?id=" + id);
      if (j.value("done", false)) return j;
      std::this_thread::sleep_for(10ms);
    }
    return Json();
  }
};

TEST(UpdateInstall, DownloadsHandsOverStartsTheInstallerAndEnds) {
  TestFolders f;
  Site site;
  auto app = App::New("");
  site.trust(*app);
  // Without this the check at start could find the update first, and the refusal below would
  // depend on timing.
  app->CheckAtStart = false;
  Running r(app);
  Json refused = r.post("/api/update/install");
  EXPECT_EQ(refused["error"], "no update is waiting - click Check for updates first");
  ASSERT_TRUE(r.get("/api/update/check?force=1").contains("available"));

  Json job = r.post("/api/update/install");
  ASSERT_TRUE(job.contains("id")) << job.dump();
  Json end = r.finished(job["id"]);
  EXPECT_EQ(end["pct"], 100);
  EXPECT_FALSE(end.contains("error")) << end.dump();
  {
    std::lock_guard lock(r.mu);
    ASSERT_EQ(r.elevated.size(), 1u);
    fs::path installer = base::PathOf(platform::UserDir()) / "updates" / ("VORA Lumeo Setup " + kNext + ".exe");
    EXPECT_EQ(r.elevated[0], (std::vector<std::string>{base::PathText(installer), "/update"}));
    EXPECT_EQ(base::ReadFile(installer).value(), kInstaller);
    // The hand-over is the address, one space and the token of the instance that is ending.
    EXPECT_EQ(r.handover, app->addr() + " " + app->token());
  }
  // The program ends so that the installer can replace it, and no longer announces itself.
  for (int i = 0; i < 500 && !r.done; i++) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(r.done);
  EXPECT_FALSE(fs::exists(base::PathOf(runningFile())));
  EXPECT_TRUE(fs::exists(base::PathOf(handoverFile())));
}

TEST(UpdateInstall, SayingNoToTheWindowsPromptKeepsTheProgramRunning) {
  TestFolders f;
  Site site;
  auto app = App::New("");
  site.trust(*app);
  app->CheckAtStart = false;
  Running r(app);
  // Set before the install is asked for, as the starter returns it when the job launches the
  // installer.
  r.answer = base::Err("could not start the installer: The operation was canceled by the user.");
  ASSERT_TRUE(r.get("/api/update/check?force=1").contains("available"));
  Json end = r.finished(r.post("/api/update/install")["id"]);
  EXPECT_EQ(end["error"],
            "Windows permission was not given, so nothing was installed. Click Install update again and choose Yes "
            "when Windows asks");
  // A refused start takes the hand-over file away again; after a successful one it stays.
  EXPECT_FALSE(fs::exists(base::PathOf(handoverFile())));
  // Gives an exit that follows the job with a delay the time to show in done.
  std::this_thread::sleep_for(1700ms);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.post("/api/ping").value("ok", false), true);
}

TEST(UpdateInstall, AWrongChecksumStartsNothing) {
  TestFolders f;
  Site site;
  // Replaced after Site signed the feed, so the check still offers the update and the mismatch
  // comes out during the install.
  site.http.put("/vora-lumeo/VORA Lumeo Setup.exe", "MZ something else");
  auto app = App::New("");
  site.trust(*app);
  app->CheckAtStart = false;
  Running r(app);
  ASSERT_TRUE(r.get("/api/update/check?force=1").contains("available"));
  Json end = r.finished(r.post("/api/update/install")["id"]);
  EXPECT_EQ(end["error"], "the downloaded file does not match the signed update (checksum differs) - not installed");
  // Declared after r and so released before its destructor waits for the serving thread.
  std::lock_guard lock(r.mu);
  EXPECT_TRUE(r.elevated.empty());
  EXPECT_FALSE(fs::exists(base::PathOf(handoverFile())));
}

TEST(UpdateStartup, TheAutomaticCheckRunsOnlyWhenTheLastIsTwentyHoursOld) {
  struct Case {
    // No value means that no check was ever made, which counts as due; 21 hours is past the limit
    // of twenty and 19 is not.
    std::optional<std::chrono::hours> ago;
    bool off, checks;
  } cases[] = {{std::nullopt, false, true}, {21h, false, true}, {19h, false, false}, {std::nullopt, true, false}};
  for (const auto& c : cases) {
    TestFolders f;
    Site site;
    auto app = App::New("");
    site.trust(*app);
    app->UpdateCheckAfter = 10ms;
    app->cfg().UpdateCheckOff = c.off;
    // Set before Running starts serving, so that the check at start already sees it.
    if (c.ago) app->cfg().LastUpdateCheck = base::Time::UTC(base::Now() - *c.ago);
    Running r(app);
    if (c.checks) {
      // Polling without force does not fetch the feed, so the count of one below belongs to the
      // automatic check.
      for (int i = 0; i < 500 && !r.get("/api/update/check").contains("available"); i++)
        std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(r.get("/api/update/check").contains("available"));
    } else {
      // Thirty times the 10 ms delay set above, so a check that should not run would have been
      // counted by now.
      std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(site.http.count("/vora-lumeo/latest.json"), c.checks ? 1u : 0u)
        << (c.ago ? c.ago->count() : -1) << "h, off " << c.off;
  }
}

}  // namespace
}  // namespace lumeo::server
