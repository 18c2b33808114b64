// The management pack without a server: the reads it makes and their progress, its date and name
// rules, the commentary's rules, and the workbook read back by openpyxl.
#include "pack/pack.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "base/clock.h"
#include "base/strings.h"
#include "support/doccheck.h"

namespace lumeo::pack {
namespace {

using base::Civil;
using base::Json;

// Answers every statement with no rows, or with an error at one call; records what was asked.
class FakeRunner : public stmt::Runner {
 public:
  std::string Proc(std::string_view name) const override { return "#" + std::string(name); }
  // The call is recorded before the check, so the size is the number of the current call counted
  // from 1, and a failed call is recorded too.
  base::Result<kdb::Rows> QueryContext(const base::Ctx&, std::string_view, std::vector<kdb::Value> params) const override {
    calls.push_back(std::move(params));
    if (int(calls.size()) == failAt) return base::Err("the server went away");
    return kdb::Rows();
  }
  // The number of the call that fails. 0 matches no call, because the count is at least 1 when it
  // is compared.
  int failAt = 0;
  // Mutable because QueryContext is const. Each entry holds the parameters of one call, in the
  // order they were passed.
  mutable std::vector<std::vector<kdb::Value>> calls;
};

// Fails both kinds of call. The first Build test asks for the ageing with this querier and still
// expects a finished workbook.
class NoLedger : public kdb::Querier {
 public:
  base::Result<kdb::Cursor> StreamArgs(const base::Ctx&, std::string_view, std::vector<kdb::Value>) const override {
    return base::Err("no receivables here");
  }
  base::Result<int64_t> ExecArgs(const base::Ctx&, std::string_view, std::vector<kdb::Value>) const override {
    return base::Err("no receivables here");
  }
};

struct Step {
  std::string text;
  int pct;
};

// Runs Build with the fakes and returns the progress reports in order. The result is handed over
// only if out is given. Each label is copied into a string, since the view need not outlive the
// callback.
std::vector<Step> run(const FakeRunner& r, const Request& req, base::Result<Built>* out = nullptr) {
  std::vector<Step> steps;
  NoLedger q;
  auto b = Build(base::Ctx::Background(), r, q, nullptr,
                 [&](std::string_view s, int p) { steps.push_back({std::string(s), p}); }, req);
  if (out) *out = std::move(b);
  return steps;
}

TEST(Build, ReadsEveryStatementInOrderWithRisingProgress) {
  FakeRunner r;
  Request req{.Company = "paldbDEMO1", .Department = "100", .StartDate = "2025-01-01", .FinishDate = "2025-03-15",
              .WithAR = true};
  req.CompanyDBs = {"paldbDEMO1"};
  base::Result<Built> b = base::Err("");
  std::vector<Step> steps = run(r, req, &b);
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_TRUE(b->Bytes.starts_with("PK"));
  // The two blanks stand on either side of the empty label.
  EXPECT_EQ(b->Name, "Management pack  2025-03-15.xlsx");  // a statement without rows has no label

  // Six statements, twelve months with a profit or loss and a balance sheet each, then the ageing
  // and the writing of the workbook.
  ASSERT_EQ(steps.size(), 6u + 24 + 2);
  EXPECT_EQ(steps[0].text, "Profit or loss - this period");
  EXPECT_EQ(steps[5].text, "Cash by currency");
  EXPECT_EQ(steps[5].pct, 28);
  // Without the by-company statement the trend starts at 35, with April of last year.
  EXPECT_EQ(steps[6].text, "Trend Apr 2024");
  EXPECT_EQ(steps[6].pct, 35);
  EXPECT_EQ(steps[7].text, "Trend Apr 2024 (balance sheet)");
  EXPECT_EQ(steps[7].pct, 37);
  // Step 29 is the second read of the twelfth month. Its 92 fits five points a month from 35, with
  // the balance sheet two points after the profit or loss: 35 + 55 + 2.
  EXPECT_EQ(steps[29].text, "Trend Mar 2025 (balance sheet)");
  EXPECT_EQ(steps[29].pct, 92);
  EXPECT_EQ(steps[30].text, "Accounts Receivable ageing");
  EXPECT_EQ(steps[31].text, "Writing workbook");
  EXPECT_EQ(steps[31].pct, 98);
  // Strictly greater, so two steps that show the same percentage fail as well.
  for (size_t i = 1; i < steps.size(); i++) EXPECT_GT(steps[i].pct, steps[i - 1].pct) << steps[i].text;

  // Parameters: statement, company, department, currencies, columns, start, finish.
  ASSERT_EQ(r.calls.size(), 30u);
  auto at = [&](size_t call, size_t p) { return r.calls[call][p]; };
  EXPECT_EQ(at(0, 0).str(), "IS_IFRS");
  EXPECT_EQ(at(0, 1).str(), "paldbDEMO1");
  EXPECT_EQ(at(0, 2).str(), "100");
  // With no currency chosen the filter is "ALL" and the columns are split by currency.
  EXPECT_EQ(at(0, 3).str(), "ALL");
  EXPECT_EQ(at(0, 4).str(), "CURRENCY");
  // The second read is the comparison period: both dates move back one year and the length stays.
  EXPECT_EQ(at(1, 5).civil(), (Civil{2024, 1, 1}));
  EXPECT_EQ(at(1, 6).civil(), (Civil{2024, 3, 15}));
  EXPECT_EQ(at(4, 0).str(), "CF_DIRECT");
  // The last trend month runs to the end of March, past the finish date.
  EXPECT_EQ(at(28, 5).civil(), (Civil{2025, 3, 1}));
  EXPECT_EQ(at(28, 6).civil(), (Civil{2025, 3, 31}));
  // Call 29 is the balance sheet that goes with call 28, the last pair of the trend.
  EXPECT_EQ(at(29, 0).str(), "BS_IFRS");
}

TEST(Build, CurrencyChoiceSetsTheColumnsAndByCompanyAddsItsStep) {
  FakeRunner r;
  // Lower case on purpose, because the comparison with "ALL" is exact.
  Request req{.Company = "ALL", .Currency = "all", .StartDate = "2025-01-01", .FinishDate = "2025-01-31",
              .ByCompany = true};
  std::vector<Step> steps = run(r, req);
  // "all" is a currency filter, not ALL: by company; the cash by currency is always by currency.
  EXPECT_EQ(r.calls[0][3].str(), "all");
  EXPECT_EQ(r.calls[0][4].str(), "COMPANY");
  EXPECT_EQ(r.calls[5][3].str(), "ALL");
  EXPECT_EQ(r.calls[5][4].str(), "CURRENCY");
  EXPECT_EQ(steps[6].text, "Profit or loss by company");
  // The extra step takes 32, between the 28 of the last fixed statement and the 35 at which the
  // trend starts, so progress still rises.
  EXPECT_EQ(steps[6].pct, 32);
  EXPECT_EQ(r.calls[6][4].str(), "COMPANY");
  EXPECT_EQ(steps.back().text, "Writing workbook");  // no ageing asked for

  EXPECT_EQ(baseParams("IS_IFRS", {2025, 1, 1}, {2025, 1, 31}, Request{}).Columns, "CURRENCY");
  EXPECT_EQ(baseParams("IS_IFRS", {2025, 1, 1}, {2025, 1, 31}, Request{.Currency = "USD"}).Columns, "COMPANY");
}

TEST(Build, StopsAtTheFirstFailedReadAndRefusesBadDates) {
  FakeRunner r;
  // Six statements and three whole months make twelve reads, so the thirteenth is the profit or
  // loss of the fourth month. The trend starts in April 2024, which makes that July.
  r.failAt = 6 + 7;  // the fourth trend month's profit or loss
  base::Result<Built> b = base::Err("");
  std::vector<Step> steps = run(r, Request{.StartDate = "2025-01-01", .FinishDate = "2025-03-31"}, &b);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "Trend Jul 2024: the server went away");
  // A step is reported before its read, so the last one reported is the one that failed, and the
  // error begins with the same label.
  EXPECT_EQ(steps.back().text, "Trend Jul 2024");
  EXPECT_EQ(steps.back().pct, 50);
  // The failed read is counted and nothing follows it, not even the balance sheet of the same
  // month.
  EXPECT_EQ(r.calls.size(), 13u);

