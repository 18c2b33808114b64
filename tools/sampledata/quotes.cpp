/*
 * Counts and totals a company's quotations and sales orders, then writes the figures as
 * tab-separated lines. QuotesOf runs the same pass, kindOf, once for each kind, and WriteQuotes
 * turns the results into text in memory before a single write. The figures sit in sorted maps, so
 * the same books give their lines in the same order.
 */
#include "quotes.h"

#include <fmt/format.h>

namespace lumeo::sampledata {

namespace {

// The sign is taken off first, since -5 / 100 is 0 and would lose it: -5 becomes -0.05.
std::string cents(Cents c) {
  Cents a = c < 0 ? -c : c;
  return fmt::format("{}{}.{:02}", c < 0 ? "-" : "", a / 100, a % 100);
}

ExpectedQuotes kindOf(const Books& b, const std::string& kind, const std::vector<OrderDoc>& docs) {
  ExpectedQuotes x;
  x.db = b.db;
  x.kind = kind;
  x.asAt = b.until;
  x.since = b.until - 90;
  std::map<std::string, const Party*> customers;
  for (const Party& p : b.customers) customers[p.id] = &p;
  int type = kind == "ORDER" ? 1 : 2;
  for (const OrderDoc& o : docs) {
    // A document dated exactly 90 days before the last day still counts.
    if (o.docType != type || o.isVoid || o.date < x.since) continue;
    x.docs++;
    const Party* c = customers.count(o.customer) ? customers[o.customer] : nullptr;
    // Typed on the document; the walk-in buyer's own address in the delivery details; else the
    // customer record's.
    std::string from = !o.email.empty() ? "quotation"
                       : c && c->cash   ? "delivery"
                       : c && !c->email.empty() ? "customer"
                                                : "none";
    x.emailFrom[from]++;
    // Closed documents count in docs and emailFrom, but stay out of the open totals.
    if (o.closed) {
      x.closed++;
      if (type == 2) x.states["closed"]++;
      continue;
    }
    x.openByCur[o.currency] += o.total;
    if (type == 1) {
      auto& [n, total] = x.openByCustomer[o.customer];
      n++;
      total += o.total;
      continue;
    }
    // Six days old is still open, seven is due.
    int days = b.until - o.date;
    if (days < 7) {
      x.states["open"]++;
      continue;
    }
    x.states["due"]++;
    // Expiry is tested first, so an expired quotation without an address counts as due-expired and
    // not also as due-noemail. Both remain part of due. On its expiry day a quotation has not yet
    // expired.
    if (o.expiry && b.ownQuoteTable && b.until > *o.expiry) x.states["due-expired"]++;
    else if (from == "none") x.states["due-noemail"]++;
  }
  return x;
}

}  // namespace

std::vector<ExpectedQuotes> QuotesOf(const Books& b) {
  // Without a table of their own, quotations are picked out of the orders by their docType.
  return {kindOf(b, "QUOTE", b.ownQuoteTable ? b.quotes : b.orders), kindOf(b, "ORDER", b.orders)};
}

base::Status WriteQuotes(const std::vector<ExpectedQuotes>& all, std::FILE* f) {
  std::string out = "database\tkind\tsince\tasat\tkey\tvalue\n";
  for (const ExpectedQuotes& x : all) {
    auto line = [&](const std::string& key, const std::string& v) {
      out += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", x.db, x.kind, IsoDate(x.since), IsoDate(x.asAt), key, v);
    };
    line("DOCS", std::to_string(x.docs));
    line("CLOSED", std::to_string(x.closed));
    for (const auto& [cur, v] : x.openByCur) line("OPEN " + cur, cents(v));
    for (const auto& [from, n] : x.emailFrom) line("EMAIL " + from, std::to_string(n));
    for (const auto& [state, n] : x.states) line("STATE " + state, std::to_string(n));
    for (const auto& [acct, v] : x.openByCustomer)
      line("CUSTOMER " + acct, std::to_string(v.first) + " " + cents(v.second));
  }
  if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) return base::Fail("could not write the quotations");
  return {};
}

}  // namespace lumeo::sampledata
