/*
 * Works out tax and levy per currency from ledger accounts, and from that a full-year estimate
 * split over four payments. Compute sums the accounts into one set of lines per currency, then
 * picks the basis by the foreign share of income: each currency taxed on its own, or the US dollar
 * total taxed in two halves. EstimateYear builds on the taxes in that result, so Compute has to
 * run first; when it stops for a missing rate there are no taxes and the estimate holds no
 * currencies. Nothing is kept between calls, and the JSON functions carry settings and results in
 * and out.
 */
#include "tax/tax.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"

namespace lumeo::tax {

namespace {

double cents(double x) { return std::round(x * 100) / 100; }

// A case-blind search for any of the alternatives; the patterns are plain ASCII words, so folding
// ASCII letters gives the same matches as a case-insensitive regular expression.
bool matchesAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  std::string s = base::ToLower(text);
  for (std::string_view p : parts)
    if (s.find(p) != std::string::npos) return true;
  return false;
}

// Looks for word stems, so "depreciat" finds both "Depreciation" and "Depreciated"; both spellings
// of amortisation are listed.
bool depreciationText(std::string_view s) {
  return matchesAny(s, {"depreciat", "amortis", "amortiz", "impairment"});
}

bool salaryText(std::string_view s) {
  return matchesAny(s, {"salar", "wage", "payroll", "staff cost", "employee cost", "remunerat", "nssa", "pension",
                        "overtime", "bonus", "gratuit", "leave pay", "zimdef", "medical aid"});
}

bool incomeLine(std::string_view line) { return line == "REV" || line == "OI"; }

// An empty list is written as null, which readKey skips on the way back in, leaving the target as
// it was.
template <class T>
base::Json listOrNull(const std::vector<T>& v) {
  return v.empty() ? base::Json(nullptr) : base::Json(v);
}

template <class T>
void readKey(const base::Json& j, const char* key, T& out) {
  if (const base::Json* p = base::FindKey(j, key); p && !p->is_null()) {
    // A failed conversion is swallowed here so that one bad member does not stop the rest of the
    // record from being read.
    try {
      base::detail::readValue(*p, out);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

void to_json(base::Json& j, const Settings& v) {
  j = base::Json::object();
  j["local"] = v.Local;
  j["rates"] = v.Rates;
  j["threshold"] = v.Threshold;
  j["taxRate"] = v.TaxRate;
  j["levyRate"] = v.LevyRate;
  // Null means no choice of add-back accounts was made, which stays distinct from a chosen but
  // empty list.
  j["addBack"] = v.AddBack ? base::Json(*v.AddBack) : base::Json(nullptr);
  j["allowances"] = v.Allowances;
  j["qpdPct"] = v.QPDPct;
  j["restPct"] = v.RestPct;
  j["paid"] = v.Paid;
  j["estimate"] = v.Estimate;
  j["startMonth"] = v.StartMonth;
}

// Members the JSON lacks (or holds as null) keep the values they had, so a stored record is read
// over the defaults; a member of the wrong type is left as it was.
void from_json(const base::Json& j, Settings& v) {
  if (!j.is_object()) return;
  readKey(j, "local", v.Local);
  readKey(j, "rates", v.Rates);
  readKey(j, "threshold", v.Threshold);
  readKey(j, "taxRate", v.TaxRate);
  readKey(j, "levyRate", v.LevyRate);
  // An array replaces the earlier list as a whole, even when empty; elements that are not strings
  // are dropped.
  if (const base::Json* p = base::FindKey(j, "addBack"); p && p->is_array()) {
    std::vector<std::string> codes;
    for (const auto& c : *p)
      if (c.is_string()) codes.push_back(c.get<std::string>());
    v.AddBack = std::move(codes);
  }
  readKey(j, "allowances", v.Allowances);
  readKey(j, "qpdPct", v.QPDPct);
  readKey(j, "restPct", v.RestPct);
  readKey(j, "paid", v.Paid);
  readKey(j, "estimate", v.Estimate);
  readKey(j, "startMonth", v.StartMonth);
}

void to_json(base::Json& j, const Result& v) {
  j = base::Json::object();
  j["currencies"] = listOrNull(v.Currencies);
  j["byCurrency"] = v.ByCurrency;
  j["incomeUsd"] = v.IncomeUSD;
  j["foreignUsd"] = v.ForeignUSD;
  j["foreignShare"] = v.ForeignShare;
  j["basis"] = v.Basis;
  j["missingRates"] = listOrNull(v.MissingRates);
  if (v.Combined) j["combined"] = *v.Combined;
  if (v.HalfUSD) j["halfUsd"] = *v.HalfUSD;
  if (v.HalfLocal) j["halfLocal"] = *v.HalfLocal;
  j["taxes"] = listOrNull(v.Taxes);
  j["addBacks"] = listOrNull(v.AddBacks);
  j["notes"] = listOrNull(v.Notes);
}

void from_json(const base::Json& j, Result& v) {
  if (!j.is_object()) return;
  readKey(j, "currencies", v.Currencies);
  readKey(j, "byCurrency", v.ByCurrency);
  readKey(j, "incomeUsd", v.IncomeUSD);
  readKey(j, "foreignUsd", v.ForeignUSD);
  readKey(j, "foreignShare", v.ForeignShare);
  readKey(j, "basis", v.Basis);
  readKey(j, "missingRates", v.MissingRates);
  if (const base::Json* p = base::FindKey(j, "combined"); p && p->is_object()) v.Combined = p->get<Lines>();
  if (const base::Json* p = base::FindKey(j, "halfUsd"); p && p->is_object()) v.HalfUSD = p->get<Lines>();
  if (const base::Json* p = base::FindKey(j, "halfLocal"); p && p->is_object()) v.HalfLocal = p->get<Lines>();
  readKey(j, "taxes", v.Taxes);
  readKey(j, "addBacks", v.AddBacks);
  readKey(j, "notes", v.Notes);
}

bool IsDepreciation(const Account& a) { return depreciationText(a.Name) || depreciationText(a.Category); }

bool IsSalary(const Account& a) { return salaryText(a.Name) || salaryText(a.Category); }

// Judges by the name alone, not the category, and passes over income lines, so donations received
// as other income are not suggested.
bool Suggested(const Account& a) {
  if (incomeLine(a.Line)) return false;
  return matchesAny(a.Name, {"welfare", "entertain", "donation", "fine", "penalt", "gift", "club", "subscription",
                             "private", "provision", "bad debt", "loss on", "fair value"});
}

std::string fmtPct(double x) { return fmt::format("{:.1f}%", x); }

// The levy is a percentage of the tax, not of the profit. With a tax rate of 25 and a levy rate of
// 3, 1000 gives tax 250, levy 7.50 and total 257.50. A loss keeps its negative taxable amount but
// bears no tax.
Tax taxOf(std::string currency, double x, const Settings& s) {
  Tax t;
  t.Currency = std::move(currency);
  t.Taxable = cents(x);
  if (x > 0) {
    t.Tax = cents(s.TaxRate * x / 100);
    t.Levy = cents(s.LevyRate * t.Tax / 100);
  }
  t.Total = cents(t.Tax + t.Levy);
  return t;
}

// ZIG and ZWG count as one currency; other codes must be equal once base::CurrencyCode has been
// applied.
bool SameCurrency(std::string_view a, std::string_view b) {
  auto zig = [](const std::string& c) { return c == "ZIG" || c == "ZWG"; };
  std::string x = base::CurrencyCode(a), y = base::CurrencyCode(b);
  return x == y || (zig(x) && zig(y));
}

Result Compute(const std::vector<Account>& accounts, const Settings& given) {
  Settings s = given;
  if (base::TrimView(s.Local).empty()) s.Local = "ZIG";
  Result r;

  std::set<std::string> addBack;
  if (s.AddBack)
    for (const std::string& c : *s.AddBack) addBack.insert(base::ToUpper(base::TrimView(c)));
  // Listed codes on income lines are ignored. So are those on the TAX line, which is never
  // deducted in the profit below and would otherwise raise the taxable amount for nothing.
  auto addedBack = [&](const Account& a) {
    return addBack.count(base::ToUpper(a.Code)) && !incomeLine(a.Line) && a.Line != "TAX";
  };

  std::set<std::string> curs;
  for (const Account& a : accounts)
    for (const auto& [c, _] : a.Values) curs.insert(base::CurrencyCode(c));
  // The local currency goes by the ledger's own spelling of it, and so does its rate.
  for (const std::string& c : curs)
    if (SameCurrency(c, s.Local)) s.Local = c;
  // Gives an allowance the same spelling as the ledger's local currency; otherwise a ZIG allowance
  // would open a second column beside ZWG.
  auto allowanceCur = [&](const Allowance& al) {
    std::string c = base::CurrencyCode(al.Currency);
    return SameCurrency(c, s.Local) ? s.Local : c;
  };
  for (const Allowance& al : s.Allowances)
    if (al.Amount != 0 && !base::TrimView(al.Currency).empty()) curs.insert(allowanceCur(al));
  // USD first, then the local currency, then the rest in text order.
  auto rank = [&](const std::string& c) { return c == "USD" ? 0 : SameCurrency(c, s.Local) ? 1 : 2; };
  r.Currencies.assign(curs.begin(), curs.end());
  // The set is already in text order, and the sort must be stable to keep that order within a
  // rank.
  std::stable_sort(r.Currencies.begin(), r.Currencies.end(),
                   [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });

  for (const std::string& cur : r.Currencies) {
    Lines l;
    for (const Account& a : accounts) {
      double v = 0;
      for (const auto& [c, amount] : a.Values)
        if (base::SameCurrency(c, cur)) v += amount;
      // An account on any other line enters none of these totals and leaves the profit alone.
      // Depreciation falls under Other and is still deducted; only an add-back reverses it.
      if (incomeLine(a.Line)) l.Income += v;
      else if (a.Line == "COS") l.CostSales += v;
      else if (a.Line == "EXP" || a.Line == "INT") (IsSalary(a) ? l.Salaries : l.Other) += v;
      if (addedBack(a)) l.AddBack += v;
    }
    for (const Allowance& al : s.Allowances)
      if (allowanceCur(al) == cur) l.Allowances += al.Amount;
    // Income 1000 less costs of 600 gives profit 400; with 50 of those costs added back and an
    // allowance of 30, the taxable amount is 420.
    l.Profit = l.Income - l.CostSales - l.Salaries - l.Other;
    l.Taxable = l.Profit + l.AddBack - l.Allowances;
    r.ByCurrency[cur] = l;
  }
  // Filled before the rate checks, so the early returns below still carry the add-backs and the
  // figures per currency.
  for (const Account& a : accounts)
    if (addedBack(a)) r.AddBacks.push_back(AddBackRow{a.Code, a.Name, IsDepreciation(a), a.Values});

  // Rates are units of the currency per US dollar, so amounts are divided by them: 5000 at a rate
  // of 25 is 200 dollars. The exact code wins over its other spelling, and 0 means no rate was
  // found.
  auto rateOf = [&](const std::string& cur) -> double {
    if (cur == "USD") return 1;
    if (auto it = s.Rates.find(cur); it != s.Rates.end()) return it->second;
    for (const auto& [c, rate] : s.Rates)
      if (SameCurrency(c, cur)) return rate;
    return 0;
  };
  // A zero or negative rate counts as missing, which keeps the divisions below from dividing by
  // zero.
  for (const std::string& cur : r.Currencies)
    if (rateOf(cur) <= 0) r.MissingRates.push_back(cur);
  if (!r.MissingRates.empty()) {
    r.Notes.push_back("Enter the rate to the US dollar for " + base::Join(r.MissingRates, ", ") +
                      " (for ZiG, ZIMRA's rate) to apply the foreign-currency test.");
    return r;
  }

  // Everything but the local currency is foreign, US dollars included. Income of USD 300 and ZWG
  // 5000 at 25 makes 500 dollars, 300 of them foreign, a share of 60.0%.
  for (const std::string& cur : r.Currencies) {
    double usd = r.ByCurrency[cur].Income / rateOf(cur);
    r.IncomeUSD += usd;
    if (!SameCurrency(cur, s.Local)) r.ForeignUSD += usd;
  }
  // The share is rounded to one decimal before it is compared, so 50.04% becomes 50.0 and does not
  // exceed a threshold of 50.
  if (r.IncomeUSD > 0) r.ForeignShare = std::round(r.ForeignUSD / r.IncomeUSD * 1000) / 10;
  double threshold = s.Threshold > 0 ? s.Threshold : 50;
  if (r.ForeignShare > threshold) {
    r.Basis = "5050";
    // Checked again because the loop above covers only currencies that have figures; a ledger
    // purely in US dollars gets here without a local rate.
    double localRate = rateOf(s.Local);
    if (localRate <= 0) {
      r.MissingRates.push_back(s.Local);
      r.Notes.push_back("Foreign currency is " + fmtPct(r.ForeignShare) +
                        " of income, so the 50-50 basis applies: enter ZIMRA's ZiG rate to work out the ZiG half.");
      return r;
    }
    Lines c, hu, hl;
    for (const std::string& cur : r.Currencies) {
      const Lines& l = r.ByCurrency[cur];
      double k = rateOf(cur);
      c.Income += l.Income / k;
      c.CostSales += l.CostSales / k;
      c.Salaries += l.Salaries / k;
      c.Other += l.Other / k;
      c.Profit += l.Profit / k;
      c.AddBack += l.AddBack / k;
      c.Allowances += l.Allowances / k;
      c.Taxable += l.Taxable / k;
    }
    auto scaled = [](const Lines& l, double k) {
      // The values are positional, so their order has to follow the fields of Lines.
      return Lines{l.Income * k, l.CostSales * k, l.Salaries * k, l.Other * k,
                   l.Profit * k, l.AddBack * k,   l.Allowances * k, l.Taxable * k};
    };
    // One half stays in dollars and the other is turned into local currency: a combined taxable
    // amount of 1000 at a rate of 25 gives USD 500 and 12500 local.
    hu = scaled(c, 0.5);
    hl = scaled(c, 0.5 * localRate);
    r.Combined = c;
    r.HalfUSD = hu;
    r.HalfLocal = hl;
    r.Taxes.push_back(taxOf("USD", hu.Taxable, s));
    r.Taxes.push_back(taxOf(s.Local, hl.Taxable, s));
  } else {
    r.Basis = "TRADE";
    // Each currency is taxed by itself, so a loss in one does not reduce the tax in another.
    for (const std::string& cur : r.Currencies) r.Taxes.push_back(taxOf(cur, r.ByCurrency[cur].Taxable, s));
  }
  return r;
}

std::vector<std::string> qpdDates(const base::Civil& start) {
  std::vector<std::string> out;
  const std::array<std::pair<int, int>, 4> steps = {{{2, 20}, {5, 20}, {8, 20}, {11, 15}}};
  for (auto [months, day] : steps) {
    // Counts months from year 0 so that a due date can pass into the next year. A start in April
    // 2025 gives 24303 + 11 = 24314 for the last step, which is March 2026. The start day plays no
    // part.
    int m = start.year * 12 + (start.month - 1) + months;
    out.push_back(base::IsoDate(base::Civil{m / 12, m % 12 + 1, day}));
  }
  return out;
}

double monthsElapsed(const base::Civil& first, const base::Civil& last) {
  using namespace std::chrono;
  auto day = [](const base::Civil& c) {
    return sys_days{year{c.year} / month{unsigned(c.month)} / std::chrono::day{unsigned(c.day)}};
  };
  double hours = double(duration_cast<std::chrono::hours>(day(last) - day(first)).count());
  // Both end days count, hence the plus one: 1 January to 30 June 2025 is 181 days, or about 5.95
  // months.
  return (hours / 24 + 1) / 365.25 * 12;
}

Estimate EstimateYear(const Result& ytd, const std::vector<std::string>& due, std::string_view today, double months,
                      const Settings& s) {
  Estimate e;
  e.MonthsElapsed = std::round(months * 10) / 10;
  // Zero or negative months become 1 to avoid dividing by zero, and more than 12 become 12 so that
  // the remaining months never go negative.
  double m = months <= 0 ? 1 : std::min(months, 12.0);
  for (const Tax& t : ytd.Taxes) {
    double year;
    // An estimate entered for the currency replaces the projection; zero counts as not entered.
    // Otherwise the monthly average, changed by RestPct, fills the remaining months: 6000 after 6
    // months with RestPct 10 gives 6000 + 1.1 * 6 * 1000 = 12600.
    auto own = s.Estimate.find(t.Currency);
    if (own != s.Estimate.end() && own->second != 0) year = own->second;
    else year = t.Taxable + (1 + s.RestPct / 100) * (12 - m) * (t.Taxable / m);
    e.Taxable[t.Currency] = cents(year);
    e.Taxes.push_back(taxOf(t.Currency, e.Taxable[t.Currency], s));
    auto paid = s.Paid.find(t.Currency);
    e.Paid[t.Currency] = paid == s.Paid.end() ? 0 : paid->second;
  }
  // Any list without exactly four percentages is replaced by the default, since the loop below
  // reads four.
  std::vector<double> pcts = s.QPDPct.size() == 4 ? s.QPDPct : std::vector<double>{10, 25, 30, 35};
  double cum = 0;
  for (int n = 1; n <= 4; ++n) {
    QPD q;
    q.N = n;
    q.Due = n <= int(due.size()) ? due[n - 1] : "";
    q.Pct = pcts[n - 1];
    cum += q.Pct;
    q.Cumulative = cum;
    for (const Tax& t : e.Taxes) {
      q.Amount[t.Currency] = cents(t.Total * q.Pct / 100);
      // Taken from the cumulative percentage rather than by adding the rounded amounts, so
      // rounding differences do not build up.
      q.ToDate[t.Currency] = cents(t.Total * q.Cumulative / 100);
    }
    // Compares dates as text, which needs both as yyyy-mm-dd. A payment due today is still the
    // next one, and Next stays 0 once all have passed.
    if (e.Next == 0 && !q.Due.empty() && q.Due >= today) e.Next = n;
    e.QPDs.push_back(std::move(q));
  }
  if (e.Next != 0) {
    const QPD& q = e.QPDs[e.Next - 1];
    for (const Tax& t : e.Taxes) {
      // Of a total of 1000 with 35% due to date, 350 is owed: 100 paid leaves 250 due, while 400
      // paid shows 50 overpaid.
      double diff = q.ToDate.at(t.Currency) - e.Paid[t.Currency];
      if (diff >= 0) e.NextDue[t.Currency] = cents(diff);
      else e.Overpaid[t.Currency] = cents(-diff);
    }
  }
  return e;
}

}  // namespace lumeo::tax
