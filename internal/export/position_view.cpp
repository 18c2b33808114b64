// The Treasury Position as the executive documents see it: the columns, rows and accounts of a
// daily or period report, its tiles and the sentences around the table.
#include <cmath>

#include <fmt/format.h>

#include "base/strings.h"
#include "export/position_docs.h"

namespace lumeo::export_ {
namespace {

bool live(double x) { return std::fabs(x) >= 0.005; }

// An empty list has no live value, so an unmapped period row without values is left out.
bool anyLive(const std::vector<double>& v) {
  for (double x : v)
    if (live(x)) return true;
  return false;
}

// A date that reads as one: its short form differs from the text itself.
bool isDate(std::string_view s) { return shortDate(s) != s; }

// The kind must match exactly, while an empty section or prefix accepts any. The prefix test lets
// a label carry further text after the words looked for.
bool matches(const std::string& kind, const std::string& section, const std::string& label,
             std::string_view wantKind, std::string_view wantSection, std::string_view prefix) {
  return kind == wantKind && (wantSection.empty() || section == wantSection) &&
         (prefix.empty() || std::string_view(label).starts_with(prefix));
}

// Walks the fixed section order rather than the map's, so notes follow that order and a note under
// an unknown section key is not shown. Each section with a note needs an entry in SectionNames,
// because at() throws without one.
std::vector<std::string> groupLines(const std::map<std::string, std::string>& notes) {
  std::vector<std::string> out;
  for (const std::string& sec : position::Sections) {
    auto it = notes.find(sec);
    if (it == notes.end()) continue;
    std::string note = base::Trim(it->second);
    if (note.empty()) continue;
    out.push_back(position::SectionNames.at(sec) + ": " + note);
  }
  return out;
}

}  // namespace

std::string footLeftFor(std::string_view title, std::string_view company) {
  // Blanks alone do not count as a title, but a title that is used keeps its own spacing.
  std::string label = base::TrimView(title).empty() ? std::string(company) : std::string(title);
  if (label.empty()) return "Confidential";
  return label + "  \u00b7  Confidential";
}

// Text that is not a date goes whole into the first line and leaves the second empty.
std::pair<std::string, std::string> dayCol(std::string_view date) {
  if (!isDate(date)) return {std::string(date), ""};
  return {longDate(date).substr(0, 3), shortDate(date)};
}

std::string shortDay(std::string_view date) {
  if (!isDate(date)) return std::string(date);
  // The cuts rely on the long form opening with the weekday and the short form with day and month:
  // "05 Mar 2026" cut to six characters is "05 Mar".
  return longDate(date).substr(0, 3) + " " + shortDate(date).substr(0, 6);
}

int moveTone(double m) { return m > 0.005 ? 1 : m < -0.005 ? -1 : 0; }

std::string moveSub(std::string_view suffix, double m) {
  if (std::fabs(m) < 0.005) return fmt::format("Unchanged {}", suffix);
  if (m > 0) return fmt::format("Up {} {}", position::Amount(m), suffix);
  // The word carries the direction, so the sign is turned before formatting: -500 reads "Down
  // 500.00", without the brackets of a negative amount.
  return fmt::format("Down {} {}", position::Amount(-m), suffix);
}

// Asks the lookup for three rows in a fixed order and skips those not found, so the number of
// tiles varies from one to four. Because the rows come through the callback, daily and period
// reports share the same tiles.
std::vector<pvKPI> kpisFrom(const rowLookup& find, std::string_view suffix, bool balanced, int accounts) {
  std::vector<pvKPI> out;
  struct Tile {
    const char* label;
    const char* kind;
    const char* section;
    const char* prefix;
  };
  for (const Tile& t : {Tile{"Cash and bank", "T", "CASH", ""},
                        Tile{"Current assets", "P", "", "Total Current Assets"},
                        Tile{"Liquidity position", "P", "", "Liquidity Position"}}) {
    rowFound f = find(t.kind, t.section, t.prefix);
    if (!f.found) continue;
    const double m = f.current - f.earlier;
    // The raw figure travels beside its formatted text so that the workbook can store a number.
    // With 112 now and 100 earlier, m is 12, the sub text starts "Up 12.00" and the tone is 1.
    out.push_back({t.label, position::Amount(f.current), moveSub(suffix, m), moveTone(m), f.current});
  }
  // posSheet compares the value with "Balanced" and "Check" to decide between text and number, so
  // these words must change in both places together.
  out.push_back({"Control check", balanced ? "Balanced" : "Check",
                 balanced ? fmt::format("All {} accounts included", accounts) : "The control total is not nil",
                 balanced ? 1 : -1, 0});
  return out;
}

std::vector<std::string> fxLines(const position::Report& r) {
  std::vector<std::string> out;
  const std::string on = shortDate(r.CompareDate);
  for (const position::FXHeld& h : r.FXHeld) {
    // A holding with two currencies gives two lines under the same label, each with its own home
    // value and its own previous balance.
    for (const position::FXAmt& a : h.Amounts) {
      out.push_back(fmt::format("{}: {} {} ({} {}), was {} {} on {}", h.Label, a.Cur, base::FormatAmount(a.Today),
                                r.Currency, base::FormatAmount(a.Home), a.Cur, base::FormatAmount(a.Previous), on));
    }
  }
  return out;
}

std::vector<std::string> commentLines(std::string_view comment) {
  std::vector<std::string> out;
  for (const std::string& line : base::Split(base::Trim(comment), "\n")) {
    std::string t = base::Trim(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Copies the report into a view in one pass over its rows, then derives tiles, currency lines and
// notes. Rows may be dropped on the way, so an index into the view is not an index into the
// report.
std::pair<posView, rowAccounts> dailyView(const position::Report& r) {
  posView v;
  rowAccounts accounts;
  v.company = r.Company;
  v.title = r.Title;
  v.letter = r.Letterhead;
  v.currency = r.Currency;
  v.notes = r.Notes;
  v.comment = r.Comment;
  v.kicker = "Daily Treasury Position";
  v.period = "As at " + longDate(r.Date) + "  \u00b7  compared with " + shortDate(r.CompareDate);
  v.movement = true;
  v.cols = {{"Today", dayCol(r.Date).second}, {"Previous", dayCol(r.CompareDate).second}, {"Movement", ""}};

  bool balanced = true;
  for (const position::Row& row : r.Rows) {
    if (row.Kind == "U" && !live(row.Today) && !live(row.Previous)) continue;
    // Either day being off nil marks the whole report as unbalanced, not just today.
    if (row.Kind == "C" && (live(row.Today) || live(row.Previous))) balanced = false;
    if (row.Kind == "L" || row.Kind == "U") {
      for (const position::AccRow& a : row.Accounts) {
        if (!live(a.Today) && !live(a.Previous)) continue;
        // The row is pushed after this loop, so the present size is the index it will get. Pushing
        // the row first would file its accounts under the next one. The lookup also creates the
        // entry, hence lines without live accounts have none.
        accounts[v.rows.size()].push_back({a.Account, a.Name, {a.Today, a.Previous, a.Movement}});
      }
    }
    v.rows.push_back({row.Kind, row.Label, {row.Today, row.Previous, row.Movement}});
  }

  // The search runs over the report's own rows, since view rows keep no section, and the first
  // match wins. It holds r by reference and is used only during this call.
  rowLookup find = [&r](std::string_view kind, std::string_view section, std::string_view prefix) {
    for (const position::Row& row : r.Rows) {
      if (matches(row.Kind, row.Section, row.Label, kind, section, prefix)) return rowFound{true, row.Today, row.Previous};
    }
    return rowFound{};
  };
  v.kpis = kpisFrom(find, "on " + shortDay(r.CompareDate), balanced, r.Accounts);
  v.fx = fxLines(r);
  v.groups = groupLines(r.GroupNotes);
  v.basis = fmt::format(
      "Basis: closing balances in {} from the Klipboard general ledger at the end of each day; debit balances are "
      "positive and credit balances are shown in brackets. {} accounts, {} mapped to report lines.",
      r.Currency, r.Accounts, r.Mapped);
  if (!r.Warning.empty()) v.basis += " Note: " + r.Warning;
  return {std::move(v), std::move(accounts)};
}

// Follows the same steps as dailyView with one column per date. Group notes and foreign currency
// stay unset, so both writers pass over those blocks.
std::pair<posView, rowAccounts> periodView(const position::MultiReport& r) {
  posView v;
  rowAccounts accounts;
  v.company = r.Company;
  v.title = r.Title;
  v.letter = r.Letterhead;
  v.currency = r.Currency;
  v.notes = r.Notes;
  v.comment = r.Comment;
  v.kicker = "Treasury Position - daily over a period";
  v.movement = true;
  v.landscape = true;
  // Counts days, without the movement. posSheet does not use it and keeps the whole period in one
  // table.
  v.chunk = 10;
  if (!r.Dates.empty()) {
    v.period = fmt::format("{} to {}  \u00b7  {} working days", longDate(r.Dates.front()), longDate(r.Dates.back()),
                           r.Dates.size());
  }
  for (const std::string& d : r.Dates) v.cols.push_back(dayCol(d));
  v.cols.push_back({"Movement", "first to last"});

  // Takes the values by copy, so the report stays unchanged, and puts the movement last to line up
  // with the column added after the dates.
  auto withMovement = [](std::vector<double> vals, double movement) {
    vals.push_back(movement);
    return vals;
  };
  bool balanced = true;
  for (const position::MultiRow& row : r.Rows) {
    if (row.Kind == "U" && !anyLive(row.Values)) continue;
    if (row.Kind == "C" && anyLive(row.Values)) balanced = false;
    if (row.Kind == "L" || row.Kind == "U") {
      for (const position::MultiAcc& a : row.Accounts) {
        std::vector<double> vals = withMovement(a.Values, a.Movement);
        // The movement is tested too, whereas the row test above looks at the day values alone.
        if (!anyLive(vals)) continue;
        accounts[v.rows.size()].push_back({a.Account, a.Name, std::move(vals)});
      }
    }
    v.rows.push_back({row.Kind, row.Label, withMovement(row.Values, row.Movement)});
  }

  const size_t days = r.Dates.size();
  rowLookup find = [&r, days](std::string_view kind, std::string_view section, std::string_view prefix) {
    for (const position::MultiRow& row : r.Rows) {
      // A row without exactly one value per day cannot give a first and last day. The test also
      // keeps back() and front() off an empty list.
      if (days == 0 || row.Values.size() != days) continue;
      if (matches(row.Kind, row.Section, row.Label, kind, section, prefix))
        return rowFound{true, row.Values.back(), row.Values.front()};
    }
    return rowFound{};
  };
  // Without dates there is no first day to name, and front() on an empty list would be undefined.
  v.kpis = kpisFrom(find, days ? "since " + shortDay(r.Dates.front()) : std::string(), balanced, r.Accounts);
  v.basis = fmt::format(
      "Basis: closing balances in {} from the Klipboard general ledger at the end of each day shown (Sundays are "
      "left out unless chosen); debit balances are positive and credit balances are shown in brackets. Movement "
      "is the last day less the first day. {} accounts, {} mapped to report lines.",
      r.Currency, r.Accounts, r.Mapped);
  return {std::move(v), std::move(accounts)};
}

}  // namespace lumeo::export_
