/*
 * Converts between instants, calendar fields and their text forms. An instant is held in UTC; an
 * offset in seconds is added to get calendar fields and subtracted to get back, and zone()
 * supplies that offset for local time. The parsers check ranges before they hand the fields on,
 * since FromCivil checks none itself.
 */
#include "base/time.h"

#include <charconv>
#include <fmt/format.h>

namespace lumeo::base {
namespace {

using namespace std::chrono;

// Reads exactly n digits at pos; text that ends too soon gives false, and out is written only on
// success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; i++) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

Time Time::Local(SysTime t) { return Time{t, zone().OffsetAt(t)}; }

Civil Time::ToCivil() const { return base::ToCivil(utc, offset); }

SysTime FromCivil(const Civil& c, int offsetSeconds) {
  year_month_day ymd{year{c.year}, month{static_cast<unsigned>(c.month)}, day{static_cast<unsigned>(c.day)}};
  sys_days days{ymd};
  auto t = time_point_cast<microseconds>(days) + hours(c.hour) + minutes(c.minute) + seconds(c.second) +
           microseconds(c.micro);
  // Fields read at an offset are ahead of UTC by it: 09:00 at 7200 seconds becomes 07:00 UTC.
  return t - seconds(offsetSeconds);
}

SysTime FromLocalCivil(const Civil& c) {
  // The offset depends on the instant; two rounds settle it except inside a DST gap.
  SysTime guess = FromCivil(c, 0);
  // The first round reads the fields as if they were UTC, which can land on the wrong side of a
  // change. In a zone going from +1 to +2 hours at 01:00 UTC, local 01:30 first gets +2, giving
  // 23:30 the day before; the offset there is +1, so the second round gives 00:30 UTC.
  int off = zone().OffsetAt(guess);
  SysTime t = FromCivil(c, off);
  int off2 = zone().OffsetAt(t);
  if (off2 != off) t = FromCivil(c, off2);
  return t;
}

Civil ToCivil(SysTime t, int offsetSeconds) {
  auto local = t + seconds(offsetSeconds);
  // Rounding down, not towards zero, keeps the rest of the day non-negative before 1970: one
  // second before the epoch is 23:59:59 on 1969-12-31.
  auto days = floor<std::chrono::days>(local);
  year_month_day ymd{days};
  auto rest = local - days;
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  auto us = duration_cast<microseconds>(rest).count();
  c.hour = static_cast<int>(us / 3600000000LL);
  c.minute = static_cast<int>(us / 60000000LL % 60);
  c.second = static_cast<int>(us / 1000000LL % 60);
  c.micro = static_cast<int>(us % 1000000LL);
  return c;
}

Civil LocalCivil(SysTime t) { return ToCivil(t, zone().OffsetAt(t)); }

std::string FormatRFC3339(const Time& t) {
  Civil c = t.ToCivil();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour,
                                c.minute, c.second);
  if (c.micro) {
    // Padding to six digits before the zeros are dropped keeps the place value: 50000 microseconds
    // become ".05".
    std::string frac = fmt::format("{:06d}", c.micro);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (t.offset == 0) {
    out += "Z";
  } else {
    int off = t.offset;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that hours and minutes both print as plain digits: -12600
    // gives "-03:30".
    if (off < 0) off = -off;
    out += fmt::format("{}{:02d}:{:02d}", sign, off / 3600, off / 60 % 60);
  }
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail("the time \"{}\" is not in the form 2006-01-02T15:04:05Z", s); };
  Civil c;
  // The length test comes before any direct index: 19 characters of date and time plus at least
  // one for the zone.
  if (!digits(s, 0, 4, c.year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, c.month) || s[7] != '-' ||
      !digits(s, 8, 2, c.day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, c.hour) || s[13] != ':' ||
      !digits(s, 14, 2, c.minute) || s[16] != ':' || !digits(s, 17, 2, c.second))
    return bad();
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) || c.hour > 23 ||
      c.minute > 59 || c.second > 59)
    return bad();
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    pos++;
    size_t start = pos;
    int micro = 0, n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the sixth are read but dropped, and fewer are filled with zeros below: ".5"
      // gives 500000, ".1234567" gives 123456.
      if (n < 6) micro = micro * 10 + (s[pos] - '0'), n++;
      pos++;
    }
    if (pos == start) return bad();
    while (n < 6) micro *= 10, n++;
    c.micro = micro;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    pos++;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int hh, mm;
    // The size is tested before the colon is read; digits checks its own bounds.
    if (!digits(s, pos + 1, 2, hh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, mm))
      return bad();
    offset = (hh * 3600 + mm * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != s.size()) return bad();
  return Time{FromCivil(c, offset), offset};
}

// A month outside 1 to 12 has 0 days, so no day fits it. Century years are leap only when
// divisible by 400: February has 28 days in 1900 and 29 in 2000.
int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

// Moves the calendar date and keeps the time of day, whatever the zone does between; a negative n
// goes back. 2024-02-28 plus 2 gives 2024-03-01.
Civil AddDays(const Civil& c, int n) {
  year_month_day ymd{year{c.year}, month{static_cast<unsigned>(c.month)}, day{static_cast<unsigned>(c.day)}};
  year_month_day moved{sys_days{ymd} + days{n}};
  Civil out = c;
  out.year = static_cast<int>(moved.year());
  out.month = static_cast<int>(static_cast<unsigned>(moved.month()));
  out.day = static_cast<int>(static_cast<unsigned>(moved.day()));
  return out;
}

std::string IsoDate(const Civil& c) { return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day); }

Result<Civil> ParseIsoDate(std::string_view s) {
  Civil c;
  // The exact length is tested first, which makes the fixed positions after it valid to read.
  if (s.size() != 10 || !digits(s, 0, 4, c.year) || s[4] != '-' || !digits(s, 5, 2, c.month) || s[7] != '-' ||
      !digits(s, 8, 2, c.day) || c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month))
    return Fail("the date \"{}\" is not in the form yyyy-mm-dd", s);
  return c;
}

}  // namespace lumeo::base
