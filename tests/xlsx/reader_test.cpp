/*
 * Checks the xlsx reader by feeding it whole archives held in memory and comparing the sheets it
 * gives back, cell by cell. Most tests write the XML parts by hand, pack them into a zip, open the
 * bytes as a Book and ask for rows by sheet name, or for the first sheet's cells with their kinds.
 * Others read files made by openpyxl, LibreOffice and the program's own Workbook, so that reader
 * and writers are held to the same texts. The last test expects failures, which may surface when
 * the book is opened or not until a sheet is read.
 */
#include "xlsx/reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "support/doccheck.h"
#include "xlsx/workbook.h"

namespace lumeo::xlsx {
namespace {

using Rows = std::vector<Row>;

// A zip archive of the given parts, written with libzip.
std::string makeZip(const std::map<std::string, std::string>& parts) {
  testing::TempDir dir;
  std::string path = dir.Path("t.zip");
  int err = 0;
  // The archive goes through a real file and is read back as bytes, because Book::Open takes the
  // content and not a path.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : parts) {
    // The final 0 leaves the buffer with its owner, and libzip does not read it until zip_close.
    // The loop therefore binds the map's entries by reference; copies made per turn would be gone
    // by then.
    zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  }
  // Closing is what writes the archive to disk, so it must come before the file is read back.
  zip_close(z);
  return testing::ReadFile(path);
}

// One sheet, "Data", whose r:id is looked up in the relationships below: rId1 leads to
// worksheets/sheet1.xml, relative to the xl folder.
constexpr const char* kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
constexpr const char* kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(</Relationships>)";

// The rows go in unescaped, so a test can pass broken markup, a comment or an oversized name as
// easily as good cells.
std::string sheetXml(const std::string& rows) {
  return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

// By default the shared string table is empty, so a t="s" cell then refers to a string that does
// not exist, whatever its index.
std::string workbookWith(const std::string& sheet, const std::string& strings = "<sst/>") {
  return makeZip({{"xl/workbook.xml", kWorkbook},
                  {"xl/_rels/workbook.xml.rels", kRels},
                  {"xl/worksheets/sheet1.xml", sheet},
                  {"xl/sharedStrings.xml", strings}});
}

TEST(Reader, ReadsCellsAsTheirTextsInSheetPositions) {
  // String 1 is split into two formatted runs that must be joined to "Rich text"; the phonetic
  // text in rPh must stay out.
  std::string strings =
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<si><t>GL Number</t></si>)"
      R"(<si><r><t>Rich </t></r><r><rPr><b/></rPr><t>text</t></r><rPh><t>ignored</t></rPh></si>)"
      R"(</sst>)";
  // Gaps in the references become empty places: C2 after A2 leaves an empty B2, and the absent
  // rows 1 and 3 become empty rows. The cells of row 5 have no reference and take the next
  // columns, A and B. F4 and B9 have a style but no value, so row 4 ends at E4 and the sheet ends
  // at row 5.
  std::string sheet = sheetXml(
      R"(<row r="2"><c r="A2" t="s"><v>0</v></c><c r="C2" t="s"><v>1</v></c></row>)"
      R"(<row r="4"><c r="A4"><v>1000</v></c><c r="B4"><v>0.1</v></c><c r="C4" t="b"><v>1</v></c>)"
      R"(<c r="D4" t="inlineStr"><is><t>inline &amp; kept</t></is></c><c r="E4" t="str"><f>A4&amp;"x"</f><v>1000x</v></c>)"
      R"(<c r="F4" s="3"/></row>)"
      R"(<row r="5"><c><v>7</v></c><c><v>8</v></c></row>)"
      R"(<row r="9"><c r="B9" s="1"/></row>)");
  auto book = Book::Open(workbookWith(sheet, strings));
  ASSERT_TRUE(book) << book.error().text();
  auto rows = book->Rows("Data");
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(*rows, (Rows{{},
                         {"GL Number", "", "Rich text"},
                         {},
                         {"1000", "0.1", "TRUE", "inline & kept", "1000x"},
                         {"7", "8"}}));
  EXPECT_EQ(*book->Rows("data"), *rows);  // sheet names in any letter case
}

// What a cell holds by its style's number format: the built-in date and percentage formats, the
// file's own formats read outside quoted texts and brackets, and formulas saved without a value.
TEST(Reader, TellsDatesPercentagesAndFormulasWithoutAValue) {
  // The relationships name the styles part but not the shared strings, although K1 below refers to
  // string 0.
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
      R"(</Relationships>)";
  // A cell's s attribute counts from 0 in cellXfs alone. The date format in cellStyleXfs is there
  // to catch a reader that counts it too: every index would shift by one, and A1 would turn into a
  // date. The line with format 166 uses the x delimiter because its text contains a bracket
  // followed by a quote, which would end a plain raw string.
  const std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<numFmts><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/><numFmt numFmtId="165" formatCode="0.0%"/>)"
      R"x(<numFmt numFmtId="166" formatCode="#,##0.00;[Red]\(#,##0.00\)"/><numFmt numFmtId="167" formatCode="0&quot; days&quot;"/>)x"
      R"(<numFmt numFmtId="168" formatCode="[h]:mm"/><numFmt numFmtId="169" formatCode="[$-409]#,##0"/></numFmts>)"
      R"(<cellStyleXfs><xf numFmtId="14"/></cellStyleXfs>)"
      R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="10"/><xf numFmtId="164"/><xf numFmtId="165"/>)"
      R"(<xf numFmtId="166"/><xf numFmtId="167"/><xf numFmtId="168"/><xf numFmtId="169"/><xf numFmtId="4"/></cellXfs>)"
      R"(</styleSheet>)";
  // For example, D1 has s="3", the fourth xf, which gives format 164, dd/mm/yyyy, so it is a date.
  // The ten xfs end at index 9, so s="42" on L1 finds none. In row 2, A2 has no v element and C2
  // an empty one; both count as formulas without a value, while B2 has its result saved.
  std::string sheet = sheetXml(
      R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" s="1"><v>46086</v></c><c r="C1" s="2"><v>0.25</v></c>)"
      R"(<c r="D1" s="3"><v>46086</v></c><c r="E1" s="4"><v>0.5</v></c><c r="F1" s="5"><v>-3</v></c>)"
      R"(<c r="G1" s="6"><v>4</v></c><c r="H1" s="7"><v>0.5</v></c><c r="I1" s="8"><v>9</v></c><c r="J1" s="9"><v>9</v></c>)"
      R"(<c r="K1" s="1" t="s"><v>0</v></c><c r="L1" s="42"><v>5</v></c></row>)"
      R"(<row r="2"><c r="A2"><f>B1*2</f></c><c r="B2"><f>B1*2</f><v>92172</v></c><c r="C2" t="str"><f>"a"</f><v></v></c></row>)");
  auto book = Book::Open(makeZip({{"xl/workbook.xml", kWorkbook}, {"xl/_rels/workbook.xml.rels", rels},
                                  {"xl/worksheets/sheet1.xml", sheet}, {"xl/styles.xml", styles},
                                  {"xl/sharedStrings.xml", R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>dated text</t></si></sst>)"}}));
  ASSERT_TRUE(book) << book.error().text();
  auto cells = book->FirstCells();
  ASSERT_TRUE(cells) << cells.error().text();
  ASSERT_EQ(cells->size(), 2u);
  using K = CellKind;
  std::vector<K> kinds;
  for (const Cell& c : (*cells)[0]) kinds.push_back(c.kind);
  // A1 plain, B1 built-in date, C1 built-in percent, D1 own date, E1 own percent, F1 own number,
  // G1 a quoted d, H1 elapsed hours, I1 a locale bracket, J1 built-in number, K1 a text in a date
  // style, L1 a style the file does not have.
  EXPECT_EQ(kinds, (std::vector<K>{K::Plain, K::Date, K::Percent, K::Date, K::Percent, K::Plain, K::Plain, K::Date,
                                   K::Plain, K::Plain, K::Plain, K::Plain}));
  // The kind is reported beside the text and does not change it: the stored 0.25 does not become
  // 25%.
  EXPECT_EQ((*cells)[0][2].text, "0.25");
  const CellRow& f = (*cells)[1];
  // C2 has no text but still holds its place at the end of the row, since its kind tells the
  // caller something.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].kind, K::NoValue);
  EXPECT_EQ(f[0].text, "");
  EXPECT_EQ(f[1].kind, K::Plain);
  EXPECT_EQ(f[1].text, "92172");
  EXPECT_EQ(f[2].kind, K::NoValue);
  // The plain rows drop what holds no text.
  EXPECT_EQ((*book->FirstRows())[1], (Row{"", "92172"}));
}

TEST(Reader, ReadsWorkbooksOfOtherWriters) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  std::string out = dir.Path("openpyxl.xlsx");
  // The two appends fill rows 1 and 2, with None leaving B2 empty. Jumping to F5 leaves rows 3 and
  // 4 empty and five empty cells before the text.
  std::string script =
      "import openpyxl, datetime, sys\n"
      "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Columns used'\n"
      "ws.append(['Area', 'Table', 'Field']); ws.append(['AR_TRANS', None, 'Balance'])\n"
      "ws['F5'] = 'dec Balance'; ws['A6'] = 12.5; ws['B6'] = datetime.date(2026, 3, 5); ws['C6'] = False\n"
      "wb.create_sheet('Lines')['A1'] = 'Section'\n"
      "wb.save(sys.argv[1])\n";
  std::string py = dir.Write("make.py", script);
  testing::Run(std::string(testing::kPython) + " " + py + " " + out);
  auto opx = Book::Open(testing::ReadFile(out));
  ASSERT_TRUE(opx) << opx.error().text();
  EXPECT_EQ(opx->Sheets(), (std::vector<std::string>{"Columns used", "Lines"}));
  // The date 5 March 2026 comes back as its serial number, 46086, because Rows gives stored values
  // and not what a spreadsheet would display.
  EXPECT_EQ(*opx->Rows("Columns used"),
            (Rows{{"Area", "Table", "Field"},
                  {"AR_TRANS", "", "Balance"},
                  {},
                  {},
                  {"", "", "", "", "", "dec Balance"},
                  {"12.5", "46086", "FALSE"}}));
  EXPECT_EQ(*opx->Rows("Lines"), (Rows{{"Section"}}));

  // Here the first sheet is not the one with the data, which shows that FirstRows goes by sheet
  // order.
  auto lo = Book::Open(testing::ReadFile(std::string(LUMEO_FIXTURES) + "/xlsx/libreoffice.xlsx"));
  ASSERT_TRUE(lo) << lo.error().text();
  EXPECT_EQ(lo->Sheets(), (std::vector<std::string>{"Notes", "Mapping"}));
  EXPECT_EQ(*lo->FirstRows(), (Rows{{"first sheet"}}));
  EXPECT_EQ(*lo->Rows("Mapping"), (Rows{{"Treasury mapping"},
                                        {},
                                        {"GL Number", "Description", "Report line"},
                                        {"1000", "Bank – Zürich", "Cash at bank"},
                                        {"1234.5", "", "Cash at bank"}}));
}

TEST(Reader, ReadsItsOwnWorkbooks) {
  auto wb = Workbook::New();
  ASSERT_TRUE(wb);
  ASSERT_TRUE((*wb)->RenameSheet("Sheet1", "Report"));
  // The sheet is fetched under its new name, so the rename has to come first. Rows and columns
  // count from 1 in the writes below.
  Sheet* ws = (*wb)->Get("Report");
  ws->WriteString(1, 1, "Title");
  // Written out of order: the later write of a cell wins.
  ws->WriteNumber(3, 2, 7);
  ws->WriteNumber(3, 1, 2.13);
  ws->WriteNumber(3, 2, -1234.5);
  // The reader does not calculate: it returns the result saved with the formula, here 2.13.
  ws->WriteFormula(4, 1, "SUBTOTAL(9,A3:A3)", 0, 2.13);
  ws->WriteBool(4, 2, true);
  // XML cannot hold the control character \x01, so it is written as _x0001_ and read back in that
  // form. The byte \xff is not valid UTF-8 and becomes U+FFFD, the bytes ef bf bd.
  ws->WriteString(4, 3, "a < b & \x01 \xff");
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes);
  auto book = Book::Open(*bytes);
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_EQ(*book->Rows("Report"), (Rows{{"Title"},
                                         {},
                                         {"2.13", "-1234.5"},
                                         {"2.13", "TRUE", "a < b & _x0001_ \xef\xbf\xbd"}}));
}

