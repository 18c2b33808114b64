#include "xlsx/workbook.h"

#include <gtest/gtest.h>

#include "xlsx/reader.h"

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

TEST(Workbook, FirstSheetCanBeRenamedUntilUsedAndNamesAreChecked) {
  auto wb = Workbook::New();
  ASSERT_TRUE(wb);
  EXPECT_EQ((*wb)->SheetNames(), std::vector<std::string>{"Sheet1"});
  ASSERT_TRUE((*wb)->RenameSheet("Sheet1", "Mapping"));
  lxw_worksheet* ws = (*wb)->Sheet("Mapping");
  ASSERT_NE(ws, nullptr);
  worksheet_write_string(ws, 0, 0, "GL Number", nullptr);
  EXPECT_FALSE((*wb)->RenameSheet("Mapping", "Other"));
  ASSERT_TRUE((*wb)->AddSheet("Lines"));
  EXPECT_FALSE((*wb)->AddSheet("lines"));
  EXPECT_FALSE((*wb)->AddSheet("bad/name"));
  EXPECT_FALSE((*wb)->AddSheet(std::string(32, 'x')));
  EXPECT_EQ((*wb)->Sheet("Missing"), nullptr);
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_FALSE((*wb)->Bytes());

  auto book = Book::Open(*bytes);
  ASSERT_TRUE(book) << book.error().text();
  EXPECT_EQ(book->Sheets(), (std::vector<std::string>{"Mapping", "Lines"}));
  EXPECT_EQ(book->Rows("Mapping")->at(0).at(0), "GL Number");
}

TEST(Workbook, AnUntouchedWorkbookStillHasItsFirstSheet) {
  auto wb = Workbook::New({.constantMemory = true});
  ASSERT_TRUE(wb);
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes);
  auto book = Book::Open(*bytes);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->Sheets(), std::vector<std::string>{"Sheet1"});
  EXPECT_TRUE(book->FirstRows()->empty());
}

}  // namespace
}  // namespace lumeo::xlsx
