/*
 * Builds workbooks from small tables and checks them by reading them back, so the assertions rest
 * on the finished bytes rather than on the writer's own state. Most tests take one path: a Table
 * goes through TableXLSX or TablesXLSX, LUMEO_CHECK_DOCUMENTS examines the bytes, and a Python
 * script run over them returns JSON that is looked up by sheet name and cell reference. The
 * expected references follow from the layout: title in row 1, subtitles below it, one blank row,
 * headings, data, totals, then a footer two rows below the last line. The logo and single-sheet
 * tests work on an open Workbook instead, and the last test checks the row limit through
 * TableXLSX's result alone.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json.h"
#include "export/styles.h"
#include "export/table.h"
#include "support/doccheck.h"
#include "xlsx/reader.h"

namespace lumeo::export_ {
namespace {

// What openpyxl sees in a workbook: per sheet the frozen cell, the autofilter, column widths and
// every cell with its value and style.
constexpr const char* kDump = R"(
import json, sys, openpyxl
def rgb(c):
    return c.rgb if c is not None and isinstance(c.rgb, str) else None
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            v = c.value
            if hasattr(v, "isoformat"):
                v = v.isoformat()
            cells[c.coordinate] = {"v": v, "fmt": c.number_format, "bold": bool(c.font.b),
                "italic": bool(c.font.i), "color": rgb(c.font.color),
                "fill": rgb(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
                "top": c.border.top.style, "bottom": c.border.bottom.style,
                "halign": c.alignment.horizontal, "size": c.font.sz}
    widths = {k: d.width for k, d in ws.column_dimensions.items() if d.width}
    out[ws.title] = {"freeze": ws.freeze_panes, "filter": ws.auto_filter.ref, "cells": cells,
                     "widths": widths, "landscape": ws.page_setup.orientation == "landscape",
                     "images": [[i.anchor._from.row, i.anchor._from.col, i.width, i.height]
                                for i in ws._images]}
print(json.dumps(out))
)";

base::Json openpyxlView(const std::string& xlsx) { return testing::OpenpyxlDump(kDump, xlsx); }

// Returns a reference, so the fallback has to outlive the call: a static null stands in for a cell
// the dump left out because it had neither value nor style.
const base::Json& cell(const base::Json& sheet, const char* ref) {
  static const base::Json none;
  auto it = sheet["cells"].find(ref);
  return it == sheet["cells"].end() ? none : *it;
}

// The numbers are chosen for their edges. 2.125 has an exact binary form, so it is a true tie when
// rounded to two decimals, and its negative shows which way ties go. The total of 100.004 differs
// from the sum of the rows, which tells a supplied total from a calculated one. Widths names two
// of the four columns, leaving the others to the default.
Table ledger() {
  Table t;
  t.Title = "Ageing";
  t.Subtitle = {"Demo Ltd"};
  t.Headers = {"Account", "Name", "Days", "Amount"};
  t.Widths = {2, 0};
  t.Rows = {{"C1", "Alpha", 3, 2.125}, {"C2", "Beta", 14, -2.125}, {"C3", "Gamma", 40, 100.0}};
  t.Totals = CellRow{"Total", Cell(), 57, 100.004};
  return t;
}

TEST(TableXLSX, WritesTheTableWithLiveTotalsAndTheirResults) {
  auto bytes = TableXLSX(ledger());
  ASSERT_TRUE(bytes) << bytes.error().text();
  LUMEO_CHECK_DOCUMENTS(*bytes);
  auto v = openpyxlView(*bytes);
  EXPECT_EQ(v["sheets"], base::Json::array({"Report"}));
  const auto& s = v["Report"];
  EXPECT_EQ(cell(s, "A1")["v"], "Ageing");
  EXPECT_TRUE(cell(s, "A1")["bold"].get<bool>());
  EXPECT_EQ(cell(s, "A1")["size"], 14);
  EXPECT_EQ(cell(s, "A2")["v"], "Demo Ltd");
  // One subtitle: headings in row 4, rows 5 to 7, totals in row 8.
  EXPECT_EQ(cell(s, "D4")["v"], "Amount");
  EXPECT_EQ(cell(s, "D4")["halign"], "right");
  EXPECT_EQ(cell(s, "D4")["fill"], "FF1F3A5F");
  EXPECT_EQ(cell(s, "C4")["halign"], nullptr);  // whole numbers keep the plain heading
  EXPECT_EQ(cell(s, "C5")["fmt"], "General");
  // Ties round away from zero on both sides: 2.125 becomes 2.13 and -2.125 becomes -2.13. The
  // rounded number itself is stored, not just shown that way by the format.
  EXPECT_EQ(cell(s, "D5")["v"], 2.13);
  EXPECT_EQ(cell(s, "D6")["v"], -2.13);
  EXPECT_EQ(cell(s, "D5")["fmt"], kAmountFormat);
  // SUBTOTAL with function 9 leaves out rows hidden by a filter, so this total follows the
  // autofilter on the headings. The whole-number column keeps the supplied 57 as a plain value.
  EXPECT_EQ(cell(s, "D8")["v"], "=SUBTOTAL(9,D5:D7)");
  EXPECT_EQ(cell(s, "D8")["top"], "thin");
  EXPECT_EQ(cell(s, "C8")["v"], 57);
  EXPECT_TRUE(cell(s, "C8")["bold"].get<bool>());
  EXPECT_EQ(cell(s, "A8")["v"], "Total");
  // Freezing at A5 keeps rows 1 to 4 in view, the headings being the last of them.
  EXPECT_EQ(s["freeze"], "A5");
  EXPECT_EQ(s["filter"], "A4:D4");
  // The file stores a width with the cell padding added (0.71 of a character at the default font).
  EXPECT_NEAR(s["widths"]["A"].get<double>(), 16.71, 0.01);
  EXPECT_NEAR(s["widths"]["B"].get<double>(), 6.71, 0.01);
  EXPECT_NEAR(s["widths"]["C"].get<double>(), 14.71, 0.01);
  // Footer two rows below the totals; the blank footer means the default line.
  EXPECT_EQ(cell(s, "A10")["v"], FooterLine().empty() ? nullptr : base::Json(FooterLine()));
  EXPECT_TRUE(cell(s, "A10")["italic"].get<bool>());

  // Viewers that do not recalculate show the stored result of the formula.
  auto book = xlsx::Book::Open(*bytes);
  ASSERT_TRUE(book);
  // Rows and columns count from zero here, so at(7).at(3) is D8. The stored result agrees with the
  // amounts as written, 2.13 - 2.13 + 100 = 100, and not with the supplied 100.004.
  EXPECT_EQ(book->Rows("Report")->at(7).at(3), "100");
}

// One table is changed step by step and written after each step, so the order of the assignments
// matters: the second workbook still has its totals and single subtitle, and the third has
// neither.
TEST(TableXLSX, TotalsAsValuesOrWithoutRowsAreStoredAsTheyAre) {
  Table t = ledger();
  t.TotalsAsValues = true;
  auto asValues = TableXLSX(t);
  t.TotalsAsValues = false;
  t.Rows.clear();
  auto noRows = TableXLSX(t);
  t.Totals.reset();
  t.Subtitle = {"one", "two"};
  t.Notes = {"Note one"};
  t.Footer = "Own footer";
  t.Landscape = true;
  auto noTotals = TableXLSX(t);
  ASSERT_TRUE(asValues && noRows && noTotals);
  LUMEO_CHECK_DOCUMENTS(*asValues, *noRows, *noTotals);

  auto v = openpyxlView(*asValues);
  // A total stored as a value keeps its third decimal, while the amounts in the rows are rounded
  // to two.
  EXPECT_EQ(cell(v["Report"], "D8")["v"], 100.004);
  EXPECT_TRUE(cell(v["Report"], "D8")["bold"].get<bool>());

  v = openpyxlView(*noRows);
  // With no rows there is no range to sum, so the supplied total is written as a value directly
  // under the headings in row 4. That line is also enough to keep the filter.
  EXPECT_EQ(cell(v["Report"], "D5")["v"], 100.004);
  EXPECT_EQ(v["Report"]["filter"], "A4:D4");

  v = openpyxlView(*noTotals);
  const auto& s = v["Report"];
  // The second subtitle moves everything down by one: subtitles in rows 2 and 3, a blank row 4,
  // headings in row 5. The note then stands in row 7 and the footer in row 9.
  EXPECT_EQ(cell(s, "A3")["v"], "two");
  EXPECT_EQ(cell(s, "A5")["v"], "Account");
  EXPECT_EQ(s["freeze"], "A6");
  EXPECT_EQ(s["filter"], nullptr);  // headings and nothing under them
  EXPECT_EQ(cell(s, "A7")["v"], "Note one");
  EXPECT_EQ(cell(s, "A9")["v"], "Own footer");
  EXPECT_TRUE(s["landscape"].get<bool>());
}

TEST(TableXLSX, RatesAreStoredWithTheirOwnDecimals) {
  Table t;
  t.Title = "Transactions";
  t.Headers = {"Currency", "Original amount", "Rate"};
  t.Rows = {{"ZAR", 1000.0, Rate{0.0123}}, {"ZIG", 26.5, Rate{0.0378787879}}};
  auto bytes = TableXLSX(t);
  ASSERT_TRUE(bytes) << bytes.error().text();
  LUMEO_CHECK_DOCUMENTS(*bytes);
  auto v = openpyxlView(*bytes);
  const auto& s = v["Report"];
  EXPECT_EQ(cell(s, "C4")["v"], 0.0123);
  // Rates keep eight decimals: 0.0378787879 is stored as 0.03787879, and the shorter 0.0123 is
  // unchanged. Without a subtitle the headings are in row 3 and the data starts in row 4.
  EXPECT_EQ(cell(s, "C5")["v"], 0.03787879);
  EXPECT_EQ(cell(s, "C4")["fmt"], kRateFormat);
  EXPECT_EQ(cell(s, "C3")["halign"], "right");
  EXPECT_EQ(cell(s, "B4")["fmt"], kAmountFormat);
}

TEST(TablesXLSX, OneSheetPerTable) {
  Table a = ledger(), b = ledger(), c = ledger();
  b.Title = "Second";
  c.Title = "Third";
  auto three = TablesXLSX({a, b, c}), empty = TablesXLSX({});
  ASSERT_TRUE(three && empty);
  LUMEO_CHECK_DOCUMENTS(*three, *empty);
  auto v = openpyxlView(*three);
  // Sheet names come from the position, not from the title, and the first carries no number.
  EXPECT_EQ(v["sheets"], base::Json::array({"Report", "Report 2", "Report 3"}));
  EXPECT_EQ(cell(v["Report 3"], "A1")["v"], "Third");
  auto none = openpyxlView(*empty);
  // An empty list still gives a workbook that opens, with its initial sheet left in place.
  EXPECT_EQ(none["sheets"], base::Json::array({"Sheet1"}));
}

TEST(AddLogo, PlacesTheLogoSixtyPixelsHighInItsCell) {
  LUMEO_NEEDS_LINUX_TOOLS();
  auto wb = xlsx::Workbook::New();
  ASSERT_TRUE(wb);
  ASSERT_TRUE((*wb)->RenameSheet("Sheet1", "Statement"));
  // A 240 x 120 PNG, made by the reader's own test tools.
  testing::TempDir dir;
  std::string png = dir.Path("l.png");
  testing::Run(std::string(testing::kPython) +
               " -c \"from PIL import Image; Image.new('RGBA',(240,120),(1,2,3,200)).save('" + png +
               "')\"");
  std::string url = "data:image/png;base64," + base::Base64Encode(testing::ReadFile(png));
  AddLogo(**wb, "Statement", "C1", url);
  // A GIF and a sheet that does not exist must each leave the workbook as it was. AddLogo's result
  // is not looked at here, so the count of one image below is what proves it.
  AddLogo(**wb, "Statement", "A1", "data:image/gif;base64,R0lGOD");
  AddLogo(**wb, "Missing", "A1", url);
  auto bytes = toBytes(**wb);
  ASSERT_TRUE(bytes);
  auto v = openpyxlView(*bytes);
  const auto& imgs = v["Statement"]["images"];
  ASSERT_EQ(imgs.size(), 1u);
  // The anchor counts from zero, so row 0 and column 2 mean C1.
  EXPECT_EQ(imgs[0][0], 0);
  EXPECT_EQ(imgs[0][1], 2);
  std::string xml = testing::Run(
      std::string(testing::kPython) +
      " -c \"import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('xl/drawings/drawing1.xml')"
      ".decode())\" " + dir.Write("b.xlsx", *bytes));
  // A oneCell anchor lets the picture move with its cell without being stretched when rows or
  // columns are resized.
  EXPECT_NE(xml.find("editAs=\"oneCell\""), std::string::npos);
  EXPECT_NE(xml.find("noChangeAspect=\"1\""), std::string::npos);
  // Half size: 120 x 60 pixels of 9525 EMU.
  EXPECT_NE(xml.find("cx=\"1143000\" cy=\"571500\""), std::string::npos) << xml;
}

TEST(WriteTableSheet, NeedsAnExistingSheetAndReturnsTheNextRow) {
  auto wb = xlsx::Workbook::New();
  ASSERT_TRUE(wb);
  Styles st = NewStyles(**wb);
  EXPECT_FALSE(WriteTableSheet(**wb, "Nope", st, ledger()));
  auto next = WriteTableSheet(**wb, "Sheet1", st, ledger());
  ASSERT_TRUE(next);
  // One subtitle puts the totals in row 8 and the footer in row 10, so a following block can start
  // at row 11.
  EXPECT_EQ(*next, 11);  // footer in row 10
}

}  // namespace
}  // namespace lumeo::export_

namespace lumeo::export_ {
namespace {

// A sheet holds 1,048,576 rows: a table whose footer would fall below that is refused whole
// instead of losing its last rows, its totals and its footer.
TEST(TablesXLSX, RefusesATableLongerThanASheet) {
  Table t;
  t.Title = "Journal lines";
  t.Headers = {"Reference"};
  // 1,048,571 empty rows fill rows 4 to 1,048,574 and put the footer in row 1,048,576, the last
  // there is. One more row would move it to 1,048,577. Empty rows suffice, since they take up
  // places like filled ones.
  t.Rows.resize(1048576 - 5);  // header row 3, data from row 4, footer two rows below the last
  ASSERT_TRUE(TableXLSX(t)) << "a table whose footer lands on the last row fits";
  t.Rows.emplace_back();
  auto refused = TableXLSX(t);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("more than a worksheet can hold"), std::string::npos)
      << refused.error().text();
  // Back to the size that fitted, so the totals line alone causes the second refusal: it takes row
  // 1,048,575 and pushes the footer one row too far.
  t.Rows.pop_back();
  t.Totals = std::vector<Cell>{Cell("Total")};
  EXPECT_FALSE(TableXLSX(t)) << "the totals line needs a row of its own";
}

}  // namespace
}  // namespace lumeo::export_
