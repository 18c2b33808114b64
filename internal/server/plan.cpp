// The planning screens: budget against actual with its workbook template and import, and the VAT
// working papers.
#include "server/plan.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/strings.h"
#include "export/table.h"
#include "server/app.h"
#include "server/report.h"
#include "stmt/stmt.h"
#include "xlsx/reader.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// This is 8,388,608 bytes. The limit is tested twice: roughly on the Base64 text before decoding,
// and exactly on the decoded bytes in importBudget.
constexpr size_t kMaxBudgetFile = 8u << 20;

// One shape serves all four budget routes. The comparison reads the as-at date, the template the
// year, percentage and source, and the import the year and the workbook in Data as Base64.
// checkBudReq tests the members for every route, used or not.
struct budReq {
  std::string DB, AsAt;
  int Year = 0;
  double Pct = 0;
  std::string Source, Data, Format;
};
LUMEO_JSON(budReq, LUMEO_FIELD("db", DB), LUMEO_FIELD("asAt", AsAt), LUMEO_FIELD("year", Year),
           LUMEO_FIELD("pct", Pct), LUMEO_FIELD("source", Source), LUMEO_FIELD("data", Data),
           LUMEO_FIELD("format", Format))

base::Time utcDay(const base::Civil& c) { return base::Time::UTC(base::FromCivil(base::Civil{c.year, c.month, c.day}, 0)); }
base::Civil dayOf(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::Civil{c.year, c.month, c.day};
}
// Counts months from year 0 so that year ends need no special case, and always gives the first of
// the month. November 2025 plus 3 is 2025 * 12 + 10 + 3 = 24313, which divides into year 2026 and
// remainder 1, so February 2026.
base::Civil addMonths(const base::Civil& c, int n) {
  int m = c.year * 12 + (c.month - 1) + n;
  return base::Civil{m / 12, m % 12 + 1, 1};
}
base::Civil lastOfMonth(const base::Civil& c) { return base::Civil{c.year, c.month, base::DaysInMonth(c.year, c.month)}; }

// The start month of a company's financial year; January when its year start is unknown.
int startMonth(const App::CoInfo& info) { return info.YearStart.IsZero() ? 1 : info.YearStart.ToCivil().month; }

// The connection, the company checked, and the budget routes' deadline.
struct budgetCtx {
  // Holding the shared pointer keeps the client alive for the whole request, while the routes work
  // through a plain reference to it.
  std::shared_ptr<Client> c;
  base::Ctx cx;
};
// What no budget request can hold; refused before anything is read or stored.
Status checkBudReq(const budReq& b) {
  TRY(checkCompanyName("company", b.DB));
  TRY(checkDateRange("as-at date", b.AsAt));
  for (auto [field, value] : {std::pair{"source", &b.Source}, std::pair{"format", &b.Format}})
    TRY(checkName(field, *value, 40));
  // The screen offers the years 2000 to 2100 (0: the current one) and percentages in steps of 0.5.
  if (b.Year != 0 && (b.Year < 2000 || b.Year > 2100)) return base::Err("choose the budget year");
  // Written as a negated range so that a not-a-number value is refused too: every comparison with
  // it is false.
  if (!(b.Pct >= -100 && b.Pct <= 1000)) return base::Err("choose a percentage from -100 to 1000");
  // Base64 takes 4 characters for 3 bytes. The division rounds down, so the extra 8 leaves room
  // for the last group with its padding, and a file of exactly the limit still passes.
  if (b.Data.size() > kMaxBudgetFile / 3 * 4 + 8) return base::Err("the file is too large (over 8 MB)");
  return {};
}

// Runs the cheap checks first, then takes the connection, starts the 15 minute deadline and looks
// the company up. A route must call this before it uses the request's company.
Result<budgetCtx> openBudget(App& app, const Request& r, budReq& b) {
  TRY(checkBudReq(b));
  auto c = TRY(app.need());
  budgetCtx bc{c, ctx(r, 15min)};
  // The caller's request is changed here: the reads and the settings key that follow use the name
  // that came back, not the one sent.
  b.DB = TRY(app.knownCompany(bc.cx, *c, b.DB));
  return bc;
}

// Name and line of every account with movement in the year before the financial year or in it, so
// that a budgeted account without movement this year still shows with its name.
std::map<std::string, plan::Account> accountNames(const base::Ctx& cx, const stmt::Runner& run, std::string_view db,
                                                  const base::Civil& first, const base::Civil& monthEnd) {
  // Starts one year before the financial year, so a single statement covers last year and this
  // year up to the month end.
  auto s = fetchIS(cx, run, db, utcDay(base::Civil{first.year - 1, first.month, first.day}), utcDay(monthEnd));
  // The names only complete the list, so a failed read gives an empty map rather than failing the
  // whole comparison.
  if (!s) return {};
  return isAccounts(*s);
}

// Both maps are keyed by account code. Position 0 of the twelve is the first month of the
// financial year, not January.
struct actuals {
  std::map<std::string, std::array<double, 12>> months;
  std::map<std::string, plan::Account> names;
};
// Last financial year's actuals month by month, read one month after another; months that have not
// begun stay 0.
Result<actuals> monthlyActuals(const base::Ctx& cx, const stmt::Runner& run, std::string_view db,
                               const base::Civil& first) {
  actuals out;
  base::Civil today = dayOf(todayUTC());
  for (int i = 0; i < 12; ++i) {
    base::Civil m = addMonths(first, i);
    // The month's first day is compared, so the current month is still read although it is not
    // over. The months are in order, so the first one in the future ends the loop.
    if (base::IsoDate(m) > base::IsoDate(today)) break;
    stmt::Statement s = TRY(fetchIS(cx, run, db, utcDay(m), utcDay(lastOfMonth(m))));
    for (auto& [code, a] : isAccounts(s)) {
      auto& months = out.months[code];
      // A code seen for the first time gets twelve zeros from the map, so months without movement
      // need no entry of their own.
      months[i] = plan::cents(a.Month.ToDouble());
      // A later month overwrites the name and line, so those of the latest month with the account
      // are kept.
      out.names[code] = a;
    }
  }
  return out;
}

