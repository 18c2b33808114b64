// The management pack workbook: statements, trends, ratios, guide and commentary of a period in
// one workbook.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "kdb/db.h"
#include "stmt/stmt.h"
#include "store/store.h"

namespace lumeo::pack {

struct Request {
  std::string Company;                 // the company choice
  std::vector<std::string> CompanyDBs; // the companies of the pack's by-company sheet
  std::string Department, Currency;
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

// The pack of the request. st and progress may be null.
base::Result<Built> Build(const base::Ctx& ctx, const stmt::Runner& r, const kdb::Querier& ledger,
                          store::Store* st, const Progress& progress, const Request& req);

}  // namespace lumeo::pack
