/*
 * Removes ticked intercompany amounts from a consolidated statement. Eliminate first indexes the
 * ticks by company, then walks the account rows once, collecting the negated amounts per row and
 * per line code. Only after that can it append the two columns, since line and total rows draw on
 * the finished sums wherever they stand. The statement is changed in place; the result carries the
 * list of amounts and the net effect on the check line.
 */
#include "plan/elim.h"

#include <algorithm>
#include <set>

#include "base/money.h"
#include "base/strings.h"

namespace lumeo::plan {

std::string CheckLineOf(std::string_view statement) {
  std::string code = base::ToUpper(statement);
  if (code == "BS_IFRS") return "NA";
  if (code == "IS_KLIP") return "PAT";
  if (code == "IS_IFRS") return "PFY";
  return "";
}

ElimResult Eliminate(stmt::Statement& s, const IC& ticks, const TotalFormulas& totals) {
  using base::Decimal;
  ElimResult out;
  out.CheckLine = CheckLineOf(s.Params.Statement);

  std::map<std::string, std::set<std::string>> sets;
  for (const auto& [company, codes] : ticks) {
    // Companies whose keys differ only in case share one set, and a code ticked twice counts once.
    std::set<std::string>& set = sets[base::ToUpper(company)];
    for (const std::string& code : codes) set.insert(base::ToUpper(base::TrimView(code)));
  }
  for (const auto& [_, set] : sets) out.Ticked += int(set.size());

  size_t total = s.Columns.size();
  for (size_t i = 0; i < s.Columns.size(); ++i)
    if (s.Columns[i].Key == "~TOTAL") total = i;
  // Without a group figure (the companies keep different home currencies) the eliminations would
  // add amounts of different currencies: the amounts are listed, but nothing is taken out.
  const bool split = total == s.Columns.size();

  // Each account row's own elimination, by row, and the sum per line.
  std::vector<Decimal> rowElim(s.Rows.size());
  std::map<std::string, Decimal> lineElim;
  for (size_t r = 0; r < s.Rows.size(); ++r) {
    const stmt::Row& row = s.Rows[r];
    if (row.Type != "A" || !row.Values) continue;
    Decimal e;
    std::string account = base::ToUpper(row.AccountCode);
    for (size_t c = 0; c < s.Columns.size() && c < row.Values->size(); ++c) {
      const stmt::Column& col = s.Columns[c];
      // Computed columns such as the total have a key starting with ~; only company columns are
      // searched.
      if (col.Key.starts_with("~")) continue;
      auto set = sets.find(base::ToUpper(col.Key));
      if (set == sets.end() || !set->second.contains(account)) continue;
      Decimal v = (*row.Values)[c];
      if (v.IsZero()) continue;
      // Builds the negated sum: 300 in one company and -280 in another give -20 for the row.
      e -= v;
      out.Lines.push_back(ICLine{col.Name, col.Key, row.AccountCode, row.Label, row.LineCode, v.ToDouble()});
    }
    rowElim[r] = e;
    lineElim[row.LineCode] += e;
  }

  // Re-adds a total from the line eliminations times their coefficients: -300 and -280 with
  // coefficients 1 and -1 give -20. Lines without eliminations add nothing, and a code without a
  // formula gives zero.
  auto formula = [&](const std::string& code) {
    Decimal sum;
    auto f = totals.find(code);
    if (f == totals.end()) return sum;
    for (const auto& [line, coef] : f->second) {
      auto l = lineElim.find(line);
      if (l != lineElim.end()) sum += Decimal::FromDouble(coef) * l->second;
    }
    return sum;
  };

  auto byAccount = [](const ICLine& a, const ICLine& b) {
    if (a.Account != b.Account) return a.Account < b.Account;
    return a.Company < b.Company;
  };
  if (split) {
    std::stable_sort(out.Lines.begin(), out.Lines.end(), byAccount);
    const std::string note = "The eliminations are left out as well, as they would add amounts of different currencies.";
    s.Warning = s.Warning.empty() ? note : s.Warning + " " + note;
    return out;
  }

  int seq = 1000;
  for (std::string_view key : {kElimKey, kAfterKey})
    s.Columns.push_back(stmt::Column{seq++, std::string(key), key == kElimKey ? "Eliminations" : "After eliminations"});

  for (size_t r = 0; r < s.Rows.size(); ++r) {
    stmt::Row& row = s.Rows[r];
    if (!row.Values || row.Type == "C") continue;
    Decimal x;
    if (row.Type == "A") {
      x = rowElim[r];
    } else if (row.Type == "L" || row.Type == "U") {
      auto l = lineElim.find(row.LineCode);
      if (l != lineElim.end()) x = l->second;
    } else if (row.Type == "T") {
      x = formula(row.LineCode);
    }
    // Rounding waits until here so that the sums per line and total are built from the full
    // amounts.
    x = x.Round(2);
    // Copied before the appends, which may move the row's values in memory. The two values must
    // follow the order of the columns added above.
    Decimal group = total < row.Values->size() ? (*row.Values)[total] : Decimal();
    row.Values->push_back(x);
    row.Values->push_back((group + x).Round(2));
  }

  if (!out.CheckLine.empty()) out.Imbalance = formula(out.CheckLine).Round(2).ToDouble();

  std::stable_sort(out.Lines.begin(), out.Lines.end(), byAccount);
  return out;
}

}  // namespace lumeo::plan
