/*
 * Checks how a liquidity statement becomes a list of report tables, and how the mapping of
 * accounts to report lines travels to a workbook and back. The statement tests build a position,
 * pass it to LiquidityTables and read titles, subtitles and cells, then write the same tables as
 * PDF and workbook. The mapping tests write a layout with MappingXLSX, look at it through openpyxl
 * and feed the bytes to position::Import, which gives either a layout with warnings or an error.
 * Further import tests use workbooks made by small Python scripts.
 */
#include <gtest/gtest.h>

#include "base/strings.h"
#include "export/liquidity.h"
#include "support/doccheck.h"
#include "xlsx/reader.h"

namespace lumeo::export_ {
namespace {

// A cell without text reads as an empty string, so a wrong kind of cell fails the comparison and
// does not crash the test.
std::string text(const Cell& c) { return c.text() ? *c.text() : std::string(); }
// A cell without an amount gives a figure that no expected value here uses, so it cannot pass for
// a real 0.
double amount(const Cell& c) { return c.amount() ? *c.amount() : -999999; }

// A statement with all its parts filled, plus the edge cases the next test looks for: an empty
// group note, a currency group without amounts, loans without accounts and payables without a
// summary. The test's expected figures depend on these values, so change both together.
position::Liquidity statementFixture() {
  position::Liquidity q;
  q.Database = "PALDBDEMO1";
  q.Company = "Demo Trading Ltd";
  q.Title = "Demo Group";
  q.Letterhead = {"1 High Street", "Harare"};
  q.Currency = "USD";
  q.Date = "2026-03-05";
  q.CompareDate = "2026-03-04";
  q.WeekFrom = "2026-03-02";
  q.DormantFrom = "2026-02-26";
  q.Rows = {{"H", "Liquid Assets - Cash & Bank", "CASH"},
            {"L", "Bank USD", "CASH", 1500, 1000, 500},
            {"T", "Total Cash", "CASH", 1500, 1000, 500},
            {"H", "Current Liabilities", "LIAB"},
            {"L", "Trade creditors", "LIAB", -700, -600, -100},
            {"P", "Working capital", "", 800, 400, 400}};
  q.Remarks = {{"Bank USD", "incl. deposit"}, {"Working capital", "after tax"}};
  q.GroupNotes = {{"CASH", "Rates rose"}, {"LIAB", ""}};
  q.Adjust = {{"Dividend due", -200}, {"Insurance refund", 50}};
  // The working capital of 800 with the two adjustments: 800 - 200 + 50 = 650.
  q.Adjusted = 650;
  q.Dormant = {{"1010", "Petty cash", 0, 12.5, 12.5}};
  q.Revenue = {"Revenue", 300, 900, {{"4000", "Sales", -900, 300, 900}}};
  q.Loans = {"Shareholder loans", 0, 0, {}};
  q.LoanLines = {"Loan A", "Loan B"};
  q.Drivers = {{"Cash", 500, "receipts"}, {"Creditors", -100, ""}};
  q.DriversOK = true;
  q.Notes = {"Working capital rose by 400.00."};
  q.FXHeld = {{"CASH", "Liquid Assets - Cash & Bank", {{"EUR", 100, 90, 110}, {"ZAR", 1000, 1000, 55}}},
              {"RECV", "Receivables", {}}};
  position::Ageing ar;
  ar.AsAt = "2026-03-05";
  // Six age bands that add up to the total, 100 + 50 + 25 = 175, as do the two rows below with 150
  // and 25.
  ar.Totals = {100, 50, 0, 0, 0, 25};
  ar.Total = 175;
  ar.Rows = {{"C001", "Alpha", {100, 50, 0, 0, 0, 0}, 150}, {"", "All other customers (5)", {0, 0, 0, 0, 0, 25}, 25}};
  ar.Summary = {{"Not yet due", 100, 1}, {"1-7 days", 50, 2}};
  ar.Note = "Three notes.";
  q.Ageing = ar;
  position::Ageing ap;
  ap.AsAt = "2026-03-05";
  ap.Totals = {-40, 0, 0, 0, 0, 0};
  ap.Total = -40;
  ap.Rows = {{"S01", "Supplier", {-40, 0, 0, 0, 0, 0}, -40}};
  q.Payables = ap;  // rows, no bands: the detail table alone
  return q;
}

// The order of the tables is part of what is checked, as the later checks pick them by index.
// Receivables give a summary and a detail table.
TEST(LiquidityTables, TheFullStatementInItsOrder) {
  auto q = statementFixture();
  auto t = LiquidityTables(q);
  std::vector<std::string> titles;
  for (const auto& x : t) titles.push_back(x.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Liquidity statement", "Foreign currency held", "Cash and bank below zero",
                                              "Dormant cash and bank accounts", "Revenue - today and week to date",
                                              "Shareholder loans - today and week to date",
                                              "What moved working capital", "Receivables ageing - summary",
                                              "Receivables ageing", "Payables ageing"}));
  for (const auto& x : t) {
    EXPECT_EQ(x.Footer, "Demo Group  \u00b7  Confidential") << x.Title;
    EXPECT_EQ(x.Subtitle.at(0), "Demo Group") << x.Title;
  }

