#include "xlsx/workbook.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <random>

#include "xlsx/reader.h"
#include "xlsx/zip_writer.h"

namespace lumeo::xlsx {
namespace {

TEST(ColumnName, FollowsTheSheetLetters) {
  struct Case {
    int col;
    const char* name;
  } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
  for (const auto& c : cases) EXPECT_EQ(ColumnName(c.col), c.name) << c.col;
  EXPECT_EQ(CellName(4, 8), "D8");
}

// A part of an archive, read back with libzip, which checks its checksum.
std::string part(const std::string& archive, const char* name) {
  zip_error_t err;
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) return "(not a zip)";
  std::string out;
  if (zip_file_t* f = zip_fopen(z, name, 0)) {
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    if (n < 0) out = "(unreadable)";
    zip_fclose(f);
  } else {
    out = "(missing)";
  }
  zip_discard(z);
  return out;
}

TEST(ZipWriter, LargePartsCompressedInSlicesReadBackExactly) {
  std::mt19937 rng(3);
  std::string big;
  while (big.size() < (5u << 20) + 123) big += "<c r=\"A" + std::to_string(rng() % 100000) + "\"/>";
  ZipWriter zip;
  ASSERT_TRUE(zip.Add("big.xml", big));
  ASSERT_TRUE(zip.Add("empty", ""));
  auto bytes = zip.Finish();
  ASSERT_TRUE(bytes);
  EXPECT_LT(bytes->size(), big.size() / 3);
  EXPECT_TRUE(part(*bytes, "big.xml") == big);
  EXPECT_EQ(part(*bytes, "empty"), "");
}

TEST(CellNames, ReadAndDaysCounted) {
  EXPECT_EQ(ParseCellName("C1"), (std::pair{3, 1}));
  EXPECT_EQ(ParseCellName("xfd1048576"), (std::pair{16384, 1048576}));
  for (const char* bad : {"", "A", "1", "A0", "XFE1", "A1048577", "A1:B2", "$A$1"}) {
    EXPECT_FALSE(ParseCellName(bad)) << bad;
  }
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
  EXPECT_EQ((*wb)->AddFormat(b), bold);
  ws->MergeRange(1, 1, 2, 3, "Tile", bold);
  ws->MergeRange(2, 3, 4, 4, "overlaps the first", bold);  // refused
  ws->SetColumn(1, 4, 10);
  ws->SetColumn(2, 2, 0.5);  // the later setting wins for column B
  EXPECT_FALSE(ws->InsertImage(1, 1, "not a picture"));
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes);
  std::string xml = part(*bytes, "xl/worksheets/sheet1.xml");
  EXPECT_NE(xml.find("<mergeCells count=\"1\"><mergeCell ref=\"A1:C2\"/></mergeCells>"),
            std::string::npos) << xml;
  EXPECT_NE(xml.find("<col min=\"1\" max=\"1\" width=\"10.7109375\" customWidth=\"1\"/>"
                     "<col min=\"2\" max=\"2\" width=\"0.85546875\" customWidth=\"1\"/>"
                     "<col min=\"3\" max=\"4\""),
            std::string::npos) << xml;
  EXPECT_EQ(xml.find("overlaps"), std::string::npos);
  auto book = Book::Open(*bytes);
  ASSERT_TRUE(book);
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
  EXPECT_FALSE((*wb)->RenameSheet("Mapping", "Other"));
  ASSERT_TRUE((*wb)->AddSheet("Lines"));
  EXPECT_FALSE((*wb)->AddSheet("lines"));
  EXPECT_FALSE((*wb)->AddSheet("bad/name"));
  EXPECT_FALSE((*wb)->AddSheet(std::string(32, 'x')));
  EXPECT_FALSE((*wb)->AddSheet("'quoted'"));
  EXPECT_EQ((*wb)->Get("Missing"), nullptr);
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_FALSE((*wb)->Bytes());

  auto book = Book::Open(*bytes);
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_EQ(book->Sheets(), (std::vector<std::string>{"Mapping", "Lines"}));
  EXPECT_EQ(book->Rows("Mapping")->at(0).at(0), "GL Number");
}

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

}  // namespace
}  // namespace lumeo::xlsx
