/*
 * Simulates the bookkeeping of sample trading companies day by day and leaves the finished
 * journals, documents, open items and stock levels in their Books. Generate prepares the financial
 * years and one shared table of exchange rates, then runs a Sim for each company. The simulator
 * opens with a balance sheet and, for each day in turn, settles payments falling due, posts
 * recurring bills, trades, restocks and closes periods. Documents become journals through Entry
 * and post, which also keeps the running balances that later steps read. Because of this, the
 * order of steps within a day is part of the result.
 */
#include "simulate.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "padded.h"
#include "strict.h"

namespace lumeo::sampledata {

// Fills one rate per day from first to last, in ten-thousandths of a currency unit per US dollar,
// so 136000 means 13.6 ZIG. The ZIG follows a drifting target with noise on top; the ZAR swings
// around a fixed 18.5.
Market::Market(Day first, Day last, Rng rng) : first_(first) {
  const Day devaluation = DayOf(2024, 9, 27), settled = DayOf(2025, 6, 30);
  int64_t zigNoise = 0, zarNoise = 0;
  for (Day d = first; d <= last; d++) {
    int64_t target;
    if (d < devaluation) {
      // Drifts up by 0.3 of a ten-thousandth a day: 100 days after 1 January 2024 the target is
      // 136030. Earlier days give a negative offset and so a slightly lower rate.
      target = 136000 + (d - DayOf(2024, 1, 1)) * 3 / 10;
    } else if (d < settled) {
      // Straight line from 24.4 on the day of the devaluation to 26.8 on the settled day. The
      // product is taken before the division, as the quotient of the two day counts alone would
      // truncate to zero.
      target = 244000 + (268000 - 244000) * int64_t(d - devaluation) / int64_t(settled - devaluation);
    } else {
      target = 268000;
    }
    // Yesterday's noise is carried on, less a fiftieth of itself, so it wanders but is pulled
    // back. At 3000 the pull is 60 and cancels the largest step, which holds the noise within
    // 3000, or 0.3 ZIG, either way.
    zigNoise += rng.Int(-60, 60) - zigNoise / 50;
    zarNoise += rng.Int(-420, 420) - zarNoise / 40;
    zig_.push_back(target + zigNoise);
    zar_.push_back(185000 + zarNoise);
  }
}

// Days outside the table take the nearest end, so asking for a date past the last one is harmless.
// The table must hold at least one day. A currency other than ZIG or ZAR is treated as the US
// dollar.
int64_t Market::PerUsd(const std::string& currency, Day d) const {
  size_t i = size_t(std::clamp<int64_t>(d - first_, 0, int64_t(zig_.size()) - 1));
  if (currency == "ZIG") return zig_[i];
  if (currency == "ZAR") return zar_[i];
  return 10000;
}

int64_t Market::Rate(const std::string& home, const std::string& currency, Day d) const {
  if (currency == home) return kRateOne;
  // Home units per unit of the currency, scaled by kRateOne, as a cross rate through the dollar.
  // With ZIG at 268000 as home, one US dollar gives 268000 / 10000, or 26.8 times kRateOne.
  return MulDivRound(PerUsd(home, d), kRateOne, PerUsd(currency, d));
}

// Basis points: 1500 is 15%, and 1550 is 15.5% from 1 January 2026 on. Documents keep the rate of
// their VAT date, so callers must pass that date and not simply today.
int VatRateBp(Day d) { return d < DayOf(2026, 1, 1) ? 1500 : 1550; }

// Returns three consecutive years, oldest first, the last being the one that contains until. For
// 10 March 2025 and start month 7 that year began on 1 July 2024, because March comes before July,
// and the first of the three on 1 July 2022.
std::vector<FinYear> FinYears(Day until, int startMonth) {
  Ymd u = YmdOf(until);
  int y = u.month >= startMonth ? u.year : u.year - 1;
  std::vector<FinYear> years;
  for (int k = 2; k >= 0; k--) {
    Day start = DayOf(y - k, startMonth, 1);
    // The end day is inclusive and may lie after until, in which case the current year is still
    // unfinished. The uid stays blank until the simulator fills it in.
    years.push_back({start, AddMonths(start, 12) - 1, ""});
  }
  return years;
}

namespace {

std::string guid(Rng& rng) {
  uint64_t a = rng.Next(), b = rng.Next();
  // The masks force the version digit to 4 and the top two bits of the fourth group to 10, the
  // layout of a random UUID. The remaining bits come from the two draws.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", uint32_t(a >> 32), uint32_t(a >> 16) & 0xFFFF,
                     (uint32_t(a) & 0x0FFF) | 0x4000, (uint32_t(b >> 48) & 0x3FFF) | 0x8000,
                     b & 0xFFFFFFFFFFFFULL);
}

// Weekday 7 is Sunday, the one day off; Saturdays count as working days and public holidays are
// not known here.
bool isWorkingDay(Day d) { return Weekday(d) != 7; }
// One step is enough, since the day after a Sunday is a Monday.
Day nextWorkingDay(Day d) { return isWorkingDay(d) ? d : d + 1; }
// Unlike isWorkingDay this steps back over Saturdays too, so a payroll date on a weekend lands on
// the Friday before.
Day previousWorkingDay(Day d) {
  while (Weekday(d) >= 6) d--;
  return d;
}

// Money that will move on a later day, kept in that day's list. The item is a position in
// receivables for a receipt and in payables for a payment.
struct Event {
  enum Kind { kReceipt, kPayment } kind;
  size_t item;
  int permille;  // of the document's own amount; 1000 settles what is left
};

// What a credit note needs to know of the invoice it corrects.
struct InvoiceRef {
  // Positions in sales and receivables rather than pointers, because both vectors grow during the
  // run and may move their elements.
  size_t doc, item;
  int64_t rate;
};

// One journal being put together; lines are given debit-positive.
class Entry {
 public:
  Entry(Day d, std::string source, std::string ref, std::string comment, std::string user)
      : j_{0, d, 0, std::move(source), std::move(ref), std::move(comment), std::move(user), {}} {}
  // A line in the home currency.
  Entry& Home(int account, int dept, Cents amount, const std::string& home, std::string comment = {}) {
    // The own-currency amount equals the home amount at a rate of one. Passing a foreign account
    // here changes its home value without touching its foreign balance, which the month-end
    // revaluation relies on.
    return Add(account, dept, home, amount, amount, kRateOne, std::move(comment));
  }
  Entry& Add(int account, int dept, const std::string& currency, Cents home, Cents foreign, int64_t rate,
             std::string comment = {}) {
    // Callers may hand in optional parts such as a fee or VAT without testing them for zero: a
    // line with no amount is dropped, and post skips a journal that ends up with no lines.
    if (home == 0 && foreign == 0) return *this;
    Line l;
    l.account = account;
    l.dept = dept;
    l.currency = currency;
    l.rate = rate;
    l.comment = std::move(comment);
    // A line carries one side; its own-currency amount goes on the same side.
    if (home > 0 || (home == 0 && foreign > 0)) {
      l.debit = home;
      l.debitF = foreign;
    } else {
      l.credit = -home;
      l.creditF = -foreign;
    }
    j_.lines.push_back(std::move(l));
    return *this;
  }
  // Moves the journal out, so the entry must not be used afterwards.
  Journal Take() { return std::move(j_); }

 private:
  Journal j_;
};

// Runs one company from its first day to until. It works directly on the Books it is given and
// keeps references to those, the scale and the market, so all three must outlive it.
class Sim {
 public:
  Sim(Books& b, const Scale& s, const Market& m, Rng rng, Day icStart)
      : b_(b), s_(s), m_(m), rng_(rng), icStart_(icStart) {}

  // Expects years, until and the master data to be filled in already. Meant to be called once per
  // object, as the balances and counters are not reset.
  void Run() {
    start_ = b_.years.front().start;
    events_.resize(size_t(b_.until - start_ + 2));
    setUp();
    for (Day d = start_; d <= b_.until; d++) {
      int k = yearOf(d);
      // The close comes before anything is posted on the first day of a new year, so the opening
      // balances hold nothing of that year.
      if (k > 0 && d == b_.years[size_t(k)].start) closeYear(k);
      // Set before any work of the day, because schedule uses it to keep new events off today's
      // list, which has been walked by the time documents are issued.
      today_ = d;
      for (const Event& e : events_[size_t(d - start_)]) {
        if (e.kind == Event::kReceipt) receipt(d, e.item, e.permille);
        else payment(d, e.item, e.permille);
      }
      recurring(d);
      trading(d);
      // After trading, so the day's sales are already off the shelves, and so the lines oversold
      // on the last day are marked before restocking looks at them.
      if (isWorkingDay(d)) replenish(d);
      if (d == MonthEnd(d)) monthEnd(d);
      // A year ends on a month end, so depreciation, bank charges and interest are already posted.
      // The write-off comes before the tax provision because it lowers the profit being taxed.
      if (d == b_.years[size_t(k)].end) {
        writeOffBadDebts(d);
        taxProvision(d);
      }
    }
    // Openings exist for years reached through closeYear; the entry for the first year stays
    // empty. Subtracting one needs a current year that is not the first, which the three years of
    // FinYears allow for.
    b_.openCurrent = openings_[size_t(b_.CurrentYear())];
    b_.openLast = openings_[size_t(b_.CurrentYear() - 1)];
  }

 private:
  // --- set-up -------------------------------------------------------------------------------