  // The main table: headings come out in capitals, their notes follow directly below, and lines
  // are indented by three blanks while totals are not.
  const Table& s = t[0];
  EXPECT_TRUE(s.Landscape);
  EXPECT_EQ(s.Subtitle, (std::vector<std::string>{"Demo Group",
                                                  "As at Thursday 05 March 2026, compared with Wednesday 04 March "
                                                  "2026. Amounts in USD, as booked.",
                                                  "1 High Street", "Harare"}));
  EXPECT_EQ(s.Headers, (std::vector<std::string>{"", "05 Mar 2026", "04 Mar 2026", "Movement", "Remarks"}));
  EXPECT_EQ(s.Widths, (std::vector<double>{3.2, 1.3, 1.3, 1.3, 3}));
  std::vector<std::string> labels;
  for (const auto& r : s.Rows) labels.push_back(text(r[0]));
  // The LIAB heading's empty note adds no row.
  EXPECT_EQ(labels, (std::vector<std::string>{"LIQUID ASSETS - CASH & BANK", "   Note: Rates rose", "   Bank USD",
                                              "Total Cash", "CURRENT LIABILITIES", "   Trade creditors",
                                              "Working capital", "ADJUSTMENTS (typed, not in the ledger)",
                                              "   Dividend due", "   Insurance refund", "Adjusted working capital"}));
  // A heading row has a label only; its figures stay empty and are not shown as zero.
  EXPECT_TRUE(s.Rows[0][1].empty() && s.Rows[0][4].empty());
  EXPECT_EQ(amount(s.Rows[2][1]), 1500);
  EXPECT_EQ(amount(s.Rows[2][3]), 500);
  // Remarks are matched to their row by its label, so they reach lines and the position row alike;
  // a row without a remark gets an empty text.
  EXPECT_EQ(text(s.Rows[2][4]), "incl. deposit");
  EXPECT_EQ(text(s.Rows[3][4]), "");
  EXPECT_EQ(text(s.Rows[6][4]), "after tax");
  EXPECT_EQ(amount(s.Rows[8][1]), -200);
  // An adjustment belongs to the statement's date alone, so the comparison column stays empty.
  EXPECT_TRUE(s.Rows[8][2].empty());
  EXPECT_EQ(amount(s.Rows[10][1]), 650);
  EXPECT_EQ(s.Notes, q.Notes);

  const Table& fx = t[1];
  EXPECT_EQ(fx.Headers.back(), "USD as booked");
  ASSERT_EQ(fx.Rows.size(), 2u);  // the entry without amounts adds nothing
  EXPECT_EQ(text(fx.Rows[0][0]), "Liquid Assets - Cash & Bank");
  // The group's name stands on its first currency only and is blank on the rows after it.
  EXPECT_EQ(text(fx.Rows[1][0]), "");
  // The movement is worked out here from the two balances: 100 - 90 = 10 for EUR.
  EXPECT_EQ(amount(fx.Rows[0][4]), 10);
  EXPECT_EQ(amount(fx.Rows[1][5]), 55);

