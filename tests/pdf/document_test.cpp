#include "pdf/document.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pdffont/pdffont.h"
#include "support/doccheck.h"

namespace lumeo::pdf {
namespace {

std::string fixture(const char* name) {
  return testing::ReadFile(std::string(LUMEO_FIXTURES) + "/images/" + name);
}

// A document with the carried fonts and one page, at 10 points.
struct Doc {
  Document d;
  explicit Doc(Orientation o = Orientation::Portrait) : d(o) {
    pdffont::Use(d);
    d.SetMargins(10, 10, 10);
    d.AddPage();
    d.SetFont("Helvetica", "", 10);
  }
};

TEST(Cell, AlignsTextInsideTheCellMarginAndMovesThePosition) {
  Doc doc;
  Document& d = doc.d;
  d.Cell(60, 5, "Left", kNoBorder, Next::Right, Align::Left);
  d.Cell(60, 5, "Right", kNoBorder, Next::Right, Align::Right);
  d.Cell(60, 5, "Centre", kNoBorder, Next::NewLine, Align::Center);
  EXPECT_DOUBLE_EQ(d.X(), 10);
  EXPECT_DOUBLE_EQ(d.Y(), 15);
  d.SetX(40);
  d.Cell(20, 6, "Below", kNoBorder, Next::Below);
  EXPECT_DOUBLE_EQ(d.X(), 40);
  EXPECT_DOUBLE_EQ(d.Y(), 21);

  auto t = d.Texts(1);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_NEAR(t[0].x, 10 + 1, 1e-9);
  EXPECT_NEAR(t[1].x + d.StringWidth("Right"), 130 - 1, 1e-9);
  EXPECT_NEAR(t[2].x + d.StringWidth("Centre") / 2, 160, 1e-9);
  EXPECT_NEAR(t[0].baseline, 10 + 2.5 + 0.3 * 10 * kPointMm, 1e-9);
  EXPECT_EQ(t[0].align, Align::Left);
  EXPECT_EQ(t[1].align, Align::Right);
}

TEST(Document, BreaksPagesRunsHeaderAndFooterAndCountsThePages) {
  testing::TempDir dir;
  Document d;
  pdffont::Use(d);
  d.SetMargins(10, 10, 10);
  d.SetAutoPageBreak(true, 20);
  d.SetHeader([](Document& d) {
    d.SetFont("Helvetica", "B", 14);
    d.SetTextColor({200, 0, 0});
    d.Cell(0, 8, fmt::format("Heading{}", d.PageNo()), kNoBorder, Next::NewLine);
  });
  d.SetFooter([](Document& d) {
    d.SetXY(10, d.PageHeight() - 12);
    d.SetFont("Helvetica", "", 8);
    d.Cell(190, 4, fmt::format("Page {} of {{nb}}", d.PageNo()), kNoBorder, Next::Right,
           Align::Right);
  });
  d.AddPage();
  d.SetFont("Helvetica", "", 10);
  for (int i = 0; i < 60; i++) d.Cell(0, 10, fmt::format("Line{}", i), kNoBorder, Next::NewLine);
  auto pdf = d.Output();
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);
  // 25 lines of 10 mm fit between the 8 mm heading at 10 mm and the break line at 277 mm.
  ASSERT_EQ(d.PageNo(), 3);
  std::string text = testing::PdfText(dir, *pdf);
  for (int p = 1; p <= 3; p++) {
    EXPECT_NE(text.find(fmt::format("Heading{}", p)), std::string::npos) << p;
    EXPECT_NE(text.find(fmt::format("Page {} of 3", p)), std::string::npos) << p;
  }
  EXPECT_NE(text.find("Line59"), std::string::npos);
  EXPECT_EQ(text.find("{nb}"), std::string::npos);

  // The heading's font and colour do not leak into the page's own texts.
  auto page2 = d.Texts(2);
  ASSERT_GE(page2.size(), 2u);
  EXPECT_EQ(page2[0].text, "Heading2");
  EXPECT_TRUE(page2[0].bold());
  EXPECT_EQ(page2[1].text, "Line25");
  EXPECT_DOUBLE_EQ(page2[1].sizePt, 10);
  EXPECT_FALSE(page2[1].bold());
  EXPECT_EQ(page2[1].color, (Rgb{0, 0, 0}));
  EXPECT_NEAR(page2[1].cellY, 18, 1e-9);

