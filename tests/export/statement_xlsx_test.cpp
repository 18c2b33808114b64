/*
 * Builds statement workbooks, then reads the finished bytes back through openpyxl as JSON and
 * compares values, styles, sizes and page setup with what a reader of the sheet would see. The
 * sample from incomeStatement has hard-coded sheet positions, so a row inserted there moves the
 * expected cell references, the row map and the footer. Two tests call WriteStatementSheet on a
 * workbook of their own, to reach the row numbers it returns and the name of the target sheet.
 * Missing cells and unset properties both come back as null, which is how the tests assert that
 * something was not written.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/encoding.h"
#include "base/json.h"
#include "export/statement.h"
#include "export/table.h"
#include "support/doccheck.h"

namespace lumeo::export_ {
namespace {

// What openpyxl reads of a statement workbook: cells with their styles, widths, row heights, the
// frozen pane, the printed page and the pictures.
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
            cells[c.coordinate] = {"v": c.value, "fmt": c.number_format, "bold": bool(c.font.b),
                "size": c.font.sz, "color": rgb(c.font.color),
                "fill": rgb(c.fill.fgColor) if c.fill.fill_type == "solid" else None,
                "top": c.border.top.style, "bottom": c.border.bottom.style,
                "topColor": rgb(c.border.top.color), "bottomColor": rgb(c.border.bottom.color),
                "halign": c.alignment.horizontal, "indent": c.alignment.indent}
    ps = ws.page_setup
    out[ws.title] = {"cells": cells,
        "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.width},
        "heights": {str(r): d.ht for r, d in ws.row_dimensions.items() if d.ht},
        "freeze": ws.freeze_panes,
        "pane": ws.sheet_view.pane.activePane if ws.sheet_view.pane else None,
        "grid": ws.sheet_view.showGridLines,
        "paper": ps.paperSize, "orientation": ps.orientation,
        "fitToWidth": ps.fitToWidth, "fitToHeight": ps.fitToHeight,
        "fitToPage": ws.sheet_properties.pageSetUpPr.fitToPage
            if ws.sheet_properties.pageSetUpPr else None,
        "titles": ws.print_title_rows,
        "images": [[i.anchor._from.row, i.anchor._from.col] for i in ws._images]}
print(json.dumps(out))
)";

// The result is keyed by sheet title, next to the "sheets" list. Inside a sheet, cells are keyed
// by reference such as "E7" and heights by the row number as text, hence "5" rather than 5 in the
// lookups.
base::Json openpyxlView(const std::string& xlsx) { return testing::OpenpyxlDump(kDump, xlsx); }

// A cell that was not written reads as an object whose every property is null.
base::Json cell(const base::Json& sheet, const std::string& ref) {
  // kDump skips cells with neither value nor style, so a reference can be absent; find handles
  // that without adding anything to the const sheet.
  auto it = sheet["cells"].find(ref);
  return it == sheet["cells"].end() ? base::Json::object() : *it;
}

// The parse result is dereferenced unchecked, so text must be a valid decimal. Amounts given as
// text reach the rounding under test without passing through a double.
base::Decimal dec(const char* text) { return *base::Decimal::Parse(text); }

stmt::Row line(std::string type, std::string label, std::string code, std::vector<const char*> values,
               int indent = 0, bool bold = false) {
  stmt::Row r;
  r.Type = std::move(type);
  r.Label = std::move(label);
  r.LineCode = std::move(code);
  r.Indent = indent;
  r.Bold = bold;
  // H, S and K rows leave Values unset and ignore the values argument. Other types get a list even
  // when values is empty, so "no list" and "empty list" stay distinct.
  if (r.Type != "H" && r.Type != "S" && r.Type != "K") {
    r.Values.emplace();
    for (const char* v : values) r.Values->push_back(dec(v));
  }
  return r;
}

// Ids and labels count from 1 but codes from 0: for n = 4 the last column is {4, "K3", "Col 4"}.
// With n = 0 the list is empty, which the orientation test relies on.
std::vector<stmt::Column> columns(int n) {
  std::vector<stmt::Column> cols;
  for (int i = 0; i < n; i++) cols.push_back({i + 1, "K" + std::to_string(i), "Col " + std::to_string(i + 1)});
  return cols;
}

// A 200 x 100 PNG logo as a data URL.
std::string logoURL() {
  std::string png = testing::ReadFile(std::string(LUMEO_FIXTURES) + "/images/logo-200x100.png");
  // ASSERT_FALSE returns without a value and so cannot be used in a function returning a string;
  // an unreadable logo is recorded as a failure here and the test carries on.
  EXPECT_FALSE(png.empty());
  return "data:image/png;base64," + base::Base64Encode(png);
}

// The sheet has four masthead rows and the headings in row 5, so Rows[i] lands in sheet row i + 6,
// as the numbers beside the rows show. Four columns put the amounts in B to E. Logo is left for
// the caller to set.
stmt::Statement incomeStatement() {
  stmt::Statement s;
  s.CompanyLabel = "Demo Holdings";
  s.Title = "Income statement";
  s.Period = "01 Jan 2026 - 31 Mar 2026";
  s.Basis = "Amounts in USD at booked rates.";
  s.Letterhead = {"1 Main Road", "Harare"};
  s.Footer = "Board copy";
  s.Warning = "the statement does not balance by 0.01";
  s.Columns = columns(4);
  const std::vector<const char*> v = {"1000", "2.125", "-2.125", "-1234.125"};
  s.Rows = {
      line("H", "Revenue", "", {}),                           // 6
      line("L", "Sales", "REV", v, 1),                        // 7
      line("A", "4000 Local sales", "REV", v, 2),             // 8: accounts never enter the map
      line("L", "Other income", "OI", v, 7, true),            // 9: indent beyond 5 stays at 5
      line("U", "Revenue subtotal", "REV", v),                // 10: the line keeps its code
      line("U", "Gross (subtotal first)", "GP", v),           // 11
      line("T", "Gross profit", "GP", v),                     // 12: a T row wins over the U
      line("S", "Expenses", "", {}),                          // 13
      line("L", "Admin", "ADM", v, 1),                        // 14
      line("L", "Admin again", "ADM", v, 1),                  // 15: the last line wins
      line("T", "Net profit", "NET", v),                      // 16: grand total
      line("U", "Net repeated", "NET", v),                    // 17
  };
  // line() gives an L row a list even for no values, so it must be reset to get a row without one.
  // Neither this row's code nor EMPTY appears in the expected row map.
  stmt::Row noValues = line("L", "Memo", "MEMO", {});
  noValues.Values.reset();
  s.Rows.push_back(noValues);                               // 18
  s.Rows.push_back(line("L", "Empty list", "EMPTY", {}));   // 19
  return s;
}

TEST(StatementXLSX, WritesTheStatementSheet) {
  stmt::Statement s = incomeStatement();
  s.Logo = logoURL();
  auto bytes = StatementXLSX(s);
  ASSERT_TRUE(bytes) << bytes.error().text();
  LUMEO_CHECK_DOCUMENTS(*bytes);
  auto v = openpyxlView(*bytes);
  EXPECT_EQ(v["sheets"], base::Json::array({"Statement"}));
  // ws refers into v, so v has to outlive it.
  const auto& ws = v["Statement"];

  EXPECT_EQ(cell(ws, "A1")["v"], "Demo Holdings");
  EXPECT_EQ(cell(ws, "A1")["size"], 14);
  EXPECT_EQ(cell(ws, "A2")["v"], "Income statement  01 Jan 2026 - 31 Mar 2026");
  EXPECT_TRUE(cell(ws, "A2")["bold"].get<bool>());
  EXPECT_EQ(cell(ws, "A3")["v"], "Amounts in USD at booked rates.");
  EXPECT_EQ(cell(ws, "A4")["v"], "1 Main Road  ·  Harare");
  EXPECT_EQ(cell(ws, "A4")["size"], 8);
  EXPECT_EQ(ws["heights"]["1"], 24);
  // openpyxl anchors count from zero, row first: {0, 4} is row 1, column E.
  EXPECT_EQ(ws["images"], base::Json::array({base::Json::array({0, 4})}));  // E1, the last column

  // Headings: an empty navy cell over the labels, right-aligned names over the amounts.
  EXPECT_EQ(cell(ws, "A5")["v"], nullptr);
  // Colours read as alpha, red, green, blue in hex. 1F3A5F is 31, 58, 95, the same navy as kNavy
  // in the PDF tests; EAEFF5, E0EEF2 and 246E82 below likewise equal kBand, kPosFill and kTeal.
  EXPECT_EQ(cell(ws, "A5")["fill"], "FF1F3A5F");
  EXPECT_EQ(cell(ws, "B5")["v"], "Col 1");
  EXPECT_EQ(cell(ws, "E5")["halign"], "right");
  EXPECT_EQ(ws["heights"]["5"], 30);
  // Widths in the file carry the cell padding (0.71 of a character).
  EXPECT_NEAR(ws["widths"]["A"].get<double>(), 52.71, 0.01);
  EXPECT_NEAR(ws["widths"]["B"].get<double>(), 17.71, 0.01);  // B to E, one range
  // openpyxl files a range of equal columns under its first letter, so C to E have no entries of
  // their own and the two keys are A and B.
  EXPECT_EQ(ws["widths"].size(), 2u);
  // Freezing at B6 keeps rows 1 to 5 and the label column in view; with both directions frozen,
  // the active pane is the bottom right one.
  EXPECT_EQ(ws["freeze"], "B6");
  EXPECT_EQ(ws["pane"], "bottomRight");
  EXPECT_EQ(ws["grid"], false);

  // Sections are banded from A to the last value column, in navy on EAEFF5.
  for (const char* c : {"A6", "E6", "A13"}) {
    EXPECT_EQ(cell(ws, c)["fill"], "FFEAEFF5") << c;
    EXPECT_TRUE(cell(ws, c)["bold"].get<bool>()) << c;
    EXPECT_EQ(cell(ws, c)["size"], 10) << c;
  }
  EXPECT_EQ(cell(ws, "A6")["v"], "Revenue");
  EXPECT_EQ(cell(ws, "F6")["fill"], nullptr);

  // Lines: indented labels, amounts rounded half away from zero to cents.
  EXPECT_EQ(cell(ws, "A7")["indent"], 2);
  EXPECT_FALSE(cell(ws, "A7")["bold"].get<bool>());
  EXPECT_EQ(cell(ws, "B7")["v"], 1000);
  // The stored number itself is rounded, not just its display. The two signs pin the rule down:
  // half to even would give 2.12, and half towards plus infinity would give -2.12 in D7.
  EXPECT_EQ(cell(ws, "C7")["v"], 2.13);
  EXPECT_EQ(cell(ws, "D7")["v"], -2.13);
  EXPECT_EQ(cell(ws, "E7")["v"], -1234.13);
  EXPECT_EQ(cell(ws, "E7")["fmt"], kAmountFormat);
  EXPECT_FALSE(cell(ws, "E7")["bold"].get<bool>());
  EXPECT_EQ(cell(ws, "A8")["indent"], 4);
  EXPECT_EQ(cell(ws, "A9")["indent"], 10);
  EXPECT_TRUE(cell(ws, "A9")["bold"].get<bool>());
  EXPECT_TRUE(cell(ws, "E9")["bold"].get<bool>());
  // A bold L row gets bold amounts but no rule, so Bold alone does not turn a line into a
  // subtotal.
  EXPECT_EQ(cell(ws, "E9")["top"], nullptr);

  // Subtotals (U, and T outside the grand-total codes) take the thin rule; GP is one.
  for (const char* c : {"E10", "E11", "E12"}) {
    EXPECT_EQ(cell(ws, c)["top"], "thin") << c;
    EXPECT_TRUE(cell(ws, c)["bold"].get<bool>()) << c;
  }
  EXPECT_TRUE(cell(ws, "A12")["bold"].get<bool>());
  EXPECT_FALSE(ws["heights"].contains("12"));

  // The grand total: label and amounts on E0EEF2 between medium teal rules, a taller row.
  for (const char* c : {"A16", "E16"}) {
    EXPECT_EQ(cell(ws, c)["fill"], "FFE0EEF2") << c;
    EXPECT_EQ(cell(ws, c)["size"], 11) << c;
    EXPECT_EQ(cell(ws, c)["color"], "FF1F3A5F") << c;
    EXPECT_EQ(cell(ws, c)["top"], "medium") << c;
    EXPECT_EQ(cell(ws, c)["bottom"], "medium") << c;
    EXPECT_EQ(cell(ws, c)["topColor"], "FF246E82") << c;
    EXPECT_EQ(cell(ws, c)["bottomColor"], "FF246E82") << c;
  }
  EXPECT_EQ(cell(ws, "E16")["fmt"], kAmountFormat);
  EXPECT_EQ(cell(ws, "E16")["v"], -1234.13);
  EXPECT_EQ(ws["heights"]["16"], 20);
  // A row without a list leaves its amount cells blank rather than printing zeros.
  EXPECT_EQ(cell(ws, "B18")["v"], nullptr);

  // One empty row, the warning, then the footer with the print time.
  EXPECT_EQ(cell(ws, "A20")["v"], nullptr);
  EXPECT_EQ(cell(ws, "A21")["v"], "Note: the statement does not balance by 0.01");
  EXPECT_EQ(cell(ws, "A21")["size"], 8);
  std::string footer = cell(ws, "A22")["v"].get<std::string>();
  // The clock differs on each run, so the time is matched by shape. regex_match must cover the
  // whole string, which also fixes the three spaces and rules out text after the minutes.
  EXPECT_TRUE(std::regex_match(footer, std::regex(R"(Board copy   Printed \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d)")))
      << footer;

  // Printed on A4 portrait, one page wide, the heading row on every page.
  EXPECT_EQ(ws["paper"], xlsx::kPaperA4);
  EXPECT_EQ(ws["orientation"], "portrait");
  EXPECT_EQ(ws["fitToPage"], true);
  EXPECT_EQ(ws["fitToWidth"], 1);
  // Zero means as many pages high as the rows need, so a long statement is shrunk to the page's
  // width but not to its height.
  EXPECT_EQ(ws["fitToHeight"], 0);
  EXPECT_EQ(ws["titles"], "$5:$5");
}

TEST(WriteStatementSheet, ReturnsTheNextRowAndTheRowOfEachLine) {
  auto wb = xlsx::Workbook::New();
  ASSERT_TRUE(wb);
  Styles st = NewStyles(**wb);
  // A new workbook holds "Sheet1" and no "Statement", so this call must fail, and the next one
  // shows the same workbook and styles still work afterwards.
  EXPECT_FALSE(WriteStatementSheet(**wb, "Statement", st, incomeStatement()));
  auto rows = WriteStatementSheet(**wb, "Sheet1", st, incomeStatement());
  ASSERT_TRUE(rows) << rows.error().text();
  // Row 23 stays empty between the footer and the next free row.
  EXPECT_EQ(rows->next, 24);  // footer in row 22
  EXPECT_EQ(rows->lines, (std::map<std::string, int>{{"REV", 7}, {"OI", 9}, {"GP", 12}, {"ADM", 15}, {"NET", 16}}));
}

TEST(StatementXLSX, OrientationAndFooterFollowColumnsAndWarning) {
  struct Case {
    int columns;
    bool warning;
    const char* orientation;
    // The rows end at 7 and row 8 is blank, so the footer is in row 9; a warning takes row 9 and
    // pushes the footer to 10.
    int footerRow;
  } cases[] = {{4, false, "portrait", 9}, {5, true, "landscape", 10}, {0, false, "portrait", 9}};
  std::string docs[3];
  for (int i = 0; i < 3; i++) {
    const Case& c = cases[i];
    stmt::Statement s;
    s.Columns = columns(c.columns);
    std::vector<const char*> v(size_t(c.columns), "1");
    s.Rows = {line("L", "Sales", "REV", v), line("T", "Net", "NET", v)};  // rows 6 and 7
    if (c.warning) s.Warning = "check";
    auto made = StatementXLSX(s);
    ASSERT_TRUE(made) << made.error().text();
    docs[i] = *made;
  }
  LUMEO_CHECK_DOCUMENTS(docs[0], docs[1], docs[2]);
  for (int i = 0; i < 3; i++) {
    const Case& c = cases[i];
    auto v2 = openpyxlView(docs[i]);
    const auto& ws = v2["Statement"];
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(ws["orientation"], c.orientation);
    EXPECT_EQ(cell(ws, "A" + std::to_string(c.footerRow))["fmt"], "General");
    EXPECT_NE(cell(ws, "A" + std::to_string(c.footerRow))["v"].get<std::string>().find("   Printed "),
              std::string::npos);
    EXPECT_EQ(cell(ws, "A" + std::to_string(c.footerRow + 1))["v"], nullptr);
    if (c.warning) {
      EXPECT_EQ(cell(ws, "A" + std::to_string(c.footerRow - 1))["v"], "Note: check");
    }
    if (c.columns == 0) {
      EXPECT_FALSE(ws["widths"].contains("B"));
      EXPECT_EQ(cell(ws, "B6")["fill"], nullptr);
    } else {
      // Labels take column A, so the last amount is in column n + 1: E for four columns, F for
      // five. Row 7 holds NET, and its grand total fill must reach that far.
      EXPECT_EQ(cell(ws, xlsx::ColumnName(c.columns + 1) + "7")["fill"], "FFE0EEF2");
    }
  }
}

TEST(WriteStatementSheet, PrintTitlesQuoteTheSheetName) {
  auto wb = xlsx::Workbook::New();
  ASSERT_TRUE(wb);
  // The rename has to come first, because WriteStatementSheet looks the sheet up by the name it is
  // given.
  ASSERT_TRUE((*wb)->RenameSheet("Sheet1", "Owner's view"));
  Styles st = NewStyles(**wb);
  ASSERT_TRUE(WriteStatementSheet(**wb, "Owner's view", st, incomeStatement()));
  auto bytes = toBytes(**wb);
  ASSERT_TRUE(bytes);
  LUMEO_CHECK_DOCUMENTS(*bytes);
  testing::TempDir dir;
  // The raw XML is read because openpyxl reports the print titles as "$5:$5", without the sheet
  // name whose quoting is tested here.
  std::string wbXml = testing::Run(
      std::string(testing::kPython) +
      " -c \"import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('xl/workbook.xml').decode())\" " +
      dir.Write("b.xlsx", *bytes));
  // A quoted sheet name doubles its apostrophes, so Owner's view becomes 'Owner''s view'.
  // localSheetId counts from zero and ties the name to the first sheet.
  EXPECT_NE(wbXml.find("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'Owner''s view'!$5:$5"
                       "</definedName>"),
            std::string::npos)
      << wbXml;
}

}  // namespace
}  // namespace lumeo::export_
