/*
 * Works out VAT periods and a monthly comparison of the VAT expected on income with the VAT
 * recorded, and guesses the role of accounts from their names. VATWorkings steps through calendar
 * months and looks up each month's figures by the key MonthKey builds, so the maps passed in must
 * use the same format. The guesses are plain text searches that VATWorkings does not call.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "plan/plan.h"

namespace lumeo::plan {

namespace {

base::Civil addMonths(base::Civil c, int n) {
  // Counts months from year 0, so year ends need no special case: December 2025 plus 1 is 24312,
  // which gives year 2026 and month 1. The day always becomes 1.
  int m = c.year * 12 + (c.month - 1) + n;
  return base::Civil{m / 12, m % 12 + 1, 1};
}

base::Civil lastOfMonth(base::Civil c) { return base::Civil{c.year, c.month, base::DaysInMonth(c.year, c.month)}; }

// Names such as "VAT-Output" and "vat_control.output" read as separate words.
std::string vatWords(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '-' || c == '_' || c == '.') c = ' ';
  return out;
}

}  // namespace

std::string MonthKey(const base::Civil& d) { return fmt::format("{:04d}-{:02d}", d.year, d.month); }

double StandardRate(const base::Civil& m) {
  return std::tie(m.year, m.month, m.day) < std::make_tuple(2026, 1, 1) ? 15.0 : 15.5;
}

std::pair<base::Civil, base::Civil> VATPeriod(std::string_view category, const base::Civil& date) {
  base::Civil m{date.year, date.month, 1};
  std::string cat = base::ToUpper(base::TrimView(category));
  if (cat == "A" || cat == "B") {
    // A periods end in odd months, B periods in even months.
    bool endsHere = (m.month % 2 == 1) == (cat == "A");
    // For category A, 14 April 2026 moves to May, and the period is 1 April to 31 May.
    if (!endsHere) m = addMonths(m, 1);
    return {addMonths(m, -1), lastOfMonth(m)};
  }
  return {m, lastOfMonth(m)};
}

std::vector<VATMonth> VATWorkings(const base::Civil& from, const base::Civil& to, const std::vector<VATIncome>& income,
                                  const std::map<std::string, double>& outputByMonth,
                                  const std::map<std::string, double>& inputByMonth, const VATSettings& settings) {
  std::set<std::string> nonStd;
  for (const std::string& c : settings.NonStd) nonStd.insert(base::ToUpper(c));
  auto valueAt = [](const std::map<std::string, double>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  };
  std::vector<VATMonth> out;
  base::Civil last{to.year, to.month, to.day};
  // m is the first of a month, so the month of to is included whatever its day; a from in a later
  // month than to gives no rows.
  for (base::Civil m{from.year, from.month, 1}; std::tie(m.year, m.month, m.day) <= std::tie(last.year, last.month, last.day);
       m = addMonths(m, 1)) {
    VATMonth r;
    r.Month = MonthKey(m);
    r.Rate = settings.Rate > 0 ? settings.Rate : StandardRate(m);
    for (const VATIncome& a : income) {
      double v = valueAt(a.Months, r.Month);
      (nonStd.count(base::ToUpper(a.Code)) ? r.OtherIncome : r.StdIncome) += v;
    }
    r.StdIncome = cents(r.StdIncome);
    r.OtherIncome = cents(r.OtherIncome);
    r.Expected = cents(r.Rate * r.StdIncome / 100);
    r.Output = cents(valueAt(outputByMonth, r.Month));
    r.Input = cents(valueAt(inputByMonth, r.Month));
    r.Difference = cents(r.Output - r.Expected);
    r.Net = cents(r.Output - r.Input);
    // The tolerance is one percent of the expected VAT, but at least 1: with 155 expected, a
    // difference of 1.50 passes and 1.60 is flagged.
    r.Flag = std::fabs(r.Difference) > std::max(1.0, std::fabs(r.Expected) / 100);
    out.push_back(std::move(r));
  }
  return out;
}

VATGuess SuggestVAT(std::string_view, std::string_view name) {
  // The added spaces let vat match as a whole word at either end of the name, while Private does
  // not match.
  std::string s = " " + base::ToLower(vatWords(name)) + " ";
  VATGuess g;
  if (s.find(" vat ") == std::string::npos && s.find("value added") == std::string::npos) return g;
  // Output wins when a name holds both words.
  if (s.find("output") != std::string::npos) g.Output = true;
  else if (s.find("input") != std::string::npos) g.Input = true;
  return g;
}

bool SuggestNonStd(std::string_view name) {
  // Hyphens are not replaced here as they are in SuggestVAT, hence the separate spellings.
  static const std::array<std::string_view, 12> phrases = {
      "zero rated", "zero-rated",  "zerorated",    "exempt",       "export",           "interest received",
      "interest income", "dividend", "exchange gain", "forex gain", "profit on disposal", "rental income residential"};
  std::string s = base::ToLower(name);
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return s.find(p) != std::string::npos; });
}

}  // namespace lumeo::plan
