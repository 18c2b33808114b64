/*
 * Checks finished books against each other and gathers the disagreements as sentences, without
 * changing the books or stopping at the first fault. One pass over a single company goes from the
 * chart of accounts to journals, openings, control accounts, VAT, stock and the cases the reports
 * need. The journal pass also totals last year's movements by account, and the openings pass reads
 * those totals, so it has to run later. The checks of control accounts, VAT and stock compare
 * documents or quantities with closing ledger balances. A separate group check compares the two
 * sister companies in US dollars.
 */
#include "validate.h"

#include <set>

#include <fmt/format.h>

#include "company.h"
#include "simulate.h"

namespace lumeo::sampledata {

namespace {

// The sign is written apart from the digits because integer division would lose it on small
// amounts: -5 cents gives 0 whole units, yet prints as -0.05.
std::string money(Cents c) {
  return fmt::format("{}{}.{:02}", c < 0 ? "-" : "", (c < 0 ? -c : c) / 100, (c < 0 ? -c : c) % 100);
}

// These two pick out journals posted from documents, so that payments to the tax office and other
// entries on the VAT accounts stay out of the month-by-month comparison in vat().
bool isSalesSource(const std::string& s) { return s == "Invoice" || s == "Credit note"; }
bool isPurchaseSource(const std::string& s) { return s == "Supplier invoice" || s == "Supplier credit note"; }

// Serves for a single run: the totals and faults build up in members and are never reset. It keeps
// a reference to the books, which must outlive it.
class Checker {
 public:
  explicit Checker(const Books& b) : b_(b) {}

  std::vector<std::string> Run() {
    accounts();
    // Must come before openings(), which would otherwise find last_ and lastF_ empty and report
    // accounts that moved last year.
    journals();
    openings();
    controls();
    vat();
    stock();
    cases();
    return std::move(faults_);
  }

 private:
  // Records a fault under the company's database name and returns, so callers carry on and must
  // themselves guard against whatever they have just reported.
  template <class... Args>
  void fault(fmt::format_string<Args...> f, Args&&... args) {
    faults_.push_back(b_.db + ": " + fmt::format(f, std::forward<Args>(args)...));
  }

  void accounts() {
    std::set<int> classes, codes;
    for (const auto& c : b_.classes) classes.insert(c.id);
    for (const auto& a : b_.accounts) {
      if (!codes.insert(a.code).second) fault("account {} is listed twice", a.code);
      if (!classes.count(a.cls)) fault("account {} has category {}, which the category table lacks", a.code, a.cls);
      // Relies on the account types being numbered in a row from kAsset to kExpense; openings()
      // likewise takes all types up to kEquity as balance-sheet types.
      if (a.type < kAsset || a.type > kExpense) fault("account {} has type {}", a.code, a.type);
    }
  }

