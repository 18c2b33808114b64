// The 13-week cash forecast screen: the company's saved assumptions, cash and bank per currency
// from the statement of financial position, the open customer and supplier documents, the
// forecast itself and its export tables.
#include <optional>

#include <fmt/format.h>

#include "arap/arap.h"
#include "base/strings.h"
#include "export/table.h"
#include "plan/plan.h"
#include "server/app.h"
#include "server/plan.h"
#include "server/report.h"
#include "stmt/stmt.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// Looked up in cashTables with month - 1, so the order must stay January first: month 3 reads
// index 2, "Mar".
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Without Settings the run uses what is saved for the company; with them it saves them first.
struct cashReq {
  std::string DB, AsAt, Format;
  std::optional<plan::CashSettings> Settings;
  std::optional<emailReq> Email;
};

// Checks the whole request before anything is opened or stored. runCash saves the settings it is
// handed, so a value refused here never reaches the saved copy.
Status readCashReq(const Request& r, cashReq& q) {
  return decodeJson(r.body, [&](const Json& j) -> Status {
    if (!j.is_object()) return base::Err("expected an object, found " + std::string(j.type_name()));
    TRY(textMember(j, "db", q.DB));
    TRY(textMember(j, "asAt", q.AsAt));
    TRY(textMember(j, "format", q.Format));
    if (const Json* v = base::FindKey(j, "settings"); v && !v->is_null()) {
      plan::CashSettings s;
      if (auto st = base::FromJson(*v, s); !st) return base::Err("settings: " + st.error().text());
      // A percentage above 100 would collect more than is owed, and negative late days would
      // move customer payments before their due dates.
      if (!(s.OverduePct >= 0 && s.OverduePct <= 100))
        return base::Err("the share of overdue receivables expected in must be from 0 to 100 percent");
      if (s.LatePayDays < 0 || s.LatePayDays > 120)
        return base::Err("the days customers usually pay late must be from 0 to 120");
      if (s.OverdueWeeks < 0 || s.OverdueWeeks > 1000) return base::Err("the weeks for overdue receivables must be from 0 to 1000");
      TRY(checkCount("regular items", s.Regular.size()));
      for (const plan::Regular& g : s.Regular) {
        TRY(checkName("name of a regular item", g.Name, 120));
        TRY(checkName("currency of a regular item", g.Currency, 10));
        TRY(checkName("frequency of a regular item", g.Every, 20));
        TRY(checkAmount("amount of a regular item", g.Amount, 1e15));
        if (g.Day < 0 || g.Day > 31) return base::Err("the day of a regular item must be from 1 to 31");
      }
      q.Settings = std::move(s);
    }
    TRY(checkCompanyName("company", q.DB));
    TRY(checkDateRange("as-at date", q.AsAt));
    TRY(checkName("format", q.Format, 40));
    return emailMember(j, q.Email);
  });
}

// Settings are the ones the run really used, saved or sent. Notes carries both the explanation of
// the method and a line for each source that could not be read.
struct cashOut {
  std::string Company, DB, HomeCur, AsAt;
  plan::CashSettings Settings;
  plan::CashForecast Forecast;
  std::map<std::string, double> Opening;
  std::vector<std::string> Notes;
};
LUMEO_JSON(cashOut, LUMEO_FIELD("company", Company), LUMEO_FIELD("db", DB), LUMEO_FIELD("homeCurrency", HomeCur),
           LUMEO_FIELD("asAt", AsAt), LUMEO_FIELD("settings", Settings), LUMEO_FIELD("forecast", Forecast),
           LUMEO_FIELD("opening", Opening), LUMEO_FIELD("notes", Notes))

base::Time utcDay(const base::Civil& c) { return base::Time::UTC(base::FromCivil(base::Civil{c.year, c.month, c.day}, 0)); }

// The open documents of one side as forecast flows: customers or suppliers kept out of reminders
// are left out, and so is every document without a positive open amount.
std::vector<plan::Flow> flowsOf(const arap::Ledger& l) {
  // Each flow keeps its document's own currency and open amount; nothing is converted or netted
  // here.
  std::vector<plan::Flow> out;
  for (const arap::Party& p : l.Parties) {
    if (p.Exclude) continue;
    for (const arap::Item& it : p.Items)
      if (it.Open > 0) out.push_back(plan::Flow{p.Name, it.Doc, it.Due, it.Currency, it.Open});
  }
  return out;
}

}  // namespace

