#include "base/money.h"

#include <gtest/gtest.h>

namespace lumeo::base {
namespace {

TEST(Money, FormatAmount) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {1234567.891, "1,234,567.89"}, {-1234.5, "(1,234.50)"}, {0.004, "-"},     {-0.004, "-"},
      {0.005, "0.01"},               {-0.005, "(0.01)"},       {12, "12.00"},    {0, "-"},
      {999.995, "1,000.00"},         {1.005, "1.01"},          {0.1 + 0.2, "0.30"}, {-100, "(100.00)"},
      {123456789012.344, "123,456,789,012.34"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatAmount(c.x), c.want) << c.x;
}

TEST(Money, RoundsHalfAwayFromZero) {
  EXPECT_DOUBLE_EQ(RoundHalfAway(2.5, 0), 3);
  EXPECT_DOUBLE_EQ(RoundHalfAway(-2.5, 0), -3);
  EXPECT_DOUBLE_EQ(RoundHalfAway(2.675), 2.68);
  EXPECT_DOUBLE_EQ(RoundHalfAway(-2.675), -2.68);
  EXPECT_DOUBLE_EQ(RoundHalfAway(2.674), 2.67);
}

TEST(Money, DecimalsAreExact) {
  Decimal sum;
  for (int i = 0; i < 1000; i++) sum += *Decimal::Parse("0.10");
  EXPECT_EQ(sum.ToString(), "100");
  EXPECT_EQ(Decimal::Parse("-1234.5678")->ToString(2), "-1234.57");
  EXPECT_EQ(Decimal::Parse("1.25E2")->ToString(), "125");
  EXPECT_EQ(Decimal::Parse("0.000000000049")->ToString(), "0");
  EXPECT_EQ(Decimal::Parse("0.00000000005")->ToString(), "0.0000000001");
  EXPECT_EQ((*Decimal::Parse("10") / *Decimal::Parse("3")).ToString(4), "3.3333");
  EXPECT_EQ((*Decimal::Parse("1.5") * *Decimal::Parse("-2.25")).ToString(), "-3.375");
  EXPECT_EQ(FormatThousands(*Decimal::Parse("-1234567"), 0), "-1,234,567");
  for (const char* bad : {"", "-", "1.2.3", "abc", "1e", "12x"}) EXPECT_FALSE(Decimal::Parse(bad)) << bad;
}

}  // namespace
}  // namespace lumeo::base
