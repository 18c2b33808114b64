#include "pdffont/pdffont.h"

#include <gtest/gtest.h>

#include "support/doccheck.h"

namespace lumeo::pdffont {
namespace {

TEST(Text, ReplacesSymbolsTheFontLacks) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\u2713 done", "yes done"},
      {"\u2714\u2717\u2718", "yesnono"},
      {"\u2611 \u2610", "[x] [ ]"},
      {"A \u2192 B \u2190 C", "A -> B <- C"},
      {"\u2605\u25B8\u25BE", "*>v"},
      {"smile \U0001F600\uFE0F!", "smile *!"},       // emoji with variation selector: one star
      {"\U0001F468\u200D\U0001F469", "**"},           // the joiner goes, the people stay as stars
      {"sun \u2600", "sun *"},
      {"Zürich · 5 € · naïve", "Zürich · 5 € · naïve"},
      {"", ""},
      {"bad \xff byte", "bad \uFFFD byte"},
      {"1\u00A0234\u202F567", "1 234 567"},            // no-break spaces as plain blanks
      {"Ac\u00ADcount", "Account"},                     // a soft hyphen shows nothing in a cell
      {"Cafe\u0301 Mu\u0308ller", "Caf\u00E9 M\u00FCller"},  // accents composed
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.in), c.out) << c.in;
}

struct DocFixture : ::testing::Test {
  pdf::Document d;
  void SetUp() override {
    Use(d);
    d.AddPage();
    d.SetFont("Helvetica", "", 10);
    ASSERT_FALSE(d.Failed());
  }
};

TEST_F(DocFixture, CutKeepsWhatFitsAndAddsTheSuffixOnlyWhenCut) {
  EXPECT_EQ(Cut(d, "short", "...", 50), "short");
  std::string longText = "A rather long customer name that will not fit";
  std::string cut = Cut(d, longText, "...", 30);
  ASSERT_TRUE(cut.ends_with("..."));
  EXPECT_LE(d.StringWidth(cut), 30);
  std::string start = cut.substr(0, cut.size() - 3);
  EXPECT_TRUE(longText.starts_with(start));
  // One character more would not have fitted.
  EXPECT_GT(d.StringWidth(longText.substr(0, start.size() + 1) + "..."), 30);
  // At least one character stays, even when it does not fit.
  EXPECT_EQ(Cut(d, "W", "..", 0.1), "W..");
  // Characters are never split.
  std::string accented = Cut(d, "ééééééééééééééééééééé", "", 10);
  EXPECT_EQ(accented.size() % 2, 0u);
}

TEST_F(DocFixture, CutInADocumentInErrorMeasuresNothing) {
  d.SetFont("Nope", "", 10);
  EXPECT_EQ(Cut(d, std::string(500, 'x'), "..", 1), std::string(500, 'x'));
}

TEST_F(DocFixture, UseRegistersBothFamiliesAndPrintsBoldItalicInBold) {
  std::string s = "Treasury position";
  d.SetFont("Carlito", "B", 10);
  double bold = d.StringWidth(s);
  d.SetFont("Helvetica", "BI", 10);
  EXPECT_DOUBLE_EQ(d.StringWidth(s), bold);
  d.SetFont("carlito", "I", 10);
  double italic = d.StringWidth(s);
  d.SetFont("Carlito", "", 10);
  EXPECT_NE(italic, bold);
  EXPECT_NE(d.StringWidth(s), bold);
  EXPECT_FALSE(d.Failed());
}

// What Carlito cannot draw comes from a face of the system, embedded as a subset like Carlito;
// only a character that no face has becomes the replacement character.
TEST_F(DocFixture, MissingCharactersComeFromASystemFace) {
  if (Fallbacks().empty() && !platform::IsStandIn())
    GTEST_SKIP() << "Linux-only here: the Windows of wine has no font with these characters in its fonts folder";
  ASSERT_FALSE(Fallbacks().empty()) << "no fallback face on this system (fonts-dejavu-core)";
  std::string text = Text("Customer \u05E9\u05DC\u05D5\u05DD \u10E5\u10D0\u10E0 \u6F22\u5B57 and \U00012000.");
  double width = d.StringWidth(text);
  d.Cell(0, 6, text);
  auto pdf = d.Output();
  ASSERT_TRUE(pdf) << pdf.error().text();
  testing::TempDir dir;
  std::string shown = testing::PdfText(dir, *pdf);
  EXPECT_NE(shown.find("\u05DD\u05D5\u05DC\u05E9"), std::string::npos) << shown;  // pdftotext reads Hebrew right to left
  EXPECT_NE(shown.find("\u10E5\u10D0\u10E0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\u6F22\u5B57"), std::string::npos) << shown;  // from a collection (.ttc)
  EXPECT_NE(shown.find("and \uFFFD."), std::string::npos) << shown;
  std::string fonts = testing::Run("pdffonts " + dir.Write("f.pdf", *pdf));
  EXPECT_NE(fonts.find("+DejaVuSans"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+WenQuanYi"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("+Carlito"), std::string::npos) << fonts;
  // Measured with the widths of the faces that draw it.
  auto words = testing::PdfWords(dir, *pdf);
  ASSERT_FALSE(words.empty());
  EXPECT_NEAR((words.back().xMax - words.front().xMin) * 25.4 / 72, width, 0.6);
}

}  // namespace
}  // namespace lumeo::pdffont
