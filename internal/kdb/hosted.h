// The hosted sessions of a client: internal to the module, shown to its tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/ctx.h"
#include "base/result.h"
#include "kdb/db.h"

namespace lumeo::kdb {

// One prepared session: a dedicated connection on which the install scripts were replayed as
// temporary objects.
struct hostedConn {
  Conn conn;
  std::string groups;  // fingerprint of the groups copied into it
  base::SysTime created;
};

// The sessions of a client in hosted mode. A read takes one for itself alone, from the moment it
// is sent until its rows are closed, inside a transaction that is rolled back when it is given
// back; reports therefore take turns read by read, not report by report. Up to limit sessions
// are prepared, the second only when a read finds the first one busy, so that a long report
// (a pack) and a short one (a statement) run side by side. Waits for a session are granted in
// the order of arrival and end with the waiter's context.
struct hostedSession {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<hostedConn>> idle;  // prepared and free; the most recently used last
  int open = 0;       // prepared, being prepared or lent
  int limit = 2;
  bool closed = false;
  std::deque<uint64_t> queue;  // the tickets of the waiting reads, oldest first
  uint64_t next = 0;
  std::vector<std::string> batches;  // what prepares a session

  // A session for one read: a prepared one, or null with a place to prepare one in; the
  // context's error when it ends first.
  base::Result<std::unique_ptr<hostedConn>> take(const base::Ctx& ctx);
  // Gives a session back for the next read, or (null, or broken) frees its place.
  void give(std::unique_ptr<hostedConn> c, bool reuse);
  // Closes the free sessions now and the lent ones when they come back.
  void close();
  // Whether a session was prepared or is being prepared.
  bool any();
};

}  // namespace lumeo::kdb
