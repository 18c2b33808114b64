/*
 * Converts between civil dates and a plain day count, with std::chrono doing the calendar
 * arithmetic. DayOf and YmdOf are the two directions of that conversion, and the month functions
 * split a day into its parts, change them and join them again. The text functions format or check
 * those same parts.
 */
#include "calendar.h"

#include <chrono>

#include <fmt/format.h>

namespace lumeo::sampledata {

namespace chr = std::chrono;

Day DayOf(int year, int month, int day) {
  chr::year_month_day ymd{chr::year(year), chr::month(unsigned(month)), chr::day(unsigned(day))};
  return int(chr::sys_days(ymd).time_since_epoch().count());
}

Ymd YmdOf(Day d) {
  chr::year_month_day ymd{chr::sys_days(chr::days(d))};
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

int Weekday(Day d) { return int(chr::weekday(chr::sys_days(chr::days(d))).iso_encoding()); }

int DaysInMonth(int year, int month) {
  chr::year_month_day_last last{chr::year(year), chr::month_day_last(chr::month(unsigned(month)))};
  return int(unsigned(last.day()));
}

Day MonthStart(Day d) {
  Ymd y = YmdOf(d);
  return DayOf(y.year, y.month, 1);
}

Day MonthEnd(Day d) {
  Ymd y = YmdOf(d);
  return DayOf(y.year, y.month, DaysInMonth(y.year, y.month));
}

// Counting months from zero lets division carry the year: 2026-01-31 plus 1 gives 24313, which is
// year 2026, month 2, and the day drops from 31 to 28.
Day AddMonths(Day d, int months) {
  Ymd y = YmdOf(d);
  int m = y.year * 12 + (y.month - 1) + months;
  int year = m / 12, month = m % 12 + 1;
  int day = std::min(y.day, DaysInMonth(year, month));
  return DayOf(year, month, day);
}

std::string IsoDate(Day d) {
  Ymd y = YmdOf(d);
  return fmt::format("{:04}-{:02}-{:02}", y.year, y.month, y.day);
}

std::string SqlDate(Day d) {
  Ymd y = YmdOf(d);
  return fmt::format("{:04}{:02}{:02}", y.year, y.month, y.day);
}

// A fourth converted field would mean trailing text, so exactly three must match. The month is
// checked before DaysInMonth uses it.
base::Result<Day> ParseIsoDate(const std::string& text) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3 || year < 1900 ||
      year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return base::Fail("\"{}\" is not a date of the form yyyy-mm-dd", text);
  }
  return DayOf(year, month, day);
}

}  // namespace lumeo::sampledata
