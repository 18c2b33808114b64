#include "base/money.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "base/json.h"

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

// The quick paths of the rounding and the amount format must give what the decimal route gives:
// the value read through its 15 significant digits, then rounded.
TEST(Money, QuickRoundingAgreesWithTheDecimalRoute) {
  auto viaText = [](double x) { return *Decimal::Parse(fmt::format("{:.15g}", x)); };
  std::vector<double> xs = {0.0, -0.0, 0.005, -0.005, 0.0049999999999999, 2.675, 1.005, 999.995,
                            0.125, -0.125, 2.5, -2.5, 1e-20, -1e-20, 123456789012.344, 1e14 + 0.5,
                            4503599627370495.5, 1e15, 9.995e11, 0.1 + 0.2, 1.0 / 3, -9.99e13};
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<long long> cents(-10'000'000'000LL, 10'000'000'000LL);
  std::uniform_real_distribution<double> wide(-1e9, 1e9);
  for (int i = 0; i < 20000; i++) {
    long long c = cents(rng);
    xs.push_back(double(c) / 100);
    xs.push_back(double(c) / 1000);     // every tenth one a tie at two places
    xs.push_back(double(c) / 100 + 1e-9);
    xs.push_back(wide(rng));
  }
  for (double x : xs) {
    EXPECT_EQ(Decimal::FromDouble(x), viaText(x)) << fmt::format("{:.17g}", x);
    EXPECT_EQ(FormatAmount(x), FormatAmount(viaText(x))) << fmt::format("{:.17g}", x);
    for (int places : {0, 1, 2, 3, 9}) {
      double want = viaText(x).Round(places).ToDouble();
      double got = RoundHalfAway(x, places);
      EXPECT_TRUE(got == want && std::signbit(got) == std::signbit(want))
          << fmt::format("{:.17g} at {}: {} against {}", x, places, got, want);
    }
  }
}

// An amount leaves the program as the nearest double, which JSON and workbook cells write in its
// shortest form: every cent must come back as its own decimal (1.36, never 1.3599999999999999).
TEST(Money, EveryCentLeavesAsItsOwnDecimal) {
  auto shortest = [](double v) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
  };
  const Decimal hundred = Decimal::FromInt(100);
  int wrong = 0;
  for (long long c = 0; c < 10'000'000 && wrong < 5; c++) {
    const Decimal d = Decimal::FromInt(c) / hundred;
    const std::string want = d.ToString();
    for (double v : {d.ToDouble(), RoundHalfAway(double(c) / 100, 2), (-d).ToDouble()}) {
      std::string got = shortest(std::abs(v));
      if (got != want) ADD_FAILURE() << c << " cents: " << got << " against " << want, wrong++;
    }
    // JSON writes whole numbers with ".0"; a range of them through the program's own writer.
    if (c < 1'000'000) {
      std::string json = DumpJson(Json(d.ToDouble()));
      if (*Decimal::Parse(json) != d || json.size() > want.size() + 2) ADD_FAILURE() << c << " cents: " << json, wrong++;
    }
  }
  // Beyond 2^53 ten-thousandths of a cent the conversion goes through the decimal text.
  for (const char* big : {"123456789012.34", "-98765432109.87", "1000000.0000000001", "0.1234567891"}) {
    const Decimal d = *Decimal::Parse(big);
    EXPECT_EQ(d.ToDouble(), std::strtod(big, nullptr)) << big;
  }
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
