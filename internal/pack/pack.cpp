// Gathering the pack: the statements of the period and a year earlier, the 12-month trend and the
// receivables, read strictly one after another under the caller's deadline.
#include "pack/pack.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/strings.h"

namespace lumeo::pack {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Both ends count as days: 1 March to 31 March lies 720 hours apart, which is 30 days, and the
// added 1 makes 31. A period that starts and finishes on one date gives 1.
double daysOf(const base::Civil& from, const base::Civil& to) {
  auto hours = std::chrono::duration_cast<std::chrono::hours>(base::FromCivil(to, 0) - base::FromCivil(from, 0));
  return double(hours.count()) / 24 + 1;
}

}  // namespace

// The month is clamped before it indexes the table, so a month of 0 reads as Jan and 13 as Dec
// instead of reaching outside it.
std::string dayText(const base::Civil& d) {
  return fmt::format("{:02d} {} {:04d}", d.day, kMonths[size_t(std::clamp(d.month, 1, 12) - 1)], d.year);
}

// Counting on from the first of the month lets a missing day roll over: 29 February 2024 becomes 1
// February 2023 plus 28 days, which is 1 March 2023.
base::Civil yearEarlier(const base::Civil& d) {
  base::Civil first{d.year - 1, d.month, 1};
  return base::AddDays(first, d.day - 1);
}

std::string mixedCurrencies(std::string_view warning) {
  // The statement's warning names the companies of each currency in brackets.
  constexpr std::string_view kOpen = "home currencies (", kClose = "). ";
  // Stays empty when either marker is missing from the warning, and the sentence then reads on
  // without a bracketed list.
  std::string who;
  if (size_t at = warning.find(kOpen); at != std::string_view::npos) {
    size_t from = at + kOpen.size(), to = warning.find(kClose, from);
    if (to != std::string_view::npos) who = " (" + std::string(warning.substr(from, to - from)) + ")";
  }
  return "The management pack adds up the figures of the companies chosen, and these keep their books in different "
         "home currencies" + who + ": amounts in different currencies are never added up, so choose companies "
         "that share a home currency, or one currency.";
}

// A last column named "Total EUR" gives "EUR". A name without a space, or whose last space is its
// first character, gives the default.
std::string currencyLabel(const stmt::Statement& is) {
  if (is.Columns.empty()) return "USD";
  const std::string& name = is.Columns.back().Name;
  size_t sp = name.rfind(' ');
  if (sp == std::string::npos || sp == 0) return "USD";
  return name.substr(sp + 1);
}

stmt::Params baseParams(std::string_view code, const base::Civil& from, const base::Civil& to, const Request& req) {
  stmt::Params p;
  p.Statement = std::string(code);
  p.Company = req.Company;
  p.Department = req.Department;
  p.Currencies = req.Currency.empty() ? "ALL" : req.Currency;
  // With no single currency chosen the columns split by currency, otherwise by company. Build
  // overrides this choice for the cash and by-company reads.
  p.Columns = p.Currencies == "ALL" ? "CURRENCY" : "COMPANY";
  p.StartDate = base::IsoDate(from);
  p.FinishDate = base::IsoDate(to);
  return p;
}

std::string fileName(std::string_view companyLabel, std::string_view finish) {
  std::string safe;
  for (char c : companyLabel) safe += std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos ? c : '-';
  // Cut at a character boundary, so that the name stays readable text.
  if (safe.size() > 60) {
    size_t n = 60;
    while (n > 0 && (static_cast<unsigned char>(safe[n]) & 0xC0) == 0x80) n--;
    safe.resize(n);
  }
  return fmt::format("Management pack {} {}.xlsx", safe, finish);
}

