// Discovery over a made-up catalogue: the tables a company has are answered from a map, so each
// case shows which table and columns are chosen and what the user is told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "arap/arap.h"
#include "support/catalogue_server.h"

namespace lumeo::arap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testsupport::Catalogue;

// Feeds made-up table and column lists to Detect and pins the mapping it returns: the names
// chosen, the missing fields and the wording of the notes. Overrides come from the fixture's
// store, so a case must save them before it calls detect, and they stay for later calls in that
// case. The mapping then goes on to balExpr and TypeSummary, which build SQL from it. The small
// naming rules are checked without a server.
const std::vector<std::string> kTrans = {"lngTransID", "strCustID", "strInvoiceNo", "dteInvDate", "dteDueDate",
                                         "intTransType", "decInvAmount", "decInvAmountF", "decBalance",
                                         "decBalanceF", "strCurrency", "decExchange", "bitVoid"};
const std::vector<std::string> kCust = {"strCustID", "strCustDesc", "strEmail", "intTerms"};

class Discovery : public testsupport::CatalogueTest {
 protected:
  Mapping detect(const Catalogue& tables, std::string_view side = kAR) {
    server_->tables = tables;
    return Detect(ctx_, db_, store_.get(), "paldbX", side);
  }
  // An ASSERT here leaves only this helper: the case is marked failed but runs on. An empty db
  // saves a general override.
  void override(std::string_view area, std::string_view field, std::string_view column, std::string_view db = "paldbX") {
    ASSERT_TRUE(store_->SetSchemaMap(ctx_, db, area, field, column));
  }
};