  // The count is put in before the footer text is aligned: it still ends 1 mm inside its cell.
  auto words = testing::PdfWords(dir, *pdf, 1);
  ASSERT_FALSE(words.empty());
  const auto& last = words.back();
  EXPECT_EQ(last.text, "3");
  EXPECT_NEAR(last.xMax, (200 - 1) / kPointMm, 0.6);
}

// Pages are written in batches while the document grows: a page written early keeps its own
// orientation, and its page count (known only at the end) sits at its own foot.
TEST(Document, PagesWrittenEarlyKeepTheirOrientationAndTheirCountAtTheirFoot) {
  testing::TempDir dir;
  Document d;
  pdffont::Use(d);
  d.SetMargins(10, 10, 10);
  d.SetFooter([](Document& d) {
    d.SetXY(10, d.PageHeight() - 12);
    d.SetFont("Helvetica", "", 8);
    d.Cell(d.PageWidth() - 20, 4, fmt::format("Page {} of {{nb}}", d.PageNo()), kNoBorder, Next::Right, Align::Right);
  });
  const int pages = 150;  // more than two batches
  for (int p = 1; p <= pages; p++) {
    d.AddPage(p % 3 == 0 ? Orientation::Landscape : Orientation::Portrait);
    d.SetFont("Helvetica", "", 10);
    d.Cell(0, 10, fmt::format("Body{}", p), kNoBorder, Next::NewLine);
  }
  auto pdf = d.Output();
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);
  const std::string file = dir.Write("o.pdf", *pdf);
  std::string info = testing::Run(fmt::format("pdfinfo -f 1 -l {} {}", pages, file));
  for (int p : {1, 3, 64, 66, 130, 150}) {
    SCOPED_TRACE(p);
    bool wide = p % 3 == 0;
    EXPECT_NE(info.find(fmt::format("Page {:4d} size:  {}", p, wide ? "841.89 x 595.276" : "595.276 x 841.89")),
              std::string::npos);
    auto words = testing::PdfWords(dir, *pdf, p);
    ASSERT_FALSE(words.empty());
    const auto& last = words.back();
    EXPECT_EQ(last.text, std::to_string(pages));
    // The count ends 1 mm inside its cell, 8 mm above the foot of its own page.
    EXPECT_NEAR(last.xMax, ((wide ? 297 : 210) - 10 - 1) / kPointMm, 0.6);
    EXPECT_NEAR(last.yMax, ((wide ? 210 : 297) - 8) / kPointMm, 3);
  }
}

TEST(SplitLines, WrapsAtBlanksBreaksLongWordsAndKeepsLineFeeds) {
  Doc doc;
  Document& d = doc.d;
  double w = d.StringWidth("one two") + 2 * d.CellMargin() + 0.01;
  EXPECT_EQ(d.SplitLines("one two three", w), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(d.SplitLines("a\nb\n", 100), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.SplitLines("", 100), (std::vector<std::string>{""}));
  auto pieces = d.SplitLines(std::string(40, 'W'), 20);
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_LE(d.StringWidth(p), 20 - 2 * d.CellMargin()) << p;
    joined += p;
  }
  EXPECT_EQ(joined, std::string(40, 'W'));
  // Even a column too narrow for one character takes one per line.
  EXPECT_EQ(d.SplitLines("ab", 0.5), (std::vector<std::string>{"a", "b"}));
}

TEST(MultiCell, WritesOneCellPerLineAndReturnsToTheMargin) {
  Doc doc;
  Document& d = doc.d;
  d.SetX(30);
  d.MultiCell(d.StringWidth("alpha beta") + 2.5, 4, "alpha beta gamma");
  auto t = d.Texts(1);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "alpha beta");
  EXPECT_EQ(t[1].text, "gamma");
  EXPECT_NEAR(t[1].x, 31, 1e-9);
  EXPECT_NEAR(t[1].cellY - t[0].cellY, 4, 1e-9);
  EXPECT_DOUBLE_EQ(d.X(), 10);
  EXPECT_DOUBLE_EQ(d.Y(), 18);
}

