// The stock reports read through the driver. The sample companies on the shared stand-in are
// checked against figures of independent queries written here (and the stock account of the
// books, which the generator keeps equal to stock at cost); a small company of the test's own, on
// a server of its own, holds the edge cases, with the figures worked out by hand below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/strings.h"
#include "kdb/client.h"
#include "server/stock.h"
#include "stock/stock.h"
#include "store/file.h"
#include "support/hosted_sample.h"
#include "support/own_companies.h"
#include "support/settings_file.h"
#include "support/temp_env.h"

namespace lumeo::stock {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::SampleCtx;

// A UTC time for the given date, at midnight unless an hour is given.
base::Time utc(int y, int m, int d, int h = 0) { return base::Time::UTC(base::FromCivil({y, m, d, h}, 0)); }

// Runs a query that gives a single figure. A failed query is recorded as a test failure and yields
// -1, so the test goes on; a NULL, such as SUM over no rows, is read as -1 too, and so does not
// pass for a true nought.
double one(kdb::Client& c, const std::string& sql) {
  auto row = c.M.QueryRow(SampleCtx(), sql);
  EXPECT_TRUE(row) << sql << ": " << (row ? "" : row.error().text());
  return row ? row->GetOr<double>(0, -1) : -1;
}

// ---- the sample companies ---------------------------------------------------------------------

class SampleBooks : public testsupport::HostedSampleTest {
 protected:
  // Detects the mapping of one company with the fixture's settings store. EXPECT is used because
  // ASSERT cannot return from a function with a result; after a failure the caller gets an empty
  // Mapping, and its own checks then fail without a crash.
  Mapping detect(const char* db) {
    auto m = Detect(SampleCtx(), client_->M, store_.get(), db);
    EXPECT_TRUE(m) << m.error().text();
    return m ? *m : Mapping{};
  }
};

TEST_F(SampleBooks, DataUsedOfBothCompanies) {
  // and of the books with only the columns the program is documented to read
  for (const char* db : {"paldbDEMO1", "paldbDEMO2", "paldbSTRICT"}) {
    // Adds the company's name to failures in the loop, which would otherwise look alike for all
    // three databases.
    SCOPED_TRACE(db);
    Mapping m = detect(db);
    EXPECT_TRUE(m.StockOK);
    EXPECT_TRUE(m.SalesOK);
    EXPECT_EQ(m.ItemTable, "tblInv");
    EXPECT_EQ(m.LocTable, "tblInvExt");
    EXPECT_EQ(m.SaleTable, "tblInvoiceDocDT");
    EXPECT_EQ(m.HeadTable, "tblInvoiceDoc");
    EXPECT_EQ(m.Item.at("Cost"), "decAvgCost");  // the probe keeps it over decLastCost
    // The role is filled by a bit column: 1 marks a service, which the position report leaves out.
    EXPECT_EQ(m.Item.at("Kind"), "bitService");
    EXPECT_EQ(m.Sale.at("Cost"), "decCost");
    EXPECT_EQ(m.Head.at("Date"), "dteJournalDate");
    EXPECT_EQ(m.Head.at("Customer"), "strCustID");
    EXPECT_EQ(m.Head.at("Rep"), "strSalesName");
    EXPECT_THAT(m.Missing, IsEmpty());
    EXPECT_EQ(m.Columns.at("tblInvExt"),
              (Strings{"strPartNumber", "strLocation", "decQtyOnHand", "decQtyOnOrder", "decAvgCost"}));
    // The header records the document type and no credit types are set yet.
    EXPECT_THAT(m.Warnings, ElementsAre(HasSubstr("Credit notes are taken off sales only if")));
  }
  auto tables = FindTables(SampleCtx(), client_->M, "paldbDEMO1");
  ASSERT_TRUE(tables) << tables.error().text();
  // Counted by a plain query, so that the row count FindTables reports is checked against the
  // table itself.
  int64_t lines = int64_t(one(*client_, "SELECT COUNT(*) FROM paldbDEMO1.dbo.tblInvoiceDocDT"));
  bool seen = false;
  for (const TableHit& t : *tables) {
    if (t.Table != "tblInvoiceDocDT") continue;
    seen = true;
    EXPECT_EQ(t.Rows, lines);
    EXPECT_THAT(t.Columns, HasSubstr("lngLineID, strInvDocID, strPartNumber, decQuantity"));
  }
  // Without this the loop would pass when the table is not among the hits at all.
  EXPECT_TRUE(seen);
  EXPECT_EQ(tables->front().Table, "tblInvoiceDocDT");  // the busiest first
  // A name that cannot be a database has to come back as an error, not as an empty list.
  EXPECT_FALSE(FindTables(SampleCtx(), client_->M, " - "));
}

TEST_F(SampleBooks, PositionCoverAndProfitAgreeWithIndependentQueries) {
  // and for the books with only the columns the program is documented to read
  for (const std::string db : {"paldbDEMO1", "paldbSTRICT"}) {
    SCOPED_TRACE(db);
    Mapping m = detect(db.c_str());
    // The service items, for use with NOT IN below. A NULL in this list would make NOT IN match
    // nothing, and the sum would then be empty.
    const std::string svc = "(SELECT strPartNumber FROM " + db + ".dbo.tblInv WHERE bitService = 1)";

    // Stock position: every stock line at its location's cost, else the item's.
    Position p = StockPosition(SampleCtx(), client_->M, m, {}).value();
    // Rounds every line to cents before adding, as the report does. Rounding the sum instead can
    // differ: three lines of 0.333 give 0.99 this way and 1.00 the other.
    double value = one(*client_,
                       "SELECT SUM(ROUND(e.decQtyOnHand * CASE WHEN e.decAvgCost <> 0 THEN e.decAvgCost ELSE "
                       "i.decAvgCost END, 2)) FROM " + db + ".dbo.tblInvExt e LEFT JOIN " + db + ".dbo.tblInv i ON "
                       "i.strPartNumber = e.strPartNumber WHERE e.strPartNumber NOT IN " + svc);
    EXPECT_NEAR(p.Total, value, 0.001);
    // Keeps the comparison above from passing on two empty results.
    EXPECT_GT(p.Total, 1000);
    EXPECT_EQ(p.Negative, int(one(*client_, "SELECT COUNT(*) FROM " + db + ".dbo.tblInvExt WHERE decQtyOnHand < 0")));
    // The query alone would also agree on nought; the fixed 2 makes sure the sample has negative
    // lines to count.
    EXPECT_EQ(p.Negative, 2);
    EXPECT_THAT(p.Locations, ElementsAre("BYO", "HRE"));
    double byLoc = 0;
    for (const NameValue& v : p.ByLocation) byLoc += v.Value;
    EXPECT_NEAR(byLoc, p.Total, 0.001);
    // The filter's first entry is the location, matched in any case: "hre" finds the lines stored
    // as HRE.
    Position hre = StockPosition(SampleCtx(), client_->M, m, {"hre", "", "", ""}).value();
    for (const PosRow& r : hre.Rows) EXPECT_EQ(r.Location, "HRE");
    EXPECT_LT(hre.Total, p.Total);

    // Cover over the 90 days before the books' last day (as of the day after it), every day counted.
    Cover cv = SalesCover(SampleCtx(), client_->M, m, utc(2026, 12, 19, 9), 90, {}, false, 14).value();
    // The window ends the day before the date given. From 20 September that is 11 + 31 + 30 + 18 =
    // 90 days, with 18 December as the last.
    EXPECT_EQ(cv.From, "2026-09-20");
    EXPECT_EQ(cv.To, "2026-12-18");
    EXPECT_EQ(cv.Days, 90);
    // Each line's quantity sold less returns, against the lines of the invoices not voided.
    auto byItem = client_->M.Query(
        SampleCtx(),
        "SELECT UPPER(l.strPartNumber) + '@' + UPPER(l.strLocation), SUM(l.decQuantity) FROM " + db + ".dbo.tblInvoiceDocDT l "
        "JOIN " + db + ".dbo.tblInvoiceDoc d ON d.strInvDocID = l.strInvDocID WHERE d.bitVoid = 0 AND d.dteJournalDate >= "
        "'20260920' AND d.dteJournalDate < '20261219' GROUP BY UPPER(l.strPartNumber) + '@' + UPPER(l.strLocation)");
    ASSERT_TRUE(byItem) << byItem.error().text();
    // Keyed by code and location in upper case, because the report may show another spelling than
    // the sales line has. Quantities are added with their signs, so returns come off without any
    // credit types being set.
    std::map<std::string, double> want;
    for (const kdb::Row& r : *byItem) want[r.GetOr<std::string>(0, "")] = r.GetOr<double>(1, 0);
    int sold = 0;
    for (const CoverRow& r : cv.Rows) {
      auto it = want.find(base::ToUpper(r.Code) + "@" + base::ToUpper(r.Location));
      // A row without sales lines in the window must show nought, so a key not found counts as 0.
      EXPECT_NEAR(r.Sold, it == want.end() ? 0 : it->second, 0.0001) << r.Code << "@" << r.Location;
      if (r.Sold > 0) sold++;
    }
    // Makes sure the loop compared real sales and not just noughts with noughts.
    EXPECT_GT(sold, 10);
    EXPECT_GT(cv.Low + cv.Slow + cv.Over, 0);

    // Profit of November: sales and cost per unit of the lines of invoices not voided.
    Profit pr = SalesProfit(SampleCtx(), client_->M, m, utc(2026, 11, 1), {}, utc(2026, 11, 30)).value();
    // The basis decides how decCost is used: with UNIT it is multiplied by the quantity, as in the
    // cost query below, and with LINE it would be the cost of the whole line.
    EXPECT_EQ(m.CostBasis, "UNIT");
    EXPECT_THAT(m.Notes, Contains(HasSubstr("cost on sales lines (decCost) read as a per-unit figure")));
    // Shared tail of the queries below. It ends inside the WHERE clause so that a further AND can
    // be added, and its upper bound is the first day left out, so sales at any hour of 30 November
    // count.
    const std::string nov =
        " FROM " + db + ".dbo.tblInvoiceDocDT l JOIN " + db + ".dbo.tblInvoiceDoc d ON d.strInvDocID = l.strInvDocID "
        "LEFT JOIN " + db + ".dbo.tblInv i ON i.strPartNumber = l.strPartNumber "
        "WHERE d.bitVoid = 0 AND d.dteJournalDate >= '20261101' AND d.dteJournalDate < '20261201'";
    // The raw sum is rounded to cents first; the tolerance of 0.001 then still catches a
    // difference of one cent.
    EXPECT_NEAR(pr.Sales, std::round(one(*client_, "SELECT SUM(l.decLineTotExc)" + nov) * 100) / 100, 0.001);
    EXPECT_NEAR(pr.Cost, std::round(one(*client_, "SELECT SUM(l.decQuantity * l.decCost)" + nov) * 100) / 100, 0.001);
    // Gross profit is taken from the two rounded totals, so that the three printed figures add up.
    EXPECT_NEAR(pr.GP, std::round((pr.Sales - pr.Cost) * 100) / 100, 0.001);
    // Litres are the quantities of items whose selling unit is one of the spellings for litre;
    // other units add nothing.
    EXPECT_NEAR(pr.Litres,
                one(*client_, "SELECT SUM(l.decQuantity)" + nov + " AND UPPER(i.strSellUnit) IN ('L', 'LTR', 'LITRE')"),
                0.0001);
    // Days without a sale get no row, so the count is that of distinct journal dates.
    EXPECT_EQ(int(pr.Days.size()), int(one(*client_, "SELECT COUNT(DISTINCT CAST(d.dteJournalDate AS date))" + nov)));
    double daySales = 0;
    for (const DayRow& d : pr.Days) daySales += d.Sales;
    // Each day is rounded on its own, so the sum may drift from the total; a cent a day is allowed
    // for that.
    EXPECT_NEAR(daySales, pr.Sales, 0.01 * pr.Days.size());
    EXPECT_GT(pr.NoCost, 0);  // the service items carry no cost
  }
}

TEST_F(SampleBooks, RunsAndFilesOfTheScreens) {
  server::stockQuery q;
  q.DB = "paldbDEMO1";
  q.Report = "POSITION";
  // The result is a pair: the run, with the report and its figures, and the document with the
  // title and subtitle that the file is made from.
  auto pos = server::runStock(SampleCtx(), *client_, utc(2026, 12, 18, 12), q);
  ASSERT_TRUE(pos) << pos.error().text();
  // The run holds the report as a variant, and std::get throws if the wrong kind of report came
  // back.
  const auto& p = std::get<Position>(pos->first.report);
  EXPECT_EQ(p.Company, "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(p.HomeCur, "USD");
  EXPECT_EQ(pos->second.Title, "Stock position - Demo Trading (Pvt) Ltd");
  EXPECT_EQ(pos->second.Subtitle.at(0), "Quantity and value on hand as at 18 Dec 2026, at cost, in USD.");
  // The books keep their stock account at stock at cost.
  ASSERT_TRUE(pos->first.glInventory);
  EXPECT_NEAR(*pos->first.glInventory, p.Total, 0.01);
  for (const char* format : {"PDF", "xls"}) {
    // Gives the file's contents and its extension, so both can be checked without writing to disk.
    auto file = server::stockFile(pos->first, format, pos->second);
    ASSERT_TRUE(file) << file.error().text();
    EXPECT_EQ(file->second, std::string(format) == "PDF" ? ".pdf" : ".xlsx");
    EXPECT_TRUE(file->first.starts_with(std::string(format) == "PDF" ? "%PDF" : "PK"));
  }

  // The same query object is used again: the company stays, and the fields set here replace or add
  // to the rest.
  q.Report = "PROFIT";
  q.Group = "customer";
  q.From = "2026-11-30";
  q.To = "2026-11-01";  // given backwards: turned round
  auto pr = server::runStock(SampleCtx(), *client_, utc(2026, 12, 18, 12), q);
  ASSERT_TRUE(pr) << pr.error().text();
  const auto& profit = std::get<Profit>(pr->first.report);
  EXPECT_EQ(profit.From, "2026-11-01");
  EXPECT_EQ(profit.To, "2026-11-30");
  EXPECT_EQ(pr->second.Title, "Gross profit by customer - Demo Trading (Pvt) Ltd");
  // In a grouped run the main document is the table by customer, and the ordinary sales profit
  // table travels beside it as groupTable.
  ASSERT_TRUE(pr->first.groupTable);
  EXPECT_EQ(pr->first.groupTable->Title, "Sales profit - Demo Trading (Pvt) Ltd");
  // The second table is for the files; the answer sent to the screen leaves it out, as the route
  // test also expects.
  EXPECT_FALSE(pr->first.answer().contains("groupTable"));
  double groups = 0;
  bool named = false;
  // The comma joins both steps into the one statement of the loop: adding up the sales and noting
  // whether some group has a name.
  for (const GroupRow& g : profit.Groups) groups += g.Sales, named = named || !g.Name.empty();
  EXPECT_NEAR(groups, profit.Sales, 0.01 * profit.Groups.size());
  EXPECT_TRUE(named);
  // One row for each day and no total row among them.
  EXPECT_EQ(server::profitDayTable(profit).Rows.size(), profit.Days.size());
  // An empty format is accepted as well and must still give a file.
  auto xlsx = server::stockFile(pr->first, "", pr->second);
  ASSERT_TRUE(xlsx) << xlsx.error().text();

  q.Report = "NONE";
  auto bad = server::runStock(SampleCtx(), *client_, utc(2026, 12, 18, 12), q);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown stock report \"NONE\"");
}

// ---- a company of the test's own ----------------------------------------------------------------

const char* kEdge =
    "USE paldbStk;\n"
    "CREATE TABLE tblInv (strPartNumber nvarchar(30) NOT NULL, strDescription nvarchar(100), strCategory "
    "nvarchar(30), strSellUnit nvarchar(10), bitService bit NOT NULL, decAvgCost decimal(19,4) NOT NULL, "
    "decQtyOnHand decimal(19,4) NOT NULL, decQtyOnOrder decimal(19,4) NOT NULL);\n"
    "INSERT INTO tblInv VALUES (N'A1', N'Widget', N'HW', N'EA', 0, 2.5, 5, 0), (N'A2', N'No cost', N'HW', N'EA', 0, 0, "
    "4, 0), (N'A3', N'On order only', N'HW', N'EA', 0, 1, 0, 3), (N'A4', N'Two places', N'HW', N'EA', 0, 1, 0, 0), "
    "(N'a1 ', N'Widget again', N'HW', N'EA', 0, 2.5, 5, 0), (N'S1', N'Fitting', N'SERVICE', N'EA', 1, 0, 0, 0), "
    "(N'F1', N'Diesel', N'FUEL', N'Ltr.', 0, 1.2, 0, 0), (N'P1', N'Third', N'R', N'EA', 0, 0.333, 1, 0), "
    "(N'P2', N'Third', N'R', N'EA', 0, 0.333, 1, 0), (N'P3', N'Third', N'R', N'EA', 0, 0.333, 1, 0);\n"
    "CREATE TABLE tblInvExt (strPartNumber nvarchar(30) NOT NULL, strLocation nvarchar(10), decQtyOnHand "
    "decimal(19,4) NOT NULL, decQtyOnOrder decimal(19,4) NOT NULL, decAvgCost decimal(19,4) NOT NULL);\n"
    "INSERT INTO tblInvExt VALUES (N'A1', N'MAIN', 5, 0, 0), (N'A2', N'MAIN', 4, 0, 0), (N'A3', N'MAIN', 0, 3, 0), "
    "(N'A4', N'MAIN', 2, 0, 0), (N'A4', N'BYO', -2, 0, 0), (N'S1', N'SVC', 9, 0, 0), (N'Z9', N'MAIN', 1, 0, 3), "
    "(N'P1', N'THIRD', 1, 0, 0), (N'P2', N'THIRD', 1, 0, 0), (N'P3', N'THIRD', 1, 0, 0), (N'A1', N'ZERO', 0, 0, 0);\n"
    "CREATE TABLE tblInvoiceDoc (strInvDocID nvarchar(20) NOT NULL, dteJournalDate datetime NOT NULL, strCustID "
    "nvarchar(20), intDocType int NOT NULL, bitVoid bit NOT NULL, strSalesName nvarchar(30));\n"
    "INSERT INTO tblInvoiceDoc VALUES (N'D1', '20260302 10:00', N'C1', 1, 0, N'R1'), (N'D2', '20260303 11:00', NULL, 1, "
    "0, N'R1'), (N'D3', '20260303 15:30', N'C1', 3, 0, NULL), (N'D4', '20260303 16:00', N'C1', 1, 1, N'R1');\n"
    "CREATE TABLE tblInvoiceDocDT (strInvDocID nvarchar(20) NOT NULL, strPartNumber nvarchar(30) NOT NULL, "
    "decQuantity decimal(19,4) NOT NULL, decLineTotExc decimal(19,4) NOT NULL, decCost decimal(19,4) NOT NULL, "
    "strLocation nvarchar(10));\n"
    "INSERT INTO tblInvoiceDocDT VALUES (N'D1', N'A1', 4, 40, 2.5, N'MAIN'), (N'D1', N'F1', 1000, 1500, 1.2, N'MAIN'), "
    "(N'D1', N'S1', 1, 30, 0, N'MAIN'), (N'D2', N'A2', 5, 50, 0, N'MAIN'), (N'D3', N'A1', 1, 10, 2.5, N'MAIN'), "
    "(N'D4', N'A1', 100, 1000, 2.5, N'MAIN');\n"
    "USE master;";

// Runs the reports on the small company defined by kEdge, whose rows are few enough to work out
// each figure by hand. The credit type is stored before detection, and each test starts from the
// resulting mapping m_.
class Edge : public testsupport::OwnCompaniesTest<Edge> {
 public:
  // This and Companies are public and static because the base, a template over Edge, takes them
  // from the class.
  static constexpr const char* kProfile = "edge";
  // The database is created by a statement of its own, since kEdge opens with USE paldbStk and
  // needs it to exist. kEdge ends with USE master, so the connection is not left inside the
  // company.
  static std::vector<std::string> Companies() { return {"CREATE DATABASE paldbStk", kEdge}; }

