// A sales order not yet invoiced, as customer statements print it for information.
#pragma once

#include <string>

#include "base/json.h"
#include "base/time.h"

namespace lumeo::arap {

struct OpenOrder {
  std::string Doc;
  base::Time Date;
  std::string Ref;       // the order's delivery texts
  std::string Currency;
  double Amount = 0;     // in Currency
  bool operator==(const OpenOrder&) const = default;
};
LUMEO_JSON(OpenOrder, LUMEO_FIELD("doc", Doc), LUMEO_FIELD("date", Date), LUMEO_FIELD("ref", Ref),
           LUMEO_FIELD("currency", Currency), LUMEO_FIELD("amount", Amount))

}  // namespace lumeo::arap