  Cents usd(double amount) const { return Cents(std::llround(amount * 100 * s_.costFactor)); }
  // An amount given in US dollars, in a currency at a day's market rate.
  Cents inCurrency(Cents usdCents, const std::string& cur, Day d) const {
    // The market gives ten-thousandths per dollar: 100 US cents at 136000 become 1360 cents of
    // ZIG. For US dollars the amount comes back unchanged.
    return MulDivRound(usdCents, m_.PerUsd(cur, d), 10000);
  }
  Cents homeOfUsd(Cents usdCents, Day d) const { return inCurrency(usdCents, b_.home, d); }
  int64_t rate(const std::string& cur, Day d) const { return m_.Rate(b_.home, cur, d); }
  const std::string& currencyOf(int account) const { return b_.FindAccount(account)->currency; }
  // Which branch belongs to which department depends on the home currency: the first location maps
  // to the first department in US dollar books and to the second in the others. Whatever is not
  // the first location counts as the second.
  int deptOf(const std::string& loc) const {
    return loc == b_.locations[0] ? b_.departments[b_.home == "USD" ? 0 : 1].number
                                  : b_.departments[b_.home == "USD" ? 1 : 0].number;
  }
  int headOffice() const { return b_.departments.back().number; }

  // Prepares the customer weights and the opening balances. These go straight into bal_ without a
  // journal, so the journals alone do not add up to the balance sheet.
  void setUp() {
    for (size_t k = 0; k < b_.years.size(); k++) b_.years[k].uid = guid(rng_);
    openings_.resize(b_.years.size());
    std::vector<double> weights;
    double total = 0;
    for (size_t i = 0; i < b_.customers.size(); i++) {
      Party& c = b_.customers[i];
      if (c.cash) continue;
      // About one customer in twelve stopped buying at some point and was made inactive.
      if (i % 12 == 7) {
        c.inactive = true;
        // The range needs books that cover at least 90 days. The customer stays in the draw and is
        // turned away by pickCustomer from this day on.
        c.inactiveFrom = Day(rng_.Int(start_ + 60, b_.until - 30));
      }
      // Weights are stored as running totals: customers at positions 1 and 2 add 1/3 and 1/4,
      // giving 0.333 and 0.583. Earlier customers therefore buy more often.
      total += 1.0 / double(i + 2);
      weights.push_back(total);
      // Cash customers are skipped, so a drawn position is not a customer position; this list
      // translates one into the other and must stay parallel to the weights.
      customerIndex_.push_back(i);
    }
    customerWeights_ = weights;
    // The opening balance sheet of the first year.
    using namespace acct;
    const Day d = start_;
    auto open = [&](int account, int dept, Cents home, Cents foreign = 0) {
      Amount& a = bal_[{account, dept}];
      a.home += home;
      a.foreign += foreign;
    };
    Cents assets = 0;
    auto asset = [&](int account, Cents home) {
      open(account, kNoDept, home);
      assets += home;
    };
    asset(kTill, usd(300));
    asset(kPetty, usd(500));
    Cents stockValue = 0;
    for (const Item& it : b_.items) {
      if (it.service) continue;
      for (const auto& loc : b_.locations) {
        // Eight typical quantities to start with; replenish reorders once fewer than three are
        // left. Inactive items still get a row, at zero.
        int64_t qty = it.inactive ? 0 : it.typicalQty * 8;
        b_.stock[{it.code, loc}].onHand = qty;
        // From here on the value of the stock account per branch equals quantity times cost over
        // its items. Sales, returns and purchases move both sides together; a change to one must
        // change the other.
        if (qty * it.cost != 0) open(kStock, deptOf(loc), qty * it.cost);
        stockValue += qty * it.cost;
      }
    }
    assets += stockValue;
    // Enough money in the bank to have paid for the stock on the shelves.
    asset(kBank, homeOfUsd(usd(140000), d) + stockValue);
    asset(kBank2, homeOfUsd(usd(60000), d));
    // The foreign accounts are opened in both currencies, since balanceForeignBanks and the
    // month-end revaluation compare the foreign balance with its home value.
    for (int fx : {kBankFx1, kBankFx2}) {
      const std::string& cur = currencyOf(fx);
      Cents f = inCurrency(usd(15000), cur, d);
      Cents h = ToHome(f, rate(cur, d));
      open(fx, kNoDept, h, f);
      assets += h;
    }
    asset(kInvest, homeOfUsd(usd(20000), d));
    asset(kLand, homeOfUsd(usd(250000), d));
    vehiclesCost_ = homeOfUsd(usd(120000), d);
    computersCost_ = homeOfUsd(usd(30000), d);
    asset(kVehicles, vehiclesCost_);
    asset(kVehiclesDep, -homeOfUsd(usd(36000), d));
    asset(kComputers, computersCost_);
    asset(kComputersDep, -homeOfUsd(usd(12000), d));
    asset(kSoftware, homeOfUsd(usd(15000), d));
    // The loan is a dollar amount taken from the scale, so the two sister companies agree on it as
    // long as they share the same cost factor. The US dollar company holds it as an asset, the
    // other as a liability.
    icLoan_ = b_.intercompany ? usd(50000) : 0;
    if (!b_.intercompany) {
    } else if (b_.home == "USD") {
      open(kIcLoanAsset, kNoDept, icLoan_, icLoan_);
      assets += icLoan_;
    } else {
      Cents h = ToHome(icLoan_, rate("USD", d));
      open(kIcLoanLiab, kNoDept, -h, -icLoan_);
      assets -= h;
    }
    Cents liabilities = 0;
    auto credit = [&](int account, Cents home) {
      open(account, kNoDept, -home);
      liabilities += home;
    };
    credit(kAccruals, homeOfUsd(usd(8000), d));
    credit(kShortLoan, homeOfUsd(usd(25000), d));
    loanBalance_ = homeOfUsd(usd(180000), d);
    credit(kLongLoan, loanBalance_);
    // Whole cents, so 180,000.00 gives 2,500.00 over 72 months. A remainder of the division would
    // be paid as one last small instalment.
    loanRepayment_ = loanBalance_ / 72;
    credit(kCapital, homeOfUsd(usd(100000), d));
    credit(kRevaluation, homeOfUsd(usd(60000), d));
    // The balancing figure: what the assets exceed the other liabilities by becomes retained
    // earnings, so all opening balances add up to zero. It has to come after the last asset and
    // the last other credit.
    credit(kRetained, assets - liabilities);
    // Stands in for last year's tax until the first year end; the provisional payments of the
    // first year are percentages of it.
    taxEstimate_ = homeOfUsd(usd(30000), d);
  }

  // Both ends of a year are inclusive. A day outside the years falls back to the first one.
  int yearOf(Day d) const {
    for (size_t k = 0; k < b_.years.size(); k++) {
      if (d >= b_.years[k].start && d <= b_.years[k].end) return int(k);
    }
    return 0;
  }

  // Income and expense of the year go into retained earnings; what the balance sheet holds then is
  // the opening of the new year.
  void closeYear(int k) {
    for (auto& [key, a] : bal_) {
      int type = b_.FindAccount(key.first)->type;
      if (type == kIncome || type == kExpense) {
        // Balances are debit-positive, so income is negative and adding it makes the credit in
        // retained earnings larger. Income of -500 and expense of 300 add -200, a profit of 200.
        bal_[{acct::kRetained, kNoDept}].home += a.home;
        a = {};
      }
    }
    Openings& o = openings_[size_t(k)];
    for (const auto& [key, a] : bal_) {
      int type = b_.FindAccount(key.first)->type;
      // Uses the order of the type constants: those up to kEquity belong to the balance sheet.
      // Accounts without any amount are left out.
      if (type <= kEquity && (a.home != 0 || a.foreign != 0)) o[key] = a;
    }
  }

  // --- posting ------------------------------------------------------------------------------

  std::string user(Day d) {
    // A blank user comes up on 10 days in 100 draws, the rest is shared among the users. The draw
    // for the departed user falls through to the first user after day 200. The list needs at least
    // four users.
    int64_t r = rng_.Int(0, 99);
    if (r < 10) return "";
    // The user who has left posted during the first part of the books only.
    if (r < 18 && d < start_ + 200) return b_.users[3].name;
    if (r < 30) return b_.users[0].name;
    if (r < 70) return b_.users[1].name;
    return b_.users[2].name;
  }

  // The single way into the journals during the run: it numbers the journal, sets its year and
  // updates bal_. The home amounts of the lines must add up to zero, as nothing here checks it,
  // and every account must exist.
  void post(Entry&& e) {
    Journal j = e.Take();
    // Left before a number is taken, so empty entries make no gaps in the journal numbers.
    if (j.lines.empty()) return;
    j.id = nextJournal_++;
    j.year = yearOf(j.date);
    for (const Line& l : j.lines) {
      Amount& a = bal_[{l.account, l.dept}];
      a.home += l.debit - l.credit;
      const Account* acc = b_.FindAccount(l.account);
      // A foreign balance is kept for accounts held in a foreign currency, and lines in another
      // currency leave it alone. A revaluation in home currency thus changes the value and not the
      // amount of foreign money.
      if (acc->currency != b_.home && l.currency == acc->currency) a.foreign += l.debitF - l.creditF;
    }
    b_.journals.push_back(std::move(j));
  }

  // Adds up all departments of the account. Keys are sorted by account first, so starting at the
  // lowest possible department and stopping at the next account covers them. Credit balances come
  // out negative.
  Cents balance(int account) const {
    Cents sum = 0;
    for (auto it = bal_.lower_bound({account, INT32_MIN}); it != bal_.end() && it->first.first == account; ++it) {
      sum += it->second.home;
    }
    return sum;
  }
  // Looks at the entry without a department, which is where the foreign bank accounts are posted;
  // an account never posted to gives zero.
  Cents balanceF(int account) const {
    auto it = bal_.find({account, kNoDept});
    return it == bal_.end() ? 0 : it->second.foreign;
  }

