/*
 * Draws report pages through one drawing object and checks where things landed. A test makes the
 * object with newEx, adds a page, runs steps such as masthead, tiles, table and para, then reads
 * the drawn texts back by page with their cell position, size and colour. The steps share the
 * document's current position: one starts at the Y the step before it left, so most expected
 * heights are running sums in millimetres. Some tests also render the finished PDF or extract its
 * text, to check what ends up in the output.
 */
#include "export/exkit.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/encoding.h"
#include "support/doccheck.h"

namespace lumeo::export_ {
namespace {

using pdf::DrawnText;

std::string fixture(const char* name) {
  return testing::ReadFile(std::string(LUMEO_FIXTURES) + "/images/" + name);
}

// Gives the first exact match, or null when the text was not drawn. The pointer points into the
// vector passed in, so the list must outlive it: tests that keep the result hold the list in a
// local first.
const DrawnText* find(const std::vector<DrawnText>& texts, const std::string& s) {
  for (const auto& t : texts) {
    if (t.text == s) return &t;
  }
  return nullptr;
}

// An input that is not a real date in the padded year-month-day form comes back unchanged from
// both functions. 2026-02-29 fails because 2026 is no leap year, while 2024-02-29 is accepted;
// 2026-3-5 fails for its missing zeros.
TEST(DateTexts, ShortAndLongFormsAndUnparsableEchoed) {
  struct Case {
    const char* in;
    const char* shortText;
    const char* longText;
  } cases[] = {
      {"2026-03-05", "05 Mar 2026", "Thursday 05 March 2026"},
      {"2024-02-29", "29 Feb 2024", "Thursday 29 February 2024"},
      {"2000-01-01", "01 Jan 2000", "Saturday 01 January 2000"},
      {"2026-12-31", "31 Dec 2026", "Thursday 31 December 2026"},
      {"31/12/2026", "31/12/2026", "31/12/2026"},
      {"2026-02-29", "2026-02-29", "2026-02-29"},
      {"2026-3-5", "2026-3-5", "2026-3-5"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortDate(c.in), c.shortText) << c.in;
    EXPECT_EQ(longDate(c.in), c.longText) << c.in;
  }
}

TEST(FitEx, KeepsWhatFitsAndEndsCutTextsInAnEllipsis) {
  auto e = newEx(false, "");
  e->doc.AddPage();
  // Widths depend on the current font, so it is set before anything is measured.
  e->font("", 9);
  EXPECT_EQ(fitEx(*e, "Cash at bank", 100), "Cash at bank");
  // Even a width too small for one character keeps the first one and adds the ellipsis, so the
  // result is never blank for a text that was not.
  EXPECT_EQ(fitEx(*e, "W", 0.1), "W\u2026");
  std::string cut = fitEx(*e, "Ünïcode balances of every account in the group", 20);
  ASSERT_TRUE(cut.ends_with("\u2026"));
  EXPECT_LE(e->doc.StringWidth(cut), 20);
  // The ellipsis takes three bytes in UTF-8; without them the cut text must be an unchanged start
  // of the input, so nothing but the end may be altered.
  EXPECT_TRUE(std::string("Ünïcode balances of every account in the group").starts_with(cut.substr(0, cut.size() - 3)));
  // Measured after the fonts' replacements, as drawn.
  EXPECT_EQ(fitEx(*e, "A \u2192 B", 100), "A -> B");
}

// The three blocks share v: the letterhead lines set in the second block are still there in the
// third. A new document in each block keeps the drawn texts and positions apart.
TEST(Masthead, TextBoxBesideTheLogoAndRuleBelowTheLargerOfTextAndLogo) {
  posView v{.company = "Demo Ltd", .title = "  ", .kicker = "Treasury position", .period = "05 Mar 2026"};
  {
    auto e = newEx(false, "");
    e->doc.AddPage();
    e->masthead(v, "");
    auto texts = e->doc.Texts(1);
    const DrawnText* kicker = find(texts, "TREASURY POSITION");
    const DrawnText* title = find(texts, "Demo Ltd");  // blank title: the company stands in
    ASSERT_TRUE(kicker && title);
    EXPECT_DOUBLE_EQ(kicker->cellX, 15);
    EXPECT_DOUBLE_EQ(kicker->cellW, 180);
    EXPECT_EQ(kicker->align, pdf::Align::Left);
    EXPECT_EQ(kicker->color, pal::teal);
    EXPECT_EQ(title->color, pal::navy);
    EXPECT_DOUBLE_EQ(title->sizePt, 19);
    // The title comes directly below the kicker, which starts at the top margin of 14 and takes
    // 4.5.
    EXPECT_DOUBLE_EQ(title->cellY, 14 + 4.5);
    // 14 + 4.5 + 8.5 + 5.5 = 32.5 is below 14 + 17: the rule at 34.5, content 4 below.
    EXPECT_DOUBLE_EQ(e->doc.Y(), 38.5);
    EXPECT_DOUBLE_EQ(e->doc.X(), 15);
  }
  {
    auto e = newEx(false, "");
    e->doc.AddPage();
    v.letter = {"1 Main Road", "Harare"};
    // The logo is handed over as a data URI, so the fixture's bytes are encoded first.
    std::string logo = "data:image/png;base64," + base::Base64Encode(fixture("logo-200x100.png"));
    e->masthead(v, logo);
    auto texts = e->doc.Texts(1);
    auto images = e->doc.Images(1);
    ASSERT_EQ(images.size(), 1u);
    // The logo is scaled to a height of 17 and keeps its proportions: 200 by 100 pixels give a
    // width of 34.
    EXPECT_DOUBLE_EQ(images[0].h, 17);
    EXPECT_DOUBLE_EQ(images[0].w, 34);
    const DrawnText* kicker = find(texts, "TREASURY POSITION");
    const DrawnText* letter = find(texts, "1 Main Road   \u00b7   Harare");
    ASSERT_TRUE(kicker && letter);
    // The text box gives way to the logo and a gap of 6: it starts at 55 and is 140 wide, against
    // 15 and 180 without a logo. It also turns to right alignment.
    EXPECT_DOUBLE_EQ(kicker->cellX, 15 + 34 + 6);
    EXPECT_DOUBLE_EQ(kicker->cellW, 180 - 34 - 6);
    EXPECT_EQ(kicker->align, pdf::Align::Right);
    EXPECT_DOUBLE_EQ(letter->cellX, 15);
    // The logo ends at 14 + 17 = 31, still above the end of the texts at 32.5, so the rule stays
    // at 34.5 as in the first block and the letterhead line starts there.
    EXPECT_DOUBLE_EQ(letter->cellY, 34.5);
    EXPECT_EQ(letter->color, pal::muted);
    // The letterhead line adds its height of 3.8 and a gap of 1 before the usual distance of 4, so
    // content starts at 43.3 instead of 38.5.
    EXPECT_DOUBLE_EQ(e->doc.Y(), 34.5 + 3.8 + 1 + 4);
  }
  {
    // A picture that is not one is left out, and the texts take the full width.
    auto e = newEx(false, "");
    e->doc.AddPage();
    e->masthead(v, "data:image/png;base64," + base::Base64Encode("not a picture"));
    EXPECT_TRUE(e->doc.Images(1).empty());
    EXPECT_DOUBLE_EQ(find(e->doc.Texts(1), "TREASURY POSITION")->cellX, 15);
    // The document must still be written: a picture that cannot be read may not leave it in a
    // failed state.
    EXPECT_TRUE(e->doc.Output());
  }
}

// Four tiles share 180 less three gaps of 4, and a single tile takes all of it. The number after
// the sub text picks its colour: 1 good, -1 bad, 0 muted.
TEST(Tiles, ShareTheWidthAndColourTheSubTextByTone) {
  auto e = newEx(false, "");
  e->doc.AddPage();
  e->doc.SetXY(15, 40);
  e->tiles({{"Cash", "1.2m", "up 3%", 1, 0}, {"Debtors", "800k", "down", -1, 0}, {"Creditors", "300k", "flat", 0, 0},
            {"Net", "1.7m", "", 0, 0}});
  auto texts = e->doc.Texts(1);
  for (auto [i, value] : {std::pair{0, "1.2m"}, {1, "800k"}, {2, "300k"}, {3, "1.7m"}}) {
    const DrawnText* t = find(texts, value);
    ASSERT_TRUE(t) << value;
    // Text is inset by 4 from the tile's left edge; for the third tile, i = 2, that gives 15 + 92
    // + 4 = 111.
    EXPECT_DOUBLE_EQ(t->cellX, 15 + i * (42 + 4) + 4) << value;  // (180 - 12) / 4 = 42
    EXPECT_DOUBLE_EQ(t->cellW, 42 - 6);
    EXPECT_DOUBLE_EQ(t->cellY, 40 + 2.5 + 4);
    EXPECT_DOUBLE_EQ(t->sizePt, 15);
    EXPECT_EQ(t->color, pal::navy);
  }
  ASSERT_TRUE(find(texts, "CASH"));
  EXPECT_EQ(find(texts, "CASH")->color, pal::muted);
  EXPECT_EQ(find(texts, "up 3%")->color, pal::good);
  EXPECT_EQ(find(texts, "down")->color, pal::bad);
  EXPECT_EQ(find(texts, "flat")->color, pal::muted);
  // The row of tiles moves the position down by 27 in all, which is where the next step starts.
  EXPECT_DOUBLE_EQ(e->doc.Y(), 40 + 27);
  // The tiles set several text colours, so the normal ink must be put back or the next text would
  // inherit the last one.
  EXPECT_EQ(e->doc.TextColor(), pal::ink);

  auto one = newEx(false, "");
  one->doc.AddPage();
  one->tiles({{"Cash", "1.2m", "", 0, 0}});
  EXPECT_DOUBLE_EQ(find(one->doc.Texts(1), "1.2m")->cellW, 180 - 6);
}

// A view with headed columns but no rows; the tests add the rows they need. The title stays unset,
// so the company name stands in for it where a page title is drawn.
posView view(int cols, bool landscape = false) {
  posView v;
  v.company = "Demo Ltd";
  v.kicker = "Treasury position";
  v.period = "05 Mar 2026";
  v.currency = "USD";
  v.landscape = landscape;
  for (int i = 0; i < cols; i++) v.cols.push_back({fmt::format("D{}", i), "Mar"});
  return v;
}

// The first field of a row decides how it is drawn: H is a heading in capitals, L a line, U an
// amber line, T a bold total, P the navy position row and C the control row. The vertical checks
// add up the heights of the rows above, so a changed row height shifts all the later sums.
TEST(Table, RowsByKind) {
  posView v = view(3);
  v.rows = {{"H", "Cash and bank", {}},
            {"L", "Bank USD", {1000, 2000, 1000}},
            {"U", "Unmapped accounts", {5, 0, -5}},
            {"T", "Total cash", {1005, 2000, 995}},
            {"P", "Liquidity", {1005, 2000, 995}},
            {"C", "ignored", {0.004, -12.5, 0}}};
  auto e = newEx(false, "");
  e->doc.AddPage();
  e->doc.SetXY(15, 40);
  // The last two arguments are a range of columns with the end left out: 0 to 3 draws D0, D1 and
  // D2.
  e->table(v, 0, 3);
  auto texts = e->doc.Texts(1);

  // Three columns: cw capped at 32, the label column takes 180 - 96 = 84; values at 9 points.
  const DrawnText* head = find(texts, "Amounts in USD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->color, pal::white);
  const DrawnText* d2 = find(texts, "D2");
  ASSERT_TRUE(d2);
  EXPECT_DOUBLE_EQ(d2->cellX, 15 + 84 + 2 * 32);
  EXPECT_DOUBLE_EQ(d2->cellY, 41.3);
  EXPECT_EQ(find(texts, "CASH AND BANK")->color, pal::navy);

  const DrawnText* line = find(texts, "Bank USD");
  const DrawnText* val = find(texts, "2,000.00");
  ASSERT_TRUE(line && val);
  EXPECT_DOUBLE_EQ(line->cellX, 15 + 6);
  // The header band takes 11 and the section heading 7.2, so the first line starts at 58.2.
  EXPECT_DOUBLE_EQ(line->cellY, 40 + 11 + 7.2);
  EXPECT_DOUBLE_EQ(val->cellX, 15 + 84 + 32);
  // A value's cell is 2 narrower than its column of 32, which keeps the figure off the right edge.
  EXPECT_DOUBLE_EQ(val->cellW, 30);
  EXPECT_DOUBLE_EQ(val->sizePt, 9);
  EXPECT_FALSE(val->bold());

  EXPECT_EQ(find(texts, "Unmapped accounts")->color, pal::amber);
  // A negative amount is shown in brackets, and takes the amber of its row.
  EXPECT_EQ(find(texts, "(5.00)")->color, pal::amber);

  const DrawnText* total = find(texts, "Total cash");
  ASSERT_TRUE(total);
  EXPECT_DOUBLE_EQ(total->cellX, 15 + 2.5);
  EXPECT_TRUE(total->bold());
  EXPECT_NEAR(total->sizePt, 9.2, 1e-5);

  const DrawnText* pos = find(texts, "Liquidity");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->color, pal::navy);
  // The sum runs through band, heading, two lines of 5.6 and the total of 6.2, to 75.6; the
  // position row then leaves 1 above itself.
  EXPECT_DOUBLE_EQ(pos->cellY, 40 + 11 + 7.2 + 5.6 + 5.6 + 6.2 + 1);
  int posValues = 0;
  for (const auto& t : texts) {
    // The total row shows the same figure, so the text alone would match twice; only the position
    // row draws it in navy.
    if (t.text == "1,005.00" && t.color == pal::navy) {
      posValues++;
      EXPECT_NEAR(t.sizePt, 9.4, 1e-5);
      EXPECT_TRUE(t.bold());
    }
  }
  EXPECT_EQ(posValues, 1);

  // The control row's own label is not shown; nil values say so in green, others in red.
  EXPECT_FALSE(find(texts, "ignored"));
  const DrawnText* control = find(texts, "Control - all accounts (proves nothing is left out)");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->style, "I");
  EXPECT_DOUBLE_EQ(control->cellY, 40 + 11 + 7.2 + 5.6 + 5.6 + 6.2 + 1 + 7.4 + 1.5 + 2);
  std::vector<std::pair<std::string, pdf::Rgb>> got;
  for (const auto& t : texts) {
    // Comparing the doubles exactly works because the cells of one row share the same Y. This
    // collects the control values in drawing order, without the label.
    if (t.cellY == control->cellY && t.text != control->text) got.emplace_back(t.text, t.color);
  }
  // 0.004 counts as nil because it rounds to 0.00 at two decimals.
  std::vector<std::pair<std::string, pdf::Rgb>> want = {{"Nil", pal::good}, {"(12.50)", pal::bad}, {"Nil", pal::good}};
  EXPECT_EQ(got, want);
}

// More columns leave less width for each, and the figures shrink to match: 9 points for three
// columns, 8.2 for ten on a landscape page and 7.3 for eleven.
TEST(Table, ValueSizeFollowsTheColumnWidth) {
  struct Case {
    int cols;
    bool landscape;
    double size;
  } cases[] = {{3, false, 9}, {10, true, 8.2}, {11, true, 7.3}};
  for (const auto& c : cases) {
    posView v = view(c.cols, c.landscape);
    v.rows = {{"L", "Bank", std::vector<double>(size_t(c.cols), 1)}};
    auto e = newEx(c.landscape, "");
    e->doc.AddPage();
    e->table(v, 0, c.cols);
    auto texts = e->doc.Texts(1);
    const DrawnText* t = find(texts, "1.00");
    ASSERT_TRUE(t) << c.cols;
    EXPECT_NEAR(t->sizePt, c.size, 1e-5) << c.cols;
  }
  // A range of the columns: the table shows only those.
  posView v = view(6);
  v.rows = {{"L", "Bank", {1, 2, 3, 4, 5, 6}}};
  auto e = newEx(false, "");
  e->doc.AddPage();
  // Starts at index 2 and stops before 4, so the values 3 and 4 appear under D2 and D3.
  e->table(v, 2, 4);
  auto texts = e->doc.Texts(1);
  EXPECT_FALSE(find(texts, "2.00"));
  EXPECT_TRUE(find(texts, "3.00") && find(texts, "4.00"));
  EXPECT_FALSE(find(texts, "5.00"));
  EXPECT_TRUE(find(texts, "D2") && !find(texts, "D4"));
}

TEST(Table, SectionHeaderNearTheFootMovesToTheNextPageWithTheHeaderBand) {
  posView v = view(2);
  // Rows start at 14 + 11 = 25; 43 lines end at 265.8, where a header (7.2 + 12) no longer fits
  // before 279 although it would fit alone.
  for (int i = 0; i < 43; i++) v.rows.push_back({"L", fmt::format("Line {}", i), {1, 2}});
  // Alone the heading would end at 265.8 + 7.2 = 273, above the foot at 279. The 12 kept free
  // after it makes 285, so it moves and is not left without its first line.
  v.rows.push_back({"H", "Expenses", {}});
  v.rows.push_back({"L", "Rent", {3, 4}});
  auto e = newEx(false, "");
  e->doc.AddPage();
  e->table(v, 0, 2);
  EXPECT_EQ(e->doc.PageNo(), 2);
  auto first = e->doc.Texts(1);
  EXPECT_TRUE(find(first, "Line 42"));
  EXPECT_FALSE(find(first, "EXPENSES"));
  auto second = e->doc.Texts(2);
  const DrawnText* title = find(second, "Demo Ltd");
  const DrawnText* sub = find(second, "Treasury position  \u00b7  05 Mar 2026");
  const DrawnText* band = find(second, "Amounts in USD");
  const DrawnText* heading = find(second, "EXPENSES");
  ASSERT_TRUE(title && sub && band && heading);
  EXPECT_DOUBLE_EQ(title->cellY, 14);
  EXPECT_EQ(sub->align, pdf::Align::Right);
  // The following page has a short title line at 14 in place of the masthead, so the band is
  // repeated at 21 and the rows go on at 32; the heading's text sits 1.2 inside its row.
  EXPECT_DOUBLE_EQ(band->cellY, 21);
  EXPECT_DOUBLE_EQ(heading->cellY, 21 + 11 + 1.2);
}

// Shading can only be seen in the rendered page, not in the list of texts. Total and position rows
// must not count as lines: counting the total would shade One, and counting the position row would
// shade Three.
TEST(Table, ZebraShadesTheSecondAndFourthLinesAfterATotal) {
  testing::TempDir dir;
  posView v = view(2);
  v.rows = {{"T", "Total", {1, 1}}, {"L", "One", {1, 1}}, {"L", "Two", {1, 1}}, {"P", "Position", {1, 1}},
            {"L", "Three", {1, 1}}, {"L", "Four", {1, 1}}};
  auto e = newEx(false, "");
  e->doc.AddPage();
  e->table(v, 0, 2);
  auto pdf = e->doc.Output();
  ASSERT_TRUE(pdf) << pdf.error().text();
  LUMEO_CHECK_DOCUMENTS(*pdf);
  auto img = testing::RenderPage(dir, *pdf, 1, 150);
  ASSERT_TRUE(img.ok());
  // Rows start at 25: the total 6.2, then lines of 5.6; the position row takes 1 + 7.4 + 1.5.
  const double one = 25 + 6.2, two = one + 5.6, pos = two + 5.6, three = pos + 9.9, four = three + 5.6;
  // 60 mm from the left lies inside the label column but to the right of these short labels, so
  // the sample hits the row's fill and not a letter.
  auto px = [&](double y) { return img.At(60, y); };
  auto is = [](testing::Raster::Px p, pdf::Rgb c) { return p.r == c.r && p.g == c.g && p.b == c.b; };
  // 2.8 is half a line of 5.6, so the samples lie in the middle of the rows and clear of their
  // edges.
  EXPECT_TRUE(is(px(one + 2.8), pal::white));
  EXPECT_TRUE(is(px(two + 2.8), pal::zebra));
  EXPECT_TRUE(is(px(pos + 1 + 3.7), pal::posFill));
  EXPECT_TRUE(is(px(three + 2.8), pal::white));
  EXPECT_TRUE(is(px(four + 2.8), pal::zebra));
}

TEST(Para, HeadedLinesWithBulletsAndNothingWithoutLines) {
  auto e = newEx(false, "");
  e->doc.AddPage();
  e->doc.SetXY(15, 100);
  // Without lines even the heading is left out and the position does not move, so an empty block
  // leaves no gap.
  e->para("Key movements", {}, true);
  EXPECT_TRUE(e->doc.Texts(1).empty());
  EXPECT_DOUBLE_EQ(e->doc.Y(), 100);

  e->para("Key movements", {"Cash rose by 3%.", "Debtors fell."}, true);
  auto texts = e->doc.Texts(1);
  const DrawnText* heading = find(texts, "Key movements");
  const DrawnText* line = find(texts, "Debtors fell.");
  ASSERT_TRUE(heading && line);
  EXPECT_EQ(heading->color, pal::navy);
  EXPECT_DOUBLE_EQ(line->cellX, 15 + 5);
  // The second line comes after the heading of 6 and one line of 4.6 with its gap of 1.2, at
  // 111.8.
  EXPECT_DOUBLE_EQ(line->cellY, 100 + 6 + 4.6 + 1.2);
  int bullets = 0;
  for (const auto& t : texts) {
    if (t.text != "\u2022") continue;
    bullets++;
    EXPECT_EQ(t.color, pal::teal);
    EXPECT_DOUBLE_EQ(t.cellX, 15.5);
  }
  EXPECT_EQ(bullets, 2);
  EXPECT_DOUBLE_EQ(e->doc.Y(), 100 + 6 + 2 * (4.6 + 1.2) + 2);

  // A block that does not fit above the foot starts on a new page.
  e->doc.SetXY(15, 270);
  // From 270 the heading and its line would reach 270 + 6 + 4.6 = 280.6, past the foot, so the
  // whole block moves and the heading stays with its text.
  e->para("Comment", {"Held steady."}, false);
  EXPECT_EQ(e->doc.PageNo(), 2);
  EXPECT_DOUBLE_EQ(find(e->doc.Texts(2), "Comment")->cellY, 14);
}

// The total in "Page 1 of 2" is known only once all pages exist, so the numbers are looked for in
// the text of the finished PDF and not in the drawn texts.
TEST(Footer, PageNumbersAndPreparedLineOnEveryPage) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  auto e = newEx(true, "Demo Ltd  \u00b7  Confidential");
  e->doc.AddPage();
  e->doc.AddPage();
  auto pdf = e->doc.Output();
  ASSERT_TRUE(pdf) << pdf.error().text();
  for (int page : {1, 2}) {
    std::string text = testing::PdfText(dir, *pdf, false, page, page);
    EXPECT_NE(text.find(fmt::format("Page {} of 2", page)), std::string::npos);
    auto texts = e->doc.Texts(page);
    const DrawnText* foot = find(texts, "Demo Ltd  \u00b7  Confidential");
    ASSERT_TRUE(foot);
    EXPECT_DOUBLE_EQ(foot->cellY, 210 - 12);
    // The landscape page is 297 wide, less two margins of 15 leaves 267, and the footer's left
    // text gets half of it.
    EXPECT_DOUBLE_EQ(foot->cellW, 267 / 2.0);
    EXPECT_EQ(foot->color, pal::muted);
    // The time is taken from the object itself, so the check does not depend on when the test
    // runs.
    EXPECT_NE(text.find("Prepared " + e->preparedAt() + " from the Klipboard general ledger by VORA Lumeo"),
              std::string::npos);
  }
  auto words = testing::PdfWords(dir, *pdf, 2);
  const testing::Word* of = testing::FindWord(words, "Page");
  ASSERT_TRUE(of);
  // The extracted words are measured in points, 72 to the inch of 25.4 mm: 201 mm is about 569.8
  // points, with 3 points of tolerance for the font's own box.
  EXPECT_NEAR(of->yMax, (210 - 12 + 3) * 72 / 25.4, 3);
}

