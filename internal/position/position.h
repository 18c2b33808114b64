// The Treasury Position engine: every account balance of a company at the end of a day, read from
// the account-balances procedure while giving way to Klipboard postings, and the calendar rules
// by which the position screens pick the days they compare.
//
//   kdb::Lease lease = TRY(client->Engine(ctx));
//   position::EngineRunner run(*lease);
//   std::vector<position::Balance> all = TRY(position::Balances(ctx, run, "paldbDEMO1", day));
//
// The module has no threads and no HTTP; it reaches the database and the settings store only
// through the two narrow views below, which the caller lends it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/db.h"

namespace lumeo::kdb {
class Engine;
}

namespace lumeo::position {

// The report engine as this module uses it.
class Runner {
 public:
  virtual ~Runner() = default;
  // The name under which one of the program's own procedures is called.
  virtual std::string Proc(std::string_view name) const = 0;
  // Runs a query with numbered parameters (@p1, @p2 ...).
  virtual base::Result<kdb::Cursor> QueryContext(const base::Ctx& ctx, std::string_view sql,
                                                 std::vector<kdb::Value> args) const = 0;
};

// A report engine seen as a Runner; valid while the engine is.
class EngineRunner final : public Runner {
 public:
  explicit EngineRunner(const kdb::Engine& e) : e_(e) {}
  std::string Proc(std::string_view name) const override;
  base::Result<kdb::Cursor> QueryContext(const base::Ctx& ctx, std::string_view sql,
                                         std::vector<kdb::Value> args) const override;

 private:
  const kdb::Engine& e_;
};

// The settings store as this module uses it.
class Settings {
 public:
  virtual ~Settings() = default;
  // Every setting whose key begins with prefix.
  virtual base::Result<std::map<std::string, std::string>> GetSettings(const base::Ctx& ctx,
                                                                       std::string_view prefix) = 0;
  // Stores every key and value (insert or replace).
  virtual base::Status SetSettings(const base::Ctx& ctx, const std::map<std::string, std::string>& values) = 0;
};

// One account of one company at the end of one day.
struct Balance {
  std::string Database;
  std::string Company;
  std::string HomeCur;  // empty when the procedure gave none
  int TypeID = 0;       // 1 assets, 2 liabilities, 3 capital and reserves, 4 income, 5 expenses
  int ClassID = 0;      // account category
  std::string Account;  // account code, trimmed
  std::string Name;
  double Amount = 0;  // home currency, debit-positive; income and expense since the year start
  std::string FCur;   // foreign currency held on the account, trimmed; empty when none
  double FOrig = 0;   // the foreign-currency amounts in their own currency
  double FHome = 0;   // their home-currency value
  bool FMixed = false;  // more than one foreign currency
  bool FKnown = false;  // the procedure reported foreign holdings at all (its 13-column result)
};

// Every account of the company (its database name) at the end of day, retried while Klipboard is
// busy posting: five reads, 2, 4, 6 and 8 seconds apart. A warning of the procedure that is not
// about a busy ledger is an error.
base::Result<std::vector<Balance>> Balances(const base::Ctx& ctx, const Runner& run, std::string_view company,
                                            const base::Civil& day);

// One read: the balances and the first warning of the result.
struct Read {
  std::vector<Balance> balances;
  std::string warning;
};
base::Result<Read> balancesOnce(const base::Ctx& ctx, const Runner& run, std::string_view company,
                                const base::Civil& day);

// The text says that the ledger was busy (a deadlock or a lock time-out against a posting).
bool IsBusy(std::string_view text);
// At least one balance is not zero (beyond half a cent).
bool HasBalances(const std::vector<Balance>& balances);

// Calendar rules. Only Sundays are rest days; there is no list of holidays.
// The day before, skipping Sundays (a Monday gives the Saturday before).
base::Civil PreviousWorkingDay(const base::Civil& day);
// The days from first to last, both included, leaving out Sundays unless they count.
std::vector<base::Civil> Days(const base::Civil& first, const base::Civil& last, bool sundays);
// The Monday on or before the day.
base::Civil WeekStart(const base::Civil& day);

}  // namespace lumeo::position
