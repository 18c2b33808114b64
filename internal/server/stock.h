// The stock report run shared by the stock screens and the scheduled reports: the request, one run
// of a report with its table, and the file made from a run.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "export/table.h"
#include "kdb/client.h"
#include "server/report.h"
#include "stock/stock.h"

namespace lumeo::server {

struct stockQuery {
  std::optional<emailReq> Email;
  std::string Report;  // POSITION, COVER or PROFIT
  std::string DB, Location, Category, Kind, From, To;
  int Days = 0;
  bool Trading = false;
  int Threshold = 0;
  std::string Group, Format;

  // Days outside 1 to 366 become 90, a threshold below 1 becomes 14, a kind other than exactly
  // "Stock" or "Service" none.
  void norm();
};
void from_json(const base::Json& j, stockQuery& q);

// What one run gives beside its table.
struct stockResult {
  std::variant<stock::Position, stock::Cover, stock::Profit> report;
  std::optional<double> glInventory;           // stock position, when the balance sheet was read
  std::optional<export_::Table> groupTable;    // profit with groups: the item table, second
  // The answer of the report route (without the item table of a grouped profit).
  base::Json answer() const;
};

base::Result<std::pair<stockResult, export_::Table>> runStock(const base::Ctx& ctx, kdb::Client& c,
                                                              const base::Time& at, stockQuery q);
// The bytes and extension (".pdf" or ".xlsx") of the run's tables.
base::Result<std::pair<std::string, std::string>> stockFile(const stockResult& r, std::string_view format,
                                                            const export_::Table& t);
export_::Table profitDayTable(const stock::Profit& p);
// A yyyy-mm-dd text as local midnight of that day; otherwise local midnight of def's day.
base::Time parseDay(std::string_view text, const base::Time& def);

}  // namespace lumeo::server
