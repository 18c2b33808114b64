// The Treasury Position layout: the class rule, the automatic layout, the clean-up, loading and
// saving through the settings view, and the import of mapping workbooks written by openpyxl.
#include <gtest/gtest.h>

#include "base/json.h"
#include "position/position.h"
#include "mem_settings.h"
#include "support/doccheck.h"
#include "xlsx/workbook.h"

namespace lumeo::position {
namespace {

// Sets just the fields the layout rules look at; the amount of 1 is a filler for tests that do not
// check sums.
Balance bal(std::string acct, int cls, int type, double amount = 1) {
  Balance b;
  b.Account = std::move(acct);
  b.ClassID = cls;
  b.TypeID = type;
  b.Amount = amount;
  return b;
}

// Classes 0 and 40 share type 2 and still part ways, RECV against LIAB, so the type alone does not
// settle the section. The negative class -1 gets a section too, which means no class is left
// without a line to go to.
TEST(DefaultCatSection, FollowsTheClassRuleThenTheAccountType) {
  struct Case {
    int cls, type;
    const char* want;
  } cases[] = {{2, 1, "CASH"}, {5, 1, "SEMI"}, {12, 2, "LIAB"}, {25, 3, "NONWC"}, {40, 2, "LIAB"},
               {-1, 1, "RECV"}, {0, 2, "RECV"}, {9, 1, "NONWC"}, {29, 3, "NONWC"}};
  for (const auto& c : cases) EXPECT_EQ(DefaultCatSection(c.cls, c.type), c.want) << c.cls << "/" << c.type;
}

TEST(Categories, CountsSumsAndHonoursOnlyExactSectionChoices) {
  Layout l;
  // The choices are keyed by the class number written as text. A choice counts only when it is
  // exactly a section code; otherwise the section falls back to the default for the class.
  l.CatSections = {{"3", "SEMI"}, {"4", "semi"}, {"12", "BANK"}};
  // The income account, class 30 with type 4, must not form a category: six accounts in five
  // classes give four categories. Its 99 would stand out if it were added anywhere.
  std::vector<Balance> bs = {bal("1", 3, 1, 10), bal("2", 3, 1, 5), bal("3", 4, 1), bal("4", 12, 2),
                             bal("5", 30, 4, 99), bal("6", 1, 1)};
  // The categories come back by ascending class although class 1 is last in the list. Class 1 has
  // no name and class 4 an empty one; both get a name made from the number, while the spaces
  // around Debtors are cut.
  auto cats = Categories(&l, {{3, "  Debtors "}, {4, ""}}, bs);
  ASSERT_EQ(cats.size(), 4u);
  EXPECT_EQ(cats[0].ID, 1);
  EXPECT_EQ(cats[0].Name, "Category 1");
  EXPECT_EQ(cats[1].Name, "Debtors");
  EXPECT_EQ(cats[1].Accounts, 2);
  EXPECT_EQ(cats[1].Balance, 15);
  EXPECT_EQ(cats[1].Section, "SEMI");
  // The rule's own answer is kept beside the user's choice, so both RECV and SEMI can be read from
  // the same category.
  EXPECT_EQ(cats[1].Default, "RECV");
  EXPECT_EQ(cats[2].Name, "Category 4");
  EXPECT_EQ(cats[2].Section, "RECV");  // lower-case choice ignored
  EXPECT_EQ(cats[3].Section, "LIAB");  // not a section code
}

// A name that is taken, in any case, gets its class number in brackets. In the colliding case
// class 2 is already called "Bank (3)", so the second Bank, of class 3, finds both "Bank" and
// "Bank (3)" in use and becomes "Bank (3-2)". The lines run by section first and by class within
// it, which puts class 0 after classes 1 and 2.
TEST(AutoLayout, BuildsUniqueLinesAndMapsEveryAccount) {
  struct Case {
    const char* what;
    std::map<int, std::string> names;
    std::vector<Balance> balances;
    // The profit line takes every income and expense account of a case, types 4 and 5, whatever
    // their classes. It is added only when there is such an account.
    std::vector<Line> lines;
    std::map<std::string, std::string> map;
  } cases[] = {
      {"same name twice",
       {{1, "Bank"}, {2, "bank"}},
       {bal("A", 1, 1), bal("B", 2, 1)},
       {{"Bank", "CASH"}, {"bank (2)", "CASH"}},
       {{"A", "Bank"}, {"B", "bank (2)"}}},
      {"profit line last, in NONWC",
       {{1, "Bank"}, {12, "Creditors"}},
       {bal("A", 1, 1), bal("I", 30, 4), bal("C", 12, 2), bal("E", 31, 5)},
       {{"Bank", "CASH"}, {"Creditors", "LIAB"}, {"Current year profit / (loss)", "NONWC"}},
       {{"A", "Bank"}, {"C", "Creditors"}, {"E", "Current year profit / (loss)"}, {"I", "Current year profit / (loss)"}}},
      {"no income or expense, no profit line", {{1, "Bank"}}, {bal("A", 1, 1)}, {{"Bank", "CASH"}}, {{"A", "Bank"}}},
      // Category names that collide with the fixed lines or with a made-up "%s (%d)" name.
      {"colliding names",
       {{0, "Unmapped accounts"}, {1, "Bank"}, {2, "Bank (3)"}, {3, "Bank"}, {5, "current year profit / (loss)"}},
       {bal("U", 0, 1), bal("B1", 1, 1), bal("B2", 2, 1), bal("B3", 3, 1), bal("P", 5, 1), bal("I", 40, 4)},
       {{"Bank", "CASH"},
        {"Bank (3)", "CASH"},
        {"Unmapped accounts (0)", "RECV"},
        {"Bank (3-2)", "RECV"},
        {"current year profit / (loss) (5)", "SEMI"},
        {"Current year profit / (loss)", "NONWC"}},
       {{"U", "Unmapped accounts (0)"},
        {"B1", "Bank"},
        {"B2", "Bank (3)"},
        {"B3", "Bank (3-2)"},
        {"P", "current year profit / (loss) (5)"},
        {"I", "Current year profit / (loss)"}}},
  };
  for (const auto& c : cases) {
    // There is no earlier layout here, so the sections come from the class rule alone. The
    // balances are wrapped once more because the function takes a list of days.
    Layout l = AutoLayout(nullptr, "paldbDEMO", c.names, {c.balances});
    EXPECT_EQ(l.Lines, c.lines) << c.what;
    EXPECT_EQ(l.Map, c.map) << c.what;
    EXPECT_EQ(l.Mode, "categories");
    // A fresh automatic layout must already satisfy Normalise: no warning and no line changed. A
    // category left with the name "Unmapped accounts" would break this, since Normalise drops such
    // a line and its accounts would lose their place.
    Layout again = l;
    EXPECT_TRUE(Normalise(again).empty()) << c.what;
    EXPECT_EQ(again.Lines, l.Lines) << c.what;
  }
}

// The earlier layout supplies settings and no mapping. Old lines, accounts and pending entries are
// given here so that any of them carried over would show in the result.
TEST(AutoLayout, TakesOverOnlyTitleChoicesAndLastChangeAndJoinsEveryDay) {
  Layout prev;
  prev.Title = "Group";
  // This choice is what puts Debtors under SEMI below; the class rule alone would give RECV for
  // class 3.
  prev.CatSections = {{"3", "SEMI"}};
  prev.UpdatedBy = "ann";
  prev.Lines = {{"Old", "CASH"}};
  prev.Map = {{"X", "Old"}};
  prev.Pending = {{"X", "Old"}};
  // Account A exists only on the first day and B only on the second. Both must be mapped, or an
  // account opened or closed between the two days would be left without a line.
  Layout l = AutoLayout(&prev, "paldbDEMO", {{3, "Debtors"}}, {{bal("A", 3, 1)}, {bal("B", 3, 1)}});
  EXPECT_EQ(l.Title, "Group");
  EXPECT_EQ(l.UpdatedBy, "ann");
  EXPECT_EQ(l.Lines, (std::vector<Line>{{"Debtors", "SEMI"}}));
  EXPECT_EQ(l.Map, (std::map<std::string, std::string>{{"A", "Debtors"}, {"B", "Debtors"}}));
  EXPECT_TRUE(l.Pending.empty());
}

TEST(Normalise, CleansLinesMapAndPending) {
  Layout l;
  // Of these six lines three remain. The blank name, the reserved name in any case and the second
  // Bank are dropped without a warning, and the LIAB of that second Bank goes with it: the first
  // line of a name wins.
  l.Lines = {{" Bank ", "cash"}, {"", "CASH"}, {"UNMAPPED accounts", "RECV"}, {"  bank ", "LIAB"},
             {"Loans", " liab "}, {"Other", "misc"}};
  // Accounts and line names are trimmed, and the target is rewritten in the line's own spelling,
  // so " BANK" becomes "Bank". A blank account disappears silently, while a line that does not
  // exist is reported.
  l.Map = {{" 1000 ", " BANK"}, {"  ", "Bank"}, {"2000", "Gone"}, {"3000", "loans"}, {"4000", "Unmapped accounts"}};
  // A pending entry survives only while it agrees with the cleaned map. 3000 is pending for Bank
  // but mapped to Loans, and 9000 is not mapped at all, so both go.
  l.Pending = {{"1000", "Bank"}, {"3000", "Bank"}, {"9000", "Bank"}};
  auto w = Normalise(l);
  EXPECT_EQ(l.Lines, (std::vector<Line>{{"Bank", "CASH"}, {"Loans", "LIAB"}, {"Other", "NONWC"}}));
  EXPECT_EQ(l.Map, (std::map<std::string, std::string>{{"1000", "Bank"}, {"3000", "Loans"}}));
  EXPECT_EQ(l.Pending, (std::map<std::string, std::string>{{"1000", "Bank"}}));
  // The lines are reported before the accounts. The section is quoted in upper case, as it was
  // looked up, but the names are quoted as the user wrote them.
  EXPECT_EQ(w, (std::vector<std::string>{
                   "line \"Other\": unknown section \"MISC\", put under Non Working Capital Items",
                   "account 2000: line \"Gone\" does not exist - left unmapped",
                   "account 4000: line \"Unmapped accounts\" does not exist - left unmapped"}));
  // This layout has not been through Normalise, so one name occurs twice. The index is keyed by
  // the trimmed lower-case name and the later line wins, the reverse of Normalise, which keeps the
  // first.
  Layout twice;
  twice.Lines = {{"A", "CASH"}, {" a ", "RECV"}};
  EXPECT_EQ(lineIndex(twice).at("a"), 1u);
}

// The user's own layout is used only when the mode is custom and there are lines as well. A custom
// layout without lines would show nothing, so it counts as automatic.
TEST(UsesCategories, NoLayoutAutomaticOrWithoutLines) {
  EXPECT_TRUE(UsesCategories(nullptr));
  Layout l;
  l.Mode = "custom";
  EXPECT_TRUE(UsesCategories(&l));
  l.Lines = {{"A", "CASH"}};
  l.Mode = "categories";
  EXPECT_TRUE(UsesCategories(&l));
  l.Mode = "custom";
  EXPECT_FALSE(UsesCategories(&l));
}

// The database is put in upper case so that one company has one set of keys however its name was
// typed. Dates are padded to two digits, and the period of a comment is taken as text just as it
// is passed in.
TEST(SettingsKeys, UpperCaseDatabaseAndDates) {
  base::Civil d{2026, 3, 7};
  EXPECT_EQ(SettingsKey("paldbDemo"), "Position.Layout.PALDBDEMO");
  EXPECT_EQ(SeenKey("x"), "Position.Seen.X");
  EXPECT_EQ(GroupNotesKey("x", d), "Position.GroupNotes.X.2026-03-07");
  EXPECT_EQ(LiqSettingsKey("x"), "Position.Liquidity.X");
  EXPECT_EQ(AdjustKey("x", d), "Position.Adjust.X.2026-03-07");
  EXPECT_EQ(ThresholdKey("x"), "Position.Threshold.X");
  EXPECT_EQ(CommentKey("x", "2026-03-01_2026-03-07"), "Position.Comment.X.2026-03-01_2026-03-07");
  EXPECT_EQ(NewAcctToKey("x"), "Position.NewAcctTo.X");
}

TEST(LoadSave, RoundTripMissingDamagedAndStoreErrors) {
  base::Ctx ctx = base::Ctx::Background();
  MemSettings s;
  auto none = Load(ctx, s, "paldbDemo");
  // Missing is not an error: the call succeeds and holds no layout. Callers have to test both the
  // result and the optional inside it.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  Layout l;
  l.Database = "paldbDemo";
  l.Lines = {{"Bank", "CASH"}};
  l.Map = {{"1000", "Bank"}};
  l.Mode = "custom";
  ASSERT_TRUE(Save(ctx, s, l));
  // Save stamps the caller's own layout, so the object in hand and the stored one agree
  // afterwards.
  EXPECT_FALSE(l.UpdatedAt.IsZero());
  ASSERT_TRUE(s.values.contains("Position.Layout.PALDBDEMO"));
  // An empty pending list is left out of the stored text.
  EXPECT_EQ(s.values["Position.Layout.PALDBDEMO"].find("pending"), std::string::npos);
  auto back = Load(ctx, s, "paldbDemo");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->Lines, l.Lines);
  EXPECT_EQ((*back)->Map, l.Map);
  // The stamp must survive the trip through JSON exactly; a coarser format in the store would
  // break this equality.
  EXPECT_EQ((*back)->UpdatedAt, l.UpdatedAt);