TEST(Reader, BadInputFailsWithAClearError) {
  std::string good = sheetXml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
  // Three MiB of one letter pack into a tiny archive, so the size of the file gives no warning;
  // the part passes the 1 MiB limit only once it is unpacked.
  std::string bomb = sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                              std::string(3u << 20, 'a') + "</t></is></c></row>");
  std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;">]>)"
      R"(<worksheet><sheetData><row><c t="inlineStr"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>)";
  std::string sparse;
  // XFD is column 16384, so 400 single cells span 400 × 16384 = 6,553,600 positions once the gaps
  // before them are filled.
  for (int r = 1; r <= 400; r++) sparse += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" +
                                           std::to_string(r) + "\"><v>1</v></c></row>";
  ReadLimits small;
  small.maxPartBytes = 1u << 20;
  // One 10 KB text referred to by 200 cells: 2 MB of copies, past a 1 MB text limit.
  std::string shared = R"(<sst><si><t>)" + std::string(10'000, 'x') + "</t></si></sst>";
  std::string copies;
  for (int r = 1; r <= 200; r++) copies += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
  ReadLimits littleText;
  littleText.maxTextBytes = 1u << 20;
  // Four MiB in a single attribute, comment or element name. These cases run with the default
  // limits.
  const std::string huge(4u << 20, 'a');

  // Each case pairs an input with a piece of the message it must produce, so failing for some
  // other reason does not pass. Empty braces mean the default limits.
  struct Case {
    const char* what;
    std::string bytes;
    const char* sheet;
    const char* says;
    ReadLimits limits;
  } cases[] = {
      {"not a zip", "PK but not really a zip file", "Data", "not a zip archive", {}},
      {"no workbook part", makeZip({{"hello.txt", "hi"}}), "Data", "no workbook part", {}},
      {"broken XML", workbookWith(sheetXml("<row><c><v>1</c></row>")), "Data", "not valid XML", {}},
      {"document type", workbookWith(laughs), "Data", "document type", {}},
      {"missing sheet", workbookWith(good), "Columns used", "no sheet \"Columns used\"", {}},
      {"string not held", workbookWith(sheetXml(R"(<row><c t="s"><v>5</v></c></row>)")), "Data",
       "does not hold", {}},
      {"bad reference", workbookWith(sheetXml(R"(<row><c r="A2000000"><v>1</v></c></row>)")), "Data",
       "cannot hold", {}},
      {"zip bomb", workbookWith(bomb), "Data", "too large", small},
      {"sparse cells", workbookWith(sheetXml(sparse)), "Data", "more cells", {}},
      {"copies of a shared text", workbookWith(sheetXml(copies), shared), "Data", "more text", littleText},
      {"huge attribute", workbookWith(sheetXml("<row spans=\"" + huge + "\"/>")), "Data", "longer than", {}},
      {"huge comment", workbookWith(sheetXml("<!--" + huge + "-->")), "Data", "longer than", {}},
      {"huge name", workbookWith(sheetXml("<" + huge + "/>")), "Data", "longer than", {}},
  };
  for (const auto& c : cases) {
    auto book = Book::Open(c.bytes, c.limits);
    std::string text;
    if (!book) {
      text = book.error().text();
    } else {
      // A book that opens must fail here. The assertion ends the whole test, since a successful
      // result has no error to read on the next line.
      auto rows = book->Rows(c.sheet);
      ASSERT_FALSE(rows) << c.what;
      text = rows.error().text();
    }
    EXPECT_NE(text.find(c.says), std::string::npos) << c.what << ": " << text;
  }
  // Ten bytes is less than any zip archive takes. The same bytes then open with the default
  // limits, which shows that the limit alone caused the refusal.
  ReadLimits tiny;
  tiny.maxFileBytes = 10;
  EXPECT_FALSE(Book::Open(workbookWith(good), tiny));
  EXPECT_TRUE(Book::Open(workbookWith(good)));
}

}  // namespace
}  // namespace lumeo::xlsx
