// The four views of the phone page: today's figures, cash and bank, debtors, and the statements as
// PDF. Every view checks first that the signed-in user may see the company.
#include <algorithm>

#include <fmt/format.h>

#include "arap/arap.h"
#include "banktx/banktx.h"
#include "base/money.h"
#include "base/strings.h"
#include "export/statement.h"
#include "server/app.h"
#include "server/phone.h"
#include "stmt/stmt.h"
#include "store/store.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

// Three minutes is the deadline for the figure views and five for a report, which fetches a whole
// statement.
constexpr auto kFigures = 180s;
constexpr auto kReport = 300s;
// Kept in upper case because the requested kind is upper-cased before it is looked up here;
// another name is refused before a connection is taken.
constexpr std::string_view kKinds[] = {"IS_KLIP", "IS_IFRS", "BS_IFRS", "CF_DIRECT"};

// The company is looked up trimmed and in upper case, so Allowed must hold its codes in that form.
// The views call this before they connect, so a refused company costs no read.
Status need(const phoneSess& s, std::string_view db) {
  if (!s.Allowed.contains(base::ToUpper(base::Trim(db)))) return base::Err("you are not a Klipboard user in that company");
  return {};
}

// Drops the time of day, so that the result stands for the whole local day when localDay converts
// it.
base::Civil today0() {
  base::Civil c = base::LocalCivil(base::Now());
  return base::Civil{c.year, c.month, c.day};
}

base::Time localDay(const base::Civil& day) { return base::Time::Local(base::FromLocalCivil(day)); }

// Null for an empty list, as the answers write lists with nothing in them.
Json listOrNull(Json list) { return list.empty() ? Json() : std::move(list); }

// An item without a currency counts as home currency. owedSums and debtorRows both group by this
// result, so the two views split the same debt the same way.
std::string itemCur(const arap::Item& it, const arap::Ledger& l) {
  std::string cur = base::Trim(it.Currency);
  return cur.empty() ? l.HomeCur : cur;
}

}  // namespace

// The home currency comes first whatever its case, then the others by code: with home USD, sums in
// EUR, USD and ZAR are listed USD, EUR, ZAR. Amounts are rounded only here, after adding up, so
// cents lost on single items do not pile up.
Json curList(const std::map<std::string, double>& sums, std::string_view home) {
  std::vector<std::pair<std::string, double>> v(sums.begin(), sums.end());
  std::stable_sort(v.begin(), v.end(), [&](const auto& x, const auto& y) {
    bool hx = base::EqualFold(x.first, home), hy = base::EqualFold(y.first, home);
    if (hx != hy) return hx;
    return x.first < y.first;
  });
  Json out = Json::array();
  for (const auto& [cur, amount] : v) out.push_back(Json{{"cur", cur}, {"amount", base::RoundHalfAway(amount, 2)}});
  return out;
}

// A home-currency account has its change ready in Change. For another currency the change is
// worked out from that currency's own balances: opening 100 and closing 130 give 30.
std::tuple<std::string, double, double> ownBal(const banktx::CashBalance& b, std::string_view home) {
  if (b.Cur.empty() || base::SameCurrency(b.Cur, home)) return {std::string(home), b.Closing, b.Change};
  return {b.Cur, b.ClosingCur, b.ClosingCur - b.OpeningCur};
}

std::pair<std::string, double> phoneSale(const arap::SalesInv& s, std::string_view home) {
  auto [cur, excl, vat, total] = s.OwnCurrency(home);
  (void)excl;
  (void)vat;
  // A credit note must lower sales whichever sign its total arrives with: 115 becomes -115, while
  // -115 stays as it is.
  if (s.CreditNote && total > 0) total = -total;
  return {cur, total};
}

