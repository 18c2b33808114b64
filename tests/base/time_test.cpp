/*
 * Pins the text form of times, the handling of zones and the calendar arithmetic by fixed
 * examples. An offset is kept in the text but does not count when two times are compared. The
 * local-time test swaps the process-wide zone and puts it back.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace lumeo::base {
namespace {

TEST(Time, ZeroTimeRoundTrips) {
  Time z;
  EXPECT_TRUE(z.IsZero());
  EXPECT_EQ(FormatRFC3339(z), "0001-01-01T00:00:00Z");
  auto back = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->IsZero());
}

TEST(Time, FormatsAndParsesOffsetsAndFractions) {
  struct Case {
    const char* text;
    // Digits past the sixth are cut, not rounded (.123456789 gives .123456), trailing zeros go
    // (.500000 gives .5), and lower-case t and z come out as capitals.
    const char* canonical;
  } cases[] = {
      {"2025-03-01T09:30:00Z", "2025-03-01T09:30:00Z"},
      {"2025-03-01T09:30:00.500000+02:00", "2025-03-01T09:30:00.5+02:00"},
      {"2024-02-29T23:59:59.123456789-05:30", "2024-02-29T23:59:59.123456-05:30"},
      {"2025-12-31t00:00:00z", "2025-12-31T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(FormatRFC3339(*t), c.canonical);
  }
  auto a = ParseRFC3339("2025-03-01T09:30:00+02:00");
  auto b = ParseRFC3339("2025-03-01T07:30:00Z");
  EXPECT_EQ(*a, *b);
  for (const char* badText : {"2025-02-30T00:00:00Z", "2025-03-01 09:30:00Z", "2025-03-01T09:30:00", "",
                              "2025-03-01T09:30:00+0200", "2025-03-01T25:00:00Z"})
    EXPECT_FALSE(ParseRFC3339(badText)) << badText;
}

TEST(Time, LocalTimeFollowsTheInjectedZone) {
  SetZone(std::make_shared<FixedZone>(2 * 3600));
  // 22:30 UTC plus two hours passes midnight, so the day must move along with the hour.
  Time t = Time::Local(FromCivil({2025, 3, 1, 22, 30, 0}, 0));
  EXPECT_EQ(FormatRFC3339(t), "2025-03-02T00:30:00+02:00");
  EXPECT_EQ(LocalCivil(t.utc).day, 2);
  EXPECT_EQ(FromLocalCivil({2025, 3, 2, 0, 30, 0}), t.utc);
  // The zone is shared by the whole process; without this, later tests would run at +02:00.
  SetZone(nullptr);
}

TEST(Time, CalendarHelpers) {
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  // 1900 divides by 100 but not by 400, so it is no leap year; 2000 divides by 400 and is one.
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(IsoDate(AddDays({2024, 12, 31}, 1)), "2025-01-01");
  EXPECT_EQ(IsoDate(AddDays({2024, 3, 1}, -1)), "2024-02-29");
  EXPECT_TRUE(ParseIsoDate("2025-06-30"));
  EXPECT_FALSE(ParseIsoDate("2025-06-31"));
}

}  // namespace
}  // namespace lumeo::base
