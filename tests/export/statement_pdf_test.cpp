#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fmt/format.h>

#include "export/statement.h"
#include "pdf/document.h"
#include "support/doccheck.h"

namespace lumeo::export_ {
namespace {

using testing::Raster;

constexpr double kL = 15, kR = 195;  // portrait left and right edges

stmt::Row row(std::string type, std::string label, std::vector<double> vals = {},
              std::string code = "", int indent = 0, bool bold = false) {
  stmt::Row r;
  r.Type = std::move(type);
  r.Label = std::move(label);
  r.LineCode = std::move(code);
  r.Indent = indent;
  r.Bold = bold;
  if (r.Type != "H" && r.Type != "S" && r.Type != "K") {
    std::vector<base::Decimal> v;
    for (double x : vals) v.push_back(base::Decimal::FromDouble(x));
    r.Values = std::move(v);
  }
  return r;
}

stmt::Statement withColumns(int n) {
  stmt::Statement s;
  s.CompanyLabel = "Demo Ltd";
  s.Title = "Income statement";
  s.Period = "01 Jan 2026 to 30 Jun 2026";
  for (int i = 0; i < n; i++) s.Columns.push_back({i, fmt::format("C{}", i), fmt::format("Col {}", i)});
  return s;
}

// Two columns (portrait; the value columns are capped at 34 mm, so the label column is 112 mm),
// a one-line basis, and as many lines after the gross profit as bring the expenses heading
// within 11 mm plus its own height of the page's foot.
stmt::Statement twoPages() {
  stmt::Statement s = withColumns(2);
  s.Basis = "Amounts in US dollars.";
  s.Warning = "Figures are unaudited.";
  s.Rows = {row("H", "Revenue"),
            row("L", "Sales", {1234.5, 1234.5}, "SAL"),
            row("L", "Services", {-500, -500}, "SRV"),
            row("A", "4000 Cash sales", {0, 0}, "", 1),
            row("L", "Other income", {0.004, 0}, "OTH"),
            row("T", "Gross profit", {734.5, 734.5}, "GP")};
  for (int i = 1; i <= 32; i++) s.Rows.push_back(row("L", fmt::format("Line {:02d}", i), {1, 1}));
  s.Rows.push_back(row("H", "Expenses"));
  s.Rows.push_back(row("L", "Salaries", {-300, -300}, "SLR"));
  s.Rows.push_back(row("T", "Net profit", {434.5, 434.5}, "NET"));
  return s;
}

// Where s stands in a page's text, with runs of blanks counted as one (pdftotext does not keep
// them).
std::string squash(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}
size_t at(const std::string& text, const std::string& s) { return squash(text).find(squash(s)); }

TEST(StatementPDF, PrintsRowsInOrderWithAmountsFooterContinuationAndWarning) {
  testing::TempDir dir;
  auto pdf = StatementPDF(twoPages());
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);
  std::string p1 = testing::PdfText(dir, *pdf, true, 1, 1);
  std::string p2 = testing::PdfText(dir, *pdf, true, 2, 2);

  // Masthead: the kicker in capitals, then the company as the title, then the period.
  EXPECT_LT(at(p1, "INCOME STATEMENT"), at(p1, "Demo Ltd"));
  EXPECT_NE(at(p1, "Amounts in US dollars."), std::string::npos);
  std::vector<std::string> order = {"REVENUE", "Sales", "1,234.50", "Services", "(500.00)",
                                    "4000 Cash sales", "Other income", "Gross profit", "734.50",
                                    "Line 32"};
  for (size_t i = 1; i < order.size(); i++) {
    ASSERT_NE(at(p1, order[i]), std::string::npos) << order[i];
    EXPECT_LT(at(p1, order[i - 1]), at(p1, order[i])) << order[i];
  }
  EXPECT_NE(at(p1, "Col 0"), std::string::npos);
  EXPECT_NE(at(p1, "Demo Ltd  \u00b7  Confidential"), std::string::npos);
  EXPECT_NE(at(p1, "Page 1 of 2"), std::string::npos);
  EXPECT_NE(at(p1, "from the Klipboard general ledger by VORA Lumeo"), std::string::npos);
  // The account row's zeros and the line's 0.004 and 0 are printed as "-".
  int dashes = 0;
  for (const auto& w : testing::PdfWords(dir, *pdf, 1)) dashes += w.text == "-";
  EXPECT_EQ(dashes, 4);