TEST(TextFilter, EveryTextPassesOnceIncludingFootersOfBreaksInsideAMultiCell) {
  Document d;
  pdffont::Use(d);
  d.SetMargins(10, 10, 10);
  d.SetAutoPageBreak(true, 20);
  // Not idempotent on purpose: a text filtered twice would show it.
  d.SetTextFilter([](std::string_view s) { return "<" + std::string(s) + ">"; });
  d.SetFooter([](Document& d) {
    d.SetXY(10, 285);
    d.Cell(50, 4, "foot");
  });
  d.AddPage();
  d.SetFont("Helvetica", "", 10);
  d.Cell(50, 5, "cell", kNoBorder, Next::NewLine);
  EXPECT_EQ(d.SplitLines("a b", 100), (std::vector<std::string>{"<a b>"}));
  d.SetY(263);
  d.MultiCell(100, 5, "one\ntwo\nthree");  // the third line breaks the page
  ASSERT_EQ(d.PageNo(), 2);
  ASSERT_TRUE(d.Output());
  std::vector<std::string> first, second;
  for (const auto& t : d.Texts(1)) first.push_back(t.text);
  for (const auto& t : d.Texts(2)) second.push_back(t.text);
  EXPECT_EQ(first, (std::vector<std::string>{"<cell>", "<one", "two", "<foot>"}));
  EXPECT_EQ(second, (std::vector<std::string>{"three>", "<foot>"}));
}

TEST(Document, ErrorsAreStickyUntilCleared) {
  Doc doc;
  Document& d = doc.d;
  d.SetFont("Times", "", 10);
  ASSERT_TRUE(d.Failed());
  EXPECT_NE(d.LastError()->text().find("Times"), std::string::npos);
  d.Cell(20, 5, "lost");
  EXPECT_TRUE(d.Texts(1).empty());
  EXPECT_FALSE(d.Output());
  EXPECT_DOUBLE_EQ(d.StringWidth("measured as nothing"), 0);

  d.ClearError();
  d.SetFont("Carlito", "I", 10);
  d.Cell(20, 5, "kept");
  auto pdf = d.Output();
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);
  testing::TempDir dir;
  EXPECT_NE(testing::PdfText(dir, *pdf).find("kept"), std::string::npos);
}

TEST(Document, TextWithoutAFontOrPageIsAnError) {
  Document d;
  d.Cell(10, 5, "x");
  EXPECT_TRUE(d.Failed());
  Document e;
  e.AddPage();
  e.Cell(10, 5, "x");
  EXPECT_TRUE(e.Failed());
}

TEST(Pictures, PngKeepsItsTransparencyAndJpegGoesInAsItIs) {
  testing::TempDir dir;
  Doc doc;
  Document& d = doc.d;
  ASSERT_TRUE(d.RegisterImage("p", fixture("logo-200x100.png"), ImageKind::Png));
  ASSERT_TRUE(d.RegisterImage("j", fixture("logo-200x100.jpg"), ImageKind::Jpeg));
  EXPECT_TRUE(d.RegisterImage("j", "not read again", ImageKind::Jpeg));
  EXPECT_EQ(d.ImageInfo("p")->width, 200);
  double x = d.X(), y = d.Y();
  d.Image("p", 20, 20, 40, 20);
  d.Image("j", 20, 50, 40, 0);
  d.AddPage();
  d.Image("j", 20, 50, 40, 20);
  EXPECT_DOUBLE_EQ(d.X(), x);
  EXPECT_DOUBLE_EQ(d.Y(), y);
  auto placed = d.Images(1);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_DOUBLE_EQ(placed[1].h, 20);  // height from the picture's proportions
  auto pdf = d.Output();
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);

  std::string list = testing::Run("pdfimages -list " + dir.Write("i.pdf", *pdf));
  EXPECT_NE(list.find("smask"), std::string::npos) << list;
  EXPECT_NE(list.find("jpeg"), std::string::npos) << list;
  // One JPEG object serves both pages.
  size_t jpegs = 0;
  for (size_t at = 0; (at = pdf->find("/DCTDecode", at)) != std::string::npos; at++) jpegs++;
  EXPECT_EQ(jpegs, 1u);
  EXPECT_NE(pdf->find(fixture("logo-200x100.jpg").substr(0, 200)), std::string::npos);
}

