/*
 * Checks the VAT helpers: the standard rate on a date, the tax period that a category and a date
 * fall in, the monthly workings and the guesses made from account names. The workings take income,
 * output and input amounts keyed by year and month and return one row for each calendar month the
 * range touches. The settings passed along decide the rate and which accounts count as other than
 * standard income.
 */
#include <gtest/gtest.h>

#include "plan/plan.h"

namespace lumeo::plan {
namespace {

using base::Civil;

TEST(VATRates, StandardRateChangesOnTheFirstOfJanuary2026) {
  EXPECT_EQ(StandardRate({2025, 12, 31}), 15);
  EXPECT_EQ(StandardRate({2025, 1, 1}), 15);
  EXPECT_EQ(StandardRate({2026, 1, 1}), 15.5);
  EXPECT_EQ(StandardRate({2030, 6, 1}), 15.5);
}

TEST(VATPeriods, ByCategory) {
  struct Case {
    std::string cat;
    Civil date, from, to;
  } cases[] = {
      {"A", {2025, 1, 5}, {2024, 12, 1}, {2025, 1, 31}},  {"A", {2025, 2, 10}, {2025, 2, 1}, {2025, 3, 31}},
      {"A", {2025, 3, 15}, {2025, 2, 1}, {2025, 3, 31}},  {"A", {2025, 12, 31}, {2025, 12, 1}, {2026, 1, 31}},
      {"a ", {2025, 12, 1}, {2025, 12, 1}, {2026, 1, 31}}, {"B", {2025, 1, 5}, {2025, 1, 1}, {2025, 2, 28}},
      {"B", {2025, 2, 10}, {2025, 1, 1}, {2025, 2, 28}},  {"B", {2025, 12, 31}, {2025, 11, 1}, {2025, 12, 31}},
      {" b", {2024, 1, 31}, {2024, 1, 1}, {2024, 2, 29}},  {"C", {2024, 2, 10}, {2024, 2, 1}, {2024, 2, 29}},
      {"", {2025, 7, 4}, {2025, 7, 1}, {2025, 7, 31}},    {"Z", {2025, 7, 4}, {2025, 7, 1}, {2025, 7, 31}},
      {"AB", {2025, 2, 4}, {2025, 2, 1}, {2025, 2, 28}},
  };
  for (const Case& c : cases) {
    // Category A has two-month periods that end in odd months, so 5 January 2025 falls in December
    // 2024 to January 2025. B has periods that end in even months, and any other category here,
    // "AB" and the empty one included, has single months. Case and surrounding blanks do not
    // matter. The last day follows leap years: 29 February 2024, but 28 February 2025.
    auto [from, to] = VATPeriod(c.cat, c.date);
    EXPECT_EQ(base::IsoDate(from), base::IsoDate(c.from)) << "'" << c.cat << "' " << base::IsoDate(c.date);
    EXPECT_EQ(base::IsoDate(to), base::IsoDate(c.to)) << "'" << c.cat << "' " << base::IsoDate(c.date);
  }
}

TEST(VATWorkingPapers, EachMonthWithItsOwnRate) {
  std::vector<VATIncome> income = {
      {"4000", "Sales", {{"2025-12", 1000}, {"2026-01", 2000}}},
      {"4100A", "Export sales", {{"2025-12", 300}}},
  };
  VATSettings s;
  // Matches account 4100A despite the case, which moves its 300 from standard to other income.
  s.NonStd = {"4100a"};
  auto rows = VATWorkings({2025, 12, 1}, {2026, 1, 31}, income, {{"2025-12", 150}, {"2026-01", 310}},
                          {{"2025-12", 40.004}}, s);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Month, "2025-12");
  EXPECT_EQ(rows[0].Rate, 15);
  EXPECT_DOUBLE_EQ(rows[0].StdIncome, 1000);
  EXPECT_DOUBLE_EQ(rows[0].OtherIncome, 300);
  // 15 % of the 1000 of standard income; the other income adds nothing. January uses its own rate:
  // 15.5 % of 2000 is 310.
  EXPECT_DOUBLE_EQ(rows[0].Expected, 150);
  EXPECT_DOUBLE_EQ(rows[0].Difference, 0);
  EXPECT_DOUBLE_EQ(rows[0].Input, 40);
  // Output 150 less input 40, which was rounded from 40.004.
  EXPECT_DOUBLE_EQ(rows[0].Net, 110);
  EXPECT_EQ(rows[1].Month, "2026-01");
  EXPECT_EQ(rows[1].Rate, 15.5);
  EXPECT_DOUBLE_EQ(rows[1].Expected, 310);
  EXPECT_DOUBLE_EQ(rows[1].Input, 0);

