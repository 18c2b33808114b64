// The lock file that serialises the writers of the hosted settings file across processes and
// computers. It holds "<host> <pid> <time> <token>"; the token is new for every taking, so the
// content tells one taking from every other.
//
// A lock file last modified more than 30 seconds ago, or one taken by a process of this computer
// that no longer runs, was left by a writer that ended without releasing it and is taken over. Lock files are removed, by a waiter taking over a stale one or by
// the owner releasing its own, only while holding the short-lived "<lock>.break" file (created
// exclusively like the lock itself): so a waiter that judged a lock stale looks again under it and
// never removes a lock that another waiter has meanwhile taken, and a release never removes a lock
// that is no longer its own. Only one of the waiters that meet a stale lock removes it, and they
// then compete for the lock by exclusive creation as usual.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"

namespace lumeo::store {

class LockFile {
 public:
  static constexpr int kTries = 100;
  static constexpr std::chrono::milliseconds kWait{100};
  static constexpr std::chrono::seconds kStale{30};

  explicit LockFile(std::string path) : path_(std::move(path)), breaker_(path_ + ".break") {}
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { Release(); }

  // Takes the lock: up to 100 tries, taking over a stale or abandoned lock at once and waiting
  // 100 ms after a live one; then "the settings file is busy (<lock> exists) - try again".
  base::Status Acquire();
  // The lock file still holds what Acquire wrote (a writer that stalled past the staleness limit
  // may have lost it).
  bool Held() const;
  // Removes the lock file when it is still ours; does nothing when the lock is not held.
  void Release();
  // Runs step only while the lock is still ours, holding the breaker so that no waiter can take the
  // lock over meanwhile: a writer whose lock was taken over (it stalled, or the other's clock runs
  // ahead) publishes nothing, and the writer that took over loads only after any publication of
  // the one before. Answers Busy() when the lock is no longer held or the breaker stays taken.
  base::Status WhileHeld(const std::function<base::Status()>& step);
  // This taking's own random token, for names that must not clash with another writer's.
  const std::string& Token() const { return token_; }
  // Acquire removed a stale lock left by another writer.
  bool TookOver() const { return tookOver_; }

  base::Error Busy() const;

 private:
  // Runs removal while holding the breaker; false when another process holds it.
  bool underBreaker(const std::function<void()>& removal);

  std::string path_;
  std::string breaker_;
  std::string token_;
  std::string content_;  // empty while not taken
  bool tookOver_ = false;
};

}  // namespace lumeo::store
