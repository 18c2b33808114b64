// The lock file that serialises the writers of the hosted settings file across processes and
// computers. It holds "<host> <pid> <time> <token>"; the token is new for every taking, so the
// content tells one taking from every other.
//
// A lock file older than 30 seconds is left by a writer that ended without releasing it and is
// taken over. The take-over moves the lock file aside under a name of its own and checks that what
// it moved is the very lock it judged stale: of several waiters only the one that moved that lock
// removes it, and a live lock moved by mistake is put back. A release removes only the lock file
// that still holds its own content, and a holder checks that it still holds the lock before it
// publishes a change.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace lumeo::store {

class LockFile {
 public:
  static constexpr int kTries = 100;
  static constexpr std::chrono::milliseconds kWait{100};
  static constexpr std::chrono::seconds kStale{30};

  explicit LockFile(std::string path) : path_(std::move(path)) {}
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock: up to 100 tries, taking over a stale lock at once and waiting 100 ms after a
  // live one; then "the settings file is busy (<lock> exists) - try again".
  base::Status Acquire();
  // The lock file still holds what Acquire wrote.
  bool Held() const;
  // Removes the lock file when it is still ours; safe to call more than once.
  void Release();

  const std::string& Path() const { return path_; }
  base::Error Busy() const;

 private:
  // Moves the lock file aside and removes it when it held exactly expected, else puts it back.
  bool removeIfHolds(const std::string& expected) const;

  std::string path_;
  std::string content_;  // empty while not taken
  std::string aside_;
};

}  // namespace lumeo::store