  s.values["Position.Layout.PALDBDEMO2"] = "{";  // a longer key of the same prefix is not this one
  // Readable JSON of the wrong shape. It must be reported as damaged and not as missing, because a
  // missing layout may be replaced by a new one.
  s.values["Position.Layout.PALDBDEMO"] = "{\"lines\": 5}";
  auto bad = Load(ctx, s, "paldbDemo");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("treasury position mapping for paldbDemo is damaged: ")) << bad.error().text();

  s.failRead = true;
  auto err = Load(ctx, s, "paldbDemo");
  ASSERT_FALSE(err);
  // A failure of the store passes through in its own words, without the text about a damaged
  // mapping.
  EXPECT_EQ(err.error().text(), "the store is closed");
}

// A change is applied to the layout as saved when it is written: what another session saved
// between the read and the write is read again and kept; a damaged layout is never overwritten.
TEST(LoadSave, UpdateKeepsAChangeSavedMeanwhile) {
  base::Ctx ctx = base::Ctx::Background();
  MemSettings s;
  Layout l;
  l.Database = "paldbDemo";
  l.Lines = {{"Bank", "CASH"}, {"Debtors", "RECV"}};
  l.Map = {{"1000", "Bank"}};
  l.Mode = "custom";
  ASSERT_TRUE(Save(ctx, s, l));
  // Runs between Update's read and its write, the moment at which another session can get in.
  s.beforeClaim = [&] {
    s.beforeClaim = nullptr;
    Layout other = *Load(ctx, s, "paldbDemo").value();
    other.Map["1200"] = "Debtors";
    // Put straight into the stored values, as a completed save from elsewhere would leave them.
    s.values["Position.Layout.PALDBDEMO"] = base::DumpJson(base::Json(other));
  };
  int asked = 0;
  // The change may be asked for more than once, so it must depend on nothing but the layout it is
  // given. Here it sees account 1000 alone the first time, and 1000 with 1200 the second time.
  auto change = [&](std::optional<Layout> saved) -> base::Result<std::optional<Layout>> {
    asked++;
    saved->Map["1100"] = "Bank";
    return saved;
  };
  auto saved = Update(ctx, s, "paldbDemo", change);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(asked, 2);
  Layout back = *Load(ctx, s, "paldbDemo").value();
  // All three accounts are there. Writing the result of the first round would have lost 1200.
  EXPECT_EQ(back.Map, (std::map<std::string, std::string>{{"1000", "Bank"}, {"1100", "Bank"}, {"1200", "Debtors"}}));
  // The caller gets the layout that was really written, including the other session's part.
  EXPECT_EQ((*saved)->Map, back.Map);

  s.values["Position.Layout.PALDBDEMO"] = "{\"lines\": 5}";
  auto damaged = Update(ctx, s, "paldbDemo", change);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().text().starts_with("treasury position mapping for paldbDemo is damaged: "));
  // The damaged text is still there to be looked at or repaired; the refused update has left it
  // alone.
  EXPECT_EQ(s.values["Position.Layout.PALDBDEMO"], "{\"lines\": 5}");
  // The damage is still in the store, so the text below shows that the failed read was reported
  // first and not covered by a further attempt.
  s.readFailures = 1;
  auto failed = Update(ctx, s, "paldbDemo", change);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "the read timed out");
}

