/*
 * Turns a computed liquidity record into a list of report tables holding titles, headers, rows,
 * totals and notes; no drawing happens here. LiquidityTables first settles the heading, footer and
 * currency in one common value, which each builder uses to start its table. The builders then fill
 * in columns and rows, and the order in which tables are appended is the order of the report. Most
 * figures are taken from the record as they stand; the foreign currency movement is worked out
 * here.
 */
#include <fmt/format.h>

#include "base/strings.h"
#include "export/exkit.h"
#include "export/liquidity.h"

namespace lumeo::export_ {

namespace {

constexpr const char* kAgeingBlurb =
    "An account with documents of different ages is counted in each band it has something open in, so the account "
    "counts can add to more than the number of accounts.";

// What every table of one statement shares: the heading name first under the title and the footer.
struct common {
  // An empty currency means none is known, and the builders then write words such as "home
  // currency" instead.
  std::string heading, footer, currency;

  Table table(std::string title, std::vector<std::string> lines) const {
    Table t;
    t.Title = std::move(title);
    t.Subtitle.push_back(heading);
    for (auto& l : lines) t.Subtitle.push_back(std::move(l));
    t.Footer = footer;
    return t;
  }
};

// Adds header and width together so the two lists stay the same length. Rows must then supply
// their cells in this same order.
void columns(Table& t, std::initializer_list<std::pair<std::string, double>> cols) {
  for (const auto& [h, w] : cols) {
    t.Headers.push_back(h);
    t.Widths.push_back(w);
  }
}

Table statement(const position::Liquidity& q, const common& c) {
  Table t = c.table("Liquidity statement",
                    {"As at " + longDate(q.Date) + ", compared with " + longDate(q.CompareDate) + ". Amounts in " +
                     (c.currency.empty() ? std::string("the home currency") : c.currency) + ", as booked."});
  for (const auto& l : q.Letterhead) t.Subtitle.push_back(l);
  t.Landscape = true;
  columns(t, {{"", 3.2}, {shortDate(q.Date), 1.3}, {shortDate(q.CompareDate), 1.3}, {"Movement", 1.3}, {"Remarks", 3}});
  for (const auto& r : q.Rows) {
    if (r.Kind == "H") {
      // The empty cells keep the row at five, in line with the headers.
      t.Rows.push_back({upperText(r.Label), {}, {}, {}, {}});
      // Group notes are found by section, not by label, and an empty note adds no row.
      if (auto n = q.GroupNotes.find(r.Section); n != q.GroupNotes.end() && !n->second.empty())
        t.Rows.push_back({"   Note: " + n->second, {}, {}, {}, {}});
      continue;
    }
    // Looked up by the bare label, before the indent is added. Rows that share a label therefore
    // show the same remark.
    auto rm = q.Remarks.find(r.Label);
    t.Rows.push_back({(r.Kind == "L" ? "   " : "") + r.Label, r.Today, r.Previous, r.Movement,
                      rm == q.Remarks.end() ? std::string() : rm->second});
  }
  // Adjustments fill only the column of the statement date; they have no earlier figure or
  // movement to show.
  if (!q.Adjust.empty()) {
    t.Rows.push_back({"ADJUSTMENTS (typed, not in the ledger)", {}, {}, {}, {}});
    for (const auto& a : q.Adjust) t.Rows.push_back({"   " + a.Label, a.Amount, {}, {}, {}});
    t.Rows.push_back({"Adjusted working capital", q.Adjusted, {}, {}, {}});
  }
  t.Notes = q.Notes;
  return t;
}

Table foreign(const position::Liquidity& q, const common& c) {
  Table t = c.table("Foreign currency held",
                    {"In its own currency, from the Klipboard ledger, with its " +
                     (c.currency.empty() ? std::string("home currency") : c.currency) + " value as booked."});
  columns(t, {{"Section", 3},
              {"Currency", 1},
              {shortDate(q.Date), 1.4},
              {shortDate(q.CompareDate), 1.4},
              {"Movement", 1.4},
              {(c.currency.empty() ? std::string("Home") : c.currency) + " as booked", 1.5}});
  // One row per currency, with the section named only on its first row. A section without amounts
  // adds nothing, so the table can end up without rows, and LiquidityTables then leaves it out.
  for (const auto& f : q.FXHeld)
    for (size_t i = 0; i < f.Amounts.size(); i++) {
      const auto& a = f.Amounts[i];
      // The movement is in the currency itself: 1,200 today against 1,000 before gives 200. The
      // last cell is the booked home value.
      t.Rows.push_back({i == 0 ? f.Label : std::string(), a.Cur, a.Today, a.Previous, a.Today - a.Previous, a.Home});
    }
  return t;
}

Table accounts(std::string title, std::string line, const std::vector<position::AccRow>& rows,
               const position::Liquidity& q, const common& c) {
  Table t = c.table(std::move(title), {std::move(line)});
  columns(t, {{"Account", 1.2}, {"Name", 3.5}, {shortDate(q.Date), 1.4}, {shortDate(q.CompareDate), 1.4}});
  for (const auto& a : rows) t.Rows.push_back({a.Account, a.Name, a.Today, a.Previous});
  // An empty list still gives a table, so the reader sees that there were no such accounts.
  if (rows.empty()) t.Rows.push_back({"", "None", {}, {}});
  return t;
}

Table mover(const position::Mover& m, std::string line, const common& c) {
  Table t = c.table(m.Label + " - today and week to date", {std::move(line)});
  columns(t, {{"Account", 1.2}, {"Name", 3.2}, {"Balance", 1.4}, {"Today", 1.3}, {"Week to date", 1.3}});
  for (const auto& a : m.Accounts) t.Rows.push_back({a.Account, a.Name, a.Balance, a.Today, a.WTD});
  // The totals come from the mover and are not added up from the rows above. The balance column
  // has no total.
  t.Totals = CellRow{"Total", "", {}, m.Today, m.WTD};
  t.TotalsAsValues = true;
  return t;
}

// Adds no table, the detail alone, or summary and detail. Without account rows nothing is added,
// even if a summary exists. lead goes in front of further text, so it must be empty or end with a
// space.
void ageing(std::vector<Table>& out, const std::optional<position::Ageing>& a, const std::string& name,
            const std::string& lead, const common& c) {
  if (!a || a->Rows.empty()) return;
  if (!a->Summary.empty()) {
    Table t = c.table(name + " - summary",
                      {"As at " + longDate(a->AsAt) + ", by days past the due date. " + lead + kAgeingBlurb});
    columns(t, {{"Days past due", 2.2}, {"Amount", 1.6}, {"Accounts", 1.0}});
    for (const auto& b : a->Summary) t.Rows.push_back({b.Label, b.Amount, std::to_string(b.Accounts)});
    // The count is left blank because the bands overlap: an account with items in two bands is
    // counted in both, so a sum would overstate the number of accounts.
    t.Totals = CellRow{"Total", a->Total, ""};
    t.TotalsAsValues = true;
    out.push_back(std::move(t));
  }
  Table t = c.table(name, {"As at " + longDate(a->AsAt) + ", by account, largest first, from the subledger. " + lead +
                           a->Note});
  columns(t, {{"Account", 3},
              {"Current", 1.1},
              {"1-30 days", 1.1},
              {"31-60 days", 1.1},
              {"61-90 days", 1.1},
              {"91-120 days", 1.1},
              {"Over 120 days", 1.1},
              {"Total", 1.2}});
  for (const auto& r : a->Rows) {
    // Trim drops the joining space when the account or the name is empty.
    CellRow row{base::Trim(r.Account + " " + r.Name)};
    // The headers name six bands between account and total, so Buckets, and Totals below, must
    // hold six values in that order to stay under them.
    for (double b : r.Buckets) row.emplace_back(b);
    row.emplace_back(r.Total);
    t.Rows.push_back(std::move(row));
  }
  CellRow tot{"Total"};
  for (double b : a->Totals) tot.emplace_back(b);
  tot.emplace_back(a->Total);
  t.Totals = std::move(tot);
  t.Landscape = true;
  t.TotalsAsValues = true;
  out.push_back(std::move(t));
}

}  // namespace

std::vector<Table> LiquidityTables(const position::Liquidity& q) {
  common c;
  c.heading = nz(q.Title, q.Company);
  c.footer = c.heading.empty() ? std::string("Confidential") : c.heading + "  \u00b7  Confidential";
  // A blank currency is left empty so that the builders' fallback wording applies.
  if (!base::TrimView(q.Currency).empty()) c.currency = q.Currency;

  std::vector<Table> out;
  out.push_back(statement(q, c));
  // This comes straight after the statement, or not at all. With it and both ageings in full the
  // report has eleven tables; without them it has six.
  if (Table f = foreign(q, c); !f.Rows.empty()) out.push_back(std::move(f));
  out.push_back(accounts("Cash and bank below zero",
                         "Cash and bank accounts with a credit balance on " + longDate(q.Date) + ".", q.Negative, q, c));
  out.push_back(accounts("Dormant cash and bank accounts",
                         "Not moved since " + longDate(q.DormantFrom) + " (seven days).", q.Dormant, q, c));
  // Shared by the two mover tables, whose week-to-date column starts on this day.
  std::string week = "Week from " + longDate(q.WeekFrom) + ".";
  out.push_back(mover(q.Revenue, week + " Revenue shown as a positive figure.", c));
  std::string lines;
  // Puts a comma before each name but the first, as in "A, B".
  for (size_t i = 0; i < q.LoanLines.size(); i++) lines += (i ? ", " : "") + q.LoanLines[i];
  out.push_back(mover(q.Loans, "Lines: " + lines + ". " + week, c));

  Table d = c.table("What moved working capital",
                    {"From " + longDate(q.CompareDate) + " to " + longDate(q.Date) + "."});
  columns(d, {{"", 3}, {"Amount", 1.4}, {"Note", 4}});
  for (const auto& r : q.Drivers) d.Rows.push_back({r.Label, r.Amount, r.Note});
  // The table is still produced when the drivers do not add up; the note under it tells the
  // reader.
  if (!q.DriversOK)
    d.Notes.push_back(
        "The drivers do not add up to the movement in working capital: check the control total on the daily "
        "position.");
  out.push_back(std::move(d));

  ageing(out, q.Ageing, "Receivables ageing", "", c);
  // The lead explains the sign to the reader; the amounts themselves are not changed here.
  ageing(out, q.Payables, "Payables ageing", "Payables shown negative. ", c);
  return out;
}

}  // namespace lumeo::export_
