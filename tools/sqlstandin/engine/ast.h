// The syntax tree of a T-SQL batch.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "value.h"

namespace sqlstandin::engine {

struct Expr;
struct Query;
struct Stmt;
using ExprP = std::shared_ptr<Expr>;
using QueryP = std::shared_ptr<Query>;
using StmtP = std::shared_ptr<Stmt>;

// A possibly qualified name: parts from the left (db, schema, object[, column]); empty parts for
// db..table.
struct Name {
  std::vector<std::string> parts;
  const std::string& last() const { return parts.back(); }
  std::string Text() const;  // as written, joined with dots
};

struct OrderItem {
  ExprP expr;
  bool desc = false;
};

struct OverClause {
  std::vector<ExprP> partition;
  std::vector<OrderItem> order;
  std::string frame;  // ROWS/RANGE clause, as SQLite text (already checked)
};

enum class EK {
  Null, Int, Dec, Float, Str, Bin,   // literals (text in `text`)
  Column,                            // name
  Var,                               // @name (text)
  SysVar,                            // @@name (text, upper case)
  Unary,                             // op: "-", "+", "~"
  Binary,                            // op: + - * / % & | ^
  Compare,                           // op: = <> < > <= >=
  And, Or, Not,
  IsNull,                            // neg: IS NOT NULL
  Between,                           // args: value, low, high; neg
  InList,                            // args[0] value, args[1..] list; neg
  InQuery,                           // args[0] value, query; neg
  Exists,                            // query
  Like,                              // args: value, pattern[, escape]; neg
  Case,                              // args: [operand], when1, then1, ..., [else]; hasOperand, hasElse
  Func,                              // text: upper-case name (schema-qualified names joined); args
  Cast,                              // args[0]; type; Convert: args[1] optional style; tryMode
  Subquery,                          // scalar subquery
  Star,                              // * or t.* (name holds the qualifier)
  Default,                           // DEFAULT in VALUES / SET
};

struct Expr {
  EK kind = EK::Null;
  std::string text;
  std::string op;
  Name name;
  std::vector<ExprP> args;
  QueryP query;
  SqlType type;
  bool neg = false;
  bool hasOperand = false;
  bool hasElse = false;
  bool distinct = false;   // COUNT(DISTINCT x)
  bool countStar = false;  // COUNT(*)
  bool tryMode = false;    // TRY_CAST / TRY_CONVERT
  bool isConvert = false;
  bool nstr = false;       // N'...'
  bool typeHasLength = false;  // CAST(x AS varchar(10)) rather than CAST(x AS varchar)
  std::shared_ptr<OverClause> over;
  std::vector<OrderItem> withinGroup;
  int line = 1;
};

struct TableRef;
using TableRefP = std::shared_ptr<TableRef>;

struct TableRef {
  enum Kind { Named, Derived, Join, Values, Function } kind = Named;
  Name name;              // Named; Function (table-valued function)
  std::string alias;
  std::vector<std::string> columnAliases;  // derived (a, b)
  QueryP query;           // Derived
  std::vector<std::vector<ExprP>> values;  // Values
  std::vector<ExprP> args;                 // Function
  std::string joinType;   // INNER, LEFT, RIGHT, FULL, CROSS
  TableRefP left, right;
  ExprP on;
  int line = 1;
};

struct SelectItem {
  ExprP expr;
  std::string alias;
  std::string assignVar;  // SELECT @v = expr
  std::string assignOp;   // "=", "+=", ...
};

struct QuerySpec {
  bool distinct = false;
  ExprP top;
  bool topPercent = false, withTies = false;
  std::vector<SelectItem> items;
  Name into;               // SELECT ... INTO
  bool hasInto = false;
  std::vector<TableRefP> from;
  ExprP where;
  std::vector<ExprP> groupBy;
  ExprP having;
};

struct Cte {
  std::string name;
  std::vector<std::string> columns;
  QueryP query;
};

// A query expression: one specification, or a set operation of two queries; ORDER BY and the
// common table expressions belong to the outermost.
struct Query {
  std::shared_ptr<QuerySpec> spec;  // when not a set operation
  std::string setOp;                // UNION, UNION ALL, EXCEPT, INTERSECT
  QueryP left, right;
  std::vector<Cte> ctes;
  std::vector<OrderItem> orderBy;
  ExprP offset, fetch;
  int line = 1;
};

struct ColumnSpec {
  std::string name;
  SqlType type;
  bool nullable = true;
  bool explicitNull = false;
  bool identity = false;
  int64_t seed = 1, incr = 1;
  ExprP def;
  std::string defName;
  bool primaryKey = false, unique = false;
  std::string pkName, uqName;
  bool pkClustered = true;
  ExprP computed;  // AS expr (refused)
};

struct TableConstraint {
  std::string kind;  // PRIMARY KEY, UNIQUE, FOREIGN KEY, CHECK, DEFAULT
  std::string name;
  std::vector<std::string> columns;
  ExprP expr;            // CHECK / DEFAULT
  std::string forColumn; // DEFAULT ... FOR col
};

struct ProcParam {
  std::string name;
  SqlType type;
  ExprP def;
  bool output = false;
  bool readonlyTable = false;
};

struct SetClause {
  std::string column;  // or @var
  bool isVar = false;
  std::string op = "=";
  ExprP value;
};

struct MergeAction {
  bool matched = true;      // WHEN MATCHED / WHEN NOT MATCHED [BY TARGET]
  bool bySource = false;    // WHEN NOT MATCHED BY SOURCE
  ExprP cond;               // AND ...
  std::string action;       // UPDATE, DELETE, INSERT
  std::vector<SetClause> sets;
  std::vector<std::string> insertCols;
  std::vector<ExprP> insertValues;
  bool insertDefault = false;
};

enum class SK {
  Select, Insert, Update, Delete, Merge, Truncate,
  CreateTable, AlterTable, DropTable, CreateIndex, DropIndex,
  CreateProc, DropProc, CreateDatabase, DropDatabase, Use,
  Declare, SetVar, SetOption, If, While, Block, Break, Continue, Return, TryCatch, Throw, Raiserror,
  Print, Exec, ExecString, BeginTran, Commit, Rollback, SaveTran,
  DeclareCursor, OpenCursor, Fetch, CloseCursor, Deallocate,
  CreateLogin, AlterLogin, DropLogin, CreateUser, DropUser, AlterRole, Grant, Waitfor, CreateSchema, Empty,
};

struct Declaration {
  std::string name;
  SqlType type;
  ExprP init;
  bool isTable = false;
  std::vector<ColumnSpec> columns;
  std::vector<TableConstraint> constraints;
};

struct ExecArg {
  std::string name;  // @param = ..., or empty
  ExprP value;       // an expression or a variable; null for DEFAULT
  bool output = false;
};

struct Stmt {
  SK kind = SK::Empty;
  int line = 1;
  std::string text;  // the statement's source (procedures, messages)

