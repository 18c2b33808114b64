/*
 * Works out what the profit and loss, balance sheet and cash flow of a set of books should show.
 * Journal lines and opening balances become Entry values with debits positive; a Sheet puts each
 * on a line through its Layout, sums it per currency, and on finish writes lines and totals into
 * the shared Expected. All entries must be added before finish, because totals are built from the
 * summed lines. The writers look each period up by name, so they need the same period list the
 * figures were made with.
 */
#include "expected.h"

#include "company.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace lumeo::sampledata {

namespace {

// One statement as an accountant lays it out: where each category goes, how each line is signed,
// and which lines each total adds up.
struct Layout {
  std::string code;
  std::map<int, std::string> lineOf;  // category -> line
  // The sign multiplies a debit-positive amount: with -1 a credit of 500, held as -500, shows as
  // 500.
  std::vector<std::pair<std::string, int>> lines;  // in order, with the sign shown
  // Each part is a line and a coefficient on the amount as already signed for show. Parts must be
  // lines, not other totals: a total is not among the summed amounts and would count as 0.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> totals;
  std::string incomeFallback, otherFallback;
  std::map<int, std::string> typeFallback;  // balance sheet: by account type
};

// A category placed twice ends up on the line of the last call.
void place(Layout& l, const std::string& line, std::initializer_list<int> cats) {
  for (int c : cats) l.lineOf[c] = line;
}

std::vector<std::pair<std::string, int>> ones(std::initializer_list<const char*> codes, int coef = 1) {
  std::vector<std::pair<std::string, int>> out;
  for (const char* c : codes) out.push_back({c, coef});
  return out;
}
// Appends without merging, so a code found in both operands would be added twice in a total.
std::vector<std::pair<std::string, int>> operator+(std::vector<std::pair<std::string, int>> a,
                                                  const std::vector<std::pair<std::string, int>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Layout balanceSheet() {
  Layout l{"BS_IFRS"};
  // Assets as debits; liabilities and equity as credits.
  l.lines = {{"PPE", 1}, {"INVNC", 1}, {"ONCA", 1}, {"INV", 1}, {"TOR", 1}, {"OCA", 1}, {"CASH", 1},
             {"TOP", -1}, {"CTL", -1}, {"BORC", -1}, {"BORNC", -1}, {"SC", -1}, {"OR", -1}, {"RE", -1}};
  place(l, "OCA", {0});
  place(l, "CASH", {1, 2});
  place(l, "TOR", {3, 4});
  place(l, "INV", {5});
  place(l, "INVNC", {6});
  place(l, "PPE", {7, 8});
  place(l, "ONCA", {9});
  place(l, "TOP", {10, 12, 13, 14, 15, 16, 17});
  place(l, "BORC", {11, 19});
  place(l, "CTL", {18});
  place(l, "BORNC", {20});
  place(l, "OR", {21, 22});
  place(l, "SC", {23, 25});
  place(l, "RE", {24, 26, 27, 28});
  // These apply only to a category not placed above; an account of another type then goes to OR.
  l.typeFallback = {{kAsset, "OCA"}, {kLiability, "TOP"}};
  l.otherFallback = "OR";
  auto nca = ones({"PPE", "INVNC", "ONCA"});
  auto ca = ones({"INV", "TOR", "OCA", "CASH"});
  auto cl = ones({"TOP", "CTL", "BORC"});
  auto ncl = ones({"BORNC"});
  // Liabilities already show positive, so NA has to subtract them. If the entries sum to zero, NA
  // equals TE: assets of 900, liabilities of 300 and equity of 600 give 900 - 300 = 600.
  auto negCl = ones({"TOP", "CTL", "BORC"}, -1);
  auto negNcl = ones({"BORNC"}, -1);
  l.totals = {{"TNCA", nca},       {"TCA", ca},  {"TA", nca + ca},         {"TCL", cl},
              {"NCAS", ca + negCl}, {"TNCL", ncl}, {"TL", cl + ncl},        {"NA", nca + ca + negCl + negNcl},
              {"TE", ones({"SC", "OR", "RE"})}};
  return l;
}

// With every line at -1, income shows positive and costs negative, so each total is a plain sum:
// REV 1000 and COS -600 give GP 400. No category is placed on DIST, so its ~TOTAL is 0.
Layout profitLossIfrs() {
  Layout l{"IS_IFRS"};
  for (const char* c : {"REV", "COS", "OI", "DIST", "ADM", "OEX", "FIN", "TAX"}) l.lines.push_back({c, -1});
  place(l, "REV", {29, 30});
  place(l, "OI", {31, 32, 33});
  place(l, "COS", {35, 36});
  place(l, "ADM", {34, 37, 38, 39, 40, 41});
  place(l, "FIN", {42});
  place(l, "TAX", {43});
  place(l, "OEX", {44, 45});
  l.incomeFallback = "OI";
  l.otherFallback = "OEX";
  auto gp = ones({"REV", "COS"});
  auto op = gp + ones({"OI", "DIST", "ADM", "OEX"});
  auto pbt = op + ones({"FIN"});
  l.totals = {{"GP", gp}, {"OP", op}, {"PBT", pbt}, {"PFY", pbt + ones({"TAX"})}};
  return l;
}

// Because costs are positive here, the totals subtract them. Category 36 goes to EXP, not to COS
// as in profitLossIfrs, so GP can differ between the two statements while PAT still equals PFY.
Layout incomeKlip() {
  Layout l{"IS_KLIP"};
  // Income and costs both shown positive.
  l.lines = {{"REV", -1}, {"COS", 1}, {"OI", -1}, {"EXP", 1}, {"INT", 1}, {"TAX", 1}};
  place(l, "REV", {29, 30});
  place(l, "OI", {31, 32, 33});
  place(l, "COS", {35});
  place(l, "EXP", {34, 36, 37, 38, 39, 40, 41, 44, 45});
  place(l, "INT", {42});
  place(l, "TAX", {43});
  l.incomeFallback = "OI";
  l.otherFallback = "EXP";
  auto gp = ones({"REV"}) + ones({"COS"}, -1);
  auto op = ones({"REV", "OI"}) + ones({"COS", "EXP"}, -1);
  auto pbt = op + ones({"INT"}, -1);
  l.totals = {{"GP", gp}, {"OP", op}, {"PBT", pbt}, {"PAT", pbt + ones({"TAX"}, -1)}};
  return l;
}

// Sorts the non-cash side of cash journals, so balance-sheet and income categories share lines.
// Every sign is 1 because ExpectedFigures has already turned the amounts so that money coming in
// is positive.
Layout cashFlow() {
  Layout l{"CF_DIRECT"};
  for (const char* c : {"RCUST", "ORCPT", "PSUPP", "PEMP", "OPAY", "VAT", "INTP", "TAXP", "PPE", "INVS", "BORR",
                        "EQTY", "TRF", "FXE", "OPEN"})
    l.lines.push_back({c, 1});
  place(l, "RCUST", {3, 4, 29, 30});
  place(l, "ORCPT", {31, 32, 33});
  place(l, "PSUPP", {5, 10, 12, 13, 14, 35, 36});
  place(l, "PEMP", {16, 17, 40, 41});
  place(l, "OPAY", {0, 34, 37, 38, 39, 44, 45});
  place(l, "VAT", {15});
  place(l, "INTP", {42});
  place(l, "TAXP", {18, 43});
  place(l, "PPE", {7, 8});
  place(l, "INVS", {6, 9});
  place(l, "BORR", {11, 19, 20});
  place(l, "EQTY", {21, 22, 23, 24, 25, 26, 27, 28});
  // 9001 to 9003 are codes that ExpectedFigures writes over an entry's category to send it to
  // opening cash, transfers between cash accounts or exchange differences.
  place(l, "OPEN", {9001});
  place(l, "TRF", {9002});
  place(l, "FXE", {9003});
  l.incomeFallback = "ORCPT";
  l.otherFallback = "OPAY";
  auto ops = ones({"RCUST", "ORCPT", "PSUPP", "PEMP", "OPAY", "VAT", "INTP", "TAXP"});
  auto inv = ones({"PPE", "INVS"});
  auto fin = ones({"BORR", "EQTY"});
  // OPEN and FXE stay out of NET and enter only CLOSE: an opening of 100, movements of 40 and an
  // exchange loss of 5 give NET 40 and CLOSE 135.
  auto net = ops + inv + fin + ones({"TRF"});
  l.totals = {{"TOPS", ops}, {"TINV", inv}, {"TFIN", fin}, {"NET", net}, {"CLOSE", net + ones({"OPEN", "FXE"})}};
  return l;
}

// The cast is needed because std::toupper is undefined for a negative char other than EOF.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One amount of the ledger: in the home currency, and in the currency it was entered in.
struct Entry {
  int type = 0, cls = 0;
  int account = 0;
  std::string name;
  std::string currency;
  Units base = 0, orig = 0;
};

// A journal line as the ledger keeps it.
Entry entryOf(const Books& b, const Line& l) {
  // Every account that a journal names must exist in the books, as its type and category are read
  // straight from the record.
  const Account* a = b.FindAccount(l.account);
  Entry e{a->type, a->cls, l.account, a->name, upper(l.currency.empty() ? b.home : l.currency)};
  // Journal amounts are in hundredths, Units in ten-thousandths: a debit of 20000 (200.00) becomes
  // 2,000,000.
  e.base = (l.debit - l.credit) * 100;
  // The entered amount is the home amount if the currencies match, else the line's own foreign
  // amounts, else the home amount converted by the rate. With none of these, orig stays 0 and only
  // the home amount counts.
  if (e.currency == upper(b.home)) e.orig = e.base;
  else if (l.debitF != 0 || l.creditF != 0) e.orig = (l.debitF - l.creditF) * 100;
  else if (l.rate != 0) e.orig = MulDivRound(e.base, kRateOne, l.rate);
  return e;
}

// These must stay the categories that balanceSheet puts on CASH, or the cash flow's CLOSE would no
// longer agree with it.
bool isCashClass(int cls) { return cls == 1 || cls == 2; }

// Goes by parts of the account name in any letter case, so renaming an account can move its cash
// flow amounts between FXE and its category's line.
bool speaksOfExchange(const std::string& name) {
  std::string n = lower(name);
  for (const char* w : {"foreign exchange", "exchange gain", "exchange loss", "exchange diff", "forex", "revaluation",
                        "on exchange", "exchange rate"})
    if (n.find(w) != std::string::npos) return true;
  return false;
}

// The balances of the balance-sheet accounts and the year's income and expense as at a day, from
// the openings and journals of the year that holds it; false when the books keep no openings for
// that year.
bool balancesAt(const Books& b, Day at, std::vector<Entry>& out) {
  const FinYear& cur = b.years.back();
  int year;
  const Openings* open;
  // If the last year starts on 2026-07-01, that day and later use openCurrent, 2025-07-01 to
  // 2026-06-30 use openLast, and earlier days give false.
  if (at >= cur.start) year = b.CurrentYear(), open = &b.openCurrent;
  else if (at >= AddMonths(cur.start, -12)) year = b.CurrentYear() - 1, open = &b.openLast;
  else return false;
  std::string home = upper(b.home);
  for (const auto& [key, amt] : *open) {
    const Account* a = b.FindAccount(key.first);
    // Starts as a home-currency entry; only an account in another currency with a foreign balance
    // switches to that currency, while base stays in the home one.
    Entry e{a->type, a->cls, key.first, a->name, home, amt.home * 100, amt.home * 100};
    std::string own = upper(a->currency.empty() ? b.home : a->currency);
    if (own != home && amt.foreign != 0) e.currency = own, e.orig = amt.foreign * 100;
    out.push_back(e);
  }
  for (const Journal& j : b.journals) {
    // Journals of earlier years are already contained in the openings, so adding them would count
    // them twice.
    if (j.year != year || j.date > at) continue;
    for (const Line& l : j.lines) out.push_back(entryOf(b, l));
  }
  return true;
}

// Gathers one statement for one period: add each entry, then call finish once. It holds references
// to the layout and the Expected, so both must outlive it.
class Sheet {
 public:
  Sheet(const Layout& l, const std::string& period, Expected& x, const std::set<int>* sister = nullptr)
      : l_(l), period_(period), x_(x), sister_(sister) {}

  // An entry on a line; bySister: the sister accounts' amounts are also kept one by one.
  void add(const std::string& line, const Entry& e, bool bySister = true) {
    // A line missing from the layout leaves the sign at 0 and its entries add nothing, so every
    // line that a Layout maps to must also be in its lines.
    int sign = 0;
    for (const auto& [code, s] : l_.lines)
      if (code == line) sign = s;
    // The home amount goes under ~TOTAL whatever the currency, and the entered amount under its
    // currency, so a USD entry in ZIG books counts in both. Home-currency entries have a key of
    // their own too.
    amounts_[{line, "~TOTAL"}] += sign * e.base;
    amounts_[{line, e.currency}] += sign * e.orig;
    keys_.insert(e.currency);
    if (bySister && sister_ && sister_->contains(e.account))
      x_.intercompany[{period_, l_.code, line, e.account}] += sign * e.base;
  }
  // The category decides first, then the account type, then the fallbacks. An empty incomeFallback
  // sends income to otherFallback.
  std::string lineOf(const Entry& e) const {
    if (auto it = l_.lineOf.find(e.cls); it != l_.lineOf.end()) return it->second;
    if (auto it = l_.typeFallback.find(e.type); it != l_.typeFallback.end()) return it->second;
    return e.type == kIncome && !l_.incomeFallback.empty() ? l_.incomeFallback : l_.otherFallback;
  }
  void finish() {
    keys_.insert("~TOTAL");
    for (const auto& [code, sign] : l_.lines)
      for (const auto& k : keys_) put(code, k, get(code, k), k == "~TOTAL");
    // Sums are formed per currency, never across currencies. Totals are not in amounts_, so put
    // writes a total's currency row only if it is not 0, but its ~TOTAL always.
    for (const auto& [total, parts] : l_.totals)
      for (const auto& k : keys_) {
        Units sum = 0;
        for (const auto& [line, coef] : parts) sum += coef * get(line, k);
        put(total, k, sum, k == "~TOTAL");
      }
  }

 private:
  Units get(const std::string& line, const std::string& key) const {
    auto it = amounts_.find({line, key});
    return it == amounts_.end() ? 0 : it->second;
  }
  // A currency in which the line had entries is kept even if they cancel out to 0.
  void put(const std::string& line, const std::string& key, Units v, bool always) {
    if (always || amounts_.count({line, key}) || v != 0) x_.figures[{period_, l_.code, line, key}] = v;
  }

  const Layout& l_;
  std::string period_;
  Expected& x_;
  const std::set<int>* sister_;
  std::map<std::pair<std::string, std::string>, Units> amounts_;
  std::set<std::string> keys_;
};

// Division cuts towards zero, so 50 is first added away from it: 12350 gives 124 and "1.24",
// -12350 gives "-1.24". The sign is written apart because -50 / 100 is 0, and -0.50 would lose it.
std::string twoDecimals(Units u) {
  Units cents = (u >= 0 ? u + 50 : u - 50) / 100;
  Units a = cents < 0 ? -cents : cents;
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", a / 100, a % 100);
}

}  // namespace

// The month, quarter and July-to-June year that hold until count as still running. For 2026-12-18
// the periods are November 2026, July to September 2026, and July 2025 to June 2026.
std::vector<Period> ExpectedPeriods(Day until) {
  Ymd u = YmdOf(until);
  Day thisMonth = DayOf(u.year, u.month, 1);
  Day month = AddMonths(thisMonth, -1);
  Day quarter = AddMonths(DayOf(u.year, (u.month - 1) / 3 * 3 + 1, 1), -3);
  int y = u.month >= 7 ? u.year : u.year - 1;  // the July-to-June year running at the end
  Day year = DayOf(y - 1, 7, 1);
  return {{"month", month, thisMonth - 1},
          {"quarter", quarter, AddMonths(quarter, 3) - 1},
          {"year", year, AddMonths(year, 12) - 1}};
}

Expected ExpectedFigures(const Books& b, const std::vector<Period>& periods) {
  Expected x{b.db, upper(b.home)};
  // The order matters, as the layouts are picked by index below: 0 and 1 take the period's flows,
  // 2 the balances, 3 the cash.
  const Layout layouts[] = {profitLossIfrs(), incomeKlip(), balanceSheet(), cashFlow()};
  std::set<int> sister;
  if (b.intercompany)
    for (int code : {acct::kIcLoanAsset, acct::kIcCurrentAsset, acct::kMgmtFeeIn, acct::kIcCurrentLiab,
                     acct::kIcLoanLiab, acct::kMgmtFeeOut})
      if (b.FindAccount(code)) sister.insert(code);
  for (const Period& p : periods) {
    // Income and expense of the period.
    std::vector<Entry> flows;
    for (const Journal& j : b.journals) {
      if (j.date < p.start || j.date > p.finish) continue;
      for (const Line& l : j.lines) {
        Entry e = entryOf(b, l);
        if (e.type == kIncome || e.type == kExpense) flows.push_back(e);
      }
    }
    Units income = 0, expenses = 0;
    // Income sums to a negative number as credits, hence the minus signs below: credits of 1000
    // and costs of 600 give -(-1000) - 600 = 400.
    for (const Entry& e : flows) (e.type == kIncome ? income : expenses) += e.base;
    x.figures[{p.name, "SUMMARY", "INCOME", "~TOTAL"}] = -income;
    x.figures[{p.name, "SUMMARY", "EXPENSES", "~TOTAL"}] = expenses;
    x.figures[{p.name, "SUMMARY", "NETPROFIT", "~TOTAL"}] = -income - expenses;
    for (int k = 0; k < 2; k++) {
      Sheet s(layouts[k], p.name, x, &sister);
      for (const Entry& e : flows) s.add(s.lineOf(e), e);
      s.finish();
    }

    // The position at the period's last day; the year's result is the profit to date.
    {
      Sheet s(layouts[2], p.name, x, &sister);
      std::vector<Entry> bal;
      balancesAt(b, p.finish, bal);
      // Income and expense go into the profit to date, which shows no accounts.
      for (const Entry& e : bal) {
        // The balance sheet layout places no income or expense categories, so lineOf would put
        // them on OR instead of RE.
        bool result = e.type == kIncome || e.type == kExpense;
        s.add(result ? "RE" : s.lineOf(e), e, !result);
      }
      s.finish();
    }

    // Cash: what the cash accounts held the day before, then the other side of every journal that
    // moved cash.
    {
      Sheet s(layouts[3], p.name, x);
      std::vector<Entry> open;
      // Without openings OPEN stays 0, and CLOSE then holds only the period's own movements.
      if (!balancesAt(b, p.start - 1, open)) x.noOpening.push_back(p.name);
      for (Entry e : open) {
        // Relies on the order of the type codes: those after kEquity are left out.
        if (e.type > kEquity || !isCashClass(e.cls)) continue;
        e.cls = 9001;
        s.add(s.lineOf(e), e);
      }
      for (const Journal& j : b.journals) {
        if (j.date < p.start || j.date > p.finish) continue;
        // Splits the journals three ways: without cash they are skipped, with nothing but cash
        // lines they are transfers, and otherwise their non-cash lines explain the movement.
        bool any = false, all = true;
        for (const Line& l : j.lines) {
          bool cash = isCashClass(b.FindAccount(l.account)->cls);
          any = any || cash;
          all = all && cash;
        }
        if (!any) continue;
        for (const Line& l : j.lines) {
          Entry e = entryOf(b, l);
          if (all) {
            // Both sides keep their signs, so a balanced transfer comes to 0 in ~TOTAL, while an
            // exchange between currencies still shows what left one and entered the other.
            e.cls = 9002;
          } else {
            if (isCashClass(e.cls)) continue;
            // A customer paying 100 debits the bank and credits debtors; turning the -100 on
            // debtors round gives a receipt of +100.
            e.base = -e.base, e.orig = -e.orig;
            if ((e.type == kIncome || e.type == kExpense) && speaksOfExchange(e.name)) e.cls = 9003;
          }
          s.add(s.lineOf(e), e);
        }
      }
      s.finish();
    }
  }
  return x;
}

base::Status WriteExpected(const std::vector<Expected>& all, const std::vector<Period>& periods, std::FILE* f) {
  std::map<std::string, const Period*> byName;
  for (const Period& p : periods) byName[p.name] = &p;
  std::string out = "database\tperiod\tstart\tfinish\tstatement\tline\tkey\tamount\n";
  for (const Expected& x : all) {
    out += fmt::format("#home\t{}\t{}\n", x.db, x.home);
    for (const auto& p : x.noOpening) out += fmt::format("#noopening\t{}\t{}\n", x.db, p);
    // The map is sorted by its key, so equal figures give the same lines in the same order.
    for (const auto& [k, v] : x.figures) {
      const auto& [period, statement, line, key] = k;
      const Period* p = byName.at(period);
      out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", x.db, period, IsoDate(p->start), IsoDate(p->finish),
                         statement, line, key, twoDecimals(v));
    }
  }
  // A full count may still sit in the stream's buffer, so the caller must also check fclose.
  if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) return base::Fail("could not write the figures");
  return {};
}

// Works like WriteExpected, and a company with no intercompany entries simply adds no lines.
base::Status WriteIntercompany(const std::vector<Expected>& all, const std::vector<Period>& periods, std::FILE* f) {
  std::map<std::string, const Period*> byName;
  for (const Period& p : periods) byName[p.name] = &p;
  std::string out = "database\tperiod\tstart\tfinish\tstatement\tline\taccount\tamount\n";
  for (const Expected& x : all)
    for (const auto& [k, v] : x.intercompany) {
      const auto& [period, statement, line, account] = k;
      const Period* p = byName.at(period);
      out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", x.db, period, IsoDate(p->start), IsoDate(p->finish),
                         statement, line, account, twoDecimals(v));
    }
  if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) return base::Fail("could not write the figures");
  return {};
}

}  // namespace lumeo::sampledata
