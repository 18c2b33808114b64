// Compiles T-SQL queries and data statements of the syntax tree into SQLite SQL, with the SQL Server
// type of every result column. Names are resolved through a Host (the session).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ast.h"
#include "catalog.h"

namespace sqlstandin::engine {

struct VarInfo {
  SqlType type;
  Val value;
  const TableDef* table = nullptr;  // table variables
};

class Host {
 public:
  virtual ~Host() = default;
  // The table a name refers to, or null when it does not exist. May attach a database.
  virtual const TableDef* FindTable(const Name& n) = 0;
  virtual const VarInfo* FindVar(const std::string& name) = 0;
  // The printed name of a catalog view's rows for database db (filled before the statement runs).
  virtual std::string ViewRef(const std::string& db, const ViewDef& v) = 0;
  virtual std::string CurrentDb() = 0;
  // Whether a database of that name exists.
  virtual bool DatabaseExists(const std::string& db) = 0;
  // Whether the database's collation is case-sensitive (false for one that does not exist).
  virtual bool DatabaseCs(const std::string& db) = 0;
};

// A bound value of a compiled statement: a variable, by name.
struct Plan {
  std::string sql;
  std::vector<std::string> binds;      // variable names, in order of ?1, ?2, ...
  std::vector<Column> columns;         // result columns of a query
  std::vector<std::string> assignVars; // SELECT @a = ...: target of each column
  std::vector<std::string> assignOps;
  std::vector<std::pair<std::string, const ViewDef*>> views;  // catalog views to fill first
  bool returnsRows = false;
  bool countsRows = true;  // its changes count for @@ROWCOUNT (not so for MERGE's staging)
  // INSERT of constant rows: the statement runs once per row, with the row bound after `binds`
  std::vector<std::vector<Val>> bulk;
};

// A compiled query (SELECT): plan and output columns.
Plan CompileQuery(Host& host, const Query& q, bool allowAssign);
// A scalar expression evaluated on its own (SET @v = expr, IF cond, RETURN expr, ...): the plan
// selects one column. When target is given, the value is converted to it.
Plan CompileScalar(Host& host, const ExprP& e, const SqlType* target, bool asCondition);
// INSERT, UPDATE, DELETE, MERGE: one or more SQLite statements run in order (MERGE needs several).
std::vector<Plan> CompileDml(Host& host, const Stmt& s);
// INSERT ... SELECT over a staged row source (INSERT ... EXEC): the rows are in a temp table.
std::vector<Plan> CompileInsertFrom(Host& host, const Stmt& s, const std::string& stagedRef,
                                    const std::vector<Column>& stagedCols);
// Converts a SQL Server value of type `from` into the storage form of `to` (constant folding and
// parameter binding use it).
std::string SqlLiteral(const Val& v);
// Prints the SQLite column definition list for a table definition.
std::string ColumnDdl(const TableDef& t);

}  // namespace sqlstandin::engine