// Builds the comparison from two income statements, one for the month and one for the year to
// date, joined by account code with the saved budget. Exports call it as well, so a file is worked
// out afresh rather than taken from the screen.
Result<budOut> runBudget(App& app, const Request& r, budReq b) {
  budgetCtx bc = TRY(openBudget(app, r, b));
  Client& c = *bc.c;
  App::CoInfo info = app.coInfo(bc.cx, c, b.DB);
  int s = startMonth(info);
  auto asAt = base::ParseIsoDate(b.AsAt);
  // A missing or unreadable as-at date falls back to today. Any day stands for its whole month, as
  // the figures run to the month end.
  base::Civil day = asAt ? *asAt : dayOf(todayUTC());
  base::Civil E = lastOfMonth(day);
  // Y is the first day of the financial year that holds E. Its calendar year names the budget, so
  // a year starting in March 2025 is stored under 2025 even when the report month is January 2026.
  base::Civil Y = plan::taxYear(E, s);

  plan::Budget budget;
  loadJSON(bc.cx, c, budKey(b.DB, Y.year), budget);

  kdb::Lease lease = TRY(c.Engine(bc.cx));
  stmt::EngineRunner run(*lease);
  stmt::Statement month = TRY(fetchIS(bc.cx, run, b.DB, utcDay(base::Civil{E.year, E.month, 1}), utcDay(E)));
  stmt::Statement ytd = TRY(fetchIS(bc.cx, run, b.DB, utcDay(Y), utcDay(E)));
  auto M = isAccounts(month);
  auto T = isAccounts(ytd);

  std::vector<plan::Account> list;
  for (auto& [code, a] : T) {
    plan::Account x = a;
    auto m = M.find(code);
    // An account without movement this month is missing from M and counts as zero for the month.
    x.Month = m == M.end() ? base::Decimal() : m->second.Month;
    // isAccounts puts the amount of whatever period was fetched in Month, so in the year-to-date
    // map that member holds the year to date.
    x.YTD = a.Month;
    list.push_back(std::move(x));
  }
  // Accounts found only in the month's statement still need a row. Their month figure then serves
  // as the year to date as well.
  for (auto& [code, a] : M) {
    if (T.count(code)) continue;
    plan::Account x = a;
    x.YTD = a.Month;
    list.push_back(std::move(x));
  }
  bool budgetOnly = false;
  for (const auto& [code, _] : budget.Accounts)
    if (!T.count(code) && !M.count(code)) budgetOnly = true;
  // The extra statement is read only when a budgeted account has no movement at all this year,
  // since the names of the others are already known.
  if (budgetOnly) {
    auto names = accountNames(bc.cx, run, b.DB, Y, E);
    for (const auto& [code, _] : budget.Accounts) {
      if (T.count(code) || M.count(code)) continue;
      auto n = names.find(code);
      // Without a known name and line the account is not added to the list.
      if (n == names.end()) continue;
      list.push_back(plan::Account{code, n->second.Name, n->second.Line, {}, {}, {}});
    }
  }
  // The last engine read is done, so the engine is given back before the comparison is worked out.
  lease.Release();

  // Counts the report month within the financial year, starting at 1. With a start in March 2025
  // and a report month of January 2026 this is 12 + 1 - 3 + 1 = 11.
  int N = (E.year - Y.year) * 12 + E.month - Y.month + 1;
  budOut out;
  out.Company = info.Name;
  out.DB = b.DB;
  out.HomeCur = info.Currency;
  out.Year = Y.year;
  out.Start = base::IsoDate(Y);
  out.MonthEnd = base::IsoDate(E);
  out.Month = N;
  out.Months = monthNames(Y);
  out.BVA = plan::Compare(list, &budget, N);
  out.Warning = ytd.Warning;
  return out;
}

