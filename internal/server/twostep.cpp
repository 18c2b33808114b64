// Two-step sign-in and IT's list and reset of it.
#include "server/twostep.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/strings.h"
#include "server/app.h"
#include "store/store.h"
#include "totp/totp.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kPrefix = "TwoStep.";
constexpr int kMaxFails = 5;
constexpr auto kLockFor = 15min;

// Sign-ins of one process go through the record one at a time, so that two requests cannot both
// accept the same code.
std::mutex checkMu;

std::string hhmm(const base::Time& t) {
  base::Civil c = base::LocalCivil(t.utc);
  return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

}  // namespace

base::Result<std::map<std::string, std::string>> clientSettings::Settings(const base::Ctx& ctx, std::string_view prefix) {
  return c_.Settings(ctx, prefix);
}
base::Status clientSettings::SetSettings(const base::Ctx& ctx, const std::map<std::string, std::string>& values) {
  return c_.SetSettings(ctx, values);
}

std::string twoStepKey(std::string_view user) {
  std::string name = store::UpperName(base::Trim(user));
  if (name.size() > 80) {
    size_t cut = 80;
    // Back to the start of the character that the 80th byte belongs to, unless it ends there.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;
    name.resize(cut);
  }
  return std::string(kPrefix) + name;
}

base::Result<twoStepRec> loadTwoStep(const base::Ctx& ctx, settingsRW& rw, std::string_view user) {
  std::string key = twoStepKey(user);
  auto values = TRY(rw.Settings(ctx, key));
  twoStepRec rec;
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return rec;
  auto j = base::ParseJson(it->second);
  if (!j || !j->is_object()) return base::Fail("the two-step record of {} cannot be read", base::Trim(user));
  if (auto st = base::FromJson(*j, rec); !st)
    return base::Fail("the two-step record of {} cannot be read: {}", base::Trim(user), st.error().text());
  return rec;
}

base::Status saveTwoStep(const base::Ctx& ctx, settingsRW& rw, std::string_view user, const twoStepRec& rec) {
  return rw.SetSettings(ctx, {{twoStepKey(user), base::DumpJson(Json(rec))}});
}

base::Status verifyTwoStep(const base::Ctx& ctx, settingsRW& rw, std::string_view user, twoStepRec& rec,
                           const std::string& secret, std::string_view code, base::SysTime now, bool setup) {
  if (now < rec.Lock.utc)
    return base::Fail("too many wrong codes - wait until {} and try again, or ask IT to reset your two-step sign-in",
                      hhmm(rec.Lock));
  int64_t step = totp::Match(secret, code, now);
  if (step < 0 || step <= rec.Last) {
    if (++rec.Fails >= kMaxFails) {
      rec.Lock = base::Time::UTC(now + std::chrono::duration_cast<base::Duration>(kLockFor));
      rec.Fails = 0;
    }
    (void)saveTwoStep(ctx, rw, user, rec);
    return base::Err("that code is not right - type the newest six-digit code from your authenticator app");
  }
  rec.Last = step;
  rec.Fails = 0;
  rec.Lock = base::Time{};
  rec.SignIns++;
  if (setup) {
    rec.On = true;
    rec.Secret = secret;
    rec.Pending.clear();
    rec.Since = base::IsoDate(base::LocalCivil(now));
  }
  if (auto st = saveTwoStep(ctx, rw, user, rec); !st)
    return base::Fail("two-step sign-in could not be recorded: {}", st.error().text());
  return {};
}

base::Result<std::optional<twoStepAnswer>> twoStepCheck(const base::Ctx& ctx, settingsRW& rw, std::string_view user,
                                                        std::string_view code, base::SysTime now) {
  std::lock_guard lock(checkMu);
  auto loaded = loadTwoStep(ctx, rw, user);
  if (!loaded) return base::Fail("two-step sign-in could not be prepared: {}", loaded.error().text());
  twoStepRec rec = std::move(*loaded);
  bool blank = base::Trim(code).empty();
  if (rec.On) {
    if (blank) return twoStepAnswer{"code", std::string(user), "", ""};
    TRY(verifyTwoStep(ctx, rw, user, rec, rec.Secret, code, now, false));
    return std::nullopt;
  }
  if (rec.SignIns >= 1) {
    if (rec.Pending.empty()) {
      rec.Pending = totp::NewSecret();
      if (auto st = saveTwoStep(ctx, rw, user, rec); !st)
        return base::Fail("two-step sign-in could not be prepared: {}", st.error().text());
    }
    twoStepAnswer a{"setup", std::string(user), rec.Pending, totp::URI(kProduct, user, rec.Pending)};
    if (blank) return a;
    std::string pending = rec.Pending;
    TRY(verifyTwoStep(ctx, rw, user, rec, pending, code, now, true));
    return std::nullopt;
  }
  rec.SignIns = 1;
  if (auto st = saveTwoStep(ctx, rw, user, rec); !st)
    return base::Fail("two-step sign-in could not be prepared: {}", st.error().text());
  return std::nullopt;
}

namespace {
struct resetReq {
  std::string Reset;
};
LUMEO_JSON(resetReq, LUMEO_FIELD("Reset", Reset))
}  // namespace

Result<Json> App::authTwoStep(Request& r) {
  std::shared_ptr<Client> c = TRY(conn());
  TRY(needAdmin());
  base::Ctx cx = ctx(r, 20s);
  clientSettings rw(*c);
  if (r.method == "POST") {
    resetReq in;
    TRY(decode(r, in));
    TRY(checkName("username", in.Reset, 100));
    std::string name = base::Trim(in.Reset);
    if (name.empty()) return base::Err("choose the user to reset");
    twoStepRec fresh;
    fresh.SignIns = 1;
    TRY(saveTwoStep(cx, rw, name, fresh));
  }
  auto values = TRY(c->Settings(cx, kPrefix));
  struct row {
    std::string user;
    Json j;
  };
  std::vector<row> rows;
  base::SysTime now = base::Now();
  for (const auto& [key, value] : values) {
    if (!key.starts_with(kPrefix) || value.empty()) continue;
    auto j = base::ParseJson(value);
    twoStepRec rec;
    if (!j || !j->is_object() || !base::FromJson(*j, rec)) continue;
    std::string user = key.substr(kPrefix.size());
    Json out = Json{{"user", user}, {"on", rec.On}};
    if (!rec.Since.empty()) out["since"] = rec.Since;
    if (now < rec.Lock.utc) out["locked"] = true;
    rows.push_back({user, std::move(out)});
  }
  std::sort(rows.begin(), rows.end(), [](const row& a, const row& b) { return a.user < b.user; });
  Json list = Json::array();
  for (row& x : rows) list.push_back(std::move(x.j));
  return list;
}

}  // namespace lumeo::server