// Trimmed and upper-cased so that one company has one set of assumptions however its name is
// typed: " abc " and "ABC" both give "CF13.ABC".
std::string cashKey(std::string_view db) { return "CF13." + base::ToUpper(base::TrimView(db)); }

// Takes the opening cash from the statement of financial position, run with one column per
// currency, and reads the CASH line alone. A statement without that line gives an empty map, not
// an error.
Result<std::map<std::string, double>> cashByCurrency(const base::Ctx& ctx, const stmt::Runner& run,
                                                     std::string_view db, const base::Civil& date) {
  stmt::Params p;
  p.Statement = "BS_IFRS";
  p.Company = std::string(db);
  p.Columns = "CURRENCY";
  p.Detail = 0;
  p.StartDate = p.FinishDate = base::IsoDate(date);
  stmt::Statement st = TRY(stmt::Fetch(ctx, run, p));
  std::map<std::string, double> out;
  for (const stmt::Row& row : st.Rows) {
    // The first CASH row of type L or U that has values is the answer. The break below stops a
    // later CASH row from overwriting its figures.
    if (row.LineCode != "CASH" || (row.Type != "L" && row.Type != "U") || !row.Values) continue;
    // Bounded by both sizes, so a row with fewer values than columns leaves the remaining
    // currencies out instead of reading past its end. Columns whose key starts with "~" are
    // skipped.
    for (size_t i = 0; i < st.Columns.size() && i < row.Values->size(); ++i)
      if (!st.Columns[i].Key.starts_with("~")) out[base::ToUpper(st.Columns[i].Key)] = (*row.Values)[i].ToDouble();
    break;
  }
  return out;
}

