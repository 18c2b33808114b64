// The ageing that the books' own open items expect as at their last day, worked out from the
// customer and supplier documents in memory (nothing shared with the program's ledger reading),
// so that an ageing read from the loaded books can be checked against it to the cent.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "books.h"

namespace lumeo::sampledata {

// The open items of one side ("AR" customers, "AP" suppliers) of one company as at a day.
struct ExpectedAgeing {
  std::string db, side;
  Day asAt = 0;
  Cents buckets[6] = {};  // home currency: current, 1-30, 31-60, 61-90, 91-120, over 120 days past due
  Cents total = 0;
  Cents overdue = 0;                     // home currency, documents past due
  std::map<std::string, Cents> byCur;    // currency -> open amount in that currency
  std::map<std::string, Cents> parties;  // account -> open total, home currency
};

// Both sides of a company as at its last day. An open document is due on its due date, or,
// having none, its date plus the account's terms (30 days when the terms are not 1 to 399); days
// past due are counted to the as-at day, and credits are never past due.
std::vector<ExpectedAgeing> AgeingOf(const Books& b);

// ageing.tsv: a header, then database, side, as-at day, key, amount (two decimals) per line. Keys:
// B0 to B5, TOTAL and OVERDUE in the home currency, "CUR <code>" per currency as entered,
// "PARTY <account>" per account, and PARTIES (the number of accounts with open documents).
base::Status WriteAgeing(const std::vector<ExpectedAgeing>& all, std::FILE* f);

}  // namespace lumeo::sampledata
