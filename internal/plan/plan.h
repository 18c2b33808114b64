// Planning calculations: budget against actual, the 13-week cash forecast and the VAT working
// papers. Everything here is pure calculation over figures the screens have read; nothing reads a
// database, a setting or the clock.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/money.h"
#include "base/time.h"

namespace lumeo::plan {

// ---- Budget against actual -------------------------------------------------------------------

// The account record of the planning runs: one income-statement account with its amounts, income
// and costs both positive.
struct Account {
  std::string Code;
  std::string Name;
  std::string Line;      // the statement line code
  base::Decimal Month;   // amount of the period
  base::Decimal YTD;     // year to date
  base::Decimal Annual;  // zero when not known
};

// One company's budget for one financial year. Accounts: per account code the 12 months of the
// financial year, element 0 its first month (a stored list may be shorter; missing months are 0).
struct Budget {
  int Year = 0;
  int Start = 0;
  std::map<std::string, std::vector<double>> Accounts;
  std::string Note;
};
LUMEO_JSON(Budget, LUMEO_FIELD("year", Year), LUMEO_FIELD("start", Start), LUMEO_FIELD("accounts", Accounts),
           LUMEO_FIELD_OMIT("note", Note))

struct BVARow {
  std::string Kind;  // "A" account, "L" line subtotal, "T" profit total
  std::string Code, Name, Line;
  double Actual = 0, Budget = 0, Variance = 0, VarPct = 0;
  double YTDActual = 0, YTDBudget = 0, YTDVariance = 0, YTDVarPct = 0;
  double Annual = 0;
  bool NoBudget = false;
};
LUMEO_JSON(BVARow, LUMEO_FIELD("kind", Kind), LUMEO_FIELD("code", Code), LUMEO_FIELD("name", Name),
           LUMEO_FIELD("line", Line), LUMEO_FIELD("actual", Actual), LUMEO_FIELD("budget", Budget),
           LUMEO_FIELD("variance", Variance), LUMEO_FIELD("varPct", VarPct), LUMEO_FIELD("ytdActual", YTDActual),
           LUMEO_FIELD("ytdBudget", YTDBudget), LUMEO_FIELD("ytdVariance", YTDVariance),
           LUMEO_FIELD("ytdVarPct", YTDVarPct), LUMEO_FIELD("annualBudget", Annual),
           LUMEO_FIELD_OMIT("noBudget", NoBudget))

struct BVA {
  int Month = 1;  // within the financial year, 1..12
  std::vector<BVARow> Rows;
  int Missing = 0;                  // accounts with actuals and no budget entry
  std::vector<std::string> Unused;  // budget codes (upper case) on no account of the comparison
  bool Budgeted = false;
};
// "unused" is written as null when there are none.
void to_json(base::Json& j, const BVA& v);
void from_json(const base::Json& j, BVA& v);

// The income-statement lines in the order of the comparison and the template.
inline constexpr std::array<std::string_view, 6> kLineOrder = {"REV", "COS", "OI", "EXP", "INT", "TAX"};
// The name of a line or profit total ("Revenue", "Gross profit", ...); empty for another code.
std::string LineName(std::string_view code);
// The position of a line in kLineOrder; -1 for another code.
int LinePos(std::string_view code);

// Variance as a percentage of the budget, one decimal, with the variance's sign; 0 on a zero budget.
double pct(double variance, double budget);
// Sets the row's variances and percentages: income lines (REV, OI, and totals with an empty line)
// are better when above budget, every other line when below.
void fill(BVARow& row, std::string_view line);

// The comparison of the accounts with the budget (null: none saved) for a month of the financial
// year (clamped to 1..12).
BVA Compare(const std::vector<Account>& accounts, const Budget* budget, int month);

// A budget made from last year's monthly actuals raised by pct percent, each month to cents.
Budget FromActuals(const std::map<std::string, std::array<double, 12>>& actuals, int year, int start, double pct);

// The first day of the financial year that contains the date, for a start month (outside 1..12
// counts as January).
base::Civil taxYear(const base::Civil& date, int startMonth);

// ---- 13-week cash forecast -------------------------------------------------------------------

struct Regular {
  std::string Name;
  std::string Currency;  // blank: USD
  double Amount = 0;
  bool In = false;
  std::string Every;  // "month" (any case) monthly, else weekly
  int Day = 0;        // monthly: day of the month; weekly: 1 Monday .. 7 Sunday
};
LUMEO_JSON(Regular, LUMEO_FIELD("name", Name), LUMEO_FIELD("currency", Currency), LUMEO_FIELD("amount", Amount),
           LUMEO_FIELD("in", In), LUMEO_FIELD("every", Every), LUMEO_FIELD("day", Day))

struct CashSettings {
  std::vector<::lumeo::plan::Regular> Regular;
  double OverduePct = 80;
  int OverdueWeeks = 4;
  int LatePayDays = 0;
  bool PayOverdueWeek1 = true;
};
LUMEO_JSON(CashSettings, LUMEO_FIELD("regular", Regular), LUMEO_FIELD("overduePct", OverduePct),
           LUMEO_FIELD("overdueWeeks", OverdueWeeks), LUMEO_FIELD("latePayDays", LatePayDays),
           LUMEO_FIELD("payOverdueWeek1", PayOverdueWeek1))

// One open customer or supplier document.
struct Flow {
  std::string Party, Doc;
  base::Time Due;
  std::string Currency;
  double Amount = 0;
};
LUMEO_JSON(Flow, LUMEO_FIELD("party", Party), LUMEO_FIELD("doc", Doc), LUMEO_FIELD("due", Due),
           LUMEO_FIELD("currency", Currency), LUMEO_FIELD("amount", Amount))

struct CashLine {
  std::string Name;
  std::string Kind;  // "open", "in", "out", "net", "close"
  std::array<double, 13> Weeks{};
  double Total = 0;
};
LUMEO_JSON(CashLine, LUMEO_FIELD("name", Name), LUMEO_FIELD("kind", Kind), LUMEO_FIELD("weeks", Weeks),
           LUMEO_FIELD("total", Total))

struct CashCurrency {
  std::string Currency;
  std::vector<CashLine> Lines;
  double Lowest = 0;
  int LowWeek = 0;  // first week of a negative lowest closing balance; 0 when never below zero
};
LUMEO_JSON(CashCurrency, LUMEO_FIELD("currency", Currency), LUMEO_FIELD("lines", Lines),
           LUMEO_FIELD("lowest", Lowest), LUMEO_FIELD("lowWeek", LowWeek))

struct CashForecast {
  base::Time Start;
  std::array<std::string, 13> WeekStarts;
  std::vector<CashCurrency> Currencies;
  double NotIn = 0;
};
LUMEO_JSON(CashForecast, LUMEO_FIELD("start", Start), LUMEO_FIELD("weekStarts", WeekStarts),
           LUMEO_FIELD("currencies", Currencies), LUMEO_FIELD("notIn", NotIn))

// The Monday on or before the date's calendar date, 00:00 UTC.
base::Time Monday(const base::Time& d);
// Whole weeks from the start Monday to the date's calendar date (negative before it).
int weekOf(const base::Time& start, const base::Time& d);
int lastDay(int year, int month);
// The dates on which a regular item falls in the 13 weeks from the start Monday.
std::vector<base::Time> dates(const Regular& r, const base::Time& start);

CashForecast Forecast13(const base::Time& start, const std::map<std::string, double>& opening,
                        const std::vector<Flow>& receipts, const std::vector<Flow>& payments,
                        const std::vector<Regular>& regulars, double overduePct, int overdueWeeks, int lateDays,
                        bool payWeek1);

// ---- VAT -------------------------------------------------------------------------------------

struct VATSettings {
  std::vector<std::string> Output, Input, NonStd;
  std::string Category;  // "A", "B", anything else monthly
  double Rate = 0;       // 0 or below: the standard rate of each month
};
LUMEO_JSON(VATSettings, LUMEO_FIELD("output", Output), LUMEO_FIELD("input", Input), LUMEO_FIELD("nonStd", NonStd),
           LUMEO_FIELD("category", Category), LUMEO_FIELD("rate", Rate))

struct VATIncome {
  std::string Code, Name;
  std::map<std::string, double> Months;  // YYYY-MM to income
};
LUMEO_JSON(VATIncome, LUMEO_FIELD("code", Code), LUMEO_FIELD("name", Name), LUMEO_FIELD("months", Months))

struct VATMonth {
  std::string Month;
  double Rate = 0, StdIncome = 0, OtherIncome = 0, Expected = 0, Output = 0, Difference = 0, Input = 0, Net = 0;
  bool Flag = false;
};
LUMEO_JSON(VATMonth, LUMEO_FIELD("month", Month), LUMEO_FIELD("rate", Rate), LUMEO_FIELD("stdIncome", StdIncome),
           LUMEO_FIELD("otherIncome", OtherIncome), LUMEO_FIELD("expected", Expected), LUMEO_FIELD("output", Output),
           LUMEO_FIELD("difference", Difference), LUMEO_FIELD("input", Input), LUMEO_FIELD("net", Net),
           LUMEO_FIELD("flag", Flag))

// The standard VAT rate in percent of a month: 15 before 1 January 2026, 15.5 from then.
double StandardRate(const base::Civil& month);
// The first and last day of the VAT period that contains the date, for a category.
std::pair<base::Civil, base::Civil> VATPeriod(std::string_view category, const base::Civil& date);
// One row per calendar month from the month of from through the month of to.
std::vector<VATMonth> VATWorkings(const base::Civil& from, const base::Civil& to, const std::vector<VATIncome>& income,
                                  const std::map<std::string, double>& outputByMonth,
                                  const std::map<std::string, double>& inputByMonth, const VATSettings& settings);
struct VATGuess {
  bool Output = false, Input = false;
};
// Whether a balance-sheet account's name looks like an output or an input VAT account.
VATGuess SuggestVAT(std::string_view code, std::string_view name);
// Whether an income account's name looks zero-rated, exempt or outside VAT.
bool SuggestNonStd(std::string_view name);

// A month key YYYY-MM.
std::string MonthKey(const base::Civil& d);
// x rounded to cents, halves away from zero, on the binary value itself.
double cents(double x);

}  // namespace lumeo::plan
