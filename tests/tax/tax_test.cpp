/*
 * Checks the tax figures from account balances through to the quarterly payments. Compute turns
 * accounts with amounts per currency, plus Settings, into a Result holding the basis, the lines
 * per currency and the taxes; EstimateYear then stretches such a Result to a whole year and splits
 * its tax over four due dates. The date helpers feed that second step with due dates and elapsed
 * months. Small builders supply the input, and each test makes its own, so no state passes between
 * tests. Expected amounts are literals or short sums that can be followed by hand.
 */
#include <gtest/gtest.h>

#include "tax/tax.h"

namespace lumeo::tax {
namespace {

// The map holds the balance per currency code. Amounts are positive on both income and cost lines;
// the line code decides whether a balance adds to profit or reduces it.
Account acct(std::string code, std::string name, std::string line, std::map<std::string, double> values,
             std::string category = "") {
  return Account{code, name, line, category, values};
}

// Rates are units of the currency for one US dollar. Tax is 25% of the profit and the levy 3% of
// that tax, not of the profit, so a taxable 20,000 gives 5,000 + 150 = 5,150. Fields not set here
// keep their defaults.
Settings rates(std::map<std::string, double> r) {
  Settings s;
  s.Rates = std::move(r);
  s.TaxRate = 25;
  s.LevyRate = 3;
  return s;
}

// 26,500 at 26.5 is 1,000 US dollars of income, none of it foreign. The tax itself stays in the
// ledger's currency: 26,500 - 6,500 = 20,000 taxable.
TEST(TaxCompute, TradeBasisOnLocalIncomeAndMissingRates) {
  std::vector<Account> a = {acct("4000", "Sales", "REV", {{"ZWG", 26500}}),
                            acct("5000", "Purchases", "COS", {{"ZWG", 6500}})};
  Result r = Compute(a, rates({{"ZWG", 26.5}}));
  EXPECT_EQ(r.Basis, "TRADE");
  EXPECT_DOUBLE_EQ(r.ForeignShare, 0);
  EXPECT_DOUBLE_EQ(r.IncomeUSD, 1000);
  ASSERT_EQ(r.Taxes.size(), 1u);
  EXPECT_EQ(r.Taxes[0].Currency, "ZWG");
  EXPECT_DOUBLE_EQ(r.Taxes[0].Taxable, 20000);
  EXPECT_DOUBLE_EQ(r.Taxes[0].Tax, 5000);
  EXPECT_DOUBLE_EQ(r.Taxes[0].Levy, 150);
  EXPECT_DOUBLE_EQ(r.Taxes[0].Total, 5150);

  // A rate typed under the code in another letter case, with blanks, or as ZIG counts.
  for (const char* code : {"zwg", " ZWG ", "ZIG"}) EXPECT_DOUBLE_EQ(Compute(a, rates({{code, 26.5}})).IncomeUSD, 1000) << code;
  // A rate of 0 must be treated like one that was never entered. Without it the share of foreign
  // income is unknown, so the basis stays empty and no tax is given.
  for (auto given : {std::map<std::string, double>{}, std::map<std::string, double>{{"ZWG", 0}}}) {
    Result m = Compute(a, rates(given));
    EXPECT_EQ(m.Basis, "");
    EXPECT_EQ(m.MissingRates, std::vector<std::string>{"ZWG"});
    EXPECT_TRUE(m.Taxes.empty());
    ASSERT_EQ(m.Notes.size(), 1u);
    EXPECT_EQ(m.Notes[0],
              "Enter the rate to the US dollar for ZWG (for ZiG, ZIMRA's rate) to apply the foreign-currency test.");
    EXPECT_DOUBLE_EQ(m.ByCurrency["ZWG"].Profit, 20000);  // the computation per currency is still there
  }
}

// All income is in dollars, yet the local half still needs a rate. Without one even the dollar
// half is held back, so a partial tax cannot pass for the whole.
TEST(TaxCompute, FiftyFiftyNeedsTheLocalRate) {
  std::vector<Account> a = {acct("4000", "Sales", "REV", {{"USD", 1000}})};
  Result r = Compute(a, rates({}));
  EXPECT_EQ(r.Basis, "5050");
  EXPECT_DOUBLE_EQ(r.ForeignShare, 100);
  EXPECT_EQ(r.MissingRates, std::vector<std::string>{"ZIG"});
  EXPECT_TRUE(r.Taxes.empty());
  EXPECT_FALSE(r.Combined.has_value());
  ASSERT_EQ(r.Notes.size(), 1u);
  EXPECT_EQ(r.Notes[0],
            "Foreign currency is 100.0% of income, so the 50-50 basis applies: enter ZIMRA's ZiG rate to work out the "
            "ZiG half.");
  // An absent Combined leaves its key out of the JSON altogether, not present as null.
  base::Json j = r;
  EXPECT_FALSE(j.contains("combined"));

  // With the rate: two entries, USD on half and the local currency on the other half at its rate.
  Settings s = rates({{"ZWG", 30}});
  s.Local = "";  // counts as ZIG, whose rate may be typed as ZWG
  r = Compute(a, s);
  ASSERT_EQ(r.Taxes.size(), 2u);
  EXPECT_EQ(r.Taxes[0].Currency, "USD");
  // Half of the 1,000 dollars is taxed in dollars; the other 500 become 500 * 30 = 15,000 in local
  // currency, and 25% of that is 3,750.
  EXPECT_DOUBLE_EQ(r.Taxes[0].Taxable, 500);
  EXPECT_EQ(r.Taxes[1].Currency, "ZIG");
  EXPECT_DOUBLE_EQ(r.Taxes[1].Taxable, 15000);
  EXPECT_DOUBLE_EQ(r.Taxes[1].Tax, 3750);
}

// The ledgers write the Zimbabwe Gold as ZIG, the world as ZWG: a company in ZiG is local
// whichever code the settings name, and its rate may be entered under either.
TEST(TaxCompute, ZigAndZwgAreOneCurrency) {
  std::vector<Account> a = {acct("4000", "Sales", "REV", {{"ZIG", 26500}, {"USD", 100}}),
                            acct("5000", "Purchases", "COS", {{"ZIG", 6500}})};
  for (const char* local : {"", "ZWG", "zig", "ZIG "}) {
    Settings s = rates({{"ZWG", 26.5}});
    s.Local = local;
    // The allowance is given under the other code and in small letters, and must still land in the
    // ZIG lines checked below.
    s.Allowances = {{"Wear and tear", "zwg", 500}};
    Result r = Compute(a, s);
    EXPECT_EQ(r.Basis, "TRADE") << local;
    // The share is rounded to one decimal: 100 / 1,100 is 9.0909%, given as 9.1.
    EXPECT_DOUBLE_EQ(r.ForeignShare, 9.1) << local;  // 100 USD of 1,100 USD
    EXPECT_EQ(r.Currencies, (std::vector<std::string>{"USD", "ZIG"})) << local;
    EXPECT_DOUBLE_EQ(r.ByCurrency["ZIG"].Allowances, 500) << local;
    EXPECT_TRUE(r.MissingRates.empty()) << local;
  }
}

// The share is rounded to one decimal before the comparison, and must be above the threshold, not
// equal to it. 5,004 of 10,000 is 50.04%, rounded to 50.0, and stays TRADE; 5,006 is 50.06%,
// rounded to 50.1, and becomes 5050. No income, or negative income, gives a share of 0.
TEST(TaxCompute, ForeignShareAgainstTheThreshold) {
  struct Case {
    double usd, zwg, threshold;
    double share;
    std::string basis;
  } cases[] = {
      {5000, 5000, 50, 50.0, "TRADE"}, {5004, 4996, 50, 50.0, "TRADE"}, {5006, 4994, 50, 50.1, "5050"},
      {5006, 4994, 0, 50.1, "5050"},   {5006, 4994, -1, 50.1, "5050"},  {7000, 3000, 70, 70.0, "TRADE"},
      {0, 0, 50, 0, "TRADE"},          {-100, 0, 50, 0, "TRADE"},
  };
  for (const Case& c : cases) {
    // At a rate of 1 the two amounts add up directly, so the share can be read off the table.
    Settings s = rates({{"ZWG", 1}});
    s.Threshold = c.threshold;
    Result r = Compute({acct("4000", "Sales", "REV", {{"USD", c.usd}, {"ZWG", c.zwg}})}, s);
    EXPECT_DOUBLE_EQ(r.ForeignShare, c.share) << c.usd << "/" << c.zwg;
    EXPECT_EQ(r.Basis, c.basis) << c.usd << "/" << c.zwg;
  }
}

// At 26.5 the local sales are 200 dollars and the local purchases 100. Income is 600 + 200 = 800
// and cost 100 + 100 = 200; the depreciation of 50 is deducted and then added back, which leaves
// 600 taxable, or 300 for each half.
TEST(TaxCompute, TwoCurrencyFiftyFifty) {
  std::vector<Account> a = {
      acct("4000", "Sales", "REV", {{"USD", 600}, {"ZWG", 5300}}),
      acct("5000", "Purchases", "COS", {{"USD", 100}, {"ZWG", 2650}}),
      acct("6100", "Depreciation", "EXP", {{"USD", 50}}),
  };
  Settings s = rates({{"ZWG", 26.5}});
  s.AddBack = std::vector<std::string>{"6100"};
  Result r = Compute(a, s);
  EXPECT_DOUBLE_EQ(r.IncomeUSD, 800);
  EXPECT_DOUBLE_EQ(r.ForeignUSD, 600);
  EXPECT_DOUBLE_EQ(r.ForeignShare, 75);
  EXPECT_EQ(r.Basis, "5050");
  // Stops the test before the optionals are dereferenced below.
  ASSERT_TRUE(r.Combined && r.HalfUSD && r.HalfLocal);
  EXPECT_DOUBLE_EQ(r.Combined->Income, 800);
  EXPECT_DOUBLE_EQ(r.Combined->CostSales, 200);
  EXPECT_DOUBLE_EQ(r.Combined->AddBack, 50);
  EXPECT_DOUBLE_EQ(r.Combined->Taxable, 600);
  EXPECT_DOUBLE_EQ(r.HalfUSD->Taxable, 300);
  EXPECT_DOUBLE_EQ(r.HalfLocal->Taxable, 300 * 26.5);
  ASSERT_EQ(r.Taxes.size(), 2u);
  EXPECT_DOUBLE_EQ(r.Taxes[0].Total, 77.25);  // 75 + 2.25
  EXPECT_DOUBLE_EQ(r.Taxes[1].Taxable, 7950);
  ASSERT_EQ(r.AddBacks.size(), 1u);
  EXPECT_TRUE(r.AddBacks[0].Auto);
}

// Each account is here for one rule: which line it falls in, whether it may be added back, or how
// its currency is ordered. The TAX account's 999 must appear in no line at all.
TEST(TaxCompute, LinesAddBacksAllowancesAndCurrencyOrder) {
  std::vector<Account> a = {
      acct("4000", "Sales", "REV", {{"ZAR", 100}, {"USD", 10000}, {"EUR", 1}, {"ZWG", 0}}),
      acct("4500", "Fines and penalties income", "OI", {{"USD", 500}}),
      acct("5000", "Cost of goods", "COS", {{"USD", 3000}}),
      acct("6000", "Gross wages", "EXP", {{"USD", 1000}}),
      acct("6050", "Personnel", "EXP", {{"USD", 200}}, "Salaries and wages"),
      acct("6200", "Staff welfare", "EXP", {{"USD", 300}}),
      acct("6300", "Amortization of software", "EXP", {{"USD", 40}}),
      acct("7000", "Interest on pension fund loan", "INT", {{"USD", 60}}),
      acct("7010", "Bank interest", "INT", {{"USD", 70}}),
      acct("8000", "Income tax", "TAX", {{"USD", 999}}),
  };
  Settings s = rates({{"ZWG", 26}, {"ZAR", 18}, {"EUR", 0.9}});
  // Codes are trimmed and a repeated one counts once. 4000 and 8000 are ignored, as income and tax
  // accounts cannot be added back, which leaves 300 + 40 = 340.
  s.AddBack = std::vector<std::string>{" 6200 ", "6300", "4000", "8000", "6300"};
  s.Allowances = {{"Wear and tear", "USD", 250}, {"Nothing", "GBP", 0}, {"Rand kit", "zar", 30}, {"blank", "", 5}};
  Result r = Compute(a, s);
  // Dollars come first, then the local currency, then the others by code. ZWG is listed although
  // its balance is 0, while GBP, known only from an allowance of 0, is not.
  EXPECT_EQ(r.Currencies, (std::vector<std::string>{"USD", "ZWG", "EUR", "ZAR"}));
  const Lines& u = r.ByCurrency["USD"];
  EXPECT_DOUBLE_EQ(u.Income, 10500);
  EXPECT_DOUBLE_EQ(u.CostSales, 3000);
  // Wages by name, Personnel by its category, and the interest on the pension fund loan, which
  // leaves the interest line for this one.
  EXPECT_DOUBLE_EQ(u.Salaries, 1000 + 200 + 60);
  EXPECT_DOUBLE_EQ(u.Other, 300 + 40 + 70);
  EXPECT_DOUBLE_EQ(u.Profit, 10500 - 3000 - 1260 - 410);
  EXPECT_DOUBLE_EQ(u.AddBack, 340);
  EXPECT_DOUBLE_EQ(u.Allowances, 250);
  EXPECT_DOUBLE_EQ(u.Taxable, u.Profit + 340 - 250);
  EXPECT_DOUBLE_EQ(r.ByCurrency["ZAR"].Allowances, 30);
  EXPECT_DOUBLE_EQ(r.ByCurrency["ZAR"].Taxable, 70);
  ASSERT_EQ(r.AddBacks.size(), 2u);
  EXPECT_EQ(r.AddBacks[0].Code, "6200");
  EXPECT_FALSE(r.AddBacks[0].Auto);
  EXPECT_TRUE(r.AddBacks[1].Auto);
  EXPECT_EQ(r.Basis, "5050");  // nearly all of it in US dollars

  EXPECT_TRUE(Suggested(a[5]));
  // The name speaks of fines, but the account is on an income line, so it is not suggested for
  // adding back.
  EXPECT_FALSE(Suggested(a[1]));
  EXPECT_TRUE(IsSalary(a[7]));  // interest on a pension fund loan
  EXPECT_FALSE(IsSalary(a[8]));
  EXPECT_TRUE(IsSalary(a[4]));  // by its category
  EXPECT_TRUE(IsDepreciation(a[6]));
  EXPECT_FALSE(IsDepreciation(a[5]));
  EXPECT_TRUE(IsDepreciation(acct("1", "Impairment of receivables", "EXP", {})));
  // The category alone is enough, in any letter case; the British spelling counts as well as the
  // American one in account 6300.
  EXPECT_TRUE(IsDepreciation(acct("1", "Write-offs", "EXP", {}, "AMORTISATION")));
  EXPECT_EQ(fmtPct(62.5), "62.5%");

  // Settings given to the computation are never changed.
  EXPECT_EQ(s.Local, "");
}

// A loss keeps its negative taxable figure but bears no tax or levy. For 0.018 the tax is 0.0045,
// rounded to 0; working from the rounded 0.02 would give 0.005 and so 0.01.
TEST(TaxCompute, TaxOfOneCurrency) {
  Settings s = rates({});
  struct Case {
    double x, taxable, tax, levy, total;
  } cases[] = {
      {1000, 1000, 250, 7.5, 257.5},
      {-500, -500, 0, 0, 0},
      {0, 0, 0, 0, 0},
      {0.018, 0.02, 0, 0, 0},  // the tax is worked on the figure itself, not on the rounded 0.02
      {0.02, 0.02, 0.01, 0, 0.01},
  };
  for (const Case& c : cases) {
    Tax t = taxOf("USD", c.x, s);
    EXPECT_DOUBLE_EQ(t.Taxable, c.taxable) << c.x;
    EXPECT_DOUBLE_EQ(t.Tax, c.tax) << c.x;
    EXPECT_DOUBLE_EQ(t.Levy, c.levy) << c.x;
    EXPECT_DOUBLE_EQ(t.Total, c.total) << c.x;
  }
}

TEST(TaxSettingsJSON, StoredRecordReadsOverDefaults) {
  Settings s;
  s.Local = "ZWG";
  s.TaxRate = 25;
  s.QPDPct = {10, 25, 30, 35};
  // Keys that are missing keep the value already in s, and a null for the rates is accepted and
  // does not fail the read.
  ASSERT_TRUE(base::DecodeJson(R"({"rates":null,"taxRate":24,"addBack":[]})", s));
  EXPECT_EQ(s.Local, "ZWG");
  EXPECT_EQ(s.TaxRate, 24);
  ASSERT_TRUE(s.AddBack.has_value());  // an empty list the user saved stays empty
  EXPECT_TRUE(s.AddBack->empty());
  Settings none;
  ASSERT_TRUE(base::DecodeJson(R"({"taxRate":24})", none));
  // Absent and empty must stay distinct: absent means the user has made no choice yet, empty that
  // the user chose no accounts.
  EXPECT_FALSE(none.AddBack.has_value());
}

// The argument is the first day of the tax year. Payments fall on the 20th of its third, sixth and
// ninth months and on the 15th of its twelfth, so a year from December 2024 has its first in
// February 2025.
TEST(QPDDates, FourDueDates) {
  EXPECT_EQ(qpdDates({2025, 1, 1}), (std::vector<std::string>{"2025-03-20", "2025-06-20", "2025-09-20", "2025-12-15"}));
  EXPECT_EQ(qpdDates({2024, 7, 1}), (std::vector<std::string>{"2024-09-20", "2024-12-20", "2025-03-20", "2025-06-15"}));
  EXPECT_EQ(qpdDates({2024, 12, 1}), (std::vector<std::string>{"2025-02-20", "2025-05-20", "2025-08-20", "2025-11-15"}));
}

// Both end days count, so one date given twice is one day and January to June 2025 is 181. A whole
// leap year comes to just over 12 months; the limit of 12 is applied in EstimateYear, not here.
TEST(QPDMonths, MonthsElapsed) {
  EXPECT_NEAR(monthsElapsed({2025, 1, 1}, {2025, 6, 30}), 181 / 365.25 * 12, 1e-12);
  EXPECT_NEAR(monthsElapsed({2025, 1, 1}, {2025, 1, 1}), 12 / 365.25, 1e-12);
  EXPECT_NEAR(monthsElapsed({2024, 1, 1}, {2024, 12, 31}), 366 / 365.25 * 12, 1e-12);
}

// Tax, levy and total are left at 0 because the estimate works them out anew from the year's
// taxable figure.
Result ytdUSD(double taxable) {
  Result r;
  r.Basis = "TRADE";
  r.Taxes = {Tax{"USD", taxable, 0, 0, 0}};
  return r;
}

TEST(QPDEstimate, WorkedExample) {
  Settings s = rates({});
  s.QPDPct = {10, 25, 30, 35};
  s.Paid = {{"USD", 10912.10}};
  double m = monthsElapsed({2025, 1, 1}, {2025, 6, 30});
  Estimate e = EstimateYear(ytdUSD(60000), qpdDates({2025, 1, 1}), "2025-06-30", m, s);
  // Only the displayed months are rounded. The estimate uses the full 5.9466: 60,000 * 365.25 /
  // 181 = 121,077.35, where 5.9 would give 122,033.90.
  EXPECT_DOUBLE_EQ(e.MonthsElapsed, 5.9);
  EXPECT_DOUBLE_EQ(e.Taxable["USD"], 121077.35);
  ASSERT_EQ(e.Taxes.size(), 1u);
  EXPECT_DOUBLE_EQ(e.Taxes[0].Tax, 30269.34);
  EXPECT_DOUBLE_EQ(e.Taxes[0].Levy, 908.08);
  EXPECT_DOUBLE_EQ(e.Taxes[0].Total, 31177.42);
  ASSERT_EQ(e.QPDs.size(), 4u);
  // ToDate is rounded from the cumulative share of the total, not added up from the rounded
  // amounts: 10,912.10 + 9,353.23 would be 20,265.33, while 65% of 31,177.42 is 20,265.32.
  struct Want {
    std::string due;
    double pct, cum, amount, toDate;
  } want[] = {{"2025-03-20", 10, 10, 3117.74, 3117.74},
              {"2025-06-20", 25, 35, 7794.36, 10912.10},
              {"2025-09-20", 30, 65, 9353.23, 20265.32},
              {"2025-12-15", 35, 100, 10912.10, 31177.42}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e.QPDs[i].N, i + 1);
    EXPECT_EQ(e.QPDs[i].Due, want[i].due);
    EXPECT_DOUBLE_EQ(e.QPDs[i].Pct, want[i].pct);
    EXPECT_DOUBLE_EQ(e.QPDs[i].Cumulative, want[i].cum);
    EXPECT_DOUBLE_EQ(e.QPDs[i].Amount["USD"], want[i].amount) << i;
    EXPECT_DOUBLE_EQ(e.QPDs[i].ToDate["USD"], want[i].toDate) << i;
  }
  EXPECT_EQ(e.Next, 3);
  // What is due next is ToDate less what was paid, 20,265.32 - 10,912.10 = 9,353.22, one cent
  // below the third instalment's own Amount.
  EXPECT_DOUBLE_EQ(e.NextDue["USD"], 9353.22);
  EXPECT_TRUE(e.Overpaid.empty());
  EXPECT_DOUBLE_EQ(e.Paid["USD"], 10912.10);
}

// The year is the profit so far plus the remaining months at the same monthly pace, adjusted by
// RestPct: 600 in 6 months with 10% gives 600 + 6 * 100 * 1.1 = 1,260. Zero months are taken as 1,
// but the 0.03 months of a first day are used as they are, so 100 becomes 36,525.
TEST(QPDEstimate, Extrapolation) {
  Settings s = rates({});
  struct Case {
    std::string name;
    double months, ytd, rest, own, year;
  } cases[] = {
      {"first day: 0.03 months, not 1", 12 / 365.25, 100, 0, 0, 100 + (12 - 12 / 365.25) * 100 / (12 / 365.25)},
      {"a leap year's whole year is held at 12", 366 / 365.25 * 12, 5000, 0, 0, 5000},
      {"months below 1 count as 1", 0, 100, 0, 0, 1200},
      {"rest of the year 10% above", 6, 600, 10, 0, 600 + 1.1 * 600},
      {"rest of the year 50% below", 6, 600, -50, 0, 900},
      {"a loss grows", 6, -600, 0, 0, -1200},
      {"own estimate of 0 is none", 6, 600, 0, 0, 1200},
      {"own estimate wins", 6, 600, 0, 5000, 5000},
  };
  for (const Case& c : cases) {
    s.RestPct = c.rest;
    s.Estimate = {{"USD", c.own}};
    Estimate e = EstimateYear(ytdUSD(c.ytd), qpdDates({2025, 1, 1}), "2025-01-01", c.months, s);
    EXPECT_NEAR(e.Taxable["USD"], std::round(c.year * 100) / 100, 1e-9) << c.name;
    // A loss is carried into the year's taxable figure, but neither the tax nor an instalment may
    // go below 0.
    if (c.year < 0) {
      EXPECT_EQ(e.Taxes[0].Total, 0) << c.name;
      for (const QPD& q : e.QPDs) EXPECT_EQ(q.Amount.at("USD"), 0) << c.name;
    }
  }
  // No due dates still gives instalments, with an empty Due and no next one. The 0.033 months
  // elapsed are displayed as 0.0.
  Estimate first = EstimateYear(ytdUSD(1), {}, "2025-01-01", 12 / 365.25, s);
  EXPECT_DOUBLE_EQ(first.MonthsElapsed, 0.0);
  EXPECT_EQ(first.Next, 0);  // no due dates given
  EXPECT_EQ(first.QPDs[0].Due, "");
  double y2025 = monthsElapsed({2025, 1, 1}, {2025, 12, 31});
  EXPECT_DOUBLE_EQ(EstimateYear(ytdUSD(0), {}, "", y2025, s).MonthsElapsed, 12.0);
  // The last case left an own estimate of 5,000 in s, which would override the extrapolation
  // checked next.
  s.Estimate.clear();
  s.RestPct = 0;
  Estimate e2025 = EstimateYear(ytdUSD(10000), {}, "", y2025, s);
  // 365 days are 11.992 months, just short of 12, so a finished ordinary year is still stretched
  // by 365.25 / 365, about 0.07%.
  EXPECT_NEAR(e2025.Taxable["USD"] / 10000 - 1, 0.0007, 0.00005);
}

TEST(QPDEstimate, PercentagesNextQPDAndPayments) {
  Settings s = rates({});
  s.QPDPct = {20, 20, 30};  // not four: the standard shares
  auto due = qpdDates({2025, 1, 1});
  Estimate e = EstimateYear(ytdUSD(12000), due, "2025-06-20", 12, s);
  EXPECT_DOUBLE_EQ(e.QPDs[0].Pct, 10);
  EXPECT_DOUBLE_EQ(e.QPDs[3].Cumulative, 100);
  EXPECT_EQ(e.Next, 2);  // due today
  // Five shares are refused like three, even though these add up to 100: the second is the
  // standard 25, not 20.
  s.QPDPct = {10, 20, 30, 40, 0};
  EXPECT_DOUBLE_EQ(EstimateYear(ytdUSD(12000), due, "2025-06-20", 12, s).QPDs[1].Pct, 25);

  s.QPDPct = {};
  s.Paid = {{"USD", 2000}};
  e = EstimateYear(ytdUSD(12000), due, "2025-01-10", 12, s);  // tax 3090, QPD 1 due 309
  EXPECT_EQ(e.Next, 1);
  // The 2,000 paid exceeds the 309 due so far, so nothing is left to pay and the difference of
  // 1,691 shows as overpaid.
  EXPECT_TRUE(e.NextDue.empty());
  EXPECT_DOUBLE_EQ(e.Overpaid["USD"], 1691);

  // One day after the last due date there is no next payment, and so neither a due nor an overpaid
  // amount, although Paid is still set.
  e = EstimateYear(ytdUSD(12000), due, "2025-12-16", 12, s);
  EXPECT_EQ(e.Next, 0);
  EXPECT_TRUE(e.NextDue.empty());
  EXPECT_TRUE(e.Overpaid.empty());
}

TEST(QPDEstimate, FiftyFiftyEntriesAndMissingLocalRate) {
  std::vector<Account> a = {acct("4000", "Sales", "REV", {{"USD", 1200}})};
  Settings s = rates({{"ZWG", 25}});
  Result r = Compute(a, s);
  Estimate e = EstimateYear(r, qpdDates({2025, 1, 1}), "2025-06-30", 6, s);
  ASSERT_EQ(e.Taxes.size(), 2u);
  // Each half is stretched on its own: 600 dollars in 6 months become 1,200, and 600 * 25 = 15,000
  // local become 30,000.
  EXPECT_DOUBLE_EQ(e.Taxable["USD"], 1200);
  EXPECT_DOUBLE_EQ(e.Taxable["ZIG"], 30000);  // the ledgers' code, at the rate typed as ZWG

  r = Compute(a, rates({}));
  ASSERT_EQ(r.Basis, "5050");
  e = EstimateYear(r, qpdDates({2025, 1, 1}), "2025-06-30", 6, s);
  EXPECT_TRUE(e.Taxes.empty());
  for (const QPD& q : e.QPDs) EXPECT_TRUE(q.Amount.empty());
  // The next payment follows from the dates alone, so it is known even when no amounts can be
  // worked out.
  EXPECT_EQ(e.Next, 3);
}

}  // namespace
}  // namespace lumeo::tax
