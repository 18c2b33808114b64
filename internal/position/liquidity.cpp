/*
 * Derives the liquidity view of a finished daily report: its working capital rows, overdrawn and
 * unmoved cash accounts, revenue, shareholder loans, and a bridge explaining the change in working
 * capital. BuildLiquidity does this in one pass over its inputs and touches no settings. The
 * report's rows are scanned first, because the adjusted figure and the bridge need the totals
 * found there. Receivable and payable ages are grouped by BracketFor and Summarise, and the
 * loaders at the end treat unreadable settings as unsaved.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "position/position.h"

namespace lumeo::position {

namespace {

// Exact decimal sums, as in the daily position, so that the bridge adds up to the cent.
double plus(double a, double b) { return (base::Decimal::FromDouble(a) + base::Decimal::FromDouble(b)).ToDouble(); }
double minus(double a, double b) { return (base::Decimal::FromDouble(a) - base::Decimal::FromDouble(b)).ToDouble(); }

// These three sections make up working capital; the other two enter the liquidity view only
// through their movements in the bridge.
bool isWorkingCapitalSection(std::string_view s) { return s == "CASH" || s == "RECV" || s == "LIAB"; }

// Balances summed per account code.
std::unordered_map<std::string, double> byAccount(const std::vector<Balance>& bs) {
  // A code can occur in several rows, so they are added up; the first one starts from the zero
  // that the map creates.
  std::unordered_map<std::string, double> m;
  m.reserve(bs.size());
  for (const Balance& b : bs) m[b.Account] = plus(m[b.Account], b.Amount);
  return m;
}

bool earlier(const base::Civil& a, const base::Civil& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// An account missing on a day had no balance then, so it counts as nil.
double at(const std::unordered_map<std::string, double>& m, const std::string& code) {
  auto it = m.find(code);
  return it == m.end() ? 0 : it->second;
}

// "2024-02-02" as "02 Feb 2024"; any other text as it is.
std::string longDate(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::string(day);
  auto d = base::ParseIsoDate(day);
  if (!d) return std::string(day);
  using namespace std::chrono;
  year_month_day ymd{year(d->year), month(unsigned(d->month)), std::chrono::day(unsigned(d->day))};
  // A text in the right shape may still name an impossible day, such as 30 February; it is
  // returned unchanged, and the month index below stays within the table.
  if (!ymd.ok()) return std::string(day);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{:02d} {} {:04d}", d->day, kMonths[d->month - 1], d->year);
}

// The value saved under exactly key, or empty.
std::string setting(const base::Ctx& ctx, Settings& s, const std::string& key) {
  // A failed read looks the same as a setting that was never saved. The liquidity view then goes
  // without it, unlike Load, which passes the error on.
  auto all = s.GetSettings(ctx, key);
  if (!all) return {};
  auto it = all->find(key);
  return it == all->end() ? std::string() : it->second;
}

// value parsed into out; false (out untouched) when it is empty or not of out's shape.
template <class T>
bool parse(const std::string& value, T& out) {
  if (value.empty()) return false;
  // Decoding goes into a fresh value first, so text that fails halfway can't leave out partly
  // filled.
  T v;
  if (!base::DecodeJson(value, v)) return false;
  out = std::move(v);
  return true;
}

// The value saved for a day; nothing for a text that is not a day, which no key can hold.
template <class Key>
std::string daySetting(const base::Ctx& ctx, Settings& s, std::string_view db, std::string_view day, Key key) {
  auto d = base::ParseIsoDate(day);
  // The text must be exactly what its date formats back to. Otherwise a loosely written day could
  // reach the setting of a day the caller didn't spell.
  if (!d || base::IsoDate(*d) != day) return {};
  return setting(ctx, s, key(db, *d));
}

}  // namespace

void to_json(base::Json& j, const Mover& m) {
  j = base::Json::object();
  j["label"] = m.Label;
  j["today"] = m.Today;
  j["wtd"] = m.WTD;
  // An empty list is written as null; from_json accepts only an array here and so leaves its list
  // as it was.
  if (m.Accounts.empty()) j["accounts"] = nullptr;
  else j["accounts"] = m.Accounts;
}

// A key that is missing or has the wrong type leaves its field unchanged instead of failing the
// whole object.
void from_json(const base::Json& j, Mover& m) {
  if (const base::Json* v = base::FindKey(j, "label"); v && v->is_string()) v->get_to(m.Label);
  if (const base::Json* v = base::FindKey(j, "today"); v && v->is_number()) v->get_to(m.Today);
  if (const base::Json* v = base::FindKey(j, "wtd"); v && v->is_number()) v->get_to(m.WTD);
  if (const base::Json* v = base::FindKey(j, "accounts"); v && v->is_array()) v->get_to(m.Accounts);
}

// Letterhead, notes, ageing, payables, group notes and foreign holdings are left out when empty;
// readers must accept that those keys can be absent.
void to_json(base::Json& j, const Liquidity& l) {
  j = base::Json::object();
  j["database"] = l.Database;
  j["company"] = l.Company;
  j["title"] = l.Title;
  if (!l.Letterhead.empty()) j["letterhead"] = l.Letterhead;
  j["currency"] = l.Currency;
  j["date"] = l.Date;
  j["compareDate"] = l.CompareDate;
  j["weekFrom"] = l.WeekFrom;
  j["dormantFrom"] = l.DormantFrom;
  j["rows"] = l.Rows;
  j["remarks"] = l.Remarks;
  j["adjust"] = l.Adjust;
  j["wcToday"] = l.WCToday;
  j["wcPrevious"] = l.WCPrevious;
  j["adjusted"] = l.Adjusted;
  j["negative"] = l.Negative;
  j["dormant"] = l.Dormant;
  j["revenue"] = l.Revenue;
  j["loans"] = l.Loans;
  j["loanLines"] = l.LoanLines;
  j["drivers"] = l.Drivers;
  j["driversOk"] = l.DriversOK;
  if (!l.Notes.empty()) j["notes"] = l.Notes;
  if (l.Ageing) j["ageing"] = *l.Ageing;
  if (l.Payables) j["payables"] = *l.Payables;
  if (!l.GroupNotes.empty()) j["groupNotes"] = l.GroupNotes;
  j["fxKnown"] = l.FXKnown;
  if (!l.FXHeld.empty()) j["fxHeld"] = l.FXHeld;
}

// Without a choice, a line counts if its name has both "shareholder" and "loan" in any order, so
// "Loan from Shareholders" matches. Once lines are chosen only those names count, ignoring case
// and outer blanks.
bool isLoanLine(std::string_view line, const std::vector<std::string>& chosen) {
  if (chosen.empty()) {
    std::string n = base::ToLower(line);
    return n.find("shareholder") != std::string::npos && n.find("loan") != std::string::npos;
  }
  std::string_view name = base::TrimView(line);
  return std::any_of(chosen.begin(), chosen.end(),
                     [&](const std::string& c) { return base::EqualFold(base::TrimView(c), name); });
}

// The balance lists must belong to the report's own days: today to r.Date and previous to
// r.CompareDate. In the ledger's sign income is negative and expense positive, which is why
// several results below are negated.
Liquidity BuildLiquidity(const Report& r, const std::vector<Balance>& today, const std::vector<Balance>& previous,
                         const LiqInputs& in) {
  Liquidity q;
  q.Database = r.Database;
  q.Company = r.Company;
  q.Title = r.Title;
  q.Letterhead = r.Letterhead;
  q.Currency = r.Currency;
  q.Date = r.Date;
  q.CompareDate = r.CompareDate;
  q.WeekFrom = base::IsoDate(in.WeekFrom);
  q.DormantFrom = base::IsoDate(in.DormantFrom);
  q.Remarks = in.Remarks;
  q.Adjust = in.Adjust;
  q.LoanLines = in.LoanLines;

  auto now = byAccount(today), before = byAccount(previous), weekBase = byAccount(in.WeekBase),
       weekAgo = byAccount(in.WeekAgo);

  double semiMove = 0, nonwcMove = 0, unmappedMove = 0;
  for (const Row& row : r.Rows) {
    if (row.Kind == "P" && row.Label.starts_with("Liquidity Position")) {
      q.WCToday = row.Today;
      q.WCPrevious = row.Previous;
      Row wc = row;
      wc.Label = std::string(kWorkingCapital);
      q.Rows.push_back(std::move(wc));
    } else if (row.Kind == "P" && row.Label == kTotalCurrentAssets) {
      q.Rows.push_back(row);
    } else if (row.Kind == "T" && row.Section == "SEMI") {
      // The totals of these sections aren't shown as rows; just their change since the comparison
      // day is kept, for the bridge.
      semiMove = minus(row.Today, row.Previous);
    } else if (row.Kind == "T" && row.Section == "NONWC") {
      nonwcMove = minus(row.Today, row.Previous);
    } else if (row.Kind == "U") {
      unmappedMove = minus(row.Today, row.Previous);
    } else if ((row.Kind == "H" || row.Kind == "L" || row.Kind == "T") && isWorkingCapitalSection(row.Section)) {
      q.Rows.push_back(row);
    }
  }

  q.FXKnown = r.FXKnown;
  q.GroupNotes = r.GroupNotes;
  for (const position::FXHeld& f : r.FXHeld)
    if (isWorkingCapitalSection(f.Section)) q.FXHeld.push_back(f);

  // Manual adjustments change only this figure. WCToday stays as the ledger has it, and the bridge
  // is checked against that.
  q.Adjusted = q.WCToday;
  for (const Adjustment& a : q.Adjust) q.Adjusted = plus(q.Adjusted, a.Amount);

  for (const Row& row : r.Rows) {
    if (row.Kind != "L" || row.Section != "CASH") continue;
    for (const AccRow& a : row.Accounts) {
      if (a.Today < -0.005) q.Negative.push_back(a);
      // Dormant needs a balance equal to the one a week ago and to the one on the comparison day.
      // An account at 500 today and a week ago but at 480 on the comparison day has moved, and one
      // opened since then compares with nil.
      if (std::abs(a.Today) > 0.005 && std::abs(minus(a.Today, at(weekAgo, a.Account))) <= 0.005 &&
          std::abs(minus(a.Today, at(before, a.Account))) <= 0.005)
        q.Dormant.push_back(a);
    }
  }
  // The most overdrawn account comes first; equal amounts keep the report's order.
  std::stable_sort(q.Negative.begin(), q.Negative.end(),
                   [](const AccRow& a, const AccRow& b) { return a.Today < b.Today; });
  std::stable_sort(q.Dormant.begin(), q.Dormant.end(),
                   [](const AccRow& a, const AccRow& b) { return a.Account < b.Account; });

  // Revenue and the day's profit, from the income and expense accounts of today's ledger. A base
  // day in an earlier financial year holds that year's whole movement, which is no part of this
  // year's: those accounts then move from nil.
  bool dayFromNil = false, weekFromNil = false;
  if (in.YearStart) {
    auto compare = base::ParseIsoDate(r.CompareDate);
    dayFromNil = compare && earlier(*compare, *in.YearStart);
    // The week's base is the evening before WeekFrom. With a year start of 1 March and WeekFrom on
    // 1 March, that is the last day of February, so the week counts from nil.
    weekFromNil = earlier(base::AddDays(in.WeekFrom, -1), *in.YearStart);
  }
  q.Revenue.Label = "Revenue";
  double profit = 0;
  // One entry per code, because now already holds the sum over repeated rows and a second visit
  // would count it twice. The pointers refer into today, and the map's order also sorts the
  // revenue accounts by code.
  std::map<std::string, const Balance*> profitAccounts;
  for (const Balance& b : today)
    if (b.TypeID == 4 || b.TypeID == 5) profitAccounts.try_emplace(b.Account, &b);
  for (const auto& [code, b] : profitAccounts) {
    double t = at(now, code);
    double day = dayFromNil ? t : minus(t, at(before, code));
    // Subtracting turns the ledger's sign into profit. Income going from -1000 to -1300 gives 0 -
    // (-300) = 300, and an expense going from 400 to 450 then gives 300 - 50 = 250.
    profit = minus(profit, day);
    // Type 5 accounts count towards the profit but are no part of revenue.
    if (b->TypeID != 4) continue;
    double week = weekFromNil ? t : minus(t, at(weekBase, code));
    if (std::abs(day) <= 0.005 && std::abs(week) <= 0.005) continue;
    q.Revenue.Accounts.push_back(MoverAcc{code, b->Name, -t, -day, -week});
    q.Revenue.Today = minus(q.Revenue.Today, day);
    q.Revenue.WTD = minus(q.Revenue.WTD, week);
  }

  // Shareholder loans keep the ledger's sign: a loan owed is negative.
  q.Loans.Label = "Shareholder loans";
  for (const Row& row : r.Rows) {
    if (row.Kind != "L" || !isLoanLine(row.Label, in.LoanLines)) continue;
    // With no choice made, the lines found by name are recorded, so the result tells which ones
    // were used.
    if (in.LoanLines.empty()) q.LoanLines.push_back(row.Label);
    for (const AccRow& a : row.Accounts) {
      double day = minus(a.Today, a.Previous), week = minus(a.Today, at(weekBase, a.Account));
      q.Loans.Accounts.push_back(MoverAcc{a.Account, a.Name, a.Today, day, week});
      // The two totals are movements for the day and the week; the balance itself stands in each
      // account's entry.
      q.Loans.Today = plus(q.Loans.Today, day);
      q.Loans.WTD = plus(q.Loans.WTD, week);
    }
  }
  // Reached with an empty list only if none were chosen and none matched by name.
  if (q.LoanLines.empty()) q.Notes.push_back(std::string(kNoLoanLines));

  q.Drivers.push_back(Driver{"Working capital at " + longDate(q.CompareDate), q.WCPrevious, ""});
  q.Drivers.push_back(Driver{"Profit / (loss) for the day", profit,
                             "income less expenses posted since " + longDate(q.CompareDate)});
  // The ledger as a whole sums to zero, so what the other sections gain, working capital loses: a
  // rise of 200 in semi-liquid items counts as -200.
  q.Drivers.push_back(Driver{"Shift to or from semi-liquid items", -semiMove, ""});
  // The profit accounts sit in this section when mapped as AutoLayout does it, so the profit is
  // taken out to avoid counting it twice. With a profit of 250 and a section movement of -150, the
  // result is -(250 - 150) = -100, and the two drivers together explain +150.
  q.Drivers.push_back(Driver{"Shift to or from non-working-capital items", -plus(profit, nonwcMove),
                             "equity, intercompany, fixed assets, loans and other non-working-capital lines, "
                             "excluding the day's profit"});
  if (std::abs(unmappedMove) > 0.005)
    q.Drivers.push_back(Driver{"Accounts not yet mapped to a line", -unmappedMove, ""});
  q.Drivers.push_back(Driver{"Working capital at " + longDate(q.Date), q.WCToday, ""});

  double bridged = 0;
  // The first and last drivers are balances, so only those between them are added. Profit cancels
  // out of the sum, which leaves the negated movements of the other sections and the unmapped
  // accounts; it must match the change in working capital to under a cent.
  for (size_t i = 1; i + 1 < q.Drivers.size(); i++) bridged = plus(bridged, q.Drivers[i].Amount);
  q.DriversOK = std::abs(minus(bridged, minus(q.WCToday, q.WCPrevious))) < 0.01;
  return q;
}

// Upper bounds are inclusive: day 7 is in bracket 1 and day 8 in bracket 2. The result indexes
// kLabels in Summarise, so limits and labels must be changed together.
int BracketFor(int days) {
  if (days <= 0) return 0;
  if (days <= 7) return 1;
  if (days <= 14) return 2;
  if (days <= 21) return 3;
  if (days <= 30) return 4;
  if (days <= 60) return 5;
  if (days <= 90) return 6;
  return 7;
}

// Returns every bracket in order, also those without items, so callers can rely on fixed
// positions.
std::vector<Bracket> Summarise(const std::vector<AgeItem>& items) {
  static constexpr const char* kLabels[] = {"Not yet due", "1-7 days",  "8-14 days",  "15-21 days",
                                            "22-30 days",  "31-60 days", "61-90 days", "Over 90 days"};
  std::vector<Bracket> out;
  for (const char* label : kLabels) out.push_back(Bracket{label, 0, 0});
  std::vector<std::map<std::string, double>> perAccount(out.size());
  for (const AgeItem& it : items) {
    size_t b = size_t(BracketFor(it.Days));
    out[b].Amount = plus(out[b].Amount, it.Amount);
    double& sum = perAccount[b][it.Account];
    sum = plus(sum, it.Amount);
  }
  // An account is counted in a bracket only if its items there don't cancel out: an invoice of 100
  // and a credit of -100 add nothing to the count.
  for (size_t b = 0; b < out.size(); b++)
    for (const auto& [acct, sum] : perAccount[b])
      if (std::abs(sum) >= 0.005) out[b].Accounts++;
  return out;
}

// Notes saved for that day, or an empty map if there are none, they can't be read or day isn't a
// proper date.
std::map<std::string, std::string> LoadGroupNotes(const base::Ctx& ctx, Settings& s, std::string_view db,
                                                  std::string_view day) {
  std::map<std::string, std::string> out;
  parse(daySetting(ctx, s, db, day, GroupNotesKey), out);
  return out;
}

// Falls back to default settings when nothing usable is saved, since parse leaves out untouched
// then.
LiqSettings LoadLiqSettings(const base::Ctx& ctx, Settings& s, std::string_view db) {
  LiqSettings out;
  parse(setting(ctx, s, LiqSettingsKey(db)), out);
  return out;
}

// Adjustments belong to a single day and aren't carried forward: a day without its own setting
// gives an empty list.
std::vector<Adjustment> LoadAdjustments(const base::Ctx& ctx, Settings& s, std::string_view db,
                                        std::string_view day) {
  std::vector<Adjustment> out;
  parse(daySetting(ctx, s, db, day, AdjustKey), out);
  return out;
}

}  // namespace lumeo::position
