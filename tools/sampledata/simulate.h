// Builds the books of both sample companies, day by day, from a seed.
#pragma once

#include <cstdint>
#include <vector>

#include "books.h"
#include "company.h"

namespace lumeo::sampledata {

struct Options {
  uint64_t seed = 1;
  Scale scale;
  Day until = 0;  // the last day of the books
  int extra = 0;  // small companies beside the two (paldbEX01, ...), without their dealings
};

// The exchange market both companies trade in: units of each currency per US dollar, by day.
class Market {
 public:
  Market(Day first, Day last, Rng rng);
  // Units of the currency per USD on a day, with 4 decimals.
  int64_t PerUsd(const std::string& currency, Day d) const;
  // Units of home currency per unit of the currency, with 8 decimals (the journals' rate).
  int64_t Rate(const std::string& home, const std::string& currency, Day d) const;

 private:
  Day first_;
  std::vector<int64_t> zig_, zar_;
};

// The standard VAT rate of a day in basis points.
int VatRateBp(Day d);

// The financial years that end with the one holding `until`: the current year, last year and the
// year before, each starting on the first of `startMonth`.
std::vector<FinYear> FinYears(Day until, int startMonth);

// Both companies, paldbDEMO1 and paldbDEMO2, then the extra ones. The two come out the same
// whatever the number of extra companies.
std::vector<Books> Generate(const Options& opt);

}  // namespace lumeo::sampledata
