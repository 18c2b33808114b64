// The bank screens: every cash account's balance at the start and end of a period, and the bank
// transfers of a period with who posted them, on screen, saved as PDF or workbook, or e-mailed.
#include "banktx/banktx.h"

#include <optional>

#include "base/strings.h"
#include "export/table.h"
#include "server/app.h"
#include "server/report.h"
#include "stmt/stmt.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// The body of the two export routes.
struct bankBody {
  std::string DB, From, To, Format;
};
LUMEO_JSON(bankBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("From", From), LUMEO_FIELD("To", To),
           LUMEO_FIELD("Format", Format))

base::Civil dayOf(const base::Time& t) {
  // Drops the time of day, so that two times on one day give the same day.
  base::Civil c = t.ToCivil();
  return base::Civil{c.year, c.month, c.day};
}

// The period of a request: to defaults to today, an empty from to the first of to's month, and a
// period given backwards is turned round.
std::pair<base::Civil, base::Civil> period(std::string_view fromText, std::string_view toText) {
  // The end is worked out first because an empty start depends on it: with an end of 18 March 2026
  // and no start, the period begins on 1 March 2026.
  base::Civil to = dayOf(asAtParam(toText));
  base::Civil from = fromText.empty() ? base::Civil{to.year, to.month, 1} : dayOf(asAtParam(fromText));
  // Year-month-day texts sort in the same order as the dates they stand for, so comparing the
  // texts is enough. A period sent as 31 March to 5 March becomes 5 to 31 March.
  if (base::IsoDate(from) > base::IsoDate(to)) std::swap(from, to);
  return {from, to};
}

// "05 Mar 2026" of a year-month-day text; today for any other text.
std::string dateText(std::string_view ymd) { return export_::dayText(asAtParam(ymd)); }

std::string periodText(std::string_view from, std::string_view to) { return dateText(from) + " to " + dateText(to); }

// Hands Legs the amount format of the financial statements, so amounts inside a text column are
// written in that same style.
std::string legText(const std::vector<banktx::Leg>& legs, std::string_view home) {
  return banktx::Legs(legs, home, [](double x) { return stmt::FormatAmount(x); });
}

}  // namespace

export_::Table cashBalancesTable(const banktx::CashBalances& cb) {
  export_::Table t;
  t.Title = "Bank and cash accounts - " + cb.Company;
  t.Subtitle = {"Actual Klipboard balances: opening as at " + dateText(cb.OpenDate) + ", closing as at " +
                dateText(cb.To) + ". Amounts in " + cb.Home +
                "; a foreign-currency account also shows its own currency."};
  t.Headers = {"Account",           "Name",           "Currency",          "Opening (own)",
               "Closing (own)",     "Opening " + cb.Home, "Closing " + cb.Home, "Movement " + cb.Home};
  t.Widths = {1.2, 3, 0.9, 1.5, 1.5, 1.5, 1.5, 1.5};
  for (const banktx::CashBalance& a : cb.Accounts) {
    // An account without a currency of its own gets blank cells in the two own-currency columns; a
    // zero there would read as a real balance.
    bool own = !a.Cur.empty();
    t.Rows.push_back({a.Account, a.Name, a.Cur, own ? export_::Cell(a.OpeningCur) : export_::Cell(),
                      own ? export_::Cell(a.ClosingCur) : export_::Cell(), a.Opening, a.Closing, a.Change});
  }
  // The four blanks run up to the own-currency columns, which have no total because their amounts
  // may be in different currencies. The movement is taken from the two totals: 1,000 at the start
  // and 1,250 at the end give 250.
  t.Totals = export_::CellRow{"Total", {}, {}, {}, {}, cb.Opening, cb.Closing, cb.Closing - cb.Opening};
  return t;
}

// Returns two tables, the sums by user first and the list of transfers second; the exports keep
// that order.
std::vector<export_::Table> transfersTables(const banktx::Report& r) {
  std::string period = periodText(r.From, r.To);
  // Added up once from the transfers and used in the total row of both tables, so the two always
  // show the same amount.
  double total = 0;
  for (const banktx::Transfer& t : r.Transfers) total += t.Amount;

  export_::Table users;
  users.Title = "Bank transfers by user - " + r.Company;
  users.Subtitle = {period + ". Amounts in " + r.Home + "."};
  users.Headers = {"Posted by", "Transfers", "Amount"};
  users.Widths = {3, 1.2, 1.8};
  for (const banktx::UserSum& u : r.ByUser) users.Rows.push_back({u.User, u.Count, u.Amount});
  // The count comes from the list of transfers, not from adding up the users' counts.
  users.Totals = export_::CellRow{"Total", int(r.Transfers.size()), total};

  export_::Table list;
  list.Title = "Bank transfers - " + r.Company;
  list.Subtitle = {"Transfers between bank and cash accounts, " + period +
                   ", with the Klipboard user who posted each one. Amounts in " + r.Home +
                   "; a foreign-currency account also shows its own currency."};
  list.Headers = {"Date", "Journal", "Reference", "From", "To", "Amount", "Posted by", "Description"};
  list.Widths = {1.3, 1, 1.5, 3.2, 3.2, 1.5, 1.5, 3};
  list.Landscape = true;
  for (const banktx::Transfer& t : r.Transfers) {
    std::string desc = t.Comment;
    // With the comment "Rent" the cell reads "Rent. Also: ..." and without one it starts at
    // "Also:". One side has to be a std::string, since two plain text literals cannot be joined
    // with a plus sign.
    if (!t.Other.empty()) desc += (desc.empty() ? "" : ". ") + std::string("Also: ") + legText(t.Other, r.Home);
    // The date goes in as a time rather than as text, while the two sides of the transfer are
    // flattened to one text each. The order of the cells must follow the headers above.
    list.Rows.push_back({asAtParam(t.Date), t.Journal, t.Reference, legText(t.From, r.Home), legText(t.To, r.Home),
                         t.Amount, t.User, desc});
  }
  list.Totals = export_::CellRow{"Total", {}, {}, {}, {}, total, {}, {}};
  return {std::move(users), std::move(list)};
}

