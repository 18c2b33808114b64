/*
 * Turns the rows of a finished report into its commentary sentences. Both MakeNotes methods reduce
 * the rows to moveLine records, pick out the working capital and control figures and pass them to
 * buildNotes, which sorts the lines by size of movement and words them with the help of change and
 * mainAccount. Rows, dates and UnmappedLive have to be filled before the call, and each call
 * replaces Notes as a whole.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/time.h"
#include "position/position.h"

namespace lumeo::position {

namespace {

constexpr double kDefaultThreshold = 50000;
constexpr size_t kMaxLineSentences = 8;

// Amount prints "-" below half a cent, so a movement that counts here also shows as a figure in
// the text.
bool moved(double x) { return std::abs(x) >= 0.005; }

std::vector<moveAcc> moveAccs(const std::vector<AccRow>& accounts) {
  std::vector<moveAcc> out;
  out.reserve(accounts.size());
  for (const AccRow& a : accounts) out.push_back(moveAcc{a.Account, a.Name, a.Movement});
  return out;
}

std::vector<moveAcc> moveAccs(const std::vector<MultiAcc>& accounts) {
  std::vector<moveAcc> out;
  out.reserve(accounts.size());
  for (const MultiAcc& a : accounts) out.push_back(moveAcc{a.Account, a.Name, a.Movement});
  return out;
}

moveLine line(std::string label, std::string section, double prev, double now, std::vector<moveAcc> accs = {}) {
  moveLine m;
  m.label = std::move(label);
  m.section = std::move(section);
  m.prev = prev;
  m.now = now;
  m.accs = std::move(accs);
  return m;
}

// substr clips at the end of s, so a text shorter than p simply compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string dayName(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::string(day);
  auto d = base::ParseIsoDate(day);
  if (!d) return std::string(day);
  using namespace std::chrono;
  year_month_day ymd{year(d->year), month(unsigned(d->month)), std::chrono::day(unsigned(d->day))};
  // A date can have the right shape and still not exist, such as 30 February; it is then given
  // back as it came.
  if (!ymd.ok()) return std::string(day);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // c_encoding counts from Sunday as 0, the order of kDays: 2024-09-03 gives 2, so "Tue".
  unsigned wd = weekday(sys_days(ymd)).c_encoding();
  return fmt::format("{} {:02d} {}", kDays[wd], d->day, kMonths[d->month - 1]);
}

std::string change(double start, double end) {
  double diff = end - start;
  // Neither end is a credit balance, so plain rising and falling fits. buildNotes calls this for
  // real movements, so the "fell" branch does not meet a difference of nil there.
  if (start >= -0.005 && end >= -0.005) {
    if (diff > 0) return "rose by " + Amount(diff);
    return "fell by " + Amount(-diff);
  }
  // One end is a debit and the other a credit, as the first test has failed. The sign is kept
  // here: 10,000 to -15,000 reads "moved by (25,000.00)".
  if (start > 0.005 || end > 0.005) return "moved by " + Amount(diff);
  // What remains is credit on at least one end and no debit on the other. A lower number is then a
  // larger credit: -100,000 to -160,000 grew by 60,000.
  if (diff < 0) return "credit balance grew by " + Amount(-diff);
  return "credit balance reduced by " + Amount(diff);
}

std::string mainAccount(const std::vector<moveAcc>& accs, double start, double end) {
  // With a single account the line's own sentence already tells the whole movement.
  if (accs.size() < 2) return {};
  double move = end - start;
  const moveAcc* best = nullptr;
  for (const moveAcc& a : accs) {
    // A positive product means the account moved in the same direction as the line; accounts that
    // moved against it or stood still cannot have driven it.
    if (a.mv * move <= 0) continue;
    if (!best || std::abs(a.mv) > std::abs(best->mv)) best = &a;
  }
  if (!best) return {};
  // The share is taken of the net movement. For a move of 100,000 an account with 80,000 is
  // "Mainly", one with 40,000 is "Largest", as it stays below 50,000.
  const char* word = std::abs(best->mv) >= std::abs(move) / 2 ? "Mainly" : "Largest";
  return fmt::format(" {} {} {}: {}.", word, best->code, base::Trim(best->name), Amount(best->mv));
}

std::vector<std::string> buildNotes(const moveLine* workingCapital, const std::vector<moveLine>& rows,
                                    int unmappedLive, std::string_view period, double threshold, double control) {
  if (threshold <= 0) threshold = kDefaultThreshold;
  std::vector<std::string> notes;

  if (workingCapital) {
    // A period phrase ends in its own comma, which the sentence of a move writes itself.
    std::string_view phrase = period;
    if (!phrase.empty() && phrase.back() == ',') phrase.remove_suffix(1);
    const moveLine& wc = *workingCapital;
    // This sentence writes no comma after the period, so it takes the text with its own comma
    // still on.
    if (!moved(wc.now - wc.prev))
      notes.push_back(fmt::format("The liquidity position is unchanged {} at {}.", period, Amount(wc.now)));
    else
      notes.push_back(fmt::format("The liquidity position (net working capital) {} {}, from {} to {}.",
                                  change(wc.prev, wc.now), phrase, Amount(wc.prev), Amount(wc.now)));
  }

  std::vector<const moveLine*> order;
  order.reserve(rows.size());
  for (const moveLine& r : rows) order.push_back(&r);
  // The largest movement comes first, whatever its sign; the stable sort leaves equal movements in
  // report order.
  std::stable_sort(order.begin(), order.end(), [](const moveLine* a, const moveLine* b) {
    return std::abs(a->now - a->prev) > std::abs(b->now - b->prev);
  });

  // Lines beyond the sentences are told apart by their size: those below the threshold moved
  // less, those past the last sentence moved by the threshold or more.
  size_t written = 0;
  int smaller = 0, larger = 0;
  for (const moveLine* r : order) {
    double move = r->now - r->prev;
    // NONWC lines get no sentence and enter neither count.
    if (!moved(move) || r->section == "NONWC") continue;
    if (std::abs(move) < threshold) {
      smaller++;
      continue;
    }
    // With 11 lines at or above the threshold, the first 8 are written out and the other 3 are
    // counted in one closing sentence.
    if (written >= kMaxLineSentences) {
      larger++;
      continue;
    }
    std::string s = fmt::format("{} {}, from {} to {}.", r->label, change(r->prev, r->now), Amount(r->prev),
                                Amount(r->now));
    s += mainAccount(r->accs, r->prev, r->now);
    if (!r->bigDay.empty())
      s += fmt::format(" The biggest one-day change was on {} ({}).", r->bigDay, Amount(r->bigDayMv));
    notes.push_back(std::move(s));
    written++;
  }
  // No sentence written also means larger is 0, since that count starts after the eighth sentence.
  if (written == 0) {
    if (smaller == 0) notes.push_back("No report line moved.");
    else
      notes.push_back(fmt::format("No report line moved by more than {}; {} {} smaller {}.", Amount(threshold), smaller,
                                  smaller == 1 ? "line had a" : "lines had", smaller == 1 ? "movement" : "movements"));
  } else {
    if (larger > 0)
      notes.push_back(fmt::format("{} further {} by {} or more{}.", larger, larger == 1 ? "line moved" : "lines moved",
                                  Amount(threshold), larger == 1 ? "" : " each"));
    if (smaller > 0)
      notes.push_back(fmt::format("{} other {} by less than {}{}.", smaller, smaller == 1 ? "line moved" : "lines moved",
                                  Amount(threshold), smaller == 1 ? "" : " each"));
  }

  if (unmappedLive > 0)
    notes.push_back(fmt::format(
        "{} with a balance {} not mapped to a report line yet; {} shown under Unmapped accounts.",
        unmappedLive == 1 ? "1 account" : fmt::format("{} accounts", unmappedLive), unmappedLive == 1 ? "is" : "are",
        unmappedLive == 1 ? "it is" : "they are"));
  if (moved(control))
    notes.push_back(fmt::format("The control total is {} instead of nil - the figures should be checked before use.",
                                Amount(control)));
  return notes;
}

void Report::MakeNotes(double threshold) {
  Threshold = threshold;
  std::optional<moveLine> wc;
  double control = 0;
  std::vector<moveLine> rows;
  for (const Row& r : Rows) {
    // The prefix keeps other P rows, such as the semi-liquid position, from being taken for the
    // working capital.
    if (r.Kind == "P" && startsWith(r.Label, "Liquidity Position")) wc = line(r.Label, "", r.Previous, r.Today);
    else if (r.Kind == "C") control = r.Today;
    else if (r.Kind == "L" || r.Kind == "U")
      rows.push_back(line(r.Label, r.Section, r.Previous, r.Today, moveAccs(r.Accounts)));
  }
  Notes = buildNotes(wc ? &*wc : nullptr, rows, UnmappedLive, "since " + dayName(CompareDate), threshold, control);
}

void MultiReport::MakeNotes(double threshold) {
  Threshold = threshold;
  const size_t n = Dates.size();
  // front() and back() below need at least one day; clearing also drops notes from an earlier
  // call.
  if (n == 0) {
    Notes.clear();
    return;
  }
  std::optional<moveLine> wc;
  double control = 0;
  std::vector<moveLine> rows;
  for (const MultiRow& r : Rows) {
    // Rows without one value per day, such as headings, have nothing to compare, and the indexing
    // by day below relies on the full count.
    if (r.Values.size() != n) continue;
    if (r.Kind == "P" && startsWith(r.Label, "Liquidity Position")) {
      wc = line(r.Label, "", r.Values.front(), r.Values.back());
    } else if (r.Kind == "C") {
      // Reports the day on which the control was furthest from nil, sign kept: 0, -120, 40 gives
      // -120.
      for (double v : r.Values)
        if (std::abs(v) > std::abs(control)) control = v;
    } else if (r.Kind == "L" || r.Kind == "U") {
      moveLine m = line(r.Label, r.Section, r.Values.front(), r.Values.back(), moveAccs(r.Accounts));
      // With two days the one-day change is the whole movement, so naming it would add nothing.
      if (n > 2) {
        double best = 0;
        for (size_t i = 1; i < n; i++) {
          double c = r.Values[i] - r.Values[i - 1];
          // Values 100, 130, 90, 95 change by 30, -40 and 5, so the third date is named with -40.
          // Of two equal changes the earlier day stays.
          if (moved(c) && std::abs(c) > std::abs(best)) {
            best = c;
            m.bigDay = dayName(Dates[i]);
          }
        }
        m.bigDayMv = best;
      }
      rows.push_back(std::move(m));
    }
  }
  std::string period = "over the period, " + dayName(Dates.front()) + " to " + dayName(Dates.back()) + ",";
  Notes = buildNotes(wc ? &*wc : nullptr, rows, UnmappedLive, period, threshold, control);
}

}  // namespace lumeo::position