  // In turn: a start after the finish, an empty start, a day that does not exist, and a date in
  // another form.
  for (auto [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"2025-03-02", "2025-03-01"}, {"", "2025-03-01"}, {"2025-02-30", "2025-03-01"}, {"1 Jan 2025", "2025-03-01"}}) {
    FakeRunner none;
    auto e = run(none, Request{.StartDate = from, .FinishDate = to}, &b);
    ASSERT_FALSE(b) << from;
    EXPECT_EQ(b.error().text(), "choose a valid start and finish date");
    // The dates are checked before the first read and the first progress report, so a refused
    // request leaves no trace in either.
    EXPECT_TRUE(none.calls.empty());
    EXPECT_TRUE(e.empty());
  }
  FakeRunner one;
  // Start and finish may be the same day, since only a start after the finish is refused.
  run(one, Request{.StartDate = "2025-03-01", .FinishDate = "2025-03-01"}, &b);
  EXPECT_TRUE(b) << "a one-day period";
}

TEST(Names, CompaniesInDifferentHomeCurrenciesAreNamedWithTheirCurrency) {
  // The list of currencies is taken out of the first sentence and set into a new one. The list has
  // brackets of its own in "(Pvt)", so it does not end at the first closing bracket.
  EXPECT_EQ(mixedCurrencies("The companies keep their books in different home currencies (USD: Demo Trading (Pvt) Ltd; "
                            "ZIG: Demo Zimbabwe Gold (Pvt) Ltd). Amounts in different currencies are never added up, "
                            "so the consolidated column is left out; choose companies that share a home currency, or "
                            "one currency, for a total."),
            "The management pack adds up the figures of the companies chosen, and these keep their books in different "
            "home currencies (USD: Demo Trading (Pvt) Ltd; ZIG: Demo Zimbabwe Gold (Pvt) Ltd): amounts in different "
            "currencies are never added up, so choose companies that share a home currency, or one currency.");
}

TEST(Names, DatesLabelsAndFileNames) {
  // 2023 has no 29 February, so the date rolls on to 1 March instead of falling back to the 28th.
  EXPECT_EQ(yearEarlier({2024, 2, 29}), (Civil{2023, 3, 1}));
  EXPECT_EQ(yearEarlier({2025, 12, 31}), (Civil{2024, 12, 31}));
  EXPECT_EQ(dayText({2025, 3, 5}), "05 Mar 2025");

  stmt::Statement is;
  // USD is the fallback when no column names a currency.
  EXPECT_EQ(currencyLabel(is), "USD");
  is.Columns = {{1, "USD", "USD"}, {999, "~TOTAL", "All converted to ZWG"}};
  // The label comes from the name of the total column: "All converted to ZWG" gives ZWG. A name
  // with nothing before its blank, as below, falls back to USD.
  EXPECT_EQ(currencyLabel(is), "ZWG");
  is.Columns.back().Name = " ZWG";  // a space only in front
  EXPECT_EQ(currencyLabel(is), "USD");

  // Each character that a file name cannot hold becomes one hyphen, so "C|D*?" gives "C-D--".
  // Neighbours are not merged.
  EXPECT_EQ(fileName("A/B: C|D*?", "2025-03-31"), "Management pack A-B- C-D-- 2025-03-31.xlsx");
  // The label is cut at 60, counted in bytes as the next case shows.
  std::string longName(70, 'x');
  EXPECT_EQ(fileName(longName, "2025-03-31"), "Management pack " + std::string(60, 'x') + " 2025-03-31.xlsx");
  // A cut never splits a character.
  EXPECT_EQ(fileName(std::string(59, 'x') + "\xc3\xa9", "2025-03-31"),
            "Management pack " + std::string(59, 'x') + " 2025-03-31.xlsx");
}