  // Puts an event on a later working day. What falls after the end of the books is dropped, which
  // leaves its document open or partly open.
  void schedule(Day d, Event e) {
    if (d > b_.until) return;
    // Today's events have already run, so something due today or earlier moves to tomorrow.
    // Without this it would land in a list that is not read again.
    if (d <= today_) d = today_ + 1;
    if (!isWorkingDay(d)) d++;
    // Tested a second time because the two adjustments above may have pushed the day past the end.
    if (d > b_.until) return;
    events_[size_t(d - start_)].push_back(e);
  }

  // Counts up before formatting, so the first invoice is IN000001. Take a number after the checks
  // that may abandon a document, or the series gets gaps.
  std::string docId(const char* prefix, int& counter) { return fmt::format("{}{:06}", prefix, ++counter); }

  // A row of a transaction table, wholly open.
  static OpenItem openItem(const std::string& party, const std::string& doc, const std::string& ref, Day date,
                           std::optional<Day> due, int type, Cents amount, Cents amountF, const std::string& currency,
                           int64_t rate) {
    OpenItem it;
    it.party = party;
    it.doc = doc;
    it.ref = ref;
    it.date = date;
    it.due = due;
    it.type = type;
    // Balances start equal to the amounts. Callers zero or reduce them when the document is set
    // against another one; payments and credit notes carry negative amounts.
    it.amount = it.balance = amount;
    it.amountF = it.balanceF = amountF;
    it.currency = currency;
    it.rate = rate;
    return it;
  }

  // --- sales --------------------------------------------------------------------------------

  const Party* pickCustomer(Day d, bool allowCash) {
    // The first customer is the shared cash account, which the remaining draws cannot return
    // because it is not in the weighted list.
    if (allowCash && rng_.Chance(0.12)) return &b_.customers[0];
    for (int tries = 0; tries < 20; tries++) {
      const Party& c = b_.customers[customerIndex_[rng_.Weighted(customerWeights_)]];
      if (!(c.inactive && d >= c.inactiveFrom)) return &c;
    }
    // After 20 inactive picks the second customer is used. Its position never matches the rule by
    // which setUp retires customers.
    return &b_.customers[1];
  }

  // Draws until an item fits, so there must be at least one active item that is not a service, or
  // this does not return.
  const Item& pickItem(bool allowService) {
    while (true) {
      const Item& it = b_.items[size_t(rng_.Int(0, int64_t(b_.items.size()) - 1))];
      if (it.inactive || (it.service && !allowService)) continue;
      return it;
    }
  }

  // The customer's currency decides what is an export, and services go first whatever the
  // currency. Credit notes use the same choice, so a return is taken from the account the sale
  // went to.
  int revenueAccount(const Item& it, const Party& c) const {
    if (it.service) return acct::kServices;
    if (c.currency == "ZAR") return acct::kSalesExport;
    return it.category == "LUBRICANTS" ? acct::kSalesLub : acct::kSalesHardware;
  }

  struct Priced {
    const Item* item;
    int64_t qty;
    Cents lineF, lineHome;
  };

  // Prices a line in the document's currency; the home amount follows from it.
  Priced price(const Item& it, int64_t qty, const std::string& cur, int64_t r) const {
    if (cur == b_.home) return {&it, qty, qty * it.price, qty * it.price};
    // The unit price is rounded before multiplying, so the document adds up in its own currency.
    // At a rate of 26.8, a price of 100.00 becomes 3.73; ten units make 37.30, which is 999.64 at
    // home and not 1,000.00.
    Cents unitF = ToForeign(it.price, r);
    Cents lineF = qty * unitF;
    return {&it, qty, lineF, ToHome(lineF, r)};
  }

  int64_t quantity(const Item& it) {
    if (it.service) return rng_.Int(1, 3);
    int64_t q = it.typicalQty;
    // Between half and double the typical quantity: 6 gives 3 to 12. A typical quantity of 1 could
    // draw zero, hence the lower limit of one.
    return std::max<int64_t>(1, rng_.Int(q / 2, q * 2));
  }

  // Builds the document from priced lines, posts sale and cost in one journal, opens the
  // receivable and plans how it is paid. The lines must be priced in the customer's currency at
  // the rate of the same day.
  void invoice(Day d, const Party& c, std::vector<Priced> lines, const std::string& loc) {
    using namespace acct;
    const std::string& cur = c.currency;
    int64_t r = rate(cur, d);
    int dept = deptOf(loc);
    bool exportSale = cur == "ZAR";
    int vatBp = exportSale ? 0 : VatRateBp(d);
    SalesDoc doc;
    doc.id = docId("IN", salesCounter_);
    doc.date = doc.vatDate = d;
    doc.customer = c.id;
    doc.reference = rng_.Chance(0.4) ? fmt::format("PO {}", rng_.Int(1000, 99999)) : "";
    doc.currency = cur;
    doc.status = "POSTED";
    doc.location = loc;
    doc.rep = c.rep;
    doc.docType = 1;
    std::map<int, std::pair<Cents, Cents>> revenue;  // account -> (home, foreign)
    Cents cost = 0;
    for (const Priced& p : lines) {
      doc.subF += p.lineF;
      doc.sub += p.lineHome;
      auto& rv = revenue[revenueAccount(*p.item, c)];
      rv.first += p.lineHome;
      rv.second += p.lineF;
      doc.lines.push_back({p.item->code, p.qty, p.lineHome, p.item->cost, loc});
      if (!p.item->service) {
        // Not limited at zero: a sale may take more than the branch has on hand.
        b_.stock[{p.item->code, loc}].onHand -= p.qty;
        cost += p.qty * p.item->cost;
      }
    }
    // VAT is worked out once on the document's subtotal, not per line, and the home VAT is
    // converted from it. Both totals are sums of their parts, which keeps the journal balanced in
    // either currency.
    doc.vatF = MulDivRound(doc.subF, vatBp, 10000);
    doc.vat = cur == b_.home ? doc.vatF : ToHome(doc.vatF, r);
    doc.totalF = doc.subF + doc.vatF;
    doc.total = doc.sub + doc.vat;
    Entry e(d, "Invoice", c.id, fmt::format("Invoice {} {}", doc.id, c.name), user(d));
    e.Add(kDebtors, kNoDept, cur, doc.total, doc.totalF, r, doc.id);
    for (const auto& [account, amt] : revenue) e.Add(account, dept, cur, -amt.first, -amt.second, r, "Sales");
    e.Add(kVatOut, kNoDept, cur, -doc.vat, -doc.vatF, r, fmt::format("Output VAT {}%", vatBp / 100.0));
    // Cost is in home currency whatever the invoice is in. For an invoice of services alone it is
    // zero, and both lines fall away.
    e.Home(kCostOfSales, dept, cost, b_.home, "Cost of sales " + doc.id);
    e.Home(kStock, dept, -cost, b_.home, "Cost of sales " + doc.id);
    post(std::move(e));
    // Collected per calendar month; the VAT payment of the following month clears exactly this
    // sum.
    vatOut_[MonthStart(d)] += doc.vat;
    OpenItem item = openItem(c.id, doc.id, doc.reference, d, d + (c.cash ? 0 : c.terms), kInvoice, doc.total,
                             doc.totalF, cur, r);
    b_.receivables.push_back(item);
    size_t idx = b_.receivables.size() - 1;
    // The document is not in sales yet, so its coming position is the present size. The push into
    // sales has to follow before anything else is added there.
    if (!c.cash && doc.lines.size() > 0) recentInvoices_.push_back({b_.sales.size(), idx, r});
    b_.sales.push_back(std::move(doc));
    // Last, because a cash sale is settled on the spot and the receipt is appended to receivables.
    planReceipt(d, c, idx);
  }

  // Of 100 invoices on account, about 80 are paid in full, 11 in two parts 30 days apart, 5 in
  // part with the rest left open, and 4 not at all. Cash sales are paid at once.
  void planReceipt(Day d, const Party& c, size_t idx) {
    if (c.cash) {
      receipt(d, idx, 1000);
      return;
    }
    Day due = d + c.terms;
    int64_t r = rng_.Int(0, 99);
    // From 8 days early to 40 days late, and in 15 of 100 cases another 30 to 120 days. A day
    // already past is moved to tomorrow by schedule.
    auto late = [&] { return Day(rng_.Int(-8, 40) + (rng_.Chance(0.15) ? rng_.Int(30, 120) : 0)); };
    if (r < 80) {
      schedule(due + late(), {Event::kReceipt, idx, 1000});
    } else if (r < 91) {
      Day first = due + late();
      schedule(first, {Event::kReceipt, idx, 500});
      schedule(first + 30, {Event::kReceipt, idx, 1000});
    } else if (r < 96) {
      schedule(due + late(), {Event::kReceipt, idx, int(rng_.Int(550, 900))});
    }
    // The rest is never paid: slow payers and bad debts.
  }

  void receipt(Day d, size_t idx, int permille) { settle(d, b_.receivables, idx, permille, true); }
  void payment(Day d, size_t idx, int permille) { settle(d, b_.payables, idx, permille, false); }