TEST(Pictures, UnreadableOrOversizedPicturesAreRefused) {
  std::string png = fixture("logo-200x100.png");
  std::string huge = png;
  huge[16] = huge[20] = '\x01';  // 16 million pixels each way, per the header
  struct Case {
    std::string bytes;
    const char* says;
  } cases[] = {{"GIF89a", "not a readable"},
               {png.substr(0, 60), "not a readable PNG"},
               {huge, "too large"}};
  for (const auto& c : cases) {
    Doc doc;
    auto st = doc.d.RegisterImage("x", c.bytes, ImageKind::Png);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find(c.says), std::string::npos) << st.error().text();
    EXPECT_TRUE(doc.d.Failed());
  }
  Doc doc;
  doc.d.Image("never-registered", 0, 0, 10, 10);
  EXPECT_TRUE(doc.d.Failed());
}

TEST(Fonts, OnlySubsetsOfTheCarriedFacesAreEmbedded) {
  testing::TempDir dir;
  Doc doc;
  Document& d = doc.d;
  d.Cell(0, 5, "Zürich – 1,234.50 €", kNoBorder, Next::NewLine);
  // Glyph numbers whose bytes are a carriage return, brackets or a backslash in the file's strings
  // (F, V, W, ~ in this face).
  d.Cell(0, 5, "(FVW~) \\ ô", kNoBorder, Next::NewLine);
  d.SetFont("Carlito", "B", 10);
  d.Cell(0, 5, "Bold", kNoBorder, Next::NewLine);
  auto pdf = d.Output();
  ASSERT_TRUE(pdf);
  LUMEO_CHECK_DOCUMENTS(*pdf);
  std::string fonts = testing::Run("pdffonts " + dir.Write("f.pdf", *pdf));
  EXPECT_NE(fonts.find("+Carlito-Bold"), std::string::npos) << fonts;
  int rows = 0;
  std::istringstream in(fonts);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Carlito") == std::string::npos) continue;
    rows++;
    EXPECT_NE(line.find("yes yes"), std::string::npos) << line;  // embedded, subset
  }
  EXPECT_EQ(rows, 2);
  std::string text = testing::PdfText(dir, *pdf);
  EXPECT_NE(text.find("Zürich – 1,234.50 €"), std::string::npos) << text;
  EXPECT_NE(text.find("(FVW~) \\ ô"), std::string::npos) << text;
}

// The system's faces are looked for only when a text has a character the carried faces lack: a
// document in Latin letters never loads them, and one that needs them has them before its pages
// are drawn, however it placed its text.
TEST(Fonts, FallbackFacesAreAskedForOnlyWhenATextNeedsThem) {
  int asked = 0;
  auto source = [&asked]() -> const std::vector<FontRef>& {
    asked++;
    return pdffont::Fallbacks();
  };
  {
    Doc doc;
    doc.d.SetFallbackFonts(source);
    doc.d.Cell(0, 5, "Zürich – 1,234.50 € ô", kNoBorder, Next::NewLine);
    doc.d.MultiCell(30, 5, "Ærøskøbing Straße naïve façade", kNoBorder);
    EXPECT_GT(doc.d.StringWidth("Œuvre ß"), 0);
    ASSERT_TRUE(doc.d.Output());
    EXPECT_EQ(asked, 0);
  }
  {
    Doc doc;
    doc.d.SetFallbackFonts(source);
    doc.d.Cell(60, 5, "Customer \u05E9\u05DC\u05D5\u05DD", kNoBorder, Next::NewLine, Align::Left);
    doc.d.Cell(60, 5, "\u05E9 again", kNoBorder, Next::NewLine, Align::Left);
    auto pdf = doc.d.Output();
    ASSERT_TRUE(pdf) << pdf.error().text();
    EXPECT_EQ(asked, 1);
    if (!pdffont::Fallbacks().empty()) {
      testing::TempDir dir;
      std::string text = testing::PdfText(dir, *pdf);
      EXPECT_NE(text.find("\u05DD\u05D5\u05DC\u05E9"), std::string::npos) << text;  // read right to left
    }
  }
}

}  // namespace
}  // namespace lumeo::pdf
