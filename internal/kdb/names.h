// Names written into the text of a statement, and the columns a company table has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "kdb/db.h"

namespace lumeo::kdb {

// A name as SQL Server writes it in brackets: "[" + name with "]" doubled + "]", so that no name
// can close the brackets early and change the statement.
inline std::string QuoteName(std::string_view name) { return "[" + base::ReplaceAll(name, "]", "]]") + "]"; }

// The columns of the dbo table of database db in ordinal order (company tables are read as
// db.dbo.table, so a same-named table of another schema is not theirs); empty when the table does
// not exist.
inline base::Result<std::vector<std::string>> TableColumns(const base::Ctx& ctx, const Querier& q, std::string_view db,
                                                           std::string_view table) {
  std::string sql = fmt::format(
      "SELECT COLUMN_NAME FROM {}.INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = N'dbo' AND TABLE_NAME = @p1 "
      "ORDER BY ORDINAL_POSITION",
      QuoteName(db));
  Rows rows = TRY(q.Query(ctx, sql, std::string(table)));
  std::vector<std::string> out;
  for (const Row& r : rows) {
    auto name = r.Get<std::string>(0);
    if (name) out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace lumeo::kdb