// Writes a workbook that parseBudget can read back. The two must agree on the layout: the code in
// column A under a Code heading, and the twelve months from column D on.
Result<Json> budgetTemplate(App& app, const Request& r, budReq b) {
  budgetCtx bc = TRY(openBudget(app, r, b));
  Client& c = *bc.c;
  App::CoInfo info = app.coInfo(bc.cx, c, b.DB);
  int s = startMonth(info);
  int y = b.Year != 0 ? b.Year : plan::taxYear(dayOf(todayUTC()), s).year;
  base::Civil F{y, s, 1};

  kdb::Lease lease = TRY(c.Engine(bc.cx));
  // Last year's actuals are read even when a saved budget fills the figures, because they also
  // supply the account names, the lines and the accounts not budgeted yet.
  actuals last = TRY(monthlyActuals(bc.cx, stmt::EngineRunner(*lease), b.DB, base::Civil{y - 1, s, 1}));
  lease.Release();

  plan::Budget figures;
  std::string lead;
  plan::Budget saved;
  // The saved budget is used only when it was asked for and has accounts; otherwise the template
  // falls back to last year's actuals. The percentage applies to that fallback alone.
  if (base::EqualFold(b.Source, "budget") && loadJSON(bc.cx, c, budKey(b.DB, y), saved) && !saved.Accounts.empty()) {
    figures = std::move(saved);
    lead = "The budget saved in VORA Lumeo";
  } else {
    figures = plan::FromActuals(last.months, y, s, b.Pct);
    lead = "Last year's actual figures";
    if (b.Pct != 0) lead += fmt::format(" plus {:.1f}%", b.Pct);
  }

  export_::Table t;
  t.Title = fmt::format("Budget {} - {}", y, info.Name);
  t.Landscape = true;
  t.Subtitle = {lead + ", in " + info.Currency +
                    ". Change the month figures (income and costs both as positive amounts), save, then use Import on "
                    "the Budget screen.",
                "Keep the Code column as it is. Rows without a code are ignored. Add a row for a new account with its "
                "Klipboard account code."};
  t.Headers = {"Code", "Name", "Line"};
  for (std::string& m : monthNames(F)) t.Headers.push_back(std::move(m));
  t.Headers.push_back("Year");
  t.Widths = {1.2, 3, 1.5};
  // Sixteen columns: code, name and line with their own widths, then twelve months and the year at
  // 1.1.
  t.Widths.resize(16, 1.1);

  // The set joins budgeted accounts with those that moved last year, so each code gets one row
  // even when it is in both.
  std::set<std::string> codes;
  for (const auto& [code, _] : figures.Accounts) codes.insert(code);
  for (const auto& [code, _] : last.names) codes.insert(code);
  struct rowKey {
    int pos;
    std::string code;
  };
  std::vector<rowKey> keys;
  for (const std::string& code : codes) {
    auto n = last.names.find(code);
    std::string line = n == last.names.end() ? "" : n->second.Line;
    // Tax accounts get no row, so they cannot be budgeted through the template.
    if (line == "TAX") continue;
    // A line without a place in the order would give a negative position; it is raised to 0, which
    // puts such accounts among the first rows. Within a position the rows run by code.
    keys.push_back({std::max(plan::LinePos(line), 0), code});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const rowKey& a, const rowKey& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.code < b.code;
  });
  for (const rowKey& k : keys) {
    auto n = last.names.find(k.code);
    std::string name = n == last.names.end() ? "" : n->second.Name;
    std::string line = n == last.names.end() ? "" : plan::LineName(n->second.Line);
    export_::CellRow row{k.code, name, line};
    auto f = figures.Accounts.find(k.code);
    double sum = 0;
    for (int i = 0; i < 12; ++i) {
      // An account with no figures, or with fewer than twelve, shows zeros for the months it
      // lacks.
      double v = f != figures.Accounts.end() && i < int(f->second.size()) ? f->second[i] : 0;
      sum += v;
      row.push_back(v);
    }
    // The year is written as a plain sum and is not read on import, where only the twelve month
    // columns count.
    row.push_back(sum);
    t.Rows.push_back(std::move(row));
  }
  std::string bytes = TRY(export_::TablesXLSX({t}));
  std::string path = TRY(app.saveExport(fmt::format("Budget {} template - {}.xlsx", y, info.Name), bytes, true));
  return Json{{"path", path}, {"rows", t.Rows.size()}};
}

Result<Json> importBudget(App& app, const Request& r, budReq b) {
  // Year 0 passes the general check as the current year, but here the year is part of the key
  // being overwritten, so it has to be given.
  if (b.Year < 2000 || b.Year > 2100) return base::Err("choose the budget year");
  budgetCtx bc = TRY(openBudget(app, r, b));
  auto bytes = base::Base64Decode(b.Data);
  if (!bytes || bytes->empty()) return base::Err("the file could not be read");
  if (bytes->size() > kMaxBudgetFile) return base::Err("the file is too large (over 8 MB)");
  // The whole workbook is read before the settings are touched, so an unreadable one leaves the
  // saved budget as it was.
  parsedBudget parsed = TRY(parseBudget(*bytes));
  App::CoInfo info = app.coInfo(bc.cx, *bc.c, b.DB);

  // The workbook replaces the year's budget, but an account whose row was skipped keeps the
  // figures saved for it. The saved budget is read strictly for that: a failed read is the error.
  const std::string key = budKey(b.DB, b.Year);
  base::Civil now = base::Time::Now().ToCivil();
  size_t saved = 0;
  std::vector<std::string> problems;
  TRY(updateSettings(bc.cx, *bc.c, key, "the budget", [&](const std::map<std::string, std::string>& stored) -> Result<settingWrites> {
    plan::Budget before;
    if (auto it = stored.find(key); it != stored.end() && !it->second.empty()) (void)base::DecodeJson(it->second, before);
    plan::Budget budget;
    budget.Year = b.Year;
    budget.Start = startMonth(info);
    budget.Accounts = parsed.Accounts;
    budget.Note = fmt::format("imported {} {} {} {:02d}:{:02d}", now.day, kShortMonths[now.month - 1], now.year,
                              now.hour, now.minute);
    // Copied afresh on each run of the callback, so that running it again could not add the remark
    // below twice.
    problems = parsed.Problems;
    // An account skipped in the workbook keeps its old twelve months if it had some. One that is
    // simply absent from the workbook is not in this list and drops out of the budget.
    for (const auto& [code, line] : parsed.Skipped) {
      auto kept = before.Accounts.find(code);
      if (kept == before.Accounts.end()) continue;
      budget.Accounts[code] = kept->second;
      // The stored number is the position of the account's message in Problems, so the remark
      // joins the line that explains the skipped row.
      problems[line] += " - " + code + " keeps its saved figures";
    }
    // Counts what is stored, including accounts that kept their old figures.
    saved = budget.Accounts.size();
    return settingWrites{{key, base::DumpJson(Json(budget))}};
  }));
  return Json{{"accounts", saved}, {"problems", problems.empty() ? Json(nullptr) : Json(problems)}};
}