// ---- Import of workbooks written by openpyxl ----

// Writes a workbook whose sheets (in order) hold the given rows; numbers in the JSON become
// numeric cells, null leaves a cell empty.
std::string workbook(const base::Json& sheets) {
  testing::TempDir dir;
  std::string spec = dir.Write("spec.json", base::DumpJson(sheets));
  std::string out = dir.Path("book.xlsx");
  // The sheet that openpyxl creates by itself is removed, so the workbook holds exactly the sheets
  // of the spec. Rows and columns count from 1, as in Excel.
  std::string py = dir.Write("make.py",
                             "import json, sys, openpyxl\n"
                             "wb = openpyxl.Workbook(); wb.remove(wb.active)\n"
                             "for name, rows in json.load(open(sys.argv[1])):\n"
                             "    ws = wb.create_sheet(name)\n"
                             "    for r, row in enumerate(rows, 1):\n"
                             "        for c, v in enumerate(row, 1):\n"
                             "            if v is not None: ws.cell(r, c, v)\n"
                             "wb.save(sys.argv[2])\n");
  testing::Run(std::string(testing::kPython) + " " + py + " " + spec + " " + out);
  return testing::ReadFile(out);
}

using J = base::Json;

TEST(Import, ReadsLinesAndMappingWithWarnings) {
  LUMEO_NEEDS_LINUX_TOOLS();
  J rows = J::array();
  // The header is not on the first row: a title and two empty rows stand above it, and it has to
  // be found by its column names.
  for (int i = 0; i < 3; i++) rows.push_back(J::array({i == 0 ? J("Mapping of Demo") : J()}));
  rows.push_back(J::array({"GL Number", "Description", " Report Line "}));
  // A numeric cell must come back as the code "1000", the same text a typed code would give, or it
  // would not match the ledger.
  rows.push_back(J::array({1000, "Cash", "Bank"}));
  rows.push_back(J::array({"2000/001", "Loan", "Loans"}));
  rows.push_back(J::array({"2000/002", "Loan 2", "loans"}));
  rows.push_back(J::array({"3000", "Old", ""}));
  rows.push_back(J::array({"4000", "Odd", "unmapped ACCOUNTS"}));
  // The account appears twice and the later row wins, so 1000 ends on Petty cash and not on Bank.
  rows.push_back(J::array({"1000", "Cash again", "Petty cash"}));
  // A section may be given by its code in any case or by its full name. The second bank is dropped
  // as a repeat, so its RECV has no effect, and the row without a line name is skipped.
  J lines = J::array({J::array({"Section", "Report line"}), J::array({"cash", "Bank"}),
                      J::array({"Liquid Assets - Cash & Bank", "Petty cash"}), J::array({"Elsewhere", "Misc"}),
                      J::array({"RECV", " bank "}), J::array({"RECV", ""})});
  std::string bytes = workbook(J::array({J::array({"Mapping", rows}), J::array({"Lines", lines})}));
  // Ends the test here when no workbook was made, so that this is not mistaken for an error of
  // Import.
  ASSERT_FALSE(bytes.empty());
  auto r = Import(bytes, "paldbDemo");
  ASSERT_FALSE(r.error) << r.error->text();
  ASSERT_TRUE(r.layout);
  EXPECT_EQ(r.layout->Database, "paldbDemo");
  // Import leaves the mode empty; the choice is not made by reading a workbook.
  EXPECT_EQ(r.layout->Mode, "");
  // Listed lines come first, in sheet order, and those known only from Mapping follow. "unmapped
  // ACCOUNTS" was added in that way too and then removed by the clean-up because the name is
  // reserved, which is why it appears in two warnings below.
  EXPECT_EQ(r.layout->Lines, (std::vector<Line>{{"Bank", "CASH"}, {"Petty cash", "CASH"}, {"Misc", "NONWC"},
                                                {"Loans", "NONWC"}}));
  EXPECT_EQ(r.layout->Map, (std::map<std::string, std::string>{
                               {"1000", "Petty cash"}, {"2000/001", "Loans"}, {"2000/002", "Loans"}}));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "line \"Misc\": section \"Elsewhere\" not recognised, put under Non Working Capital Items",
                "line \"Loans\" is used in Mapping but not listed on Lines - added under Non Working Capital Items",
                "line \"unmapped ACCOUNTS\" is used in Mapping but not listed on Lines - added under Non Working "
                "Capital Items",
                "account 4000: line \"unmapped ACCOUNTS\" does not exist - left unmapped"}));
}

