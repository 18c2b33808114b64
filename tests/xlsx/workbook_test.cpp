/*
 * Builds workbooks and archives in memory and checks the bytes they give. A workbook test takes a
 * Sheet from Get or AddSheet, writes cells and settings, then calls Bytes, where a cell outside
 * the sheet or in a row already gone comes to light as an error. The result is read back as raw
 * XML through part(), with the Book reader, or with openpyxl running one of the Python dumps
 * below. The ZipWriter tests cover the layer underneath, with whole parts and parts deflated in
 * pieces. No test leans on state left by another.
 */
#include "xlsx/workbook.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <random>

#include "base/json.h"
#include "support/doccheck.h"
#include "xlsx/reader.h"
#include "xlsx/zip_writer.h"

namespace lumeo::xlsx {
namespace {

// Column letters count in 26s without a zero: Z is 26, AA is 27 and ZZ is 26 × 26 + 26 = 702. XFD
// is 24 × 676 + 6 × 26 + 4 = 16384, the last column of a sheet.
TEST(ColumnName, FollowsTheSheetLetters) {
  struct Case {
    int col;
    const char* name;
  } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& c : cases) EXPECT_EQ(ColumnName(c.col), c.name) << c.col;
  // The column comes first here, the other way round from the Sheet methods, which take the row
  // first.
  EXPECT_EQ(CellName(4, 8), "D8");
}

// A part of an archive, read back with libzip, which checks its checksum.
std::string part(const std::string& archive, const char* name) {
  zip_error_t err;
  // The 0 leaves the buffer with the caller, so the string must outlive the open archive.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  // Failures come back as text in brackets, which matches no expected part, so the comparison in
  // the test fails.
  if (!z) return "(not a zip)";
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    // A read error, a wrong checksum among them, replaces what was read so far, so half a part is
    // not taken for a whole one.
    if (n < 0) out = "(unreadable)";
    zip_fclose(f);
  } else {
    out = "(missing)";
  }
  // Closes the archive without writing anything back and releases its source too.
  zip_discard(z);
  return out;
}

TEST(ZipWriter, LargePartsCompressedInSlicesReadBackExactly) {
  // The fixed seed gives the same text on every run.
  std::mt19937 rng(3);
  std::string big;
  while (big.size() < (5u << 20) + 123) big += "<c r=\"A" + std::to_string(rng() % 100000) + "\"/>";
  ZipWriter zip;
  ASSERT_TRUE(zip.Add("big.xml", big));
  // A part without bytes still needs its entry: part() gives "" for an entry that is there and
  // "(missing)" for one that is not.
  ASSERT_TRUE(zip.Add("empty", ""));
  auto bytes = zip.Finish();
  ASSERT_TRUE(bytes);
  // Reading back exactly would also work for stored data; the size shows that the part was
  // compressed.
  EXPECT_LT(bytes->size(), big.size() / 3);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of XML.
  EXPECT_TRUE(part(*bytes, "big.xml") == big);
  EXPECT_EQ(part(*bytes, "empty"), "");
}

TEST(ZipWriter, PartsCompressedAheadInPiecesReadBackExactly) {
  // a and c are longer than deflate's 32 KiB window and b is only 12 bytes, so c follows a piece
  // far shorter than the window.
  std::string a(100000, 'a'), b = "<row r=\"1\"/>", c(70000, 'c');
  for (size_t i = 0; i < a.size(); i += 7) a[i] = char('a' + i % 26);
  Deflated first, middle, last;
  // Each call gets the piece before it, the piece itself and whether it is the last one. The calls
  // follow the order of the text.
  ASSERT_TRUE(Deflate({}, a, false, first));
  ASSERT_TRUE(Deflate(a, b, false, middle));
  // This adds to what middle already holds from b; the joined part is expected to contain both.
  ASSERT_TRUE(Deflate(b, c, false, middle));
  // The last piece has no text of its own and only ends the stream.
  ASSERT_TRUE(Deflate(c, "", true, last));
  ZipWriter zip;
  ASSERT_TRUE(zip.AddDeflated("joined.xml", {&first, &middle, &last}));
  auto bytes = zip.Finish();
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(part(*bytes, "joined.xml") == a + b + c);
}

