#include "store/lock_file.h"

#include <charconv>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/time.h"
#include "store/files.h"
#include "store/store.h"

namespace lumeo::store {
namespace {

std::string newToken() { return RandomHex(16); }

bool stale(base::SysTime modified) { return base::Now() - modified > LockFile::kStale; }

// The lock was taken by a process of this computer that no longer runs: it ended (crashed) without
// releasing it, and nobody needs to wait for it to age.
bool ownerGone(std::string_view content) {
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= content.size();) {
    size_t end = content.find(' ', at);
    if (end == std::string_view::npos) end = content.size();
    parts.push_back(content.substr(at, end - at));
    at = end + 1;
  }
  // Only a whole content counts: one read while its writer was still writing it may end inside the
  // process id. The token is the last part and has its full length only when all was written.
  if (parts.size() != 4 || parts[3].size() != 32 ||
      parts[3].find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return false;
  std::string host = files::HostName();
  if (host.empty() || parts[0] != host) return false;
  long pid = 0;
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), pid);
  if (ec != std::errc() || end != parts[1].data() + parts[1].size() || pid <= 0) return false;
  if (pid == files::ProcessId()) return false;
  return !files::ProcessRunning(pid);
}

// Whether a lock as it was seen may be taken over.
bool abandoned(const files::Stamped& seen) { return stale(seen.modified) || ownerGone(seen.content); }

// Removes a file left by a process that died, unless it is replaced meanwhile: the file is moved
// aside under a name of this caller's and removed only when it is still the one that was judged
// stale; anything else goes back.
void removeDead(const std::string& path, const files::Stamped& seen, const std::string& token) {
  std::string aside = path + "." + token;
  if (!files::Rename(path, aside)) return;
  auto moved = files::ReadStamped(aside);
  if (moved && moved->content == seen.content && moved->modified == seen.modified) {
    files::Remove(aside);
  } else if (!files::Rename(aside, path)) {
    files::Remove(aside);
  }
}

}  // namespace

base::Error LockFile::Busy() const {
  return base::Errorf("the settings file is busy ({} exists) - try again", path_);
}

base::Status LockFile::Acquire() {
  Release();
  tookOver_ = false;
  token_ = newToken();
  std::string content = fmt::format("{} {} {} {}", files::HostName(), files::ProcessId(),
                                    base::FormatRFC3339(base::Time::Now()), token_);
  for (int i = 0; i < kTries; i++) {
    if (files::CreateExclusive(path_, content)) {
      content_ = std::move(content);
      return {};
    }
    auto seen = files::ReadStamped(path_);
    if (seen && abandoned(*seen)) {
      bool free = false;
      underBreaker([&] {
        // Another waiter may have taken it over since: look again. A lock already gone is left
        // to be taken by creating it: removing the path now could remove one a waiter has just
        // created. A lock that is there stays there while the breaker is held.
        auto again = files::ReadStamped(path_);
        if (again && !abandoned(*again)) return;
        if (again) files::Remove(path_);
        free = true;
      });
      if (free) {
        tookOver_ = true;
        continue;
      }
    }
    base::Sleep(kWait);
  }
  return base::Err(Busy());
}

bool LockFile::Held() const {
  if (content_.empty()) return false;
  auto now = files::ReadWhole(path_);
  return now && *now && **now == content_;
}

void LockFile::Release() {
  if (content_.empty()) return;
  auto removeOwn = [&] {
    if (Held()) files::Remove(path_);
  };
  // The breaker is held for a moment only; should it stay taken (its holder died), the lock is
  // removed without it rather than left for others to wait out.
  bool done = false;
  for (int i = 0; i < 20 && !done; i++) {
    done = underBreaker(removeOwn);
    if (!done) base::Sleep(std::chrono::milliseconds(5));
  }
  if (!done) removeOwn();
  content_.clear();
}

base::Status LockFile::WhileHeld(const std::function<base::Status()>& step) {
  // The breaker is held for a moment only; about a second covers many writers queueing for it.
  for (int i = 0; i < 200; i++) {
    base::Status result = base::Err(Busy());
    bool ran = underBreaker([&] {
      if (Held()) result = step();
    });
    if (ran) return result;
    base::Sleep(std::chrono::milliseconds(5));
  }
  return base::Err(Busy());
}

bool LockFile::underBreaker(const std::function<void()>& removal) {
  if (!files::CreateExclusive(breaker_, token_)) {
    auto seen = files::ReadStamped(breaker_);
    if (seen && stale(seen->modified)) removeDead(breaker_, *seen, token_);
    return false;
  }
  removal();
  files::Remove(breaker_);
  return true;
}

}  // namespace lumeo::store