// ---- VAT working papers ----------------------------------------------------------------------

struct vatReq {
  // Without Settings the run uses the stored choice or suggestions. With Settings it uses the ones
  // sent and stores them afterwards, so the difference between absent and empty matters.
  std::string DB, AsAt, From, To, Format;
  std::optional<plan::VATSettings> Settings;
  std::optional<emailReq> Email;
};

Status readVATReq(const Request& r, vatReq& q) {
  return decodeJson(r.body, [&](const Json& j) -> Status {
    if (!j.is_object()) return {};
    for (auto [key, out] : {std::pair{"db", &q.DB}, std::pair{"asAt", &q.AsAt}, std::pair{"from", &q.From},
                            std::pair{"to", &q.To}, std::pair{"format", &q.Format}}) {
      TRY(textMember(j, key, *out));
    }
    // Settings that are missing or not an object count as not sent, while an object that does not
    // decode is an error.
    if (const Json* v = base::FindKey(j, "settings"); v && v->is_object()) {
      plan::VATSettings s;
      TRY(base::FromJson(*v, s));
      q.Settings = std::move(s);
    }
    return emailMember(j, q.Email);
  });
}

// Ticked tells whether the account is in the lists used for this run; Suggested tells what its
// name or code alone would propose. The two can differ once the user has chosen.
struct vatAcct {
  std::string Code, Name, Line;
  double Amount = 0;
  bool Ticked = false, Suggested = false;
};
LUMEO_JSON(vatAcct, LUMEO_FIELD("code", Code), LUMEO_FIELD("name", Name), LUMEO_FIELD("line", Line),
           LUMEO_FIELD("amount", Amount), LUMEO_FIELD("ticked", Ticked), LUMEO_FIELD("suggested", Suggested))

struct vatOut {
  std::string Company, DB, HomeCur, From, To;
  plan::VATSettings Settings;
  std::vector<plan::VATMonth> Months;
  std::vector<vatAcct> Income, Balance;
  std::vector<stmt::Txn> Txns;
  std::vector<std::string> Notes;
  plan::VATMonth Total;
};
void to_json(Json& j, const vatOut& o) {
  j = Json::object();
  j["company"] = o.Company;
  j["db"] = o.DB;
  j["homeCurrency"] = o.HomeCur;
  j["from"] = o.From;
  j["to"] = o.To;
  j["settings"] = o.Settings;
  j["months"] = o.Months;
  j["income"] = o.Income;
  j["balance"] = o.Balance;
  // An empty list of entries or notes is sent as null, while months, income and balance go out as
  // the lists they are.
  j["txns"] = o.Txns.empty() ? Json(nullptr) : Json(o.Txns);
  j["notes"] = o.Notes.empty() ? Json(nullptr) : Json(o.Notes);
  j["total"] = o.Total;
}

std::string vatKey(std::string_view db) { return "VAT." + base::ToUpper(base::TrimView(db)); }

// Ticked codes are compared in upper case on both sides, so a code stored in another case still
// matches its account.
std::set<std::string> upperSet(const std::vector<std::string>& codes) {
  std::set<std::string> out;
  for (const std::string& c : codes) out.insert(base::ToUpper(c));
  return out;
}

// What no VAT request can hold; refused before anything is read or stored. The lists are the
// accounts ticked on the screen, each of which is read on its own.
Status checkVATReq(const vatReq& q) {
  TRY(checkCompanyName("company", q.DB));
  for (auto [field, value] : {std::pair{"as-at date", &q.AsAt}, std::pair{"first month", &q.From},
                              std::pair{"last month", &q.To}})
    TRY(checkDateRange(field, *value));
  TRY(checkName("format", q.Format, 40));
  if (!q.Settings) return {};
  const plan::VATSettings& v = *q.Settings;
  for (auto [field, list] : {std::pair{"output VAT accounts", &v.Output}, std::pair{"input VAT accounts", &v.Input},
                             std::pair{"zero-rated income accounts", &v.NonStd}}) {
    // The length of a list is tested before its codes are, so an overlong one is refused without
    // walking through it.
    TRY(checkCount(field, list->size()));
    for (const std::string& code : *list) TRY(checkName("account code", code, 50));
  }
  TRY(checkName("VAT category", v.Category, 10));
  if (!(v.Rate >= -100 && v.Rate <= 100)) return base::Err("bad request: the VAT rate must be from 0 to 100 percent");
  return {};
}