  // An empty list still gives its table, with a single row saying "None", so the reader sees that
  // there was nothing to report.
  EXPECT_EQ(text(t[2].Rows.at(0)[1]), "None");
  EXPECT_EQ(t[2].Rows.size(), 1u);
  EXPECT_EQ(t[3].Subtitle[1], "Not moved since Thursday 26 February 2026 (seven days).");
  EXPECT_EQ(text(t[3].Rows.at(0)[0]), "1010");

  const Table& rev = t[4];
  EXPECT_TRUE(rev.TotalsAsValues);
  EXPECT_EQ(rev.Subtitle[1], "Week from Monday 02 March 2026. Revenue shown as a positive figure.");
  ASSERT_TRUE(rev.Totals);
  // The first three columns describe the account, so the figures for today and the week start at
  // index 3.
  EXPECT_EQ(amount((*rev.Totals)[3]), 300);
  EXPECT_EQ(amount((*rev.Totals)[4]), 900);
  EXPECT_EQ(t[5].Subtitle[1], "Lines: Loan A, Loan B. Week from Monday 02 March 2026.");
  // Unlike the list of accounts below zero, this table gets no "None" row when it is empty.
  EXPECT_TRUE(t[5].Rows.empty());

  // The drivers are marked as adding up, so no warning is attached; the bare statement below shows
  // the other case.
  EXPECT_TRUE(t[6].Notes.empty());
  EXPECT_EQ(text(t[6].Rows.at(1)[2]), "");

  const Table& sum = t[7];
  // The count is written as text, while the amounts are numbers.
  EXPECT_EQ(text(sum.Rows.at(1)[2]), "2");
  EXPECT_EQ(amount((*sum.Totals)[1]), 175);
  const Table& ar = t[8];
  EXPECT_TRUE(ar.Landscape);
  EXPECT_EQ(ar.Subtitle[1], "As at Thursday 05 March 2026, by account, largest first, from the subledger. Three notes.");
  // Code and name are joined by a blank. A row without a code, like the one for all other
  // customers, shows the name alone, with no blank in front.
  EXPECT_EQ(text(ar.Rows.at(0)[0]), "C001 Alpha");
  EXPECT_EQ(text(ar.Rows.at(1)[0]), "All other customers (5)");
  // Column 0 is the name and 1 to 6 are the bands, so 6 is the last band and 7 the total.
  EXPECT_EQ(amount(ar.Rows.at(1)[6]), 25);
  EXPECT_EQ(amount((*ar.Totals)[7]), 175);
  // The ageing's note is added after the fixed text; payables have none here, which leaves the
  // blank at the end.
  EXPECT_EQ(t[9].Subtitle[1],
            "As at Thursday 05 March 2026, by account, largest first, from the subledger. Payables shown negative. ");
}