TEST(Import, FailsWithTheReasonAndNoLayout) {
  // Has to stand before the table, since building the cases already runs Python.
  LUMEO_NEEDS_LINUX_TOOLS();
  // Puts the header on row above + 1: with 10 titles it is on row 11 and no longer found, with 9
  // it is on row 10 and just within reach.
  auto titled = [](int above) {
    J rows = J::array();
    for (int i = 0; i < above; i++) rows.push_back(J::array({"title"}));
    rows.push_back(J::array({"Account", "Line"}));
    rows.push_back(J::array({1000, "Bank"}));
    return J::array({J::array({"Mapping", rows})});
  };
  struct Case {
    const char* what;
    std::string bytes;
    // Only the start of the message is compared, because the first case goes on with the reader's
    // own reason. An empty Mapping sheet gets the same message as one that is not there.
    std::string error;
  } cases[] = {
      {"not a workbook", "PK? no", "not an Excel workbook (.xlsx): "},
      {"no Mapping sheet", workbook(J::array({J::array({"Lines", J::array({J::array({"Section", "Line"})})})})),
       "the workbook needs a sheet called \"Mapping\" (GL Number, Description, Report line)"},
      {"empty Mapping sheet", workbook(J::array({J::array({"Mapping", J::array()})})),
       "the workbook needs a sheet called \"Mapping\" (GL Number, Description, Report line)"},
      {"Lines without a section column",
       workbook(J::array({J::array({"Mapping", J::array({J::array({"GL Number", "Report line"})})}),
                          J::array({"Lines", J::array({J::array({"Report line"})})})})),
       "sheet \"Lines\" needs the columns Section and Report line"},
      {"header below the first ten rows", workbook(titled(10)),
       "sheet \"Mapping\" needs the columns GL Number and Report line"},
      {"nothing mapped",
       workbook(J::array({J::array({"Mapping", J::array({J::array({"GL Number", "Report line"}),
                                                         J::array({1000, ""})})})})),
       "no accounts were mapped - check the Mapping sheet"},
  };
  for (const auto& c : cases) {
    auto r = Import(c.bytes, "paldbDemo");
    ASSERT_TRUE(r.error) << c.what;
    EXPECT_TRUE(r.error->text().starts_with(c.error)) << c.what << ": " << r.error->text();
    EXPECT_FALSE(r.layout) << c.what;
  }
  // The other side of the limit: the last row on which a header is accepted.
  auto nine = Import(workbook(titled(9)), "paldbDemo");
  ASSERT_FALSE(nine.error) << nine.error->text();
  EXPECT_EQ(nine.layout->Map, (std::map<std::string, std::string>{{"1000", "Bank"}}));
}