// The candidates' order decides, not the table's: decAmtPaid stands first in the second table, yet
// decBalance wins. The match ignores case, and no match gives an empty string.
TEST(Pick, FirstCandidateInCandidateOrderSpelledAsTheTable) {
  struct Case {
    std::vector<std::string> cols, candidates;
    std::string want;
  } cases[] = {
      {{"DecBalance", "decAmtPaid"}, {"decBalance"}, "DecBalance"},
      {{"decAmtPaid", "decBalance"}, {"decBalance", "decAmtPaid"}, "decBalance"},
      {{"decAmount"}, {"decBalance"}, ""},
      {{}, {"decBalance"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pick(c.cols, c.candidates), c.want) << c.want;
}

// A single dash passes because it is the mark that switches a field off. Nothing is trimmed, so a
// trailing blank is refused, and so is a letter outside ASCII.
TEST(ValidColumnTest, DashOrPlainNamesOnly) {
  for (const char* ok : {"-", "decBalance", "dec_Balance2", "X"}) EXPECT_TRUE(ValidColumn(ok)) << ok;
  for (const char* bad : {"", " ", "dec Balance", "decBalance]", "a;DROP", "--", "déc", "decBalance "})
    EXPECT_FALSE(ValidColumn(bad)) << bad;
}

TEST_F(Discovery, TheSampleLayoutNeedsNoGuess) {
  Mapping m = detect({{"tblCustomer", kCust}, {"tblCustTrans", kTrans}});
  EXPECT_TRUE(m.OK);
  EXPECT_EQ(m.MasterTable, "tblCustomer");
  EXPECT_EQ(m.TransTable, "tblCustTrans");
  EXPECT_EQ(m.Trans["Balance"], "decBalance");
  EXPECT_EQ(m.Trans["Rate"], "decExchange");
  EXPECT_EQ(m.Master["Terms"], "intTerms");
  // kTrans has no paid column. An optional field that is not found gets no entry and is not
  // reported as missing.
  EXPECT_EQ(m.Trans.count("Paid"), 0u);
  EXPECT_THAT(m.Missing, IsEmpty());
  EXPECT_THAT(m.Notes, IsEmpty());
  EXPECT_EQ(m.Columns.at("tblCustTrans"), kTrans);
  EXPECT_EQ(balExpr(m, false), "ISNULL(t.[decBalance], 0)");
  EXPECT_EQ(balExpr(m, true), "ISNULL(t.[decBalanceF], 0)");
}

TEST_F(Discovery, TableOverride) {
  // Only the override names this table; an override naming no table falls back to the candidates.
  override("AR_TRANS", "TABLE", "tblOurDocs");
  Mapping m = detect({{"tblOurDocs", kTrans}, {"tblCustTrans", kTrans}});
  EXPECT_EQ(m.TransTable, "tblOurDocs");
  override("AR_TRANS", "TABLE", "tblGone");
  EXPECT_EQ(detect({{"tblCustomerTrans", kTrans}}).TransTable, "tblCustomerTrans");
  // A table name that is not a plain name is never looked up.
  override("AR_TRANS", "TABLE", "tblOurDocs]--");
  // The catalogue does hold a table of this very name, so the fallback shows that the form of the
  // name decides, not its absence.
  EXPECT_EQ(detect({{"tblOurDocs]--", kTrans}, {"tblCustTrans", kTrans}}).TransTable, "tblCustTrans");
}

TEST_F(Discovery, ColumnOverrides) {
  std::vector<std::string> cols = kTrans;
  cols.push_back("decOwing");
  // A usable override is taken as saved; one naming no column, or not a plain name, is ignored.
  override("AR_TRANS", "BALANCE", "DECOWING");
  override("AR_TRANS", "RATE", "decNoSuch");
  override("AR_TRANS", "CURRENCY", "strCurrency;x");
  // "-" switches a field off, and a required one is then no longer missing.
  override("AR_TRANS", "DOC", "-");
  // Commas and semicolons both separate, blanks are trimmed and the empty piece between the two
  // commas is dropped, which leaves 3, 9 and 12.
  override("AR_TRANS", "CREDITTYPES", "3; 9,,12");
  override("AR_CUST", "EMAIL", "strCustDesc");
  // Another company's override does not apply; a general one does.
  override("AR_TRANS", "DUE", "-", "paldbOther");
  override("AR_TRANS", "VOID", "-", "");
  Mapping m = detect({{"tblCustomer", kCust}, {"tblCustTrans", cols}});
  // The override's own spelling is kept although the table says decOwing; pick() does the reverse
  // and returns the table's.
  EXPECT_EQ(m.Trans["Balance"], "DECOWING");
  EXPECT_EQ(m.Trans["Rate"], "decExchange");
  EXPECT_EQ(m.Trans["Currency"], "strCurrency");
  EXPECT_EQ(m.Trans.count("Doc"), 0u);
  EXPECT_EQ(m.Trans["Due"], "dteDueDate");
  EXPECT_EQ(m.Trans.count("Void"), 0u);
  EXPECT_EQ(m.Master["Email"], "strCustDesc");
  EXPECT_TRUE(m.OK);
  EXPECT_THAT(m.CreditTypes, ElementsAre("3", "9", "12"));
}

TEST_F(Discovery, NamePatternsAndTheNotesInTheirOrder) {
  // No candidate for the account, the date or the amount; the balance is missing too.
  Mapping m = detect({{"tblCustTrans", {"lngCustID", "strInvoiceNo", "dtmPostDate", "dtmInvPostDate", "decGrossAmt",
                                        "intTransType", "bitSettled"}}});
  EXPECT_EQ(m.Trans["ID"], "lngCustID");
  // dtmPostDate stands first in the table but is passed over: the name pattern takes the one with
  // Inv in it.
  EXPECT_EQ(m.Trans["Date"], "dtmInvPostDate");
  EXPECT_EQ(m.Trans["Amount"], "decGrossAmt");
  // A missing master table or balance only earns a note and leaves the mapping usable; a missing
  // date, as in the second layout below, does not.
  EXPECT_TRUE(m.OK);
  // ElementsAre fixes the order too: guessed columns first, then the master table, then how open
  // items are found.
  EXPECT_THAT(m.Notes,
              ElementsAre("tblCustTrans: ID = lngCustID (recognised by its name pattern - check the figures once)",
                          "tblCustTrans: Date = dtmInvPostDate (recognised by its name pattern - check the figures once)",
                          "tblCustTrans: Amount = decGrossAmt (recognised by its name pattern - check the figures once)",
                          "no master table found - names and email addresses come from the customer contacts saved in "
                          "VORA Lumeo only",
                          "no balance column - open items are the documents not yet marked settled (bitSettled); a "
                          "part-paid invoice shows in full with its payment as a separate credit, so each account's "
                          "total is correct"));
  EXPECT_THAT(m.Master, IsEmpty());

  // A post date is no document date, and a name column is only the account's last candidate.
  m = detect({{"tblCustomer", {"strCustID"}}, {"tblCustTrans", {"strCustName", "strInvoiceNo", "dtmPostDate", "decAmount"}}});
  EXPECT_EQ(m.Trans["ID"], "strCustName");
  EXPECT_FALSE(m.OK);
  EXPECT_THAT(m.Missing, ElementsAre("tblCustTrans.Date"));
  EXPECT_THAT(m.Notes, ElementsAre("tblCustomer.Name not found",
                                   "no balance or amount-paid column found - ageing shows full document amounts. "
                                   "Choose a Balance, Paid or Settled column above."));
  // With nothing to show what was paid, the whole document amount counts as open.
  EXPECT_EQ(balExpr(m, false), "ISNULL(t.[decAmount], 0)");
}

TEST_F(Discovery, OpenAmountWithoutABalanceColumn) {
  Mapping m = detect({{"tblVendTrans", {"strVendID", "strInvoiceNo", "dteInvDate", "decInvAmount", "decInvAmountF",
                                        "decAmtPaid"}}},
                     kAP);
  // Each column has its own ISNULL: an amount of 500 with a NULL payment gives 500, where a plain
  // subtraction would give NULL.
  EXPECT_EQ(balExpr(m, false), "(ISNULL(t.[decInvAmount], 0) - ISNULL(t.[decAmtPaid], 0))");
  EXPECT_EQ(balExpr(m, true), "");  // the foreign amount alone does not tell what is open
}

TEST_F(Discovery, NoTransactionTable) {
  Mapping m = detect({{"tblVendor", {"strVendID", "strVendDesc"}}}, "ap");
  EXPECT_EQ(m.Side, "AP");
  EXPECT_EQ(m.MasterTable, "tblVendor");
  EXPECT_FALSE(m.OK);
  EXPECT_THAT(m.Missing, ElementsAre("transaction table (tblVendTrans/tblSuppTrans/tblSupplierTrans/tblSuppTran/"
                                     "tblVendTran/tblSupplierTransactions/tblCreditorTrans)"));
  base::Json j = m;
  // Without a transaction table no columns are mapped, not even those of the vendor table that was
  // found. Empty lists and field maps are written as null, but columns as an empty object.
  EXPECT_EQ(base::DumpJson(j),
            R"j({"db":"paldbX","side":"AP","masterTable":"tblVendor","transTable":"","master":null,"trans":null,)j"
            R"j("missing":["transaction table (tblVendTrans/tblSuppTrans/tblSupplierTrans/tblSuppTran/tblVendTran/)j"
            R"j(tblSupplierTransactions/tblCreditorTrans)"],"notes":null,"columns":{},"creditTypes":null,"ok":false})j");
}