// Most of the statement is left unset to check the fallbacks: a title of blanks gives way to the
// company, a missing currency to the words "home currency", and a date that cannot be parsed is
// shown as it was given. Tables for foreign currency and ageing are left out when they have no
// figures, even though an entry or a note is present.
TEST(LiquidityTables, ABareStatementFallsBackOnCompanyAndHomeCurrency) {
  position::Liquidity q;
  q.Company = "Demo Trading Ltd";
  q.Title = "  ";
  q.Date = "31/12/2026";
  q.CompareDate = "2026-12-30";
  q.WeekFrom = "2026-12-28";
  q.FXHeld = {{"CASH", "Cash", {}}};
  position::Ageing empty;
  empty.Note = "Receivables ageing not shown: no table";
  q.Ageing = empty;
  auto t = LiquidityTables(q);
  ASSERT_EQ(t.size(), 6u);  // no foreign currency, no ageing
  EXPECT_EQ(t[1].Title, "Cash and bank below zero");
  EXPECT_EQ(t.back().Title, "What moved working capital");
  EXPECT_EQ(t[0].Footer, "Demo Trading Ltd  \u00b7  Confidential");
  EXPECT_EQ(t[0].Subtitle[1], "As at 31/12/2026, compared with Wednesday 30 December 2026. Amounts in the home "
                              "currency, as booked.");
  EXPECT_EQ(t[0].Headers[1], "31/12/2026");
  EXPECT_EQ(t[4].Subtitle[1], "Lines: . Week from Monday 28 December 2026.");
  // DriversOK is not set here, so the table carries the warning.
  EXPECT_EQ(t.back().Notes, (std::vector<std::string>{"The drivers do not add up to the movement in working capital: "
                                                      "check the control total on the daily position."}));

  // The same statement is used again with the company removed too. The footer then drops the name
  // together with its separating dot.
  q.Company = "";
  q.FXHeld = {{"CASH", "Cash", {{"EUR", 1, 1, 2}}}};
  t = LiquidityTables(q);
  EXPECT_EQ(t[0].Footer, "Confidential");
  EXPECT_EQ(t[1].Headers.back(), "Home as booked");
  EXPECT_EQ(t[1].Subtitle[1], "In its own currency, from the Klipboard ledger, with its home currency value as booked.");
}

// The same tables go through both writers. The PDF must show formatted amounts such as 650.00 and
// brackets for negatives, while the workbook holds the plain number 650.
TEST(LiquidityTables, WrittenAsPdfAndWorkbook) {
  LUMEO_NEEDS_LINUX_TOOLS();
  auto t = LiquidityTables(statementFixture());
  auto pdf = TablesPDF(t);
  ASSERT_TRUE(pdf) << pdf.error().text();
  auto book = TablesXLSX(t);
  ASSERT_TRUE(book) << book.error().text();
  testing::TempDir dir;
  std::string s = testing::PdfText(dir, *pdf, true);
  for (const char* want : {"Liquidity statement", "Adjusted working capital", "650.00", "(200.00)", "Rates rose",
                           "Foreign currency held", "All other customers (5)", "Payables ageing",
                           "Confidential"})
    EXPECT_NE(s.find(want), std::string::npos) << want;
  auto b = xlsx::Book::Open(*book);
  ASSERT_TRUE(b);
  // The workbook has one sheet for each table, in contrast to the PDF, where they follow one
  // another.
  EXPECT_EQ(b->Sheets().size(), t.size());
  auto rows = b->Rows("Report");
  ASSERT_TRUE(rows);
  bool found = false;
  // Rows may be shorter than the table is wide, so the length is checked before a cell is read.
  for (const auto& r : *rows)
    if (!r.empty() && r[0] == "Adjusted working capital") found = r.size() > 1 && r[1] == "650";
  EXPECT_TRUE(found);
}

// ---- The mapping workbook ----

position::Layout mappingFixture() {
  position::Layout l;
  l.Database = "PALDBDEMO1";
  l.Title = "Demo";
  l.Lines = {{"Bank USD", "CASH"}, {"Debtors", "RECV"}, {"Creditors", "LIAB"}};
  // Account 9999 is mapped on purpose although the ledger names used below do not contain it.
  l.Map = {{"1000", "Bank USD"}, {"1100", "Debtors"}, {"9999", "Creditors"}};
  return l;
}

// Prints the workbook as JSON: for each sheet the values, openpyxl's type letters, the filter
// range, whether A1 is bold, and the column widths. The tests can then compare whole sheets at
// once.
constexpr const char* kDumpMapping = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames}
for ws in wb.worksheets:
    out[ws.title] = {"rows": [[c.value for c in r] for r in ws.iter_rows()],
                     "types": [[c.data_type for c in r] for r in ws.iter_rows()],
                     "filter": ws.auto_filter.ref, "bold": ws["A1"].font.b,
                     "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.width}}
print(json.dumps(out))
)";