// Gives the Monday of the week. Wednesday 1 October 2025 has weekday 3, and (3 + 6) % 7 is 2, so
// the week starts on 29 September; a Sunday has weekday 0 and goes back 6 days.
base::Civil weekStart(const base::Civil& today) {
  auto days = std::chrono::floor<std::chrono::days>(base::FromCivil(today, 0)).time_since_epoch().count();
  // The % operator keeps the sign of its left side, so 7 is added to keep days before 1970 in
  // range.
  int weekday = int(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday; Sunday is 0
  return base::AddDays(today, -((weekday + 6) % 7));
}

// Dates are compared as ISO text, which sorts in date order. The periods overlap, so an invoice of
// today also counts in week and month. There is no upper bound here: the caller must load nothing
// later than today.
Json salesSums(const std::vector<arap::SalesInv>& invoices, std::string_view home, const base::Civil& today) {
  std::string day = base::IsoDate(today);
  std::string week = base::IsoDate(weekStart(today));
  std::string month = base::IsoDate(base::Civil{today.year, today.month, 1});
  std::map<std::string, double> d, w, m;
  for (const arap::SalesInv& s : invoices) {
    auto [cur, amount] = phoneSale(s, home);
    if (s.Date >= day) d[cur] += amount;
    if (s.Date >= week) w[cur] += amount;
    if (s.Date >= month) m[cur] += amount;
  }
  return Json{{"today", curList(d, home)}, {"week", curList(w, home)}, {"month", curList(m, home)}};
}

// The age groups overlap: an item 95 days over counts in total, over30 and over90, and one at
// exactly 30 days counts in total alone.
Json owedSums(const arap::Ledger& l) {
  std::map<std::string, double> total, over30, over90;
  for (const arap::Party& p : l.Parties)
    for (const arap::Item& it : p.Items) {
      std::string cur = itemCur(it, l);
      total[cur] += it.Open;
      if (it.DaysOver > 30) over30[cur] += it.Open;
      if (it.DaysOver > 90) over90[cur] += it.Open;
    }
  return Json{{"total", curList(total, l.HomeCur)},
              {"over30", curList(over30, l.HomeCur)},
              {"over90", curList(over90, l.HomeCur)}};
}

Json debtorRows(const arap::Ledger& l) {
  struct row {
    // Points into the ledger's own list, so the ledger must stay unchanged while the rows are in
    // use.
    const arap::Party* p;
    std::map<std::string, double> owed;
  };
  std::vector<row> rows;
  for (const arap::Party& p : l.Parties) {
    if (p.Items.empty()) continue;
    row r{&p, {}};
    for (const arap::Item& it : p.Items) r.owed[itemCur(it, l)] += it.Open;
    rows.push_back(std::move(r));
  }
  // The longest overdue party comes first; the stable sort keeps the ledger's order between
  // parties with equal days.
  std::stable_sort(rows.begin(), rows.end(), [](const row& x, const row& y) { return x.p->MaxDays > y.p->MaxDays; });
  Json out = Json::array();
  for (const row& r : rows)
    out.push_back(Json{{"account", r.p->Account},
                       {"name", r.p->Name},
                       {"owed", curList(r.owed, l.HomeCur)},
                       {"maxDays", r.p->MaxDays}});
  return out;
}

// Shared by the today and cash views. The lease is given back and the deadline cancelled before
// the result is looked at, so a failed read releases both just as a good one does.
Result<banktx::CashBalances> phoneGate::cashBalances(const Request& r, std::string_view db) {
  std::shared_ptr<Client> c = TRY(a_->conn());
  base::Ctx cx = ctx(r, kFigures);
  auto lease = c->Engine(cx);
  if (!lease) {
    cx.Cancel();
    return std::unexpected(lease.error());
  }
  std::string name = a_->companyName(r, *c, db);
  base::Civil day = today0();
  banktx::CashBalances out;
  auto st = banktx::LoadCashBalances(cx, banktx::EngineRunner(**lease), db, name, day, day, out);
  lease->Release();
  cx.Cancel();
  if (!st) return std::unexpected(st.error());
  return out;
}

// A refused company or a missing connection ends the view. A failed read of cash, sales or a
// ledger side becomes a line in notes instead, so the phone still shows the other figures.
Result<phoneValue> phoneGate::today(Request& r, const phoneSess& s) {
  std::string db = r.Query("db");
  TRY(need(s, db));
  std::shared_ptr<Client> c = TRY(a_->conn());
  base::Civil now = base::LocalCivil(base::Now());
  Json out = {{"db", db},
              {"company", a_->companyName(r, *c, db)},
              {"asAt", fmt::format("{} {:02}:{:02}", base::IsoDate(now), now.hour, now.minute)}};
  std::vector<std::string> notes;

  std::string home;
  if (auto cb = cashBalances(r, db); !cb) {
    notes.push_back("Cash and bank: " + cb.error().text());
  } else {
    std::map<std::string, double> sums;
    for (const banktx::CashBalance& b : cb->Accounts) {
      auto [cur, balance, change] = ownBal(b, cb->Home);
      (void)change;
      sums[cur] += balance;
    }
    home = cb->Home;
    out["homeCurrency"] = home;
    out["cash"] = curList(sums, home);
  }

  base::Civil day = today0();
  base::Civil month{day.year, day.month, 1};
  base::Civil week = weekStart(day);
  // The sales read must reach back to the earlier of the two starts. On 1 October 2025 the week
  // began on 29 September, so reading from the month start would leave two days out of the week's
  // sum.
  base::Civil first = base::IsoDate(week) < base::IsoDate(month) ? week : month;
  base::Ctx cx = ctx(r, kFigures);
  if (auto inv = arap::SalesInvoices(cx, c->M, db, localDay(first), localDay(day)); !inv)
    notes.push_back("Sales: " + inv.error().text());
  else
    out["sales"] = salesSums(*inv, home, day);

  if (auto st = c->Store(); st && *st) {
    for (std::string_view side : {"AR", "AP"}) {
      arap::Ledger l;
      if (auto ok = arap::Load(cx, c->M, st->get(), db, "", side, localDay(day), l); !ok) {
        notes.push_back(std::string(side) + ": " + ok.error().text());
        continue;
      }
      out[side == "AR" ? "owedToUs" : "owedByUs"] = owedSums(l);
    }
  }
  cx.Cancel();
  out["notes"] = notes.empty() ? Json() : Json(notes);
  return phoneValue(std::move(out));
}

// Unlike today, this view has nothing to show without the balances, so a failed read is its
// answer.
Result<phoneValue> phoneGate::cash(Request& r, const phoneSess& s) {
  std::string db = r.Query("db");
  TRY(need(s, db));
  banktx::CashBalances cb = TRY(cashBalances(r, db));
  Json rows = Json::array();
  for (const banktx::CashBalance& b : cb.Accounts) {
    auto [cur, balance, change] = ownBal(b, cb.Home);
    rows.push_back(Json{{"account", b.Account},
                        {"name", b.Name},
                        {"cur", cur},
                        {"balance", base::RoundHalfAway(balance, 2)},
                        {"change", base::RoundHalfAway(change, 2)}});
  }
  return phoneValue(Json{{"company", cb.Company}, {"homeCurrency", cb.Home}, {"accounts", listOrNull(std::move(rows))}});
}

Result<phoneValue> phoneGate::debtors(Request& r, const phoneSess& s) {
  std::string db = r.Query("db");
  TRY(need(s, db));
  std::shared_ptr<Client> c = TRY(a_->conn());
  std::shared_ptr<store::Store> st = TRY(c->Store());
  base::Ctx cx = ctx(r, kFigures);
  std::string name = a_->companyName(r, *c, db);
  arap::Ledger l;
  auto ok = arap::Load(cx, c->M, st.get(), db, name, "AR", localDay(today0()), l);
  cx.Cancel();
  if (!ok) return std::unexpected(ok.error());
  return phoneValue(Json{{"company", l.Company}, {"debtors", listOrNull(debtorRows(l))}});
}

Result<phoneValue> phoneGate::report(Request& r, const phoneSess& s) {
  std::string kind = base::ToUpper(r.Query("kind"));
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds)) return base::Err("choose a report");
  std::string db = r.Query("db");
  TRY(need(s, db));
  std::shared_ptr<Client> c = TRY(a_->conn());
  base::Ctx cx = ctx(r, kReport);
  // Cancels the deadline on every way out, including the early returns hidden in TRY below.
  struct release {
    base::Ctx& c;
    ~release() { c.Cancel(); }
  } releaseDeadline{cx};
  base::Civil day = today0();
  stmt::Params p;
  p.Statement = kind;
  p.Company = base::Trim(db);
  p.Department = "ALL";
  p.Currencies = "ALL";
  p.Columns = "CURRENCY";
  // The period runs from the first of the current month up to today, not to the month end.
  p.StartDate = base::IsoDate(base::Civil{day.year, day.month, 1});
  p.FinishDate = base::IsoDate(day);
  p.Detail = 0;
  // Declared outside the block so that the statement outlives the lease. The starting error is
  // never returned: either the fetch replaces it or TRY leaves the function first.
  Result<stmt::Statement> st = base::Err("");
  {
    // The block gives the engine back before the branding and the PDF, which work on the fetched
    // statement, so others need not wait for them.
    kdb::Lease lease = TRY(c->Engine(cx));
    st = stmt::FetchOpen(cx, stmt::EngineRunner(*lease), c->ServerID() + "|" + c->Profile.Name, p);
  }
  if (!st) return std::unexpected(st.error());
  a_->brandStatement(cx, *c, *st);
  std::string pdf = TRY(export_::StatementPDF(*st));
  return phoneValue(phonePDF{fmt::format("{} - {} - {}", st->Title, st->CompanyLabel, p.FinishDate) + ".pdf",
                             std::move(pdf)});
}

}  // namespace lumeo::server