  void journals() {
    std::set<std::string> currencies;
    for (const auto& c : b_.currencies) currencies.insert(c.code);
    std::set<int> depts;
    for (const auto& d : b_.departments) depts.insert(d.number);
    int64_t lastId = 0;
    Day lastDate = 0;
    for (const Journal& j : b_.journals) {
      // Ids must rise strictly, though gaps are allowed, while several journals may share a date.
      // vat() leans on the date order to find the last payment.
      if (j.id <= lastId) fault("journal {} does not follow journal {}", j.id, lastId);
      if (j.date < lastDate) fault("journal {} is dated before the journal before it", j.id);
      lastId = j.id;
      lastDate = j.date;
      // The year is an index into the list of financial years; at() throws on an index outside it,
      // so that case ends the run instead of becoming a fault.
      const FinYear& y = b_.years.at(size_t(j.year));
      if (j.date < y.start || j.date > y.end || j.date > b_.until) fault("journal {} lies outside its year", j.id);
      if (j.lines.empty()) fault("journal {} has no lines", j.id);
      Cents dr = 0, cr = 0;
      for (const Line& l : j.lines) {
        const Account* a = b_.FindAccount(l.account);
        if (!a) fault("journal {} posts to account {}, which does not exist", j.id, l.account);
        if (l.dept != kNoDept && !depts.count(l.dept)) fault("journal {} names department {}", j.id, l.dept);
        if (!currencies.count(l.currency)) fault("journal {} is in currency {}", j.id, l.currency);
        // A line may be zero on both sides, but never filled on both, in home or in own currency.
        if (l.debit < 0 || l.credit < 0 || l.debitF < 0 || l.creditF < 0 || (l.debit && l.credit) ||
            (l.debitF && l.creditF)) {
          fault("journal {} has a line on both sides or below zero", j.id);
        }
        // A home-currency line repeats its home amounts as own amounts at a rate of one, so
        // own-currency totals can be taken without treating home lines apart.
        if (l.currency == b_.home) {
          if (l.rate != kRateOne || l.debitF != l.debit || l.creditF != l.credit) {
            fault("journal {} has a home-currency line whose own amounts or rate differ", j.id);
          }
        } else {
          // A rate of exactly one on a foreign line counts as a rate that was never filled in.
          if (l.rate <= 0 || l.rate == kRateOne) fault("journal {} has a {} line without its rate", j.id, l.currency);
          // Some books leave both own amounts at zero and let the reader divide the home amount by
          // the rate; that is accepted only where the company's flag says so.
          bool byDivision = b_.ownAmountsByDivision && !l.debitF && !l.creditF;
          if ((l.debit || l.credit) && !(l.debitF || l.creditF) && !byDivision) {
            fault("journal {} has a {} line without its own amount", j.id, l.currency);
          }
          // The home amount is the own amount at the rate, give or take the rounding of the
          // document's lines and of a foreign amount worked out from a home cost (one foreign
          // cent at the rate).
          Cents own = l.debitF - l.creditF, home = l.debit - l.credit;
          if (byDivision) own = ToForeign(home, l.rate);  // what a reader makes of the line
          Cents want = ToHome(own, l.rate);
          // The slack is two cents, plus one foreign cent at the rate, plus a hundred-thousandth
          // of the amount. With a rate of 27 times kRateOne and 2,700.00 expected at home, that is
          // 2 + 27 + 2 = 31 cents.
          Cents slack = 2 + MulDivRound(1, l.rate, kRateOne) + (want < 0 ? -want : want) / 100000;
          if (home - want > slack || want - home > slack) {
            fault("journal {}: {} {} at rate {} is not {} at home", j.id, l.currency, money(own), l.rate, money(home));
          }
        }
        dr += l.debit;
        cr += l.credit;
        // Unknown accounts are left out here, which lets openings() look up each code in last_
        // without a null check.
        if (a && j.year == b_.CurrentYear() - 1) {
          last_[l.account] += l.debit - l.credit;
          // Own amounts are added only when line and account share a foreign currency, since sums
          // over mixed currencies would mean nothing.
          if (l.currency == a->currency && a->currency != b_.home) lastF_[l.account] += l.debitF - l.creditF;
        }
      }
      if (dr != cr) fault("journal {} does not balance: debits {} credits {}", j.id, money(dr), money(cr));
    }
  }

  // Openings are keyed by account and department; the carry-forward is compared per account, so
  // the departments are added together first.
  static std::map<int, Amount> byAccount(const Openings& o) {
    std::map<int, Amount> out;
    for (const auto& [key, a] : o) {
      out[key.first].home += a.home;
      out[key.first].foreign += a.foreign;
    }
    return out;
  }

