// The management pack workbook: statements, trends, ratios, guide and commentary of a period in
// one workbook.
//
//   pack::Built b = TRY(pack::Build(ctx, stmt::EngineRunner(*lease), client->M, store, progress, req));
//   // b.Bytes is the workbook, b.Name "Management pack <company> <finish date>.xlsx"
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arap/arap.h"
#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/db.h"
#include "stmt/stmt.h"
#include "store/store.h"

namespace lumeo::pack {

struct Request {
  std::string Company;                 // the company choice
  std::vector<std::string> CompanyDBs; // the companies whose receivables are aged (with WithAR)
  std::string Department, Currency;    // Currency blank = ALL
  std::string StartDate, FinishDate;   // yyyy-mm-dd
  bool ByCompany = false, WithAR = false;
  std::string PreparedBy;
};
LUMEO_JSON(Request, LUMEO_FIELD("company", Company), LUMEO_FIELD("companyDbs", CompanyDBs),
           LUMEO_FIELD("department", Department), LUMEO_FIELD("currency", Currency),
           LUMEO_FIELD("startDate", StartDate), LUMEO_FIELD("finishDate", FinishDate),
           LUMEO_FIELD("byCompany", ByCompany), LUMEO_FIELD("withAR", WithAR),
           LUMEO_FIELD("preparedBy", PreparedBy))

// A step text and a whole percentage; the last step is "Writing workbook" at 98.
using Progress = std::function<void(std::string_view step, int pct)>;

struct Built {
  std::string Bytes;
  std::string Name;  // "Management pack <company> <finish date>.xlsx"
};

// The pack of the request: every statement is read one after another through r, the receivables
// through ledger and st. st and progress may be null.
base::Result<Built> Build(const base::Ctx& ctx, const stmt::Runner& r, const kdb::Querier& ledger,
                          store::Store* st, const Progress& progress, const Request& req);

// ---- internals, exposed for tests ---------------------------------------------------------------

// One month of the 12-month trend.
struct Month {
  std::string label;  // "Mar 2025"
  stmt::Statement is, bs;
};

// Everything the workbook is written from.
struct Figures {
  stmt::Statement is, isPrior;  // profit or loss, this period and the same period last year
  stmt::Statement bs, bsPrior;  // financial position, this year and last year
  stmt::Statement cf;           // cash flows
  std::optional<stmt::Statement> byCompany;
  stmt::Statement cash;         // financial position by currency
  std::vector<Month> months;    // 12, oldest first
  double days = 0, priorDays = 0;
  base::Civil start, finish;
};

// One figure of the Data sheet, unrounded.
struct DataRow {
  std::string code, label;
  double cur = 0, pri = 0;
};
// The Data sheet's rows in order: DAYS, then the IS_, BS_ and CF_ codes (55 rows).
std::vector<DataRow> dataRows(const Figures& f);

// The current and prior figure of each Data code; a code that is not there reads as 0 and 0.
class Codes {
 public:
  explicit Codes(const std::vector<DataRow>& rows);
  double cur(std::string_view code) const;
  double pri(std::string_view code) const;
  // The sheet row of the code on the Data sheet; 0 when it is not there.
  int row(std::string_view code) const;

 private:
  std::map<std::string, std::pair<int, const DataRow*>, std::less<>> at_;
};

// The written reading of the figures on the Commentary sheet, sentence by sentence.
std::vector<std::string> commentary(const Codes& codes, std::string_view currency, const Figures& f);

// Why no pack is made for companies in different home currencies, naming the companies of each
// currency as the statement's warning does.
std::string mixedCurrencies(std::string_view warning);
// The text after the last space of the last column's name of the statement; "USD" without one.
std::string currencyLabel(const stmt::Statement& is);
// "05 Mar 2025"
std::string dayText(const base::Civil& d);
// The same calendar date one year earlier; 29 February becomes 1 March.
base::Civil yearEarlier(const base::Civil& d);
// The statement parameters of one fetch of the pack.
stmt::Params baseParams(std::string_view code, const base::Civil& from, const base::Civil& to, const Request& req);
// "Management pack <company> <finish>.xlsx" with the company label made safe for a file name.
std::string fileName(std::string_view companyLabel, std::string_view finish);

// The workbook of the figures; ledgers are the receivables that loaded.
base::Result<std::string> write(const Figures& f, const std::vector<arap::Ledger>& ledgers, const Request& req);

}  // namespace lumeo::pack
