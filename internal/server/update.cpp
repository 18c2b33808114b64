// Program updates: the check (on demand and at start), where updates come from, the install job
// with the hand-over to the next instance, and the release notes.
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/embed.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "server/app.h"

namespace lumeo::server {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Replaces the platform's error text in installUpdate when the elevated start fails with a message
// that contains "cancel"; the log still gets the original text.
constexpr std::string_view kNotGiven =
    "Windows permission was not given, so nothing was installed. Click Install update again and choose Yes when "
    "Windows asks";

// Body of a POST to update/settings. SiteWide decides where Source is stored: in the shared
// Update.Source setting, or in this computer's config when the flag is absent.
struct settingsBody {
  std::string Source;
  bool SiteWide = false;
  bool AutoCheck = false;  // absent: the automatic check goes off
};
LUMEO_JSON(settingsBody, LUMEO_FIELD("source", Source), LUMEO_FIELD("siteWide", SiteWide),
           LUMEO_FIELD("autoCheck", AutoCheck))

std::string updatesDir() { return base::PathText(base::PathOf(platform::UserDir()) / "updates"); }

}  // namespace

// The keys "available" and "error" are present only when they have something to say. checkUpdate
// fills at most one of them, so neither key means that the check found nothing newer.
void to_json(Json& j, const updateInfo& u) {
  j = Json{{"current", u.Current}};
  if (u.Available) j["available"] = *u.Available;
  if (!u.Error.empty()) j["error"] = u.Error;
  j["source"] = u.Source;
  j["checkedAt"] = u.CheckedAt;
}

// Missing or unreadable notes give an empty list, not an error, and an entry that does not parse
// is skipped while the others are kept.
std::vector<whatsNew> releaseNotes() {
  std::vector<whatsNew> out;
  auto text = base::Embedded("web/help/whatsnew.json");
  if (!text) return out;
  auto j = base::ParseJson(*text);
  if (!j || !j->is_array()) return out;
  for (const auto& e : *j) {
    whatsNew w;
    if (base::FromJson(e, w)) out.push_back(std::move(w));
  }
  return out;
}

// What updates are checked against: the key and the default feed of the machine policy, which
// only an administrator may set, else the program's own. config.json, which every user of the
// computer may change, names neither; an update key found there is ignored, and the log says so.
Result<update::Feeds> App::feeds() {
  config::Policy policy = config::MachinePolicy();
  update::Feeds f;
  // An unusable key ends the function here. checkUpdate then reports the error and never gets as
  // far as update::Check.
  f.key = TRY(update::UpdateKey(policy.UpdateKey));
  f.primary = policy.UpdateFeed.empty() ? FeedPrimary : policy.UpdateFeed;
  // A feed in the machine policy replaces both addresses: the fallback is left empty instead of
  // naming the program's own.
  f.fallback = policy.UpdateFeed.empty() ? FeedFallback : std::string();
  std::string ignored;
  {
    // The value is copied under the lock, so that the log line below is written without holding
    // it.
    auto lock = cfg_.Lock();
    ignored = base::Trim(cfg_.UpdateKey);
  }
  if (!ignored.empty())
    base::LogLine(fmt::format("update check: the update key in config.json (updateKey) is ignored, as every user of "
                              "this computer may change that file - updates are checked with {}",
                              policy.UpdateKey.empty() ? "the program's own key" : "the key of the machine policy"));
  return f;
}

std::string App::defaultFeed() const {
  std::string policy = config::MachinePolicy().UpdateFeed;
  return policy.empty() ? FeedPrimary : policy;
}

// The first level with a non-blank source wins: the site setting, then this computer's config,
// then the default. The second value names the level for the settings page. With a blank site
// setting and " D:\feed " in the config the result is "D:\feed" and "pc".
std::pair<std::string, std::string> App::updateSource(const base::Ctx& ctx) {
  std::shared_ptr<Client> c;
  {
    // Only the pointer is copied under mu_. The setting is read without the lock, and the copy
    // keeps the client alive if client_ is replaced meanwhile.
    std::lock_guard lock(mu_);
    c = client_;
  }
  if (c) {
    std::string site = base::Trim(c->Setting(ctx, "Update.Source"));
    if (!site.empty()) return {site, "site"};
  }
  std::string pc;
  {
    auto lock = cfg_.Lock();
    pc = base::Trim(cfg_.UpdateSource);
  }
  if (!pc.empty()) return {pc, "pc"};
  return {defaultFeed(), "default"};
}

