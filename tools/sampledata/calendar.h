// Calendar days as plain numbers, so that the books can be stepped through day by day and indexed
// by day without time zones getting involved.
#pragma once

#include <string>

#include "base/result.h"

namespace lumeo::sampledata {

// Days since 1970-01-01.
using Day = int;

struct Ymd {
  int year = 1970, month = 1, day = 1;
};

Day DayOf(int year, int month, int day);
Ymd YmdOf(Day d);
// 1 Monday ... 7 Sunday.
int Weekday(Day d);
int DaysInMonth(int year, int month);
Day MonthStart(Day d);
Day MonthEnd(Day d);
// The same day of the month some months on (cut to the month's last day).
Day AddMonths(Day d, int months);
// "2026-03-05".
std::string IsoDate(Day d);
// "20260305": the form SQL Server turns into a date whatever the session's language.
std::string SqlDate(Day d);
// "yyyy-mm-dd" only.
base::Result<Day> ParseIsoDate(const std::string& text);

}  // namespace lumeo::sampledata
