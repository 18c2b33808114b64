/*
 * Sets the actual figures of accounts against a budget and lays them out as a statement. Compare
 * joins the two by upper-cased code, groups the accounts by line, then walks kLineOrder, giving
 * the account rows, their subtotal and the totals due after that line. Sums carry amounts only;
 * fill derives variances and percentages once a row's amounts are complete. The rest makes a
 * budget from past actuals, finds the start of a tax year and moves the comparison to and from
 * JSON.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <tuple>
#include "plan/plan.h"

namespace lumeo::plan {

namespace {

struct Total {
  std::string_view code;
  std::string_view after;
  std::array<int, 6> coef;  // over kLineOrder
};
// Each column belongs to the kLineOrder line at the same place, so the two must change together.
// With subtotals 1000, 600, 50, 200 and 30, PBT is 1000 - 600 + 50 - 200 - 30 = 220.
constexpr std::array<Total, 4> kTotals = {{
    {"GP", "COS", {1, -1, 0, 0, 0, 0}},
    {"OP", "EXP", {1, -1, 1, -1, 0, 0}},
    {"PBT", "INT", {1, -1, 1, -1, -1, 0}},
    {"PAT", "TAX", {1, -1, 1, -1, -1, -1}},
}};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

void addFigures(BVARow& to, const BVARow& from, double k) {
  to.Actual += k * from.Actual;
  to.Budget += k * from.Budget;
  to.YTDActual += k * from.YTDActual;
  to.YTDBudget += k * from.YTDBudget;
  to.Annual += k * from.Annual;
}

}  // namespace

std::string LineName(std::string_view code) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"REV", "Revenue"},         {"COS", "Cost of sales"},    {"GP", "Gross profit"}, {"OI", "Other income"},
      {"EXP", "Expenses"},        {"OP", "Operating profit"},  {"INT", "Interest"},    {"PBT", "Profit before tax"},
      {"TAX", "Tax"},             {"PAT", "Profit after tax"},
  };
  auto it = names.find(code);
  return it == names.end() ? std::string() : it->second;
}

int LinePos(std::string_view code) {
  for (size_t i = 0; i < kLineOrder.size(); ++i)
    if (kLineOrder[i] == code) return int(i);
  return -1;
}

double cents(double x) { return std::round(x * 100) / 100; }

// Keeps one decimal: 50 on a budget of 300 gives 166.67, rounded to 167, so 16.7. The absolute
// budget lets the result keep the variance's sign, and a zero budget gives 0 instead of a division
// by zero.
double pct(double variance, double budget) {
  if (budget == 0) return 0;
  return std::round(variance / std::fabs(budget) * 1000) / 10;
}

// Positive means favourable: costs of 80 against a budget of 100 give +20, income of 80 gives -20.
// An empty line stands for a total, which counts as income.
void fill(BVARow& row, std::string_view line) {
  bool income = line == "REV" || line == "OI" || line.empty();
  row.Variance = income ? row.Actual - row.Budget : row.Budget - row.Actual;
  row.YTDVariance = income ? row.YTDActual - row.YTDBudget : row.YTDBudget - row.YTDActual;
  row.VarPct = pct(row.Variance, row.Budget);
  row.YTDVarPct = pct(row.YTDVariance, row.YTDBudget);
}

BVA Compare(const std::vector<Account>& accounts, const Budget* budget, int month) {
  BVA out;
  out.Month = std::clamp(month, 1, 12);
  std::map<std::string, const std::vector<double>*> lookup;
  if (budget)
    for (const auto& [code, months] : budget->Accounts) lookup[upper(code)] = &months;
  out.Budgeted = !lookup.empty();

  std::set<std::string> seen;
  std::map<std::string, std::vector<BVARow>> byLine;
  for (const Account& a : accounts) {
    std::string key = upper(a.Code);
    seen.insert(key);
    auto it = lookup.find(key);
    const std::vector<double>* m = it == lookup.end() ? nullptr : it->second;
    // No budget for the account, or a list shorter than twelve months, reads as zero.
    auto at = [&](int i) { return m && i < int(m->size()) ? (*m)[i] : 0.0; };

    BVARow r;
    r.Kind = "A";
    r.Code = a.Code;
    r.Name = a.Name;
    r.Line = a.Line;
    r.Actual = a.Month.ToDouble();
    r.YTDActual = a.YTD.ToDouble();
    r.Budget = at(out.Month - 1);
    for (int i = 0; i < 12; ++i) {
      // For month 3 the year to date takes i = 0, 1 and 2, while Annual takes all twelve.
      if (i < out.Month) r.YTDBudget += at(i);
      r.Annual += at(i);
    }
    r.NoBudget = m == nullptr;
    // An account without any actual figures is not counted as lacking a budget.
    if (!m && (r.Actual != 0 || r.YTDActual != 0)) ++out.Missing;
    fill(r, a.Line);
    byLine[a.Line].push_back(std::move(r));
  }
  for (const auto& [code, _] : lookup)
    if (!seen.count(code)) out.Unused.push_back(code);

  std::array<BVARow, 6> subtotal;
  for (size_t li = 0; li < kLineOrder.size(); ++li) {
    std::string line(kLineOrder[li]);
    auto& rows = byLine[line];
    std::stable_sort(rows.begin(), rows.end(), [](const BVARow& x, const BVARow& y) { return x.Code < y.Code; });
    BVARow& l = subtotal[li];
    l.Kind = "L";
    l.Code = l.Line = line;
    l.Name = LineName(line);
    // Has to come before the rows are moved into out. The subtotal is filled even for a line
    // without accounts, since totals read it.
    for (const BVARow& r : rows) addFigures(l, r, 1);
    fill(l, line);
    if (!rows.empty()) {
      for (BVARow& r : rows) out.Rows.push_back(std::move(r));
      // Copied, not moved: later totals still need this subtotal.
      out.Rows.push_back(l);
    }
    for (const Total& t : kTotals) {
      if (t.after != line) continue;
      BVARow tr;
      tr.Kind = "T";
      tr.Code = std::string(t.code);
      tr.Name = LineName(t.code);
      // Subtotals of later lines are still zero here, so a total can draw only on lines up to its
      // after line.
      for (size_t k = 0; k < subtotal.size(); ++k)
        if (t.coef[k]) addFigures(tr, subtotal[k], t.coef[k]);
      fill(tr, "");
      out.Rows.push_back(std::move(tr));
    }
  }
  return out;
}

// A pctRaise of 5 turns a month of 200 into 210; a negative one lowers it.
Budget FromActuals(const std::map<std::string, std::array<double, 12>>& actuals, int year, int start, double pctRaise) {
  Budget b;
  b.Year = year;
  b.Start = start;
  for (const auto& [code, months] : actuals) {
    std::vector<double> v(12);
    for (int i = 0; i < 12; ++i) v[i] = cents(months[i] * (1 + pctRaise / 100));
    b.Accounts[code] = std::move(v);
  }
  return b;
}

// First day of the tax year that holds the date: with startMonth 4, a day in March 2024 gives 1
// April 2023, and 1 April 2024 gives itself. A month outside 1 to 12 counts as January.
base::Civil taxYear(const base::Civil& date, int startMonth) {
  if (startMonth < 1 || startMonth > 12) startMonth = 1;
  base::Civil first{date.year, startMonth, 1};
  bool after = std::tie(first.month, first.day) > std::tie(date.month, date.day);
  if (after) --first.year;
  return first;
}

void to_json(base::Json& j, const BVA& v) {
  j = base::Json::object();
  j["month"] = v.Month;
  j["rows"] = v.Rows;
  j["missing"] = v.Missing;
  j["unused"] = v.Unused.empty() ? base::Json(nullptr) : base::Json(v.Unused);
  j["budgeted"] = v.Budgeted;
}

void from_json(const base::Json& j, BVA& v) {
  base::ReadMemberOrThrow(j, "month", v.Month);
  if (auto* p = base::FindKey(j, "rows"); p && p->is_array()) v.Rows = p->get<std::vector<BVARow>>();
  base::ReadMemberOrThrow(j, "missing", v.Missing);
  // An empty list is written as null, which is no array and so leaves v.Unused as it was.
  if (auto* p = base::FindKey(j, "unused"); p && p->is_array()) v.Unused = p->get<std::vector<std::string>>();
  if (auto* p = base::FindKey(j, "budgeted"); p && p->is_boolean()) v.Budgeted = p->get<bool>();
}

}  // namespace lumeo::plan
