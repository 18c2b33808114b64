#include "pdffont/pdffont.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumeo::pdffont