// Rows written out as a sheet goes make the very part that writing them at the end makes.
TEST(Sheet, RowsWrittenOutEarlyMakeTheSamePart) {
  // Indexed by the flag: 0 for rows kept to the end, 1 for rows written out on the way.
  std::string parts[2];
  for (bool early : {false, true}) {
    auto wb = Workbook::New();
    ASSERT_TRUE(wb);
    Sheet* ws = (*wb)->Get("Sheet1");
    Format bold = (*wb)->AddFormat(Style{.bold = true});
    // Set before the loop because it puts the mark of the folded group on row 9, above it, and row
    // 9 goes out inside the loop.
    ws->SetOutlineSummaryAbove();
    for (int r = 1; r <= 30; r++) {
      // Each row gets its cells in column order 3, 1, 2 and then 1 again, so the comparison covers
      // cells that arrive out of order and are replaced.
      ws->WriteNumber(r, 3, r * 1.5);
      ws->WriteString(r, 1, "row " + std::to_string(r), r % 3 ? 0 : bold);
      // The stored result agrees with the formula: in row 4, C4 is 6 and the value is 12.
      ws->WriteFormula(r, 2, "C" + std::to_string(r) + "*2", 0, r * 3.0);
      ws->WriteString(r, 1, "again " + std::to_string(r));  // the last write of a cell wins
      // The group under row 9 runs past the rows written out at 11.
      if (r >= 10 && r <= 12) ws->SetRowOutline(r, 1, true);
      // A call keeps the row above its mark, so at 11 rows 1 to 9 go out and at 20 rows up to 18.
      // By the time row 9 goes, row 10 is known to be folded under it.
      if (early && (r == 11 || r == 20)) ws->WriteOutRows(r);
    }
    // Columns and panes stand before the rows in the sheet's XML but are set after many rows went
    // out, so early rows must not fix what precedes them.
    ws->SetColumn(1, 1, 30);
    ws->FreezePanes(2, 1);
    ws->Autofilter(1, 1, 1, 3);
    auto bytes = (*wb)->Bytes();
    ASSERT_TRUE(bytes) << bytes.error().text();
    parts[early] = part(*bytes, "xl/worksheets/sheet1.xml");
  }
  // Without this, two empty parts would count as equal.
  EXPECT_FALSE(parts[0].empty());
  EXPECT_EQ(parts[0], parts[1]);

  // A row that was written out takes no more cells: the workbook says so rather than lose one.
  auto wb = Workbook::New();
  Sheet* ws = (*wb)->Get("Sheet1");
  for (int r = 1; r <= 10; r++) ws->WriteNumber(r, 1, r);
  ws->WriteOutRows(8);
  ws->WriteNumber(7, 2, 1);  // rows 1 to 6 went, the one above the mark stays
  // Row 3 has gone. The write itself reports nothing here; the error waits until Bytes.
  ws->WriteNumber(3, 2, 1);
  auto bytes = (*wb)->Bytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text(),
            "the workbook could not be written: row 3, column 2 was written after its row was written out");
}

