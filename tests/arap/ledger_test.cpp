// The ledger's pure rules: days between calendar dates in their own zones, the buckets, the
// per-currency text, and the JSON form that the screens read.
#include <gtest/gtest.h>

#include "arap/arap.h"

namespace lumeo::arap {
namespace {

base::Time at(int y, int m, int d, int h, int min, int offsetHours) {
  return base::Time{base::FromCivil({y, m, d, h, min}, offsetHours * 3600), offsetHours * 3600};
}

TEST(DaysBetween, CalendarDatesInTheirOwnZones) {
  base::Time due = at(2026, 3, 4, 0, 0, 0);
  // 23:30 on 5 March east of UTC is still 5 March, and 00:30 on 6 March there is 6 March although
  // UTC still says 5 March.
  EXPECT_EQ(daysBetween(due, at(2026, 3, 5, 23, 30, 3)), 1);
  EXPECT_EQ(daysBetween(due, at(2026, 3, 6, 0, 30, 3)), 2);
  EXPECT_EQ(daysBetween(due, at(2026, 3, 4, 23, 59, -5)), 0);
  EXPECT_EQ(daysBetween(at(2026, 3, 29, 0, 0, 0), due), -25);
  // A daylight-saving change between the two does not cut a day.
  EXPECT_EQ(daysBetween(at(2026, 3, 28, 12, 0, 1), at(2026, 3, 30, 0, 10, 2)), 2);
}

TEST(Buckets, ByDaysPastDue) {
  struct Case {
    int64_t days;
    int bucket;
  } cases[] = {{-57, 0}, {0, 0}, {1, 1}, {30, 1}, {31, 2}, {60, 2}, {61, 3}, {90, 3}, {91, 4}, {120, 4}, {121, 5},
               {5000, 5}};
  for (const Case& c : cases) EXPECT_EQ(BucketOf(c.days), c.bucket) << c.days;
  EXPECT_EQ(kBucketLabels[0], "Current");
  EXPECT_EQ(kBucketLabels[5], "Over 120 days");
}

Item item(std::string cur, double open, int64_t days) {
  Item it;
  it.Currency = std::move(cur);
  it.Open = open;
  it.DaysOver = days;
  return it;
}

TEST(OverdueByCur, EachCurrencyOnItsOwn) {
  Party p;
  p.Items = {item("ZAR", 1500.5, 10), item("USD", 1234567.891, 40), item("USD", -34.5, 0), item("ZAR", -0.004, 3),
             item("usd", 2, 5)};
  EXPECT_EQ(overdueByCur(p, true), "USD 1,234,533.39, ZAR 1,500.50, usd 2.00");
  // Only what is past due, credits past due included whatever their sign; a sum below half a cent
  // shows as "-".
  p.Items.push_back(item("ZAR", -1500.5, 1));
  EXPECT_EQ(overdueByCur(p, false), "USD 1,234,567.89, ZAR -, usd 2.00");
  EXPECT_EQ(overdueByCur(Party{}, true), "");
}

TEST(LedgerJson, EmptyListsAreNull) {
  Ledger l;
  l.DB = "paldbX";
  l.Side = "AR";
  l.HomeCur = "USD";
  l.AsAt = "2026-03-05";
  base::Json j = l;
  EXPECT_TRUE(j["parties"].is_null());
  EXPECT_TRUE(j["notes"].is_null());
  EXPECT_EQ(j["totals"].size(), 6u);
  EXPECT_EQ(j["homeCurrency"], "USD");
  EXPECT_TRUE(j["mapping"]["columns"].is_object());

  Party p;
  p.Account = "C1";
  p.Items.push_back(item("USD", 5, 0));
  l.Parties.push_back(p);
  j = l;
  const base::Json& pj = j["parties"][0];
  EXPECT_TRUE(pj["address"].is_null());
  EXPECT_FALSE(pj.contains("people"));
  EXPECT_EQ(pj["items"][0]["date"], "0001-01-01T00:00:00Z");
  EXPECT_TRUE(pj.contains("maxDaysOverdue"));
  EXPECT_TRUE(pj["byCurrency"].is_object());
  p.Items.clear();
  EXPECT_FALSE(base::Json(p).contains("items"));
}

}  // namespace
}  // namespace lumeo::arap
