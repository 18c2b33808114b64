// Discovery over a made-up catalogue, the SQL the readers write, and the small rules of the
// reports (classification, litre units, cost basis, cover status, day counts, rounding).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stock/stock.h"
#include "support/catalogue_server.h"

namespace lumeo::stock {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testsupport::Catalogue;

const std::vector<std::string> kInv = {"strPartNumber", "strDescription", "strCategory", "strSellUnit", "bitService",
                                       "decAvgCost",    "decQtyOnHand",   "decQtyOnOrder", "bitInactive"};
const std::vector<std::string> kExt = {"strPartNumber", "strLocation", "decQtyOnHand", "decQtyOnOrder", "decAvgCost"};
// The lines carry no date of their own, so a sale can be dated only through the header that shares
// strInvDocID. Removing that column from either list would break the join and leave SalesOK false.
const std::vector<std::string> kLines = {"lngLineID", "strInvDocID", "strPartNumber", "decQuantity", "decPriceEaExc",
                                         "decLineTotExc", "decCost", "strLocation"};
const std::vector<std::string> kDoc = {"strInvDocID", "dteJournalDate", "strCustID", "intDocType", "bitVoid",
                                       "strSalesName", "strLocation"};

// The fake server, the store, the database handle and the context come from CatalogueTest.
// Overrides go into store_ with set, and detect then runs discovery against the same store, so a
// test has to call set first.
class Discovery : public testsupport::CatalogueTest {
 protected:
  // Replaces the server's catalogue and runs discovery on it. An ASSERT cannot be used in a
  // function that returns a value, so an error is recorded with EXPECT and an empty Mapping is
  // handed back.
  Mapping detect(const Catalogue& tables) {
    server_->tables = tables;
    auto m = Detect(ctx_, db_, store_.get(), "paldbX");
    EXPECT_TRUE(m) << m.error().text();
    return m ? *m : Mapping{};
  }
  // Writes under the same database name that detect passes to Detect; another name would leave the
  // override unseen. The ASSERT here ends only this helper, not the calling test.
  void set(std::string_view area, std::string_view field, std::string_view value) {
    ASSERT_TRUE(store_->SetSchemaMap(ctx_, "paldbX", area, field, value));
  }
};

TEST_F(Discovery, TheSampleLayout) {
  Mapping m = detect({{"tblInv", kInv}, {"tblInvExt", kExt}, {"tblInvoiceDocDT", kLines}, {"tblInvoiceDoc", kDoc}});
  EXPECT_TRUE(m.StockOK);
  EXPECT_TRUE(m.SalesOK);
  EXPECT_EQ(m.ItemTable, "tblInv");
  EXPECT_EQ(m.LocTable, "tblInvExt");
  EXPECT_EQ(m.HeadTable, "tblInvoiceDoc");
  EXPECT_EQ(m.Sale.at("Amount"), "decLineTotExc");
  EXPECT_EQ(m.Head.at("Date"), "dteJournalDate");
  EXPECT_EQ(m.Head.at("Rep"), "strSalesName");
  EXPECT_EQ(m.CostBasis, "");  // decCost says nothing: measured when the profit report runs
  EXPECT_THAT(m.Missing, IsEmpty());
  ASSERT_EQ(m.Warnings.size(), 1u);  // a document type and no credit types
  EXPECT_THAT(m.Warnings[0], HasSubstr("credit note with a positive quantity counts as a sale"));
  // One named cost column per table: nothing to probe.
  EXPECT_THAT(server_->seen, IsEmpty());

  // In the JSON form an empty list becomes null rather than an empty array, while the mapped item
  // roles stay an object.
  base::Json j = m;
  EXPECT_TRUE(j["missing"].is_null());
  EXPECT_TRUE(j["creditTypes"].is_null());
  EXPECT_TRUE(j["item"].is_object());
}

TEST_F(Discovery, NoItemTableEndsDiscoveryWithoutError) {
  // The order of the passes matters: the override stays in the store once written, so the pass
  // without it has to run first. The second pass offers tblInv and switches it off, and must give
  // the same result as having no such table.
  for (bool switchedOff : {false, true}) {
    if (switchedOff) set("ST_ITEM", "TABLE", "-");
    Mapping m = detect(switchedOff ? Catalogue{{"tblInv", kInv}, {"tblInvoiceDocDT", kLines}}
                                   : Catalogue{{"tblInvoiceDocDT", kLines}});
    EXPECT_THAT(m.Missing, ElementsAre("item table (tblInv/tblInventory/tblInventoryItems/tblInventoryItem...)"));
    EXPECT_FALSE(m.StockOK);
    EXPECT_FALSE(m.SalesOK);
    // The catalogue holds a sales line table in both passes, so an empty name here shows that the
    // search stops once the item table is not found.
    EXPECT_EQ(m.SaleTable, "");
  }
}

TEST_F(Discovery, PatternGuessesDroppedTablesAndOverrides) {
  set("ST_SALE", "COSTBASIS", "unit");
  set("ST_SALE", "CREDITTYPES", " 2 ; 7,, ");
  set("ST_ITEM", "DESC", "STRNAME");      // other letter case: used as written
  set("ST_ITEM", "CATEGORY", "strNope");  // not a column: the candidates decide
  set("ST_ITEM", "ONHAND", "-");          // not used
  // Each table lacks something: tblInv has strPartCode where strPartNumber is usual, tblInvExt has
  // no location, the lines have neither date nor cost, and the header has no date to lend them.
  Mapping m = detect({{"tblInv", {"strPartCode", "strName", "strCategory", "decQtyOnHand"}},
                      {"tblInvExt", {"strPartNumber", "decQtyOnHand"}},
                      {"tblInvoiceDocDT", {"strPartNumber", "decQuantity", "decLineTotExc", "strInvDocID"}},
                      {"tblInvoiceDoc", {"strInvDocID", "strCustID"}}});
  EXPECT_EQ(m.Item.at("Code"), "strPartCode");
  EXPECT_EQ(m.Item.at("Desc"), "STRNAME");
  EXPECT_EQ(m.Item.at("Category"), "strCategory");
  EXPECT_FALSE(m.Item.contains("OnHand"));
  EXPECT_EQ(m.LocTable, "");
  EXPECT_EQ(m.HeadTable, "");  // no date: dropped silently
  // The stored text was lower case; the basis is kept in upper case, the form costBasisByName and
  // chooseBasis also return.
  EXPECT_EQ(m.CostBasis, "UNIT");
  EXPECT_THAT(m.CreditTypes, ElementsAre("2", "7"));
  EXPECT_FALSE(m.SalesOK);
  EXPECT_FALSE(m.StockOK);  // no location table and on hand not used
  // ElementsAre also fixes the order of the notes: item table, location table, then sales. A new
  // note in discovery has to be placed here at the point where it is raised.
  EXPECT_THAT(m.Notes,
              ElementsAre("tblInv: Code = strPartCode (recognised by its name pattern - check the figures once)",
                          "tblInvExt found but Location not recognised - stock is shown from tblInv for all locations "
                          "together",
                          "sales: tblInvoiceDocDT.Date (on the line, or on an invoice header joined by document "
                          "number) not found",
                          "sales lines carry no cost column - gross profit shows sales only, marked 'no cost "
                          "recorded'"));
  // Only the stock gap counts as missing. The undated sales lines turn SalesOK off as well, but
  // are reported among the notes.
  EXPECT_THAT(m.Missing, ElementsAre("quantity on hand (a location table, or an on-hand column in tblInv)"));
}

// With two named cost columns discovery asks the server how well each is filled. 3 items against
// 480 moves the choice to the second column; 250 against 480 keeps the first one.
TEST_F(Discovery, CostProbeChoosesTheMaintainedColumn) {
  struct Case {
    int64_t avg, last;
    std::string want, note;
  } cases[] = {
      {3, 480, "decLastCost",
       "tblInv: cost read from decLastCost, not decAvgCost: decAvgCost holds a cost for only 3 items with stock, "
       "decLastCost for 480. Check the stock value once against Klipboard; to choose the column yourself, set Cost "
       "under Data used."},
      {250, 480, "decAvgCost", ""},
  };
  for (const Case& c : cases) {
    // The server lives through both passes, so its list of statements is emptied to let the count
    // below cover one discovery only.
    server_->seen.clear();
    // The row carries two figures for each column, and the second of a pair is the count of items
    // with stock. The first case answers 13, 3, 490, 480, and the note quotes 3 and 480.
    server_->AnswerRow({kdb::Value::Int(c.avg + 10), kdb::Value::Int(c.avg), kdb::Value::Int(c.last + 10),
                        kdb::Value::Int(c.last)});
    Mapping m = detect({{"tblInv", {"strPartNumber", "strDescription", "decAvgCost", "decLastCost", "decQtyOnHand"}}});
    EXPECT_EQ(m.Item.at("Cost"), c.want);
    ASSERT_EQ(server_->seen.size(), 1u);
    EXPECT_THAT(server_->seen[0], HasSubstr("ISNULL(SUM(CASE WHEN ISNULL(CAST(i.[decAvgCost] AS float), 0) <> 0 THEN 1 "
                                            "ELSE 0 END * CASE WHEN ISNULL(CAST(i.[decQtyOnHand] AS float), 0) <> 0"));
    // The catalogue has just the item table, so two notes about the other tables are expected in
    // any case. When the column is switched, the cost note comes before them.
    if (c.note.empty()) EXPECT_THAT(m.Notes, ElementsAre(HasSubstr("no stock-by-location"), HasSubstr("no sales line")));
    else EXPECT_EQ(m.Notes.at(0), c.note);
  }
}

TEST(CostColumns, NamedFirstThenPatternWithoutExclusions) {
  // The result follows the order of preference and not the table's: decAvgCost is last in the
  // input and first in the answer. The variance, new and previous cost columns are left out, and
  // decCostPrice is added by its pattern.
  auto [cands, named] = costColumns({"decCostPrice", "decStdCost", "decCostVariance", "decNewCost", "decStdCostPrev",
                                     "decAvgCost"});
  EXPECT_THAT(cands, ElementsAre("decAvgCost", "decStdCost", "decCostPrice"));
  // Counts how many candidates at the front of the list were found by name; the rest came from the
  // pattern.
  EXPECT_EQ(named, 2);
}

TEST(CostBasis, ByNameAndByFigures) {
  for (const char* line : {"decExtCost", "decLineCost", "decTotalCost", "decCOGS", "decCostAmount", "decCostOfSales",
                           "decExtendedCost"})
    EXPECT_EQ(costBasisByName(line), "LINE") << line;
  EXPECT_EQ(costBasisByName("decUnitCost"), "UNIT");
  EXPECT_EQ(costBasisByName("decAvgCost"), "UNIT");
  // A name that fits neither basis gives the empty text, which leaves the decision to the figures
  // in chooseBasis.
  EXPECT_EQ(costBasisByName("decCost"), "");
  // The first figure is the cost total read as line cost, the second the total read as unit cost,
  // and both are held against the third. 80 of 100 is believable and 500 of 100 is not, so LINE is
  // chosen.
  EXPECT_EQ(chooseBasis(80, 500, 100), "LINE");
  EXPECT_EQ(chooseBasis(20, 70, 100), "UNIT");
  EXPECT_EQ(chooseBasis(50, 60, 100), "UNIT");  // both inside the band
  // With nothing to compare against, no share can be worked out and UNIT is the default.
  EXPECT_EQ(chooseBasis(80, 500, 0), "UNIT");
}

TEST(Names, BracketsDoubledAndUnmappedRolesReadAsNull) {
  // Inside a bracketed SQL Server name a closing bracket is written twice; a single one would end
  // the name early.
  EXPECT_EQ(tbl("pal]db", "tbl]Inv"), "[pal]]db].dbo.[tbl]]Inv]");
  EXPECT_EQ(col("s", "dec]Qty"), "s.[dec]]Qty]");
  EXPECT_EQ(col("s", ""), "NULL");
  Mapping m;
  m.DB = "paldbX";
  m.ItemTable = "tblInv";
  m.Item = {{"Code", "strPartNumber"}};
  // The statement has nine columns whatever is mapped: five texts, then four numbers. A role
  // without a column keeps its place as NULL, so the positions of the others do not shift, and the
  // numbers turn into 0.
  EXPECT_EQ(m.itemSQL(),
            "SELECT LTRIM(RTRIM(CAST(i.[strPartNumber] AS nvarchar(200)))), LTRIM(RTRIM(CAST(NULL AS nvarchar(200)))), "
            "LTRIM(RTRIM(CAST(NULL AS nvarchar(200)))), LTRIM(RTRIM(CAST(NULL AS nvarchar(200)))), "
            "LTRIM(RTRIM(CAST(NULL AS nvarchar(200)))), ISNULL(CAST(NULL AS float), 0), ISNULL(CAST(NULL AS float), 0), "
            "ISNULL(CAST(NULL AS float), 0), ISNULL(CAST(NULL AS float), 0) FROM [paldbX].dbo.[tblInv] i");
}

TEST(SaleSQL, AmountFromPriceCostAbsentAndCreditSign) {
  Mapping m;
  m.DB = "paldbX";
  m.SaleTable = "tblLines";
  m.Sale = {{"Code", "strPart"}, {"Qty", "decQty"}, {"Price", "decPrice"}, {"Date", "dteDate"}};
  m.CreditTypes = {"2", "7"};
  // No Amount is mapped, so the amount is quantity times price. Without a cost column k is 0, and
  // the requested Rep, having no column either, comes out as an empty text.
  auto [sql, n] = m.saleSQL(true, true, {"Rep"});
  EXPECT_EQ(n, 0);  // credit types but no document type: no sign, no parameter
  EXPECT_THAT(sql, HasSubstr("ISNULL(CAST(s.[decQty] AS float), 0) * ISNULL(CAST(s.[decPrice] AS float), 0) AS a, 0 AS k, "
                             "1 AS g"));
  EXPECT_THAT(sql, HasSubstr("N'' AS l, CAST(s.[dteDate] AS date) AS d"));
  EXPECT_THAT(sql, HasSubstr("N'' AS y"));
  m.Sale["Type"] = "intDocType";
  m.Sale["Cost"] = "decExtCost";
  m.CostBasis = "LINE";
  auto [sql2, n2] = m.saleSQL(false, false, {});
  // The second value tells how many credit types need binding. The two dates take @p1 and @p2, so
  // types 2 and 7 follow as @p3 and @p4, and the caller must bind in that order.
  EXPECT_EQ(n2, 2);
  // With the LINE basis the cost is taken as it stands, without multiplying by the quantity. A
  // listed document type turns the sign g to -1.
  EXPECT_THAT(sql2, HasSubstr("ISNULL(CAST(s.[decExtCost] AS float), 0) AS k, CASE WHEN LTRIM(RTRIM(CAST(s.[intDocType] "
                              "AS nvarchar(20)))) IN (@p3, @p4) THEN -1 ELSE 1 END AS g"));
  // The end date is exclusive, so periods that meet at a date do not count its sales twice.
  EXPECT_THAT(sql2, HasSubstr("WHERE s.[dteDate] >= @p1 AND s.[dteDate] < @p2) x"));
}

// The column name is matched without regard to case and sets the direction: a service flag of 0
// means Stock, a stock flag of 0 or blank means Service. For a type column, a given list of
// service codes replaces the recognition of words, so Labour is Stock when the list holds only 3.
TEST(KindOf, ColumnNameDecidesHowTheValueReads) {
  struct Case {
    std::string column, value;
    Strings service;
    std::string want;
  } cases[] = {
      {"BITSERVICE", "Y", {}, "Service"},     {"bitService", "0", {}, "Stock"},
      {"bitStockItem", "0", {}, "Service"},   {"bitStockItem", "", {}, "Service"},
      {"bitStockItem", " true ", {}, "Stock"}, {"strItemType", "Labour", {}, "Service"},
      {"strItemType", "Labour", {"3"}, "Stock"}, {"intItemType", "3", {"3"}, "Service"},
      {"", "Service", {}, "Stock"},            {"strItemType", "Goods", {}, "Stock"},
  };
  for (const Case& c : cases) EXPECT_EQ(kindOf(c.column, c.value, c.service), c.want) << c.column << "=" << c.value;
}

TEST(Litre, UnitsSoldByTheLitre) {
  // Case, surrounding blanks and a final full stop are ignored. The whole unit must match, which
  // is why kl and ml below are refused although they contain an l.
  for (const char* yes : {"L", "Ltr.", " litres ", "LTRS", "lts", "liter"}) EXPECT_TRUE(isLitre(yes)) << yes;
  for (const char* no : {"lb", "kl", "", "each", "ml"}) EXPECT_FALSE(isLitre(no)) << no;
}

TEST(Cover, StatusAndDays) {
  // Cover is stock divided by daily sales, to one decimal: 1 / 3 gives 0.3. Low cover needs a
  // value below the threshold, so 10 days against 10 is OK; 180 days is still OK and 200 is
  // overstocked. Without positive sales there is no cover, and with no stock either the status is
  // empty.
  struct Case {
    int threshold;
    double onHand, perDay;
    std::string status;
    std::optional<double> cover;
  } cases[] = {
      {14, 10, 1, "Low cover", 10.0}, {10, 10, 1, "OK", 10.0},        {14, 200, 1, "Overstocked", 200.0},
      {14, 180, 1, "OK", 180.0},      {14, 5, 0, "Slow: no sale", {}}, {14, 5, -1, "Slow: no sale", {}},
      {14, 0, 0.5, "Low cover", 0.0}, {14, -2, 1, "Low cover", -2.0},  {14, 0, 0, "", {}},
      {14, 1, 3, "Low cover", 0.3},
  };
  for (const Case& c : cases) {
    auto [status, cover] = coverStatus(c.threshold, c.onHand, c.perDay);
    EXPECT_EQ(status, c.status) << c.onHand << "/" << c.perDay;
    EXPECT_EQ(cover, c.cover) << c.onHand << "/" << c.perDay;
  }
  base::Time asOf{base::FromCivil({2025, 3, 15, 16, 30}, 7200), 7200};
  base::Time end = midnight(asOf);
  // The period runs from 13 February up to, but not including, 15 March, so its last day is the
  // 14th.
  base::Time start = addDays(end, -30);
  EXPECT_EQ(base::IsoDate(start.ToCivil()), "2025-02-13");
  EXPECT_EQ(base::IsoDate(addDays(end, -1).ToCivil()), "2025-03-14");
  EXPECT_EQ(CountDays(start, end, false), 30);
  // The flag leaves out Sundays. The 30 days contain four of them, 16 and 23 February and 2 and 9
  // March, which gives 26.
  EXPECT_EQ(CountDays(start, end, true), 26);
  base::Time sunday = midnight(base::Time{base::FromCivil({2025, 3, 16}, 0), 0});
  EXPECT_EQ(CountDays(sunday, addDays(sunday, 1), true), 0);
  // 29 February does not exist in 2023, so the date runs over to 1 March instead of stopping at
  // the 28th.
  EXPECT_EQ(base::IsoDate(addYears(base::Time{base::FromCivil({2024, 2, 29}, 0), 0}, -1).ToCivil()), "2023-03-01");
}

TEST(Rounding, HalvesAwayFromZeroFromUnroundedSums) {
  // 100.125 is exact in binary, so this is a true half and rounds up to 100.13. The profit is
  // 40.125, shown as 40.13, and 40.125 / 100.125 is 40.07 percent, shown as 40.1.
  Finished f = finish(100.125, 60);
  EXPECT_DOUBLE_EQ(f.Sales, 100.13);
  EXPECT_DOUBLE_EQ(f.Cost, 60);
  EXPECT_DOUBLE_EQ(f.GP, 40.13);
  EXPECT_DOUBLE_EQ(f.GPPct, 40.1);
  EXPECT_DOUBLE_EQ(finish(-0.125, 0).Sales, -0.13);
  // Zero sales would divide by zero; the percentage is defined as 0 even when there is a cost.
  EXPECT_DOUBLE_EQ(finish(0, 5).GPPct, 0);
}

TEST(SplitListTest, CommasAndSemicolons) {
  EXPECT_THAT(splitList(" 2 ; 7,, "), ElementsAre("2", "7"));
  EXPECT_THAT(splitList(""), IsEmpty());
  // The dash has to pass as a name because it is the override value that switches a table or
  // column off. Blanks, brackets and semicolons are refused below.
  EXPECT_TRUE(ValidName("-"));
  EXPECT_TRUE(ValidName("decQty_2"));
  EXPECT_FALSE(ValidName("dec Qty"));
  EXPECT_FALSE(ValidName("x]; DROP"));
}

}  // namespace
}  // namespace lumeo::stock