// Works in a fixed order: settle the settings and the period, read the income by month, read the
// balance sheet, then drill into the VAT accounts. The drill needs the line codes and suggestions
// that the balance sheet provides.
Result<vatOut> runVAT(App& app, const Request& r, vatReq q) {
  TRY(checkVATReq(q));
  auto c = TRY(app.need());
  base::Ctx cx = ctx(r, 10min);
  q.DB = TRY(app.knownCompany(cx, *c, q.DB));
  plan::VATSettings settings;
  bool found = false;
  if (auto text = TRY(readSetting(cx, *c, vatKey(q.DB)))) {
    auto j = base::ParseJson(*text);
    plan::VATSettings read;
    // The reconciliation stores a chosen category alone: accounts nobody chose are still suggested.
    if (j && j->is_object() && base::FromJson(*j, read)) {
      settings = std::move(read);
      found = base::FindKey(*j, "output") || base::FindKey(*j, "input") || base::FindKey(*j, "nonStd");
    }
  }
  // Settings sent with the request win over the stored ones and count as chosen even with empty
  // lists, so clearing every tick does not bring the suggestions back.
  if (q.Settings) {
    settings = *q.Settings;
    found = true;
  }
  if (settings.Category.empty()) settings.Category = "C";

  auto asAt = base::ParseIsoDate(q.AsAt);
  base::Civil date = asAt ? *asAt : dayOf(base::Time::Now());
  // The category and the date give the usual period. A range replaces it only when both ends are
  // sent, and it is widened to whole months because income is read month by month.
  auto [first, last] = plan::VATPeriod(settings.Category, date);
  if (!q.From.empty() && !q.To.empty()) {
    if (auto f = base::ParseIsoDate(q.From)) first = base::Civil{f->year, f->month, 1};
    if (auto t = base::ParseIsoDate(q.To)) last = lastOfMonth(*t);
  }
  // 366 days let twelve full months through even in a leap year. From 1 January 2025 the limit is
  // 2 January 2026, so an end on 31 December 2025 passes and one on 31 January 2026 is refused.
  if (base::IsoDate(base::AddDays(first, 366)) < base::IsoDate(last))
    return base::Err("choose a period of at most twelve months");

  App::CoInfo info = app.coInfo(cx, *c, q.DB);
  vatOut out;
  out.Company = info.Name;
  out.DB = q.DB;
  out.HomeCur = info.Currency;
  out.From = base::IsoDate(first);
  out.To = base::IsoDate(last);

  kdb::Lease lease = TRY(c->Engine(cx));
  stmt::EngineRunner run(*lease);

  // Income of each month of the period.
  std::map<std::string, plan::VATIncome> income;
  std::map<std::string, vatAcct> incomeAcct;
  // Steps by month starts, so the month holding the period end is the last one read. ISO text
  // compares in date order.
  for (base::Civil m{first.year, first.month, 1}; base::IsoDate(m) <= out.To; m = addMonths(m, 1)) {
    stmt::Statement st = TRY(fetchIS(cx, run, q.DB, utcDay(m), utcDay(lastOfMonth(m))));
    std::string key = plan::MonthKey(m);
    for (const auto& [code, a] : isAccounts(st)) {
      // Only accounts on the revenue and other income lines count as income here; cost accounts in
      // the same statement are passed over.
      if (a.Line != "REV" && a.Line != "OI") continue;
      // The same account comes round once a month. Its entry is made the first time, and later
      // months add their own key here and raise the period amount kept for the screen.
      plan::VATIncome& inc = income[code];
      inc.Code = code;
      inc.Name = a.Name;
      inc.Months[key] += a.Month.ToDouble();
      vatAcct& va = incomeAcct[code];
      va.Code = code;
      va.Name = a.Name;
      va.Line = a.Line;
      va.Amount += a.Month.ToDouble();
    }
  }

  // The balance sheet at the period end.
  stmt::Params bp;
  bp.Statement = "BS_IFRS";
  bp.Company = q.DB;
  bp.Columns = "CURRENCY";
  bp.Detail = 1;
  // The start and finish are both the period end, as this reads balances at one date. The drill
  // below replaces them with the real period.
  bp.StartDate = bp.FinishDate = out.To;
  stmt::Statement bs = TRY(stmt::Fetch(cx, run, bp));
  // If no column carries the total key, the last column is used; with no columns the position is
  // 0, and the size test at the amount then guards the read.
  size_t total = bs.Columns.empty() ? 0 : bs.Columns.size() - 1;
  for (size_t i = 0; i < bs.Columns.size(); ++i)
    if (bs.Columns[i].Key == "~TOTAL") {
      total = i;
      break;
    }
  std::map<std::string, std::string> lineOf;
  std::vector<std::string> sugOut, sugIn;
  for (const stmt::Row& row : bs.Rows) {
    // Headings and totals are passed over, as only account rows can be ticked.
    if (row.Type != "A" || !row.Values) continue;
    std::string name = row.Label;
    // The label may begin with the code. A label of "2200 VAT output" for account 2200 is cut to
    // "VAT output", so that the suggestion and the screen get the name alone.
    if (!row.AccountCode.empty() && name.starts_with(row.AccountCode)) name = name.substr(row.AccountCode.size());
    name = base::Trim(name);
    // Filled for every account row, because the drill needs the line an account stands on.
    lineOf[base::ToUpper(row.AccountCode)] = row.LineCode;
    plan::VATGuess g = plan::SuggestVAT(row.AccountCode, name);
    if (g.Output) sugOut.push_back(row.AccountCode);
    if (g.Input) sugIn.push_back(row.AccountCode);
    double amount = total < row.Values->size() ? (*row.Values)[total].ToDouble() : 0;
    // Ticked starts as false since the lists may still be replaced by suggestions below; it is set
    // once they are final.
    out.Balance.push_back(vatAcct{row.AccountCode, name, row.LineCode, amount, false, g.Output || g.Input});
  }
  // Suggestions fill all three lists together, and only when nobody has chosen accounts. The
  // category and the rate are left as they are.
  if (!found) {
    settings.Output = sugOut;
    settings.Input = sugIn;
    settings.NonStd.clear();
    for (const auto& [code, a] : income)
      if (plan::SuggestNonStd(a.Name)) settings.NonStd.push_back(code);
  }
  // Built only after the suggestions are in place, so the ticks show exactly the lists used for
  // the workings.
  std::set<std::string> nonStd = upperSet(settings.NonStd), outs = upperSet(settings.Output),
                        ins = upperSet(settings.Input);
  for (auto& [code, a] : incomeAcct) {
    a.Ticked = nonStd.count(base::ToUpper(code)) > 0;
    a.Suggested = plan::SuggestNonStd(a.Name);
    out.Income.push_back(a);
  }
  for (vatAcct& a : out.Balance) a.Ticked = outs.count(base::ToUpper(a.Code)) || ins.count(base::ToUpper(a.Code));

  // The ledger's output VAT (credits) and input VAT (debits) on the chosen accounts.
  std::map<std::string, double> outBy, inBy;
  // Reads the entries of one account, adds them to the month sums and keeps them for the listing.
  // It works through the leased engine, so it must not be called after the release below.
  auto drill = [&](const std::string& code, bool output) {
    stmt::DrillParams dp;
    // Copies the balance sheet's settings into the drill's base part, so the entries are read on
    // the same terms as the balances.
    static_cast<stmt::Params&>(dp) = bp;
    dp.StartDate = out.From;
    dp.FinishDate = out.To;
    auto l = lineOf.find(base::ToUpper(code));
    // An account that is not on this balance sheet is drilled with an empty line code.
    dp.LineCode = l == lineOf.end() ? "" : l->second;
    dp.AccountCode = code;
    stmt::Drilled d = stmt::Drill(cx, run, dp);
    if (!d.Err) {
      // One unreadable account leaves a note and the others are still read, so the totals then
      // lack that account's entries.
      out.Notes.push_back("Could not read account " + code + ": " + d.Err.error().text());
      return;
    }
    if (d.Lines.size() >= size_t(stmt::kDrillMax))
      out.Notes.push_back("Account " + code + " has more than 20,000 entries in the period: only the first 20,000 were read.");
    for (stmt::Txn& t : d.Lines) {
      // The first ten characters hold the date and any time after them is ignored. An entry
      // without a full readable date belongs to no month and is left out.
      auto day = base::ParseIsoDate(std::string_view(t.Date).substr(0, 10));
      if (!day || t.Date.size() < 10) continue;
      std::string iso = base::IsoDate(*day);
      // Entries outside the period are dropped here, so the month sums and the listing cover the
      // same days.
      if (iso < out.From || iso > out.To) continue;
      (output ? outBy : inBy)[plan::MonthKey(*day)] += output ? t.Credit : t.Debit;
      out.Txns.push_back(std::move(t));
    }
  };
  for (const std::string& code : settings.Output) drill(code, true);
  for (const std::string& code : settings.Input) drill(code, false);
  lease.Release();

  std::vector<plan::VATIncome> incomeList;
  for (auto& [_, v] : income) incomeList.push_back(v);
  // Takes the income split by the chosen lists and the ledger sums by month key; the keys on both
  // sides come from plan::MonthKey, so they meet.
  out.Months = plan::VATWorkings(first, last, incomeList, outBy, inBy, settings);
  for (const plan::VATMonth& m : out.Months) {
    out.Total.StdIncome += m.StdIncome;
    out.Total.OtherIncome += m.OtherIncome;
    out.Total.Expected += m.Expected;
    out.Total.Output += m.Output;
    out.Total.Input += m.Input;
  }
  // Worked out from the summed columns: output 1,500 against 1,550 expected gives -50, and with
  // input of 400 the net is 1,100.
  out.Total.Difference = out.Total.Output - out.Total.Expected;
  out.Total.Net = out.Total.Output - out.Total.Input;
  if (settings.Output.empty()) out.Notes.push_back("Tick the output VAT account(s) below: none is chosen yet.");
  // The ticks sent are kept once the period has been read with them.
  if (q.Settings) TRY(saveJSON(cx, *c, vatKey(q.DB), Json(*q.Settings)));
  // Moved only now, as the workings and the check for an empty output list still needed it. The
  // answer thus carries the settings really used, suggestions included.
  out.Settings = std::move(settings);
  return out;
}