// Checks the texts, then the connection and the company, and only then borrows an engine, so a bad
// request never holds one. The dates are checked before period reads them.
Result<banktx::CashBalances> App::loadCashBalances(const Request& r, std::string_view db, std::string_view from,
                                                   std::string_view to) {
  TRY(checkCompanyName("company", db));
  TRY(checkDateRange("first day", from));
  TRY(checkDateRange("last day", to));
  auto c = TRY(need());
  {
    base::Ctx lookup = ctx(r, 60s);
    TRY(knownCompany(lookup, *c, db));
  }
  auto [f, t] = period(from, to);
  base::Ctx cx = ctx(r, 300s);
  kdb::Lease lease = TRY(c->Engine(cx));
  std::string name = companyName(r, *c, db);
  banktx::CashBalances out;
  auto st = banktx::LoadCashBalances(cx, banktx::EngineRunner(*lease), db, name, f, t, out);
  // The engine is given back and the context cancelled before the result is looked at, so a failed
  // load returns it just as a good one does.
  lease.Release();
  cx.Cancel();
  if (!st) return std::unexpected(st.error());
  return out;
}

// Takes the same steps in the same order as loadCashBalances, with another loader at the end; a
// change to the checks or the period belongs in both.
Result<banktx::Report> App::loadTransfers(const Request& r, std::string_view db, std::string_view from,
                                          std::string_view to) {
  TRY(checkCompanyName("company", db));
  TRY(checkDateRange("first day", from));
  TRY(checkDateRange("last day", to));
  auto c = TRY(need());
  {
    base::Ctx lookup = ctx(r, 60s);
    TRY(knownCompany(lookup, *c, db));
  }
  auto [f, t] = period(from, to);
  base::Ctx cx = ctx(r, 300s);
  kdb::Lease lease = TRY(c->Engine(cx));
  std::string name = companyName(r, *c, db);
  banktx::Report out;
  auto st = banktx::Load(cx, banktx::EngineRunner(*lease), db, name, f, t, out);
  lease.Release();
  cx.Cancel();
  if (!st) return std::unexpected(st.error());
  return out;
}

// Each screen route and its export go through the same load function, so for the same request they
// are checked and read in the same way.
void App::bankRoutes(const Reg& reg) {
  // Both exports: e-mailed when the request carries an e-mail, else saved as a PDF for exactly
  // "pdf" and as a workbook for anything else.
  auto deliver = [this](const std::vector<export_::Table>& tables, const std::string& name, const bankBody& b,
                        const std::optional<emailReq>& email) -> Result<Json> {
    if (email) return emailTables(tables, name, *email);
    bool pdf = b.Format == "pdf";
    std::string bytes = TRY(pdf ? export_::TablesPDF(tables) : export_::TablesXLSX(tables));
    return Json{{"path", TRY(saveExport(name + (pdf ? ".pdf" : ".xlsx"), bytes, true))}};
  };

  reg("bank/balances", [this](Request& r) -> Result<Json> {
    return Json(TRY(loadCashBalances(r, r.Query("db"), r.Query("from"), r.Query("to"))));
  });

  // The handler is kept and runs after bankRoutes has returned, so it holds its own copy of
  // deliver; a reference to the local would no longer be valid by then.
  reg("bank/balances/export", [this, deliver](Request& r) -> Result<Json> {
    bankBody b;
    std::optional<emailReq> email;
    TRY(decodeWithEmail(r, b, email));
    banktx::CashBalances cb = TRY(loadCashBalances(r, b.DB, b.From, b.To));
    // The name takes its dates from the loaded result and not from the body, where either of them
    // may be empty.
    return deliver({cashBalancesTable(cb)}, "Bank and cash balances " + cb.Company + " " + cb.From + " to " + cb.To, b,
                   email);
  });

  reg("bank/transfers", [this](Request& r) -> Result<Json> {
    return Json(TRY(loadTransfers(r, r.Query("db"), r.Query("from"), r.Query("to"))));
  });

  reg("bank/transfers/export", [this, deliver](Request& r) -> Result<Json> {
    bankBody b;
    std::optional<emailReq> email;
    TRY(decodeWithEmail(r, b, email));
    banktx::Report rep = TRY(loadTransfers(r, b.DB, b.From, b.To));
    return deliver(transfersTables(rep), "Bank transfers " + rep.Company + " " + rep.From + " to " + rep.To, b, email);
  });
}

}  // namespace lumeo::server