// One page of each drawing step, kept as a picture for people to look at.
TEST(ExecutivePage, AllStepsOnOnePage) {
  testing::TempDir dir;
  posView v = view(4);
  v.letter = {"1 Main Road, Harare", "+263 242 000000"};
  v.kpis = {{"Cash", "1,204,500.00", "up 3.1% on yesterday", 1, 0}, {"Debtors", "812,000.00", "down 2.0%", -1, 0},
            {"Creditors", "301,250.00", "no change", 0, 0}};
  // The figures add up as in a real statement: in the first column 1000 + 500 + 5 = 1505. The
  // control row has both nil and other values, so both of its colours show.
  v.rows = {{"H", "Cash and bank", {}},        {"L", "Bank USD", {1000, 2000, 1000, 0}},
            {"L", "Bank ZWG", {500, 400, 300, -200}}, {"U", "Unmapped accounts", {5, 0, -5, -10}},
            {"T", "Total cash", {1505, 2400, 1295, -210}}, {"P", "Liquidity", {1505, 2400, 1295, -210}},
            {"C", "", {0, 0, 12.5, 12.5}}};
  auto e = newEx(false, "Demo Ltd  \u00b7  Confidential");
  e->doc.AddPage();
  std::string logo = "data:image/png;base64," + base::Base64Encode(fixture("logo-200x100.png"));
  // The order matters: each step draws from the position the one before it left. The page check
  // below proves that all of them fit on one page.
  e->masthead(v, logo);
  e->tiles(v.kpis);
  e->table(v, 0, 4);
  e->para("Key movements", {"Cash rose by 3.1% on receipts from Alpha Trading.", "Debtors fell."}, true);
  e->para("Comment", {"Funding of the ZWG account is planned for Friday."}, false);
  auto pdf = e->doc.Output();
  ASSERT_TRUE(pdf) << pdf.error().text();
  EXPECT_EQ(e->doc.PageNo(), 1);
  LUMEO_CHECK_DOCUMENTS(*pdf);
  // The path is filled only in builds that define LUMEO_ARTEFACTS; the page is rendered either
  // way.
  std::string keep;
#ifdef LUMEO_ARTEFACTS
  std::filesystem::create_directories(LUMEO_ARTEFACTS);
  keep = std::string(LUMEO_ARTEFACTS) + "/executive-page.png";
#endif
  EXPECT_TRUE(testing::RenderPage(dir, *pdf, 1, 150, keep).ok());
}

}  // namespace
}  // namespace lumeo::export_
