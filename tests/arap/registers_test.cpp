// The sales and purchase registers and the VAT column scan through the driver, on small companies
// of the test's own on a stand-in server of its own; the figures are worked out by hand below.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "arap/arap.h"
#include "kdb/client.h"
#include "support/hosted_sample.h"
#include "support/own_companies.h"

namespace lumeo::arap {
namespace {

using testsupport::SampleCtx;

// Reads sales and purchase registers, finds the purchases table and scans for VAT columns, all on
// tables that the SQL below creates, and compares the results with fixed figures.
// Registers::Companies() supplies the batches for four companies. paldbReg holds the rows to be
// read, paldbRegOdd tables that lack columns, paldbEmpty no tables, and paldbScan enough tables to
// exceed the scan's limit. The tests share this data, so a changed row can move the figures of
// several of them.
constexpr const char* kRegisters =
    "USE paldbReg;\n"
    "CREATE TABLE dbo.tblInvoiceDoc (strInvDocID nvarchar(20) NOT NULL, dteJournalDate datetime NOT NULL, "
    "strCustName nvarchar(100) NULL, strReference nvarchar(60) NULL, decSubTotal decimal(19,4) NOT NULL, "
    "decVAT decimal(19,4) NOT NULL, decTotal decimal(19,4) NOT NULL, strCurrency nvarchar(10) NULL, "
    "strStatusTypeCode nvarchar(10) NULL, strCNReasonCode nvarchar(10) NULL, decSubTotalF decimal(19,4) NOT NULL, "
    "decVATF decimal(19,4) NOT NULL, decTotalF decimal(19,4) NOT NULL);\n"
    "INSERT INTO dbo.tblInvoiceDoc VALUES "
    "(N' INV2 ', '2026-03-31T23:59:00', N' Alpha ', N' PO7 ', 100, 15, 115, N'USD', N' P ', N'  ', 0, 0, 0), "
    "(N'INV1', '20260301', N'Beta', NULL, 200, 30, 230, N'ZAR', NULL, NULL, 10, 1.5, 11.5), "
    "(N'CN1', '20260310', N'Alpha', NULL, 20, 3, 23, N'', NULL, N'RET', 0, 0, 0), "
    "(N'CN2', '20260311', N'Alpha', NULL, -43.48, -6.52, -50, NULL, NULL, NULL, 0, 0, 0), "
    "(N'APR', '20260401', N'Alpha', NULL, 1, 0, 1, NULL, NULL, NULL, 0, 0, 0), "
    "(N'FEB', '2026-02-28T23:59:59', N'Alpha', NULL, 1, 0, 1, NULL, NULL, NULL, 0, 0, 0);\n"
    "CREATE TABLE dbo.tblPurchDoc (strInvNo nvarchar(20) NOT NULL, strVendName nvarchar(100) NULL, "
    "strSuppInvNo nvarchar(30) NULL, dteJournalDate datetime NOT NULL, decNett decimal(19,4) NULL, decTax decimal(19,4) NULL, "
    "decTotal decimal(19,4) NULL, strCurrencyCode nvarchar(10) NULL);\n"
    "INSERT INTO dbo.tblPurchDoc VALUES (N'P1', N' Vendor A ', N'S-9', '20260305', 100, 15, 115, N'ZAR'), "
    "(N'P2', NULL, NULL, '20260306', NULL, NULL, -20, NULL);\n"
    "CREATE TABLE dbo.tblPurchaseDoc (strPurchDocID nvarchar(20) NOT NULL, dteJournalDate datetime NOT NULL, "
    "decTotal decimal(19,4) NOT NULL);\n"
    "USE paldbRegOdd;\n"
    "CREATE TABLE dbo.tblInvoiceDoc (strInvDocID nvarchar(20) NOT NULL, dteJournalDate datetime NOT NULL);\n"
    "CREATE TABLE dbo.tblSuppOrderDoc (strOrd nvarchar(20) NOT NULL, dteJournalDate datetime NOT NULL, decTotal decimal(19,4) NOT NULL);\n"
    "INSERT INTO dbo.tblSuppOrderDoc VALUES (N'1', '20260101', 1), (N'2', '20260101', 1), (N'3', '20260101', 1);\n"
    "CREATE TABLE dbo.tblSuppStuff (strX nvarchar(20) NOT NULL, dteJournalDate datetime NOT NULL, decTotal decimal(19,4) NOT NULL);\n"
    "INSERT INTO dbo.tblSuppStuff VALUES (N'1', '20260101', 1);\n"
    "USE master;";

class Registers : public testsupport::OwnCompaniesTest<Registers> {
 public:
  static constexpr const char* kProfile = "registers";
  // The order of the batches matters: the databases come first, because the later ones switch to
  // them with USE or name them, and each archive schema comes before its tables. CREATE SCHEMA
  // must be the first statement of its batch and cannot name another database, so it goes through
  // sp_executesql called in the target database.
  static std::vector<std::string> Companies() {
    // 21 more invoice-like tables with a VAT column, one row fewer each, for the scan's limit.
    std::string many = "USE paldbScan;\n";
    // Table i gets 30 - i rows, so tblDoc01 has 29 and tblDoc21 has 9. No two counts are equal,
    // which leaves no doubt about which table falls outside a limit of 20.
    for (int i = 1; i <= 21; i++) {
      many += fmt::format("CREATE TABLE dbo.tblDoc{0:02d} (decVAT decimal(19,4) NULL, strNote nvarchar(10) NULL);\n", i);
      for (int r = 0; r < 30 - i; r++) many += fmt::format("INSERT INTO dbo.tblDoc{:02d} VALUES (1, N'x');\n", i);
    }
    many += "CREATE TABLE dbo.tblStock (decVAT decimal(19,4) NULL);\nUSE master;";
    // paldbReg compares letter case apart, as some servers do, and keeps an archive schema with a
    // table of the same name: neither may change what the registers and the scan find.
    return {"CREATE DATABASE paldbReg COLLATE Latin1_General_CS_AS", "CREATE DATABASE paldbRegOdd",
            "CREATE DATABASE paldbEmpty", "CREATE DATABASE paldbScan", kRegisters, many,
            "EXEC paldbReg.sys.sp_executesql N'CREATE SCHEMA archive'",
            "CREATE TABLE paldbReg.archive.tblInvoiceDoc (strOldNo nvarchar(20) NULL, decVATOld decimal(19,4) NULL)",
            "CREATE TABLE paldbReg.archive.tblArchivedPurch (strInvNo nvarchar(20) NULL, dteJournalDate datetime NULL, "
            "decTotal decimal(19,4) NULL)",
            "EXEC paldbRegOdd.sys.sp_executesql N'CREATE SCHEMA archive'",
            "CREATE TABLE paldbRegOdd.archive.tblInvoiceDoc (decTotal decimal(19,4) NULL)"};
  }