// ---- commentary -----------------------------------------------------------------------------------

std::vector<DataRow> rowsOf(const std::map<std::string, std::pair<double, double>>& v) {
  std::vector<DataRow> out;
  // The code serves as the label too. The pair is the current and the prior figure, in that order.
  for (const auto& [code, cp] : v) out.push_back({code, code, cp.first, cp.second});
  return out;
}

TEST(Commentary, SentencesFollowTheirRulesAndThresholds) {
  using Values = std::map<std::string, std::pair<double, double>>;
  // Each pair is this year and last year, with costs negative. The first case follows from these:
  // expenses of 150 against 140 are up 7.1%, the current ratio is 300 / 200 = 1.50, and 250 of
  // operating profit covers 50 of finance costs 5.0 times.
  const Values base = {{"IS_REV", {1000, 800}}, {"IS_GP", {400, 300}},     {"IS_DIST", {-50, -40}},
                       {"IS_ADM", {-100, -100}}, {"IS_OEX", {0, 0}},       {"IS_PFY", {200, 150}},
                       {"IS_OP", {250, 200}},    {"IS_FIN", {-50, -20}},   {"BS_TCA", {300, 0}},
                       {"BS_TCL", {200, 0}},     {"BS_TOR", {150, 100}},   {"CF_TOPS", {180, 0}},
                       {"CF_OPEN", {10, 0}},     {"CF_CLOSE", {190, 0}}};
  // A case lists only the figures that differ from the base, so each one tests a single rule while
  // the others keep their usual values.
  struct Case {
    const char* name;
    Values change;
    std::vector<std::string> want;  // sentences that must be there, in this order among the others
    std::vector<std::string> absent;
    double days = 90;
  };
  // The limits are tried on both sides. Cash of 140 is exactly 0.7 of a profit of 200 and gives no
  // warning, while 139.99 does. Days are compared before rounding: 1006.67 / 1000 * 60 is 60.4,
  // which prints as 60 but still counts as over 60. A prior figure of 0.004 is too small for a
  // growth rate but still gives a margin.
  const Case cases[] = {
      {"all the sentences",
       {},
       {"Revenue rose 25.0% to USD 1,000.00, against USD 800.00 for the same period last year.",
        "Gross margin was 40.0% (last year 37.5%) - an improvement in pricing or direct-cost control.",
        "Operating expenses were USD 150.00 (15.0% of revenue), up 7.1% on last year.",
        "Profit for the period was USD 200.00 (last year USD 150.00).",
        "The current ratio is 1.50: short-term liquidity is comfortable.",
        "Customers take about 14 days to pay (last year 9 days).",
        "Net cash from operating activities was USD 180.00; cash moved from USD 10.00 to USD 190.00 over the period.",
        "Operating profit covers finance costs 5.0 times."},
       {"Operating cash is well below"}},
      {"last year's revenue under half a cent still gives a last-year margin",
       {{"IS_REV", {1000, 0.004}}, {"IS_GP", {400, 0.001}}},
       {"Revenue for the period was USD 1,000.00.", "Gross margin was 40.0% (last year 25.0%)"}},
      {"no revenue leaves out margin, expenses and receivable days",
       {{"IS_REV", {0, 800}}},
       {"Revenue fell 100.0% to USD -, against USD 800.00 for the same period last year."},
       {"Gross margin", "Operating expenses", "Customers take"}},
      {"a margin exactly two points down is in line",
       {{"IS_GP", {380, 320}}},
       {"Gross margin was 38.0% (last year 40.0%) - broadly in line with last year."}},
      {"a margin more than two points down",
       {{"IS_GP", {370, 320}}},
       {"(last year 40.0%) - direct costs have grown faster than sales; review pricing and cost of sales."}},
      {"no revenue last year: the margin ends with a full stop",
       {{"IS_REV", {1000, 0}}},
       {"Revenue for the period was USD 1,000.00.", "Gross margin was 40.0%."},
       {"last year 37.5%"}},
      {"a current ratio of exactly 1 is adequate", {{"BS_TCA", {200, 0}}},
       {"The current ratio is 1.00: liquidity is adequate but leaves little buffer."}},
      {"below 1", {{"BS_TCA", {100, 0}}},
       {"The current ratio is 0.50: current liabilities exceed current assets, so short-term funding needs close "
        "watching."}},
      {"no current liabilities, no ratio", {{"BS_TCL", {0, 0}}}, {}, {"current ratio"}},
      {"exactly 60 days end with a full stop", {{"BS_TOR", {1000, 0}}}, {"Customers take about 60 days to pay."}, {},
       60},
      {"60.4 days print as 60 and still ask for attention", {{"BS_TOR", {1006.6666666, 0}}},
       {"Customers take about 60 days to pay; collections need attention - the Accounts Receivable reminders can "
        "help."},
       {},
       60},
      {"a profit of exactly 0 reads as a hyphen", {{"IS_PFY", {0, -150}}},
       {"Profit for the period was USD - (last year USD (150.00))."}},
      {"a loss is written without brackets, last year's with them", {{"IS_PFY", {-200, -150}}},
       {"The business made a loss of USD 200.00 for the period (last year USD (150.00))."},
       {"Operating cash is well below"}},
      {"operating cash exactly 0.7 times profit", {{"CF_TOPS", {140, 0}}}, {}, {"Operating cash is well below"}},
      {"operating cash below 0.7 times profit", {{"CF_TOPS", {139.99, 0}}},
       {"Operating cash is well below profit: profit is being tied up in receivables, stock or reduced payables."}},
      {"an operating loss covers nothing", {{"IS_OP", {-3545, 200}}},
       {"Finance costs of USD 50.00 are not covered: there is no operating profit (USD (3,545.00))."},
       {"covers finance costs"}},
      {"no finance cost, no cover", {{"IS_FIN", {0, 0}}}, {}, {"covers finance costs"}},
      {"finance income, no cover", {{"IS_FIN", {10, 0}}}, {}, {"covers finance costs"}},
      {"no expenses last year, no expenses sentence",
       {{"IS_DIST", {-50, 0}}, {"IS_ADM", {-100, 0.004}}},
       {},
       {"Operating expenses"}},
      {"expenses down", {{"IS_ADM", {-70, -100}}}, {"Operating expenses were USD 120.00 (12.0% of revenue), down 14.3%"}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one case's changes do not reach the next.
    Values v = base;
    for (const auto& [k, val] : c.change) v[k] = val;
    std::vector<DataRow> rows = rowsOf(v);
    Figures f;
    f.days = c.days;
    // Differs from the 90 days of the current period to show that last year's days use their own
    // length: 100 / 800 * 73 gives 9, where 90 would give 11.
    f.priorDays = 73;
    std::vector<std::string> got = commentary(Codes(rows), "USD", f);
    std::string all = base::Join(got, "\n");
    // Moves past each sentence found, so the wanted ones must come in the order listed. Others may
    // stand between them.
    size_t from = 0;
    for (const std::string& w : c.want) {
      bool found = false;
      for (size_t i = from; i < got.size() && !found; i++) {
        if (got[i].starts_with(w) || got[i].find(w) != std::string::npos) {
          found = true;
          from = i + 1;
        }
      }
      EXPECT_TRUE(found) << c.name << ": " << w << "\n" << all;
    }
    // Searched in the joined text, so an unwanted phrase is found in whichever sentence it stands.
    for (const std::string& a : c.absent) EXPECT_EQ(all.find(a), std::string::npos) << c.name << ": " << a;
    // These bounds hold for each case, including those that leave several sentences out.
    EXPECT_GE(got.size(), 3u) << c.name;
    EXPECT_LE(got.size(), 10u) << c.name;
  }
}

TEST(Commentary, BalanceSheetWarningsAreJoinedAndTrimmed) {
  // With no rows the revenue reads as zero and is written as a hyphen. Sentences still come out,
  // and the note is the last of them.
  std::vector<DataRow> rows;
  Figures f;
  // The blanks at both ends must not reach the note. The current balance sheet has no warning yet,
  // so this one stands alone.
  f.bsPrior.Warning = " Last year's balance lies before the last financial year. ";
  auto got = commentary(Codes(rows), "ZWG", f);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "Revenue for the period was ZWG -.");
  EXPECT_EQ(got.back(), "Note: Last year's balance lies before the last financial year.");
  // This year's warning comes first and last year's follows after one blank.
  f.bs.Warning = "This year.";
  EXPECT_EQ(commentary(Codes(rows), "ZWG", f).back(),
            "Note: This year. Last year's balance lies before the last financial year.");
  // The same warning on both balance sheets is said once.
  f.bs.Warning = f.bsPrior.Warning = "paldbA: Invalid object name 'tblAccounts'.";
  EXPECT_EQ(commentary(Codes(rows), "ZWG", f).back(), "Note: paldbA: Invalid object name 'tblAccounts'.");
}

