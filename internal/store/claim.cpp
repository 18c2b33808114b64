#include "store/claim.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/strings.h"

namespace lumeo::store {

using namespace std::chrono_literals;

std::string RunClaim::Name(std::string_view what, std::string_view db) {
  std::string name = "Claim." + std::string(what);
  if (!base::TrimView(db).empty()) name += "." + UpperName(base::Trim(db));
  return name;
}

Result<RunClaim> RunClaim::Take(const Ctx& ctx, Store& st, std::string name, std::string holder) {
  RunClaim out;
  out.st_ = &st;
  out.name_ = std::move(name);
  const base::Time now = base::Time::Now();
  auto left = ctx.Remaining();
  base::Duration hold = std::chrono::duration_cast<base::Duration>(left ? *left + kGrace : kWithoutDeadline);
  Claim mine{std::move(holder), now, base::Time::Local(now.utc + hold), RandomHex(16)};
  out.mine_ = base::DumpJson(base::Json(mine));

  // A claim that another writer changes between the read and the compare-and-set is read again.
  for (int attempt = 0; attempt < 3; attempt++) {
    auto all = TRY(st.Settings(ctx, out.name_));
    auto it = all.find(out.name_);
    std::string stored = it == all.end() ? std::string() : it->second;
    if (!base::TrimView(stored).empty()) {
      Claim theirs;
      auto j = base::ParseJson(stored);
      // A claim that cannot be read is taken over like a lapsed one: nothing says it still holds.
      if (j && base::FromJson(*j, theirs) && !theirs.Until.IsZero() && theirs.Until.utc > now.utc) {
        out.other_ = std::move(theirs);
        return out;
      }
    }
    if (TRY(st.ClaimSetting(ctx, out.name_, stored, out.mine_))) {
      out.held_ = true;
      return out;
    }
  }
  out.other_.By = "another run";
  return out;
}

RunClaim::RunClaim(RunClaim&& o) noexcept { *this = std::move(o); }

RunClaim& RunClaim::operator=(RunClaim&& o) noexcept {
  if (this != &o) {
    Release();
    st_ = o.st_;
    name_ = std::move(o.name_);
    mine_ = std::move(o.mine_);
    held_ = o.held_;
    other_ = std::move(o.other_);
    o.held_ = false;
  }
  return *this;
}

std::string RunClaim::OtherText() const {
  if (other_.At.IsZero()) return other_.By;
  base::Civil c = base::LocalCivil(other_.At.utc);
  return fmt::format("{} (since {:02}:{:02})", other_.By, c.hour, c.minute);
}

void RunClaim::Release() {
  if (!held_ || !st_) return;
  held_ = false;
  // Given back even when the run's own time is up; when that fails the claim lapses by itself.
  base::Ctx own = base::Ctx::Background().WithTimeout(30s);
  (void)st_->ClaimSetting(own, name_, mine_, "");
  own.Cancel();
}

}  // namespace lumeo::store