TEST_F(Discovery, SummaryByTypeSortsByText) {
  Mapping m = detect({{"tblCustTrans", kTrans}});
  server_->cols = {{"t"}, {"n"}, {"a"}, {"o"}};
  // The rows are given as 2, 10, NULL and must come out as empty, 10, 2, because as text 10 sorts
  // before 2. NULL sums become zero.
  server_->rows = {{kdb::Value::Text("2"), kdb::Value::Int(3), kdb::Value::Float(10), kdb::Value::Float(1)},
                   {kdb::Value::Text("10"), kdb::Value::Int(1), kdb::Value::Null(kdb::Type::Float),
                    kdb::Value::Float(2)},
                   {kdb::Value::Null(), kdb::Value::Int(2), kdb::Value::Float(5), kdb::Value::Null(kdb::Type::Float)}};
  auto rows = TypeSummary(ctx_, db_, m);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].Type, "");
  EXPECT_EQ((*rows)[0].Open, 0);
  EXPECT_EQ((*rows)[1].Type, "10");
  EXPECT_EQ((*rows)[1].Amount, 0);
  EXPECT_EQ((*rows)[2].Type, "2");
  // The last statement sent is compared whole, so a change in how the SQL is built, even in its
  // spacing, has to be repeated here.
  EXPECT_EQ(server_->seen.back(),
            "SELECT CAST(t.[intTransType] AS nvarchar(20)), COUNT(*), SUM(CAST(t.[decInvAmount] AS float)), "
            "SUM(CAST(ISNULL(t.[decBalance], 0) AS float)) FROM [paldbX].dbo.[tblCustTrans] t GROUP BY "
            "t.[intTransType] ORDER BY 1");
}

// A closing bracket would end the quoted name early, so it is doubled: paldb]X becomes [paldb]]X].
TEST(Names, QuotedWithClosingBracketsDoubled) {
  EXPECT_EQ(quoteName("paldb]X"), "[paldb]]X]");
  EXPECT_EQ(col({{"Doc", "strInv]No"}}, "Doc", "t"), "t.[strInv]]No]");
  // An unmapped field reads as NULL, which keeps its place in a select list.
  EXPECT_EQ(col({}, "Doc", "t"), "NULL");
  EXPECT_EQ(SideOf("ap"), "AP");
  // An unknown side gives AR, not an error, so a misspelt one means the customers' side.
  EXPECT_EQ(SideOf("payables"), "AR");
}

}  // namespace
}  // namespace lumeo::arap
