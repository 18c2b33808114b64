// The padded-currency extra company: its currency codes live in char(10) columns, so SQL Server
// hands them back padded with blanks ("USD       "), as installations with such columns do.
#pragma once

#include <vector>

#include "books.h"
#include "script.h"

namespace lumeo::sampledata {

// The extra company (paldbEX03, in USD) whose currency columns are char(10).
inline constexpr int kPaddedExtra = 3;

// Marks the company's currency columns as char(10).
void MakePadded(Books& b);

// Turns every strCurrency column of the tables into char(10), keeping its nullability.
void PadCurrencyColumns(std::vector<Table>& tables);

}  // namespace lumeo::sampledata