  // Money for (part of) an open document, at the day's rate; the difference against the
  // document's own rate is an exchange difference.
  void settle(Day d, std::vector<OpenItem>& items, size_t idx, int permille, bool fromCustomer) {
    using namespace acct;
    OpenItem& it = items[idx];
    // Nothing left to pay, for instance because a credit note or a write-off closed the document
    // after the payment was planned.
    if (it.balanceF <= 0) return;
    // A part is measured on the original amount and capped at what is open. Of 200.00 with 90.00
    // left, 500 per mille asks for 100.00 and pays 90.00.
    Cents payF = permille >= 1000 ? it.balanceF : std::min(it.balanceF, MulDivRound(it.amountF, permille, 1000));
    if (payF <= 0) return;
    bool cash = it.party == "CASH";
    int64_t r = rate(it.currency, d);
    Cents bankHome = it.currency == b_.home ? payF : ToHome(payF, r);
    // The last payment takes the whole home balance, so rounding leaves no cent behind. A part
    // takes its proportional share of that balance.
    Cents settled = payF == it.balanceF ? it.balance : MulDivRound(payF, it.balance, it.balanceF);
    Cents in = fromCustomer ? 1 : -1;  // money comes in from customers and goes out to suppliers
    std::string doc, ref;
    if (fromCustomer) {
      doc = docId("RC", receiptCounter_);
      ref = cash ? "Cash" : rng_.Chance(0.5) ? "EFT" : fmt::format("RTGS {}", rng_.Int(100000, 999999));
    } else {
      doc = docId("PY", paymentCounter_);
      ref = fmt::format("EFT {}", rng_.Int(100000, 999999));
    }
    // Fully allocated to the document it pays, so nothing of it stays open.
    OpenItem row = openItem(it.party, doc, ref, d, std::nullopt, kPayment, -settled, -payF, it.currency, r);
    row.balance = row.balanceF = 0;
    Entry e(d, fromCustomer ? "Receipt" : "Payment", it.party,
            fromCustomer ? fmt::format("Receipt {} for {}", row.doc, it.doc) : fmt::format("Payment {} of {}", row.doc, it.ref),
            user(d));
    e.Add(cash ? kTill : BankFor(b_, it.currency), kNoDept, it.currency, in * bankHome, in * payF, r, row.ref);
    e.Add(fromCustomer ? kDebtors : kCreditors, kNoDept, it.currency, -in * settled, -in * payF, it.rate, it.doc);
    // An invoice of 100.00 booked at rate 25 and paid at 26 brings 2,600.00 against 2,500.00 owed.
    // For a customer this gives -100.00, a gain on the credit side; for a supplier the sign turns
    // and it is a loss of 100.00.
    e.Home(kFxRealised, kNoDept, in * (settled - bankHome), b_.home, "Exchange difference " + it.doc);
    post(std::move(e));
    it.balance -= settled;
    it.balanceF -= payF;
    items.push_back(row);  // it is not used from here on: the push may move the items
  }

  // A customer pays before being invoiced; the money waits on the account as a credit.
  void advance(Day d) {
    using namespace acct;
    const Party* c = pickCustomer(d, false);
    int64_t r = rate(c->currency, d);
    // Between 500 and 5,000 dollars before the cost factor, in the customer's currency and cut to
    // whole units by the division and multiplication with 100.
    Cents f = inCurrency(usd(double(rng_.Int(2, 20)) * 250), c->currency, d) / 100 * 100;
    if (f <= 0) return;
    Cents h = c->currency == b_.home ? f : ToHome(f, r);
    OpenItem rc = openItem(c->id, docId("RC", receiptCounter_), "Payment on account", d, std::nullopt, kPayment, -h, -f,
                           c->currency, r);
    Entry e(d, "Receipt", c->id, fmt::format("Receipt {} on account", rc.doc), user(d));
    e.Add(BankFor(b_, c->currency), kNoDept, c->currency, h, f, r, rc.ref);
    e.Add(kDebtors, kNoDept, c->currency, -h, -f, r, rc.ref);
    post(std::move(e));
    b_.receivables.push_back(rc);
  }

  // Goods come back on a recent invoice; the credit note is set against it while it is open, else
  // it stays on the account as a credit.
  void creditNote(Day d) {
    using namespace acct;
    if (recentInvoices_.empty()) return;
    // Picks among the last 40 invoices on account, or all of them while there are fewer.
    const InvoiceRef ref = recentInvoices_[size_t(rng_.Int(
        std::max<int64_t>(0, int64_t(recentInvoices_.size()) - 40), int64_t(recentInvoices_.size()) - 1))];
    const SalesDoc inv = b_.sales[ref.doc];
    OpenItem& it = b_.receivables[ref.item];
    // Returns need at least a day and at most 60 after the sale; otherwise no credit note is
    // written for this draw.
    if (d - inv.date > 60 || d == inv.date) return;
    const SalesLine* line = nullptr;
    for (const auto& l : inv.lines) {
      const Item* item = findItem(l.item);
      // No break here: the last stock line of the invoice wins. An invoice with nothing but
      // services yields no return.
      if (!item->service && l.qty > 0) line = &l;
    }
    if (!line) return;
    const Item& item = *findItem(line->item);
    const Party& c = *findCustomer(inv.customer);
    // Half of what was sold, rounded down but at least one: 5 sold gives 2 back, 1 sold gives 1.
    int64_t qty = std::max<int64_t>(1, line->qty / 2);
    Priced p = price(item, qty, inv.currency, ref.rate);
    // The rate in force at the invoice's date applies, even if it has changed since, and an
    // invoice without VAT is credited without VAT. The exchange rate is likewise the invoice's
    // own, so no exchange difference arises.
    int vatBp = inv.vat == 0 ? 0 : VatRateBp(inv.vatDate);
    Cents vatF = MulDivRound(p.lineF, vatBp, 10000);
    Cents vat = inv.currency == b_.home ? vatF : ToHome(vatF, ref.rate);
    Cents totalF = p.lineF + vatF, total = p.lineHome + vat;
    // With 150.00 open, a credit of 100.00 is set against the invoice. With nothing open it stays
    // on the account, and with 1.00 to 100.00 open the return is given up before a number is
    // taken.
    bool against = it.balanceF > totalF;
    if (!against && it.balanceF > 0) return;  // would leave a part of a cent open
    SalesDoc cn;
    cn.id = docId("CN", creditCounter_);
    cn.date = d;
    cn.vatDate = inv.vatDate;
    cn.customer = inv.customer;
    cn.reference = "Return on " + inv.id;
    cn.currency = inv.currency;
    cn.status = "POSTED";
    cn.cnReason = rng_.Chance(0.7) ? "RET" : "DMG";
    cn.location = inv.location;
    cn.rep = inv.rep;
    cn.docType = 3;
    cn.sub = -p.lineHome;
    cn.subF = -p.lineF;
    cn.vat = -vat;
    cn.vatF = -vatF;
    cn.total = -total;
    cn.totalF = -totalF;
    cn.lines.push_back({item.code, -qty, -p.lineHome, item.cost, inv.location});
    int dept = deptOf(inv.location);
    Cents cost = qty * item.cost;
    Entry e(d, "Credit note", c.id, fmt::format("Credit note {} {}", cn.id, c.name), user(d));
    e.Add(revenueAccount(item, c), dept, cn.currency, p.lineHome, p.lineF, ref.rate, cn.reference);
    e.Add(kVatOut, kNoDept, cn.currency, vat, vatF, ref.rate, "Output VAT on credit note");
    e.Add(kDebtors, kNoDept, cn.currency, -total, -totalF, ref.rate, cn.id);
    e.Home(kStock, dept, cost, b_.home, "Goods returned " + cn.id);
    e.Home(kCostOfSales, dept, -cost, b_.home, "Goods returned " + cn.id);
    post(std::move(e));
    b_.stock[{item.code, inv.location}].onHand += qty;
    // Reduces the VAT of the month the credit note is written in, although its rate comes from the
    // invoice's date.
    vatOut_[MonthStart(d)] -= vat;
    OpenItem row = openItem(c.id, cn.id, cn.reference, d, d, kCreditNote, -total, -totalF, cn.currency, ref.rate);
    // Invoice and credit note must change together: what comes off the one closes the other. This
    // uses the reference into receivables and so has to stay ahead of the push.
    if (against) {
      it.balance -= total;
      it.balanceF -= totalF;
      row.balance = row.balanceF = 0;
    }
    b_.receivables.push_back(row);
    b_.sales.push_back(std::move(cn));
  }

  // Searches from the front and gives null for an unknown code. creditNote relies on items and
  // customers not being removed during the run.
  const Item* findItem(const std::string& code) const {
    for (const auto& it : b_.items) if (it.code == code) return &it;
    return nullptr;
  }
  const Party* findCustomer(const std::string& id) const {
    for (const auto& c : b_.customers) if (c.id == id) return &c;
    return nullptr;
  }

  std::vector<Priced> basket(const Party& c, Day d) {
    std::vector<Priced> lines;
    int n = int(rng_.Int(1, 10));
    // Turns an even draw of 1 to 10 into one line in 40% of cases, two in 30%, three in 20% and
    // four in 10%.
    n = n <= 4 ? 1 : n <= 7 ? 2 : n <= 9 ? 3 : 4;
    std::set<std::string> seen;
    int64_t r = rate(c.currency, d);
    for (int i = 0; i < n; i++) {
      const Item& it = pickItem(rng_.Chance(0.12));
      // An item drawn twice is skipped and not replaced, so there may be fewer lines than drawn.
      // The first one always gets in, so a basket is not empty.
      if (!seen.insert(it.code).second) continue;
      lines.push_back(price(it, quantity(it), c.currency, r));
    }
    return lines;
  }