// Does not fail: an unusable key or an unreachable feed ends up in Error, and the result is still
// kept and time-stamped.
updateInfo App::checkUpdate(const base::Ctx& ctx) {
  updateInfo info;
  info.Current = std::string(config::kVersion);
  info.Source = updateSource(ctx).first;
  info.CheckedAt = base::Time::Now();
  if (auto f = feeds(); !f) {
    info.Error = f.error().text();
  } else {
    auto m = update::Check(ctx, info.Source, *f);
    if (!m) info.Error = m.error().text();
    else if (update::Newer(m->Version, config::kVersion)) info.Available = *m;
  }
  {
    // A failed check replaces the last result too, so update/install finds no waiting update until
    // a check succeeds again.
    std::lock_guard lock(mu_);
    lastCheck_ = info;
  }
  {
    // The time is set after a failure as well, so startupCheck also waits its 20 hours then. A
    // config that cannot be saved does not fail the check.
    auto lock = cfg_.Lock();
    cfg_.LastUpdateCheck = base::Time::Now();
  }
  (void)cfg_.Save();
  return info;
}

void App::startupCheck() {
  if (!pause(UpdateCheckAfter)) return;
  {
    auto lock = cfg_.Lock();
    if (cfg_.UpdateCheckOff) return;
    // A last check 19 hours ago is recent enough and one 21 hours ago is not. A zero time means
    // that no check was recorded, so one is made.
    if (!cfg_.LastUpdateCheck.IsZero() && base::Now() - cfg_.LastUpdateCheck.utc < 20h) return;
  }
  base::Ctx c = life_.WithTimeout(20s);
  updateInfo info = checkUpdate(c);
  if (!info.Error.empty()) base::LogLine("update check: " + info.Error);
}

// Runs on the detached thread started by update/install and reports only through the job with this
// id. The manifest is a copy, since a fresher release may take its place.
void App::installUpdate(std::string id, update::Manifest m) {
  base::Ctx c = life_.WithTimeout(20min);
  // A release published since the check replaces the one that was found.
  if (auto f = feeds())
    if (auto fresh = update::Check(c, updateSource(c).first, *f); fresh && !update::Newer(m.Version, fresh->Version))
      m = *fresh;
  // Built after the possible replacement above, so that the job names the version really
  // downloaded.
  std::string label = config::VersionLabel(m.Version);
  setJob(id, [&](Job& j) {
    j.Step = "Downloading version " + label;
    j.Pct = 10;
  });
  // Starts below zero so that 0% is reported too; after that the job is touched only when the
  // whole percentage changes.
  int shown = -1;
  auto progress = [&](int64_t done, int64_t total) {
    // Without a known size there is no percentage, and the division below would be by zero.
    if (total <= 0) return;
    int pct = int(done * 100 / total);
    if (pct == shown) return;
    shown = pct;
    std::string step = fmt::format("Downloading version {}: {}% ({:.1f} of {:.1f} MB)", label, pct,
                                   double(done) / 1048576.0, double(total) / 1048576.0);
    setJob(id, [&](Job& j) {
      j.Step = step;
      // The download fills the bar from 10 to 90: at 50% it shows 10 + 50 * 80 / 100 = 50.
      j.Pct = 10 + pct * 80 / 100;
    });
  };
  (void)platform::MakeOwnFolder(base::PathOf(platform::UserDir()));
  auto path = update::Download(c, m, updatesDir(), progress);
  std::string error;
  bool started = false;
  if (!path) {
    error = path.error().text();
  } else {
    setJob(id, [&](Job& j) {
      j.Step = "Verified. Starting the installer - approve the Windows prompt";
      j.Pct = 90;
    });
    // Written before the installer starts, so that the file is there when the new version comes
    // up. A failed start removes it again.
    writeHandover(addr_, token_);
    if (auto st = platform::RunElevated(*path, "/update"); !st) {
      std::error_code ec;
      fs::remove(base::PathOf(handoverFile()), ec);
      error = st.error().text();
      if (base::ToLower(error).find("cancel") != std::string::npos) error = std::string(kNotGiven);
      base::LogLine("update: " + st.error().text());
    } else {
      started = true;
    }
  }
  // Done is set on success and failure alike; an empty Error means that the installer was started.
  setJob(id, [&](Job& j) {
    j.Done = true;
    j.Pct = 100;
    j.Error = error;
  });
  {
    // Cleared only after the job is marked done. Until then another install request is answered
    // with this job.
    std::lock_guard lock(mu_);
    installJob_.clear();
  }
  if (!started) return;
  base::LogLine("update: installer for " + m.Version + " started - exiting");
  // The page learns that the job is done before the program goes; then the installer may replace
  // the program file and start the new version, which takes over the address and token.
  std::thread([self = shared_from_this()] {
    // The captured shared pointer keeps the App alive on this detached thread until Close has
    // returned.
    base::Sleep(1500ms);
    std::error_code ec;
    fs::remove(base::PathOf(runningFile()), ec);
    self->Close();
  }).detach();
}

