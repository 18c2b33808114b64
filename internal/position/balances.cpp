/*
 * Reads a company's account balances from the ledger procedure and works out the calendar days
 * that position reports are built on. Balances is the way in: it calls balancesOnce up to five
 * times, pausing longer before each new try, and hands out rows only from a read that ended
 * without a warning. One read streams the cursor through readBalance, which depends on the order
 * of the procedure's columns. The date functions drop any time of day first, so they compare and
 * return plain days.
 */
#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/money.h"
#include "base/strings.h"
#include "kdb/engine.h"
#include "position/position.h"

namespace lumeo::position {

using base::Civil;
using base::Ctx;
using base::Result;

std::string EngineRunner::Proc(std::string_view name) const { return e_.Proc(name); }

// Takes over the arguments and returns an open cursor; balancesOnce closes it on its own error
// paths as well as at the end.
Result<kdb::Cursor> EngineRunner::QueryContext(const Ctx& ctx, std::string_view sql,
                                               std::vector<kdb::Value> args) const {
  return e_.StreamArgs(ctx, sql, std::move(args));
}

namespace {

// A column that may be null: empty text or zero then.
template <class T>
base::Status optional(const kdb::Row& row, size_t i, T& out) {
  // Decoding into an optional lets a null arrive as "no value" instead of a decoding error; a
  // value of the wrong type still fails.
  std::optional<T> v;
  TRY(kdb::Decode(row[i], v));
  out = v.value_or(T{});
  return {};
}

template <class T>
base::Status required(const kdb::Row& row, size_t i, T& out) {
  // The message counts columns from one, so a missing index 8 is reported as column 9.
  if (i >= row.size()) return base::Fail("the result has no column {}", i + 1);
  out = TRY(row.Get<T>(i));
  return {};
}

Result<Balance> readBalance(const kdb::Row& row, bool full, std::string& warning) {
  Balance b;
  TRY(required(row, 0, b.Database));
  TRY(required(row, 1, b.Company));
  TRY(optional(row, 2, b.HomeCur));
  TRY(optional(row, 3, b.TypeID));
  TRY(optional(row, 4, b.ClassID));
  TRY(required(row, 5, b.Account));
  TRY(optional(row, 6, b.Name));
  TRY(required(row, 7, b.Amount));
  std::string w;
  TRY(optional(row, 8, w));
  // The warning comes as a column of the rows, so the first one that isn't empty is kept for the
  // whole read.
  if (warning.empty()) warning = w;
  b.Account = base::Trim(b.Account);
  b.HomeCur = base::CurrencyCode(b.HomeCur);
  if (full) {
    int curs = 0;
    TRY(optional(row, 9, b.FCur));
    TRY(optional(row, 10, b.FOrig));
    TRY(optional(row, 11, curs));
    TRY(optional(row, 12, b.FHome));
    b.FCur = base::CurrencyCode(b.FCur);
    // More than one currency behind an account marks its foreign amount as mixed.
    b.FMixed = curs > 1;
    b.FKnown = true;
  }
  return b;
}

// Waits d, in short steps so that the end of the caller's context ends the wait; the steps go
// through the program's clock, so tests can let the time pass without waiting.
bool wait(const Ctx& ctx, base::Duration d) {
  using namespace std::chrono_literals;
  while (d > base::Duration::zero()) {
    if (ctx.Done()) return false;
    // With 120 ms to wait the steps are 50, 50 and 20 ms, and the context is looked at before
    // each.
    base::Duration step = std::min<base::Duration>(d, 50ms);
    base::Sleep(step);
    d -= step;
  }
  return !ctx.Done();
}

int dayOfWeek(const Civil& c) {  // 0 Sunday ... 6 Saturday
  using namespace std::chrono;
  sys_days d{year(c.year) / month(unsigned(c.month)) / day(unsigned(c.day))};
  return int(weekday(d).c_encoding());
}

Civil dateOf(const Civil& c) { return Civil{c.year, c.month, c.day}; }

bool after(const Civil& a, const Civil& b) {
  return std::tie(a.year, a.month, a.day) > std::tie(b.year, b.month, b.day);
}

}  // namespace

Result<Read> balancesOnce(const Ctx& ctx, const Runner& run, std::string_view company, const Civil& day) {
  std::string sql = "EXEC " + run.Proc("usp_AccountBalances") + " @Company=@p1, @FinishDate=@p2";
  kdb::Cursor cur = TRY(run.QueryContext(ctx, sql, kdb::Args(std::string(company), kdb::Value::Date(dateOf(day)))));
  // Procedures older than the foreign-currency columns end after the warning.
  bool full = cur.columns().size() > 12;
  // The wide form has four more columns, indexes 9 to 12, which readBalance touches only when full
  // is set.
  size_t need = full ? 13 : 9;
  if (cur.columns().size() < need) {
    (void)cur.Close();
    return base::Fail("the account balances came back with {} columns, {} were expected", cur.columns().size(), need);
  }
  Read out;
  for (;;) {
    auto more = cur.Next();
    if (!more) {
      (void)cur.Close();
      return std::unexpected(more.error());
    }
    if (!*more) break;
    auto b = readBalance(cur.row(), full, out.warning);
    if (!b) {
      (void)cur.Close();
      return std::unexpected(b.error());
    }
    out.balances.push_back(std::move(*b));
  }
  // A failure that shows up on closing fails the read too, although the rows have already been
  // collected.
  TRY(cur.Close());
  return out;
}

Result<std::vector<Balance>> Balances(const Ctx& ctx, const Runner& run, std::string_view company,
                                      const Civil& day) {
  constexpr int kTries = 5;
  std::string busy;
  for (int attempt = 1; attempt <= kTries; attempt++) {
    // The pauses are 2, 4, 6 and 8 seconds, none before the first try. A context that ends
    // meanwhile returns its own error, not the busy text.
    if (attempt > 1 && !wait(ctx, std::chrono::seconds(2 * (attempt - 1)))) return std::unexpected(ctx.Err().error());
    auto r = balancesOnce(ctx, run, company, day);
    if (!r) {
      // A lock conflict can arrive as a failed query or as a warning beside the rows. Both lead to
      // another try, and the rows read so far are dropped; any other error or warning ends the
      // loop at once.
      if (!IsBusy(r.error().text())) return std::unexpected(r.error());
      busy = r.error().text();
      continue;
    }
    if (r->warning.empty()) return std::move(r->balances);
    if (!IsBusy(r->warning)) return base::Fail("could not read the ledger for {}: {}", company, r->warning);
    busy = r->warning;
  }
  return base::Fail(
      "Klipboard was busy posting and the ledger could not be read after 5 tries - please run the position again in "
      "a minute ({})",
      busy);
}

bool IsBusy(std::string_view text) {
  std::string t = base::ToLower(text);
  return t.find("deadlock") != std::string::npos || t.find("lock request time out") != std::string::npos;
}

// Amounts within half a cent of zero count as nil, so rounding remainders don't make a ledger look
// used.
bool HasBalances(const std::vector<Balance>& balances) {
  return std::any_of(balances.begin(), balances.end(),
                     [](const Balance& b) { return b.Amount > 0.005 || b.Amount < -0.005; });
}

// Saturday is a working day here: Monday gives the Saturday before, because only Sunday is
// skipped.
Civil PreviousWorkingDay(const Civil& day) {
  Civil d = base::AddDays(dateOf(day), -1);
  while (dayOfWeek(d) == 0) d = base::AddDays(d, -1);
  return d;
}

// Both ends are included; a first day later than the last gives an empty list.
std::vector<Civil> Days(const Civil& first, const Civil& last, bool sundays) {
  std::vector<Civil> out;
  Civil end = dateOf(last);
  for (Civil d = dateOf(first); !after(d, end); d = base::AddDays(d, 1))
    if (sundays || dayOfWeek(d) != 0) out.push_back(d);
  return out;
}

Civil WeekStart(const Civil& day) {
  // Days since Monday: Monday gives (1 + 6) % 7 = 0, Sunday (0 + 6) % 7 = 6, so a Sunday belongs
  // to the week that began six days earlier.
  int back = (dayOfWeek(day) + 6) % 7;
  return base::AddDays(dateOf(day), -back);
}

// Only the month and day of yearStart matter. With a 1 March start, 10 February 2024 first gives 1
// March 2024, which is later, so the result is 1 March 2023. A start on 29 February becomes the
// 28th in common years.
Civil FinancialYearStart(const Civil& yearStart, const Civil& day) {
  auto startIn = [&](int year) {
    return Civil{year, yearStart.month, std::min(yearStart.day, base::DaysInMonth(year, yearStart.month))};
  };
  Civil start = startIn(day.year);
  if (after(start, dateOf(day))) start = startIn(day.year - 1);
  return start;
}

}  // namespace lumeo::position
