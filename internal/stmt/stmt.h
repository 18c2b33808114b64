// The statement engine: financial statements read from the own statement procedure, retried while
// Klipboard is busy posting, and handed back as texts, columns and rows with one value per column.
//
//   stmt::Params p{.Statement = "IS_IFRS", .Company = "ALL", .Columns = "COMPANY",
//                  .StartDate = "2026-01-01", .FinishDate = "2026-06-30"};
//   auto lease = TRY(client->Engine(ctx));
//   stmt::Statement s = TRY(stmt::Fetch(ctx, stmt::EngineRunner(*lease), p));
//   base::Decimal profit = s.LineValue("PFY");
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/money.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/engine.h"

namespace lumeo::stmt {

// What a statement is asked for; the JSON keys are those of page requests and stored reports.
struct Params {
  std::string Statement;   // IS_KLIP, IS_IFRS, BS_IFRS, CF_DIRECT; blank = IS_IFRS
  std::string Company;     // "ALL", names, "G:<group>"; blank = ALL
  std::string Department;  // "ALL", numbers, "G:<group>", -1 for none; blank = ALL
  std::string Currencies;  // codes or "ALL"; blank = ALL
  std::string Columns;     // CURRENCY, DEPARTMENT, COMPANY or SINGLE; blank = CURRENCY
  std::string StartDate;   // yyyy-mm-dd
  std::string FinishDate;  // yyyy-mm-dd
  int Detail = 0;          // 0 lines, 1 categories and accounts, 2 categories
  bool IncludeZero = false;
  std::vector<std::string> Expand;  // keys of rows to open, "*" = all
  bool BalanceCurrencies = false;   // add the funding line between currencies
};

struct Column {
  int Seq = 0;      // the procedure's column position; the total column is 999
  std::string Key;  // currency, department number, database name, month (yyyy-mm) or "~TOTAL"
  std::string Name;
  std::string Warning = {};  // the warning the procedure gave this column's rows (never in JSON)
};

struct Row {
  int Seq = 0;       // 0 on rows the engine adds
  std::string Type;  // H, S, L, K, C, A, T, U
  int Indent = 0;
  bool Bold = false;
  std::string Label, LineCode, AccountCode;
  std::optional<int> ClassID;
  // One value per column, in column order; none on H, S and K rows.
  std::optional<std::vector<base::Decimal>> Values;
  std::string Key;
  bool Openable = false, Open = false;
};

struct Statement {
  stmt::Params Params;
  std::string Title, SubTitle, Period, Basis, CompanyLabel, Footer, Warning;
  std::vector<Column> Columns;
  std::vector<Row> Rows;
  base::Time RunAt;
  std::string Logo;
  std::vector<std::string> Letterhead;

  // The figure of one line (L, T or U row, letter case counts) in the total column; 0 when no
  // row carries it, or when the statement has no total column.
  base::Decimal LineValue(std::string_view lineCode) const;
  // Whether a total column adds the statement up. The procedure leaves it out when the companies
  // keep their books in different home currencies, and the warning says so.
  bool HasTotal() const;
  // Why the books of the company could not be read, as the procedure says it (a warning in the
  // company's own name, or no company at all where it has no general ledger); empty when they
  // were read. The figures of such a statement are nil, and no control figure.
  std::string Unread(std::string_view db) const;
};

// What the engine needs of a report engine: the name of an own procedure, and a query.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual std::string Proc(std::string_view name) const = 0;
  virtual base::Result<kdb::Rows> QueryContext(const base::Ctx& ctx, std::string_view sql,
                                               std::vector<kdb::Value> params) const = 0;
  // Runs a query and hands each row to each as it arrives; an error of each stops the reading and
  // is returned. When the result breaks off, the rows before the break have been handed on and the
  // break is returned. This default reads the whole result first.
  virtual base::Status EachRow(const base::Ctx& ctx, std::string_view sql, std::vector<kdb::Value> params,
                               const std::function<base::Status(const kdb::Row&)>& each) const;
};

// A Runner over a report engine of the connection.
class EngineRunner final : public Runner {
 public:
  explicit EngineRunner(const kdb::Engine& e) : e_(e) {}
  std::string Proc(std::string_view name) const override { return e_.Proc(name); }
  base::Result<kdb::Rows> QueryContext(const base::Ctx& ctx, std::string_view sql,
                                       std::vector<kdb::Value> params) const override {
    return e_.QueryArgs(ctx, sql, std::move(params));
  }
  base::Status EachRow(const base::Ctx& ctx, std::string_view sql, std::vector<kdb::Value> params,
                       const std::function<base::Status(const kdb::Row&)>& each) const override;