TEST(CellNames, ReadAndDaysCounted) {
  // The pair holds the column first, then the row.
  EXPECT_EQ(ParseCellName("C1"), (std::pair{3, 1}));
  // Small letters are accepted, and this is the very last cell of a sheet.
  EXPECT_EQ(ParseCellName("xfd1048576"), (std::pair{16384, 1048576}));
  // Among these are row 0, column XFE (16385) and row 1048577, each one step outside the sheet,
  // and a range and an absolute reference, which are not plain cell names.
  for (const char* bad : {"", "A", "1", "A0", "XFE1", "A1048577", "A1:B2", "$A$1"}) {
    EXPECT_FALSE(ParseCellName(bad)) << bad;
  }
  // The 1900 date system counts a 29 February 1900 that never was, so 28 February is 59 and 1
  // March is 61. The time is the fraction of the day: noon adds 0.5.
  struct Case {
    base::Civil when;
    double serial;
  } cases[] = {{{1900, 1, 1}, 1},   {{1900, 2, 28}, 59},   {{1900, 3, 1}, 61},
               {{2026, 3, 5}, 46086}, {{2025, 1, 1, 12, 0, 0}, 45658.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(SerialDate(c.when), c.serial) << c.serial;
}

TEST(Sheet, MergesColumnsAndPictures) {
  auto wb = Workbook::New();
  ASSERT_TRUE(wb);
  Sheet* ws = (*wb)->Get("Sheet1");
  Style b;
  b.bold = true;
  Format bold = (*wb)->AddFormat(b);
  // An equal style gives back the format already there.
  EXPECT_EQ((*wb)->AddFormat(b), bold);
  ws->MergeRange(1, 1, 2, 3, "Tile", bold);
  // C2:D4 shares the cell C2 with the first merge, A1:C2.
  ws->MergeRange(2, 3, 4, 4, "overlaps the first", bold);  // refused
  ws->SetColumn(1, 4, 10);
  ws->SetColumn(2, 2, 0.5);  // the later setting wins for column B
  // Refusing a merge or a picture does not spoil the workbook: Bytes still succeeds below.
  EXPECT_FALSE(ws->InsertImage(1, 1, "not a picture"));
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes);
  std::string xml = part(*bytes, "xl/worksheets/sheet1.xml");
  EXPECT_NE(xml.find("<mergeCells count=\"1\"><mergeCell ref=\"A1:C2\"/></mergeCells>"),
            std::string::npos) << xml;
  // One setting over four columns is split into three runs around column B. Ten characters of 7
  // pixels plus 5 are 75 pixels, and 75 / 7 cut down to a 256th is 10.7109375; the 0.5 ends as 6 /
  // 7 cut the same way.
  EXPECT_NE(xml.find("<col min=\"1\" max=\"1\" width=\"10.7109375\" customWidth=\"1\"/>"
                     "<col min=\"2\" max=\"2\" width=\"0.85546875\" customWidth=\"1\"/>"
                     "<col min=\"3\" max=\"4\""),
            std::string::npos) << xml;
  EXPECT_EQ(xml.find("overlaps"), std::string::npos);
  auto book = Book::Open(*bytes);
  ASSERT_TRUE(book);
  // The merge spans two rows and three columns, but only its first cell holds a value, so a single
  // one comes back.
  EXPECT_EQ(*book->FirstRows(), (std::vector<Row>{{"Tile"}}));
}

TEST(Workbook, FirstSheetCanBeRenamedUntilUsedAndNamesAreChecked) {
  auto wb = Workbook::New();
  ASSERT_TRUE(wb);
  EXPECT_EQ((*wb)->SheetNames(), std::vector<std::string>{"Sheet1"});
  ASSERT_TRUE((*wb)->RenameSheet("Sheet1", "Mapping"));
  Sheet* ws = (*wb)->Get("Mapping");
  ASSERT_NE(ws, nullptr);
  ws->WriteString(1, 1, "GL Number");
  // The sheet holds a cell now, so the call that worked above is refused.
  EXPECT_FALSE((*wb)->RenameSheet("Mapping", "Other"));
  ASSERT_TRUE((*wb)->AddSheet("Lines"));
  // Sheet names are compared without regard to case.
  EXPECT_FALSE((*wb)->AddSheet("lines"));
  EXPECT_FALSE((*wb)->AddSheet("bad/name"));
  // One character over the 31 that a sheet name may have.
  EXPECT_FALSE((*wb)->AddSheet(std::string(32, 'x')));
  // An apostrophe may not begin or end a name, since it quotes names in references.
  EXPECT_FALSE((*wb)->AddSheet("'quoted'"));
  EXPECT_EQ((*wb)->Get("Missing"), nullptr);
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes) << bytes.error().text();
  // Bytes works once for a workbook; a second call is an error.
  EXPECT_FALSE((*wb)->Bytes());

  auto book = Book::Open(*bytes);
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_EQ(book->Sheets(), (std::vector<std::string>{"Mapping", "Lines"}));
  EXPECT_EQ(book->Rows("Mapping")->at(0).at(0), "GL Number");
}