// Gives the workings, the income accounts and, when there are entries, their listing. Each row
// must follow the order of its headers, since cells are matched by position.
std::vector<export_::Table> vatTables(const vatOut& o) {
  std::vector<export_::Table> out;
  export_::Table m;
  m.Title = "VAT working papers - " + o.Company;
  m.Landscape = true;
  m.Subtitle = {"VAT period " + o.From + " to " + o.To + " (category " + o.Settings.Category + "), in " + o.HomeCur + "."};
  m.Headers = {"Month", "Rate", "Standard-rated income", "Zero-rated / exempt", "Expected output VAT",
               "Output VAT per ledger", "Difference", "Input VAT", "Net VAT per ledger"};
  for (const plan::VATMonth& r : o.Months)
    m.Rows.push_back({r.Month + (r.Flag ? " (check)" : ""), fmt::format("{:.1f}%", r.Rate), r.StdIncome, r.OtherIncome,
                      r.Expected, r.Output, r.Difference, r.Input, r.Net});
  const plan::VATMonth& t = o.Total;
  // The rate cell stays empty because a period can hold months with different rates.
  m.Totals = export_::CellRow{"Period", {}, t.StdIncome, t.OtherIncome, t.Expected, t.Output, t.Difference, t.Input, t.Net};
  out.push_back(std::move(m));

  export_::Table inc;
  inc.Title = "Income accounts";
  inc.Headers = {"Account", "Name", "Treated as", "Period amount"};
  for (const vatAcct& a : o.Income)
    inc.Rows.push_back({a.Code, a.Name, a.Ticked ? "Zero-rated / exempt / outside" : "Standard-rated", a.Amount});
  out.push_back(std::move(inc));

  if (!o.Txns.empty()) {
    export_::Table tx;
    tx.Title = "VAT account entries";
    tx.Landscape = true;
    tx.Headers = {"Date", "Account", "Journal", "Reference", "Description", "Debit", "Credit"};
    for (const stmt::Txn& x : o.Txns) tx.Rows.push_back({x.Date, x.Account, x.Journal, x.Reference, x.Description, x.Debit, x.Credit});
    out.push_back(std::move(tx));
  }
  std::vector<std::string> notes = o.Notes;
  for (const char* d : {
           "Working papers to help prepare and check the VAT return from the company's Klipboard figures. They are not "
           "the return itself and not tax advice; have them reviewed before filing.",
           "Expected output VAT is standard-rated income (all income accounts except those ticked as zero-rated, exempt "
           "or outside VAT) times the rate: 15% to 31 December 2025 and 15.5% from 1 January 2026, unless another rate is "
           "entered.",
           "Output VAT per ledger is the credits to the output VAT account(s); input VAT is the debits to the input VAT "
           "account(s), in the company's home currency. Payments to and refunds from ZIMRA posted to those accounts are "
           "left out by taking only credits and only debits; check any journals that move VAT between accounts.",
           "A difference above 1% of the expected VAT is flagged. Common reasons: sales posted without VAT, credit notes, "
           "VAT on deposits or other income, or income accounts that should be ticked.",
           "Fiscalisation is not checked here: compare with the fiscal device's daily (Z) reports."})
    notes.push_back(d);
  // The notes go under whichever table is last: the entries if there are some, otherwise the
  // income accounts.
  out.back().Notes = std::move(notes);
  return out;
}

