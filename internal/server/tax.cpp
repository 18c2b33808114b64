// The Income Tax and QPDs screen: a company's year of assessment read by transaction currency, its
// stored tax settings, the draft computation and, for the year-to-date report, the QPD estimate.
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "export/table.h"
#include "plan/plan.h"
#include "server/app.h"
#include "server/plan.h"
#include "server/report.h"
#include "stmt/stmt.h"
#include "tax/tax.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// The list is built once and lives until the program ends, so handing out a reference is fine. It
// goes with the screen's answer and under the last exported table.
const std::vector<std::string>& disclaimers() {
  static const std::vector<std::string> d = {
      "This is an estimate prepared from the company's Klipboard records to help with tax planning and QPD payments. "
      "It is not a tax return and not tax advice; have it reviewed by the company's tax practitioner before paying or "
      "filing.",
      "Depreciation (accounts named depreciation, amortisation or impairment) is added back because it is not "
      "deductible for tax; capital allowances are deducted only where they have been entered on this screen. If the "
      "company's fixed asset register holds tax (wear and tear) allowances, enter them here.",
      "Accounts ticked as add-backs (for example staff welfare, entertainment, donations or fines) are added back in "
      "full. Check each one.",
      "The exchange rates, the 50% test, the tax and AIDS levy percentages and the QPD percentages are the figures "
      "entered on this screen. Use the rate ZIMRA has published for the period (the indicative or gazetted rate) and "
      "check the current ZIMRA directives.",
      "Figures are year to date as recorded in Klipboard at the time of the report; unposted transactions and "
      "year-end adjustments are not included.",
  };
  return d;
}

// Settings is empty when the request brings none, and runTax then works with the stored ones. When
// present, they replace the stored settings completely.
struct taxReq {
  std::string DB, AsAt, Mode, Format;
  std::optional<tax::Settings> Settings;
  std::optional<emailReq> Email;
};

// What no tax request can hold; refused before anything is read or stored.
Status checkTaxReq(const taxReq& q) {
  TRY(checkCompanyName("company", q.DB));
  TRY(checkDateRange("as-at date", q.AsAt));
  TRY(checkName("mode", q.Mode, 40));
  TRY(checkName("format", q.Format, 40));
  if (!q.Settings) return {};
  const tax::Settings& s = *q.Settings;
  TRY(checkName("local currency", s.Local, 10));
  // Limits both the number of currencies and each code and amount, for the three maps that share
  // this shape.
  auto amounts = [](std::string_view what, const std::map<std::string, double>& m) -> Status {
    TRY(checkCount(what, m.size(), 100));
    for (const auto& [cur, v] : m) {
      TRY(checkName("currency", cur, 10));
      TRY(checkAmount(what, v, 1e15));
    }
    return {};
  };
  TRY(amounts("exchange rates", s.Rates));
  TRY(amounts("payments made", s.Paid));
  TRY(amounts("estimates", s.Estimate));
  // The test is written as "not inside the range" because every comparison with NaN is false. This
  // way NaN is refused, while "below 0 or above 100" would let it through.
  for (auto [what, pct] : {std::pair{"threshold", s.Threshold}, std::pair{"tax rate", s.TaxRate},
                           std::pair{"AIDS levy", s.LevyRate}})
    if (!(pct >= 0 && pct <= 100)) return base::Fail("bad request: the {} must be from 0 to 100 percent", what);
  if (!(s.RestPct >= -100 && s.RestPct <= 1000)) return base::Err("bad request: the rest of the year must be from -100 to 1000 percent");
  TRY(checkCount("QPD percentages", s.QPDPct.size(), 12));
  for (double p : s.QPDPct)
    if (!(p >= 0 && p <= 100)) return base::Err("bad request: a QPD percentage must be from 0 to 100");
  // Add-backs that are absent and an empty list are different things: runTax may suggest accounts
  // for the first, while the second says that none are ticked.
  if (s.AddBack) {
    TRY(checkCount("add-backs", s.AddBack->size()));
    for (const std::string& code : *s.AddBack) TRY(checkName("account code", code, 50));
  }
  TRY(checkCount("allowances", s.Allowances.size()));
  for (const tax::Allowance& a : s.Allowances) {
    TRY(checkName("allowance", a.Desc, 200));
    TRY(checkName("currency", a.Currency, 10));
    TRY(checkAmount("allowance", a.Amount, 1e15));
  }
  // 0 is let through and means that no month was chosen; runTax then takes it from the company's
  // financial year.
  if (s.StartMonth < 0 || s.StartMonth > 12) return base::Err("bad request: the first month of the year must be from 1 to 12");
  return {};
}