// A workbook file needs at least one sheet, so Sheet1 is written even though nobody asked for it,
// and it reads back without rows.
TEST(Workbook, AnUntouchedWorkbookStillHasItsFirstSheet) {
  auto wb = Workbook::New();
  ASSERT_TRUE(wb);
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes);
  auto book = Book::Open(*bytes);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->Sheets(), std::vector<std::string>{"Sheet1"});
  EXPECT_TRUE(book->FirstRows()->empty());
}

TEST(Workbook, ACellOutsideTheSheetFailsTheWorkbook) {
  // Each limit is passed by one in a workbook of its own, so one failure cannot hide the other.
  for (auto [row, col] : {std::pair{kMaxRows + 1, 1}, std::pair{1, kMaxCols + 1}}) {
    auto wb = Workbook::New();
    ASSERT_TRUE(wb);
    Sheet* ws = (*wb)->Get("Sheet1");
    ws->WriteString(kMaxRows, 1, "last row");
    ws->WriteNumber(row, col, 1);
    auto bytes = (*wb)->Bytes();
    ASSERT_FALSE(bytes) << row << "," << col;
    EXPECT_NE(bytes.error().text().find("outside a worksheet"), std::string::npos) << bytes.error().text();
  }
}

// What openpyxl reads of the view, the rows and the printed page of each sheet.
constexpr const char* kLayoutDump = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {}
for ws in wb.worksheets:
    v = ws.sheet_view
    pane = v.pane
    rows = {str(r): {"ht": d.ht, "level": d.outlineLevel, "hidden": bool(d.hidden),
                     "collapsed": bool(d.collapsed)}
            for r, d in ws.row_dimensions.items()}
    ps = ws.page_setup
    out[ws.title] = {
        "grid": v.showGridLines, "zoom": v.zoomScale, "freeze": ws.freeze_panes,
        "pane": pane.activePane if pane else None, "rows": rows,
        "summaryBelow": ws.sheet_properties.outlinePr.summaryBelow
            if ws.sheet_properties.outlinePr else None,
        "fitToPage": ws.sheet_properties.pageSetUpPr.fitToPage
            if ws.sheet_properties.pageSetUpPr else None,
        "paper": ps.paperSize, "orientation": ps.orientation,
        "fitToWidth": ps.fitToWidth, "fitToHeight": ps.fitToHeight,
        "titles": ws.print_title_rows,
        "header": ws.oddHeader.center.text if ws.oddHeader else None,
        "footerLeft": ws.oddFooter.left.text, "footerRight": ws.oddFooter.right.text,
        "footerLeftSize": ws.oddFooter.left.size}
print(json.dumps(out))
)";