// A percentage of a zero budget means nothing, so the cell is left blank.
std::string pctCell(double pct, double budget) { return budget == 0 ? "" : fmt::format("{:.1f}%", pct); }

}  // namespace

// Trimming and upper case make the key the same however the company was typed: " demo " and 2026
// give BUD.DEMO.2026. The template, the comparison and the import must all build it here to find
// each other's budget.
std::string budKey(std::string_view db, int year) {
  return "BUD." + base::ToUpper(base::TrimView(db)) + "." + std::to_string(year);
}

// Twelve names from the given month on, across the year end: a start in March 2025 runs from Mar
// 2025 to Feb 2026.
std::vector<std::string> monthNames(const base::Civil& first) {
  std::vector<std::string> out;
  for (int i = 0; i < 12; ++i) {
    base::Civil m = addMonths(first, i);
    out.push_back(fmt::format("{} {:04d}", kShortMonths[m.month - 1], m.year));
  }
  return out;
}

// The flag tells whether the text is a number, so a real zero can be told from a failure. An empty
// cell or a lone dash counts as zero. "(1,234.50)" loses its comma and brackets and comes back as
// -1234.5.
std::pair<bool, double> num(std::string_view text) {
  std::string s;
  for (char ch : text)
    if (ch != ',') s += ch;
  s = base::Trim(s);
  if (s.empty() || s == "-") return {true, 0};
  bool negate = s.size() >= 2 && s.front() == '(' && s.back() == ')';
  size_t a = s.find_first_not_of("()");
  size_t z = s.find_last_not_of("()");
  if (a == std::string::npos) return {false, 0};
  std::string body = s.substr(a, z - a + 1);
  // Only the plain decimal and exponent forms: no hexadecimal, infinity or not-a-number words.
  if (body.find_first_not_of("0123456789+-.eE") != std::string::npos) return {false, 0};
  char* end = nullptr;
  double v = std::strtod(body.c_str(), &end);
  // The whole text must be used up: "1.2.3" has only allowed characters, but reading stops after
  // 1.2, so it is refused. A value too large to hold, such as 1e999, is refused as well.
  if (end != body.c_str() + body.size() || !std::isfinite(v)) return {false, 0};
  return {true, negate ? -v : v};
}