 protected:
  void SetUp() override {
    store_ = testsupport::OpenSettings(tmp_, "EDGE|EDGE");
    ASSERT_TRUE(store_);
    // Must come before Detect, which reads the store. Without it document D3, of type 3, would not
    // be known as a credit note, and detection would warn about that.
    ASSERT_TRUE(store_->SetSchemaMap(SampleCtx(), "paldbStk", "ST_SALE", "CREDITTYPES", "3"));
    auto m = Detect(SampleCtx(), client_->M, store_.get(), "paldbStk");
    ASSERT_TRUE(m) << m.error().text();
    m_ = *m;
  }

  // Declared before store_, because members are destroyed in reverse order and the settings file
  // lies in this directory.
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<store::File> store_;
  // Tests that need a broken mapping change a copy, so that m_ stays as detected.
  Mapping m_;
};

// Finds a line by exact code and location, so the spelling matters: "a1" is found where "A1" is
// not. Returns nullptr when there is no such line; the pointer leads into p.Rows and is good only
// while p is.
const PosRow* line(const Position& p, const std::string& code, const std::string& loc) {
  for (const PosRow& r : p.Rows)
    if (r.Code == code && r.Location == loc) return &r;
  return nullptr;
}

TEST_F(Edge, StockPositionLines) {
  EXPECT_THAT(m_.Warnings, IsEmpty());  // credit types are set
  Position p = StockPosition(SampleCtx(), client_->M, m_, {}).value();
  // a1 (another spelling of A1) replaced A1 in the item list; its description shows.
  ASSERT_NE(line(p, "a1", "MAIN"), nullptr);
  // The list holds A1 and then "a1 ", which are one item once trimmed and compared without case.
  // The later row wins, and the stock line stored as A1 takes its spelling.
  EXPECT_EQ(line(p, "a1", "MAIN")->Desc, "Widget again");
  EXPECT_DOUBLE_EQ(line(p, "a1", "MAIN")->Cost, 2.5);  // the location's nil cost falls back to the item's
  // 5 on hand at 2.5.
  EXPECT_DOUBLE_EQ(line(p, "a1", "MAIN")->Value, 12.5);
  // Nil at the location and in the item list alike, so there is no cost to fall back to: the line
  // stays, with no value, and is counted in NoCost.
  EXPECT_DOUBLE_EQ(line(p, "A2", "MAIN")->Value, 0);
  ASSERT_NE(line(p, "A3", "MAIN"), nullptr);  // on order only
  EXPECT_DOUBLE_EQ(line(p, "A3", "MAIN")->OnOrder, 3);
  // The part has a stock line but no row in tblInv. It is still valued, at its location's own cost
  // of 3.
  EXPECT_EQ(line(p, "Z9", "MAIN")->Desc, "(not in item list)");
  EXPECT_EQ(p.Rows.front().Code, "Z9");  // no category sorts first
  // Has 9 on hand, but bitService is 1, so it is no stock line.
  EXPECT_EQ(line(p, "S1", "SVC"), nullptr);
  // Nothing on hand and nothing on order, so the line is dropped.
  EXPECT_EQ(line(p, "a1", "ZERO"), nullptr);
  EXPECT_EQ(p.NoCost, 1);    // A2
  EXPECT_EQ(p.Negative, 1);  // A4 at BYO
  EXPECT_EQ(p.Items, 7);     // a1, A2, A4 (at MAIN only), Z9, P1, P2, P3
  // ZERO is offered although its line was dropped, while SVC is not, as it holds nothing but a
  // service item.
  EXPECT_THAT(p.Locations, ElementsAre("BYO", "MAIN", "THIRD", "ZERO"));
  EXPECT_THAT(p.Categories, ElementsAre("HW", "R"));
  // 12.50 + 0 + 2 - 2 + 3 + three lines of 0.333 rounded each to 0.33
  EXPECT_DOUBLE_EQ(p.Total, 16.49);
  ASSERT_EQ(p.ByLocation.size(), 3u);  // ZERO has no line
  EXPECT_EQ(p.ByLocation[2].Name, "THIRD");
  // Three times 0.33. Rounding after the sum would turn 0.999 into 1.00.
  EXPECT_DOUBLE_EQ(p.ByLocation[2].Value, 0.99);
  EXPECT_THAT(p.Notes, ElementsAre("Quantities are as they stand now in Klipboard. Value = quantity on hand x cost "
                                   "(tblInvExt.decAvgCost, or tblInv.decAvgCost where that is nil)."));
  // The 9 are a1, A2, A3, Z9, A4 at its two places and P1 to P3; the one without a cost is A2.
  EXPECT_THAT(p.Warnings, ElementsAre(HasSubstr("1 of 9 stock lines have no cost in the column VORA Lumeo reads (cost (")));

  Position main = StockPosition(SampleCtx(), client_->M, m_, {"main", "hw", "", ""}).value();
  for (const PosRow& r : main.Rows) EXPECT_EQ(r.Location, "MAIN");
  // Z9 is at MAIN too but has no category, so the category filter drops it.
  EXPECT_EQ(main.Rows.size(), 4u);  // a1, A2, A3, A4
  // The list to choose from stays complete under a filter, so another location can still be
  // picked.
  EXPECT_THAT(main.Locations, ElementsAre("BYO", "MAIN", "THIRD", "ZERO"));

  // A mapping without stock data has to be refused, with the missing roles named, before figures
  // are made from it.
  Mapping off = m_;
  off.StockOK = false;
  off.Missing = {"tblInv.Code"};
  auto refused = StockPosition(SampleCtx(), client_->M, off, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "stock data not found for paldbStk: tblInv.Code - see the Data used panel");
}

TEST_F(Edge, CoverLines) {
  Cover c = SalesCover(SampleCtx(), client_->M, m_, utc(2026, 3, 4, 10), 30, {}, false, 14).value();
  EXPECT_EQ(c.From, "2026-02-02");
  EXPECT_EQ(c.To, "2026-03-03");
  EXPECT_EQ(c.Days, 30);
  // Each row becomes one text, so a single comparison covers the order, the status, the cover and
  // the date of the last sale. "-" stands for a row with no cover figure.
  std::vector<std::string> got;
  for (const CoverRow& r : c.Rows)
    got.push_back(r.Code + "@" + r.Location + " " + r.Status + " " + (r.Cover ? fmt::format("{:.1f}", *r.Cover) : "-") +
                  " " + r.LastSale);
  // Cover is the quantity on hand over the sales per day: A2 has 4 and sold 5 in 30 days, giving
  // 24.0; a1 has 5 and sold 3, giving 50.0. F1 has no stock line at all and appears through its
  // sales, with cover 0.0, below the threshold of 14. A4 at BYO, with -2 on hand, and A3, on order
  // only, have no sale and get no row.
  EXPECT_THAT(got, ElementsAre("F1@MAIN Low cover 0.0 2026-03-02", "A2@MAIN OK 24.0 2026-03-03",
                               "a1@MAIN OK 50.0 2026-03-03", "A4@MAIN Slow: no sale - ", "P1@THIRD Slow: no sale - ",
                               "P2@THIRD Slow: no sale - ", "P3@THIRD Slow: no sale - ", "Z9@MAIN Slow: no sale - "));
  EXPECT_DOUBLE_EQ(c.Rows[2].Sold, 3);  // 4 sold, 1 credited, the void invoice left out
  EXPECT_DOUBLE_EQ(c.Rows[2].PerDay, 0.1);
  // 5 sold over 30 days is 0.1667, shown to three decimals.
  EXPECT_DOUBLE_EQ(c.Rows[1].PerDay, 0.167);
  EXPECT_EQ(c.Low, 1);
  EXPECT_EQ(c.Slow, 5);
  // A4 at MAIN 2, P1 to P3 at 0.33 each and Z9 3 make 5.99.
  EXPECT_DOUBLE_EQ(c.SlowValue, 5.99);
  EXPECT_EQ(c.Over, 0);
  EXPECT_EQ(c.Notes.size(), 1u);  // locations are compared

  // A Sunday as the one day, trading days only: nothing counted, everything with stock is slow.
  Cover sunday = SalesCover(SampleCtx(), client_->M, m_, utc(2026, 3, 2, 10), 1, {}, true, 14).value();
  // With no day counted there is no daily rate to divide by, so the status must not depend on one.
  EXPECT_EQ(sunday.Days, 0);
  for (const CoverRow& r : sunday.Rows) EXPECT_EQ(r.Status, "Slow: no sale") << r.Code;
}

TEST_F(Edge, ProfitTotalsItemsDaysAndGroups) {
  Profit p = SalesProfit(SampleCtx(), client_->M, m_, utc(2026, 3, 2), {}, utc(2026, 3, 3)).value();
  EXPECT_EQ(m_.CostBasis, "UNIT");
  // D1 brings 40 + 1500 + 30 and D2 50; D3 is a credit note and takes off 10; D4 is void and does
  // not count.
  EXPECT_DOUBLE_EQ(p.Sales, 1610);
  // Quantity times unit cost: 4 x 2.5 for A1 and 1000 x 1.2 for F1, less 1 x 2.5 for the credit
  // note, is 1207.5. A2 and S1 add nothing.
  EXPECT_DOUBLE_EQ(p.Cost, 1207.5);
  EXPECT_DOUBLE_EQ(p.GP, 402.5);
  EXPECT_DOUBLE_EQ(p.GPPct, 25);
  EXPECT_DOUBLE_EQ(p.Litres, 1000);
  // Just the profit on litre items counts: (1500 - 1200) / 1000 litres x 100 = 30. The whole
  // profit of 402.5 would give 40.25.
  EXPECT_DOUBLE_EQ(p.CPL, 30);
  EXPECT_EQ(p.NoCost, 2);  // A2 and the service S1
  ASSERT_EQ(p.Days.size(), 2u);
  EXPECT_EQ(p.Days[0].Date, "2026-03-02");
  EXPECT_DOUBLE_EQ(p.Days[0].Sales, 1570);
  EXPECT_DOUBLE_EQ(p.Days[0].CPL, 30);
  EXPECT_DOUBLE_EQ(p.Days[1].Sales, 40);  // 50 less the credit note of 10
  // The one costed line of the day is the returned A1, so the day's cost falls below nought.
  EXPECT_DOUBLE_EQ(p.Days[1].Cost, -2.5);
  ASSERT_EQ(p.Items.size(), 4u);
  // The indexes used here run in step with gross profit, from the largest down: F1 300, A2 50, S1
  // 30, a1 22.5.
  EXPECT_EQ(p.Items[0].Code, "F1");
  EXPECT_TRUE(p.Items[0].Litre);
  // For a litre item the figure is a hundred times the profit per unit, 0.30 x 100; for a1 below
  // it is the plain 22.5 / 3 = 7.5.
  EXPECT_DOUBLE_EQ(p.Items[0].PerUnit, 30);
  EXPECT_EQ(p.Items[2].Code, "S1");
  EXPECT_EQ(p.Items[2].Kind, "Service");
  const ItemRow& a1 = p.Items[3];
  EXPECT_EQ(a1.Code, "a1");
  EXPECT_DOUBLE_EQ(a1.Qty, 3);
  EXPECT_DOUBLE_EQ(a1.GP, 22.5);
  EXPECT_DOUBLE_EQ(a1.PerUnit, 7.5);
  EXPECT_TRUE(p.Items[1].NoCost);  // A2, 50 of profit
  // Kept at nought because no cost is known; 50 / 5 = 10 would pass the full sale off as profit
  // per unit.
  EXPECT_DOUBLE_EQ(p.Items[1].PerUnit, 0);
  EXPECT_THAT(p.Notes, Contains("2 item(s) have sales but no cost recorded - their gross profit is the full sale and "
                                "is marked."));
  // Without a grouping the key is absent from the JSON, not present as an empty list.
  EXPECT_FALSE(base::Json(p).contains("groups"));

  Profit stockOnly = SalesProfit(SampleCtx(), client_->M, m_, utc(2026, 3, 2), {"", "", "Stock", ""}, utc(2026, 3, 3))
                         .value();
  // The filter's third entry is the kind of item: the service S1 with its 30 drops out of 1610.
  EXPECT_DOUBLE_EQ(stockOnly.Sales, 1580);

  Profit byCust = SalesProfit(SampleCtx(), client_->M, m_, utc(2026, 3, 2), {"", "", "", "customer"}, utc(2026, 3, 3))
                      .value();
  ASSERT_EQ(byCust.Groups.size(), 2u);
  EXPECT_EQ(byCust.Groups[0].Key, "C1");
  // 1570 from D1 less the credit note of 10 in D3.
  EXPECT_DOUBLE_EQ(byCust.Groups[0].Sales, 1560);
  EXPECT_DOUBLE_EQ(byCust.Groups[0].Litres, 1000);
  // D2 has a NULL customer; its sales stay in a group of their own, so that the groups still add
  // up to the total.
  EXPECT_EQ(byCust.Groups[1].Key, "(not recorded)");
  EXPECT_DOUBLE_EQ(byCust.Groups[1].Sales, 50);

  Profit oneDay = SalesProfit(SampleCtx(), client_->M, m_, utc(2026, 3, 3, 18), {}, utc(2026, 3, 3, 1)).value();
  // From 18:00 to 01:00 on the same date would be an empty span if the hours counted. D2 at 11:00
  // and D3 at 15:30 are both in: 50 - 10 = 40.
  EXPECT_DOUBLE_EQ(oneDay.Sales, 40);  // the whole day, whatever the hour

  Mapping noRep = m_;
  // Without the role there is no column to group by, and the report must say so instead of putting
  // everything under "(not recorded)".
  noRep.Head.erase("Rep");
  auto refused = SalesProfit(SampleCtx(), client_->M, noRep, utc(2026, 3, 2), {"", "", "", "rep"}, utc(2026, 3, 3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "the sales lines do not record the sales rep - choose another grouping, or set the column under Data used");
}

}  // namespace
}  // namespace lumeo::stock