  void openings() {
    for (const auto* o : {&b_.openCurrent, &b_.openLast}) {
      // Amounts are debit-positive, so a balanced set of openings sums to zero.
      Cents sum = 0;
      for (const auto& [key, a] : *o) {
        const Account* acc = b_.FindAccount(key.first);
        if (!acc || acc->type > kEquity) fault("an opening is held on account {}, not a balance-sheet account", key.first);
        if (key.second != kNoDept && acc && acc->type > kEquity) fault("department opening on account {}", key.first);
        sum += a.home;
      }
      if (sum != 0) fault("the {} openings do not balance (off by {})", o == &b_.openCurrent ? "current" : "last year's", money(sum));
    }
    // This year's openings are last year's openings and last year's journals, with last year's
    // profit in retained earnings.
    Cents profit = 0;
    // Profit keeps the ledger's sign: income of 500 credit and expenses of 300 debit give -200,
    // which raises retained earnings on the credit side when added below.
    for (const auto& [code, amt] : last_) {
      int type = b_.FindAccount(code)->type;
      if (type == kIncome || type == kExpense) profit += amt;
    }
    auto cur = byAccount(b_.openCurrent), last = byAccount(b_.openLast);
    for (const auto& a : b_.accounts) {
      if (a.type > kEquity) continue;
      // Indexing the maps yields zero for an account without an opening or movement, so such an
      // account is expected to open at zero.
      Cents want = last[a.code].home + last_[a.code] + (a.code == acct::kRetained ? profit : 0);
      if (cur[a.code].home != want) {
        fault("account {} opens the year at {} but last year ended at {}", a.code, money(cur[a.code].home), money(want));
      }
      if (a.currency != b_.home) {
        Cents wantF = last[a.code].foreign + lastF_[a.code];
        if (cur[a.code].foreign != wantF) fault("account {} opens the year at {} {} but last year ended at {}", a.code,
                                                a.currency, money(cur[a.code].foreign), money(wantF));
      }
    }
  }

  Cents closing(int account) { return ClosingBalance(b_, account); }

  void openItems(const std::vector<OpenItem>& items, const char* side) {
    for (const auto& it : items) {
      // Anything but an invoice has its signs turned, so one range test serves both kinds: a
      // credit of -100 with -40 still open is tested as 100 and 40.
      bool credit = it.type != kInvoice;
      Cents amount = credit ? -it.amount : it.amount, balance = credit ? -it.balance : it.balance;
      Cents amountF = credit ? -it.amountF : it.amountF, balanceF = credit ? -it.balanceF : it.balanceF;
      if (amount < 0 || balance < 0 || balance > amount || balanceF < 0 || balanceF > amountF) {
        fault("{} item {} of {} holds an open amount outside its document", side, it.doc, it.party);
      }
      // An item must reach zero in both currencies together, or rounding would leave a remnant in
      // one of them.
      if ((balance == 0) != (balanceF == 0)) fault("{} item {} is settled in one currency only", side, it.doc);
    }
  }

  void controls() {
    Cents ar = 0, ap = 0;
    for (const auto& it : b_.receivables) ar += it.balance;
    for (const auto& it : b_.payables) ap += it.balance;
    Cents debtors = 0, creditors = 0;
    // Class 3 holds the debtors accounts and class 10 the creditors. Closing balances are
    // debit-positive, so creditors are subtracted to compare with supplier items, whose invoices
    // are positive.
    for (int code : b_.AccountsOfClass(3)) debtors += closing(code);
    for (int code : b_.AccountsOfClass(10)) creditors -= closing(code);
    if (debtors != ar) fault("debtors control {} differs from the open customer items {}", money(debtors), money(ar));
    if (creditors != ap) fault("creditors control {} differs from the open supplier items {}", money(creditors), money(ap));
    openItems(b_.receivables, "customer");
    openItems(b_.payables, "supplier");
  }