// ---- the workbook ---------------------------------------------------------------------------------

// A statement with the given line values in its last column (and another column before it).
stmt::Statement statement(const std::string& label, const std::vector<std::pair<std::string, double>>& lines,
                          int columns = 2) {
  stmt::Statement s;
  s.CompanyLabel = label;
  s.Title = "Statement";
  s.Basis = "All currencies converted to USD";
  // The last column is the total and has the code "~TOTAL". The ones before it are named C0, C1
  // and so on.
  for (int c = 0; c < columns; c++) {
    s.Columns.push_back({c + 1, c + 1 == columns ? "~TOTAL" : "C" + std::to_string(c),
                         c + 1 == columns ? "All converted to USD" : "Cur C" + std::to_string(c)});
  }
  // The heading has no values. It takes the first row of the table, so the first line with figures
  // comes one row lower.
  s.Rows.push_back({.Type = "H", .Label = "Heading", .LineCode = "H1"});
  for (const auto& [code, v] : lines) {
    stmt::Row r{.Type = code == "GP" || code == "PFY" ? "T" : "L", .Indent = code == "GP" ? 7 : 1,
                .Label = "Line " + code, .LineCode = code};
    // All columns but the last hold half the value. Code that read the wrong column would show 500
    // where 1000 is expected.
    r.Values = std::vector<base::Decimal>(size_t(columns), base::Decimal::FromDouble(v / 2));
    r.Values->back() = base::Decimal::FromDouble(v);
    s.Rows.push_back(std::move(r));
  }
  return s;
}

