/*
 * Builds position reports from account balances and a layout that assigns account codes to named
 * lines in sections. Build compares two days: collect merges the balances into one record per
 * company and code, the records go in code order onto layout lines or the unmapped row, and the
 * lines are summed into section totals, running subtotals and a control row. BuildMulti does the
 * same over a series of days, then calls Build on the last and first day for the currency amounts.
 * The functions at the end convert reports and multi-day rows to JSON and back.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/money.h"
#include "base/strings.h"
#include "position/position.h"

namespace lumeo::position {

namespace {

// Sums go through exact decimals, so that a total of many cent amounts shows the cents a person
// adds up rather than the binary remainder of each step.
double plus(double a, double b) { return (base::Decimal::FromDouble(a) + base::Decimal::FromDouble(b)).ToDouble(); }
double minus(double a, double b) { return (base::Decimal::FromDouble(a) - base::Decimal::FromDouble(b)).ToDouble(); }

// Half a cent is the limit in either direction: 0.01 and -0.01 count as an amount, 0.004 counts as
// zero.
bool live(double x) { return std::abs(x) > 0.005; }

// One account of the report, as collected from both days' balances.
struct Acct {
  std::string db, code, name;
  int type = 0;
  double today = 0, previous = 0;
  // The first currency named by a balance; since today's list is read first, today's currency wins
  // over the compare day's.
  std::string cur;
  // The home value is summed for today only, so there is no counterpart for the compare day.
  double orig = 0, origPrev = 0, origHome = 0;
  // Once set it stays set, and lineFX then leaves the account out.
  bool mixed = false;
};

// Accounts are found by company and code: a balance list that holds two companies keeps them apart.
struct AcctKey {
  std::string db, code;
  bool operator==(const AcctKey&) const = default;
};
struct AcctKeyHash {
  size_t operator()(const AcctKey& k) const {
    return std::hash<std::string>()(k.code) * 31 + std::hash<std::string>()(k.db);
  }
};

// The company is upper-cased, so two spellings of one database that differ only in case share a
// key; the account code is compared as it stands.
AcctKey keyOf(const Balance& b) { return {base::ToUpper(b.Database), b.Account}; }

// Code order, then company, for a stable order whatever the balances' order.
bool byCode(const Acct* a, const Acct* b) {
  if (a->code != b->code) return a->code < b->code;
  // Same folding as in keyOf, so two collected accounts never compare equal and the unstable
  // std::sort still gives one fixed order.
  return base::ToUpper(a->db) < base::ToUpper(b->db);
}

std::string sectionName(const std::string& code) { return SectionNames.at(code); }

struct Collected {
  std::vector<Acct> accounts;  // in the order first met
  std::string company, currency;
};

// The accounts of the daily position: today's balances first, then the compare day's.
Collected collect(const std::vector<Balance>& today, const std::vector<Balance>& previous, bool& fxKnown) {
  Collected c;
  // Holds positions, not pointers, because accounts can outgrow the reserved size when the compare
  // day brings further accounts.
  std::unordered_map<AcctKey, size_t, AcctKeyHash> at;
  c.accounts.reserve(today.size());
  auto take = [&](const Balance& b, bool isToday) {
    // The size before the push is the position the new account will get: with two accounts
    // collected, the third is stored under 2.
    auto [it, fresh] = at.try_emplace(keyOf(b), c.accounts.size());
    // Database spelling, name and type come from the first balance met; later balances of the
    // account only add amounts.
    if (fresh) {
      Acct a;
      a.db = b.Database;
      a.code = b.Account;
      a.name = b.Name;
      a.type = b.TypeID;
      c.accounts.push_back(std::move(a));
    }
    Acct& a = c.accounts[it->second];
    if (isToday) a.today = plus(a.today, b.Amount);
    else a.previous = plus(a.previous, b.Amount);
    // Only ever raised, and only by today's balances; the compare day has no say in it.
    if (isToday && b.FKnown) fxKnown = true;
    if (!b.FCur.empty()) {
      // A second currency marks the account as mixed, yet its amounts are still added: USD 100 and
      // EUR 50 give orig 150 under USD, a sum without a single currency, which is why lineFX skips
      // mixed accounts.
      if (a.cur.empty()) a.cur = b.FCur;
      else if (!base::SameCurrency(a.cur, b.FCur)) a.mixed = true;
      if (b.FMixed) a.mixed = true;
      if (isToday) {
        a.orig = plus(a.orig, b.FOrig);
        a.origHome = plus(a.origHome, b.FHome);
      } else {
        a.origPrev = plus(a.origPrev, b.FOrig);
      }
    } else if (b.FMixed) {
      // A balance can be flagged as mixed without naming a currency, so the flag is taken over
      // here as well.
      a.mixed = true;
    }
    if (c.company.empty()) c.company = b.Company;
    if (c.currency.empty()) c.currency = b.HomeCur;
  };
  // Today must come first: the name, type, currency, company and home currency are all taken from
  // the first balance that supplies them.
  for (const Balance& b : today) take(b, true);
  for (const Balance& b : previous) take(b, false);
  return c;
}

AccRow accRow(const Acct& a) {
  AccRow r;
  r.Account = a.code;
  r.Name = a.name;
  r.Type = a.type;
  r.Today = a.today;
  r.Previous = a.previous;
  r.Movement = minus(a.today, a.previous);
  r.Cur = a.cur;
  r.Orig = a.orig;
  r.OrigPrev = a.origPrev;
  r.OrigHome = a.origHome;
  r.Mixed = a.mixed;
  r.Database = a.db;
  return r;
}

// Line name to its position among the layout's lines; with a name that stands twice the first wins.
std::unordered_map<std::string, size_t> linesByName(const Layout& l) {
  std::unordered_map<std::string, size_t> m;
  for (size_t i = 0; i < l.Lines.size(); i++) m.try_emplace(l.Lines[i].Name, i);
  return m;
}

// The line an account sits on, or none.
std::optional<size_t> lineOf(const Layout& l, const std::unordered_map<std::string, size_t>& byName,
                             const std::string& code) {
  // Two steps, code to line name and line name to position. A code mapped to a name that no line
  // carries counts as unmapped too. The company plays no part, so the same code in two companies
  // lands on the same line.
  auto m = l.Map.find(code);
  if (m == l.Map.end()) return std::nullopt;
  auto it = byName.find(m->second);
  if (it == byName.end()) return std::nullopt;
  return it->second;
}

struct FXSum {
  double today = 0, previous = 0, home = 0;
};

// The currencies held on a line's accounts (mixed accounts left out), those held on neither day
// dropped, in code order.
std::vector<FXAmt> lineFX(const std::vector<AccRow>& accounts) {
  // The ordered map gives the code order, and the upper-cased key puts "usd" and "USD" into one
  // sum.
  std::map<std::string, FXSum> per;
  for (const AccRow& a : accounts) {
    if (a.Cur.empty() || a.Mixed) continue;
    FXSum& s = per[base::ToUpper(a.Cur)];
    s.today = plus(s.today, a.Orig);
    s.previous = plus(s.previous, a.OrigPrev);
    s.home = plus(s.home, a.OrigHome);
  }
  std::vector<FXAmt> out;
  // The test is on the summed original amounts, so +100 and -100 on two accounts cancel and drop
  // the currency, whatever its home value.
  for (const auto& [cur, s] : per)
    if (live(s.today) || live(s.previous)) out.push_back(FXAmt{cur, s.today, s.previous, s.home});
  return out;
}

Row totalRow(std::string kind, std::string label, std::string section, double today, double previous) {
  Row r;
  r.Kind = std::move(kind);
  r.Label = std::move(label);
  r.Section = std::move(section);
  r.Today = today;
  r.Previous = previous;
  r.Movement = minus(today, previous);
  return r;
}

}  // namespace

std::string Amount(double x) { return base::FormatAmount(x); }

Report Build(const Layout& l, const std::vector<Balance>& today, const std::vector<Balance>& previous,
             const base::Civil& day, const base::Civil& compareDay) {
  Report r;
  r.Database = l.Database;
  r.Title = l.Title;
  r.Date = base::IsoDate(day);
  r.CompareDate = base::IsoDate(compareDay);
  r.RunAt = base::Time::Now();

  Collected c = collect(today, previous, r.FXKnown);
  r.Company = c.company;
  r.Currency = c.currency;
  // The pointers reach into c.accounts, which must not grow or be reordered from here on.
  std::vector<const Acct*> order;
  order.reserve(c.accounts.size());
  for (const Acct& a : c.accounts) order.push_back(&a);
  std::sort(order.begin(), order.end(), byCode);

  // Runs parallel to l.Lines, so a position from linesByName is valid in both.
  std::vector<Row> lines(l.Lines.size());
  for (size_t i = 0; i < l.Lines.size(); i++) {
    lines[i].Kind = "L";
    lines[i].Label = l.Lines[i].Name;
    lines[i].Section = l.Lines[i].Section;
  }
  Row unmapped;
  unmapped.Kind = "U";
  unmapped.Label = std::string(kUnmappedLine);

  auto byName = linesByName(l);
  for (const Acct* a : order) {
    r.Accounts++;
    AccRow row = accRow(*a);
    // A mapped account is listed on its line even with zero on both days; BuildMulti lists only
    // those with an amount.
    if (auto at = lineOf(l, byName, a->code)) {
      r.Mapped++;
      Row& line = lines[*at];
      line.Today = plus(line.Today, a->today);
      line.Previous = plus(line.Previous, a->previous);
      line.Accounts.push_back(std::move(row));
      continue;
    }
    // Each unmapped account goes into this list, but only those with an amount on either day reach
    // the unmapped row. The push copies, as row may be moved from below.
    r.Unmapped.push_back(row);
    if (live(a->today) || live(a->previous)) {
      r.UnmappedLive++;
      unmapped.Today = plus(unmapped.Today, a->today);
      unmapped.Previous = plus(unmapped.Previous, a->previous);
      unmapped.Accounts.push_back(std::move(row));
    }
  }
  unmapped.Movement = minus(unmapped.Today, unmapped.Previous);

  std::map<std::string, std::map<std::string, FXSum>> sectionFX;
  // Has to run before the rows are assembled, because that loop moves the lines out.
  for (Row& line : lines) {
    line.Movement = minus(line.Today, line.Previous);
    line.FX = lineFX(line.Accounts);
    for (const FXAmt& f : line.FX) {
      FXSum& s = sectionFX[line.Section][f.Cur];
      s.today = plus(s.today, f.Today);
      s.previous = plus(s.previous, f.Previous);
      s.home = plus(s.home, f.Home);
    }
  }
  // Walking Sections gives the report's section order; sections without any currency are passed
  // over.
  for (const std::string& sec : Sections) {
    auto it = sectionFX.find(sec);
    if (it == sectionFX.end()) continue;
    position::FXHeld h{sec, sectionName(sec), {}};
    for (const auto& [cur, s] : it->second) h.Amounts.push_back(FXAmt{cur, s.today, s.previous, s.home});
    r.FXHeld.push_back(std::move(h));
  }

  // Two sums run side by side: run feeds the subtotals and leaves NONWC out, all feeds the control
  // row and includes it.
  double runToday = 0, runPrev = 0, allToday = 0, allPrev = 0;
  for (const std::string& sec : Sections) {
    r.Rows.push_back(totalRow("H", sectionName(sec), sec, 0, 0));
    double t = 0, p = 0;
    for (size_t i = 0; i < l.Lines.size(); i++) {
      if (l.Lines[i].Section != sec) continue;
      t = plus(t, lines[i].Today);
      p = plus(p, lines[i].Previous);
      // The line is moved away here, so its amounts are read first.
      r.Rows.push_back(std::move(lines[i]));
    }
    r.Rows.push_back(totalRow("T", "Total " + sectionName(sec), sec, t, p));
    allToday = plus(allToday, t);
    allPrev = plus(allPrev, p);
    // NONWC has already gone into the overall sum, but must not reach the running one.
    if (sec == "NONWC") continue;
    runToday = plus(runToday, t);
    runPrev = plus(runPrev, p);
    // The subtotals are cumulative. With RECV 500, LIAB -300 and SEMI 50 in that order, and
    // nothing before them, they read 500, 200 and 250.
    if (sec == "RECV") r.Rows.push_back(totalRow("P", std::string(kTotalCurrentAssets), "", runToday, runPrev));
    if (sec == "LIAB") r.Rows.push_back(totalRow("P", std::string(kLiquidityPosition), "", runToday, runPrev));
    if (sec == "SEMI") r.Rows.push_back(totalRow("P", std::string(kSemiLiquidPosition), "", runToday, runPrev));
  }
  // Copied rather than moved, since the control row still reads its amounts.
  r.Rows.push_back(unmapped);
  r.Rows.push_back(totalRow("C", std::string(kControlRow), "", plus(allToday, unmapped.Today),
                            plus(allPrev, unmapped.Previous)));
  if (r.Title.empty()) r.Title = r.Company;
  return r;
}

// balances[i] belongs to days[i], and the days should run from first to last, because a movement
// is the last value minus the first.
MultiReport BuildMulti(const Layout& l, const std::vector<base::Civil>& days,
                       const std::vector<std::vector<Balance>>& balances) {
  MultiReport r;
  r.Database = l.Database;
  r.Title = l.Title;
  r.RunAt = base::Time::Now();
  for (const base::Civil& d : days) r.Dates.push_back(base::IsoDate(d));
  const size_t n = days.size();

  struct Account {
    std::string db, code, name;
    std::vector<double> values;
  };
  std::vector<Account> accounts;
  std::unordered_map<AcctKey, size_t, AcctKeyHash> at;
  // Stops at the shorter of the two lists; days without a balance list keep zeros.
  for (size_t d = 0; d < n && d < balances.size(); d++) {
    for (const Balance& b : balances[d]) {
      auto [it, fresh] = at.try_emplace(keyOf(b), accounts.size());
      // An account gets a zero for each day at once, so one first met on the third day shows 0 for
      // the two before.
      if (fresh) accounts.push_back(Account{b.Database, b.Account, b.Name, std::vector<double>(n)});
      // The reference is taken after the push, which may have relocated the accounts.
      double& v = accounts[it->second].values[d];
      v = plus(v, b.Amount);
      if (r.Company.empty()) r.Company = b.Company;
      if (r.Currency.empty()) r.Currency = b.HomeCur;
    }
  }
  std::vector<const Account*> order;
  order.reserve(accounts.size());
  for (const Account& a : accounts) order.push_back(&a);
  std::sort(order.begin(), order.end(), [](const Account* a, const Account* b) {
    if (a->code != b->code) return a->code < b->code;
    return base::ToUpper(a->db) < base::ToUpper(b->db);
  });

  // Days in between don't count: 100, 130, 90 gives -10. A single day gives 0, and no days at all
  // must not index the vector.
  auto movement = [n](const std::vector<double>& v) { return n == 0 ? 0.0 : minus(v[n - 1], v[0]); };
  // Both vectors must hold n values.
  auto addInto = [n](std::vector<double>& into, const std::vector<double>& v) {
    for (size_t i = 0; i < n; i++) into[i] = plus(into[i], v[i]);
  };
  // One day is enough: 0, 250, 0 keeps the account visible though its movement is 0.
  auto anyLive = [](const std::vector<double>& v) { return std::any_of(v.begin(), v.end(), live); };

  std::vector<MultiRow> lines(l.Lines.size());
  for (size_t i = 0; i < l.Lines.size(); i++) {
    lines[i].Kind = "L";
    lines[i].Label = l.Lines[i].Name;
    lines[i].Section = l.Lines[i].Section;
    lines[i].Values.assign(n, 0);
  }
  MultiRow unmapped;
  unmapped.Kind = "U";
  unmapped.Label = std::string(kUnmappedLine);
  unmapped.Values.assign(n, 0);

  auto byName = linesByName(l);
  for (const Account* a : order) {
    r.Accounts++;
    MultiAcc row{a->code, a->name, a->values, movement(a->values)};
    if (auto li = lineOf(l, byName, a->code)) {
      r.Mapped++;
      // The amounts are added before the test, so the line's sums cover accounts that are not
      // listed under it.
      addInto(lines[*li].Values, a->values);
      if (anyLive(a->values)) lines[*li].Accounts.push_back(std::move(row));
      continue;
    }
    if (!anyLive(a->values)) continue;
    r.UnmappedLive++;
    addInto(unmapped.Values, a->values);
    unmapped.Accounts.push_back(std::move(row));
  }

  // Takes the values by copy, so run can go on growing after a subtotal is made from it; the
  // movement is worked out before they are moved into the row.
  auto total = [&](std::string kind, std::string label, std::string section, std::vector<double> values) {
    MultiRow t;
    t.Kind = std::move(kind);
    t.Label = std::move(label);
    t.Section = std::move(section);
    t.Movement = movement(values);
    t.Values = std::move(values);
    return t;
  };
  std::vector<double> run(n), all(n);
  for (const std::string& sec : Sections) {
    MultiRow h;
    h.Kind = "H";
    h.Label = sectionName(sec);
    h.Section = sec;
    r.Rows.push_back(std::move(h));
    std::vector<double> t(n);
    for (size_t i = 0; i < l.Lines.size(); i++) {
      if (l.Lines[i].Section != sec) continue;
      lines[i].Movement = movement(lines[i].Values);
      addInto(t, lines[i].Values);
      r.Rows.push_back(std::move(lines[i]));
    }
    addInto(all, t);
    r.Rows.push_back(total("T", "Total " + sectionName(sec), sec, t));
    if (sec == "NONWC") continue;
    addInto(run, t);
    if (sec == "RECV") r.Rows.push_back(total("P", std::string(kTotalCurrentAssets), "", run));
    if (sec == "LIAB") r.Rows.push_back(total("P", std::string(kLiquidityPosition), "", run));
    if (sec == "SEMI") r.Rows.push_back(total("P", std::string(kSemiLiquidPosition), "", run));
  }
  unmapped.Movement = movement(unmapped.Values);
  // Must come before the move below; with it the control row covers the sections and the unmapped
  // accounts.
  addInto(all, unmapped.Values);
  r.Rows.push_back(std::move(unmapped));
  r.Rows.push_back(total("C", std::string(kControlRow), "", all));
  if (r.Title.empty()) r.Title = r.Company;

  // The currencies of a period are those held on its last day, against its first.
  if (n > 0 && balances.size() >= n) {
    // A full two-day report is built, but only its currency data is used. With one day, both sides
    // are the same list.
    Report last = Build(l, balances[n - 1], balances[0], days[n - 1], days[0]);
    r.FXKnown = last.FXKnown;
    r.FXHeld = std::move(last.FXHeld);
    std::unordered_map<std::string, std::vector<FXAmt>> fxOf;
    for (Row& row : last.Rows)
      if (row.Kind == "L" && !row.FX.empty()) fxOf.try_emplace(row.Label, std::move(row.FX));
    for (MultiRow& row : r.Rows) {
      // Fx amounts go to layout lines only, even if a heading or total has the same label.
      if (row.Kind != "L") continue;
      if (auto it = fxOf.find(row.Label); it != fxOf.end()) row.FX = it->second;
    }
  }
  return r;
}

// Optional parts are left out when empty, and the threshold when 0, while an empty unmapped list
// is written as null.
void to_json(base::Json& j, const Report& r) {
  j = base::Json::object();
  j["database"] = r.Database;
  j["company"] = r.Company;
  j["title"] = r.Title;
  if (!r.Letterhead.empty()) j["letterhead"] = r.Letterhead;
  j["currency"] = r.Currency;
  j["date"] = r.Date;
  j["compareDate"] = r.CompareDate;
  j["rows"] = r.Rows;
  if (r.Unmapped.empty()) j["unmapped"] = nullptr;
  else j["unmapped"] = r.Unmapped;
  j["unmappedLive"] = r.UnmappedLive;
  j["accounts"] = r.Accounts;
  j["mapped"] = r.Mapped;
  if (!r.Warning.empty()) j["warning"] = r.Warning;
  j["runAt"] = r.RunAt;
  if (!r.Notes.empty()) j["notes"] = r.Notes;
  if (!r.Comment.empty()) j["comment"] = r.Comment;
  if (r.Threshold != 0) j["threshold"] = r.Threshold;
  j["fxKnown"] = r.FXKnown;
  if (!r.FXHeld.empty()) j["fxHeld"] = r.FXHeld;
  if (!r.NewAccounts.empty()) j["newAccounts"] = r.NewAccounts;
  if (!r.GroupNotes.empty()) j["groupNotes"] = r.GroupNotes;
}

namespace {

// How an absent or null key is treated rests with ReadMemberOrThrow, and to_json produces both.
template <class T>
void read(const base::Json& j, const char* key, T& out) {
  base::ReadMemberOrThrow(j, key, out);
}

}  // namespace

// The keys must match those in to_json; a new field needs a line in both to survive a round trip.
void from_json(const base::Json& j, Report& r) {
  read(j, "database", r.Database);
  read(j, "company", r.Company);
  read(j, "title", r.Title);
  read(j, "letterhead", r.Letterhead);
  read(j, "currency", r.Currency);
  read(j, "date", r.Date);
  read(j, "compareDate", r.CompareDate);
  read(j, "rows", r.Rows);
  read(j, "unmapped", r.Unmapped);
  read(j, "unmappedLive", r.UnmappedLive);
  read(j, "accounts", r.Accounts);
  read(j, "mapped", r.Mapped);
  read(j, "warning", r.Warning);
  read(j, "runAt", r.RunAt);
  read(j, "notes", r.Notes);
  read(j, "comment", r.Comment);
  read(j, "threshold", r.Threshold);
  read(j, "fxKnown", r.FXKnown);
  read(j, "fxHeld", r.FXHeld);
  read(j, "newAccounts", r.NewAccounts);
  read(j, "groupNotes", r.GroupNotes);
}

void to_json(base::Json& j, const MultiRow& r) {
  j = base::Json::object();
  j["kind"] = r.Kind;
  j["label"] = r.Label;
  if (!r.Section.empty()) j["section"] = r.Section;
  // Headings carry no amounts, so they get null instead of an empty list.
  if (r.Kind == "H") j["values"] = nullptr;
  else j["values"] = r.Values;
  j["movement"] = r.Movement;
  if (!r.Accounts.empty()) j["accounts"] = r.Accounts;
  if (!r.FX.empty()) j["fx"] = r.FX;
}

void from_json(const base::Json& j, MultiRow& r) {
  read(j, "kind", r.Kind);
  read(j, "label", r.Label);
  read(j, "section", r.Section);
  read(j, "values", r.Values);
  read(j, "movement", r.Movement);
  read(j, "accounts", r.Accounts);
  read(j, "fx", r.FX);
}

}  // namespace lumeo::position
