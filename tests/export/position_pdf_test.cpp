/*
 * Checks the Treasury Position documents in two stages: first the views that dailyView and
 * periodView make of a report, compared as plain values, then the PDFs from PositionPDF and
 * MultiPDF, read back as text, word boxes and pixels. The reports come from posfix and are altered
 * after they were built, so a changed row does not move the totals around it. Text is searched
 * through at, which evens out white space. Colours are sampled at points in mm, either worked out
 * from the page layout or taken from the box of a printed word.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "export/position_docs.h"
#include "position_fixture.h"
#include "support/doccheck.h"

namespace lumeo::export_ {
namespace {

using testing::Raster;

// Points into r.Rows, so a test can change a built report in place before it is rendered. The
// first row of the kind wins; null when there is none. The pointer lasts only as long as Rows is
// neither resized nor replaced.
position::Row* rowOf(position::Report& r, std::string_view kind) {
  for (auto& row : r.Rows)
    if (row.Kind == kind) return &row;
  return nullptr;
}

// Matches the label exactly, in the view's own mixed case; the PDF prints the same labels in
// capitals. The result points into v.kpis and is null when the tile is missing.
const pvKPI* tile(const posView& v, std::string_view label) {
  for (const auto& k : v.kpis)
    if (k.label == label) return &k;
  return nullptr;
}

// Turns each run of spaces and line breaks into one space: "a \n  b" becomes "a b". Leading white
// space is kept as a single space, and other characters such as tabs pass unchanged.
std::string squash(const std::string& s) {
  std::string out;
  for (char c : s) {
    if ((c == ' ' || c == '\n') && !out.empty() && out.back() == ' ') continue;
    out.push_back(c == '\n' ? ' ' : c);
  }
  return out;
}
// Both sides are squashed, so a text broken over lines or padded into columns is still found. The
// result is an offset into the squashed text, comparable only with offsets from the same text;
// npos when it is absent.
size_t at(const std::string& text, const std::string& s) { return squash(text).find(squash(s)); }

TEST(PositionTexts, DayColumnsMovementsAndFooterLabel) {
  // An ISO date splits into the two lines of a column head; a text in another form comes back
  // whole as the first line, with the second empty.
  EXPECT_EQ(dayCol("2026-03-05"), (std::pair<std::string, std::string>{"Thu", "05 Mar 2026"}));
  EXPECT_EQ(dayCol("5/3/2026"), (std::pair<std::string, std::string>{"5/3/2026", ""}));
  EXPECT_EQ(shortDay("2026-03-04"), "Wed 04 Mar");
  EXPECT_EQ(shortDay("yesterday"), "yesterday");

  // Direction and tone follow the amount rounded to cents: 0.004 becomes 0.00 and reads
  // "Unchanged" with tone 0, while 0.006 becomes 0.01 and reads "Up" with tone 1. The sign is
  // carried by the word, so the amount itself is printed without one.
  struct Case {
    double m;
    const char* sub;
    int tone;
  } cases[] = {{-500, "Down 500.00 on Wed 04 Mar", -1}, {0.004, "Unchanged on Wed 04 Mar", 0},
               {-0.004, "Unchanged on Wed 04 Mar", 0},  {1234.567, "Up 1,234.57 on Wed 04 Mar", 1},
               {0.006, "Up 0.01 on Wed 04 Mar", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(moveSub("on Wed 04 Mar", c.m), c.sub) << c.m;
    EXPECT_EQ(moveTone(c.m), c.tone) << c.m;
  }

  EXPECT_EQ(footLeftFor("Board pack", "Demo Ltd"), "Board pack  \u00b7  Confidential");
  // A title of spaces counts as blank and gives way to the company name. With both empty the
  // separator goes too, leaving the one word.
  EXPECT_EQ(footLeftFor("  ", "Demo Ltd"), "Demo Ltd  \u00b7  Confidential");
  EXPECT_EQ(footLeftFor(" Board ", "Demo Ltd"), " Board   \u00b7  Confidential");  // used untrimmed
  EXPECT_EQ(footLeftFor("", ""), "Confidential");
}

TEST(DailyView, RowsAccountsTilesAndTexts) {
  position::Report r = posfix::daily();
  r.Warning = "two accounts were read twice";
  // Out of section order, one padded with spaces and one blank: the view has to sort the notes by
  // section, trim them and drop the blank one.
  r.GroupNotes = {{"NONWC", " capital unchanged "}, {"CASH", "bank fees due"}, {"RECV", "   "}};
  r.Letterhead = {"1 Main Road", "Harare"};
  auto [v, accounts] = dailyView(r);

  EXPECT_EQ(v.kicker, "Daily Treasury Position");
  EXPECT_EQ(v.period, "As at Thursday 05 March 2026  \u00b7  compared with 04 Mar 2026");
  EXPECT_EQ(v.title, "Demo Treasury");
  EXPECT_EQ(v.letter, r.Letterhead);
  ASSERT_EQ(v.cols.size(), 3u);
  EXPECT_EQ(v.cols[0], (std::pair<std::string, std::string>{"Today", "05 Mar 2026"}));
  EXPECT_EQ(v.cols[1], (std::pair<std::string, std::string>{"Previous", "04 Mar 2026"}));
  EXPECT_EQ(v.cols[2], (std::pair<std::string, std::string>{"Movement", ""}));
  EXPECT_TRUE(v.movement);
  EXPECT_FALSE(v.landscape);

  // The unmapped row is nil on both days and left out; every other row is there in order.
  ASSERT_EQ(v.rows.size(), r.Rows.size() - 1);
  for (const auto& row : v.rows) EXPECT_NE(row.kind, "U");
  EXPECT_EQ(v.rows[1].label, "Bank accounts");
  EXPECT_EQ(v.rows[1].vals, (std::vector<double>{1200, 2000, -800}));
  // Accounts are keyed by the index of their row in v.rows. Index 0 is the section header, so 1 is
  // the first line, Bank accounts.
  ASSERT_TRUE(accounts.contains(1));
  ASSERT_EQ(accounts.at(1).size(), 1u);
  EXPECT_EQ(accounts.at(1)[0].account, "1000");
  EXPECT_EQ(accounts.at(1)[0].name, "Bank USD");
  EXPECT_EQ(accounts.at(1)[0].vals, (std::vector<double>{1200, 2000, -800}));

  ASSERT_EQ(v.kpis.size(), 4u);
  const pvKPI* cash = tile(v, "Cash and bank");
  ASSERT_TRUE(cash);
  // Cash is 1,200 + 300 = 1,500 today against 2,000 + 0 before, hence down 500. The view keeps the
  // formatted text in value and the number itself in num.
  EXPECT_EQ(cash->value, "1,500.00");
  EXPECT_EQ(cash->sub, "Down 500.00 on Wed 04 Mar");
  EXPECT_EQ(cash->tone, -1);
  EXPECT_EQ(cash->num, 1500);
  // Cash and debtors: 1,500 + 5,000 = 6,500 today against 2,000 + 4,000 = 6,000. Less creditors of
  // 3,000 and 2,500, liquidity is 3,500 on both days, which is why its tile reads "Unchanged".
  EXPECT_EQ(tile(v, "Current assets")->value, "6,500.00");
  EXPECT_EQ(tile(v, "Current assets")->sub, "Up 500.00 on Wed 04 Mar");
  EXPECT_EQ(tile(v, "Liquidity position")->value, "3,500.00");
  EXPECT_EQ(tile(v, "Liquidity position")->sub, "Unchanged on Wed 04 Mar");
  EXPECT_EQ(tile(v, "Liquidity position")->tone, 0);
  EXPECT_EQ(v.kpis[3].label, "Control check");
  EXPECT_EQ(v.kpis[3].value, "Balanced");
  // The count takes in the nil Suspense account, which is on no report line; the basis text below
  // therefore says 8 accounts but 7 mapped.
  EXPECT_EQ(v.kpis[3].sub, "All 8 accounts included");

  EXPECT_EQ(v.groups, (std::vector<std::string>{"Liquid Assets - Cash & Bank: bank fees due",
                                                "Non Working Capital Items: capital unchanged"}));
  // The USD figure is the home value of the currency held, 1,000, and not the account's balance of
  // 1,200.
  EXPECT_EQ(v.fx, (std::vector<std::string>{
                      "Liquid Assets - Cash & Bank: ZAR 18,000.00 (USD 1,000.00), was ZAR 9,000.00 on 04 Mar 2026"}));
  // Two currencies under one label: a line each, in the holding's order.
  position::Report two = r;
  // GBP stands before EUR, so sorting by currency code would fail here. A nil holding prints as
  // "-" and a negative one in brackets, in both its own currency and USD.
  two.FXHeld = {{"SEMI", "Semi-Liquid Assets and Liabilities", {{"GBP", 10, 0, 12.5}, {"EUR", -5, -5, -6}}}};
  EXPECT_EQ(dailyView(two).first.fx,
            (std::vector<std::string>{
                "Semi-Liquid Assets and Liabilities: GBP 10.00 (USD 12.50), was GBP - on 04 Mar 2026",
                "Semi-Liquid Assets and Liabilities: EUR (5.00) (USD (6.00)), was EUR (5.00) on 04 Mar 2026"}));
  EXPECT_EQ(v.basis,
            "Basis: closing balances in USD from the Klipboard general ledger at the end of each day; debit balances "
            "are positive and credit balances are shown in brackets. 8 accounts, 7 mapped to report lines. Note: two "
            "accounts were read twice");
}

TEST(DailyView, ControlAndUnmappedRowsDecideTheCheckTile) {
  // Both amounts go into the previous day only, so a check of today alone would miss them. A
  // control of 0.004 still rounds to nil, 0.01 does not. An unmapped balance brings its row into
  // view from 0.005 but leaves the tile at "Balanced".
  struct Case {
    double control, unmapped;
    const char* value;
    const char* sub;
    int tone;
    bool unmappedShown;
  } cases[] = {
      {0.004, 0, "Balanced", "All 212 accounts included", 1, false},
      {0.01, 0, "Check", "The control total is not nil", -1, false},
      {0, 0.005, "Balanced", "All 212 accounts included", 1, true},
  };
  for (const auto& c : cases) {
    position::Report r = posfix::daily();
    // Differs from the fixture's 8 accounts, so the tile must take its count from the report's own
    // field.
    r.Accounts = 212;
    rowOf(r, "C")->Previous = c.control;
    rowOf(r, "U")->Previous = c.unmapped;
    position::AccRow nil, live;
    nil.Account = "9998";
    nil.Name = "Nil account";
    live.Account = "9999";
    live.Name = "Suspense";
    live.Previous = c.unmapped;
    rowOf(r, "U")->Accounts = {nil, live};
    auto [v, accounts] = dailyView(r);
    EXPECT_EQ(v.kpis.back().value, c.value);
    EXPECT_EQ(v.kpis.back().sub, c.sub);
    EXPECT_EQ(v.kpis.back().tone, c.tone);
    // Without this flag the loop would pass unnoticed when the row is missing. The index i is that
    // of the view's row, the key that accounts uses.
    bool shown = false;
    for (size_t i = 0; i < v.rows.size(); i++) {
      if (v.rows[i].kind != "U") continue;
      shown = true;
      // Only the account with a balance goes under the row.
      ASSERT_EQ(accounts.at(i).size(), 1u);
      EXPECT_EQ(accounts.at(i)[0].account, "9999");
    }
    EXPECT_EQ(shown, c.unmappedShown) << c.control << " " << c.unmapped;
  }
}

TEST(PeriodView, DayColumnsTilesSinceTheFirstDayAndNoDates) {
  position::MultiReport r = posfix::period(12);
  auto [v, accounts] = periodView(r);
  EXPECT_EQ(v.kicker, "Treasury Position - daily over a period");
  // Monday 2 to Saturday 7 March gives six days and Monday 9 to Saturday 14 another six; with the
  // movement that makes 13 columns.
  EXPECT_EQ(v.period, "Monday 02 March 2026 to Saturday 14 March 2026  \u00b7  12 working days");
  ASSERT_EQ(v.cols.size(), 13u);
  EXPECT_EQ(v.cols[0], (std::pair<std::string, std::string>{"Mon", "02 Mar 2026"}));
  EXPECT_EQ(v.cols[6], (std::pair<std::string, std::string>{"Mon", "09 Mar 2026"}));  // Sunday left out
  EXPECT_EQ(v.cols[12], (std::pair<std::string, std::string>{"Movement", "first to last"}));
  EXPECT_TRUE(v.landscape);
  // The number of days in one printed table: 12 days are split into 10 and 2.
  EXPECT_EQ(v.chunk, 10);
  EXPECT_TRUE(v.fx.empty());
  EXPECT_TRUE(v.groups.empty());
  EXPECT_EQ(v.basis.find("Note:"), std::string::npos);
  // Rows carry the days and then the movement.
  ASSERT_EQ(v.rows[1].label, "Bank accounts");
  EXPECT_EQ(v.rows[1].vals.size(), 13u);
  // The bank gains 10 a day, so the twelfth day is 1,200 + 11 × 10 = 1,310. The movement is the
  // last day less the first, 110. The cash tile adds petty cash of 300 to reach 1,610.
  EXPECT_DOUBLE_EQ(v.rows[1].vals[11], 1310);
  EXPECT_DOUBLE_EQ(v.rows[1].vals[12], 110);
  EXPECT_EQ(accounts.at(1)[0].vals.size(), 13u);
  const pvKPI* cash = tile(v, "Cash and bank");
  ASSERT_TRUE(cash);
  EXPECT_EQ(cash->value, "1,610.00");
  EXPECT_EQ(cash->sub, "Up 110.00 since Mon 02 Mar");
  EXPECT_EQ(v.kpis.size(), 4u);

  // With no days there is no first or last day to name or compare, so the period text is empty and
  // the amount tiles are left out; the movement column and the control tile remain.
  position::MultiReport none = posfix::period(0);
  auto [empty, noAccounts] = periodView(none);
  EXPECT_EQ(empty.period, "");
  ASSERT_EQ(empty.cols.size(), 1u);
  EXPECT_EQ(empty.cols[0].first, "Movement");
  ASSERT_EQ(empty.kpis.size(), 1u);
  EXPECT_EQ(empty.kpis[0].label, "Control check");
}

// A report with its commentary, notes and a letterhead: everything the daily document prints.
position::Report fullDaily() {
  position::Report r = posfix::daily();
  r.Letterhead = {"1 Main Road", "Harare"};
  // Liabilities are given before cash so that the printed order shows the sorting by section.
  r.GroupNotes = {{"LIAB", "creditors paid Friday"}, {"CASH", "bank fees due"}};
  r.Notes = {"Cash and bank fell by 500.00.", "Debtors rose by 1,000.00."};
  // The line of spaces between the paragraphs must count as blank, and the outer spaces must go,
  // leaving exactly two paragraphs.
  r.Comment = "  First paragraph.\n\n   \nSecond paragraph.  \n";
  // Only this row changes, so the control row still prints "Nil" and the tile still reads
  // "Balanced".
  rowOf(r, "U")->Today = 12.5;  // an unmapped balance today
  return r;
}

TEST(PositionPDF, PrintsMastheadTilesTableAndTheBlocksInOrder) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  auto pdf = PositionPDF(fullDaily(), "");
  ASSERT_TRUE(pdf) << pdf.error().text();
  std::string text = testing::PdfText(dir, *pdf, true);
  // Each entry is judged by its first place in the text, so a new one must not also occur before
  // its predecessor. Tile labels and section headers are written here in capitals, as printed.
  std::vector<std::string> order = {
      "DAILY TREASURY POSITION", "Demo Treasury", "As at Thursday 05 March 2026 · compared with 04 Mar 2026",
      "1 Main Road · Harare", "CASH AND BANK", "CONTROL CHECK", "1,500.00", "Balanced",
      "Down 500.00 on Wed 04 Mar", "All 8 accounts included", "Amounts in USD", "LIQUID ASSETS - CASH & BANK", "Bank accounts", "1,200.00", "2,000.00", "(800.00)",
      "Total Liquid Assets - Cash & Bank", "Total Current Assets", "Liquidity Position (net working capital)",
      "Semi-Liquid Position", "Unmapped accounts", "12.50", "Control - all accounts (proves nothing is left out)",
      "Notes by group", "Liquid Assets - Cash & Bank: bank fees due", "Current Liabilities: creditors paid Friday",
      "Foreign currency held (in its own currency; USD value as booked)",
      "ZAR 18,000.00 (USD 1,000.00), was ZAR 9,000.00 on 04 Mar 2026", "Commentary", "Key movements",
      "Cash and bank fell by 500.00.", "Treasury comments", "First paragraph.", "Second paragraph.",
      "Basis: closing balances in USD", "7 mapped to report lines."};
  for (size_t i = 0; i < order.size(); i++) {
    // Must come before the order check: npos is the largest size_t, so a missing entry would
    // otherwise pass as standing after the one before it.
    ASSERT_NE(at(text, order[i]), std::string::npos) << order[i] << "\n" << text;
    if (i) {
      EXPECT_LT(at(text, order[i - 1]), at(text, order[i])) << order[i];
    }
  }
  // Checked for presence only: "04 Mar 2026" already stands in the masthead, so its first place
  // says nothing about the table head.
  for (const char* head : {"Today", "Previous", "Movement", "05 Mar 2026", "04 Mar 2026"})
    EXPECT_NE(at(text, head), std::string::npos) << head;
  // The commentary did not fit under the table and went to the second page whole.
  EXPECT_EQ(at(testing::PdfText(dir, *pdf, true, 1, 1), "Commentary"), std::string::npos);
  EXPECT_NE(at(testing::PdfText(dir, *pdf, true, 2, 2), "Demo Treasury · Confidential Page 2 of 2"), std::string::npos);
  // The control row's own label is not printed; blank comment lines give no paragraphs.
  EXPECT_EQ(at(text, "should be nil"), std::string::npos);
  EXPECT_NE(at(text, "Nil"), std::string::npos);
}

TEST(PositionPDF, WithoutNotesOrCommentThereIsNoCommentary) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  position::Report r = posfix::daily();
  r.Comment = "  \n \n";
  // The fixture's bank account holds ZAR, which would otherwise print the foreign currency block.
  r.FXHeld.clear();
  auto pdf = PositionPDF(r, "");
  ASSERT_TRUE(pdf) << pdf.error().text();
  std::string text = testing::PdfText(dir, *pdf);
  for (const char* gone : {"Commentary", "Treasury comments", "Key movements", "Notes by group", "Foreign currency",
                           "Unmapped accounts"}) {
    EXPECT_EQ(at(text, gone), std::string::npos) << gone;
  }
  // Proves that text was read at all; the searches for absent words would also succeed on an empty
  // page.
  EXPECT_NE(at(text, "Basis:"), std::string::npos);
}

// Each channel must be within tol on its own. The default suits flat fills; text is compared with
// 40, because the edges of thin strokes blend with the background.
bool near(Raster::Px p, pdf::Rgb want, int tol = 8) {
  return std::abs(p.r - want.r) <= tol && std::abs(p.g - want.g) <= tol && std::abs(p.b - want.b) <= tol;
}
::testing::AssertionResult colourAt(const Raster& img, double x, double y, pdf::Rgb want) {
  auto p = img.At(x, y);
  if (near(p, want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fmt::format("at ({:.1f}, {:.1f}) mm: {},{},{} instead of {},{},{}", x, y,
                                                      p.r, p.g, p.b, want.r, want.g, want.b);
}
// The ink of a word: the pixel inside its box that is farthest from white.
Raster::Px inkOf(const Raster& img, const testing::Word& w) {
  // Word boxes are in points, 72 to the inch, and the raster is sampled in mm. At 200 dpi a pixel
  // is 25.4 / 200 = 0.127 mm wide, so steps of 0.05 pass over none.
  constexpr double mm = 25.4 / 72;
  Raster::Px best{255, 255, 255};
  for (double y = w.yMin * mm; y <= w.yMax * mm; y += 0.05)
    for (double x = w.xMin * mm; x <= w.xMax * mm; x += 0.05) {
      auto p = img.At(x, y);
      // The lowest channel sum wins, so this finds ink only where it is darker than its
      // background; white text on navy would give the navy. A box without ink gives white.
      if (p.r + p.g + p.b < best.r + best.g + best.b) best = p;
    }
  return best;
}
// The middle of the word's height in mm, used to sample the fill of its row and to tell which
// words share a line.
double midMm(const testing::Word& w) { return (w.yMin + w.yMax) / 2 * 25.4 / 72; }

// With LUMEO_ARTEFACTS defined, keeps the PDF in that folder and names a picture of page 1 beside
// it for RenderPage; otherwise writes nothing and returns an empty path.
std::string artefact(const std::string& name, const std::string& pdf) {
#ifdef LUMEO_ARTEFACTS
  std::filesystem::create_directories(LUMEO_ARTEFACTS);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  std::ofstream(std::string(LUMEO_ARTEFACTS) + "/" + name + ".pdf", std::ios::binary) << pdf;
  return std::string(LUMEO_ARTEFACTS) + "/" + name + "-page1.png";
#else
  (void)name, (void)pdf;
  return "";
#endif
}

TEST(PositionPDF, GeometryOfTilesBandRowsByKindAndColours) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  position::Report r = fullDaily();
  // Only the previous day is off, so one control row shows both the nil and the failing colour,
  // and the tile turns to "Check".
  rowOf(r, "C")->Previous = 0.01;  // one day does not add up
  auto pdf = PositionPDF(r, "");
  ASSERT_TRUE(pdf) << pdf.error().text();
  Raster img = testing::RenderPage(dir, *pdf, 1, 200, artefact("position-daily", *pdf));
  ASSERT_TRUE(img.ok());
  EXPECT_LT(img.width, img.height);  // portrait
  auto words = testing::PdfWords(dir, *pdf, 1);

  // Masthead with a letterhead line: the rule at 34.5 + 3.8 + 1 = 39.3, the tiles 4 below, 21 high,
  // four of them (180 - 12) / 4 = 42 wide with a navy bar of 1.2 at their left.
  EXPECT_TRUE(colourAt(img, 100, 39.3, pal::navy));
  // Tiles start at the 15 mm margin and repeat every 42 + 4 = 46 mm. The samples fall in the
  // middle of the bar, near the right end of the fill, and 1 mm past the tile's edge.
  for (int i = 0; i < 4; i++) {
    const double x = 15 + i * 46;
    EXPECT_TRUE(colourAt(img, x + 0.6, 50, pal::navy)) << i;
    EXPECT_TRUE(colourAt(img, x + 40, 44, pal::tileFill)) << i;
    EXPECT_TRUE(colourAt(img, x + 43, 50, pal::white)) << i;  // the gap between tiles
  }
  // Half a millimetre below the tiles, which end at 43.3 + 21 = 64.3.
  EXPECT_TRUE(colourAt(img, 100, 64.8, pal::white));
  // Sub texts by tone: cash went down, the check failed.
  const testing::Word* down = testing::FindWord(words, "Down");
  const testing::Word* check = testing::FindWord(words, "Check");
  ASSERT_TRUE(down && check);
  EXPECT_TRUE(near(inkOf(img, *down), pal::bad, 40));
  // The header band at 43.3 + 27 = 70.3, 10 high across the width.
  EXPECT_TRUE(colourAt(img, 16, 75, pal::navy));
  EXPECT_TRUE(colourAt(img, 194, 75, pal::navy));
  EXPECT_TRUE(colourAt(img, 100, 69.8, pal::white));

  // Rows by kind, found by their labels; x = 90 is right of every label and left of the amounts
  // (the label column is 84 wide).
  const testing::Word* section = testing::FindWord(words, "LIQUID");
  const testing::Word* petty = testing::FindWord(words, "Petty");
  const testing::Word* current = testing::FindWord(words, "Current");  // Total Current Assets
  const testing::Word* unmapped = testing::FindWord(words, "Unmapped");
  const testing::Word* control = testing::FindWord(words, "Control");
  ASSERT_TRUE(section && petty && current && unmapped && control);
  EXPECT_TRUE(colourAt(img, 90, midMm(*section), pal::band));
  EXPECT_TRUE(colourAt(img, 90, midMm(*petty), pal::zebra));  // the second line of the section
  EXPECT_TRUE(colourAt(img, 90, midMm(*current), pal::posFill));
  EXPECT_TRUE(near(inkOf(img, *unmapped), pal::amber, 40));
  // The control row: "Nil" today in green, the other day's 0.01 in red.
  std::vector<const testing::Word*> controlValues;
  // Words within 1.5 mm of the label's height are on its line; 99 is the margin of 15 plus the
  // label column of 84, which leaves out the label itself. Today, previous and movement remain.
  for (const auto& w : words)
    if (std::abs(midMm(w) - midMm(*control)) < 1.5 && w.xMin * 25.4 / 72 > 99) controlValues.push_back(&w);
  ASSERT_EQ(controlValues.size(), 3u);
  EXPECT_EQ(controlValues[0]->text, "Nil");
  EXPECT_TRUE(near(inkOf(img, *controlValues[0]), pal::good, 40));
  EXPECT_EQ(controlValues[1]->text, "0.01");
  EXPECT_TRUE(near(inkOf(img, *controlValues[1]), pal::bad, 40));
}

TEST(MultiPDF, TenDaysATableAndTheRestOnAContinuationPage) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  position::MultiReport r = posfix::period(12);
  r.Notes = {"Cash rose by 110.00 over the period."};
  auto pdf = MultiPDF(r, "");
  ASSERT_TRUE(pdf) << pdf.error().text();
  Raster img = testing::RenderPage(dir, *pdf, 1, 150, artefact("position-period", *pdf));
  ASSERT_TRUE(img.ok());
  EXPECT_GT(img.width, img.height);  // landscape

  std::string p1 = testing::PdfText(dir, *pdf, true, 1, 1);
  EXPECT_NE(at(p1, "TREASURY POSITION - DAILY OVER A PERIOD"), std::string::npos);
  EXPECT_NE(at(p1, "Monday 02 March 2026 to Saturday 14 March 2026 · 12 working days"), std::string::npos);
  EXPECT_NE(at(p1, "Up 110.00 since Mon 02 Mar"), std::string::npos);
  // The first table runs over two pages with the first ten days; the third page starts the
  // last two days and the movement under the continuation heading.
  for (int page : {1, 2}) {
    std::string p = testing::PdfText(dir, *pdf, true, page, page);
    // Without Sunday the 8th, the tenth day from 2 March is the 12th. The short month keeps these
    // searches clear of the masthead, which writes "March" in full.
    EXPECT_NE(at(p, "12 Mar 2026"), std::string::npos) << page;  // the 10th day
    EXPECT_EQ(at(p, "13 Mar 2026"), std::string::npos) << page;
    EXPECT_EQ(at(p, "first to last"), std::string::npos) << page;
  }
  std::string p3 = testing::PdfText(dir, *pdf, true, 3, 3);
  // Offset 0: the continuation heading is the first text on the page.
  EXPECT_EQ(at(p3, "Demo Treasury · continued (13 Mar 2026 to 14 Mar 2026)"), 0u) << p3;
  EXPECT_NE(at(p3, "first to last"), std::string::npos);
  EXPECT_EQ(at(p3, "12 Mar 2026"), std::string::npos);
  std::string text = testing::PdfText(dir, *pdf, true);
  // Equal offsets mean that no other "continued" stands before this heading.
  EXPECT_EQ(at(text, "continued"), at(text, "continued (13 Mar"));  // only once
  EXPECT_LT(at(text, "continued"), at(text, "Key movements"));
  EXPECT_NE(at(text, "Movement is the last day less the first day."), std::string::npos);
  EXPECT_NE(at(text, "Page 4 of 4"), std::string::npos);

  // Seven days fit one table of eight value columns.
  auto seven = MultiPDF(posfix::period(7), "");
  ASSERT_TRUE(seven);
  // The seventh working day is Monday 9 March, so its column and the movement must both be there
  // without a continuation.
  std::string one = testing::PdfText(dir, *seven, true);
  EXPECT_EQ(at(one, "continued"), std::string::npos);
  EXPECT_EQ(at(one, "Page 3 of"), std::string::npos);
  EXPECT_NE(at(one, "first to last"), std::string::npos);
  EXPECT_NE(at(one, "09 Mar 2026"), std::string::npos);
}

TEST(MultiPDF, NoDatesGiveOnlyTheMovementColumnAndTheControlTile) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  auto pdf = MultiPDF(posfix::period(0), "");
  ASSERT_TRUE(pdf) << pdf.error().text();
  std::string text = testing::PdfText(dir, *pdf, true);
  // The control tile and the movement column are still printed, which shows that the page was
  // drawn and that the absent texts were really left out.
  EXPECT_NE(at(text, "CONTROL CHECK"), std::string::npos);
  EXPECT_EQ(at(text, "CASH AND BANK"), std::string::npos);
  EXPECT_NE(at(text, "first to last"), std::string::npos);
  EXPECT_EQ(at(text, "working days"), std::string::npos);
}

}  // namespace
}  // namespace lumeo::export_