Figures sampleFigures() {
  // The figures are picked so that the checks can tell right from nearly right. Revenue of
  // 1000.005 shows the rounding to cents, and last year's balance sheet has cash alone, so its
  // other codes have no line.
  Figures f;
  f.start = {2025, 1, 1};
  f.finish = {2025, 3, 31};
  f.days = 90;
  f.priorDays = 90;
  f.is = statement("Demo / Co", {{"REV", 1000.005}, {"COS", -600}, {"GP", 400}, {"PFY", 120}});
  f.isPrior = statement("Demo / Co", {{"REV", 800}, {"GP", 300}});
  f.bs = statement("Demo / Co", {{"CASH", 50}, {"TCL", 200}, {"TCA", 300}});
  f.bsPrior = statement("Demo / Co", {{"CASH", 40}});
  f.cf = statement("Demo / Co", {{"TOPS", 90}, {"OPEN", 10}, {"CLOSE", 60}});
  // Three columns here, where the other statements have two. The number moves everything below the
  // first table on the Liquidity sheet.
  f.cash = statement("Demo / Co", {{"CASH", 50}}, 3);
  for (int m = 0; m < 12; m++) {
    Month mo{.label = "M" + std::to_string(m)};
    // Expenses of 1.004 and 2.003 add up to 3.007, which rounds to 3.01. Rounding each one first
    // would give 3.00.
    mo.is = statement("x", {{"REV", 100.0 * m}, {"GP", 40.0 * m}, {"DIST", -1.004}, {"ADM", -2.003}});
    mo.bs = statement("x", {{"CASH", 5.0 * m}});
    // Two months with the same date warning, to show that their labels are gathered into one
    // sentence.
    if (m == 2 || m == 4) mo.bs.Warning = "paldbA: balance sheet dates before 01 Jan 2024 are not available yet";
    // Any other warning is a note of its own, never read as a missing balance sheet.
    if (m == 6 || m == 7) mo.bs.Warning = "paldbB: Invalid object name 'tblAccounts'.";
    f.months.push_back(std::move(mo));
  }
  return f;
}

// Python that opens the workbook with openpyxl and prints one JSON object for the test to read.
// openpyxl returns the text of a formula and not its result, so the expected values below are
// formulas wherever the sheet has one. A cell can be checked only if its address is listed in
// want, so a new check needs an entry there first.
constexpr const char* kPackDump = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "active": wb.active.title, "cells": {}, "charts": {}, "links": {}, "merged": {},
       "layout": {}}
want = {"Data": ["A1", "A4", "C4", "D4", "A5", "B5", "C5", "D5", "A11", "C11", "D25", "A58", "C58", "D58"],
        "Profit or loss": ["B5", "C5", "A6", "A7", "B7", "C7", "D7", "E7", "B9", "E9", "B11", "A13"],
        "Liquidity": ["A4", "B6", "A8", "B9", "C9", "B13", "C13", "A19", "B22", "B31"],
        "12-month trend": ["A1", "B3", "M3", "N3", "B4", "N4", "B8", "B15", "N15", "N12", "A18", "A19"],
        "Ratios": ["A2", "A5", "A6", "B6", "C6", "B10", "C12", "A14", "B24", "C24", "B34", "C34", "A36"],
        "Ratio guide": ["A5", "B29"],
        "Dashboard": ["A1", "A2", "A4", "A5", "E5", "E7", "M9", "M10", "M12"],
        "Commentary": ["A1", "A4", "A5"],
        "Cover": ["B4", "B6", "B7", "B9", "B12", "B20", "B21", "B23"]}
for sheet, cells in want.items():
    ws = wb[sheet]
    out["cells"][sheet] = {c: ws[c].value for c in cells}
for ws in wb.worksheets:
    out["charts"][ws.title] = [{"type": c.tagname, "dir": getattr(c, "barDir", None),
        "title": "".join(r.t for p in c.title.tx.rich.p for r in (p.r or [])) if c.title else None,
        "legend": c.legend.position if c.legend is not None else None,
        "at": [c.anchor._from.col, c.anchor._from.row],
        "series": [[s.tx.strRef.f, s.cat.strRef.f, s.val.numRef.f, s.marker.symbol if s.marker else None]
                   for s in c.series]} for c in ws._charts]
    out["links"][ws.title] = {cell.coordinate: cell.hyperlink.location
                              for row in ws.iter_rows() for cell in row if cell.hyperlink is not None}
    out["merged"][ws.title] = sorted(str(r) for r in ws.merged_cells.ranges)
    out["layout"][ws.title] = {"grid": ws.sheet_view.showGridLines, "orientation": ws.page_setup.orientation,
        "fitW": ws.page_setup.fitToWidth, "fitH": ws.page_setup.fitToHeight, "freeze": ws.freeze_panes,
        "fmtE7": ws["E7"].number_format if ws.title == "Profit or loss" else None,
        "fmtA7": ws["A7"].font.b if ws.title == "Profit or loss" else None,
        "row5": ws.row_dimensions[5].height}
print(json.dumps(out))
)";

