#include "expected.h"

#include <gtest/gtest.h>

#include "simulate.h"

namespace lumeo::sampledata {
namespace {

// The expected figures must hold together the way statements do, or they cannot judge one.
TEST(ExpectedFigures, HoldTogether) {
  const Day until = DayOf(2026, 12, 18);
  auto books = Generate({1, SmallScale(), until});
  auto periods = ExpectedPeriods(until);
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_EQ(IsoDate(periods[0].start), "2026-11-01");
  EXPECT_EQ(IsoDate(periods[1].finish), "2026-09-30");
  EXPECT_EQ(IsoDate(periods[2].start), "2025-07-01");
  EXPECT_EQ(IsoDate(periods[2].finish), "2026-06-30");
  for (const Books& b : books) {
    Expected x = ExpectedFigures(b, periods);
    auto at = [&](const std::string& p, const std::string& s, const std::string& l) {
      auto it = x.figures.find({p, s, l, "~TOTAL"});
      EXPECT_NE(it, x.figures.end()) << b.db << " " << p << " " << s << " " << l;
      return it == x.figures.end() ? 0 : it->second;
    };
    for (const Period& p : periods) {
      SCOPED_TRACE(b.db + " " + p.name);
      EXPECT_EQ(at(p.name, "BS_IFRS", "NA"), at(p.name, "BS_IFRS", "TE"));
      EXPECT_NE(at(p.name, "BS_IFRS", "NA"), 0);
      EXPECT_EQ(at(p.name, "IS_IFRS", "PFY"), at(p.name, "SUMMARY", "NETPROFIT"));
      EXPECT_EQ(at(p.name, "IS_KLIP", "PAT"), at(p.name, "SUMMARY", "NETPROFIT"));
      EXPECT_EQ(at(p.name, "IS_IFRS", "REV") + at(p.name, "IS_IFRS", "OI"), at(p.name, "SUMMARY", "INCOME"));
      bool opening = std::find(x.noOpening.begin(), x.noOpening.end(), p.name) == x.noOpening.end();
      if (opening) EXPECT_EQ(at(p.name, "CF_DIRECT", "CLOSE"), at(p.name, "BS_IFRS", "CASH"));
      else EXPECT_EQ(at(p.name, "CF_DIRECT", "OPEN"), 0);
    }
  }
}

}  // namespace
}  // namespace lumeo::sampledata