 protected:
  static base::Time day(int y, int m, int d) { return base::Time::UTC(base::FromCivil(base::Civil{y, m, d}, 0)); }
};

// The period's end is passed as midnight on 31 March, yet INV2 at 23:59 that day must be in. APR
// at 00:00 on 1 April and FEB at 23:59:59 on 28 February lie just outside either edge.
TEST_F(Registers, SalesOfTheWholePeriod) {
  auto got = SalesInvoices(SampleCtx(), client_->M, "paldbReg", day(2026, 3, 1), day(2026, 3, 31));
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> ids;
  for (const SalesInv& s : *got) ids.push_back(s.ID);
  // The rows come back by date, not as inserted: INV2 is the first row put into the table and the
  // last one here.
  EXPECT_EQ(ids, (std::vector<std::string>{"INV1", "CN1", "CN2", "INV2"})) << "23:59 on the last day is in, 00:00 after it is not";
  const SalesInv& inv1 = (*got)[0];
  EXPECT_EQ(inv1.Date, "2026-03-01");
  EXPECT_EQ(inv1.Reference, "");
  EXPECT_EQ(inv1.Currency, "ZAR");
  EXPECT_EQ(inv1.CurTotal, 11.5);
  EXPECT_FALSE(inv1.CreditNote);
  // The tuple is code, amount before VAT, VAT and total. INV1 is in ZAR with amounts of its own,
  // so 10, 1.5 and 11.5 come back and not the home 200, 30 and 230.
  EXPECT_EQ(inv1.OwnCurrency("USD"), std::make_tuple(std::string("ZAR"), 10.0, 1.5, 11.5));
  const SalesInv& inv2 = (*got)[3];
  EXPECT_EQ(inv2.Customer, "Alpha");
  EXPECT_EQ(inv2.Reference, "PO7");
  EXPECT_EQ(inv2.Status, "P");
  EXPECT_FALSE(inv2.CreditNote) << "a reason of blanks is no reason";
  EXPECT_EQ(inv2.CurExcl, 100) << "own amounts all 0 carry the home amounts";
  EXPECT_EQ(inv2.CurVAT, 15);
  // Codes are compared and named as the books mean them: trimmed, in capitals.
  EXPECT_EQ(inv2.OwnCurrency("usd "), std::make_tuple(std::string("USD"), 100.0, 15.0, 115.0));
  // Either mark is enough: CN1 has a reason code and positive amounts, CN2 has no reason and a
  // total of -50.
  EXPECT_TRUE((*got)[1].CreditNote);
  EXPECT_TRUE((*got)[2].CreditNote);
  EXPECT_EQ((*got)[1].OwnCurrency("USD"), std::make_tuple(std::string("USD"), 20.0, 3.0, 23.0));
}

// The error names the first column that is missing. In paldbRegOdd the number and date are there
// and the total is not; the decTotal of archive.tblInvoiceDoc in the same company must not fill
// the gap. In paldbEmpty the check already stops at the number, since no table exists.
TEST_F(Registers, SalesTableThatCannotBeRead) {
  auto noTotal = SalesInvoices(SampleCtx(), client_->M, "paldbRegOdd", day(2026, 3, 1), day(2026, 3, 31));
  ASSERT_FALSE(noTotal);
  EXPECT_EQ(noTotal.error().text(),
            "this Klipboard company has no sales invoice table VORA Lumeo can read (tblInvoiceDoc.dectotal is missing)");
  auto none = SalesInvoices(SampleCtx(), client_->M, "paldbEmpty", day(2026, 3, 1), day(2026, 3, 31));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "this Klipboard company has no sales invoice table VORA Lumeo can read (tblInvoiceDoc.strinvdocid is missing)");
}

TEST_F(Registers, FindingThePurchaseTable) {
  struct Case {
    const char* db;
    const char* given;
    std::string want;
  };
  // An empty given name asks for a search, any other is looked up. tblPurchaseDoc wins though it
  // has no rows and was created after tblPurchDoc. tblSuppOrderDoc has three rows against one in
  // tblSuppStuff but is passed over. Finding nothing in paldbEmpty is a success with an empty
  // name, not an error.
  const Case cases[] = {
      {"paldbReg", "", "tblPurchaseDoc"},          // the first known name, not the first listed
      {"paldbReg", " TBLPURCHDOC ", "tblPurchDoc"},  // in the database's spelling
      {"paldbRegOdd", "", "tblSuppStuff"},         // the larger table names an order
      {"paldbEmpty", "", ""},
  };
  for (const Case& c : cases) {
    auto got = FindPurchaseTable(SampleCtx(), client_->M, c.db, c.given);
    ASSERT_TRUE(got) << c.db << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.db << " " << c.given;
  }
  // tblArchivedPurch has both columns the message asks for, so its schema alone rules it out. The
  // name is passed with blanks around it and quoted without them.
  for (const char* name : {"tblNope", "tblArchivedPurch"}) {  // the second lies in the archive schema
    auto missing = FindPurchaseTable(SampleCtx(), client_->M, "paldbReg", std::string(" ") + name + " ");
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error().text(), std::string("the purchases table \"") + name +
                                          "\" was not found in this company (it needs dteJournalDate and decTotal columns)");
  }
}

