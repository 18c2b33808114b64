/*
 * Checks how actual figures per account are compared with a monthly budget, how a budget is made
 * from past actuals or read from JSON, and how the start of a financial year is found. The
 * comparison cases build accounts and a budget by hand, run Compare, then look up single rows or
 * check the whole sequence of rows as text. Rows come in three kinds: accounts (A), statement
 * lines (L) and running profit totals (T). The sign and percentage of a variance are also tested
 * directly on a row, without a comparison around it.
 */
#include <gtest/gtest.h>

#include "plan/plan.h"

namespace lumeo::plan {
namespace {

using base::Decimal;

Account acct(std::string code, std::string line, double month, double ytd) {
  return Account{code, "Name " + code, line, Decimal::FromDouble(month), Decimal::FromDouble(ytd), {}};
}

// Pads with zeros to twelve entries, as resize value-initialises what it adds: months({10}) is 10
// followed by eleven zeros. A longer list would be cut to twelve.
std::vector<double> months(std::initializer_list<double> v) {
  std::vector<double> out(v);
  out.resize(12);
  return out;
}

// The result points into b.Rows, so b must outlive it. It is nullptr when no row has this kind and
// code.
const BVARow* find(const BVA& b, std::string_view kind, std::string_view code) {
  for (const BVARow& r : b.Rows)
    if (r.Kind == kind && r.Code == code) return &r;
  return nullptr;
}

// Flattens the rows to text such as "A:4000 L:REV T:GP", so one comparison checks presence,
// absence and sequence together.
std::string order(const BVA& b) {
  std::string s;
  for (const BVARow& r : b.Rows) s += (s.empty() ? "" : " ") + r.Kind + ":" + r.Code;
  return s;
}

TEST(BudgetCompare, WithoutABudgetEveryAccountIsUnbudgetedAndTheTotalsStillShow) {
  std::vector<Account> accts = {acct("4000", "REV", 100, 300), acct("5000", "EXP", 0, 0), acct("9999", "XXX", 5, 5)};
  BVA b = Compare(accts, nullptr, 3);
  EXPECT_FALSE(b.Budgeted);
  // 4000 and 9999 make the two. Account 5000 has no budget either, but its month and year to date
  // are both zero, so it is flagged below without being counted.
  EXPECT_EQ(b.Missing, 2);  // the unmapped account counts too
  EXPECT_TRUE(b.Unused.empty());
  EXPECT_EQ(order(b), "A:4000 L:REV T:GP A:5000 L:EXP T:OP T:PBT T:PAT");
  EXPECT_TRUE(find(b, "A", "4000")->NoBudget);
  EXPECT_TRUE(find(b, "A", "5000")->NoBudget);
  EXPECT_EQ(find(b, "A", "4000")->Budget, 0);
  // An empty list of unused codes is written as JSON null, not as an empty array.
  EXPECT_EQ(base::Json(b)["unused"], nullptr);
}

TEST(BudgetCompare, RowsSubtotalsAndProfitTotals) {
  Budget bud;
  bud.Accounts["4000"] = months({1000, 1100, 1200});
  bud.Accounts["4010"] = months({10, 10, 10});
  bud.Accounts["5000"] = months({400, 400, 400});
  bud.Accounts["6000"] = months({200, 200, 200});
  bud.Accounts["7000"] = months({5, 5, 5});
  bud.Accounts["8000"] = months({50, 50, 50});
  bud.Accounts["4500"] = months({30, 30, 30});
  std::vector<Account> accts = {acct("4010", "REV", 20, 40), acct("4000", "REV", 1300, 3500),
                                acct("5000", "COS", 450, 1200), acct("6000", "EXP", 180, 590),
                                acct("4500", "OI", 30, 90),    acct("7000", "INT", 5, 15),
                                acct("8000", "TAX", 60, 150)};
  BVA b = Compare(accts, &bud, 3);
  EXPECT_TRUE(b.Budgeted);
  EXPECT_EQ(b.Missing, 0);
  // The input was out of order: 4010 came before 4000, and the OI account after the EXP one.
  // Accounts are sorted by code within their line, and lines follow the order of the statement.
  EXPECT_EQ(order(b),
            "A:4000 A:4010 L:REV A:5000 L:COS T:GP A:4500 L:OI A:6000 L:EXP T:OP A:7000 L:INT T:PBT A:8000 L:TAX T:PAT");

  const BVARow* rev = find(b, "L", "REV");
  EXPECT_EQ(rev->Name, "Revenue");
  EXPECT_EQ(rev->Line, "REV");
  EXPECT_DOUBLE_EQ(rev->Actual, 1320);
  EXPECT_DOUBLE_EQ(rev->Budget, 1210);
  // 1000 + 1100 + 1200 for 4000 plus 3 x 10 for 4010. The annual figure is the same because the
  // months after the third are padded with zeros.
  EXPECT_DOUBLE_EQ(rev->YTDBudget, 3330);
  EXPECT_DOUBLE_EQ(rev->Annual, 3330);
  EXPECT_DOUBLE_EQ(rev->Variance, 110);

  const BVARow* cos = find(b, "L", "COS");
  EXPECT_DOUBLE_EQ(cos->Variance, -50);  // costs above budget are worse

  const BVARow* gp = find(b, "T", "GP");
  EXPECT_EQ(gp->Name, "Gross profit");
  EXPECT_EQ(gp->Line, "");
  EXPECT_DOUBLE_EQ(gp->Actual, 1320 - 450);
  EXPECT_DOUBLE_EQ(gp->Budget, 1210 - 400);
  EXPECT_DOUBLE_EQ(gp->Variance, 870 - 810);

  const BVARow* pat = find(b, "T", "PAT");
  EXPECT_DOUBLE_EQ(pat->Actual, 1320 - 450 + 30 - 180 - 5 - 60);
  EXPECT_DOUBLE_EQ(pat->YTDActual, 3540 - 1200 + 90 - 590 - 15 - 150);
  EXPECT_DOUBLE_EQ(pat->YTDBudget, 3330 - 1200 + 90 - 600 - 15 - 150);
  EXPECT_DOUBLE_EQ(pat->YTDVariance, pat->YTDActual - pat->YTDBudget);
}

TEST(BudgetCompare, MonthNumberIsClamped) {
  Budget bud;
  bud.Accounts["4000"] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    int month, want;
    double budget, ytd;
  } cases[] = {{0, 1, 1, 1}, {-5, 1, 1, 1}, {1, 1, 1, 1}, {12, 12, 12, 78}, {13, 12, 12, 78}};
  // The annual figure is 1 + 2 + ... + 12 = 78 whatever the month. Month 13 is held at 12, so its
  // year to date is also 78; 0 and -5 become month 1.
  for (const Case& c : cases) {
    BVA b = Compare({acct("4000", "REV", 0, 0)}, &bud, c.month);
    EXPECT_EQ(b.Month, c.want) << c.month;
    EXPECT_EQ(find(b, "A", "4000")->Budget, c.budget) << c.month;
    EXPECT_EQ(find(b, "A", "4000")->YTDBudget, c.ytd) << c.month;
    EXPECT_EQ(find(b, "A", "4000")->Annual, 78) << c.month;
  }
}

TEST(BudgetCompare, CodesMatchWithoutRegardToCaseAndUnusedIsUpperCaseAndSorted) {
  Budget bud;
  bud.Accounts["4000A"] = months({10});
  bud.Accounts["5000b"] = months({20});
  bud.Accounts["zz1"] = months({1});
  bud.Accounts["AA2"] = months({1});
  bud.Accounts["9999"] = months({1});  // budgeted but on no line of the comparison
  BVA b = Compare({acct("4000a", "REV", 10, 10), acct("5000B", "EXP", 20, 20), acct("9999", "ODD", 0, 0)}, &bud, 1);
  ASSERT_NE(find(b, "A", "4000a"), nullptr);  // the statement's code is shown
  EXPECT_FALSE(find(b, "A", "4000a")->NoBudget);
  EXPECT_EQ(find(b, "A", "5000B")->Budget, 20);
  // 9999 is not listed as unused: an account with that code was passed in, even though its line
  // ODD gives it no row.
  EXPECT_EQ(b.Unused, (std::vector<std::string>{"AA2", "ZZ1"}));
  EXPECT_EQ(find(b, "A", "9999"), nullptr);
  EXPECT_EQ(b.Missing, 0);
}

TEST(BudgetCompare, VarianceSignAndPercentage) {
  struct Case {
    std::string line;
    double actual, budget, variance, pct;
  } cases[] = {
      {"REV", 150, 0, 150, 0},    {"EXP", 150, 0, -150, 0},   {"REV", -100, -200, 100, 50.0},
      {"OI", 4, 3, 1, 33.3},      {"REV", 5, 3, 2, 66.7},     {"COS", 1, 3, 2, 66.7},
      {"INT", 4, 3, -1, -33.3},   {"ODD", 4, 3, -1, -33.3},   {"", 4, 3, 1, 33.3},
      {"REV", 0.5, 0.4, 0.1, 25}, {"TAX", 2.5, 2, -0.5, -25},
  };
  for (const Case& c : cases) {
    BVARow r;
    r.Actual = r.YTDActual = c.actual;
    r.Budget = r.YTDBudget = c.budget;
    // A positive variance is favourable. REV, OI and the empty line code, which total rows carry,
    // take actual minus budget; the other codes here, the unknown ODD included, take budget minus
    // actual. The percentage divides by the size of the budget without its sign: -100 against -200
    // is 100 better, so 50 %. A zero budget gives 0 % instead of a division by zero.
    fill(r, c.line);
    EXPECT_DOUBLE_EQ(r.Variance, c.variance) << c.line << " " << c.actual << "/" << c.budget;
    EXPECT_DOUBLE_EQ(r.VarPct, c.pct) << c.line << " " << c.actual << "/" << c.budget;
    EXPECT_DOUBLE_EQ(r.YTDVariance, c.variance);
    EXPECT_DOUBLE_EQ(r.YTDVarPct, c.pct);
  }
  EXPECT_DOUBLE_EQ(pct(-1, 8), -12.5);  // halves away from zero
  EXPECT_DOUBLE_EQ(pct(1, 8), 12.5);
  // 6.25 is an exact half at one decimal, so this pair is where the rounding shows.
  EXPECT_DOUBLE_EQ(pct(1, 16), 6.3);
  EXPECT_DOUBLE_EQ(pct(-1, 16), -6.3);
}

TEST(BudgetCompare, ZeroAccountsStillShowWhileEmptyLinesShowNothing) {
  Budget bud;
  bud.Accounts["6000"] = months({0});
  BVA b = Compare({acct("6000", "EXP", 0, 0)}, &bud, 1);
  EXPECT_EQ(order(b), "T:GP A:6000 L:EXP T:OP T:PBT T:PAT");
  EXPECT_EQ(b.Missing, 0);
}

TEST(BudgetFromActuals, RaisesAndRoundsEachMonth) {
  std::map<std::string, std::array<double, 12>> a;
  a["4000"] = {1000, 1234.565};
  a["5000x"] = {-50.125};
  Budget b10 = FromActuals(a, 2026, 7, 10);
  EXPECT_EQ(b10.Year, 2026);
  EXPECT_EQ(b10.Start, 7);
  EXPECT_TRUE(b10.Note.empty());
  EXPECT_DOUBLE_EQ(b10.Accounts["4000"][0], 1100);
  // 1234.565 raised by 10 % is 1358.0215, rounded to cents.
  EXPECT_DOUBLE_EQ(b10.Accounts["4000"][1], 1358.02);
  EXPECT_EQ(b10.Accounts["4000"].size(), 12u);
  // A raise of 0 % still rounds: -50.125 goes away from zero to -50.13.
  Budget b0 = FromActuals(a, 2026, 1, 0);
  EXPECT_DOUBLE_EQ(b0.Accounts["5000x"][0], -50.13);
  EXPECT_EQ(base::Json(b0).dump().find("note"), std::string::npos);
}

TEST(BudgetJSON, StoredBudgetRoundTripsAndShortMonthListsReadAsZero) {
  Budget b;
  ASSERT_TRUE(base::DecodeJson(R"({"year":2026,"start":7,"accounts":{"4000":[5,6]},"note":"imported 5 Mar 2026 14:07"})", b));
  EXPECT_EQ(b.Year, 2026);
  EXPECT_EQ(b.Note, "imported 5 Mar 2026 14:07");
  // The stored list has two months. Month 12 lies past its end and reads as 0, while the annual
  // figure adds up what is there, 5 + 6 = 11.
  BVA r = Compare({acct("4000", "REV", 0, 0)}, &b, 12);
  EXPECT_EQ(find(r, "A", "4000")->Budget, 0);
  EXPECT_EQ(find(r, "A", "4000")->Annual, 11);
}

TEST(FinancialYear, FirstDayOfTheYearContainingADate) {
  struct Case {
    base::Civil date;
    int start;
    base::Civil want;
  } cases[] = {
      {{2026, 6, 30}, 7, {2025, 7, 1}}, {{2026, 7, 1}, 7, {2026, 7, 1}},  {{2026, 12, 31}, 7, {2026, 7, 1}},
      {{2026, 1, 1}, 1, {2026, 1, 1}},  {{2026, 3, 5}, 0, {2026, 1, 1}},  {{2026, 3, 5}, 13, {2026, 1, 1}},
      {{2025, 3, 15}, 7, {2024, 7, 1}}, {{2024, 2, 29}, 3, {2023, 3, 1}},
  };
  // A date before the start month belongs to the year begun in the previous calendar year: 15
  // March 2025 with start 7 gives 1 July 2024. A start of 0 or 13 is out of range and counts as
  // January.
  for (const Case& c : cases) EXPECT_EQ(taxYear(c.date, c.start), c.want) << base::IsoDate(c.date) << " " << c.start;
}

}  // namespace
}  // namespace lumeo::plan