void App::updateRoutes(const Reg& reg) {
  reg("update/check", [this](Request& r) -> Result<Json> {
    base::Ctx c = ctx(r, 30s);
    // Only force=1 runs a new check; otherwise the last result is returned, or just the version
    // and source if there is none yet.
    if (r.Query("force") == "1") return Json(checkUpdate(c));
    {
      std::lock_guard lock(mu_);
      if (lastCheck_) return Json(*lastCheck_);
    }
    updateInfo none;
    none.Current = std::string(config::kVersion);
    none.Source = updateSource(c).first;
    return Json(none);
  });

  reg("update/settings", [this](Request& r) -> Result<Json> {
    base::Ctx c = ctx(r, 30s);
    if (r.method == "POST") {
      settingsBody b;
      TRY(decode(r, b));
      TRY(checkName("update source", b.Source, 2000));
      std::string src = base::Trim(b.Source);
      if (b.SiteWide) {
        // The shared setting is written first: without a connection the request ends here and this
        // computer's config stays as it was.
        auto client = TRY(conn());
        TRY(client->SetSettings(c, {{"Update.Source", src}}));
      }
      {
        auto lock = cfg_.Lock();
        cfg_.UpdateCheckOff = !b.AutoCheck;
        // A site-wide save leaves this computer's own source alone. It applies again once the site
        // setting is blank.
        if (!b.SiteWide) cfg_.UpdateSource = src;
      }
      TRY(cfg_.Save());
    }
    // updateSource locks cfg_ itself, so it has to run before the lock on the next line is taken.
    auto [source, level] = updateSource(c);
    auto lock = cfg_.Lock();
    return Json{{"source", source},         {"level", level},
                {"autoCheck", !cfg_.UpdateCheckOff}, {"default", defaultFeed()},
                {"pcSource", cfg_.UpdateSource},     {"current", std::string(config::kVersion)}};
  });

  reg("update/install", [this](Request&) -> Result<Json> {
    Job j;
    j.ID = randHex(6);
    update::Manifest m;
    {
      // The look for a running job and the entry of the new one happen under one lock, so two
      // requests at the same moment cannot both start an install.
      std::lock_guard lock(mu_);
      // A second request while an install runs follows the same job: two downloads of one file
      // would write over each other.
      if (!installJob_.empty()) {
        auto it = jobs_.find(installJob_);
        if (it != jobs_.end()) return Json(it->second);
      }
      if (!lastCheck_ || !lastCheck_->Available) return base::Err("no update is waiting - click Check for updates first");
      m = *lastCheck_->Available;
      jobs_[j.ID] = j;
      installJob_ = j.ID;
    }
    std::thread([self = shared_from_this(), id = j.ID, man = m] { self->installUpdate(id, man); }).detach();
    return Json(j);
  });

  reg("whatsnew", [this](Request& r) -> Result<Json> {
    if (r.method == "POST") {
      {
        auto lock = cfg_.Lock();
        cfg_.LastSeenVersion = std::string(config::kVersion);
      }
      TRY(cfg_.Save());
      return Json{{"ok", true}};
    }
    auto notes = releaseNotes();
    std::string since = r.Query("since");
    if (since.empty()) return Json(notes);
    Json out = Json::array();
    // Keeps versions after "since" up to the running one: with since 1.2 and version 1.4 running,
    // the notes of 1.3 and 1.4 are kept, those of 1.2 and 1.5 are not.
    for (const auto& w : notes)
      if (config::Newer(w.Version, since) && !config::Newer(w.Version, config::kVersion)) out.push_back(w);
    // Null instead of an empty list when no version qualifies; without "since" the whole list is
    // returned, even when empty.
    if (out.empty()) return Json(nullptr);
    return out;
  });
}

}  // namespace lumeo::server