namespace {

// The work behind both routes. A failed balance sheet or ledger costs only its own figures and
// adds a note, while a failure to connect, find the company or save the settings ends the run.
Result<cashOut> runCash(App& app, const Request& r, cashReq q) {
  auto c = TRY(app.need());
  base::Ctx cx = ctx(r, 10min);
  // Must come before the first cashKey call, so that settings are loaded and saved under the name
  // knownCompany returns, not the one typed.
  q.DB = TRY(app.knownCompany(cx, *c, q.DB));

  plan::CashSettings settings;
  (void)loadJSON(cx, *c, cashKey(q.DB), settings);
  // Settings sent with the request replace the saved ones as a whole, without merging, and are
  // stored before the forecast is made. An export that carries settings therefore saves them too.
  if (q.Settings) {
    settings = *q.Settings;
    TRY(saveJSON(cx, *c, cashKey(q.DB), Json(settings)));
  }

  App::CoInfo info = app.coInfo(cx, *c, q.DB);
  cashOut out;
  out.Company = info.Name;
  out.DB = q.DB;
  out.HomeCur = info.Currency;
  auto asAt = base::ParseIsoDate(q.AsAt);
  // An empty or unreadable date means today in UTC. The next line keeps only year, month and day,
  // so a time of day cannot shift the start.
  base::Civil day = asAt ? *asAt : todayUTC().ToCivil();
  day = base::Civil{day.year, day.month, day.day};
  base::Time start = utcDay(day);
  out.AsAt = base::IsoDate(day);

  {
    // Given back as soon as the statement is read, so the engine is not held while the ledgers
    // load.
    kdb::Lease lease = TRY(c->Engine(cx));
    auto opening = cashByCurrency(cx, stmt::EngineRunner(*lease), q.DB, day);
    lease.Release();
    if (opening) out.Opening = std::move(*opening);
    else out.Notes.push_back("Could not read cash and bank from the balance sheet: " + opening.error().text());
  }

  auto store = TRY(c->Store());
  std::vector<plan::Flow> receipts, payments;
  // flows points at receipts or payments, so one body fills both. If a side fails to load, its
  // vector stays empty and the forecast goes on with the other.
  for (auto [side, flows, what] : {std::tuple{"AR", &receipts, "Receivables"}, std::tuple{"AP", &payments, "Payables"}}) {
    arap::Ledger l;
    if (auto st = arap::Load(cx, c->M, store.get(), q.DB, info.Name, side, start, l); !st)
      out.Notes.push_back(std::string(what) + " not included: " + st.error().text());
    else
      *flows = flowsOf(l);
  }

  // Only a reference: settings is moved into the answer at the end, after the notes have read s
  // for the last time. Moving it earlier would empty what they read.
  const plan::CashSettings& s = settings;
  out.Forecast = plan::Forecast13(start, out.Opening, receipts, payments, s.Regular, s.OverduePct, s.OverdueWeeks,
                                  s.LatePayDays, s.PayOverdueWeek1);

  std::string first = "Receipts are open customer invoices on their due dates";
  if (s.LatePayDays > 0) first += fmt::format(" plus {} days (how late customers usually pay)", s.LatePayDays);
  // With 7 late days, 80 percent and 4 weeks the note reads "plus 7 days (how late customers
  // usually pay); overdue invoices at 80% collected over the first 4 weeks". The percentage is
  // rounded for display only; the forecast gets it unrounded.
  first += fmt::format("; overdue invoices at {:.0f}% collected over the first {} weeks.", s.OverduePct, s.OverdueWeeks);
  out.Notes.push_back(std::move(first));
  out.Notes.push_back(std::string("Payments are open supplier invoices on their due dates") +
                      (s.PayOverdueWeek1 ? "; overdue ones in week 1." : "; overdue ones spread like receivables."));
  out.Notes.push_back(
      "Regular receipts and payments (salaries, rent, cash sales) are the ones entered on this screen. Nothing else is "
      "forecast: check for loans, tax and capital spending.");
  out.Settings = std::move(settings);
  return out;
}

// One table for each currency in the forecast. With no currencies the list is empty, which the
// export route answers with an error.
std::vector<export_::Table> cashTables(const cashOut& o) {
  std::vector<export_::Table> out;
  const plan::CashForecast& f = o.Forecast;
  for (const plan::CashCurrency& cur : f.Currencies) {
    export_::Table t;
    t.Title = "13-week cash forecast - " + o.Company + " - " + cur.Currency;
    t.Landscape = true;
    t.TotalsAsValues = true;
    t.Subtitle = {"From " + o.AsAt + ". Weeks start on Monday."};
    t.Headers = {"Line"};
    for (const std::string& w : f.WeekStarts) {
      auto d = base::ParseIsoDate(w);
      // A week starting 2025-03-03 is headed "3 Mar"; text that is not a date is shown as it
      // stands.
      t.Headers.push_back(d ? fmt::format("{} {}", d->day, kShortMonths[d->month - 1]) : w);
    }
    t.Headers.push_back("13 weeks");
    t.Widths = {3};
    // One width for each of the 13 weeks and one for the total. With the wide first column that
    // makes 15, which must match the headers and the cells of each row.
    for (int i = 0; i < 14; ++i) t.Widths.push_back(1);
    for (const plan::CashLine& l : cur.Lines) {
      export_::CellRow row{l.Name};
      for (double w : l.Weeks) row.push_back(w);
      row.push_back(l.Total);
      t.Rows.push_back(std::move(row));
    }
    // LowWeek 0 stands for no week to report, so weeks count from 1 here.
    if (cur.LowWeek != 0)
      t.Notes.push_back(fmt::format("Cash goes below zero in week {} (lowest {}).", cur.LowWeek,
                                    stmt::FormatAmount(cur.Lowest)));
    out.push_back(std::move(t));
  }
  // The notes of the run apply to all currencies, so they are printed once, after the last table's
  // own notes.
  if (!out.empty()) out.back().Notes.insert(out.back().Notes.end(), o.Notes.begin(), o.Notes.end());
  return out;
}

}  // namespace

void App::cashRoutes(const Reg& reg) {
  reg("cash13/run", [this](Request& r) -> Result<Json> {
    cashReq q;
    TRY(readCashReq(r, q));
    return Json(TRY(runCash(*this, r, q)));
  });
  reg("cash13/export", [this](Request& r) -> Result<Json> {
    cashReq q;
    TRY(readCashReq(r, q));
    // The export makes the forecast afresh instead of reusing the one on screen, so its figures
    // are those of the moment of export.
    cashOut o = TRY(runCash(*this, r, q));
    std::vector<export_::Table> tables = cashTables(o);
    if (tables.empty()) return base::Err("nothing to export");
    return exportTables(tables, "13-week cash forecast " + o.Company + " " + o.AsAt, q.Format,
                        q.Email ? &*q.Email : nullptr);
  });
}

}  // namespace lumeo::server
