/*
 * Switches a company to char(10) currency columns: a flag on its books, then the column types.
 */
#include "padded.h"

namespace lumeo::sampledata {

void MakePadded(Books& b) { b.charCurrency = true; }

void PadCurrencyColumns(std::vector<Table>& tables) {
  for (Table& t : tables)
    for (Column& c : t.columns)
      if (c.name == "strCurrency") c.type = "char(10)";
}

}  // namespace lumeo::sampledata
