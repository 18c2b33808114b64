// The cell styles that every workbook writer shares, and the writing of one table into a sheet.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"
#include "export/table.h"
#include "xlsx/workbook.h"

namespace lumeo::export_ {

// The amount format of every workbook: thousands, two decimals, negatives in brackets, "-" for 0.
inline constexpr const char* kAmountFormat = "#,##0.00;(#,##0.00);\"-\"";

struct Styles {
  xlsx::Format Title = 0;    // bold 14, navy
  xlsx::Format Sub = 0;      // bold 10
  xlsx::Format Head = 0;     // white bold on navy, wrapped, centred vertically
  xlsx::Format HeadNum = 0;  // as Head, right-aligned
  xlsx::Format Text = 0;     // no properties
  xlsx::Format Bold = 0;
  xlsx::Format Num = 0;      // amount format
  xlsx::Format NumBold = 0;
  xlsx::Format Total = 0;       // bold amount with a thin rule above
  xlsx::Format GrandTotal = 0;  // bold amount, thin rule above, double rule below
  xlsx::Format Footer = 0;      // italic 8, grey
  xlsx::Format Pct = 0;         // 0.0%
  xlsx::Format Date = 0;        // dd mmm yyyy
  xlsx::Format Note = 0;        // 8, grey
  std::array<xlsx::Format, 6> Indent{};      // indent 2 x level, levels 0 to 5
  std::array<xlsx::Format, 6> IndentBold{};
};

// Creates the shared styles in a workbook.
Styles NewStyles(xlsx::Workbook& wb);

// Writes a table into an existing sheet: title in A1, subtitles under it, one empty row, the
// heading row (frozen with everything above it, with an autofilter), the rows, the totals line
// (subtotal formulas over the rows, with their results stored so that viewers that do not
// recalculate show them), notes and footer. Returns the first free row (1-based) below it.
base::Result<int> WriteTableSheet(xlsx::Workbook& wb, std::string_view sheet, const Styles& st,
                                  const Table& t);

// Places a company logo (a PNG or JPEG data URL) with its top-left corner in a cell ("A1"), 60
// pixels high, moving with the cell. Anything that is not such a logo is passed over.
void AddLogo(xlsx::Workbook& wb, std::string_view sheet, std::string_view cell,
             std::string_view dataURL);

// The bytes of an open workbook, which is closed afterwards.
base::Result<std::string> toBytes(xlsx::Workbook& wb);

}  // namespace lumeo::export_
