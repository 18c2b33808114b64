// Every row of a query as one text: its values joined by "|" (NULL as "NULL"), for tests that
// compare what a script left in a database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kdb/db.h"

namespace lumeo::testsupport {

inline std::vector<std::string> DumpRows(const kdb::Querier& q, const base::Ctx& ctx, std::string_view sql) {
  auto rows = q.Query(ctx, sql);
  EXPECT_TRUE(rows) << sql << ": " << rows.error().text();
  std::vector<std::string> out;
  if (!rows) return out;
  for (const kdb::Row& r : *rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); i++) {
      if (i) line += "|";
      line += r[i].IsNull() ? "NULL" : r[i].AsText().value_or("?");
    }
    out.push_back(line);
  }
  return out;
}

}  // namespace lumeo::testsupport
