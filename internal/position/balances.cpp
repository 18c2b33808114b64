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

Result<kdb::Cursor> EngineRunner::QueryContext(const Ctx& ctx, std::string_view sql,
                                               std::vector<kdb::Value> args) const {
  return e_.StreamArgs(ctx, sql, std::move(args));
}

namespace {

// A column that may be null: empty text or zero then.
template <class T>
base::Status optional(const kdb::Row& row, size_t i, T& out) {
  std::optional<T> v;
  TRY(kdb::Decode(row[i], v));
  out = v.value_or(T{});
  return {};
}

template <class T>
base::Status required(const kdb::Row& row, size_t i, T& out) {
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

// Calendar days from a to b.
int daysFrom(const Civil& a, const Civil& b) {
  using namespace std::chrono;
  auto at = [](const Civil& c) { return sys_days{year(c.year) / month(unsigned(c.month)) / day(unsigned(c.day))}; };
  return int((at(b) - at(a)).count());
}

}  // namespace

Result<Read> balancesOnce(const Ctx& ctx, const Runner& run, std::string_view company, const Civil& day) {
  std::string sql = "EXEC " + run.Proc("usp_AccountBalances") + " @Company=@p1, @FinishDate=@p2";
  kdb::Cursor cur = TRY(run.QueryContext(ctx, sql, kdb::Args(std::string(company), kdb::Value::Date(dateOf(day)))));
  // Procedures older than the foreign-currency columns end after the warning.
  bool full = cur.columns().size() > 12;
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
  TRY(cur.Close());
  return out;
}

namespace {

// Reads with once until a read is not busy: five tries, 2, 4, 6 and 8 seconds apart. A warning
// of a read (warningOf) that is not about a busy ledger is an error.
template <class Once, class WarningOf>
auto retried(const Ctx& ctx, std::string_view company, Once once, WarningOf warningOf) -> decltype(once()) {
  constexpr int kTries = 5;
  std::string busy;
  for (int attempt = 1; attempt <= kTries; attempt++) {
    if (attempt > 1 && !wait(ctx, std::chrono::seconds(2 * (attempt - 1)))) return std::unexpected(ctx.Err().error());
    auto r = once();
    if (!r) {
      if (!IsBusy(r.error().text())) return r;
      busy = r.error().text();
      continue;
    }
    std::string warning = warningOf(*r);
    if (warning.empty()) return r;
    if (!IsBusy(warning)) return base::Fail("could not read the ledger for {}: {}", company, warning);
    busy = warning;
  }
  return base::Fail(
      "Klipboard was busy posting and the ledger could not be read after 5 tries - please run the position again in "
      "a minute ({})",
      busy);
}

}  // namespace

Result<std::vector<Balance>> Balances(const Ctx& ctx, const Runner& run, std::string_view company,
                                      const Civil& day) {
  Read r = TRY(retried(
      ctx, company, [&] { return balancesOnce(ctx, run, company, day); }, [](const Read& r) { return r.warning; }));
  return std::move(r.balances);
}

namespace {

constexpr int kDaysMax = 366;

// One read of every day from first to last: the balances and the first warning of each day.
Result<std::vector<Read>> daysOnce(const Ctx& ctx, const Runner& run, std::string_view company, const Civil& first,
                                   const Civil& last) {
  std::string sql =
      "EXEC " + run.Proc("usp_AccountBalances") + " @Company=@p1, @FinishDate=@p2, @StartDate=@p3";
  kdb::Cursor cur = TRY(run.QueryContext(ctx, sql,
                                         kdb::Args(std::string(company), kdb::Value::Date(dateOf(last)),
                                                   kdb::Value::Date(dateOf(first)))));
  if (cur.columns().size() < 14) {
    (void)cur.Close();
    return base::Fail("the account balances by day came back with {} columns, 14 were expected", cur.columns().size());
  }
  std::vector<Read> out(size_t(daysFrom(first, last) + 1));
  auto fail = [&](base::Error e) -> Result<std::vector<Read>> {
    (void)cur.Close();
    return std::unexpected(std::move(e));
  };
  for (;;) {
    auto more = cur.Next();
    if (!more) return fail(more.error());
    if (!*more) break;
    const kdb::Row& row = cur.row();
    Civil at;
    if (auto st = kdb::Decode(row[13], at); !st) return fail(st.error());
    int n = daysFrom(first, at);
    if (n < 0 || size_t(n) >= out.size())
      return fail(base::Errorf("the account balances came back for {}, a day that was not asked", base::IsoDate(at)));
    Read& day = out[size_t(n)];
    auto b = readBalance(row, true, day.warning);
    if (!b) return fail(b.error());
    day.balances.push_back(std::move(*b));
  }
  TRY(cur.Close());
  return out;
}

// An own database installed before the read by day: its procedure knows no @StartDate.
bool noReadByDay(const base::Error& e) {
  int n = kdb::ServerErrorNumber(e);
  return n == 8144 || n == 8145;
}

}  // namespace

Result<std::vector<std::vector<Balance>>> BalancesDays(const Ctx& ctx, const Runner& run, std::string_view company,
                                                       const Civil& first, const Civil& last) {
  if (after(first, last)) return base::Err("the first day comes after the last one");
  if (daysFrom(first, last) >= kDaysMax) return base::Fail("the balances can be read for at most {} days at once", kDaysMax);
  bool byDay = true;
  std::vector<Read> days = TRY(retried(
      ctx, company,
      [&]() -> Result<std::vector<Read>> {
        auto r = daysOnce(ctx, run, company, first, last);
        if (!r && noReadByDay(r.error())) {
          byDay = false;
          return std::vector<Read>{};
        }
        return r;
      },
      // The first day's warning, as reading one day after another would meet it.
      [](const std::vector<Read>& r) {
        for (const Read& day : r)
          if (!day.warning.empty()) return day.warning;
        return std::string();
      }));
  std::vector<std::vector<Balance>> out;
  if (!byDay) {
    for (const Civil& d : Days(first, last, true)) out.push_back(TRY(Balances(ctx, run, company, d)));
    return out;
  }
  for (Read& day : days) out.push_back(std::move(day.balances));
  return out;
}

bool IsBusy(std::string_view text) {
  std::string t = base::ToLower(text);
  return t.find("deadlock") != std::string::npos || t.find("lock request time out") != std::string::npos;
}

bool HasBalances(const std::vector<Balance>& balances) {
  return std::any_of(balances.begin(), balances.end(),
                     [](const Balance& b) { return b.Amount > 0.005 || b.Amount < -0.005; });
}

Civil PreviousWorkingDay(const Civil& day) {
  Civil d = base::AddDays(dateOf(day), -1);
  while (dayOfWeek(d) == 0) d = base::AddDays(d, -1);
  return d;
}

std::vector<Civil> Days(const Civil& first, const Civil& last, bool sundays) {
  std::vector<Civil> out;
  Civil end = dateOf(last);
  for (Civil d = dateOf(first); !after(d, end); d = base::AddDays(d, 1))
    if (sundays || dayOfWeek(d) != 0) out.push_back(d);
  return out;
}

Civil WeekStart(const Civil& day) {
  int back = (dayOfWeek(day) + 6) % 7;
  return base::AddDays(dateOf(day), -back);
}

Civil FinancialYearStart(const Civil& yearStart, const Civil& day) {
  auto startIn = [&](int year) {
    return Civil{year, yearStart.month, std::min(yearStart.day, base::DaysInMonth(year, yearStart.month))};
  };
  Civil start = startIn(day.year);
  if (after(start, dateOf(day))) start = startIn(day.year - 1);
  return start;
}

}  // namespace lumeo::position
