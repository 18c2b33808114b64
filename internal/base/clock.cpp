/*
 * Supplies the process-wide clock and local zone, creating the system versions on first use and
 * letting SetClock and SetZone swap in others. One mutex guards both pointers; the objects do
 * their own locking where they need it. FakeClock keeps a wall and a steady time that move
 * together except in Set.
 */
#include "base/clock.h"

#include <ctime>
#include <thread>

namespace lumeo::base {
namespace {

class SystemClock : public Clock {
 public:
  SysTime Now() override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
  void Sleep(Duration d) override {
    // Zero or a negative duration returns at once.
    if (d.count() > 0) std::this_thread::sleep_for(d);
  }
};

// The offset is the local wall time read back as if it were UTC, minus the instant: only the C
// library's localtime is needed, which every system has (it is not reentrant, hence the lock).
class SystemZone : public LocalZone {
 public:
  int OffsetAt(SysTime t) override {
    std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    std::tm tm{};
    {
      // localtime returns a pointer to shared storage, so the result is copied before the lock is
      // released.
      std::lock_guard lock(mu_);
      const std::tm* local = std::localtime(&secs);
      if (!local) return 0;
      tm = *local;
    }
    auto day = std::chrono::sys_days(std::chrono::year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday);
    long long wall = std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() +
                     tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
    // At 12:00 UTC with a local time of 14:00 this gives 7200.
    return static_cast<int>(wall - static_cast<long long>(secs));
  }

 private:
  std::mutex mu_;
};

std::mutex g_mu;
std::shared_ptr<Clock> g_clock;
std::shared_ptr<LocalZone> g_zone;

std::shared_ptr<Clock> systemClock() {
  static auto c = std::make_shared<SystemClock>();
  return c;
}
std::shared_ptr<LocalZone> systemZone() {
  static auto z = std::make_shared<SystemZone>();
  return z;
}

}  // namespace

Clock& clock() {
  std::lock_guard lock(g_mu);
  if (!g_clock) g_clock = systemClock();
  // The lock covers the lookup only. The reference does not keep the clock alive, so replacing it
  // while a caller still uses it can leave that reference dangling.
  return *g_clock;
}

LocalZone& zone() {
  std::lock_guard lock(g_mu);
  if (!g_zone) g_zone = systemZone();
  return *g_zone;
}

void SetClock(std::shared_ptr<Clock> c) {
  std::lock_guard lock(g_mu);
  g_clock = c ? std::move(c) : systemClock();
}

void SetZone(std::shared_ptr<LocalZone> z) {
  std::lock_guard lock(g_mu);
  g_zone = z ? std::move(z) : systemZone();
}

SteadyTime Clock::Steady() {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

SteadyTime FakeClock::Steady() {
  std::lock_guard lock(mu_);
  return steady_;
}

SysTime FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::Sleep(Duration d) {
  Advance(d);
  // Let other threads run, as a real sleep would.
  std::this_thread::yield();
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
  steady_ += d;
}

void FakeClock::Set(SysTime t) {
  std::lock_guard lock(mu_);
  // steady_ stays put, so waits measured on it are unaffected.
  now_ = t;
}

}  // namespace lumeo::base