TEST(MappingXLSX, WritesBothSheetsAndReadsBackAsTheSameLayout) {
  auto l = mappingFixture();
  // 1000 and 1100 are in the ledger; 9999 is mapped but gone; 10 and 2000 are unmapped.
  std::map<std::string, std::string> names{{"1000", "Bank"}, {"1100", "Trade debtors"}, {"10", "Cash"}, {"2000", "VAT"}};
  // The sheet joins both sources: accounts of the ledger, mapped or not, and mapped accounts the
  // ledger no longer has. That keeps 9999 and its line, only without a description.
  auto bytes = MappingXLSX(l, names);
  ASSERT_TRUE(bytes) << bytes.error().text();
  LUMEO_CHECK_DOCUMENTS(*bytes);
  auto v = testing::OpenpyxlDump(kDumpMapping, *bytes);
  EXPECT_EQ(v["sheets"], base::Json::array({"Mapping", "Lines"}));
  EXPECT_EQ(v["Mapping"]["rows"], base::Json::parse(R"([["GL Number","Description","Report line"],
    ["10","Cash",null],["1000","Bank","Bank USD"],["1100","Trade debtors","Debtors"],["2000","VAT",null],
    ["9999",null,"Creditors"]])"));
  // Account numbers are stored as text and not as numbers, although they consist of digits.
  EXPECT_EQ(v["Mapping"]["types"][1][0], "s");
  // One header row and five accounts give A1:C6.
  EXPECT_EQ(v["Mapping"]["filter"], "A1:C6");
  EXPECT_TRUE(v["Mapping"]["bold"].get<bool>());
  EXPECT_NEAR(v["Mapping"]["widths"]["A"].get<double>(), 14.71, 0.01);
  EXPECT_NEAR(v["Mapping"]["widths"]["B"].get<double>(), 52.71, 0.01);  // B and C share one entry
  // The layout holds short section codes such as CASH; the sheet shows their full names, which the
  // import turns back into codes.
  EXPECT_EQ(v["Lines"]["rows"], base::Json::parse(R"([["Section","Report line"],
    ["Liquid Assets - Cash & Bank","Bank USD"],["Liquid Assets - Receivables and other assets","Debtors"],
    ["Current Liabilities","Creditors"]])"));
  EXPECT_NEAR(v["Lines"]["widths"]["A"].get<double>(), 44.71, 0.01);

  // The way back must lose nothing that the workbook holds: lines, their order and the whole map
  // including 9999. The title and mode are not written to it, so they come back empty.
  auto back = position::Import(*bytes, "PALDBDEMO1");
  ASSERT_FALSE(back.error) << back.error->text();
  EXPECT_TRUE(back.warnings.empty());
  EXPECT_EQ(back.layout->Lines, l.Lines);
  EXPECT_EQ(back.layout->Map, l.Map);
  EXPECT_EQ(back.layout->Title, "");
  EXPECT_EQ(back.layout->Mode, "");
}

// With an empty layout the Mapping sheet still lists the accounts, ready to be filled in, and
// Lines has just its headings. Importing that file unchanged is refused, so it cannot stand in for
// a mapping.
TEST(MappingXLSX, ACompanyWithoutLayoutListsEveryAccountUnmapped) {
  LUMEO_NEEDS_LINUX_TOOLS();
  position::Layout none;
  auto bytes = MappingXLSX(none, {{"1000", "Bank"}, {"2000", "VAT"}});
  ASSERT_TRUE(bytes) << bytes.error().text();
  auto v = testing::OpenpyxlDump(kDumpMapping, *bytes);
  EXPECT_EQ(v["Mapping"]["rows"],
            base::Json::parse(R"([["GL Number","Description","Report line"],["1000","Bank",null],["2000","VAT",null]])"));
  EXPECT_EQ(v["Lines"]["rows"], base::Json::parse(R"([["Section","Report line"]])"));
  // Nothing mapped: the workbook cannot come back as it is.
  auto back = position::Import(*bytes, "PALDBDEMO1");
  ASSERT_TRUE(back.error);
  EXPECT_EQ(back.error->text(), "no accounts were mapped - check the Mapping sheet");
}