// The mapping workbook as the program writes it: a title above the Mapping header, codes written
// as numbers where they are numbers, the sections by their names on Lines.
TEST(Import, ReadsBackAWorkbookOfOurOwnWriter) {
  // Built with the program's own writer, so this test needs neither Python nor openpyxl.
  auto wb = xlsx::Workbook::New();
  ASSERT_TRUE(wb);
  ASSERT_TRUE((*wb)->RenameSheet("Sheet1", "Mapping"));
  xlsx::Sheet* m = (*wb)->Get("Mapping");
  m->WriteString(1, 1, "Treasury Position mapping - Demo Trading");
  m->WriteString(3, 1, "GL Number");
  m->WriteString(3, 2, "Description");
  m->WriteString(3, 3, "Report line");
  struct R {
    const char* code;
    // Codes such as 3000/01 must be written as text. std::stod would stop at the slash and turn it
    // into 3000, another account.
    bool number;
    const char* line;
  } rows[] = {{"1000", true, "Bank USD"}, {"1010", true, "Bank ZAR"}, {"3000/01", false, "Debtors"},
              {"4000", true, ""}, {"9000", true, "Equity"}};
  int r = 4;
  for (const R& x : rows) {
    if (x.number) m->WriteNumber(r, 1, std::stod(x.code));
    else m->WriteString(r, 1, x.code);
    m->WriteString(r, 2, std::string("Account ") + x.code);
    // An account without a line gets no cell at all. It is then left out of the map without a
    // warning, as 4000 shows.
    if (*x.line) m->WriteString(r, 3, x.line);
    r++;
  }
  auto lines = (*wb)->AddSheet("Lines");
  ASSERT_TRUE(lines);
  (*lines)->WriteString(1, 1, "Section");
  (*lines)->WriteString(1, 2, "Report line");
  std::vector<Line> want = {{"Bank USD", "CASH"}, {"Bank ZAR", "CASH"}, {"Debtors", "RECV"}, {"Equity", "NONWC"}};
  r = 2;
  // The full section names are written, and the codes in want must come back from them, so the
  // names have to be recognised in both directions.
  for (const Line& l : want) {
    (*lines)->WriteString(r, 1, SectionNames.at(l.Section));
    (*lines)->WriteString(r++, 2, l.Name);
  }
  auto bytes = (*wb)->Bytes();
  ASSERT_TRUE(bytes) << bytes.error().text();
  auto got = Import(*bytes, "paldbDEMO1");
  ASSERT_FALSE(got.error) << got.error->text();
  EXPECT_TRUE(got.warnings.empty());
  EXPECT_EQ(got.layout->Lines, want);
  EXPECT_EQ(got.layout->Map, (std::map<std::string, std::string>{
                                 {"1000", "Bank USD"}, {"1010", "Bank ZAR"}, {"3000/01", "Debtors"}, {"9000", "Equity"}}));
}

}  // namespace
}  // namespace lumeo::position