// Reads the body and then checks it, so taxRun and taxExport cannot use a request that has skipped
// checkTaxReq.
Status readTaxReq(const Request& r, taxReq& q) {
  TRY(decodeJson(r.body, [&](const Json& j) -> Status {
    if (!j.is_object()) return {};
    TRY(textMember(j, "db", q.DB));
    TRY(textMember(j, "asAt", q.AsAt));
    TRY(textMember(j, "mode", q.Mode));
    TRY(textMember(j, "format", q.Format));
    // Settings that are missing or not an object are both taken as not sent.
    if (const Json* v = base::FindKey(j, "settings"); v && v->is_object()) {
      // Reading starts from a fresh object and not from the stored settings, so a field left out
      // of the request does not keep its stored value.
      tax::Settings s;
      TRY(base::FromJson(*v, s));
      q.Settings = std::move(s);
    }
    return emailMember(j, q.Email);
  }));
  return checkTaxReq(q);
}

// An account together with what the screen needs to know about it: whether it is depreciation, is
// suggested as an add-back, is ticked now, or is a salary.
struct taxAccount {
  tax::Account A;
  bool Auto = false, Suggested = false, Ticked = false, Salary = false;
};
void to_json(Json& j, const taxAccount& a) {
  // This assignment replaces the whole value, so it has to come before the flags are added.
  j = Json(a.A);
  j["auto"] = a.Auto;
  j["suggested"] = a.Suggested;
  j["ticked"] = a.Ticked;
  j["salary"] = a.Salary;
}

// All that one run gives. The screen gets it as JSON and the export builds its tables from it, so
// both show the same figures.
struct taxOut {
  std::string Company, DB, HomeCur, Mode, From, To;
  tax::Settings Settings;
  std::vector<taxAccount> Accounts;
  tax::Result Result;
  std::optional<tax::Estimate> Estimate;
  std::string Warning;
};
void to_json(Json& j, const taxOut& o) {
  j = Json::object();
  j["company"] = o.Company;
  j["db"] = o.DB;
  j["homeCurrency"] = o.HomeCur;
  j["mode"] = o.Mode;
  j["from"] = o.From;
  j["to"] = o.To;
  j["settings"] = o.Settings;
  j["accounts"] = o.Accounts;
  j["result"] = o.Result;
  // The estimate and the warning are left out when there are none, instead of being sent empty.
  if (o.Estimate) j["estimate"] = *o.Estimate;
  if (!o.Warning.empty()) j["warning"] = o.Warning;
  j["disclaimers"] = disclaimers();
}

base::Civil dayOf(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::Civil{c.year, c.month, c.day};
}
base::Time utcDay(const base::Civil& c) { return base::Time::UTC(base::FromCivil(base::Civil{c.year, c.month, c.day}, 0)); }

}  // namespace

// Trimmed and in capitals, so " abc" and "ABC" share the key "TAX.ABC" and a company has one set
// of settings however its name is typed.
std::string taxKey(std::string_view db) { return "TAX." + base::ToUpper(base::TrimView(db)); }

// The defaults are filled in first and the stored text is read over them. The second value tells
// whether anything was stored; runTax uses it to suggest add-backs only for a company without
// saved settings.
std::pair<tax::Settings, bool> loadTaxSettings(const base::Ctx& ctx, Client& c, std::string_view db) {
  tax::Settings s;
  s.Local = "ZIG";
  s.Threshold = 50;
  s.TaxRate = 25;
  s.LevyRate = 3;
  s.QPDPct = {10, 25, 30, 35};
  std::string text;
  if (!loadJSONText(ctx, c, taxKey(db), text)) return {s, false};
  if (auto j = base::ParseJson(text)) (void)base::FromJson(*j, s);
  return {s, true};
}