  // The heading moved to the next page whole, under the continuation header and the band.
  EXPECT_EQ(at(p1, "EXPENSES"), std::string::npos);
  for (const char* s : {"Demo Ltd", "Income statement  \u00b7  01 Jan 2026 to 30 Jun 2026", "Col 1",
                        "EXPENSES", "Salaries", "(300.00)", "Net profit", "434.50",
                        "Note: Figures are unaudited.", "Page 2 of 2"}) {
    EXPECT_NE(at(p2, s), std::string::npos) << s;
  }
  EXPECT_LT(at(p2, "Net profit"), at(p2, "Note: Figures"));
}

TEST(StatementPDF, FooterWithoutCompanyIsConfidentialOnly) {
  testing::TempDir dir;
  stmt::Statement s = twoPages();
  s.CompanyLabel.clear();
  auto pdf = StatementPDF(s);
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);
  std::string text = testing::PdfText(dir, *pdf);
  EXPECT_NE(at(text, "Confidential"), std::string::npos);
  EXPECT_EQ(at(text, "\u00b7  Confidential"), std::string::npos);
  // Without a company the masthead's title is empty too; the kicker and period still show.
  EXPECT_NE(at(text, "INCOME STATEMENT"), std::string::npos);
}

TEST(StatementPDF, WarningThatWouldRunIntoTheFooterStartsANewPage) {
  testing::TempDir dir;
  stmt::Statement s = twoPages();
  s.Rows.resize(6 + 32);
  // The last line ends at 273.4: a note 4 below it would reach past 279.
  s.Rows.push_back(row("L", "Line 33", {1, 1}));
  s.Rows.push_back(row("L", "Line 34", {1, 1}));
  auto pdf = StatementPDF(s);
  ASSERT_TRUE(pdf) << pdf.error().text();
  // Two lines fewer, the note stays under the last row.
  s.Rows.resize(s.Rows.size() - 2);
  auto shorter = StatementPDF(s);
  ASSERT_TRUE(shorter);
  LUMEO_CHECK_DOCUMENTS(*pdf, *shorter);

  EXPECT_NE(at(testing::PdfText(dir, *pdf, true, 1, 1), "Line 34"), std::string::npos);
  std::string p2 = testing::PdfText(dir, *pdf, true, 2, 2);
  EXPECT_NE(at(p2, "Note: Figures are unaudited."), std::string::npos);
  EXPECT_NE(at(p2, "Page 2 of 2"), std::string::npos);

  EXPECT_NE(at(testing::PdfText(dir, *shorter, true), "Note: Figures are unaudited."), std::string::npos);
  EXPECT_NE(at(testing::PdfText(dir, *shorter, true), "Page 1 of 1"), std::string::npos);
}