// Reads the first sheet in the template's layout. A bad cell skips its whole row with a message,
// while the good rows are kept, so one mistake does not stop the import.
Result<parsedBudget> parseBudget(std::string_view bytes) {
  auto book = xlsx::Book::Open(bytes);
  if (!book) return base::Err("that is not an Excel workbook (.xlsx): " + book.error().text());
  std::vector<xlsx::CellRow> rows = TRY(book->FirstCells());
  // The row count stands for not found. Title lines above the header are passed over, as only a
  // first cell reading Code in any case ends the search.
  size_t header = rows.size();
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].empty() && base::EqualFold(base::TrimView(rows[i][0].text), "Code")) {
      header = i;
      break;
    }
  if (header == rows.size()) return base::Err("no header row starting with Code - use the template from the Budget screen");
  parsedBudget out;
  for (size_t i = header + 1; i < rows.size(); ++i) {
    const xlsx::CellRow& row = rows[i];
    if (row.empty() || base::TrimView(row[0].text).empty()) continue;
    std::string code = base::Trim(row[0].text);
    // The template's own footer line stands in column A under the rows; it is no account.
    if (code == base::TrimView(export_::FooterLine()) || code.starts_with("Generated by VORA Lumeo")) continue;
    std::vector<double> months(12);
    bool ok = true;
    for (int m = 0; m < 12; ++m) {
      // Columns 0 to 2 hold code, name and line, so the months are 3 to 14, which are letters D to
      // O. A row that ends early leaves its remaining months at zero.
      size_t col = 3 + m;
      if (col >= row.size()) continue;
      const xlsx::Cell& cell = row[col];
      const char column = char('A' + col);
      std::string problem;
      // The kind of cell is tested before its text, so that a date or percentage is refused even
      // where its text would pass as a number.
      if (cell.kind == xlsx::CellKind::NoValue) {
        problem = fmt::format("row {} ({}): the formula in column {} has no saved value - open the workbook in "
                              "Excel, save it and import it again", i + 1, code, column);
      } else if (cell.kind == xlsx::CellKind::Date) {
        problem = fmt::format("row {} ({}): column {} holds a date, not an amount", i + 1, code, column);
      } else if (cell.kind == xlsx::CellKind::Percent) {
        problem = fmt::format("row {} ({}): column {} holds a percentage, not an amount", i + 1, code, column);
      } else if (auto [isNum, v] = num(cell.text); isNum) {
        months[m] = v;
      } else {
        problem = fmt::format("row {} ({}): '{}' is not a number", i + 1, code, cell.text);
      }
      if (!problem.empty()) {
        out.Problems.push_back(std::move(problem));
        // The loop goes on after a problem, so that the user sees all the bad cells of the row at
        // once.
        ok = false;
      }
    }
    if (ok) {
      // A code given twice takes its last good row. That row also clears an earlier skip, so the
      // old saved figures do not replace it.
      out.Accounts[code] = std::move(months);
      out.Skipped.erase(code);
    } else if (!out.Accounts.contains(code)) {
      // Points at the row's last message. A bad row after a good one for the same code is not
      // marked as skipped, so the good figures stand.
      out.Skipped[code] = out.Problems.size() - 1;
    }
  }
  // This also covers a workbook in which every row was skipped, so an import never saves on the
  // strength of bad rows alone.
  if (out.Accounts.empty()) return base::Err("no budget lines found under the Code header");
  return out;
}

export_::Table budTables(const budOut& b) {
  export_::Table t;
  t.Title = "Budget against actual - " + b.Company;
  t.Landscape = true;
  t.TotalsAsValues = true;
  // The month number starts at 1 and the list at 0; a number outside the list gives an empty label
  // instead of a read past its end.
  std::string label = b.BVA.Month >= 1 && b.BVA.Month <= int(b.Months.size()) ? b.Months[b.BVA.Month - 1] : "";
  t.Subtitle = {fmt::format("{} (month {} of the year starting {}), in {}. Variance: positive is better than budget.",
                            label, b.BVA.Month, b.Start, b.HomeCur)};
  t.Headers = {"Account",    "Month actual", "Month budget", "Variance", "%",
               "YTD actual", "YTD budget",   "Variance",     "%",        "Year budget"};
  t.Widths = {4, 1.4, 1.4, 1.4, 0.9, 1.4, 1.4, 1.4, 0.9, 1.4};
  for (const plan::BVARow& r : b.BVA.Rows) {
    std::string name;
    // Account rows show code and name, line rows read as a total in lower case, and the remaining
    // rows are set in capitals to stand out.
    if (r.Kind == "A") name = r.Code + "  " + r.Name;
    else if (r.Kind == "L") name = "Total " + base::ToLower(r.Name);
    else name = base::ToUpper(r.Name);
    t.Rows.push_back({name, r.Actual, r.Budget, r.Variance, pctCell(r.VarPct, r.Budget), r.YTDActual, r.YTDBudget,
                      r.YTDVariance, pctCell(r.YTDVarPct, r.YTDBudget), r.Annual});
  }
  t.Notes = {"Actual figures are from Klipboard as at the time of the report; the budget is the one saved in VORA "
             "Lumeo."};
  if (b.BVA.Missing > 0) t.Notes.push_back(fmt::format("{} account(s) have actual figures but no budget.", b.BVA.Missing));
  return t;
}

void App::planRoutes(const Reg& reg) {
  vatReconRoutes(reg);

  reg("budget/run", [this](Request& r) -> Result<Json> {
    budReq b;
    TRY(decode(r, b));
    return Json(TRY(runBudget(*this, r, b)));
  });
  // The figures are run again from the request, then laid out and handed on. Without an email part
  // a null pointer is passed.
  reg("budget/export", [this](Request& r) -> Result<Json> {
    budReq b;
    std::optional<emailReq> email;
    TRY(decodeWithEmail(r, b, email));
    budOut out = TRY(runBudget(*this, r, b));
    return exportTables({budTables(out)}, "Budget against actual " + out.Company + " " + out.MonthEnd, b.Format,
                        email ? &*email : nullptr);
  });
  reg("budget/template", [this](Request& r) -> Result<Json> {
    budReq b;
    TRY(decode(r, b));
    return budgetTemplate(*this, r, b);
  });
  reg("budget/import", [this](Request& r) -> Result<Json> {
    budReq b;
    TRY(decode(r, b));
    return importBudget(*this, r, b);
  });

  reg("vat/run", [this](Request& r) -> Result<Json> {
    vatReq q;
    TRY(readVATReq(r, q));
    return Json(TRY(runVAT(*this, r, q)));
  });
  // Goes through the same run as the screen, so ticks sent with an export are stored too.
  reg("vat/export", [this](Request& r) -> Result<Json> {
    vatReq q;
    TRY(readVATReq(r, q));
    vatOut o = TRY(runVAT(*this, r, q));
    return exportTables(vatTables(o), "VAT working papers " + o.Company + " " + o.To, q.Format,
                        q.Email ? &*q.Email : nullptr);
  });
  consolRoutes(reg);
}

}  // namespace lumeo::server
