// SQL Server's functions and collation, registered on a SQLite connection.
#pragma once

#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "value.h"

namespace sqlstandin::engine {

// What the functions need of the session that runs them.
class FunctionHost {
 public:
  virtual ~FunctionHost() = default;
  // GETDATE, SUSER_SNAME, OBJECT_ID, @@ROWCOUNT and the other functions that read session state.
  virtual Val SessionFunction(std::string_view name, const std::vector<Val>& args) = 0;
  // The next identity value of a table that keeps it outside SQLite's rowid.
  virtual int64_t NextIdentity(std::string_view tableRef, int column) = 0;
};

void RegisterFunctions(sqlite3* db, FunctionHost* host);

// Errors raised inside SQLite functions travel as "#number#text"; this turns them back.
bool DecodeFunctionError(const char* text, SqlError* out);

}  // namespace sqlstandin::engine