 private:
  const kdb::Engine& e_;
};

// The four statements and their titles.
struct Kind {
  std::string_view code, title;
};
const std::vector<Kind>& Kinds();
// The title of a statement code; empty when the code is not one of the four.
std::string_view KindTitle(std::string_view code);

// What no statement can be asked for, as a sentence: a statement that is not one of the four, a
// column layout that is none of CURRENCY, DEPARTMENT, COMPANY and SINGLE, a detail other than 0 to
// 2, a date outside 1900 to 9998 (the procedure moves its dates by a day and a year; a text that
// is no date gives the procedure's default), texts longer than the procedure's parameters.
base::Status CheckParams(const Params& p);

// The statement, tried up to 4 times while Klipboard is busy posting (waits of 2, 4 and 6 seconds
// on the program's clock, cut short when the context ends).
base::Result<Statement> Fetch(const base::Ctx& ctx, const Runner& r, const Params& p);

// One statement per calendar month from the start date's month to the finish date's, the first
// from the start date and the last to the finish date: what Fetch gives for each month's own
// dates, read together in one read of the ledger (the procedure's MONTH layout, at most 60
// months; a statement of profit or loss or of financial position). Each month's statement keeps
// only the total column of its layout, and its own warning. An own database whose procedure has
// no MONTH layout yet is read month by month.
base::Result<std::vector<Statement>> FetchMonths(const base::Ctx& ctx, const Runner& r, const Params& p);

// The money format of every screen and document: base's, with its one rounding.
using base::FormatAmount;

// Rewrites the basis text and the column names so that they say in which currency each column is
// and how amounts were converted; harmless when run twice.
void Describe(Statement* s);

// On a statement of financial position laid out by currency: adds "Funding between currencies"
// above total equity, closing each currency column's gap between net assets and equity.
void BalanceCurrencies(Statement* s);

// ---- opening lines -------------------------------------------------------------------------------

// The statement as asked; at line level (detail 0) with rows to open (Params.Expand: line codes,
// "<line>|<category>", "*" for all), the categories and accounts under them come from the same
// statement at full detail, kept for ten minutes per connection and parameters. connKey tells the
// connections apart (server identity and profile name joined by "|").
base::Result<Statement> FetchOpen(const base::Ctx& ctx, const Runner& r, std::string_view connKey, const Params& p);

// The lines statement with the rows of the keys opened into the categories and accounts of the
// full statement; neither input is changed.
Statement Expand(const Statement& lines, const Statement& full, const std::vector<std::string>& keys);

// ---- drill-down ----------------------------------------------------------------------------------

// One figure of a statement: the statement's parameters, and its line, category, account and
// column (blank or null = any; column "~TOTAL" = the whole statement).
struct DrillParams : Params {
  std::string LineCode;
  std::optional<int> ClassID;
  std::string AccountCode;
  std::string ColKey;
};

// One journal line behind a figure; amounts in home currency but Orig, in the line's own.
struct Txn {
  std::string Company, Date, Journal, Source, Reference, Description, Account, AccountName;
  int Dept = 0;
  std::string Currency;
  double Debit = 0, Credit = 0, Orig = 0, Rate = 0;
  std::string User;
};

// The most journal lines a drill returns.
inline constexpr int kDrillMax = 20000;

// The journal lines behind a figure, at most kDrillMax, with the error that cut them short: when
// the result breaks off, the lines read before the break come back with it. A company that
// cannot be read is one line whose description begins "Error: ". Never retried.
struct Drilled {
  std::vector<Txn> Lines;
  base::Status Err;
};
Drilled Drill(const base::Ctx& ctx, const Runner& r, const DrillParams& p);

void from_json(const base::Json& j, DrillParams& p);
void to_json(base::Json& j, const Txn& t);
// The same object as JSON text, appended without a tree (htmlSafe as base::DumpJson takes it).
void AppendJson(std::string& out, const Txn& t, bool htmlSafe);

// ---- internals, exposed for tests ---------------------------------------------------------------

// Forgets every full statement kept for opening lines.
void clearOpenCache();

// One read, without retries.
base::Result<Statement> fetchOnce(const base::Ctx& ctx, const Runner& r, Params p);
// The server's words for a read that gave way to a posting.
bool isBusy(std::string_view text);
// Stable order of rows, then columns, by Seq.
void sortRows(Statement* s);

// JSON of the records, with the keys of the page requests.
void to_json(base::Json& j, const Params& p);
void from_json(const base::Json& j, Params& p);
void to_json(base::Json& j, const Column& c);
void to_json(base::Json& j, const Row& r);
void to_json(base::Json& j, const Statement& s);

}  // namespace lumeo::stmt
