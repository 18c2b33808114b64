// What the engine knows of tables, and the catalog views it serves.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ast.h"
#include "value.h"

namespace sqlstandin::engine {

struct ColumnDef {
  std::string name;
  SqlType type;
  bool nullable = true;
  bool identity = false;
  int64_t seed = 1, incr = 1;
  std::string defaultSql;   // T-SQL text of the default, "" when none
  std::string defaultName;
};

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false, primaryKey = false;
  int64_t objectId = 0;  // for constraints
};

struct TableDef {
  std::string db;       // T-SQL database name ("tempdb" for # tables)
  std::string schema = "dbo";
  std::string name;
  std::string sqlRef;   // how printed SQL names it: "d1"."tblX", temp."#t"
  std::string sqlName;  // the SQLite table name alone
  int64_t objectId = 0;
  std::string created;  // datetime storage form
  std::vector<ColumnDef> cols;
  std::vector<IndexDef> indexes;
  bool temp = false, tableVar = false;
  bool lostInRollback = false;  // a table variable whose rows a rollback took away
  bool writtenInTransaction = false;
  int identityCol = -1;
  bool rowidIdentity = false;  // identity column is SQLite's rowid alias
  bool remote = false;         // of a database reached through its own connection (sqlRef is a temp virtual table)
  bool cs = false;             // of a case-sensitive database: its text and its names compare letter case apart
  const ColumnDef* Col(std::string_view name) const;
  int ColIndex(std::string_view name) const;
};

// Serialises a table's definition for its catalog row, and back.
std::string TableDefToJson(const TableDef& t);
TableDef TableDefFromJson(const std::string& json);

// One catalog view: its columns. Rows are produced by the session.
struct ViewDef {
  std::string name;  // "sys.tables", "INFORMATION_SCHEMA.COLUMNS"
  std::vector<ColumnDef> cols;
};
// nullptr when schema.name is not a catalog view the stand-in serves.
const ViewDef* FindView(std::string_view schema, std::string_view name);

// sys.types rows: name, system_type_id, max_length, precision, scale.
struct SysType {
  const char* name;
  int id;
  int maxLength;
  int precision;
  int scale;
};
const std::vector<SysType>& SysTypes();
int SystemTypeId(TypeId t);

}  // namespace sqlstandin::engine