base::Result<Built> Build(const base::Ctx& ctx, const stmt::Runner& r, const kdb::Querier& ledger,
                          store::Store* st, const Progress& progress, const Request& req) {
  auto report = [&](std::string_view step, int pct) {
    if (progress) progress(step, pct);
  };
  auto start = base::ParseIsoDate(base::TrimView(req.StartDate));
  auto finish = base::ParseIsoDate(base::TrimView(req.FinishDate));
  // A missing or unreadable date and a finish before the start are refused before anything is
  // read; a period of one day passes.
  if (!start || !finish || base::FromCivil(*finish, 0) < base::FromCivil(*start, 0)) {
    return base::Err("choose a valid start and finish date");
  }
  Figures f;
  f.start = *start;
  f.finish = *finish;
  const base::Civil pStart = yearEarlier(f.start), pFinish = yearEarlier(f.finish);
  f.days = daysOf(f.start, f.finish);
  f.priorDays = daysOf(pStart, pFinish);

  // Progress is reported before the read starts, so the step shown is the one being waited for. A
  // failure carries the same step text in front, which tells the user which statement could not be
  // read.
  auto fetch = [&](std::string_view step, int pct, const stmt::Params& p) -> base::Result<stmt::Statement> {
    report(step, pct);
    auto s = stmt::Fetch(ctx, r, p);
    if (!s) return base::Err(fmt::format("{}: {}", step, s.error().text()));
    return s;
  };
  // Read first because its columns show whether the companies share a total: a mixed choice is
  // refused here, before the other reads are spent. A statement without columns passes the check.
  f.is = TRY(fetch("Profit or loss - this period", 5, baseParams("IS_IFRS", f.start, f.finish, req)));
  // Every figure of the pack is a group figure: companies in different home currencies have none.
  if (!f.is.Columns.empty() && !f.is.HasTotal()) return base::Err(mixedCurrencies(f.is.Warning));
  f.isPrior = TRY(fetch("Profit or loss - same period last year", 10, baseParams("IS_IFRS", pStart, pFinish, req)));
  f.bs = TRY(fetch("Financial position - this year", 15, baseParams("BS_IFRS", f.start, f.finish, req)));
  f.bsPrior = TRY(fetch("Financial position - last year", 20, baseParams("BS_IFRS", pStart, pFinish, req)));
  f.cf = TRY(fetch("Cash flows", 25, baseParams("CF_DIRECT", f.start, f.finish, req)));
  // Split by currency even when the request names one, so the settings from baseParams are
  // replaced.
  stmt::Params cash = baseParams("BS_IFRS", f.start, f.finish, req);
  cash.Currencies = "ALL";
  cash.Columns = "CURRENCY";
  f.cash = TRY(fetch("Cash by currency", 28, cash));
  if (req.ByCompany) {
    // baseParams would split by currency when none is chosen, so the company split is set
    // explicitly.
    stmt::Params by = baseParams("IS_IFRS", f.start, f.finish, req);
    by.Columns = "COMPANY";
    f.byCompany = TRY(fetch("Profit or loss by company", 32, by));
  }

  // Twelve whole calendar months ending with the finish date's month.
  for (int n = 11; n >= 0; n--) {
    // Months are counted from year 0 so that going back crosses a year without special cases. For
    // a finish in March 2025 and n = 11 the index is 24300 + 2 - 11 = 24291, which gives year
    // 2024, remainder 3, so April 2024.
    int index = f.finish.year * 12 + (f.finish.month - 1) - n;
    base::Civil first{index / 12, index % 12 + 1, 1};
    // The last month runs to its final day even when the period finishes in the middle of it.
    base::Civil last{first.year, first.month, base::DaysInMonth(first.year, first.month)};
    Month m;
    m.label = fmt::format("{} {:04d}", kMonths[size_t(first.month - 1)], first.year);
    // The percentages climb from 35 and 37 for the oldest month to 90 and 92 for the newest,
    // between the 32 of the by-company read and the 96 of the receivables.
    m.is = TRY(fetch("Trend " + m.label, 90 - 5 * n, baseParams("IS_IFRS", first, last, req)));
    m.bs = TRY(fetch("Trend " + m.label + " (balance sheet)", 92 - 5 * n, baseParams("BS_IFRS", first, last, req)));
    f.months.push_back(std::move(m));
  }

  std::vector<arap::Ledger> ledgers;
  if (req.WithAR) {
    report("Accounts Receivable ageing", 96);
    const base::Time asAt = base::Time::UTC(base::FromCivil(f.finish, 0));
    for (const std::string& db : req.CompanyDBs) {
      arap::Ledger l;
      // A company whose receivables cannot be read is left out of the sheet.
      if (arap::Load(ctx, ledger, st, db, db, "AR", asAt, l)) ledgers.push_back(std::move(l));
    }
  }

  report("Writing workbook", 98);
  Built b;
  b.Name = fileName(f.is.CompanyLabel, base::IsoDate(f.finish));
  b.Bytes = TRY(write(f, ledgers, req));
  return b;
}

}  // namespace lumeo::pack
