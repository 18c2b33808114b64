// The figures that the books' own simulation expects the financial statements to show, worked out
// from the journals and openings in memory, with the statement layouts and the category-to-line
// mapping written out here from the accountant's view of each category. Nothing is shared with the
// program's statement procedure, so a statement read from the loaded books can be checked against
// these to the cent.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "books.h"

namespace lumeo::sampledata {

// A period of the figures: a name and its first and last day.
struct Period {
  std::string name;
  Day start = 0, finish = 0;
};

// The periods the figures are worked out for, from the last day of the books: the last whole
// month, the last whole calendar quarter, and the last whole July-to-June year (a financial year
// that crosses the calendar year).
std::vector<Period> ExpectedPeriods(Day until);

// Amounts in ten-thousandths (the ledger loads keep four decimals).
using Units = int64_t;

// Figures of one company: (period, statement, line, key) -> amount, where key is "~TOTAL" for the
// home-currency amount and a currency code for the amount in that currency as entered. Statements
// are IS_IFRS, IS_KLIP, BS_IFRS (as at the period's last day) and CF_DIRECT, with their totals;
// "SUMMARY" holds INCOME, EXPENSES and NETPROFIT of the period. Lines signed as the statements
// show them.
struct Expected {
  std::string db, home;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, Units> figures;
  // Periods whose balances before the start (the cash flow's opening cash) fall before the books'
  // last year, which the ledger keeps no openings for: the opening cash is then not there.
  std::vector<std::string> noOpening;
  // The sister-company accounts (loan, current account, management fees) one by one: (period,
  // statement, line, account code) -> home-currency amount, signed as the statement shows it;
  // IS_IFRS, IS_KLIP and BS_IFRS only, and none for a company without a sister.
  std::map<std::tuple<std::string, std::string, std::string, int>, Units> intercompany;
};

Expected ExpectedFigures(const Books& b, const std::vector<Period>& periods);

// expected.tsv: a header, then one line per figure: database, period, start, finish, statement,
// line, key, amount rounded half away from zero to two decimals; then "#noopening" lines.
base::Status WriteExpected(const std::vector<Expected>& all, const std::vector<Period>& periods, std::FILE* f);

// intercompany.tsv: a header, then one line per sister-company account of each statement:
// database, period, start, finish, statement, line, account, amount to two decimals.
base::Status WriteIntercompany(const std::vector<Expected>& all, const std::vector<Period>& periods, std::FILE* f);

}  // namespace lumeo::sampledata