  // Quotations and sales orders: documents only, never posted.
  void offer(Day d, bool quotation) {
    const Party* c = pickCustomer(d, true);
    std::vector<Priced> lines = basket(*c, d);
    OrderDoc o;
    o.docType = quotation ? 2 : 1;
    o.date = d;
    o.customer = c->id;
    o.customerName = c->name;
    o.currency = c->currency;
    o.rep = c->rep;
    Cents sub = 0;
    for (const auto& p : lines) sub += p.lineF;
    // In the customer's currency. No stock moves and no journal is posted for these documents.
    o.total = sub + (c->currency == "ZAR" ? 0 : MulDivRound(sub, VatRateBp(d), 10000));
    if (c->cash) {
      // A walk-in buyer: the customer record is the shared cash account, the buyer's details are
      // typed on the document.
      std::string first = kBuyers[rng_.Int(0, 7)];
      o.soldTo = {"Cash Sales"};
      o.shipTo = {first, fmt::format("{} Fife Avenue", rng_.Int(1, 90)), "Harare",
                  mailbox(first) + "@mail.example"};
      o.notes = "Collect at counter";
    } else {
      o.soldTo = {c->name};
      for (const auto& a : c->address) if (!a.empty()) o.soldTo.push_back(a);
      o.shipTo = {c->address[0], c->address[2].empty() ? c->address[1] : c->address[2]};
      o.notes = rng_.Chance(0.3) ? "Deliver to the workshop gate" : "";
      o.contact = c->contact;
      o.phone = rng_.Chance(0.5) ? c->phone : "";
      if (!c->email.empty() && rng_.Chance(0.5)) {
        // Several addresses may be separated by semicolons; the first is used. Without a semicolon
        // the search result makes substr take the whole text.
        std::string first = c->email.substr(0, c->email.find(';'));
        o.email = rng_.Chance(0.5) ? fmt::format("{} <{}>", c->contact, first) : first;
      }
    }
    Day age = b_.until - d;
    if (quotation) {
      o.id = docId("QT", quoteCounter_);
      o.expiry = d + 30;
      int64_t r = rng_.Int(0, 99);
      // Quotations older than 120 days are mostly decided: 40% get status 1, 30% status 2. For
      // younger ones it is 20% and 10%. Status 1 also closes the quotation, and some of status 2
      // are voided.
      if (age > 120) o.status = r < 40 ? 1 : r < 70 ? 2 : 0;
      else o.status = r < 20 ? 1 : r < 30 ? 2 : 0;
      o.closed = o.status == 1;
      o.isVoid = o.status == 2 && rng_.Chance(0.3);
    } else {
      o.id = docId("SO", orderCounter_);
      // Orders older than 30 days are closed in 90% of cases, younger ones in 25%. Voiding is
      // tried on open orders over 60 days old, so an order is not both closed and void.
      o.closed = age > 30 ? rng_.Chance(0.9) : rng_.Chance(0.25);
      o.isVoid = !o.closed && age > 60 && rng_.Chance(0.2);
    }
    // With no table of their own the quotations share the orders table, where docType 2 tells them
    // from orders.
    if (quotation && b_.ownQuoteTable) b_.quotes.push_back(std::move(o));
    else b_.orders.push_back(std::move(o));
  }

  // Lower case with dots for spaces, so "Ab Cd" becomes "ab.cd". The cast matters because tolower
  // is undefined for negative char values.
  static std::string mailbox(const std::string& s) {
    std::string out;
    for (char ch : s) out += ch == ' ' ? '.' : char(std::tolower(static_cast<unsigned char>(ch)));
    return out;
  }
  static constexpr const char* kBuyers[] = {"Tinashe Moyo", "Rumbidzai Ncube", "Farai Dube", "Chipo Sibanda",
                                            "Kudakwashe Zhou", "Nyasha Banda", "Tapiwa Chari", "Memory Gumbo"};

  // Closed on Sundays, and Saturdays bring 40% of a weekday's volume on average. Invoices come
  // before credit notes, which in turn pass over invoices of the same day.
  void trading(Day d) {
    int wd = Weekday(d);
    if (wd == 7) return;
    double factor = wd == 6 ? 0.4 : 1.0;
    int n = rng_.Poisson(s_.invoicesPerDay * factor);
    for (int i = 0; i < n; i++) {
      const Party* c = pickCustomer(d, true);
      std::vector<Priced> lines = basket(*c, d);
      std::string loc = c->cash ? b_.locations[size_t(rng_.Int(0, int64_t(b_.locations.size()) - 1))] : c->location;
      invoice(d, *c, std::move(lines), loc);
    }
    if (d == b_.until) shortSales(d);
    int cns = rng_.Poisson(s_.creditNotesPerDay * factor);
    for (int i = 0; i < cns; i++) creditNote(d);
    int adv = rng_.Poisson(s_.advancesPerDay * factor);
    for (int i = 0; i < adv; i++) advance(d);
    int q = rng_.Poisson(s_.quotesPerDay * factor);
    for (int i = 0; i < q; i++) offer(d, true);
    int o = rng_.Poisson(s_.ordersPerDay * factor);
    for (int i = 0; i < o; i++) offer(d, false);
  }

  // On the last day the counter sells more of two items than the second branch holds, so the
  // stock position shows lines below zero.
  void shortSales(Day d) {
    const std::string& loc = b_.locations.back();
    int done = 0;
    for (const Item& it : b_.items) {
      if (it.service || it.inactive || it.cost == 0 || done == 2) continue;
      int64_t have = b_.stock[{it.code, loc}].onHand;
      // Two more than there are: with 5 on hand 7 are sold and -2 remains. The price is in home
      // currency, so the cash customer must be kept in it.
      Priced p = price(it, std::max<int64_t>(0, have) + 2, b_.home, kRateOne);
      invoice(d, b_.customers[0], {p}, loc);
      // Tells replenish, which runs later the same day, to leave this line alone; it would
      // otherwise be filled up again at once.
      shortStock_.insert({it.code, loc});
      done++;
    }
  }

  // --- purchases ----------------------------------------------------------------------------

  // A supplier invoice, or a supplier credit note for negative lines. Each line is (account,
  // department, amount in the supplier's currency, home amount or 0 to convert).
  struct PurchaseLine {
    int account, dept;
    Cents foreign, home;
  };

  // Books the document, its journal and the open payable, and plans the payment of an invoice.
  // Returns the position in payables, because a reference would not survive the next push. For a
  // credit note the lines must be negative.
  size_t purchase(Day d, size_t supplierIdx, const std::vector<PurchaseLine>& lines, const std::string& what,
                  bool creditNote = false) {
    using namespace acct;
    const Party& s = b_.suppliers[supplierIdx];
    const std::string& cur = s.currency;
    int64_t r = rate(cur, d);
    // Suppliers billing in ZAR are treated as foreign and charge no VAT here, registered or not.
    bool vatable = s.vatRegistered && cur != "ZAR";
    PurchDoc doc;
    doc.id = docId(creditNote ? "PC" : "PI", creditNote ? supplierCreditCounter_ : purchaseCounter_);
    doc.date = d;
    doc.supplier = s.name;
    doc.supplierId = s.id;
    doc.suppInvNo = fmt::format("{}-{}", creditNote ? "CR" : "INV", rng_.Int(10000, 999999));
    doc.currency = cur;
    if (creditNote) doc.cnReason = "RET";
    Entry e(d, creditNote ? "Supplier credit note" : "Supplier invoice", s.id,
            fmt::format("{} {} {}", creditNote ? "Credit" : "Invoice", doc.suppInvNo, s.name), user(d));
    for (const auto& l : lines) {
      // A home amount that is given is used as it stands. Stock purchases need this: converting to
      // the supplier's currency and back could shift a cent and part the stock account from
      // quantity times cost.
      Cents home = l.home != 0 ? l.home : (cur == b_.home ? l.foreign : ToHome(l.foreign, r));
      Cents foreign = l.home != 0 && cur != b_.home ? ToForeign(l.home, r) : l.foreign;
      if (cur == b_.home) foreign = home;
      doc.sub += home;
      doc.subF += foreign;
      e.Add(l.account, l.dept, cur, home, foreign, r, what);
    }
    doc.vatF = vatable ? MulDivRound(doc.subF, VatRateBp(d), 10000) : 0;
    doc.vat = cur == b_.home ? doc.vatF : ToHome(doc.vatF, r);
    doc.totalF = doc.subF + doc.vatF;
    doc.total = doc.sub + doc.vat;
    e.Add(kVatIn, kNoDept, cur, doc.vat, doc.vatF, r, "Input VAT");
    e.Add(kCreditors, kNoDept, cur, -doc.total, -doc.totalF, r, doc.id);
    post(std::move(e));
    vatIn_[MonthStart(d)] += doc.vat;
    // Payables carry positive amounts for invoices just as receivables do, although creditors is
    // posted as a credit. This lets settle serve both lists with one sign switch.
    OpenItem item = openItem(s.id, doc.id, doc.suppInvNo, d, creditNote ? std::optional<Day>() : std::optional<Day>(d + s.terms),
                             creditNote ? kCreditNote : kInvoice, doc.total, doc.totalF, cur, r);
    b_.payables.push_back(item);
    b_.purchases.push_back(std::move(doc));
    size_t idx = b_.payables.size() - 1;
    if (!creditNote) {
      Day due = d + s.terms;
      int64_t x = rng_.Int(0, 99);
      // About 86 of 100 invoices are paid in full, 6 days early to 14 days late, and 7 in two
      // parts three weeks apart. The others stay open.
      if (x < 86) schedule(due + Day(rng_.Int(-6, 14)), {Event::kPayment, idx, 1000});
      else if (x < 93) {
        schedule(due, {Event::kPayment, idx, 500});
        schedule(due + 21, {Event::kPayment, idx, 1000});
      }
    }
    return idx;
  }