TEST_F(Registers, PurchasesByTheColumnsFound) {
  auto got = PurchaseInvoices(SampleCtx(), client_->M, "paldbReg", "tblPurchDoc", day(2026, 3, 1), day(2026, 3, 31));
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  const PurchInv& p1 = (*got)[0];
  EXPECT_EQ(p1.ID, "P1");  // strInvNo, without a str...docid column
  EXPECT_EQ(p1.Supplier, "Vendor A");
  EXPECT_EQ(p1.Reference, "S-9");
  EXPECT_EQ(std::make_tuple(p1.Excl, p1.VAT, p1.Total), std::make_tuple(100.0, 15.0, 115.0));
  EXPECT_EQ(p1.OwnCurrency("USD"), std::make_tuple(std::string("ZAR"), 100.0, 15.0, 115.0));
  EXPECT_TRUE((*got)[1].CreditNote);
  EXPECT_EQ((*got)[1].Excl, 0);
  // The one row of tblSuppStuff is dated 1 January, outside the period, so the error comes from
  // its columns and not from the rows read.
  auto noID = PurchaseInvoices(SampleCtx(), client_->M, "paldbRegOdd", "tblSuppStuff", day(2026, 3, 1), day(2026, 3, 31));
  ASSERT_FALSE(noID);
  EXPECT_EQ(noID.error().text(), "tblSuppStuff has no document number column VORA Lumeo recognises");
}

TEST_F(Registers, VATScanBusiestTablesFirst) {
  auto got = VATTableScan(SampleCtx(), client_->M, "paldbReg");
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> found;
  for (const VATCol& c : got->Columns) found.push_back(c.Table + "." + c.Column + ":" + std::to_string(c.Rows));
  // Ordered by row count, 6 before 2. tblPurchaseDoc has no VAT column, and decVATOld lies in the
  // archive schema, so neither appears.
  EXPECT_EQ(found, (std::vector<std::string>{"tblInvoiceDoc.decVAT:6", "tblInvoiceDoc.decVATF:6", "tblPurchDoc.decTax:2"}));
  EXPECT_EQ(got->Columns[0].Type, "decimal");
  // Asserted first, because operator[] would add a missing table with an empty list, and front()
  // on that is undefined.
  ASSERT_EQ(got->Tables.count("tblPurchDoc"), 1u);
  EXPECT_EQ(got->Tables["tblPurchDoc"].front(), "strInvNo");

  auto many = VATTableScan(SampleCtx(), client_->M, "paldbScan");
  ASSERT_TRUE(many) << many.error().text();
  EXPECT_EQ(many->Columns.size(), 21u) << "tblStock is not invoice-like";
  // The limit of 20 is on the tables whose columns are listed, not on the VAT columns found:
  // Columns still has the one of tblDoc21.
  EXPECT_EQ(many->Tables.size(), 20u);
  EXPECT_EQ(many->Tables.count("tblDoc21"), 0u) << "the table with the fewest rows is left out";
  EXPECT_EQ(many->Tables["tblDoc01"], (std::vector<std::string>{"decVAT", "strNote"}));
}

}  // namespace
}  // namespace lumeo::arap