  void vat() {
    std::map<Day, Cents> outLedger, inLedger, outDocs, inDocs;
    Day lastPayment = 0;
    for (const Journal& j : b_.journals) {
      // Journals run in date order, so the last match is the latest payment; zero means there was
      // none.
      if (j.source == "VAT payment") lastPayment = j.date;
      for (const Line& l : j.lines) {
        if (l.account == acct::kVatOut && isSalesSource(j.source)) outLedger[MonthStart(j.date)] += l.credit - l.debit;
        if (l.account == acct::kVatIn && isPurchaseSource(j.source)) inLedger[MonthStart(j.date)] += l.debit - l.credit;
      }
    }
    bool before = false, after = false;
    Cents unpaidOut = 0, unpaidIn = 0;
    for (const SalesDoc& s : b_.sales) {
      outDocs[MonthStart(s.date)] += s.vat;
      // Sales in ZAR carry no VAT. For others the rate follows the VAT date, while the monthly
      // totals follow the document date. At 1550 basis points, 100.00 carries 15.50.
      int bp = s.currency == "ZAR" ? 0 : VatRateBp(s.vatDate);
      if (s.vatF != MulDivRound(s.subF, bp, 10000)) fault("sales document {} carries VAT {} on {}", s.id, money(s.vatF), money(s.subF));
      if (s.total != s.sub + s.vat || s.totalF != s.subF + s.vatF) fault("sales document {} does not add up", s.id);
      Cents lines = 0;
      for (const auto& l : s.lines) lines += l.lineTotal;
      if (lines != s.sub) fault("the lines of sales document {} come to {}, not {}", s.id, money(lines), money(s.sub));
      if (s.vat != 0 && s.vatDate < DayOf(2026, 1, 1)) before = true;
      if (s.vat != 0 && s.vatDate >= DayOf(2026, 1, 1)) after = true;
      // A payment settles the months before its own: after one on 25 March, documents from 1 March
      // onwards are still unpaid and must make up the account's balance.
      if (lastPayment && s.date >= MonthStart(lastPayment)) unpaidOut += s.vat;
    }
    for (const PurchDoc& p : b_.purchases) {
      inDocs[MonthStart(p.date)] += p.vat;
      if (p.total != p.sub + p.vat || p.totalF != p.subF + p.vatF) fault("purchase document {} does not add up", p.id);
      if (lastPayment && p.date >= MonthStart(lastPayment)) unpaidIn += p.vat;
    }
    // The maps must match in their months as well as their amounts, so a month found on one side
    // only is a difference even when its total is zero.
    if (outLedger != outDocs) fault("output VAT in the ledger differs from the VAT on sales documents");
    if (inLedger != inDocs) fault("input VAT in the ledger differs from the VAT on purchase documents");
    if (!before || !after) fault("the sales do not show VAT both at 15% (before 2026) and at 15.5% (from 2026)");
    if (lastPayment) {
      if (-closing(acct::kVatOut) != unpaidOut) {
        fault("VAT Output stands at {} but the VAT not yet paid over is {}", money(-closing(acct::kVatOut)), money(unpaidOut));
      }
      if (closing(acct::kVatIn) != unpaidIn) {
        fault("VAT Input stands at {} but the VAT not yet claimed is {}", money(closing(acct::kVatIn)), money(unpaidIn));
      }
    }
  }

  void stock() {
    Cents value = 0;
    bool uncostedHeld = false, negative = false;
    std::map<std::string, const Item*> items;
    for (const Item& it : b_.items) items[it.code] = &it;
    for (const auto& [key, lvl] : b_.stock) {
      // An unknown code gets a null entry from the map, which is reported and then skipped before
      // its cost is read.
      const Item* it = items[key.first];
      if (!it || it->service) fault("stock is held of {}, which is not a stock item", key.first);
      if (!it) continue;
      // Lines below zero reduce the value, just as they must in the ledger.
      value += lvl.onHand * it->cost;
      if (it->cost == 0 && lvl.onHand > 0) uncostedHeld = true;
      if (lvl.onHand < 0) negative = true;
    }
    Cents ledger = 0;
    for (int code : b_.AccountsOfClass(5)) ledger += closing(code);
    if (ledger != value) fault("stock at cost comes to {} but the stock account holds {}", money(value), money(ledger));
    // Here and in cases() the fault is an absence: the reports need these awkward cases in the
    // sample data.
    if (!uncostedHeld) fault("no item without a cost is held in stock");
    if (!negative) fault("no stock line is below zero");
    std::set<std::string> sold;
    for (const SalesDoc& s : b_.sales) {
      if (s.date <= b_.until - 365) continue;
      for (const auto& l : s.lines) sold.insert(l.item);
    }
    size_t stockItems = 0, soldItems = 0;
    for (const Item& it : b_.items) {
      if (it.service || it.inactive) continue;
      stockItems++;
      if (sold.count(it.code)) soldItems++;
    }
    // At least half of the active stock items must have sold: 5 of 10 passes, 4 of 10 does not,
    // and a company without stock items passes.
    if (soldItems * 2 < stockItems) fault("only {} of {} stock items sold in the last year", soldItems, stockItems);
  }