TEST(Sheet, ViewRowsAndPrintedPageReadBackByOpenpyxl) {
  auto wb = Workbook::New();
  ASSERT_TRUE(wb);
  // The name needs both kinds of care: its apostrophe in references and its ampersand in XML.
  ASSERT_TRUE((*wb)->RenameSheet("Sheet1", "Tom's & Co"));
  Sheet* ws = (*wb)->Get("Tom's & Co");
  for (int r = 1; r <= 6; r++) ws->WriteString(r, 1, "row " + std::to_string(r));
  ws->HideGridlines();
  ws->SetZoom(100);
  // Names the first cell that scrolls: rows 1 to 10 and columns A and B stay, which reads back as
  // C11.
  ws->FreezePanes(11, 3);
  ws->SetRowHeight(2, 26);
  ws->SetRowHeight(9, 30);  // a row with a height and no cells
  // Line 3 with its two accounts folded away under it; row 6 is a line without accounts.
  ws->SetOutlineSummaryAbove();
  ws->SetRowOutline(4, 1, true);
  ws->SetRowOutline(5, 1, true);
  ws->SetPaper(kPaperA4);
  ws->SetLandscape();
  // One page wide and, with 0, as many pages tall as the rows need.
  ws->FitToPages(1, 0);
  ws->RepeatRows(10, 10);
  ws->SetHeader("&CTreasury");
  // &L and &R start the left and right sections, &8 sets the font size, && stands for one
  // ampersand, and &P and &N are the page and the page count.
  ws->SetFooter("&L&8Tom's && Co <Ltd>&R&8Page &P of &N");

  // A second sheet with almost no settings shows that those of the first stay with it.
  ASSERT_TRUE((*wb)->AddSheet("Plain"));
  (*wb)->Get("Plain")->WriteString(1, 1, "x");
  (*wb)->Get("Plain")->FreezePanes(2, 1);

  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes) << bytes.error().text();
  LUMEO_CHECK_DOCUMENTS(*bytes);
  base::Json j = testing::OpenpyxlDump(kLayoutDump, *bytes);
  ASSERT_FALSE(j.is_null());
  const auto& s = j["Tom's & Co"];
  EXPECT_EQ(s["grid"], false);
  EXPECT_EQ(s["zoom"], 100);
  EXPECT_EQ(s["freeze"], "C11");
  EXPECT_EQ(s["pane"], "bottomRight");
  EXPECT_EQ(s["rows"]["2"]["ht"], 26);
  EXPECT_EQ(s["rows"]["9"]["ht"], 30);
  for (const char* r : {"4", "5"}) {
    EXPECT_EQ(s["rows"][r]["level"], 1) << r;
    EXPECT_TRUE(s["rows"][r]["hidden"].get<bool>()) << r;
  }
  // Nobody set this: it follows from the hidden rows below, as the summary lies above.
  EXPECT_TRUE(s["rows"]["3"]["collapsed"].get<bool>());
  // With the summary below, the mark would have landed on this row.
  EXPECT_FALSE(s["rows"].contains("6"));
  EXPECT_EQ(s["summaryBelow"], false);
  EXPECT_EQ(s["fitToPage"], true);
  EXPECT_EQ(s["paper"], kPaperA4);
  EXPECT_EQ(s["orientation"], "landscape");
  EXPECT_EQ(s["fitToWidth"], 1);
  EXPECT_EQ(s["fitToHeight"], 0);
  EXPECT_EQ(s["titles"], "$10:$10");
  EXPECT_EQ(s["header"], "Treasury");
  // openpyxl takes the size code off the text but leaves the doubled ampersand as it is.
  EXPECT_EQ(s["footerLeft"], "Tom's && Co <Ltd>");
  EXPECT_EQ(s["footerLeftSize"], 8);
  EXPECT_EQ(s["footerRight"], "Page &P of &N");

  const auto& plain = j["Plain"];
  // Gridlines are on by default, which may read as true or as null, so only false is ruled out.
  EXPECT_NE(plain["grid"], false);
  // Only rows are frozen here, so the active pane is the lower one, with no right-hand side.
  EXPECT_EQ(plain["pane"], "bottomLeft");
  EXPECT_EQ(plain["titles"], nullptr);
  EXPECT_EQ(plain["fitToPage"], nullptr);
  EXPECT_EQ(plain["orientation"], nullptr);

  // The print titles belong to their own sheet, its name quoted with the apostrophe doubled.
  std::string book = part(*bytes, "xl/workbook.xml");
  // localSheetId is the sheet's position in the workbook, counted from 0.
  EXPECT_NE(book.find("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">"
                      "'Tom''s &amp; Co'!$10:$10</definedName>"),
            std::string::npos) << book;
}