  // Stock that runs low is bought in at cost, one invoice per supplier and branch.
  void replenish(Day d) {
    using namespace acct;
    std::map<std::pair<int, std::string>, std::vector<PurchaseLine>> orders;
    for (const Item& it : b_.items) {
      if (it.service || it.inactive) continue;
      for (const auto& loc : b_.locations) {
        if (shortStock_.count({it.code, loc})) continue;
        StockLevel& lvl = b_.stock[{it.code, loc}];
        // Below three typical quantities, ten are bought. With a typical quantity of 4, stock of
        // 11 triggers a purchase of 40 and becomes 51, while 12 is still enough.
        if (lvl.onHand >= it.typicalQty * 3) continue;
        int64_t qty = it.typicalQty * 10;
        lvl.onHand += qty;
        int dept = deptOf(loc);
        // An item without a cost is bought at 62% of its selling price and charged to sundry
        // purchases. It must stay off the stock account, because its sale takes no cost out again.
        Cents home = it.cost > 0 ? qty * it.cost : qty * (it.price * 62 / 100);
        // The supplier field of an item is a position in the suppliers list, which purchase takes
        // as it is.
        orders[{it.supplier, loc}].push_back({it.cost > 0 ? kStock : kSundryPurchases, dept, 0, home});
      }
    }
    for (const auto& [key, lines] : orders) {
      // Lines to the same account and branch become one journal line.
      std::map<std::pair<int, int>, Cents> merged;
      for (const auto& l : lines) merged[{l.account, l.dept}] += l.home;
      std::vector<PurchaseLine> out;
      for (const auto& [k, home] : merged) out.push_back({k.first, k.second, 0, home});
      size_t idx = purchase(d, size_t(key.first), out, "Stock purchase " + key.second);
      // Now and then part of a delivery goes back.
      if (rng_.Chance(0.015) && b_.payables[idx].balanceF > 0) supplierReturn(d, size_t(key.first), idx, out[0]);
    }
  }

  void supplierReturn(Day d, size_t supplierIdx, size_t invoiceIdx, const PurchaseLine& line) {
    if (line.account != acct::kStock) return;
    // The goods go back at cost: take them off an item bought on that invoice.
    const Item* item = nullptr;
    for (const Item& it : b_.items) {
      if (it.supplier == int(supplierIdx) && it.cost > 0 && !it.inactive && !it.service) {
        item = &it;
        break;
      }
    }
    if (!item) return;
    const std::string& loc = b_.locations[line.dept == deptOf(b_.locations[0]) ? 0 : 1];
    int64_t qty = std::max(1, item->typicalQty);
    Cents home = qty * item->cost;
    // A return worth half the purchase line or more is not made, so the credit stays small beside
    // its invoice.
    if (home * 2 >= line.home) return;
    size_t cn = purchase(d, supplierIdx, {{acct::kStock, line.dept, 0, -home}}, "Goods returned", true);
    b_.stock[{item->code, loc}].onHand -= qty;
    // Taken after the call to purchase, which appends to payables and may move its elements; a
    // reference from before would dangle.
    OpenItem& inv = b_.payables[invoiceIdx];
    OpenItem& credit = b_.payables[cn];
    // The credit's balance is negative, so adding it lowers the invoice. Both stay open separately
    // if nothing would be left of the invoice.
    if (inv.balanceF + credit.balanceF > 0) {
      inv.balance += credit.balance;
      inv.balanceF += credit.balanceF;
      credit.balance = credit.balanceF = 0;
    }
  }

  // The suppliers of services, by their place after the stock suppliers.
  size_t service(int n) const { return size_t(s_.stockSuppliers + n); }

  // --- the calendar of the books ------------------------------------------------------------

  void recurring(Day d) {
    using namespace acct;
    Ymd y = YmdOf(d);
    const std::string& home = b_.home;
    // First working day of the month: rent, electricity and telephone invoices, and now and then
    // advertising, repairs and stationery.
    if (d == nextWorkingDay(MonthStart(d))) {
      size_t rent = service(0), power = service(1), phone = service(2);
      purchase(d, rent, {{kRent, deptOf(b_.locations[0]), inCurrency(usd(3200), b_.suppliers[rent].currency, d), 0},
                         {kRent, deptOf(b_.locations[1]), inCurrency(usd(2100), b_.suppliers[rent].currency, d), 0}},
               "Rent " + IsoDate(d).substr(0, 7));
      Cents kwh = inCurrency(usd(900 + double(rng_.Int(0, 600))), "ZIG", d);
      purchase(d, power, {{kElectricity, deptOf(b_.locations[0]), kwh * 6 / 10, 0},
                          {kElectricity, deptOf(b_.locations[1]), kwh * 4 / 10, 0}},
               "Electricity");
      purchase(d, phone, {{kTelephone, headOffice(), inCurrency(usd(420), b_.suppliers[phone].currency, d), 0}},
               "Telephone and internet");
      if (rng_.Chance(0.5)) {
        purchase(d, service(3), {{kAdvertising, kNoDept, inCurrency(usd(double(rng_.Int(300, 2500))), home, d), 0}},
                 "Advertising");
      }
      if (rng_.Chance(0.4)) {
        purchase(d, service(4), {{kRepairs, deptOf(b_.locations[size_t(rng_.Int(0, 1))]),
                                  inCurrency(usd(double(rng_.Int(150, 1800))), home, d), 0}},
                 "Vehicle repairs");
      }
      if (rng_.Chance(0.6)) {
        purchase(d, service(6), {{kStationery, headOffice(), inCurrency(usd(double(rng_.Int(80, 600))), home, d), 0}},
                 "Stationery");
      }
      // Month within the financial year, from 1 to 12. With a start in July, September gives (9 -
      // 7 + 12) % 12 + 1 = 3; adding 12 keeps January from going negative.
      int fyMonth = (y.month - b_.yearStartMonth + 12) % 12 + 1;
      if (fyMonth == 3) {
        purchase(d, service(5), {{kAudit, headOffice(), inCurrency(usd(9500), b_.suppliers[service(5)].currency, d), 0}},
                 "Audit fee");
      }
    }
    // Tenth: PAYE and NSSA of last month's payroll. Fifteenth: VAT of last month.
    Day tenth = nextWorkingDay(DayOf(y.year, y.month, 10));
    if (d == tenth) {
      // Looked up with find because the first month of the books has no payroll before it, and
      // then nothing is paid.
      auto it = payroll_.find(MonthStart(AddMonths(d, -1)));
      if (it != payroll_.end()) {
        Entry e(d, "Payment", "ZIMRA", "PAYE and NSSA " + IsoDate(it->first).substr(0, 7), user(d));
        e.Home(kPaye, kNoDept, it->second.first, home).Home(kNssa, kNoDept, it->second.second, home);
        e.Home(kBank, kNoDept, -(it->second.first + it->second.second), home, "ZIMRA and NSSA");
        post(std::move(e));
      }
    }
    Day fifteenth = nextWorkingDay(DayOf(y.year, y.month, 15));
    if (d == fifteenth) {
      Day month = MonthStart(AddMonths(d, -1));
      Cents out = vatOut_[month], in = vatIn_[month];
      if (out != 0 || in != 0) {
        Entry e(d, "VAT payment", "ZIMRA", "VAT return " + IsoDate(month).substr(0, 7), user(d));
        e.Home(kVatOut, kNoDept, out, home).Home(kVatIn, kNoDept, -in, home);
        // Output VAT of 900.00 and input VAT of 600.00 take 300.00 out of the bank. With more
        // input than output the sign turns and the bank receives a refund.
        e.Home(kBank, kNoDept, in - out, home, "ZIMRA VAT");
        post(std::move(e));
      }
    }
    // Foreign accounts topped up or swept back after the VAT run.
    if (d == nextWorkingDay(DayOf(y.year, y.month, 16))) balanceForeignBanks(d);
    // Payroll on the 25th, or the working day before it.
    if (d == previousWorkingDay(DayOf(y.year, y.month, 25))) payroll(d);
    if (y.day == 28) {
      // Interest is 1% of the balance before this instalment. At 180,000.00 with a repayment of
      // 2,500.00, that is 1,800.00 and a payment of 4,300.00. Once the loan is repaid all amounts
      // are zero and post drops the entry.
      Cents interest = MulDivRound(loanBalance_, 1, 100);
      Cents principal = std::min(loanRepayment_, loanBalance_);
      loanBalance_ -= principal;
      Entry e(d, "Payment", "HIGHVELD", "Loan instalment", user(d));
      e.Home(kLongLoan, kNoDept, principal, home).Home(kInterestOut, headOffice(), interest, home);
      e.Home(kBank, kNoDept, -(principal + interest), home, "Loan instalment");
      post(std::move(e));
    }
    // Provisional tax in the 3rd, 6th, 9th and 12th month of the year.
    int fyMonth = (y.month - b_.yearStartMonth + 12) % 12 + 1;
    // The four payments are 10, 25, 30 and 35% and add up to the whole estimate by the twelfth
    // month.
    if ((fyMonth == 3 || fyMonth == 6 || fyMonth == 9) && y.day == 25) qpd(d, fyMonth == 3 ? 10 : fyMonth == 6 ? 25 : 30);
    if (fyMonth == 12 && y.day == 20) qpd(d, 35);
    int wd = Weekday(d);
    // Fridays: the till is banked.
    if (wd == 5) {
      // This runs before the day's trading, so Friday's own cash sales stay in the till until the
      // following Friday.
      Cents till = balance(kTill);
      if (till > 0) {
        Entry e(d, "Transfer", "BANKING", "Till banking", rng_.Chance(0.3) ? "" : b_.users[2].name);
        e.Home(kTill, kNoDept, -till, home).Home(kBank, kNoDept, till, home, "Deposit");
        post(std::move(e));
      }
    }
    // Wednesdays: small payments out of petty cash.
    if (wd == 3) {
      Entry e(d, "Petty cash", "PETTY", "Petty cash payments", b_.users[2].name);
      Cents total = 0;
      // Welfare is listed twice so that it comes up in half of the draws.
      const int accounts[] = {kWelfare, kStationery, kEntertainment, kWelfare};
      int n = int(rng_.Int(1, 3));
      for (int i = 0; i < n; i++) {
        Cents amt = homeOfUsd(usd(double(rng_.Int(5, 60))), d);
        int account = accounts[rng_.Int(0, 3)];
        e.Home(account, rng_.Chance(0.5) ? headOffice() : kNoDept, amt, home,
               account == kWelfare ? "Tea and refreshments" : account == kEntertainment ? "Client lunch" : "Stationery");
        total += amt;
      }
      e.Home(kPetty, kNoDept, -total, home);
      post(std::move(e));
    }
    // First Monday: petty cash back to its float.
    if (wd == 1 && y.day <= 7) {
      // The float is 500 dollars at the day's rate, so in another home currency the top-up also
      // makes good a fall in that currency.
      Cents top = homeOfUsd(usd(500), d) - balance(kPetty);
      if (top > 0) {
        Entry e(d, "Transfer", "PETTY", "Petty cash top-up", b_.users[1].name);
        e.Home(kBank, kNoDept, -top, home).Home(kPetty, kNoDept, top, home, "Cash withdrawn");
        post(std::move(e));
      }
    }
    // First Tuesday: money moves to the second bank, sometimes with the bank's fee in the same
    // journal. Third Tuesday: part of it comes back when the second account has grown.
    if (wd == 2 && y.day <= 7) {
      Cents amt = homeOfUsd(usd(double(rng_.Int(8, 20)) * 1000), d);
      Entry e(d, "Transfer", "BANK", "Transfer to second bank", user(d));
      Cents fee = rng_.Chance(0.4) ? homeOfUsd(usd(25), d) : 0;
      e.Home(kBank, kNoDept, -(amt + fee), home).Home(kBank2, kNoDept, amt, home);
      e.Home(kBankCharges, kNoDept, fee, home, "Transfer fee");
      post(std::move(e));
    }
    if (wd == 2 && y.day > 14 && y.day <= 21) {
      Cents have = balance(kBank2);
      if (have > homeOfUsd(usd(40000), d)) {
        Entry e(d, "Transfer", "BANK", "Transfer from second bank", user(d));
        // Both halves truncate towards zero, so an odd cent stays in the second bank and the entry
        // balances: 1.01 moves 0.50.
        e.Home(kBank2, kNoDept, -have / 2, home).Home(kBank, kNoDept, have / 2, home);
        post(std::move(e));
      }
    }
  }