  QueryP query;                 // Select; Insert ... SELECT; DeclareCursor
  Name target;                  // Insert/Update/Delete/Merge/Truncate/tables/indexes/procs/db
  std::string targetAlias;
  std::vector<std::string> columns;           // Insert columns; index columns
  std::vector<std::vector<ExprP>> values;     // Insert VALUES
  bool defaultValues = false;
  StmtP execSource;             // INSERT ... EXEC
  std::vector<SetClause> sets;  // Update; SetVar (one)
  std::vector<TableRefP> from;  // Update/Delete FROM
  ExprP where;
  ExprP top;
  std::vector<ColumnSpec> columnSpecs;        // CreateTable; AlterTable ADD
  std::vector<TableConstraint> constraints;
  std::vector<std::string> dropColumns;       // AlterTable DROP COLUMN
  std::string alterAction;                    // ADD, DROP COLUMN, ALTER COLUMN, DROP CONSTRAINT
  bool ifExists = false, orAlter = false, unique = false;
  std::vector<std::string> includeCols;
  // procedures
  std::vector<ProcParam> params;
  std::vector<StmtP> body;
  std::string procText;
  // Declare
  std::vector<Declaration> decls;
  // If/While
  ExprP cond;
  StmtP thenS, elseS;
  // TryCatch
  std::vector<StmtP> catchBody;
  // Throw/Raiserror/Print/Return
  std::vector<ExprP> args;
  std::vector<std::string> options;  // RAISERROR WITH ...
  // Exec
  Name proc;
  std::string procVar;          // EXEC @proc
  std::string returnVar;        // EXEC @rc = proc
  std::vector<ExecArg> execArgs;
  ExprP execString;             // EXEC (@sql + ...)
  // SetOption
  std::string option, optionValue;
  std::string language;  // CREATE/ALTER LOGIN ... DEFAULT_LANGUAGE
  // Merge
  TableRefP mergeSource;
  ExprP mergeOn;
  std::vector<MergeAction> mergeActions;
  // cursors
  std::string cursor;
  std::vector<std::string> intoVars;
  std::string fetchDir = "NEXT";
  // security
  std::string principal, password, role, permission, onObject, forLogin, defaultDb;
  bool deny = false;
  std::vector<std::string> principals;
  std::string tranName;
};

// The parsed batch.
struct Batch {
  std::vector<StmtP> stmts;
};

}  // namespace sqlstandin::engine
