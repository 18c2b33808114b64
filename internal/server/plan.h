// The budget screen's pieces that need no connection: the settings key of a budget, the month
// labels of a financial year, the reading of a filled-in budget workbook and the export table.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "export/table.h"
#include "kdb/client.h"
#include "plan/plan.h"
#include "stmt/stmt.h"
#include "tax/tax.h"

namespace lumeo::server {

// The answer of the budget run.
struct budOut {
  std::string Company, DB, HomeCur;
  int Year = 0;
  std::string Start, MonthEnd;  // YYYY-MM-DD
  int Month = 0;
  std::vector<std::string> Months;
  plan::BVA BVA;
  std::string Warning;
};
LUMEO_JSON(budOut, LUMEO_FIELD("company", Company), LUMEO_FIELD("db", DB), LUMEO_FIELD("homeCurrency", HomeCur),
           LUMEO_FIELD("year", Year), LUMEO_FIELD("start", Start), LUMEO_FIELD("to", MonthEnd),
           LUMEO_FIELD("month", Month), LUMEO_FIELD("months", Months), LUMEO_FIELD("bva", BVA),
           LUMEO_FIELD_OMIT("warning", Warning))

// "BUD." + the database trimmed and upper-cased + "." + the year in which the financial year starts.
std::string budKey(std::string_view db, int year);
// "Jul 2025", "Aug 2025", ... for the 12 months from the first day of a financial year.
std::vector<std::string> monthNames(const base::Civil& first);
// Whether a cell's text is a number as people type them in a budget (1,234.50; (50); -), and its value.
std::pair<bool, double> num(std::string_view text);

struct parsedBudget {
  std::map<std::string, std::vector<double>> Accounts;  // 12 months per code
  std::vector<std::string> Problems;                    // rows skipped for cells that are not amounts
  // The codes of the rows skipped (and of no row taken), each with the last of its problem lines.
  std::map<std::string, size_t> Skipped;
};
// The budget lines of a filled-in budget workbook: column A and columns D to O under the first row
// whose column A reads Code. A month cell that is not a number, a date, a percentage or a formula
// saved without its value makes its row a problem line and the row is skipped.
base::Result<parsedBudget> parseBudget(std::string_view bytes);

// The exported table of a budget run.
export_::Table budTables(const budOut& b);

// The income tax screen: "TAX." + the database trimmed and upper-cased.
std::string taxKey(std::string_view db);
// A company's stored tax settings read over the defaults, and whether a record was stored.
std::pair<tax::Settings, bool> loadTaxSettings(const base::Ctx& ctx, kdb::Client& c, std::string_view db);
// The account rows of an income statement by transaction currency, each with its category.
std::vector<tax::Account> taxAccounts(const stmt::Statement& s);
// The phrase about the rest of the year in the QPD estimate's subtitle.
std::string restText(double restPct);

// The cash forecast screen: "CF13." + the database trimmed and upper-cased.
std::string cashKey(std::string_view db);
// Cash and bank by upper-case currency code at the date, from the CASH line of the statement of
// financial position; empty when the statement has no such line.
base::Result<std::map<std::string, double>> cashByCurrency(const base::Ctx& ctx, const stmt::Runner& run,
                                                     std::string_view db, const base::Civil& date);

}  // namespace lumeo::server