  void cases() {
    bool inactiveAccount = false, customLabel = false, inactiveCustomer = false, inactiveUser = false;
    for (const auto& a : b_.accounts) inactiveAccount |= a.inactive;
    for (const auto& c : b_.classes) customLabel |= !c.customLabel.empty();
    for (const auto& c : b_.customers) inactiveCustomer |= c.inactive;
    // A user whose inactive flag is unset counts as active.
    for (const auto& u : b_.users) inactiveUser |= u.inactive.value_or(false);
    if (!inactiveAccount) fault("no account is inactive");
    if (!customLabel) fault("no category carries a label of the company's own");
    if (!inactiveCustomer) fault("no customer is inactive");
    if (!inactiveUser) fault("no Klipboard user is inactive");
    // Both counts must end above zero, so that reports meet lines with a department and lines
    // without one.
    size_t withDept = 0, withoutDept = 0;
    std::set<std::string> foreign;
    for (const Journal& j : b_.journals) {
      for (const Line& l : j.lines) {
        (l.dept == kNoDept ? withoutDept : withDept)++;
        if (l.currency != b_.home) foreign.insert(l.currency);
      }
    }
    if (withDept == 0 || withoutDept == 0) fault("departments are not on part of the lines only");
    for (const auto& c : b_.currencies) {
      if (!c.home && !foreign.count(c.code)) fault("no journal line is in {}", c.code);
    }
    // Document type 2 is a quotation and 1 a sales order. Quotations are sought among the orders
    // unless the company keeps them in a table of their own.
    auto open = [&](const std::vector<OrderDoc>& docs, int type) {
      for (const auto& o : docs) {
        if (o.docType == type && !o.closed && !o.isVoid && o.date > b_.until - 120) return true;
      }
      return false;
    };
    if (!open(b_.ownQuoteTable ? b_.quotes : b_.orders, 2)) fault("no quotation of the last 120 days is open");
    if (!open(b_.orders, 1)) fault("no sales order of the last 120 days is open");
  }

  const Books& b_;
  std::vector<std::string> faults_;
  // Last year's net movement by account, debit-positive: in home currency, and in the account's
  // own currency for foreign accounts.
  std::map<int, Cents> last_, lastF_;
};

}  // namespace

// Adds up all departments of the account and gives zero for an unknown one. Each call walks all
// the journals.
Cents ClosingBalance(const Books& b, int account) {
  Cents sum = 0;
  for (const auto& [key, a] : b.openCurrent) {
    if (key.first == account) sum += a.home;
  }
  for (const Journal& j : b.journals) {
    if (j.year != b.CurrentYear()) continue;
    for (const Line& l : j.lines) {
      if (l.account == account) sum += l.debit - l.credit;
    }
  }
  return sum;
}

std::vector<std::string> Validate(const Books& b) { return Checker(b).Run(); }

std::vector<std::string> ValidateGroup(const std::vector<Books>& companies) {
  std::vector<std::string> faults;
  const Books *trading = nullptr, *zig = nullptr;
  // Companies without the intercompany flag are passed over; home currency tells the two sisters
  // apart.
  for (const auto& b : companies)
    if (b.intercompany) (b.home == "USD" ? trading : zig) = &b;
  // Returns at once, because the comparison below dereferences both pointers.
  if (!trading || !zig) return {"the group needs both companies"};
  // Own-currency (USD) amounts of the sister accounts: what one is owed the other owes.
  auto usdTotal = [](const Books& b, int account) {
    Cents sum = 0;
    for (const Journal& j : b.journals) {
      for (const Line& l : j.lines) {
        if (l.account == account && l.currency == "USD") sum += l.debitF - l.creditF;
      }
    }
    return sum;
  };
  // Journals of all years count here, and openings are not added. The liability is negated, so a
  // net debit of 5,000.00 in one company must meet a net credit of 5,000.00 in the other, to the
  // cent.
  Cents owed = usdTotal(*trading, acct::kIcCurrentAsset), owes = -usdTotal(*zig, acct::kIcCurrentLiab);
  if (owed != owes) {
    faults.push_back(fmt::format("the intercompany current accounts disagree: {} owed, {} owing", money(owed), money(owes)));
  }
  return faults;
}

}  // namespace lumeo::sampledata