TEST(Sheet, PageHeaderAndFooterAreCutToWhatSpreadsheetsAccept) {
  auto wb = Workbook::New();
  ASSERT_TRUE(wb);
  Sheet* ws = (*wb)->Get("Sheet1");
  // The limit is 255 characters: "&L" and 252 letters make 254, so the cut keeps one "&" of the
  // three, and that one is dropped too.
  ws->SetFooter("&L" + std::string(252, 'x') + "&&&");  // the cut would leave a lone "&"
  ws->SetHeader("&C" + std::string(300, 'y'));
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes);
  std::string xml = part(*bytes, "xl/worksheets/sheet1.xml");
  // "&C" and 253 letters are 255 characters; the longer "&amp;" of the XML does not count.
  EXPECT_NE(xml.find("<oddHeader>&amp;C" + std::string(253, 'y') + "</oddHeader>"), std::string::npos);
  EXPECT_NE(xml.find("<oddFooter>&amp;L" + std::string(252, 'x') + "</oddFooter>"),
            std::string::npos) << xml;
}

}  // namespace
}  // namespace lumeo::xlsx

namespace lumeo::xlsx {
namespace {

// What openpyxl reads of the charts and links of each sheet.
constexpr const char* kChartDump = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {}
for ws in wb.worksheets:
    charts = []
    for c in ws._charts:
        title = None
        if c.title is not None and c.title.tx is not None:
            title = "".join(r.t for p in c.title.tx.rich.p for r in (p.r or []))
        charts.append({
            "type": c.tagname, "dir": getattr(c, "barDir", None), "grouping": c.grouping, "title": title,
            "legend": c.legend.position if c.legend is not None else None,
            "from": [c.anchor._from.col, c.anchor._from.row], "to": [c.anchor.to.col, c.anchor.to.row],
            "series": [{"name": s.tx.strRef.f, "cat": s.cat.strRef.f if s.cat else None, "val": s.val.numRef.f,
                        "marker": s.marker.symbol if s.marker else None,
                        "size": s.marker.size if s.marker else None} for s in c.series]})
    links = {cell.coordinate: [cell.value, cell.hyperlink.location]
             for row in ws.iter_rows() for cell in row if cell.hyperlink is not None}
    out[ws.title] = {"charts": charts, "links": links}
print(json.dumps(out))
)";

TEST(Sheet, ChartsAndLinksReadBackByOpenpyxl) {
  auto wb = Workbook::New();
  ASSERT_TRUE(wb);
  ASSERT_TRUE((*wb)->RenameSheet("Sheet1", "Cover"));
  Sheet* cover = (*wb)->Get("Cover");
  cover->WriteLink(12, 2, "'Month & trend'!A1", "Month & trend");
  cover->WriteLink(13, 2, "'Cover'!A1", "first");
  cover->WriteLink(13, 2, "'Cover'!B4", "again");  // written again: one link, the last
  Sheet* trend = *(*wb)->AddSheet("Month & trend");
  // Months go in row 3, columns B to D, with revenue in row 4 and profit in row 5; the charts
  // below name these ranges.
  for (int c = 2; c <= 4; c++) trend->WriteString(3, c, "M" + std::to_string(c));
  trend->WriteString(4, 1, "Revenue");
  trend->WriteString(5, 1, "Profit");
  for (int c = 2; c <= 4; c++) {
    trend->WriteNumber(4, c, 100 * c);
    trend->WriteNumber(5, c, 10 * c);
  }
  // Charts on a sheet that also holds a picture, over the cells of another sheet.
  Sheet* dash = *(*wb)->AddSheet("Dashboard");
  // Fixes the columns at 11 × 7 + 5 = 82 pixels, on which the chart's lower right corner depends.
  dash->SetColumn(1, 16, 11);
  const std::string png = testing::ReadFile(std::string(LUMEO_FIXTURES) + "/images/logo-200x100.png");
  ASSERT_TRUE(dash->InsertImage(1, 1, png));
  Chart cols{.kind = ChartKind::Column,
             .series = {{"'Month & trend'!$A$4", "'Month & trend'!$B$3:$D$3", "'Month & trend'!$B$4:$D$4"},
                        {"'Month & trend'!$A$5", "'Month & trend'!$B$3:$D$3", "'Month & trend'!$B$5:$D$5"}},
             .title = "Revenue & profit <by month>",
             .width = 620,
             .height = 300};
  ASSERT_TRUE(dash->InsertChart(15, 1, cols));
  // The 5 after the ranges is the size of the markers on the line.
  Chart lines{.kind = ChartKind::Line,
              .series = {{"'Month & trend'!$A$5", "'Month & trend'!$B$3:$D$3", "'Month & trend'!$B$5:$D$5", 5}},
              .title = "Profit",
              .legend = LegendAt::None};
  ASSERT_TRUE(dash->InsertChart(15, 9, lines));
  // Here the accounts are the categories and a single month is the series, on the sheet that holds
  // the data.
  Chart bars{.kind = ChartKind::Bar,
             .series = {{"'Month & trend'!$B$3", "'Month & trend'!$A$4:$A$5", "'Month & trend'!$B$4:$B$5"}},
             .legend = LegendAt::None};
  ASSERT_TRUE(trend->InsertChart(3, 5, bars));
  // A chart without series is refused, and so is one at row 0, as rows count from 1.
  EXPECT_FALSE(trend->InsertChart(3, 5, Chart{}));
  EXPECT_FALSE(trend->InsertChart(0, 5, bars));

  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes) << bytes.error().text();
  LUMEO_CHECK_DOCUMENTS(*bytes);
  base::Json j = testing::OpenpyxlDump(kChartDump, *bytes);
  ASSERT_FALSE(j.is_null());
  EXPECT_EQ(j["Cover"]["links"], base::Json::parse(R"({"B12": ["Month & trend", "'Month & trend'!A1"],
                                                       "B13": ["again", "'Cover'!B4"]})"));
  const base::Json& d = j["Dashboard"]["charts"];
  // The picture on the sheet is not counted among its charts.
  ASSERT_EQ(d.size(), 2u) << j.dump();
  EXPECT_EQ(d[0]["type"], "barChart");
  // Column and bar charts share one type in the file; only the direction tells them apart.
  EXPECT_EQ(d[0]["dir"], "col");
  EXPECT_EQ(d[0]["grouping"], "clustered");
  EXPECT_EQ(d[0]["title"], "Revenue & profit <by month>");
  // The chart did not choose a place for its legend, so this is the default, the bottom.
  EXPECT_EQ(d[0]["legend"], "b");
  // Anchors count from 0, column first: row 15, column 1 becomes 0, 14.
  EXPECT_EQ(d[0]["from"], base::Json::parse("[0, 14]"));
  // 620 pixels over columns of 82 pixels: into the eighth column; 300 over rows of 20: 15 rows.
  EXPECT_EQ(d[0]["to"], base::Json::parse("[7, 29]"));
  ASSERT_EQ(d[0]["series"].size(), 2u);
  EXPECT_EQ(d[0]["series"][1]["name"], "'Month & trend'!$A$5");
  EXPECT_EQ(d[0]["series"][1]["cat"], "'Month & trend'!$B$3:$D$3");
  EXPECT_EQ(d[0]["series"][1]["val"], "'Month & trend'!$B$5:$D$5");
  EXPECT_EQ(d[1]["type"], "lineChart");
  EXPECT_EQ(d[1]["legend"], nullptr);
  EXPECT_EQ(d[1]["from"], base::Json::parse("[8, 14]"));
  EXPECT_EQ(d[1]["series"][0]["marker"], "circle");
  EXPECT_EQ(d[1]["series"][0]["size"], 5);
  const base::Json& t = j["Month & trend"]["charts"];
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]["dir"], "bar");
  EXPECT_EQ(t[0]["title"], nullptr);
  EXPECT_EQ(t[0]["series"][0]["name"], "'Month & trend'!$B$3");
  EXPECT_EQ(t[0]["series"][0]["val"], "'Month & trend'!$B$4:$B$5");
}

}  // namespace
}  // namespace lumeo::xlsx
