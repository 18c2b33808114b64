// Cash balances and bank transfers of one Klipboard company over a period.
//
//   kdb::Lease lease = TRY(client->Engine(ctx));
//   banktx::EngineRunner run(*lease);
//   banktx::CashBalances cb;
//   TRY(banktx::LoadCashBalances(ctx, run, "paldbDEMO1", "Demo Trading", from, to, cb));
//
// Which accounts count as cash is decided per account class by the own database's CashClasses
// table, the same one that drives the cash flow statement. Everything is read afresh on each call;
// nothing is kept and nothing runs in the background. Both loaders fill their record as far as
// they got, so a caller that fails can still say which company and period it was.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/db.h"
#include "position/position.h"

namespace lumeo::kdb {
class Engine;
}

namespace lumeo::banktx {

// The report engine as this module uses it: the ledger balances' runner plus single-row queries.
class Querier : public position::Runner {
 public:
  virtual base::Result<kdb::Row> QueryRowContext(const base::Ctx& ctx, std::string_view sql,
                                                 std::vector<kdb::Value> args) const = 0;
};
using Runner = Querier;

// A report engine seen as a Querier; valid while the engine is.
class EngineRunner final : public Querier {
 public:
  explicit EngineRunner(const kdb::Engine& e) : e_(e) {}
  std::string Proc(std::string_view name) const override;
  base::Result<kdb::Cursor> QueryContext(const base::Ctx& ctx, std::string_view sql,
                                         std::vector<kdb::Value> args) const override;
  base::Result<kdb::Row> QueryRowContext(const base::Ctx& ctx, std::string_view sql,
                                         std::vector<kdb::Value> args) const override;

 private:
  const kdb::Engine& e_;
};

// ---- Balances ----

struct CashBalance {
  std::string Account, Name;
  double Opening = 0;  // home currency at the end of the opening date
  double Closing = 0;  // home currency at the end of the period
  double Change = 0;
  std::string Cur;     // the account's own currency when held in one foreign currency
  double OpeningCur = 0, ClosingCur = 0;
};
LUMEO_JSON(CashBalance, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD("opening", Opening),
           LUMEO_FIELD("closing", Closing), LUMEO_FIELD("change", Change), LUMEO_FIELD_OMIT("cur", Cur),
           LUMEO_FIELD_OMIT("openingCur", OpeningCur), LUMEO_FIELD_OMIT("closingCur", ClosingCur))

struct CashBalances {
  std::string DB, Company;
  std::string Home;      // "USD" when no balance names one
  std::string From, To;  // yyyy-mm-dd
  std::string OpenDate;  // the day before From
  std::vector<CashBalance> Accounts;  // by account code
  double Opening = 0, Closing = 0;
};
// Lists that hold nothing are written as null, as in every answer of the program.
void to_json(base::Json& j, const CashBalances& c);
void from_json(const base::Json& j, CashBalances& c);

inline constexpr std::string_view kNotRecorded = "(not recorded)";

// The balance of every cash account of db the day before from and at the end of to (from must not
// lie after to). out is filled as far as the reading got, also when an error comes back.
base::Status LoadCashBalances(const base::Ctx& ctx, const Runner& run, std::string_view db, std::string_view company,
                              const base::Civil& from, const base::Civil& to, CashBalances& out);

// ---- Transfers ----

struct Leg {
  std::string Account, Name, Currency;
  double Amount = 0;  // home currency
  double Orig = 0;    // the account's own currency
};
LUMEO_JSON(Leg, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD("currency", Currency),
           LUMEO_FIELD("amount", Amount), LUMEO_FIELD("orig", Orig))

// One journal that moved money from one cash account to another.
struct Transfer {
  std::string Journal, Date, Source, Reference, Comment, User;
  std::vector<Leg> From, To;  // cash accounts that paid out / received
  double Amount = 0;          // what the From legs paid out
  std::vector<Leg> Other;     // the journal's other accounts (bank charges, exchange differences)
};
LUMEO_JSON(Transfer, LUMEO_FIELD("journal", Journal), LUMEO_FIELD("date", Date), LUMEO_FIELD("source", Source),
           LUMEO_FIELD("reference", Reference), LUMEO_FIELD("comment", Comment), LUMEO_FIELD("user", User),
           LUMEO_FIELD("from", From), LUMEO_FIELD("to", To), LUMEO_FIELD("amount", Amount),
           LUMEO_FIELD_OMIT("other", Other))

struct UserSum {
  std::string User;
  int Count = 0;
  double Amount = 0;
};
LUMEO_JSON(UserSum, LUMEO_FIELD("user", User), LUMEO_FIELD("count", Count), LUMEO_FIELD("amount", Amount))

struct Report {
  std::string DB, Company, From, To;
  std::string Home;  // upper case; "USD" when the company marks none
  std::vector<Transfer> Transfers;
  std::vector<UserSum> ByUser;
  std::vector<std::string> Notes;
};
void to_json(base::Json& j, const Report& r);
void from_json(const base::Json& j, Report& r);

// One journal line as the transfer query returns it.
struct Line {
  std::string Key;  // unique across the current, last-year and history tables
  std::string Journal;
  base::Civil Date;
  std::string Source, Reference, Comment, User, Account, Name, Currency;
  double Debit = 0, Credit = 0, Orig = 0;
  bool Cash = false;
};

// The transfers of the period, with the totals by user. out is filled as far as the reading got,
// also when an error comes back.
base::Status Load(const base::Ctx& ctx, const Querier& q, std::string_view db, std::string_view company,
                  const base::Civil& from, const base::Civil& to, Report& out);

// The transfers among journal lines (grouped by key, in date order) and their totals by user
// (most transfers first).
std::vector<Transfer> Find(const std::vector<Line>& lines);
std::vector<UserSum> Summarise(const std::vector<Transfer>& transfers);

// The legs as one line for tables and documents: "1000 Bank; 1020 Bank FX (ZAR 1,234.00)".
std::string Legs(const std::vector<Leg>& legs, std::string_view home,
                 const std::function<std::string(double)>& amount);

// The account classes that count as cash for the company.
base::Result<std::set<int>> cashClasses(const base::Ctx& ctx, const Querier& q, std::string_view db);
// The name of the cash-class table, reachable whatever the connection's current database.
std::string cashTable(const Querier& q);
// The transfer query with the company and the cash-class table filled in.
std::string journalQuery(std::string_view db, std::string_view cashTable);

}  // namespace lumeo::banktx
