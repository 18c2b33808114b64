#include "strict.h"

#include <algorithm>

#include "company.h"

namespace lumeo::sampledata {

namespace {

// Columns of the sample tables that no documented read names: the surrogate keys of the journal
// lines, the customer and supplier documents and the invoice lines.
struct Dropped {
  const char* table;
  const char* column;
};
constexpr Dropped kUndocumented[] = {
    {"tblJournalEnt", "lngJourEntID"}, {"tblJournalEntLY", "lngJourEntID"}, {"tblJournalEntHist", "lngJourEntID"},
    {"tblCustTrans", "lngTransID"},    {"tblVendTrans", "lngTransID"},      {"tblInvoiceDocDT", "lngLineID"},
};

bool names(const std::vector<std::string>& cols, const std::string& c) {
  return std::find(cols.begin(), cols.end(), c) != cols.end();
}

}  // namespace

void MakeStrict(Books& b) {
  MakeExtra(b, 1);
  b.db = kStrictDB;
  b.name = "Strict Columns Trading (Pvt) Ltd";
  b.email = "accounts@strict.example";
  b.vatNo = "220999001";
  b.accountsDept = true;
  b.hugeAmounts = b.ownAmountsByDivision = false;
  b.strictColumns = true;
}

void StrictColumns(std::vector<Table>& tables) {
  for (Table& t : tables) {
    for (const Dropped& d : kUndocumented) {
      if (t.name != d.table) continue;
      std::erase_if(t.columns, [&](const Column& c) { return c.name == d.column; });
      t.omitted.push_back(d.column);
      if (names(t.key, d.column)) t.key.clear();
      std::erase_if(t.indexes, [&](const std::vector<std::string>& ix) { return names(ix, d.column); });
    }
  }
}

}  // namespace lumeo::sampledata
