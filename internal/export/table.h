// Generic report tables and their documents. Nearly every report that is not a financial
// statement or a Treasury Position is built as a list of Tables and written by TablesPDF (A4
// pages) or TablesXLSX (one sheet per table).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/time.h"

namespace lumeo::export_ {

// An exchange rate: written with the decimals it carries (at least two, at most eight), so that
// a small rate is never rounded away to "-" as an amount would be.
struct Rate {
  double value = 0;
};

// One cell: empty, a text, a whole number, an amount, an exchange rate, a date-time or a flag.
class Cell {
 public:
  using Value = std::variant<std::monostate, std::string, long long, double, Rate, base::Time, bool>;
  Cell() = default;
  Cell(std::string s) : v_(std::move(s)) {}
  Cell(std::string_view s) : v_(std::string(s)) {}
  Cell(const char* s) : v_(std::string(s)) {}
  Cell(int n) : v_(static_cast<long long>(n)) {}
  Cell(long n) : v_(static_cast<long long>(n)) {}
  Cell(long long n) : v_(n) {}
  Cell(double amount) : v_(amount) {}
  Cell(Rate rate) : v_(rate) {}
  Cell(base::Time t) : v_(t) {}
  Cell(bool flag) : v_(flag) {}

  const Value& value() const { return v_; }
  bool empty() const { return std::holds_alternative<std::monostate>(v_); }
  const std::string* text() const { return std::get_if<std::string>(&v_); }
  const long long* whole() const { return std::get_if<long long>(&v_); }
  const double* amount() const { return std::get_if<double>(&v_); }
  const Rate* rate() const { return std::get_if<Rate>(&v_); }
  const base::Time* time() const { return std::get_if<base::Time>(&v_); }
  const bool* flag() const { return std::get_if<bool>(&v_); }

 private:
  Value v_;
};

using CellRow = std::vector<Cell>;

struct Table {
  std::string Title;                 // large at the top of every page; cell A1 of a sheet
  std::vector<std::string> Subtitle; // one line each under the title
  std::vector<std::string> Headers;  // their number is the table's column count
  std::vector<double> Widths;        // relative column widths by position
  std::vector<CellRow> Rows;         // a row may be shorter or longer than the headers
  std::optional<CellRow> Totals;     // the totals line under the rows
  bool Landscape = false;            // PDF: only the first table of a document decides
  std::string Footer;                // blank means FooterLine()
  std::vector<std::string> Notes;    // paragraphs under the table
  bool TotalsAsValues = false;       // workbook: totals as values instead of subtotal formulas
};

// The default footer text of every document and report e-mail: the configuration's footer line
// unless set otherwise.
std::string FooterLine();
void SetFooterLine(std::string line);

// The text a PDF prints for a cell and whether it counts as a number (amounts, rates and whole
// numbers, which are right-aligned): amounts in the one amount format, rates as rateText, whole
// numbers in digits, date-times as "05 Mar 2026" (the zero time as ""), flags as "true"/"false".
std::pair<std::string, bool> cellText(const Cell& c);

// A rate rounded to eight decimals, with "," between thousands and the trailing zeros beyond the
// second decimal dropped: 0.0123 -> 0.0123, 1 -> 1.00, 1234.56789 -> 1,234.56789.
std::string rateText(double rate);
// The workbook's number format of rates, showing the same decimals.
inline constexpr const char* kRateFormat = "#,##0.00######";

// "05 Mar 2026" and "05 Mar 2026 14:07" of a point in time, in the offset it carries.
std::string dayText(const base::Time& t);
std::string printTimeText(const base::Time& t);

// One PDF of the tables in order, each starting on a new page; "nothing to print" for none.
base::Result<std::string> TablesPDF(const std::vector<Table>& tables);

// A workbook whose only sheet, "Report", holds the table.
base::Result<std::string> TableXLSX(const Table& table);
// A workbook with one sheet per table: "Report", "Report 2", "Report 3", ...; for no tables, a
// workbook with its empty sheet "Sheet1".
base::Result<std::string> TablesXLSX(const std::vector<Table>& tables);

}  // namespace lumeo::export_
