/*
 * Sorts the open documents of a company into six bands by days past due, adds up their balances
 * and writes the sums as tab-separated text. AgeingOf does the same working for receivables with
 * the customers' terms and for payables with the suppliers'. WriteAgeing takes that list and
 * builds the whole text before a single write.
 */
#include "ageing.h"

#include <fmt/format.h>

namespace lumeo::sampledata {

namespace {

// Each open item adds its home balance once to a bucket, to the total and to its party, so the
// buckets and the parties both sum to the total.
ExpectedAgeing sideOf(const Books& b, const std::string& side, const std::vector<OpenItem>& items,
                      const std::vector<Party>& parties) {
  ExpectedAgeing x;
  x.db = b.db;
  x.side = side;
  x.asAt = b.until;
  std::map<std::string, int> terms;
  for (const Party& p : parties) terms[p.id] = p.terms;
  for (const OpenItem& it : items) {
    if (it.isVoid || it.balance == 0) continue;
    Day due = it.date;
    if (it.due) {
      due = *it.due;
    } else {
      // A party that is not in the list counts as terms of 0 and so gets the 30 days.
      int t = terms.count(it.party) ? terms[it.party] : 0;
      due += t >= 1 && t <= 399 ? t : 30;
    }
    int days = it.balance < 0 ? 0 : b.until - due;
    int bucket = days <= 0 ? 0 : days <= 30 ? 1 : days <= 60 ? 2 : days <= 90 ? 3 : days <= 120 ? 4 : 5;
    x.buckets[bucket] += it.balance;
    x.total += it.balance;
    if (days > 0) x.overdue += it.balance;
    x.parties[it.party] += it.balance;
    // Foreign items add their own amount here, so these sums need not match the total.
    bool home = it.currency.empty() || it.currency == b.home;
    x.byCur[home ? b.home : it.currency] += home ? it.balance : it.balanceF;
  }
  return x;
}

std::string cents(Cents c) {
  // The sign comes off first, as the remainder would carry it too: -5 gives "-0.05".
  Cents a = c < 0 ? -c : c;
  return fmt::format("{}{}.{:02}", c < 0 ? "-" : "", a / 100, a % 100);
}

}  // namespace

std::vector<ExpectedAgeing> AgeingOf(const Books& b) {
  return {sideOf(b, "AR", b.receivables, b.customers), sideOf(b, "AP", b.payables, b.suppliers)};
}

base::Status WriteAgeing(const std::vector<ExpectedAgeing>& all, std::FILE* f) {
  std::string out = "database\tside\tasat\tkey\tamount\n";
  for (const ExpectedAgeing& x : all) {
    auto line = [&](const std::string& key, const std::string& v) {
      out += fmt::format("{}\t{}\t{}\t{}\t{}\n", x.db, x.side, IsoDate(x.asAt), key, v);
    };
    for (int i = 0; i < 6; i++) line(fmt::format("B{}", i), cents(x.buckets[i]));
    line("TOTAL", cents(x.total));
    line("OVERDUE", cents(x.overdue));
    for (const auto& [cur, v] : x.byCur) line("CUR " + cur, cents(v));
    line("PARTIES", std::to_string(x.parties.size()));
    for (const auto& [p, v] : x.parties) line("PARTY " + p, cents(v));
  }
  if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) return base::Fail("could not write the ageing");
  return {};
}

}  // namespace lumeo::sampledata
