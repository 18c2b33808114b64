// What the quotation and sales-order screens must find in the books, worked out from the documents
// in memory (nothing shared with the program's reading of them), so that a load from the loaded
// books can be checked against it.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "books.h"

namespace lumeo::sampledata {

// The documents of one kind ("QUOTE" or "ORDER") of one company dated from a day on, void ones
// left out.
struct ExpectedQuotes {
  std::string db, kind;
  Day since = 0, asAt = 0;
  int docs = 0, closed = 0;
  std::map<std::string, Cents> openByCur;       // currency -> total of the open documents
  std::map<std::string, int> emailFrom;         // where the e-mail comes from -> documents
  std::map<std::string, int> states;            // quotations: follow-up state as at asAt, nothing logged
  std::map<std::string, std::pair<int, Cents>> openByCustomer;  // sales orders: account -> count, total
};

// Both kinds of a company over the 90 days up to its last day.
std::vector<ExpectedQuotes> QuotesOf(const Books& b);

// quotes.tsv: a header, then database, kind, first day, as-at day, key, value per line. Keys: DOCS,
// CLOSED, "OPEN <currency>" (two decimals), "EMAIL <quotation|customer|delivery|none>", for
// quotations "STATE <state>" (with "STATE due-expired" and "STATE due-noemail" for the due ones
// that cannot go), and for sales orders "CUSTOMER <account>" (count and total, two decimals,
// separated by a blank).
base::Status WriteQuotes(const std::vector<ExpectedQuotes>& all, std::FILE* f);

}  // namespace lumeo::sampledata
