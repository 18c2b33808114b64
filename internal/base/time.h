// Points in time with the zone offset they are shown in, RFC 3339 text (as stored in JSON
// files and answers), and civil (calendar) dates and times.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace lumeo::base {

// 0001-01-01T00:00:00Z, the value of a point in time that was never set.
inline constexpr SysTime kZeroTime{std::chrono::microseconds(-62135596800LL * 1000000LL)};

// A calendar date and time of day, with no zone.
struct Civil {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int micro = 0;
  bool operator==(const Civil&) const = default;
};

struct Time {
  SysTime utc = kZeroTime;
  int offset = 0;  // seconds east of UTC in which the time is shown

  bool IsZero() const { return utc == kZeroTime; }
  static Time UTC(SysTime t) { return Time{t, 0}; }
  // The instant shown in the local zone of base::zone().
  static Time Local(SysTime t);
  static Time Now() { return Local(base::Now()); }
  Civil ToCivil() const;
  bool operator==(const Time& o) const { return utc == o.utc; }
  auto operator<=>(const Time& o) const { return utc <=> o.utc; }
};

// The instant of a civil time at a given offset.
SysTime FromCivil(const Civil& c, int offsetSeconds);
// The instant of a civil time in the local zone.
SysTime FromLocalCivil(const Civil& c);
// The civil form of an instant at an offset / in the local zone.
Civil ToCivil(SysTime t, int offsetSeconds);
Civil LocalCivil(SysTime t);

// RFC 3339 with fractional seconds only as far as needed and "Z" for a zero offset:
// 2025-03-01T09:30:00.5+02:00, 0001-01-01T00:00:00Z.
std::string FormatRFC3339(const Time& t);
// Accepts what FormatRFC3339 writes (any fraction length, "Z" or "z", ±hh:mm).
Result<Time> ParseRFC3339(std::string_view text);

// Days in a month (1..12) of a year.
int DaysInMonth(int year, int month);
// A civil date moved by a number of days.
Civil AddDays(const Civil& c, int days);
// "2006-01-02" of a civil date.
std::string IsoDate(const Civil& c);
// Parses "yyyy-mm-dd" into a civil date (time zero).
Result<Civil> ParseIsoDate(std::string_view text);

}  // namespace lumeo::base