TEST(Workbook, SheetsFiguresFormulasChartsAndLinksReadBack) {
  Figures f = sampleFigures();
  // No ledgers and no statement by company are given, so the sheet list below has neither a
  // receivables sheet nor one by company.
  auto bytes = write(f, {}, Request{.PreparedBy = "Ann"});
  ASSERT_TRUE(bytes) << bytes.error().text();
  LUMEO_CHECK_DOCUMENTS(*bytes);
  Json j = testing::OpenpyxlDump(kPackDump, *bytes);
  // Stops the test here, since nothing below can be read from an empty result.
  ASSERT_FALSE(j.is_null());
  EXPECT_EQ(j["sheets"], Json::parse(R"(["Cover", "Dashboard", "Commentary", "Profit or loss", "Financial position",
      "Cash flows", "Ratios", "Ratio guide", "Liquidity", "12-month trend", "Data"])"));
  EXPECT_EQ(j["active"], "Cover");
  const Json& c = j["cells"];

  // Data: DAYS on row 4, IS_REV rounded to cents on row 5, the last cash-flow code on row 58.
  EXPECT_EQ(c["Data"]["A1"], "Figures used by the ratios (USD). Current = 01 Jan 2025 to 31 Mar 2025; Prior = "
                             "01 Jan 2024 to 31 Mar 2024.");
  EXPECT_EQ(c["Data"]["A4"], "DAYS");
  EXPECT_EQ(c["Data"]["C4"], 90);
  EXPECT_EQ(c["Data"]["B5"], "Line REV");
  // The half cent is rounded up, from 1000.005 to 1000.01.
  EXPECT_EQ(c["Data"]["C5"], 1000.01);
  EXPECT_EQ(c["Data"]["D5"], 800);
  EXPECT_EQ(c["Data"]["A11"], "IS_OEX");
  // The statement has no line for this code. It still gets its row, with 0, so the rows after it
  // keep their places and the formulas can use fixed addresses.
  EXPECT_EQ(c["Data"]["C11"], 0);
  EXPECT_EQ(c["Data"]["A58"], "CF_CLOSE");
  EXPECT_EQ(c["Data"]["C58"], 60);
  EXPECT_EQ(c["Data"]["D58"], 0);  // cash flows have no prior column

  // The comparative statement.
  const Json& pl = c["Profit or loss"];
  EXPECT_EQ(pl["B5"], "This period\n01 Jan 2025 to 31 Mar 2025");
  EXPECT_EQ(pl["C5"], "Same period last year\n01 Jan 2024 to 31 Mar 2024");
  EXPECT_EQ(pl["A6"], "Heading");
  // The heading is on row 6, so the four lines take rows 7 to 10 and the gross profit is on row 9.
  EXPECT_EQ(pl["B7"], 1000.01);
  EXPECT_EQ(pl["C7"], 800);
  EXPECT_EQ(pl["D7"], "=B7-C7");
  // The change is divided by the size of last year's figure, so that its sign stays right for
  // negative ones: from -100 to -50 gives 50%. With no figure last year the cell is left blank.
  EXPECT_EQ(pl["E7"], "=IFERROR((B7-C7)/ABS(C7),\"\")");
  EXPECT_EQ(pl["B9"], 400);
  EXPECT_EQ(pl["B11"], nullptr);  // one empty row, then the footer
  EXPECT_EQ(pl["A13"], nullptr);
  // The panes are frozen at B6, so the five rows above and the labels in column A stay in view.
  EXPECT_EQ(j["layout"]["Profit or loss"]["freeze"], "B6");
  EXPECT_EQ(j["layout"]["Profit or loss"]["fmtE7"], "0.0%;(0.0%);\"-\"");
  EXPECT_EQ(j["layout"]["Profit or loss"]["row5"], 46);

  // Liquidity with three currency columns: working capital on row 8, the cash-flow analysis on 19.
  const Json& lq = c["Liquidity"];
  EXPECT_EQ(lq["A4"], "Cur C0");
  // The currency columns are turned into rows here. C0, C1 and the total take rows 4 to 6, so this
  // is the total of 50 and not the 25 of a single currency.
  EXPECT_EQ(lq["B6"], 50);
  EXPECT_EQ(lq["A8"], "Working capital (USD)");
  EXPECT_EQ(lq["B9"], "Current");
  EXPECT_EQ(lq["A19"], "Cash-flow analysis (USD, this period)");
  // The dollar signs fix both column and row. C is the current figure on the Data sheet and D the
  // prior one.
  EXPECT_EQ(lq["B13"], "=Data!$C$24");  // BS_CASH
  EXPECT_EQ(lq["C13"], "=Data!$D$24");
  EXPECT_EQ(lq["B22"], "=Data!$C$42+Data!$C$43+Data!$C$44");
  // Cash is divided by the sum of Data rows 42 to 44, turned positive and brought to 30.4 days.
  // Data C4 holds the days of the period, so with 90 days the sum is divided by 2.96.
  EXPECT_EQ(lq["B31"], "=IFERROR(Data!$C$24/(-(Data!$C$42+Data!$C$43+Data!$C$44)/(Data!$C$4/30.4)),\"\")");
  const Json& lc = j["charts"]["Liquidity"];
  ASSERT_EQ(lc.size(), 1u);
  // "bar" means horizontal bars. The upright ones on the Dashboard are "col".
  EXPECT_EQ(lc[0]["dir"], "bar");
  EXPECT_EQ(lc[0]["title"], "Working capital make-up");
  EXPECT_EQ(lc[0]["legend"], nullptr);
  // The anchor counts columns and rows from 0, so 4 and 2 place the corner at E3.
  EXPECT_EQ(lc[0]["at"], Json::parse("[4, 2]"));
  // Each series lists its name, its categories, its values and its marker. A bar chart has no
  // marker.
  EXPECT_EQ(lc[0]["series"][0], Json::parse(R"(["'Liquidity'!$B$9", "'Liquidity'!$A$10:$A$16",
                                                  "'Liquidity'!$B$10:$B$16", null])"));

  // Trend: values, sums, month-end balances and margins of the same column.
  const Json& tr = c["12-month trend"];
  EXPECT_EQ(tr["A1"], "12-month trend (USD)");
  EXPECT_EQ(tr["B3"], "M0");
  EXPECT_EQ(tr["N3"], "12 months");
  // Amounts over time are summed across the twelve month columns, B to M.
  EXPECT_EQ(tr["N4"], "=SUM(B4:M4)");
  EXPECT_EQ(tr["B8"], -3.01);  // operating expenses rounded after adding
  EXPECT_EQ(tr["B15"], "=IFERROR(B6/B4,\"\")");
  // The margin of the year is worked out from the two sums in column N. An average of the monthly
  // margins would give a small month the same weight as a large one.
  EXPECT_EQ(tr["N15"], "=IFERROR(N6/N4,\"\")");
  // A balance belongs to a day, so the column for the year repeats the last month and adds nothing
  // up.
  EXPECT_EQ(tr["N12"], "=M12");
  EXPECT_EQ(tr["A18"], "Balance sheet figures are not available for: M2, M4 (older than last financial year).");
  // Months M6 and M7 carry the same warning, and it is written once.
  EXPECT_EQ(tr["A19"], "Note: paldbB: Invalid object name 'tblAccounts'.");
  EXPECT_EQ(j["layout"]["12-month trend"]["freeze"], "B4");

  // Ratios: rows by section, current and prior cells, the days of its own column.
  const Json& ra = c["Ratios"];
  EXPECT_EQ(ra["A2"], "Formulas use the Data sheet; prior = same period last year / last year end. Period days: "
                      "current 90, prior 90.");
  EXPECT_EQ(ra["A5"], "Profitability");
  EXPECT_EQ(ra["B6"], "=IFERROR(Data!$C$7/Data!$C$5,\"\")");
  EXPECT_EQ(ra["C6"], "=IFERROR(Data!$D$7/Data!$D$5,\"\")");
  // Data row 16 is scaled to a full year with 365 / days before the division, which is a factor of
  // about 4.06 for 90 days. Without it a short period would look weaker than a long one.
  EXPECT_EQ(ra["B10"], "=IFERROR(Data!$C$16*365/Data!$C$4/Data!$C$26,\"\")");
  // Growth in the prior column would need the year before that one, which the figures do not hold.
  // The formula gives an empty text so that the cell looks blank.
  EXPECT_EQ(ra["C12"], "=\"\"");  // revenue growth in the prior column
  EXPECT_EQ(ra["A14"], "Current ratio");
  // Works from three results on its own sheet. If a row is added above them, these references have
  // to move with it.
  EXPECT_EQ(ra["B24"], "=IFERROR(B19+B21-B20,\"\")");
  EXPECT_EQ(ra["C24"], "=IFERROR(C19+C21-C20,\"\")");
  EXPECT_EQ(ra["B34"], "=Data!$C$48+Data!$C$49");
  EXPECT_EQ(ra["A36"].get<std::string>().substr(0, 30), "Prior-period cash-flow ratios ");

  EXPECT_EQ(c["Ratio guide"]["A5"], "Gross margin");
  EXPECT_EQ(c["Ratio guide"]["B29"], "Cash left after operating cash flow has paid for new assets (capital expenditure).");
  EXPECT_EQ(j["layout"]["Ratio guide"]["freeze"], "A5");

  // Dashboard tiles and charts.
  const Json& d = c["Dashboard"];
  EXPECT_EQ(d["A1"], "Demo / Co - management dashboard");
  EXPECT_EQ(d["A2"], "01 Jan 2025 to 31 Mar 2025   \u00b7   amounts in USD");
  EXPECT_EQ(d["A4"], "Revenue");
  // The tiles point at the Data and Ratios sheets and hold no figures of their own, so they follow
  // a change made there.
  EXPECT_EQ(d["A5"], "=Data!$C$5");
  EXPECT_EQ(d["E5"], "=Ratios!B6");
  // A number joined to text loses its cell format, so TEXT has to set the percentage here.
  EXPECT_EQ(d["E7"], "=\"Prior: \"&TEXT(Ratios!C6,\"0.0%\")");
  EXPECT_EQ(d["M9"], "Net cash from operations");
  EXPECT_EQ(d["M10"], "=Data!$C$48");
  EXPECT_EQ(d["M12"], "This period");
  // A tile is three columns wide. Its heading and its footer are one row high, and the figure
  // between them two.
  for (const char* m : {"A4:C4", "A5:C6", "A7:C7", "M10:O11"}) {
    const Json& merged = j["merged"]["Dashboard"];
    EXPECT_NE(std::find(merged.begin(), merged.end(), m), merged.end()) << m;
  }
  const Json& dc = j["charts"]["Dashboard"];
  ASSERT_EQ(dc.size(), 4u);
  EXPECT_EQ(dc[0]["dir"], "col");
  // Counted from 0 again, so this chart starts at A15. The last one, at 8 and 30, starts at I31.
  EXPECT_EQ(dc[0]["at"], Json::parse("[0, 14]"));
  EXPECT_EQ(dc[0]["legend"], "b");
  // The range ends at column M. Column N holds the sum of the year and would dwarf the single
  // months.
  EXPECT_EQ(dc[0]["series"][1], Json::parse(R"(["'12-month trend'!$A$6", "'12-month trend'!$B$3:$M$3",
                                                   "'12-month trend'!$B$6:$M$6", null])"));
  EXPECT_EQ(dc[1]["type"], "lineChart");
  EXPECT_EQ(dc[1]["title"], "Profit for the period by month");
  EXPECT_EQ(dc[1]["legend"], nullptr);
  EXPECT_EQ(dc[1]["series"][0][3], "circle");
  EXPECT_EQ(dc[2]["at"], Json::parse("[0, 30]"));
  EXPECT_EQ(dc[2]["series"].size(), 3u);
  EXPECT_EQ(dc[2]["series"][0][2], "'12-month trend'!$B$12:$M$12");
  EXPECT_EQ(dc[2]["series"][1][3], nullptr);  // a line without markers
  EXPECT_EQ(dc[3]["at"], Json::parse("[8, 30]"));
  EXPECT_EQ(dc[3]["series"][1][2], "'12-month trend'!$B$16:$M$16");

  EXPECT_EQ(c["Commentary"]["A1"], "Commentary");
  // The text starts on A4. Revenue of 1000.005 against 800 gives the sentence for a rise.
  EXPECT_EQ(c["Commentary"]["A4"].get<std::string>().substr(0, 12), "Revenue rose");

  // Cover: nine contents rows linking to their sheets, the footer two rows below them.
  const Json& cv = c["Cover"];
  EXPECT_EQ(cv["B4"], "Demo / Co");
  EXPECT_EQ(cv["B7"], "For the period 01 Jan 2025 to 31 Mar 2025");
  // The clock is not fixed in this test, so the date in the middle changes from day to day and
  // only the two ends are compared.
  EXPECT_TRUE(cv["B9"].get<std::string>().starts_with("Prepared ")) << cv["B9"];
  EXPECT_TRUE(cv["B9"].get<std::string>().ends_with(" by Ann")) << cv["B9"];
  EXPECT_EQ(cv["B12"], "Dashboard");
  EXPECT_EQ(cv["B20"], "12-month trend");
  EXPECT_EQ(cv["B21"], nullptr);
  EXPECT_FALSE(cv["B23"].is_null());
  EXPECT_EQ(j["links"]["Cover"]["B12"], "'Dashboard'!A1");
  EXPECT_EQ(j["links"]["Cover"]["B20"], "'12-month trend'!A1");
  // Eleven sheets less the Cover itself and the Data sheet.
  EXPECT_EQ(j["links"]["Cover"].size(), 9u);

  for (const auto& [sheet, l] : j["layout"].items()) {
    EXPECT_EQ(l["grid"], false) << sheet;
    EXPECT_EQ(l["orientation"], "landscape") << sheet;
    EXPECT_EQ(l["fitW"], 1) << sheet;
    // One page wide and as many pages long as needed, which is what a height of 0 means together
    // with a width of 1.
    EXPECT_EQ(l["fitH"], 0) << sheet;
  }
}

