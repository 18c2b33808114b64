// The one clock, sleep and local zone of all time-based code. Production code asks for the current
// time, sleeps and converts to local time only through these, so tests can run on fixed dates and
// zones and step time forward without waiting.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace lumeo::base {

using SysTime = std::chrono::sys_time<std::chrono::microseconds>;
using Duration = std::chrono::microseconds;
// A point of the monotonic clock: it only moves forward, whatever is done to the wall clock, so
// waits and deadlines measured on it are not cut short or stretched by a clock change.
using SteadyTime = std::chrono::time_point<std::chrono::steady_clock, Duration>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() = 0;
  // The monotonic clock (the system's steady clock unless a clock of its own says otherwise).
  virtual SteadyTime Steady();
  // Sleeps for d (a fake clock may advance itself instead of waiting).
  virtual void Sleep(Duration d) = 0;
};

class LocalZone {
 public:
  virtual ~LocalZone() = default;
  // Offset of local time from UTC at the given instant, in seconds (east positive).
  virtual int OffsetAt(SysTime t) = 0;
};

// The process-wide instances; the defaults are the system clock and the system's zone.
Clock& clock();
LocalZone& zone();
// Replaces them (tests); null restores the system's. Not meant to race with running code.
void SetClock(std::shared_ptr<Clock> c);
void SetZone(std::shared_ptr<LocalZone> z);

inline SysTime Now() { return clock().Now(); }
inline SteadyTime SteadyNow() { return clock().Steady(); }
inline void Sleep(Duration d) { clock().Sleep(d); }

// A clock for tests: starts at a given instant; Sleep and Advance move both clocks without
// waiting, Set moves only the wall clock, as a change of the system time does.
class FakeClock : public Clock {
 public:
  explicit FakeClock(SysTime start) : now_(start) {}
  SysTime Now() override;
  SteadyTime Steady() override;
  void Sleep(Duration d) override;
  void Advance(Duration d);
  void Set(SysTime t);

 private:
  std::mutex mu_;
  SysTime now_;
  SteadyTime steady_{};
};

// A zone at a fixed offset from UTC (tests).
class FixedZone : public LocalZone {
 public:
  explicit FixedZone(int offsetSeconds) : offset_(offsetSeconds) {}
  int OffsetAt(SysTime) override { return offset_; }

 private:
  int offset_;
};

}  // namespace lumeo::base