// A workbook that a user made in a spreadsheet program: titles above the headers, section names in
// lower case, an unknown section and a line missing from "Lines".
TEST(MappingImport, ReadsAWorkbookWrittenElsewhere) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  // The accounts mix a number with texts, one line name has a blank at its end and another is in
  // lower case, and 1300 has no line at all. The headings also differ in wording and order from
  // those MappingXLSX writes.
  std::string py = dir.Write("make.py", R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Mapping"
ws.append(["Treasury mapping"])
ws.append([])
ws.append(["Account", "Description", "Line"])
ws.append([1000, "Bank", "Bank USD "])
ws.append(["1100", "Debtors", "debtors"])
ws.append(["1200", None, "Loans"])
ws.append(["1300", "Blank line"])
li = wb.create_sheet("Lines")
li.append(["Report line", "Section"])
li.append(["Bank USD", "liquid assets - cash & bank"])
li.append(["Debtors", "recv"])
li.append(["Other", "Bank"])
wb.save(sys.argv[1])
)");
  std::string path = dir.Path("made.xlsx");
  testing::Run(std::string(testing::kPython) + " " + py + " " + path);
  auto r = position::Import(testing::ReadFile(path), "PALDBDEMO1");
  ASSERT_FALSE(r.error) << r.error->text();
  // A section is accepted by full name in any case here, or by its code, as "recv" shows. "Bank"
  // is neither, so Other goes to NONWC, and Loans is added at the end because only Mapping uses
  // it.
  EXPECT_EQ(r.layout->Lines, (std::vector<position::Line>{{"Bank USD", "CASH"}, {"Debtors", "RECV"},
                                                          {"Other", "NONWC"}, {"Loans", "NONWC"}}));
  // The number 1000 becomes the text "1000", "Bank USD " loses its blank, and "debtors" takes the
  // spelling from Lines. 1300 is left out, and no warning is given for it.
  EXPECT_EQ(r.layout->Map, (std::map<std::string, std::string>{{"1000", "Bank USD"}, {"1100", "Debtors"},
                                                               {"1200", "Loans"}}));
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "line \"Other\": section \"Bank\" not recognised, put under Non Working Capital Items",
                            "line \"Loans\" is used in Mapping but not listed on Lines - added under Non Working "
                            "Capital Items"}));
}

TEST(MappingImport, RefusesWhatItCannotRead) {
  LUMEO_NEEDS_LINUX_TOOLS();
  testing::TempDir dir;
  std::string py = dir.Write("make.py", R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = sys.argv[2]
for i in range(int(sys.argv[3])):
    ws.append(["title %d" % i])
ws.append(["GL Number", "Description", "Report line"])
ws.append(["1000", "Bank", "Bank"])
wb.save(sys.argv[1])
)");
  // Makes a workbook with the given sheet name and number of title rows above the headers, then
  // imports it. Both values go into the file name, so one call does not overwrite another's file.
  auto make = [&](const std::string& sheet, int titleRows) {
    std::string path = dir.Path(sheet + std::to_string(titleRows) + ".xlsx");
    testing::Run(std::string(testing::kPython) + " " + py + " " + path + " " + sheet + " " + std::to_string(titleRows));
    return position::Import(testing::ReadFile(path), "PALDBDEMO1");
  };
  EXPECT_FALSE(make("Mapping", 9).error);  // headers in row 10 are still found
  // Ten title rows put the headers in row 11, one past the last row that is searched, so the
  // columns count as missing.
  auto r = make("Mapping", 10);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "sheet \"Mapping\" needs the columns GL Number and Report line");
  // The sheet is found by its name: correct columns under another name do not help.
  r = make("Accounts", 0);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->text(), "the workbook needs a sheet called \"Mapping\" (GL Number, Description, Report line)");
  r = position::Import("PK not a zip", "PALDBDEMO1");
  ASSERT_TRUE(r.error);
  // Only the start of the message is compared; the rest is detail about why the bytes could not be
  // opened.
  EXPECT_TRUE(r.error->text().starts_with("not an Excel workbook (.xlsx): ")) << r.error->text();
}

}  // namespace
}  // namespace lumeo::export_