// Turns the rows of an income statement into accounts with one amount per currency. It goes
// through the rows once and relies on a heading coming before its accounts, since an account takes
// its category from the headings already seen.
std::vector<tax::Account> taxAccounts(const stmt::Statement& s) {
  std::vector<tax::Account> out;
  std::map<std::string, std::string> heads;
  auto keyOf = [](const stmt::Row& r) {
    // The class number is added because one line can have several classes. Line "EXP" with class
    // 12 gives "EXP|12", and without a class just "EXP".
    return r.ClassID ? r.LineCode + "|" + std::to_string(*r.ClassID) : r.LineCode;
  };
  for (const stmt::Row& r : s.Rows) {
    if (r.Type == "K" || r.Type == "C") {
      heads[keyOf(r)] = r.Label;
      continue;
    }
    // Only account rows that carry values are used; all other rows are passed over.
    if (r.Type != "A" || !r.Values) continue;
    tax::Account a;
    a.Code = r.AccountCode;
    a.Name = r.Label;
    a.Line = r.LineCode;
    auto h = heads.find(keyOf(r));
    if (h != heads.end()) a.Category = h->second;
    for (size_t i = 0; i < s.Columns.size() && i < r.Values->size(); ++i) {
      const stmt::Column& col = s.Columns[i];
      // Columns whose key starts with "~" are not taken over, and neither are zero amounts. A
      // currency missing from Values therefore stands for 0, which the readers of these maps have
      // to allow for.
      if (col.Key.starts_with("~") || (*r.Values)[i].IsZero()) continue;
      a.Values[base::ToUpper(col.Key)] = (*r.Values)[i].ToDouble();
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Gives the end of a sentence, so it starts with its own comma or space. 10 reads "10% above", -5
// reads "5% below", and 0 says that the rate so far goes on.
std::string restText(double rest) {
  if (rest > 0) return fmt::format(", with the rest of the year {:.0f}% above the year-to-date rate", rest);
  if (rest < 0) return fmt::format(", with the rest of the year {:.0f}% below the year-to-date rate", -rest);
  return " at the year-to-date rate";
}

namespace {

// The one calculation behind screen and export. It settles which settings apply, works out the
// year, reads the income statement for it, and then computes the tax and, where it applies, the
// estimate. The request is taken by value because the company name in it is replaced by the one
// knownCompany returns.
Result<taxOut> runTax(App& app, const Request& r, taxReq q) {
  auto c = TRY(app.need());
  base::Ctx cx = ctx(r, 10min);
  q.DB = TRY(app.knownCompany(cx, *c, q.DB));
  auto [settings, found] = loadTaxSettings(cx, *c, q.DB);
  App::CoInfo info = app.coInfo(cx, *c, q.DB);
  if (q.Settings) {
    settings = *q.Settings;
    // Settings just sent count as chosen by the user, so no depreciation accounts are ticked on
    // top of them below.
    found = true;
  }
  // A company whose year starts on 1 April gets month 4; without a known start it is January. Only
  // the working copy is filled in: the settings saved below keep their 0, so they go on following
  // the company's year.
  if (settings.StartMonth == 0) settings.StartMonth = info.YearStart.IsZero() ? 1 : info.YearStart.ToCivil().month;

  // A missing or unreadable date means today.
  auto asAt = base::ParseIsoDate(q.AsAt);
  base::Civil date = asAt ? *asAt : dayOf(base::Time::Now());
  base::Civil first = plan::taxYear(date, settings.StartMonth);
  bool annual = base::ToUpper(q.Mode) == "ANNUAL";
  // An annual run ends on the day before the next year begins: a year from 1 April 2024 gives 1
  // April 2025 less one day, 31 March 2025. Otherwise the figures stop at the as-at date.
  base::Civil last = annual ? base::AddDays(base::Civil{first.year + 1, first.month, 1}, -1) : date;

  kdb::Lease lease = TRY(c->Engine(cx));
  stmt::Statement st = TRY(fetchIS(cx, stmt::EngineRunner(*lease), q.DB, utcDay(first), utcDay(last)));
  // The engine is needed only for reading the statement, so it is handed back before the settings
  // are saved and the tax is worked out.
  lease.Release();
  // The settings sent are kept once the year has been read with them.
  if (q.Settings) TRY(saveJSON(cx, *c, taxKey(q.DB), Json(*q.Settings)));
  std::vector<tax::Account> accounts = taxAccounts(st);

  // With nothing stored and nothing sent, the depreciation accounts are ticked to start with,
  // except those on the lines "REV" and "OI". Once a choice exists it is left alone, even if it
  // ticks none of them.
  if (!found && !settings.AddBack) {
    std::vector<std::string> codes;
    for (const tax::Account& a : accounts)
      if (tax::IsDepreciation(a) && a.Line != "REV" && a.Line != "OI") codes.push_back(a.Code);
    settings.AddBack = std::move(codes);
  }
  // From here on AddBack holds a list, which the loop below relies on when it reads it without a
  // test.
  if (!settings.AddBack) settings.AddBack = std::vector<std::string>{};

  taxOut out;
  out.Company = info.Name;
  out.DB = q.DB;
  out.HomeCur = info.Currency;
  out.Mode = annual ? "ANNUAL" : "QPD";
  out.From = base::IsoDate(first);
  out.To = base::IsoDate(last);
  out.Warning = st.Warning;
  // Codes are compared in capitals on both sides, so a tick is found again however the code was
  // typed.
  std::set<std::string> ticked;
  for (const std::string& code : *settings.AddBack) ticked.insert(base::ToUpper(code));
  for (const tax::Account& a : accounts) {
    // Accounts of the tax line are kept off the screen's list only; Compute still receives all
    // accounts.
    if (a.Line == "TAX") continue;
    out.Accounts.push_back(
        taxAccount{a, tax::IsDepreciation(a), tax::Suggested(a), ticked.count(base::ToUpper(a.Code)) > 0, tax::IsSalary(a)});
  }
  out.Result = tax::Compute(accounts, settings);
  // An annual run covers the whole year and has nothing to estimate, and without a basis there is
  // no tax to project.
  if (!annual && !out.Result.Basis.empty())
    out.Estimate = tax::EstimateYear(out.Result, tax::qpdDates(first), base::IsoDate(date),
                                     tax::monthsElapsed(first, date), settings);
  // Moved last, because Compute and EstimateYear above still read the settings.
  out.Settings = std::move(settings);
  return out;
}

// Builds the export from a finished run without reading anything more. The computation and the tax
// table are always there; the 50-50 split, the QPD estimate and the accounts added back appear
// only when the run has them.
std::vector<export_::Table> taxTables(const taxOut& o) {
  std::vector<export_::Table> out;
  const tax::Result& r = o.Result;
  const tax::Settings& s = o.Settings;
  std::string local = base::TrimView(s.Local).empty() ? "ZIG" : s.Local;
  auto base = [](export_::Table& t) {
    t.Landscape = true;
    t.Footer = "Estimate only - see the notes. VORA Lumeo";
    // The totals are results of the tax calculation and not sums of the column. Taxable income,
    // for one, stands under rows that already hold a subtotal, the profit before tax.
    t.TotalsAsValues = true;
  };

  export_::Table comp;
  comp.Title = (o.Mode == "QPD" ? "QPD estimate - " : "Tax computation - ") + o.Company;
  base(comp);
  comp.Subtitle = {"Year of assessment from " + o.From + "; figures to " + o.To + " from Klipboard, by transaction currency."};
  double threshold = s.Threshold > 0 ? s.Threshold : 50;
  if (r.Basis == "5050") {
    // The rate is searched with SameCurrency, since the code in the rates may be written
    // differently from the local currency in the settings. A rate that is missing or not above 0
    // prints "(no rate)".
    auto rate = std::find_if(s.Rates.begin(), s.Rates.end(), [&](const auto& kv) { return tax::SameCurrency(kv.first, local); });
    std::string rateText = rate != s.Rates.end() && rate->second > 0 ? fmt::format("{:.4f}", rate->second) : "(no rate)";
    comp.Subtitle.push_back(fmt::format("Foreign currency is {:.1f}% of income (above {:.0f}%): 50-50 basis. All "
                                        "currencies added together in USD and split in two; the ZiG half at {} per USD.",
                                        r.ForeignShare, threshold, rateText));
  } else if (r.Basis == "TRADE") {
    comp.Subtitle.push_back(fmt::format(
        "Foreign currency is {:.1f}% of income (not above {:.0f}%): each currency taxed as transacted.", r.ForeignShare,
        threshold));
  }
  comp.Headers = {"Line"};
  for (const std::string& cur : r.Currencies) comp.Headers.push_back(cur);
  // Takes one figure, named by the member pointer, from each currency in turn. The order of
  // r.Currencies is also that of the headers, so the cells line up. at() throws for a currency
  // without an entry, so each one listed must be in ByCurrency.
  auto lineRow = [&](const std::string& label, double tax::Lines::*f) {
    export_::CellRow row{label};
    for (const std::string& cur : r.Currencies) row.push_back(r.ByCurrency.at(cur).*f);
    return row;
  };
  comp.Rows = {lineRow("Income (sales and other income)", &tax::Lines::Income),
               lineRow("Less cost of sales", &tax::Lines::CostSales),
               lineRow("Less salaries and wages", &tax::Lines::Salaries),
               lineRow("Less other expenses", &tax::Lines::Other),
               lineRow("Profit before tax", &tax::Lines::Profit),
               lineRow("Add back (depreciation and ticked accounts)", &tax::Lines::AddBack),
               lineRow("Less allowances entered", &tax::Lines::Allowances)};
  comp.Totals = lineRow("Taxable income (as transacted)", &tax::Lines::Taxable);
  out.push_back(std::move(comp));

  // All three parts have to be present, because the rows below read them without testing again.
  if (r.Basis == "5050" && r.Combined && r.HalfUSD && r.HalfLocal) {
    export_::Table ff;
    ff.Title = "ZIMRA basis: 50-50";
    base(ff);
    ff.Subtitle = {"Combined in USD at the rates entered, then split in two; the second half multiplied by the ZiG rate."};
    ff.Headers = {"Line", "Combined (USD)", "Half in USD", "Half in " + local};
    auto row = [&](const std::string& label, double tax::Lines::*f) {
      return export_::CellRow{label, (*r.Combined).*f, (*r.HalfUSD).*f, (*r.HalfLocal).*f};
    };
    ff.Rows = {row("Income", &tax::Lines::Income),         row("Cost of sales", &tax::Lines::CostSales),
               row("Salaries and wages", &tax::Lines::Salaries), row("Other expenses", &tax::Lines::Other),
               row("Add back", &tax::Lines::AddBack),      row("Allowances", &tax::Lines::Allowances)};
    ff.Totals = row("Taxable income", &tax::Lines::Taxable);
    out.push_back(std::move(ff));
  }

  export_::Table taxes;
  taxes.Title = "Tax";
  base(taxes);
  taxes.Headers = {"Currency", "Taxable income", fmt::format("Tax at {:.2f}%", s.TaxRate),
                   fmt::format("AIDS levy at {:.2f}% of tax", s.LevyRate), "Total"};
  for (const tax::Tax& t : r.Taxes) taxes.Rows.push_back({t.Currency, t.Taxable, t.Tax, t.Levy, t.Total});
  out.push_back(std::move(taxes));

  if (o.Estimate) {
    const tax::Estimate& e = *o.Estimate;
    export_::Table q;
    q.Title = "QPD estimate";
    base(q);
    q.Subtitle = {fmt::format("Year-to-date figures cover {:.1f} months; the year is estimated from them{}.",
                              e.MonthsElapsed, restText(s.RestPct))};
    q.Headers = {"QPD", "Due", "% of year's tax", "Cumulative %"};
    // One column for each currency of the estimate. The rows below walk the same list, which keeps
    // each amount under its own heading.
    for (const tax::Tax& t : e.Taxes) q.Headers.push_back("Due to date " + t.Currency);
    for (const tax::QPD& p : e.QPDs) {
      export_::CellRow row{fmt::format("QPD {}", p.N), p.Due, fmt::format("{:.0f}%", p.Pct),
                           fmt::format("{:.0f}%", p.Cumulative)};
      for (const tax::Tax& t : e.Taxes) {
        auto it = p.ToDate.find(t.Currency);
        // A currency with nothing due by that date has no entry and is written as 0.
        row.push_back(it == p.ToDate.end() ? 0.0 : it->second);
      }
      q.Rows.push_back(std::move(row));
    }
    out.push_back(std::move(q));
  }

  if (!r.AddBacks.empty()) {
    export_::Table ab;
    ab.Title = "Accounts added back";
    base(ab);
    ab.Headers = {"Account", "Name", "Why"};
    for (const std::string& cur : r.Currencies) ab.Headers.push_back(cur);
    for (const tax::AddBackRow& a : r.AddBacks) {
      export_::CellRow row{a.Code, a.Name, a.Auto ? "depreciation" : "ticked"};
      // Follows the order of the currency headers and not that of the account's own map, which
      // leaves out currencies without an amount; those are written as 0.
      for (const std::string& cur : r.Currencies) {
        auto it = a.Values.find(cur);
        row.push_back(it == a.Values.end() ? 0.0 : it->second);
      }
      ab.Rows.push_back(std::move(row));
    }
    out.push_back(std::move(ab));
  }
  // The notes close the export, whichever table comes last. There is always one, as the
  // computation and the tax table are added in every case.
  out.back().Notes = disclaimers();
  return out;
}

}  // namespace

Result<Json> App::taxRun(Request& r) {
  taxReq q;
  TRY(readTaxReq(r, q));
  return Json(TRY(runTax(*this, r, q)));
}

Result<Json> App::taxExport(Request& r) {
  taxReq q;
  TRY(readTaxReq(r, q));
  // The export does not reuse what the screen shows but runs the calculation again, so it reads
  // the records as they are now and also saves any settings sent with it.
  taxOut o = TRY(runTax(*this, r, q));
  std::vector<export_::Table> tables = taxTables(o);
  // The name joins the first table's title and the last day of the figures, such as "QPD estimate
  // - Acme 2024-06-25". A null pointer means that no email was asked for.
  return exportTables(tables, tables.front().Title + " " + o.To, q.Format, q.Email ? &*q.Email : nullptr);
}

}  // namespace lumeo::server
