// The promises the sample books keep, checked on the books in memory before a script is written:
// balanced journals, openings that follow from last year, control accounts equal to the open
// items, VAT at the rate of its day reaching the VAT accounts, stock at cost equal to the stock
// account, and the cases the reports must meet (foreign lines, departments, inactive accounts and
// customers, open quotations and orders, items without cost).
#pragma once

#include <string>
#include <vector>

#include "books.h"

namespace lumeo::sampledata {

// What is wrong with one company's books, one sentence per fault; empty when nothing is.
std::vector<std::string> Validate(const Books& b);
// The two companies' dealings with each other agree in US dollars.
std::vector<std::string> ValidateGroup(const std::vector<Books>& companies);

// The ledger balance of an account at the end of the books (current-year opening plus the
// current year's journals), debit-positive home currency.
Cents ClosingBalance(const Books& b, int account);

}  // namespace lumeo::sampledata