  for (double rate : {14.0}) {
    s.Rate = rate;
    auto fixed = VATWorkings({2025, 12, 1}, {2026, 1, 31}, income, {}, {}, s);
    EXPECT_EQ(fixed[0].Rate, 14);
    EXPECT_EQ(fixed[1].Rate, 14);
  }
  // A positive rate replaces the standard one in every month, as above. Zero or a negative rate
  // falls back to the standard rate of each month.
  for (double rate : {0.0, -3.0}) {
    s.Rate = rate;
    auto standard = VATWorkings({2025, 12, 1}, {2026, 1, 31}, income, {}, {}, s);
    EXPECT_EQ(standard[0].Rate, 15);
    EXPECT_EQ(standard[1].Rate, 15.5);
  }
}

TEST(VATWorkingPapers, RoundingFlagsAndEmptyMonths) {
  VATSettings s;
  s.Rate = 15;
  // Standard income is rounded to cents before the expected VAT is worked out on it.
  auto r = VATWorkings({2025, 3, 1}, {2025, 3, 31}, {{"4000", "Sales", {{"2025-03", 1000.125}}}}, {}, {}, s);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].StdIncome, 1000.13);
  EXPECT_DOUBLE_EQ(r[0].Expected, 150.02);

  struct Case {
    double income, output;
    bool flag;
  } cases[] = {
      {1000.0 / 3 * 1, 51.00, false},  // expected 50.00, difference 1.00: at the limit
      {1000.0 / 3 * 1, 51.01, true},   // 1.01
      {1000.0 / 3 * 1, 48.99, true},
      {20000.0 / 3, 989.99, true},     // expected 1,000.00, difference -10.01
      {20000.0 / 3, 1009.99, false},   // 9.99
      {20000.0 / 3, 1010.00, false},   // exactly 10.00
      {0, 0, false},
  };
  // The cases fit a limit of 1.00 or 1 % of the expected VAT, whichever is larger, with a flag
  // only beyond it. For 50.00 the limit is 1.00, for 1,000.00 it is 10.00. The sign of the
  // difference does not matter: 48.99 is flagged as 51.01 is.
  for (const Case& c : cases) {
    auto rows = VATWorkings({2025, 3, 1}, {2025, 3, 1}, {{"4000", "Sales", {{"2025-03", c.income}}}},
                            {{"2025-03", c.output}}, {}, s);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Flag, c.flag) << c.income << " " << c.output << " diff " << rows[0].Difference;
  }

  // A month with nothing in it is a row of zeros; a reversed range is empty.
  auto rows = VATWorkings({2025, 1, 15}, {2025, 3, 2}, {}, {{"2025-01", 5}}, {}, s);
  // Months that are only partly in the range count too: 15 January to 2 March gives three rows.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].Month, "2025-02");
  EXPECT_EQ(base::Json(rows[1]).dump(),
            R"({"month":"2025-02","rate":15.0,"stdIncome":0.0,"otherIncome":0.0,"expected":0.0,"output":0.0,)"
            R"("difference":0.0,"input":0.0,"net":0.0,"flag":false})");
  EXPECT_TRUE(VATWorkings({2025, 4, 1}, {2025, 3, 31}, {}, {}, {}, s).empty());
}

TEST(VATSuggestions, AccountNames) {
  struct Case {
    std::string name;
    bool out, in;
  } cases[] = {
      {"Output VAT", true, false},        {"VAT-Output", true, false},           {"vat_control.output", true, false},
      {"Value Added Tax Input", false, true}, {"Vatable sales", false, false},   {"VAT input and output", true, false},
      {"VAT control", false, false},      {"Input tax", false, false},           {"VAT", false, false},
  };
  for (const Case& c : cases) {
    // A suggestion needs both a VAT term and a direction: "Input tax" lacks the first, "VAT
    // control" the second. Case and separators such as "_" and "." do not get in the way. When a
    // name holds both directions, output wins and input stays false.
    VATGuess g = SuggestVAT("2100", c.name);
    EXPECT_EQ(g.Output, c.out) << c.name;
    EXPECT_EQ(g.Input, c.in) << c.name;
  }
  struct NS {
    std::string name;
    bool want;
  } ns[] = {{"Export sales", true},         {"Interest Income", true},       {"Rental income residential", true},
            {"Rental income commercial", false}, {"Zero-rated sales", true},   {"Sales", false},
            {"Dividends received", true},   {"Forex gain", true}};
  // A shared beginning is not enough: residential rental income is suggested, commercial is not.
  for (const NS& c : ns) EXPECT_EQ(SuggestNonStd(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace lumeo::plan