// Prints the sheet names and the first eight columns of the whole Receivables sheet: the name, six
// age groups and the total.
constexpr const char* kReceivablesDump = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Receivables"]
print(json.dumps({"sheets": wb.sheetnames,
                  "rows": [[c.value for c in r] for r in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=8)]}))
)";

TEST(Workbook, ReceivablesShowEachLedgerAndItsTenLargestCustomers) {
  Figures f = sampleFigures();
  f.byCompany = statement("By company", {{"REV", 1}});
  std::vector<arap::Ledger> ledgers(2);
  ledgers[0].DB = "paldbA";
  ledgers[0].Totals = {1, 2, 3, 4, 5, 6.005};
  // The totals are set by hand and do not match the customers below, whose sum is far larger. The
  // total row therefore has to come from the ledger itself.
  ledgers[0].Total = 21;
  for (int i = 0; i < 25; i++) {
    arap::Party p{.Name = "C" + std::to_string(i)};
    // Customers 3 and 7 share the largest amount and the others owe their own number. The ten
    // largest are then C3, C7 and C24 down to C17.
    p.Total = i == 3 ? 500 : (i == 7 ? 500 : i);
    p.Buckets[0] = p.Total;
    ledgers[0].Parties.push_back(p);
  }
  ledgers[1].DB = "paldbB";
  ledgers[1].Parties.push_back(arap::Party{.Name = "Only", .Total = 9});
  // The open items are those of the day they are read: on the period's last day the title is plain.
  auto day = [](int d) { return base::FromCivil(base::Civil{2025, 3, d, 10}, 0); };
  // The pointer is kept so that the clock can be moved after it has been installed.
  auto clock = std::make_shared<base::FakeClock>(day(31));
  base::SetClock(clock);
  // With a fixed zone the current day does not depend on where the test runs.
  base::SetZone(std::make_shared<base::FixedZone>(0));
  auto bytes = write(f, ledgers, Request{});
  // 18 days after 31 March is 18 April, a day after the end of the period, so the title has to
  // name both dates.
  clock->Set(day(31) + std::chrono::hours(24 * 18));
  auto later = write(f, ledgers, Request{});
  // Reset before the assertions, because a failed ASSERT leaves the test at once and the fixed
  // clock would stay in place for later tests.
  base::SetClock(nullptr);
  base::SetZone(nullptr);
  ASSERT_TRUE(bytes && later);
  LUMEO_CHECK_DOCUMENTS(*bytes);
  Json j = testing::OpenpyxlDump(kReceivablesDump, *bytes);
  ASSERT_FALSE(j.is_null());
  EXPECT_EQ(testing::OpenpyxlDump(kReceivablesDump, *later)["rows"][0][0],
            "Accounts Receivable: items open on 18 Apr 2025, aged as at 31 Mar 2025 (home currency)");
  const Json& names = j["sheets"];
  // The sheet is there because byCompany was filled above. It and Receivables come just before the
  // last sheet.
  EXPECT_EQ(names[names.size() - 3], "By company");
  EXPECT_EQ(names[names.size() - 2], "Receivables");
  const Json& rows = j["rows"];
  EXPECT_EQ(rows[0][0], "Accounts Receivable ageing as at 31 Mar 2025 (home currency)");
  EXPECT_EQ(rows[2], Json::parse(R"(["Company / customer", "Current", "1-30 days", "31-60 days", "61-90 days",
                                      "91-120 days", "Over 120 days", "Total"])"));
  // The delimiter J is needed because the text holds a closing bracket followed by a quote, which
  // would end a plain raw string too early.
  EXPECT_EQ(rows[3], Json::parse(R"J(["paldbA (total)", 1, 2, 3, 4, 5, 6.01, 21])J"));
  // Largest first; the two of 500 keep their ledger order; ten of them.
  EXPECT_EQ(rows[4][0], "   C3");
  EXPECT_EQ(rows[5][0], "   C7");
  // After the two equal ones the order goes down by amount, and row 13 is the tenth customer.
  EXPECT_EQ(rows[6][0], "   C24");
  EXPECT_EQ(rows[13][0], "   C17");
  EXPECT_EQ(rows[14][0], nullptr);
  // One empty row separates the ledgers, so the second starts two rows after the last customer of
  // the first.
  EXPECT_EQ(rows[15][0], "paldbB (total)");
  EXPECT_EQ(rows[16][0], "   Only");
}

}  // namespace
}  // namespace lumeo::pack
