// The liquidity statement as report tables, and the mapping workbook of a Treasury Position
// layout.
//
//   std::vector<export_::Table> t = export_::LiquidityTables(statement);
//   std::string pdf = TRY(export_::TablesPDF(t));
//   std::string book = TRY(export_::MappingXLSX(layout, names));
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "export/table.h"
#include "position/position.h"

namespace lumeo::export_ {

// The statement first, then foreign currency held (only when there is some), cash and bank below
// zero, dormant cash, revenue, shareholder loans, what moved working capital, and each side's
// ageing summary and detail when that side has rows. Reads nothing and never changes the record.
std::vector<Table> LiquidityTables(const position::Liquidity& q);

// The mapping workbook: sheet "Mapping" (every account of names and of the layout's map, in code
// order, with its name and line) and sheet "Lines" (the layout's lines with their section names).
// position::Import reads it back. names: account code to its name in the ledger.
base::Result<std::string> MappingXLSX(const position::Layout& l, const std::map<std::string, std::string>& names);

}  // namespace lumeo::export_