bool near(Raster::Px p, pdf::Rgb want, int tol = 6) {
  return std::abs(p.r - want.r) <= tol && std::abs(p.g - want.g) <= tol && std::abs(p.b - want.b) <= tol;
}
::testing::AssertionResult colourAt(const Raster& img, double x, double y, pdf::Rgb want) {
  auto p = img.At(x, y);
  if (near(p, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fmt::format("at ({}, {}) mm: {},{},{} instead of {},{},{}", x, y,
                                                      p.r, p.g, p.b, want.r, want.g, want.b);
}

constexpr pdf::Rgb kWhite{255, 255, 255}, kNavy{31, 58, 95}, kTeal{36, 110, 130}, kBand{234, 239, 245},
    kZebra{248, 250, 252}, kPosFill{224, 238, 242};

TEST(StatementPDF, GeometryOfBandShadingSectionsAndGrandTotal) {
  testing::TempDir dir;
  auto pdf = StatementPDF(twoPages());
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);
  // Kept for people to look at: the first page of a two-page statement.
  std::string keep;
#ifdef LUMEO_ARTEFACTS
  std::filesystem::create_directories(LUMEO_ARTEFACTS);
  keep = std::string(LUMEO_ARTEFACTS) + "/statement-page1.png";
  std::ofstream(std::string(LUMEO_ARTEFACTS) + "/statement.pdf", std::ios::binary) << *pdf;
#endif
  Raster one = testing::RenderPage(dir, *pdf, 1, 150, keep);
  Raster two = testing::RenderPage(dir, *pdf, 2, 150);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_LT(one.width, one.height);  // two columns: portrait

  // Masthead without logo or letterhead ends at 38.5; the basis line (4) and 2.5 of space put
  // the band at 45, 9 high, from L to R.
  EXPECT_TRUE(colourAt(one, kL + 1, 49.5, kNavy));
  EXPECT_TRUE(colourAt(one, kR - 1, 49.5, kNavy));
  EXPECT_TRUE(colourAt(one, kL - 1, 49.5, kWhite));
  EXPECT_TRUE(colourAt(one, kR + 1, 49.5, kWhite));
  EXPECT_TRUE(colourAt(one, 100, 44, kWhite));
  EXPECT_TRUE(colourAt(one, 100, 54.5, kWhite));

  // Rows from 55; x = 124 lies in the label column past every label, left of the amounts.
  const double x = 124;
  EXPECT_TRUE(colourAt(one, x, 59.2, kBand));    // section band 56.2 to 62.2
  EXPECT_TRUE(colourAt(one, x, 65.5, kWhite));   // Sales, 62.8
  EXPECT_TRUE(colourAt(one, x, 70.9, kZebra));   // Services, 68.2
  EXPECT_TRUE(colourAt(one, x, 76.0, kWhite));   // the account row is never shaded, 73.6
  EXPECT_TRUE(colourAt(one, x, 81.1, kWhite));   // Other income, 78.4: still the third line
  EXPECT_TRUE(colourAt(one, x, 92.5, kWhite));   // Line 01 after the subtotal: a new run
  EXPECT_TRUE(colourAt(one, x, 97.9, kZebra));   // Line 02
  // The expenses heading would have started at 262.6: nothing is drawn there.
  EXPECT_TRUE(colourAt(one, x, 266, kWhite));

  // Page 2: continuation header 14 to 19, 2 of space, the band 21 to 30, the section band 32.2
  // to 38.2, Salaries to 44.2, the grand total from 45.2 to 52.4 between two teal rules.
  EXPECT_TRUE(colourAt(two, kL + 1, 25.5, kNavy));
  EXPECT_TRUE(colourAt(two, kR - 1, 25.5, kNavy));
  EXPECT_TRUE(colourAt(two, x, 35.2, kBand));
  EXPECT_TRUE(colourAt(two, x, 45.2, kTeal));
  EXPECT_TRUE(colourAt(two, x, 48.8, kPosFill));
  EXPECT_TRUE(colourAt(two, x, 52.4, kTeal));
  EXPECT_TRUE(colourAt(two, kL + 0.5, 45.2, kTeal));
  EXPECT_TRUE(colourAt(two, kR - 0.5, 52.4, kTeal));
}

TEST(StatementPDF, LandscapeAboveFourColumns) {
  testing::TempDir dir;
  const int widths[] = {4, 5, 11};
  std::string docs[3];
  for (int i = 0; i < 3; i++) {
    stmt::Statement s = withColumns(widths[i]);
    s.Rows = {row("L", "Sales", std::vector<double>(size_t(widths[i]), -123456789.5))};
    auto made = StatementPDF(s);
    ASSERT_TRUE(made) << made.error().text();
    docs[i] = *made;
  }
  LUMEO_CHECK_DOCUMENTS(docs[0], docs[1], docs[2]);
  for (int i = 0; i < 3; i++) {
    const int n = widths[i];
    const std::string* pdf = &docs[i];
    Raster img = testing::RenderPage(dir, *pdf, 1, 30);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img.width > img.height, n > 4) << n << " columns";
    // Wide amounts stay whole and inside their own columns.
    auto words = testing::PdfWords(dir, *pdf);
    const double W = n > 4 ? 267 : 180;
    double d = n < 5 ? 88 : 80, f = (W - d) / n;
    if (f > 34) f = 34, d = W - 34 * n;
    int seen = 0;
    for (const auto& w : words) {
      if (w.text != "(123,456,789.50)") continue;
      double left = (15 + d + seen * f) * 72 / 25.4, right = (15 + d + (seen + 1) * f - 2) * 72 / 25.4;
      EXPECT_GE(w.xMin, left - 0.5) << n << " columns, amount " << seen;
      EXPECT_LE(w.xMax, right + 0.5) << n << " columns, amount " << seen;
      seen++;
    }
    EXPECT_EQ(seen, n);
  }
}

}  // namespace
}  // namespace lumeo::export_
