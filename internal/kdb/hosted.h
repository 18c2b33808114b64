// The hosted session state of a client: internal to the module, shown to its tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "kdb/db.h"

namespace lumeo::kdb {

// A lock that may be released on another thread than the one that took it (a lease can travel),
// granted in the order of arrival.
class ticketLock {
 public:
  void lock() {
    std::unique_lock l(m_);
    uint64_t mine = next_++;
    cv_.wait(l, [&] { return serving_ == mine; });
  }
  void unlock() {
    {
      std::lock_guard l(m_);
      serving_++;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t next_ = 0, serving_ = 0;
};

struct hostedSession {
  ticketLock mu;  // held from a report's Engine until its release
  Conn conn;      // the prepared session; absent until the first report
  std::string groups;  // fingerprint of the groups copied into the session
  base::SysTime created;
  std::vector<std::string> batches;  // what prepares a session
};

}  // namespace lumeo::kdb