  void payroll(Day d) {
    using namespace acct;
    const std::string& home = b_.home;
    const double gross[] = {9000, 6500, 8000};
    Entry e(d, "Payroll", "PAYROLL", "Salaries " + IsoDate(d).substr(0, 7), b_.users[0].name);
    Cents total = 0;
    for (size_t i = 0; i < 3; i++) {
      // Varies each salary total by up to 3% around its base, converted at the day's rate.
      Cents g = homeOfUsd(usd(gross[i] * (0.97 + 0.06 * rng_.Unit())), d);
      e.Home(kSalaries, b_.departments[i].number, g, home, "Gross pay");
      total += g;
    }
    Cents paye = MulDivRound(total, 18, 100), nssa = MulDivRound(total, 45, 1000);
    e.Home(kPaye, kNoDept, -paye, home).Home(kNssa, kNoDept, -nssa, home);
    // Net pay is what remains after the rounded deductions, so the entry balances to the cent.
    // Gross 23,500.00 gives 4,230.00 at 18%, 1,057.50 at 4.5% and 18,212.50 net.
    e.Home(kBank, kNoDept, -(total - paye - nssa), home, "Net pay");
    post(std::move(e));
    // Kept until the tenth of next month, when recurring pays exactly these two amounts and clears
    // both liabilities.
    payroll_[MonthStart(d)] = {paye, nssa};
  }

  // Debits the tax liability ahead of the year-end provision, so the account shows a prepayment
  // until the provision is credited against it.
  void qpd(Day d, int percent) {
    using namespace acct;
    Cents amt = MulDivRound(taxEstimate_, percent, 100);
    if (amt <= 0) return;
    Entry e(d, "Payment", "ZIMRA", fmt::format("Provisional tax {}%", percent), b_.users[0].name);
    e.Home(acct::kTaxPayable, kNoDept, amt, b_.home).Home(kBank, kNoDept, -amt, b_.home, "QPD");
    post(std::move(e));
  }

  // At the year end, what customers have owed for more than a year is written off.
  void writeOffBadDebts(Day d) {
    using namespace acct;
    // The count is fixed before the loop because each write-off appends a row to the same list.
    size_t n = b_.receivables.size();
    for (size_t i = 0; i < n; i++) {
      OpenItem& it = b_.receivables[i];
      // More than 365 days by document date, not by due date. What is still open counts, so the
      // unpaid rest of a partly paid invoice is written off too.
      if (it.type != kInvoice || it.balanceF <= 0 || d - it.date <= 365) continue;
      OpenItem wo = openItem(it.party, docId("WO", writeOffCounter_), "Written off " + it.doc, d, d, kCreditNote,
                             -it.balance, -it.balanceF, it.currency, it.rate);
      wo.balance = wo.balanceF = 0;
      Entry e(d, "Journal", it.party, fmt::format("Bad debt written off {}", it.doc), b_.users[0].name);
      e.Home(kBadDebts, headOffice(), it.balance, b_.home, it.doc);
      e.Add(kDebtors, kNoDept, it.currency, -it.balance, -it.balanceF, it.rate, wo.doc);
      post(std::move(e));
      it.balance = it.balanceF = 0;
      // Last in the loop body, because the push may move the element that the reference points to.
      b_.receivables.push_back(wo);
    }
  }

  void taxProvision(Day d) {
    Cents profit = 0;
    for (const auto& [key, a] : bal_) {
      int type = b_.FindAccount(key.first)->type;
      // Income is held negative, so subtracting turns the sum into a positive profit. Last year's
      // amounts were cleared by closeYear and this year's tax is not posted yet, so this is the
      // profit before tax.
      if (type == kIncome || type == kExpense) profit -= a.home;
    }
    Cents tax = profit > 0 ? MulDivRound(profit, 2472, 10000) : 0;
    if (tax > 0) {
      Entry e(d, "Journal", "TAX", "Income tax provision", b_.users[0].name);
      e.Home(acct::kTaxExpense, kNoDept, tax, b_.home).Home(acct::kTaxPayable, kNoDept, -tax, b_.home);
      post(std::move(e));
      // Becomes the base of next year's provisional payments. In a year without profit the
      // previous estimate stays in use.
      taxEstimate_ = tax;
    }
  }

  void balanceForeignBanks(Day d) {
    using namespace acct;
    for (int fx : {kBankFx1, kBankFx2}) {
      const std::string& cur = currencyOf(fx);
      int64_t r = rate(cur, d);
      Cents target = inCurrency(usd(15000), cur, d), have = balanceF(fx);
      Cents move = 0;
      // Moves money back to the target once the balance leaves a wide band. With a target of
      // 15,000.00, a balance of 7,000.00 buys 8,000.00 and one of 50,000.00 sells 35,000.00; from
      // 7,500.00 to 45,000.00 nothing happens.
      if (have < target / 2) move = target - have;
      else if (have > target * 3) move = -(have - target);
      if (move == 0) continue;
      Cents home = ToHome(move, r);
      Entry e(d, "Transfer", "FX", move > 0 ? "Currency bought for " + cur + " account" : "Currency sold from " + cur + " account",
              user(d));
      e.Add(fx, kNoDept, cur, home, move, r);
      Cents fee = rng_.Chance(0.3) ? homeOfUsd(usd(30), d) : 0;
      // For a sale the home amount is negative, so the main account receives the proceeds, less
      // the fee. The fee has its own expense line, which falls away when it is zero.
      e.Home(kBank, kNoDept, -home - fee, b_.home);
      e.Home(kBankCharges, kNoDept, fee, b_.home, "Conversion fee");
      post(std::move(e));
    }
  }

