// The account record of the planning runs: one income-statement account with its amounts.
#pragma once

#include <string>

#include "base/money.h"

namespace lumeo::plan {

struct Account {
  std::string Code;
  std::string Name;
  std::string Line;      // the statement line code
  base::Decimal Month;   // amount of the period
  base::Decimal YTD;     // year to date
  base::Decimal Annual;  // zero when not known
};

}  // namespace lumeo::plan
