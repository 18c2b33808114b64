// A financial statement as a worksheet: every amount a number rounded to cents, sections and grand
// totals banded, the column headings frozen and repeated on every printed page.
#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/time.h"
#include "export/statement.h"
#include "export/table.h"

namespace lumeo::export_ {
namespace {

constexpr uint32_t kNavy = 0x1F3A5F, kTeal = 0x246E82, kBand = 0xEAEFF5, kPosFill = 0xE0EEF2;
// Rows 1 to 4 are kept for the company, title, basis and letterhead even when one of them is
// empty, so the headings stay in row 5. The frozen panes and the repeated print row depend on
// this.
constexpr int kHeadRow = 5, kFirstRow = 6;

bool isSection(const stmt::Row& r) { return r.Type == "H" || r.Type == "S" || r.Type == "K"; }

// The same codes as in kindOf() of the PDF; a change to one list alone would make the two
// documents treat a row differently.
bool isGrandTotal(const stmt::Row& r) {
  static constexpr std::string_view kCodes[] = {"NA", "TE", "NET", "PAT", "PFY", "CLOSE"};
  return r.Type == "T" && std::ranges::find(kCodes, r.LineCode) != std::end(kCodes);
}

bool isSubtotal(const stmt::Row& r) { return r.Type == "U" || (r.Type == "T" && !isGrandTotal(r)); }

bool isBold(const stmt::Row& r) { return r.Bold || r.Type == "T" || r.Type == "U" || isSection(r); }

}  // namespace

// Fills a sheet that must already exist and reports where the lines landed and where the next
// block may start. The styles in st must have been created in this same workbook.
base::Result<StatementRows> WriteStatementSheet(xlsx::Workbook& wb, std::string_view sheet,
                                                const Styles& st, const stmt::Statement& s) {
  xlsx::Sheet* ws = wb.Get(sheet);
  if (!ws) return base::Fail("the workbook has no sheet \"{}\"", sheet);
  const int n = int(s.Columns.size());
  // Amounts start in column 2, so three columns end at 4. With no columns it is still 2, which
  // gives the section bands and the logo a second column.
  const int lastCol = n >= 1 ? n + 1 : 2;

  ws->HideGridlines();
  xlsx::Style band;
  band.bold = true;
  band.size = 10;
  band.color = kNavy;
  band.fill = kBand;
  xlsx::Style totalLabel;
  totalLabel.bold = true;
  totalLabel.size = 11;
  totalLabel.color = kNavy;
  totalLabel.fill = kPosFill;
  totalLabel.top = totalLabel.bottom = {xlsx::Edge::Medium, kTeal};
  xlsx::Style totalAmount = totalLabel;
  totalAmount.numFormat = kAmountFormat;
  const xlsx::Format bandF = wb.AddFormat(band), totalLabelF = wb.AddFormat(totalLabel),
                     totalAmountF = wb.AddFormat(totalAmount);

  ws->WriteString(1, 1, s.CompanyLabel, st.Title);
  ws->SetRowHeight(1, 24);
  ws->WriteString(2, 1, s.Title + "  " + s.Period, st.Sub);
  ws->WriteString(3, 1, s.Basis, st.Note);
  if (!s.Letterhead.empty()) ws->WriteString(4, 1, base::Join(s.Letterhead, "  ·  "), st.Note);
  if (!s.Logo.empty()) AddLogo(wb, sheet, xlsx::CellName(lastCol, 1), s.Logo);

  ws->WriteString(kHeadRow, 1, "", st.Head);
  for (int j = 0; j < n; j++) ws->WriteString(kHeadRow, j + 2, s.Columns[size_t(j)].Name, st.HeadNum);
  ws->SetRowHeight(kHeadRow, 30);
  ws->SetColumn(1, 1, 52);
  if (n >= 1) ws->SetColumn(2, lastCol, 17);
  ws->FreezePanes(kFirstRow, 2);

  StatementRows out;
  int row = kFirstRow;
  for (const stmt::Row& r : s.Rows) {
    // The indent styles exist for levels 0 to 5 only, so a deeper row uses level 5 and a negative
    // one level 0.
    const size_t level = size_t(std::clamp(r.Indent, 0, 5));
    const bool bold = isBold(r), grand = isGrandTotal(r);
    xlsx::Format labelF = bold ? st.IndentBold[level] : st.Indent[level];
    if (isSection(r)) {
      labelF = bandF;
      // Empty cells with the band's format carry the fill across the amount columns.
      for (int c = 2; c <= lastCol; c++) ws->WriteBlank(row, c, bandF);
    }
    if (grand) {
      labelF = totalLabelF;
      ws->SetRowHeight(row, 20);
    }
    ws->WriteString(row, 1, r.Label, labelF);
    if (r.Values) {
      // The order matters: isBold() is also true for totals and subtotals, so testing it first
      // would cost them their own formats.
      const xlsx::Format f = grand             ? totalAmountF
                             : isSubtotal(r)   ? st.Total
                             : bold            ? st.NumBold
                                               : st.Num;
      for (size_t j = 0; j < r.Values->size(); j++) {
        // Rounded as a decimal before the conversion, so the cell holds cents and not hidden
        // further digits.
        ws->WriteNumber(row, int(j) + 2, (*r.Values)[j].Round(2).ToDouble(), f);
      }
      // A line's own row wins over a subtotal that merely repeats its code.
      if (!r.Values->empty() && !r.LineCode.empty()) {
        // The row order does not matter: with a "U" row at 8 and an "L" row at 12 under one code,
        // the map ends at 12 whichever comes first. Among "L" and "T" rows the last one wins.
        if (r.Type == "L" || r.Type == "T") out.lines[r.LineCode] = row;
        else if (r.Type == "U") out.lines.try_emplace(r.LineCode, row);
      }
    }
    row++;
  }

  int footerRow = row + 1;  // one empty row under the statement
  if (!s.Warning.empty()) ws->WriteString(footerRow++, 1, "Note: " + s.Warning, st.Note);
  std::string footer = base::TrimView(s.Footer).empty() ? FooterLine() : s.Footer;
  ws->WriteString(footerRow, 1, footer + "   Printed " + printTimeText(base::Time::Now()), st.Footer);

  ws->SetPaper(xlsx::kPaperA4);
  if (n > 4) ws->SetLandscape();
  else ws->SetPortrait();
  // One page wide and as many pages long as the rows need.
  ws->FitToPages(1, 0);
  ws->RepeatRows(kHeadRow, kHeadRow);

  // Leaves one empty row: with the footer in row 22, the next block starts in row 24.
  out.next = footerRow + 2;
  return out;
}

base::Result<std::string> StatementXLSX(const stmt::Statement& s) {
  auto wb = TRY(xlsx::Workbook::New());
  // The sheet is looked up by name in WriteStatementSheet, so it is renamed first.
  TRY(wb->RenameSheet("Sheet1", "Statement"));
  Styles st = NewStyles(*wb);
  TRY(WriteStatementSheet(*wb, "Statement", st, s));
  return toBytes(*wb);
}

}  // namespace lumeo::export_