  // The order matters: charges and the management fee move foreign accounts, so the revaluation of
  // those accounts has to come last.
  void monthEnd(Day d) {
    using namespace acct;
    const std::string& home = b_.home;
    {
      Entry e(d, "Depreciation", "FIXED ASSETS", "Depreciation " + IsoDate(d).substr(0, 7), b_.users[0].name);
      // Straight line, never below nothing.
      Cents veh = std::min(MulDivRound(vehiclesCost_, 20, 1200), vehiclesCost_ + balance(kVehiclesDep));
      // 33% a year in twelfths: 30,000.00 gives 825.00 a month. The depreciation account is
      // negative, so cost plus its balance is the remaining book value, and the charge stops when
      // that is used up.
      Cents comp = std::min(MulDivRound(computersCost_, 33, 1200), computersCost_ + balance(kComputersDep));
      e.Home(kDepreciation, headOffice(), veh + comp, home);
      e.Home(kVehiclesDep, kNoDept, -veh, home).Home(kComputersDep, kNoDept, -comp, home);
      post(std::move(e));
    }
    for (int bank : {kBank, kBank2, kBankFx1, kBankFx2}) {
      const std::string& cur = currencyOf(bank);
      int64_t r = rate(cur, d);
      Cents f = inCurrency(100 + usd(15), cur, d);
      Cents h = cur == home ? f : ToHome(f, r);
      Entry e(d, "Bank charges", "BANK", "Bank charges " + IsoDate(d).substr(0, 7), "");
      // With that setting the expense line of a foreign account carries its currency, rate and
      // home amount but a zero own amount. The bank line keeps both, since the foreign balance is
      // built from it.
      e.Add(kBankCharges, kNoDept, cur, h, cur != home && b_.ownAmountsByDivision ? 0 : f, r).Add(bank, kNoDept, cur, -h, -f, r);
      post(std::move(e));
    }
    // Land revalued in the third month of each year, in amounts above 100,000,000.
    if (b_.hugeAmounts && YmdOf(d).month == YmdOf(AddMonths(b_.years[size_t(yearOf(d))].start, 2)).month) {
      Entry e(d, "Journal", "REVALUATION", "Revaluation of land and buildings", b_.users[0].name);
      // In cents: 100,000,000.00 plus 1 to 40,000,000 whole units and 0 to 99 cents, so the result
      // is above the hundred million in any draw.
      Cents up = Cents(100000000) * 100 + Cents(rng_.Int(1, 40000000)) * 100 + rng_.Int(0, 99);
      e.Home(kLand, kNoDept, up, home).Home(kRevaluation, kNoDept, -up, home);
      post(std::move(e));
    }
    Cents bank = balance(kBank);
    if (bank > 0) {
      Entry e(d, "Receipt", "BANK", "Interest on current account", "");
      Cents interest = MulDivRound(bank, 5, 10000);
      e.Home(kBank, kNoDept, interest, home).Home(kInterestIn, kNoDept, -interest, home);
      post(std::move(e));
    }
    managementFee(d);
    // Foreign bank accounts are carried at the month-end rate.
    for (int fx : {kBankFx1, kBankFx2}) {
      const std::string& cur = currencyOf(fx);
      // The difference between the foreign balance at today's rate and its carried value. For
      // 10,000.00 carried at 250,000.00 and a rate of 26, that is 10,000.00 more.
      Cents diff = ToHome(balanceF(fx), rate(cur, d)) - balance(fx);
      if (diff == 0) continue;
      Entry e(d, "Revaluation", "FX", "Revaluation of " + cur + " bank account", "");
      e.Home(fx, kNoDept, diff, home, "Month-end rate").Home(kFxRevaluation, kNoDept, -diff, home);
      post(std::move(e));
    }
  }

  // Demo Trading charges its sister company a monthly fee in US dollars, settled each quarter;
  // both books post the same dollar amounts on the same days.
  void managementFee(Day d) {
    using namespace acct;
    if (!b_.intercompany || d < icStart_) return;
    // Scaled by the cost factor, so the sister companies' books agree only when both are simulated
    // with the same one.
    Cents fee = usd(1500);
    int64_t r = rate("USD", d);
    Cents feeHome = b_.home == "USD" ? fee : ToHome(fee, r);
    {
      Entry e(d, "Journal", "INTERCO", "Management fee " + IsoDate(d).substr(0, 7), b_.users[0].name);
      if (b_.home == "USD") {
        e.Add(kIcCurrentAsset, kNoDept, "USD", fee, fee, kRateOne).Home(kMgmtFeeIn, kNoDept, -fee, b_.home);
      } else {
        e.Home(kMgmtFeeOut, headOffice(), feeHome, b_.home).Add(kIcCurrentLiab, kNoDept, "USD", -feeHome, -fee, r);
      }
      post(std::move(e));
    }
    Ymd y = YmdOf(d);
    if (y.month % 3 != 0) return;
    int months = 0;
    for (int k = 0; k < 3; k++) {
      // Counts the months of this quarter since the dealings began. With a start on 1 February,
      // the March settlement covers two fees.
      if (MonthStart(AddMonths(d, -k)) >= icStart_) months++;
    }
    Cents settle = fee * months;
    Cents settleHome = b_.home == "USD" ? settle : ToHome(settle, r);
    Entry e(d, b_.home == "USD" ? "Receipt" : "Payment", "INTERCO", "Management fees settled", b_.users[0].name);
    if (b_.home == "USD") {
      e.Home(kBank, kNoDept, settle, b_.home).Add(kIcCurrentAsset, kNoDept, "USD", -settle, -settle, kRateOne);
    } else {
      e.Add(kIcCurrentLiab, kNoDept, "USD", settleHome, settle, r).Add(kBankFx1, kNoDept, "USD", -settleHome, -settle, r);
    }
    post(std::move(e));
  }

  Books& b_;
  const Scale& s_;
  const Market& m_;
  Rng rng_;
  Day icStart_;
  Day start_ = 0, today_ = 0;
  int64_t nextJournal_ = 1;
  // Running balance by account and department, debit-positive. Opened by setUp, changed by post
  // and cleared for income and expense by closeYear.
  std::map<std::pair<int, int>, Amount> bal_;
  std::vector<Openings> openings_;
  std::map<Day, Cents> vatOut_, vatIn_;
  std::map<Day, std::pair<Cents, Cents>> payroll_;
  // One list per day, indexed by days since start_.
  std::vector<std::vector<Event>> events_;
  std::vector<size_t> customerIndex_;
  std::vector<double> customerWeights_;
  std::vector<InvoiceRef> recentInvoices_;
  std::set<std::pair<std::string, std::string>> shortStock_;
  Cents vehiclesCost_ = 0, computersCost_ = 0, loanBalance_ = 0, loanRepayment_ = 0, taxEstimate_ = 0, icLoan_ = 0;
  int salesCounter_ = 0, creditCounter_ = 0, receiptCounter_ = 0, purchaseCounter_ = 0,
      supplierCreditCounter_ = 0, paymentCounter_ = 0, quoteCounter_ = 0, orderCounter_ = 0, writeOffCounter_ = 0;
};

}  // namespace

// The first two companies are the sisters, with years starting in January and July; then come the
// extra ones. All share one market, so the same day has the same rates in every company's books.
std::vector<Books> Generate(const Options& opt) {
  Rng root(opt.seed);
  std::vector<Books> out;
  Day first = opt.until;
  std::vector<std::vector<FinYear>> years;
  for (int which = 1; which <= 2; which++) {
    years.push_back(FinYears(opt.until, which == 1 ? 1 : 7));
    first = std::min(first, years.back().front().start);
  }
  Market market(first, opt.until, root.Fork(1));
  // The sister companies' dealings start when both have books.
  Day icStart = std::max(years[0].front().start, years[1].front().start);
  const Scale small = SmallScale();
  auto company = [&](int like, const Scale& scale, Rng rng, const std::function<void(Books&)>& make) {
    Books b = NewCompany(like, scale, rng);
    // Runs before the simulation, so whatever it changes in the master data shapes the documents
    // that follow.
    if (make) make(b);
    b.years = years[size_t(like - 1)];
    b.until = opt.until;
    // Stock levels per item and branch exist for every stock item from the start.
    Sim(b, scale, market, rng.Fork(7), icStart).Run();
    // Whatever came in last is still waiting for the customer's answer.
    for (auto* docs : {&b.orders, &b.quotes}) {
      // Searches from the back for the latest document of each type and reopens it. In a list that
      // does not hold the type nothing is changed.
      for (int type : {1, 2}) {
        for (auto it = docs->rbegin(); it != docs->rend(); ++it) {
          if (it->docType != type) continue;
          it->closed = it->isVoid = false;
          it->status = 0;
          break;
        }
      }
    }
    // Items on order with suppliers, not yet delivered.
    Rng orders = rng.Fork(9);
    for (auto& [key, lvl] : b.stock) {
      // About one level in ten gets 10 to 40 units on order. This is display data for the end of
      // the books: no purchase or journal belongs to it.
      if (orders.Chance(0.1)) lvl.onOrder = orders.Int(1, 4) * 10;
    }
    out.push_back(std::move(b));
  };
  for (int which = 1; which <= 2 + opt.extra; which++) {
    // Extra companies take after the first (odd) or the second (even), at the small size.
    int extra = which - 2;
    // The third company is extra 1 and takes after the first; the fourth is extra 2 and takes
    // after the second.
    int like = extra <= 0 ? which : (extra % 2 == 1 ? 1 : 2);
    // Each company draws from its own numbered fork: 101 and 102 for the sisters, 1001 onwards for
    // the extras. New companies need numbers not yet taken.
    company(like, extra <= 0 ? opt.scale : small, root.Fork(uint64_t(extra <= 0 ? 100 + which : 1000 + extra)),
            extra > 0 ? std::function<void(Books&)>([extra](Books& b) {
                          MakeExtra(b, extra);
                          if (extra == kPaddedExtra) MakePadded(b);
                        }) : nullptr);
  }
  // With the extra companies comes the strict one, after them so that they stay as they are.
  if (opt.extra > 0) company(1, small, root.Fork(2000), MakeStrict);
  return out;
}

}  // namespace lumeo::sampledata
