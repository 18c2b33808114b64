// The draft income tax computation of a company's year of assessment, kept in the currency of each
// transaction, with the foreign-currency test that chooses between taxing each currency as
// transacted and the 50-50 basis, and the year estimate with the four provisional payments (QPDs).
// Pure calculation: no database, no settings store, no clock.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace lumeo::tax {

struct Allowance {
  std::string Desc, Currency;
  double Amount = 0;
};
LUMEO_JSON(Allowance, LUMEO_FIELD("desc", Desc), LUMEO_FIELD("currency", Currency), LUMEO_FIELD("amount", Amount))

struct Settings {
  std::string Local;                    // the local currency's code; empty counts as "ZIG"
  std::map<std::string, double> Rates;  // units per one US dollar, by the code as the accounts carry it
  double Threshold = 0;                 // foreign share in percent above which 50-50 applies; <= 0: 50
  double TaxRate = 0, LevyRate = 0;     // levy in percent of the tax
  std::optional<std::vector<std::string>> AddBack;  // absent: never chosen (the run ticks depreciation)
  std::vector<Allowance> Allowances;
  std::vector<double> QPDPct;
  double RestPct = 0;
  std::map<std::string, double> Paid, Estimate;
  int StartMonth = 0;
};
void to_json(base::Json& j, const Settings& v);
void from_json(const base::Json& j, Settings& v);

struct Account {
  std::string Code, Name, Line, Category;
  std::map<std::string, double> Values;  // transaction currency to amount, income and costs positive
};
LUMEO_JSON(Account, LUMEO_FIELD("code", Code), LUMEO_FIELD("name", Name), LUMEO_FIELD("line", Line),
           LUMEO_FIELD("category", Category), LUMEO_FIELD("values", Values))

struct Lines {
  double Income = 0, CostSales = 0, Salaries = 0, Other = 0, Profit = 0, AddBack = 0, Allowances = 0, Taxable = 0;
};
LUMEO_JSON(Lines, LUMEO_FIELD("income", Income), LUMEO_FIELD("costOfSales", CostSales),
           LUMEO_FIELD("salaries", Salaries), LUMEO_FIELD("otherExpenses", Other), LUMEO_FIELD("profit", Profit),
           LUMEO_FIELD("addBack", AddBack), LUMEO_FIELD("allowances", Allowances), LUMEO_FIELD("taxable", Taxable))

struct Tax {
  std::string Currency;
  double Taxable = 0, Tax = 0, Levy = 0, Total = 0;
};
LUMEO_JSON(Tax, LUMEO_FIELD("currency", Currency), LUMEO_FIELD("taxable", Taxable), LUMEO_FIELD("tax", Tax),
           LUMEO_FIELD("levy", Levy), LUMEO_FIELD("total", Total))

struct AddBackRow {
  std::string Code, Name;
  bool Auto = false;
  std::map<std::string, double> Values;
};
LUMEO_JSON(AddBackRow, LUMEO_FIELD("code", Code), LUMEO_FIELD("name", Name), LUMEO_FIELD("auto", Auto),
           LUMEO_FIELD("values", Values))

struct Result {
  std::vector<std::string> Currencies;
  std::map<std::string, Lines> ByCurrency;
  double IncomeUSD = 0, ForeignUSD = 0, ForeignShare = 0;
  std::string Basis;  // "5050", "TRADE", or empty while rates are missing
  std::vector<std::string> MissingRates;
  std::optional<Lines> Combined, HalfUSD, HalfLocal;
  std::vector<Tax> Taxes;
  std::vector<AddBackRow> AddBacks;
  std::vector<std::string> Notes;
};
void to_json(base::Json& j, const Result& v);
void from_json(const base::Json& j, Result& v);

bool IsDepreciation(const Account& a);
bool IsSalary(const Account& a);
// Not on an income line and named like a non-deductible expense.
bool Suggested(const Account& a);
// 62.5 -> "62.5%".
std::string fmtPct(double x);

// Two codes name the same currency: compared trimmed and without regard to case, and the ledgers'
// ZIG and the international ZWG of the Zimbabwe Gold count as one.
bool SameCurrency(std::string_view a, std::string_view b);

// The computation of the accounts under the settings (copied, never changed).
Result Compute(const std::vector<Account>& accounts, const Settings& settings);

// The tax of one currency on a taxable income: to cents, nothing on a loss.
Tax taxOf(std::string currency, double taxable, const Settings& s);

struct QPD {
  int N = 0;
  std::string Due;
  double Pct = 0, Cumulative = 0;
  std::map<std::string, double> Amount, ToDate;
};
LUMEO_JSON(QPD, LUMEO_FIELD("n", N), LUMEO_FIELD("due", Due), LUMEO_FIELD("pct", Pct),
           LUMEO_FIELD("cumulative", Cumulative), LUMEO_FIELD("amount", Amount), LUMEO_FIELD("toDate", ToDate))

struct Estimate {
  double MonthsElapsed = 0;
  std::map<std::string, double> Taxable;
  std::vector<Tax> Taxes;
  std::vector<QPD> QPDs;
  std::map<std::string, double> Paid;
  int Next = 0;  // the next QPD whose due date is today or later; 0 when all have passed
  std::map<std::string, double> NextDue, Overpaid;
};
LUMEO_JSON(Estimate, LUMEO_FIELD("monthsElapsed", MonthsElapsed), LUMEO_FIELD("taxable", Taxable),
           LUMEO_FIELD("taxes", Taxes), LUMEO_FIELD("qpds", QPDs), LUMEO_FIELD("paid", Paid), LUMEO_FIELD("next", Next),
           LUMEO_FIELD("nextDue", NextDue), LUMEO_FIELD("overpaid", Overpaid))

// The four QPD due dates (YYYY-MM-DD) of a year of assessment starting on the given day.
std::vector<std::string> qpdDates(const base::Civil& yearStart);
// Months of the year covered by figures from the first day to the last day, both counted.
double monthsElapsed(const base::Civil& first, const base::Civil& last);
// The whole year's estimate and QPDs from the year-to-date result (which has a basis).
Estimate EstimateYear(const Result& ytd, const std::vector<std::string>& dueDates, std::string_view today,
                      double months, const Settings& s);

}  // namespace lumeo::tax
