#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json.h"
#include "export/position_docs.h"
#include "position_fixture.h"
#include "support/doccheck.h"

namespace lumeo::export_ {
namespace {

// What openpyxl reads of a position workbook: cells with their styles, rows with heights and
// outline, merges, the view, the printed page and the pictures.
constexpr const char* kDump = R"(
import json, sys, openpyxl
def rgb(c):
    return c.rgb[2:] if c is not None and isinstance(c.rgb, str) else None
def edge(b):
    return [b.style, rgb(b.color)] if b.style else None
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            cells[c.coordinate] = {"v": c.value, "fmt": c.number_format, "bold": bool(c.font.b),
                "italic": bool(c.font.i), "size": c.font.sz, "font": c.font.name, "color": rgb(c.font.color),
                "fill": rgb(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
                "top": edge(c.border.top), "bottom": edge(c.border.bottom), "left": edge(c.border.left),
                "halign": c.alignment.horizontal, "valign": c.alignment.vertical,
                "indent": c.alignment.indent, "wrap": bool(c.alignment.wrap_text)}
    ps = ws.page_setup
    out[ws.title] = {"cells": cells,
        "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.width},
        "rows": {str(r): {"ht": d.ht, "level": d.outlineLevel, "hidden": bool(d.hidden),
                        "collapsed": bool(d.collapsed)}
                 for r, d in ws.row_dimensions.items()},
        "merged": sorted(str(m) for m in ws.merged_cells.ranges),
        "freeze": ws.freeze_panes, "pane": ws.sheet_view.pane.activePane if ws.sheet_view.pane else None,
        "grid": ws.sheet_view.showGridLines, "zoom": ws.sheet_view.zoomScale,
        "summaryBelow": ws.sheet_properties.outlinePr.summaryBelow if ws.sheet_properties.outlinePr else None,
        "paper": ps.paperSize, "orientation": ps.orientation,
        "fitToWidth": ps.fitToWidth, "fitToHeight": ps.fitToHeight,
        "fitToPage": ws.sheet_properties.pageSetUpPr.fitToPage if ws.sheet_properties.pageSetUpPr else None,
        "titles": ws.print_title_rows,
        "footerLeft": ws.oddFooter.left.text, "footerRight": ws.oddFooter.right.text,
        "footerSize": ws.oddFooter.left.size,
        "images": [[i.anchor._from.row, i.anchor._from.col] for i in ws._images]}
print(json.dumps(out))
)";

base::Json openpyxlView(const std::string& xlsx) { return testing::OpenpyxlDump(kDump, xlsx); }

base::Json cell(const base::Json& sheet, const std::string& ref) {
  auto it = sheet["cells"].find(ref);
  return it == sheet["cells"].end() ? base::Json::object() : *it;
}
base::Json rowOf(const base::Json& sheet, int row) {
  auto it = sheet["rows"].find(std::to_string(row));
  return it == sheet["rows"].end() ? base::Json::object() : *it;
}
// The sheet row whose column B holds the text; 0 when none does.
int rowWith(const base::Json& sheet, const std::string& text, const char* col = "B") {
  for (int r = 1; r < 200; r++)
    if (cell(sheet, col + std::to_string(r))["v"] == text) return r;
  return 0;
}

std::string logoURL() {
  testing::TempDir dir;
  std::string png = dir.Path("l.png");
  testing::Run(std::string(testing::kPython) +
               " -c \"from PIL import Image; Image.new('RGB',(240,120),(1,2,3)).save('" + png + "')\"");
  return "data:image/png;base64," + base::Base64Encode(testing::ReadFile(png));
}

position::Row* kindRow(position::Report& r, std::string_view kind) {
  for (auto& row : r.Rows)
    if (row.Kind == kind) return &row;
  return nullptr;
}

using J = base::Json;

TEST(PositionXLSX, PositionSheetMastheadTilesTableAndPrintedPage) {
  LUMEO_NEEDS_LINUX_TOOLS();
  position::Report r = posfix::daily();
  r.Title = "R&D Treasury";
  r.Letterhead = {"1 Main Road", "Harare"};
  r.FXHeld.clear();
  auto bytes = PositionXLSX(r, logoURL());
  ASSERT_TRUE(bytes) << bytes.error().text();
  J book = openpyxlView(*bytes);
  EXPECT_EQ(book["sheets"], J::parse(R"(["Position", "Unmapped"])"));
  const J& s = book["Position"];

  // Masthead.
  EXPECT_EQ(cell(s, "A1")["v"], "DAILY TREASURY POSITION");
  EXPECT_EQ(cell(s, "A1")["color"], "246E82");
  EXPECT_EQ(cell(s, "A2")["v"], "R&D Treasury");
  EXPECT_EQ(cell(s, "A2")["size"], 18);
  EXPECT_EQ(rowOf(s, 2)["ht"], 26);
  EXPECT_EQ(cell(s, "A3")["v"], "As at Thursday 05 March 2026  \u00b7  compared with 04 Mar 2026");
  EXPECT_EQ(cell(s, "A4")["v"], "1 Main Road   \u00b7   Harare");
  for (const char* c : {"A4", "E4"}) EXPECT_EQ(cell(s, c)["bottom"], J::parse(R"(["thick", "1F3A5F"])")) << c;
  EXPECT_TRUE(cell(s, "F4")["bottom"].is_null());
  // Three value columns, C to E: the logo at D1.
  EXPECT_EQ(s["images"], J::parse("[[0, 3]]"));
  // Widths read back with the writer's padding for the cell margins.
  EXPECT_EQ(int(s["widths"]["A"].get<double>()), 13);
  EXPECT_EQ(int(s["widths"]["B"].get<double>()), 50);
  EXPECT_EQ(int(s["widths"]["C"].get<double>()), 17);

  // Tiles from column B: the cash as its unrounded number, the check as its word.
  EXPECT_EQ(cell(s, "B6")["v"], "CASH AND BANK");
  EXPECT_EQ(cell(s, "B6")["fill"], "F3F6FA");
  EXPECT_EQ(cell(s, "B6")["left"], J::parse(R"(["thick", "1F3A5F"])"));
  EXPECT_EQ(cell(s, "B7")["v"], 1500);
  EXPECT_EQ(cell(s, "B7")["fmt"], "#,##0.00;(#,##0.00);\"-\"");
  EXPECT_EQ(cell(s, "B7")["halign"], "left");
  EXPECT_EQ(cell(s, "B8")["v"], "Down 500.00");
  EXPECT_EQ(cell(s, "B8")["color"], "B02A37");
  EXPECT_EQ(cell(s, "C8")["v"], "Up 500.00");
  EXPECT_EQ(cell(s, "C8")["color"], "197D50");
  EXPECT_EQ(cell(s, "D8")["v"], "Unchanged");
  EXPECT_EQ(cell(s, "D8")["color"], "6C757D");
  EXPECT_EQ(cell(s, "E7")["v"], "Balanced");
  EXPECT_EQ(cell(s, "E8")["v"], "All 8 accounts included");
  EXPECT_EQ(rowOf(s, 7)["ht"], 22);

  // Header row and panes.
  EXPECT_EQ(cell(s, "A10")["v"], "Account");
  EXPECT_EQ(cell(s, "B10")["v"], "Amounts in USD");
  EXPECT_EQ(cell(s, "C10")["v"], "Today\n05 Mar 2026");
  EXPECT_EQ(cell(s, "E10")["v"], "Movement");
  EXPECT_EQ(cell(s, "C10")["halign"], "right");
  EXPECT_EQ(cell(s, "C10")["fill"], "1F3A5F");
  EXPECT_EQ(rowOf(s, 10)["ht"], 30);
  EXPECT_EQ(s["freeze"], "C11");
  EXPECT_EQ(s["pane"], "bottomRight");
  EXPECT_EQ(s["grid"], false);

  // Row 11 stays empty, the first section header on row 12 across A to E.
  EXPECT_TRUE(cell(s, "A11")["v"].is_null());
  EXPECT_EQ(cell(s, "A12")["v"], "LIQUID ASSETS - CASH & BANK");
  EXPECT_EQ(cell(s, "E12")["fill"], "EAEFF5");
  // A line with its account hidden under it at outline level 1.
  EXPECT_EQ(cell(s, "B13")["v"], "Bank accounts");
  EXPECT_EQ(cell(s, "B13")["indent"], 1);
  EXPECT_EQ(cell(s, "A13")["bottom"], J::parse(R"(["thin", "DEE2E6"])"));
  EXPECT_EQ(cell(s, "C13")["v"], 1200);
  EXPECT_EQ(cell(s, "E13")["v"], -800);
  EXPECT_EQ(cell(s, "A14")["v"], "1000");
  EXPECT_EQ(cell(s, "B14")["v"], "Bank USD");
  EXPECT_EQ(cell(s, "B14")["indent"], 3);
  EXPECT_EQ(cell(s, "C14")["color"], "6C757D");
  EXPECT_EQ(rowOf(s, 14)["level"], 1);
  EXPECT_EQ(rowOf(s, 14)["hidden"], true);
  // The group's button is on the line, shut.
  EXPECT_EQ(s["summaryBelow"], false);
  EXPECT_EQ(rowOf(s, 13)["collapsed"], true);
  const int total = rowWith(s, "Total Liquid Assets - Cash & Bank");
  ASSERT_EQ(total, 17);
  EXPECT_EQ(cell(s, "C17")["top"], J::parse(R"(["thin", "212529"])"));
  EXPECT_EQ(cell(s, "C17")["bold"], true);
  // A position row is 20 points high and followed by an empty row; a section header has one of
  // its own above it.
  const int pos = rowWith(s, "Total Current Assets");
  ASSERT_GT(pos, 0);
  EXPECT_EQ(rowOf(s, pos)["ht"], 20);
  EXPECT_EQ(cell(s, "B" + std::to_string(pos))["fill"], "E0EEF2");
  EXPECT_EQ(cell(s, "B" + std::to_string(pos))["top"], J::parse(R"(["medium", "246E82"])"));
  EXPECT_TRUE(cell(s, "B" + std::to_string(pos + 1))["v"].is_null());
  EXPECT_EQ(cell(s, "A" + std::to_string(pos + 3))["v"], "CURRENT LIABILITIES");
  // The unmapped row is nil on both days and not there; the control row after an empty row.
  EXPECT_EQ(rowWith(s, "Unmapped accounts"), 0);
  const int ctl = rowWith(s, "Control - all accounts (proves nothing is left out)");
  ASSERT_GT(ctl, 0);
  EXPECT_TRUE(cell(s, "B" + std::to_string(ctl - 1))["v"].is_null());
  EXPECT_EQ(cell(s, "C" + std::to_string(ctl))["fmt"], "#,##0.00;(#,##0.00);\"Nil\"");
  EXPECT_EQ(cell(s, "C" + std::to_string(ctl))["color"], "197D50");
  EXPECT_EQ(cell(s, "C" + std::to_string(ctl))["italic"], true);

  // Basis and the prepared line.
  const int basis = ctl + 2;
  EXPECT_TRUE(cell(s, "A" + std::to_string(basis))["v"].get<std::string>().ends_with(
      "7 mapped to report lines. Click + on the left to open the accounts under each line."));
  EXPECT_EQ(rowOf(s, basis)["ht"], 30);
  EXPECT_NE(std::find(s["merged"].begin(), s["merged"].end(), fmt::format("A{0}:E{0}", basis)), s["merged"].end());
  EXPECT_EQ(cell(s, "A" + std::to_string(basis + 1))["v"], "Prepared from the Klipboard general ledger by VORA Lumeo");

  // Printed page: A4 portrait, one page wide, the header row repeated, the footer with one "&".
  EXPECT_EQ(s["paper"], 9);
  EXPECT_EQ(s["orientation"], "portrait");
  EXPECT_EQ(s["fitToWidth"], 1);
  EXPECT_EQ(s["fitToHeight"], 0);
  EXPECT_EQ(s["fitToPage"], true);
  EXPECT_EQ(s["titles"], "$10:$10");
  // "&&" is how the footer codes write one "&".
  EXPECT_EQ(s["footerLeft"], "R&&D Treasury  \u00b7  Confidential");
  EXPECT_EQ(s["footerRight"], "Page &P of &N");
  EXPECT_EQ(s["footerSize"], 8);
  // Every style is Calibri 10 unless it says otherwise.
  EXPECT_EQ(cell(s, "B13")["font"], "Calibri");
  EXPECT_EQ(cell(s, "B13")["size"], 10);
  EXPECT_EQ(cell(s, "B13")["valign"], "center");

  // The unmapped sheet lists the account on no line even though it is nil on both days.
  const J& u = book["Unmapped"];
  EXPECT_EQ(cell(u, "A1")["v"], "GL Number");
  EXPECT_EQ(cell(u, "C1")["v"], "2026-03-05");
  EXPECT_EQ(cell(u, "D1")["v"], "2026-03-04");
  EXPECT_EQ(cell(u, "E1")["v"], "Report line (fill in, then import on the Mapping tab)");
  EXPECT_EQ(cell(u, "E1")["fill"], "1F3A5F");
  EXPECT_EQ(cell(u, "A2")["v"], "9999");
  EXPECT_EQ(cell(u, "B2")["v"], "Suspense");
  EXPECT_EQ(cell(u, "C2")["v"], 0);
  EXPECT_EQ(cell(u, "C2")["fmt"], "#,##0.00;(#,##0.00);\"-\"");
  EXPECT_TRUE(cell(u, "A3")["v"].is_null());
  EXPECT_EQ(int(u["widths"]["E"].get<double>()), 52);
}

TEST(PositionXLSX, RoundingControlColoursUnmappedRowAndBlocks) {
  LUMEO_NEEDS_LINUX_TOOLS();
  position::Report r = posfix::daily();
  r.Rows[1].Today = 2.345;  // Bank accounts
  r.Rows[1].Previous = -2.345;
  kindRow(r, "C")->Today = 0.01;
  kindRow(r, "U")->Today = 7.5;
  position::AccRow suspense;
  suspense.Account = "9999";
  suspense.Name = "Suspense";
  suspense.Today = suspense.Movement = 7.5;
  kindRow(r, "U")->Accounts = {suspense};
  // Notes of 300 and 149 bytes with their section titles.
  r.GroupNotes = {{"SEMI", std::string(300 - position::SectionNames.at("SEMI").size() - 2, 'x')},
                  {"CASH", std::string(149 - position::SectionNames.at("CASH").size() - 2, 'y')}};
  r.Notes = {"Cash fell."};
  r.Comment = "One.\n\n  Two.  ";
  auto bytes = PositionXLSX(r, "");
  ASSERT_TRUE(bytes) << bytes.error().text();
  J book = openpyxlView(*bytes);
  const J& s = book["Position"];
  EXPECT_EQ(cell(s, "C13")["v"], 2.35);
  EXPECT_EQ(cell(s, "D13")["v"], -2.35);
  EXPECT_EQ(s["images"], J::array());

  const int unm = rowWith(s, "Unmapped accounts");
  ASSERT_GT(unm, 0);
  EXPECT_EQ(cell(s, "B" + std::to_string(unm))["color"], "B45309");
  EXPECT_EQ(cell(s, "C" + std::to_string(unm))["v"], 7.5);
  EXPECT_EQ(cell(s, "A" + std::to_string(unm + 1))["v"], "9999");
  EXPECT_EQ(rowOf(s, unm + 1)["hidden"], true);

  // One value off: every value of the control row in red, the nil one still reads "Nil".
  const int ctl = rowWith(s, "Control - all accounts (proves nothing is left out)");
  ASSERT_GT(ctl, 0);
  for (const char* c : {"C", "D", "E"}) {
    EXPECT_EQ(cell(s, c + std::to_string(ctl))["color"], "B02A37") << c;
    EXPECT_EQ(cell(s, c + std::to_string(ctl))["fmt"], "#,##0.00;(#,##0.00);\"Nil\"") << c;
  }
  EXPECT_EQ(cell(s, "C" + std::to_string(ctl))["v"], 0.01);
  EXPECT_EQ(cell(s, "E8")["v"], "The control total is not nil");

  // Blocks after one empty row: group notes in section order sized by their length, the
  // currencies held, then the commentary; each block ends with an empty row.
  int g = ctl + 2;
  EXPECT_EQ(cell(s, "A" + std::to_string(g))["v"], "Notes by group");
  EXPECT_EQ(cell(s, "A" + std::to_string(g))["color"], "1F3A5F");
  EXPECT_EQ(cell(s, "A" + std::to_string(g + 1))["v"], "\u2022  Liquid Assets - Cash & Bank: " + std::string(120, 'y'));
  EXPECT_EQ(rowOf(s, g + 1)["ht"], 15);
  EXPECT_EQ(rowOf(s, g + 2)["ht"], 45);
  EXPECT_EQ(cell(s, "A" + std::to_string(g + 1))["wrap"], true);
  EXPECT_EQ(cell(s, "A" + std::to_string(g + 1))["valign"], "top");
  EXPECT_NE(std::find(s["merged"].begin(), s["merged"].end(), fmt::format("A{0}:E{0}", g + 2)), s["merged"].end());
  int fx = g + 4;
  EXPECT_EQ(cell(s, "A" + std::to_string(fx))["v"], "Foreign currency held (in its own currency; USD value as booked)");
  EXPECT_EQ(cell(s, "A" + std::to_string(fx + 1))["v"],
            "\u2022  Liquid Assets - Cash & Bank: ZAR 18,000.00 (USD 1,000.00), was ZAR 9,000.00 on 04 Mar 2026");
  EXPECT_TRUE(rowOf(s, fx + 1)["ht"].is_null());
  int cm = fx + 3;
  EXPECT_EQ(cell(s, "A" + std::to_string(cm))["v"], "Commentary");
  EXPECT_EQ(cell(s, "A" + std::to_string(cm))["size"], 18);
  EXPECT_EQ(cell(s, "A" + std::to_string(cm + 2))["v"], "Key movements");
  EXPECT_EQ(cell(s, "A" + std::to_string(cm + 3))["v"], "\u2022  Cash fell.");
  EXPECT_EQ(cell(s, "A" + std::to_string(cm + 5))["v"], "Treasury comments");
  EXPECT_EQ(cell(s, "A" + std::to_string(cm + 6))["v"], "One.");
  EXPECT_EQ(cell(s, "A" + std::to_string(cm + 7))["v"], "Two.");
  EXPECT_EQ(rowOf(s, cm + 7)["ht"], 15);
  EXPECT_TRUE(cell(s, "A" + std::to_string(cm + 9))["v"].get<std::string>().starts_with("Basis: "));
}

TEST(MultiXLSX, PeriodSheetIsLandscapeWithOneColumnPerDay) {
  LUMEO_NEEDS_LINUX_TOOLS();
  auto bytes = MultiXLSX(posfix::period(12), logoURL());
  ASSERT_TRUE(bytes) << bytes.error().text();
  J book = openpyxlView(*bytes);
  EXPECT_EQ(book["sheets"], J::parse(R"(["Daily position"])"));
  const J& s = book["Daily position"];
  EXPECT_EQ(cell(s, "A1")["v"], "TREASURY POSITION - DAILY OVER A PERIOD");
  // Thirteen value columns, C to O: the logo at N1, the rule and merges to O.
  EXPECT_EQ(s["images"], J::parse("[[0, 13]]"));
  EXPECT_EQ(cell(s, "O4")["bottom"], J::parse(R"(["thick", "1F3A5F"])"));
  EXPECT_EQ(cell(s, "C10")["v"], "Mon\n02 Mar 2026");
  EXPECT_EQ(cell(s, "O10")["v"], "Movement\nfirst to last");
  EXPECT_EQ(s["orientation"], "landscape");
  EXPECT_EQ(cell(s, "B8")["v"], "Up 110.00");
  EXPECT_EQ(cell(s, "B7")["v"], 1610);
  EXPECT_EQ(cell(s, "N13")["v"], 1310);
  EXPECT_EQ(cell(s, "O13")["v"], 110);
  EXPECT_EQ(cell(s, "O14")["v"], 110);  // the account's movement under its line
  EXPECT_EQ(rowOf(s, 14)["hidden"], true);
  EXPECT_EQ(s["footerLeft"], "Demo Treasury  \u00b7  Confidential");
  const int basis = rowWith(s, "Prepared from the Klipboard general ledger by VORA Lumeo", "A") - 1;
  EXPECT_NE(std::find(s["merged"].begin(), s["merged"].end(), fmt::format("A{0}:O{0}", basis)), s["merged"].end());
}

}  // namespace
}  // namespace lumeo::export_
