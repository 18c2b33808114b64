// A report of 20,000 rows and 15 columns, as the largest drill-downs have them, in both formats.
#include <gtest/gtest.h>

#include "support/sample_table.h"
#include "export/table.h"
#include "support/doccheck.h"

namespace lumeo::export_ {
namespace {

// The PDF is written to disk and read back with the poppler command line tools, so the check
// covers what another program finds in it.
TEST(LargeTable, PdfHoldsEveryRowOnNumberedPagesWithSubsetFonts) {
  testing::TempDir dir;
  Table t = bench::SampleTable();
  auto pdf = TablesPDF({t});
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);
  std::string path = dir.Write("big.pdf", *pdf);
  std::string text = testing::Run("pdftotext " + path + " -");
  EXPECT_NE(text.find("INV000000"), std::string::npos);
  EXPECT_NE(text.find("INV019999"), std::string::npos);
  std::string info = testing::Run("pdfinfo " + path);
  size_t at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos);
  // 6 is the length of "Pages:"; stoi skips the blanks after it and stops at the end of the
  // number.
  int pages = std::stoi(info.substr(at + 6));
  EXPECT_GT(pages, 400);
  EXPECT_NE(text.find("Page 1 of " + std::to_string(pages)), std::string::npos);
  EXPECT_NE(text.find("Page " + std::to_string(pages) + " of " + std::to_string(pages)),
            std::string::npos);
  // Every row appears once.
  size_t rows = 0;
  // The numbers run from INV000000 to INV019999, so INV0 occurs once in each. Moving on by one
  // character after a hit is enough to find the next.
  for (size_t p = 0; (p = text.find("INV0", p)) != std::string::npos; p++) rows++;
  EXPECT_EQ(rows, 20000u);

  std::string fonts = testing::Run("pdffonts " + path);
  std::istringstream in(fonts);
  std::string line;
  int faces = 0;
  while (std::getline(in, line)) {
    if (line.find("Carlito") == std::string::npos) continue;
    faces++;
    // A plus sign in the font name marks a subset, and "yes yes" are the columns for embedded and
    // subset.
    EXPECT_NE(line.find('+'), std::string::npos) << line;
    EXPECT_NE(line.find("yes yes"), std::string::npos) << line;
  }
  EXPECT_EQ(faces, 2);  // regular and bold
}

TEST(LargeTable, WorkbookOpensInOpenpyxlWithValuesFormulasFrozenHeadingsAndFilter) {
  testing::TempDir dir;
  Table t = bench::SampleTable();
  auto xlsx = TableXLSX(t);
  ASSERT_TRUE(xlsx) << xlsx.error().text();
  LUMEO_CHECK_DOCUMENTS(*xlsx);
  std::string script =
      "import sys, openpyxl\n"
      "ws = openpyxl.load_workbook(sys.argv[1])['Report']\n"
      "print(ws.freeze_panes, ws.auto_filter.ref, ws.max_row)\n"
      "print(ws['B6'].value, ws['G6'].value, ws['B20005'].value, ws['O20005'].value)\n"
      "print(ws['G20006'].value, ws['O20006'].value)\n"
      "print(ws['A6'].value, ws['A6'].number_format, ws['A20005'].value)\n";
  std::string out = testing::Run(std::string(testing::kPython) + " " + dir.Write("c.py", script) +
                                 " " + dir.Write("big.xlsx", *xlsx) + " 2>&1");
  // Headings stand in row 5, so 20,000 rows fill 6 to 20005 and the totals follow in 20006.
  // Openpyxl gives the formulas as text because it does not calculate them.
  EXPECT_EQ(out,
            "A6 A5:O5 20010\n"
            "INV000000 -250 INV019999 157.71\n"
            "=SUBTOTAL(9,G6:G20005) =SUBTOTAL(9,O6:O20005)\n"
            "2025-01-01 00:00:00 dd mmm yyyy 2025-08-08 00:00:00\n");
}

}  // namespace
}  // namespace lumeo::export_
