#include "store/lock_file.h"

#include <random>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/time.h"
#include "store/files.h"

namespace lumeo::store {
namespace {

std::string newToken() {
  std::random_device rd;
  std::string bytes;
  for (int i = 0; i < 4; i++) {
    uint32_t v = rd();
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  return base::HexEncode(bytes);
}

}  // namespace

base::Error LockFile::Busy() const {
  return base::Errorf("the settings file is busy ({} exists) - try again", path_);
}

base::Status LockFile::Acquire() {
  std::string token = newToken();
  std::string content = fmt::format("{} {} {} {}", files::HostName(), files::ProcessId(),
                                    base::FormatRFC3339(base::Time::Now()), token);
  aside_ = path_ + "." + token;
  for (int i = 0; i < kTries; i++) {
    if (files::CreateExclusive(path_, content)) {
      content_ = std::move(content);
      return {};
    }
    auto modified = files::ModifiedAt(path_);
    if (modified && base::Now() - *modified > kStale) {
      auto seen = files::ReadWhole(path_);
      if (seen && *seen && removeIfHolds(**seen)) continue;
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
  removeIfHolds(content_);
  content_.clear();
}

bool LockFile::removeIfHolds(const std::string& expected) const {
  if (!files::Rename(path_, aside_)) return false;
  auto moved = files::ReadWhole(aside_);
  if (moved && *moved && **moved == expected) {
    files::Remove(aside_);
    return true;
  }
  // Not the lock we meant: it belongs to a live writer, so it goes back where it was.
  if (!files::Rename(aside_, path_)) files::Remove(aside_);
  return false;
}

}  // namespace lumeo::store
