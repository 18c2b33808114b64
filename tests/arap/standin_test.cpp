// Receivables and payables read through the driver. The sample companies on the shared stand-in
// are checked against the generator's own ageing of its postings (ageing.tsv beside the scripts);
// a small company of the test's own, on a server of its own, holds the edge cases, with the
// figures worked out by hand below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "arap/arap.h"
#include "arap/documents.h"
#include "base/strings.h"
#include "kdb/client.h"
#include "store/file.h"
#include "platform/platform.h"
#include "support/hosted_sample.h"
#include "support/own_companies.h"
#include "support/query_dump.h"
#include "support/run_command.h"
#include "support/settings_file.h"
#include "support/temp_env.h"

namespace lumeo::arap {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::SampleCtx;

// Turns an ISO day into a moment at 12:00 UTC, the form in which Load takes its as-at time. Noon
// lies well inside the day, so the ledger's as-at day stays the one passed in. The day must parse,
// as the result is taken with value() and no check.
base::Time noonUTC(const std::string& day) {
  base::Civil c = base::ParseIsoDate(day).value();
  c.hour = 12;
  return base::Time::UTC(base::FromCivil(c, 0));
}

// Adds up one currency over the parties in that currency's own money. The code must match the key
// exactly, so an amount filed under a padded code would be left out of the sum, and a party
// without the currency adds nothing.
double sumByCur(const Ledger& l, const std::string& cur) {
  double s = 0;
  for (const Party& p : l.Parties)
    if (auto it = p.ByCur.find(cur); it != p.ByCur.end()) s += it->second;
  return s;
}

// ---- the sample companies ---------------------------------------------------------------------

// ageing.tsv: (database, side) -> key -> amount, and the as-at day.
struct Ageing {
  // Filled by readAgeing. The inner keys are the buckets "B0" and up, TOTAL, OVERDUE, PARTIES,
  // "PARTY " plus an account and "CUR " plus a currency code.
  std::map<std::pair<std::string, std::string>, std::map<std::string, double>> figures;
  // One day for the whole file, since each row read overwrites it.
  std::string asAt;
};

// Reads tab-separated rows of database, side, as-at day, key and amount. A missing file is
// recorded as a failure but does not stop the test here: the figures then come back empty, and the
// caller has to check for that before using them.
Ageing readAgeing() {
  Ageing a;
  std::ifstream in(std::string(SAMPLE_DIR) + "/ageing.tsv");
  EXPECT_TRUE(in) << SAMPLE_DIR << "/ageing.tsv";
  std::string line;
  // The first line is read and dropped before the loop, so it must be a heading and not a figure.
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    // Lines with another number of columns, such as a blank one, are skipped without a failure. An
    // amount that is not a number still makes stod throw.
    if (c.size() != 5) continue;
    a.figures[{c[0], c[1]}][c[3]] = std::stod(c[4]);
    a.asAt = c[2];
  }
  return a;
}

// Adds nothing to its base, which supplies client_ and store_; it exists to give these tests their
// own suite name.
class SampleBooks : public testsupport::HostedSampleTest {};

TEST_F(SampleBooks, DiscoversBothSides) {
  for (const char* side : {"AR", "AP"}) {
    Mapping m = Detect(SampleCtx(), client_->M, store_.get(), "paldbDEMO1", side);
    SCOPED_TRACE(side);
    EXPECT_TRUE(m.OK);
    // side is a const char*, so one operand is made a std::string. Comparing it with the literal
    // directly would compare addresses, not text.
    EXPECT_EQ(m.MasterTable, side == std::string("AR") ? "tblCustomer" : "tblVendor");
    EXPECT_EQ(m.TransTable, side == std::string("AR") ? "tblCustTrans" : "tblVendTrans");
    // Indexing with [] gives an empty string for a field that was not mapped, so a failed
    // discovery shows up as a readable mismatch and not as an exception.
    EXPECT_EQ(m.Trans["Balance"], "decBalance");
    EXPECT_EQ(m.Trans["BalanceF"], "decBalanceF");
    EXPECT_EQ(m.Trans["Void"], "bitVoid");
    EXPECT_EQ(m.Master["Addr4"], "strAddress4");
    EXPECT_THAT(m.Notes, IsEmpty());
    EXPECT_THAT(m.Columns.at(m.TransTable), ::testing::Contains("decAmtPaidF"));
  }
}

TEST_F(SampleBooks, AgeingMatchesTheGeneratorsOwn) {
  Ageing x = readAgeing();
  ASSERT_FALSE(x.figures.empty());
  // paldbEX03 keeps its currency codes in char(10) columns: the server hands them back padded;
  // paldbSTRICT has only the columns the program is documented to read.
  for (const char* db : {"paldbDEMO1", "paldbDEMO2", "paldbEX02", "paldbEX03", "paldbSTRICT"}) {
    for (const char* side : {"AR", "AP"}) {
      SCOPED_TRACE(std::string(db) + " " + side);
      // at() throws when the generator has no figures for this pair, so a database added to the
      // list above needs rows in ageing.tsv too.
      const auto& want = x.figures.at({db, side});
      Ledger l;
      auto st = Load(SampleCtx(), client_->M, store_.get(), db, "Sample", side, noonUTC(x.asAt), l);
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(l.AsAt, x.asAt);
      EXPECT_EQ(l.HomeCur, std::string(db) == "paldbDEMO2" || std::string(db) == "paldbEX02" ? "ZIG" : "USD");
      for (int b = 0; b < kBuckets; b++) EXPECT_NEAR(l.Totals[size_t(b)], want.at(fmt::format("B{}", b)), 0.005) << b;
      EXPECT_NEAR(l.Total, want.at("TOTAL"), 0.005);
      double overdue = 0;
      std::set<std::string> currencies;
      for (const Party& p : l.Parties) {
        overdue += p.Overdue;
        // An account the generator does not know makes at() throw. Together with the party count
        // checked after the loop, this ties both lists of parties to each other and not just their
        // sums.
        EXPECT_NEAR(p.Total, want.at("PARTY " + p.Account), 0.005) << p.Account;
        for (const auto& [cur, v] : p.ByCur) currencies.insert(cur);
      }
      EXPECT_NEAR(overdue, want.at("OVERDUE"), 0.005);
      EXPECT_EQ(double(l.Parties.size()), want.at("PARTIES"));
      // Each currency on its own, in its own money.
      std::set<std::string> wantCurrencies;
      for (const auto& [k, v] : want) {
        if (!k.starts_with("CUR ")) continue;
        wantCurrencies.insert(k.substr(4));
        EXPECT_NEAR(sumByCur(l, k.substr(4)), v, 0.005) << k;
      }
      // The loop above looks only at currencies the generator knows. Comparing the sets also
      // catches a code that only the ledger has, such as a padded twin of a real one.
      EXPECT_EQ(currencies, wantCurrencies);
      // Guards the sample itself: with a single currency the checks per currency would prove
      // little.
      EXPECT_GE(currencies.size(), 2u);

      // The summary by type counts every row, open or not: its open amounts add up to the same.
      auto types = TypeSummary(SampleCtx(), client_->M, l.Mapping);
      ASSERT_TRUE(types) << types.error().text();
      double open = 0;
      std::vector<std::string> names;
      for (const TypeRow& t : *types) open += t.Open, names.push_back(t.Type);
      EXPECT_NEAR(open, want.at("TOTAL"), 0.005);
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
      EXPECT_THAT(names, ::testing::IsSubsetOf({"1", "2", "3"}));
      EXPECT_THAT(names, ::testing::Contains("1"));
    }
  }
}

// A customer of the padded-currency company gets one table per currency on the statement: its
// home-currency documents are not split into "USD" and "USD       ".
TEST_F(SampleBooks, PaddedCurrencyCodesKeepACustomersBalanceTogether) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the check reads the statement with pdftotext";
  Ageing x = readAgeing();
  Ledger l;
  auto st = Load(SampleCtx(), client_->M, store_.get(), "paldbEX03", "Padded", "AR", noonUTC(x.asAt), l);
  ASSERT_TRUE(st) << st.error().text();
  // Ends up at the customer with the most documents, the first one on a tie. It points into
  // l.Parties, so the ledger must not be loaded again while it is in use.
  const Party* many = nullptr;
  for (const Party& p : l.Parties) {
    for (const Item& it : p.Items) EXPECT_EQ(it.Currency, base::Trim(it.Currency)) << p.Account << " " << it.Doc;
    if (!many || p.Items.size() > many->Items.size()) many = &p;
  }
  ASSERT_TRUE(many);
  ASSERT_GE(many->Items.size(), 2u);
  auto pdf = StatementPDF(Letterhead(SampleCtx(), client_->M, "paldbEX03"), *many, noonUTC(x.asAt), "", {});
  ASSERT_TRUE(pdf) << pdf.error().text();
  lumeo::testing::TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement. With a
  // named stream still open, pdftotext could read an incomplete file.
  std::ofstream(dir / "statement.pdf", std::ios::binary) << *pdf;
  // Error output is merged into the text, so when pdftotext fails its message is printed by the
  // expectation on the table count below.
  std::string text = lumeo::testing::CommandOutput("pdftotext '" + (dir / "statement.pdf").string() + "' - 2>&1");
  size_t tables = 0;
  // Counts the headings that open each currency table. Searching again from at + 1 moves past the
  // heading just found; without it the loop would not end.
  for (size_t at = text.find("Amounts in "); at != std::string::npos; at = text.find("Amounts in ", at + 1)) tables++;
  EXPECT_EQ(tables, many->ByCur.size()) << text;
  EXPECT_EQ(many->ByCur.count(l.HomeCur), 1u);
}

TEST_F(SampleBooks, OverrideTakesEffectAndABadOneIsRefused) {
  // Loads the ledger afresh, so that an override saved since the last call is picked up, and
  // returns how many documents have a reference equal to their number, and how many there are.
  auto refs = [&] {
    Ledger l;
    auto st = Load(SampleCtx(), client_->M, store_.get(), "paldbDEMO1", "Demo", "AR", noonUTC("2026-12-18"), l);
    EXPECT_TRUE(st) << st.error().text();
    size_t same = 0, all = 0;
    for (const Party& p : l.Parties)
      for (const Item& it : p.Items) all++, same += it.Ref == it.Doc;
    return std::pair{same, all};
  };
  auto [same0, all0] = refs();
  ASSERT_GT(all0, 0u);
  // Some references must differ from the document number at the start. Otherwise mapping REF to
  // the number column would change nothing and the check after it would pass without proving
  // anything.
  EXPECT_LT(same0, all0);

  ASSERT_TRUE(store_->SetSchemaMap(SampleCtx(), "paldbDEMO1", "AR_TRANS", "REF", "strInvoiceNo"));
  auto [same1, all1] = refs();
  EXPECT_EQ(same1, all1);

  // What the schema screen refuses to save is also ignored when it was saved some other way.
  EXPECT_FALSE(ValidColumn("strInvoiceNo]"));
  ASSERT_TRUE(store_->SetSchemaMap(SampleCtx(), "paldbDEMO1", "AR_TRANS", "REF", "strInvoiceNo]"));
  // Being back at the first count shows two things: the bad name was not used, and the good
  // override saved before it is gone, as that one made the count equal to all documents. The
  // discovered column is in use again.
  EXPECT_EQ(refs().first, same0);
  ASSERT_TRUE(store_->SetSchemaMap(SampleCtx(), "paldbDEMO1", "AR_TRANS", "REF", "strNoSuchColumn"));
  EXPECT_EQ(refs().first, same0);
}

TEST_F(SampleBooks, LetterheadNamesAndContacts) {
  auto co = testsupport::DumpRows(client_->M, SampleCtx(),
                                  "SELECT strName, strPhone, strEmail, strVATNo FROM paldbDEMO1.dbo.tblCompany");
  ASSERT_EQ(co.size(), 1u);
  auto f = base::Split(co[0], "|");
  CompanyInfo info = Letterhead(SampleCtx(), client_->M, "paldbDEMO1");
  EXPECT_EQ(info.Name, f[0]);
  // Four lines come before the telephone, which is why the contact lines are looked up at 4, 5 and
  // 6.
  EXPECT_EQ(info.Lines.size(), 7u);
  EXPECT_EQ(info.Lines[4], "Tel: " + f[1]);
  EXPECT_EQ(info.Lines[5], "Email: " + f[2]);
  EXPECT_EQ(info.Lines[6], "VAT/BP: " + f[3]);

  auto names = Names(SampleCtx(), client_->M, store_.get(), "paldbDEMO1", "AP");
  auto count = testsupport::DumpRows(client_->M, SampleCtx(), "SELECT COUNT(*) FROM paldbDEMO1.dbo.tblVendor");
  EXPECT_EQ(std::to_string(names.size()), count.at(0));
  auto contacts = Contacts(SampleCtx(), client_->M, store_.get(), "paldbDEMO1");
  // The account is asked for in upper case because it serves as the key into the contacts map. The
  // condition on strEmail drops NULLs as well as empty strings, and the ordering makes the chosen
  // row the same on each run.
  auto first = testsupport::DumpRows(
      client_->M, SampleCtx(), "SELECT TOP 1 UPPER(strCustID), strCustDesc, strEmail FROM paldbDEMO1.dbo.tblCustomer "
                               "WHERE strEmail <> '' ORDER BY strCustID");
  ASSERT_EQ(first.size(), 1u);
  auto c = base::Split(first[0], "|");
  EXPECT_EQ(contacts.at(c[0]).Name, c[1]);
  EXPECT_EQ(contacts.at(c[0]).Email, c[2]);
}

// ---- a company of the test's own ---------------------------------------------------------------

constexpr const char* kEdge =
    "USE paldbEdge;\n"
    "CREATE TABLE dbo.tblCompany (strName nvarchar(100) NOT NULL, strAddress1 nvarchar(60) NULL, "
    "strPhone nvarchar(30) NULL, strVATNo nvarchar(30) NULL);\n"
    "INSERT INTO dbo.tblCompany VALUES (N'Edge Co', N' 1 Main Rd ', N'', N'123');\n"
    "CREATE TABLE dbo.tblCurrency (strCurrency nvarchar(10) NOT NULL, bitHome bit NOT NULL);\n"
    "INSERT INTO dbo.tblCurrency VALUES (N'zar', 0), (N'usd', 1);\n"
    "CREATE TABLE dbo.tblCustomer (strCustID nvarchar(20) NOT NULL, strCustDesc nvarchar(100) NULL, "
    "strEmail nvarchar(200) NULL, strAddress1 nvarchar(60) NULL, strAddress2 nvarchar(60) NULL, intTerms int NULL);\n"
    "INSERT INTO dbo.tblCustomer VALUES (N'A1', N'b company', N'a1@x.test', N' 1 Road ', N'', 0), "
    "(N'A2', N'A company', NULL, NULL, NULL, 399), (N'A3', N'', NULL, NULL, NULL, NULL), "
    "(N'A4', N'D four', NULL, NULL, N'Box 4', 400), (N'A5', N'E five', NULL, NULL, NULL, -5);\n"
    "CREATE TABLE dbo.tblCustTrans (strCustID nvarchar(20) NOT NULL, strInvoiceNo nvarchar(20) NOT NULL, "
    "dteInvDate datetime NULL, dteDueDate datetime NULL, intTransType int NOT NULL, decInvAmount decimal(19,4) NOT NULL, "
    "decInvAmountF decimal(19,4) NOT NULL, decBalance decimal(19,4) NOT NULL, decBalanceF decimal(19,4) NOT NULL, "
    "strCurrency nvarchar(10) NULL, decExchange decimal(19,8) NOT NULL, bitVoid bit NOT NULL);\n"
    "INSERT INTO dbo.tblCustTrans VALUES "
    "(N'A2', N'T004', '20260101', '20260201', 1, 0.004, 0.004, 0.004, 0.004, N'USD', 1, 0), "
    "(N'A2', N'TM005', '20260101', '20260201', 2, -0.005, -0.005, -0.005, -0.005, N'USD', 1, 0), "
    "(N'A1', N'DUE0', '20260101', '20260305', 1, 10, 10, 10, 10, N'USD', 1, 0), "
    "(N'A1', N'DUE1', '20260102', '20260304', 1, 11, 11, 11, 11, N'USD', 1, 0), "
    "(N'A1', N'DUE30', '20260103', '20260203', 1, 12, 12, 12, 12, N'USD', 1, 0), "
    "(N'A1', N'DUE31', '20260104', '20260202', 1, 13, 13, 13, 13, N'USD', 1, 0), "
    "(N'A1', N'DUE120', '20251001', '20251105', 1, 14, 14, 14, 14, NULL, 1, 0), "
    "(N'A1', N'DUE121', '20251002', '20251104', 1, 15, 15, 15, 15, N'usd', 1, 0), "
    "(N'A1', N'D1900', '20260101', '19000101', 1, 16, 16, 16, 16, N'USD', 1, 0), "
    "(N'A1', N'FUT', '20260401', '20260501', 1, 17, 17, 17, 17, N'USD', 1, 0), "
    "(N'A1', N'ZAR1', '20260105', '20260301', 1, 60, 30, 60, 30, N'zar ', 2, 0), "
    "(N'A1', N'ZAR2', '20260106', '20260301', 1, 100, 0, 100, 0, N'ZAR', 2, 0), "
    "(N'A1', N'VOID', '20260101', '20260201', 1, 99, 99, 99, 99, N'USD', 1, 1), "
    "(N'A1', N'PAY', '20251231', NULL, 3, 40, 40, 40, 40, N'USD', 1, 0), "
    "(N'A2', N'NODUE2', '20250101', NULL, 1, 20, 20, 20, 20, N'USD', 1, 0), "
    "(N'A3', N'NODUE3', '20260101', NULL, 1, 21, 21, 21, 21, N'USD', 1, 0), "
    "(N'A4', N'NODUE4', '20260101', NULL, 1, 22, 22, 22, 22, N'USD', 1, 0), "
    "(N'A5', N'NODUE5', '20260101', NULL, 1, 23, 23, 23, 23, N'USD', 1, 0), "
    "(N'A6', N'ORPHAN', NULL, NULL, 1, 5, 5, 5, 5, N'USD', 1, 0);\n"
    "USE master;";

// Passes itself to its base as a template argument, which is how the base can reach the static
// kProfile and Companies below.
class Edge : public testsupport::OwnCompaniesTest<Edge> {
 public:
  static constexpr const char* kProfile = "edge";
  // The order matters: the second script begins with USE paldbEdge, so the database has to be
  // created first.
  static std::vector<std::string> Companies() { return {"CREATE DATABASE paldbEdge", kEdge}; }

 protected:
  void SetUp() override {
    store_ = testsupport::OpenSettings(tmp_, "EDGE|EDGE");
    ASSERT_TRUE(store_);
    // Makes type 3 a credit type, on which the PAY document depends: it is stored as 40 and
    // expected as -40. The list is written with a semicolon and a space, so splitting and trimming
    // are exercised too.
    ASSERT_TRUE(store_->SetSchemaMap(SampleCtx(), "paldbEdge", "AR_TRANS", "CREDITTYPES", "3; 9"));
  }
  base::Status load(std::string_view side, Ledger& l) {
    return Load(SampleCtx(), client_->M, store_.get(), "paldbEdge", "Edge Co", side, asAt_, l);
  }

  // Declared before store_, so it is destroyed after it and the directory outlives the fixture's
  // hold on the settings kept there.
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<store::File> store_;
  // The expected days, buckets and totals below are worked out from this day; moving it means
  // working them out again.
  base::Time asAt_ = noonUTC("2026-03-05");
};

// Returns a reference into the ledger, valid as long as its parties are left alone. An unknown
// account is recorded as a failure and answered with an empty party, so the test can go on; that
// party is static because a reference to a local would dangle.
const Party& party(const Ledger& l, const std::string& account) {
  for (const Party& p : l.Parties)
    if (p.Account == account) return p;
  static const Party none;
  ADD_FAILURE() << "no party " << account;
  return none;
}

const Item& item(const Party& p, const std::string& doc) {
  for (const Item& it : p.Items)
    if (it.Doc == doc) return it;
  static const Item none;
  ADD_FAILURE() << "no document " << doc;
  return none;
}

TEST_F(Edge, OpenItemsAgedAsAtTheDay) {
  Ledger l;
  auto st = load("AR", l);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(l.HomeCur, "USD");
  EXPECT_EQ(l.AsAt, "2026-03-05");
  // By name, letter case ignored; an empty name is the account number, also without a master row.
  std::vector<std::string> names;
  for (const Party& p : l.Parties) names.push_back(p.Name);
  EXPECT_THAT(names, ElementsAre("A company", "A3", "A6", "b company", "D four", "E five"));

  const Party& a1 = party(l, "A1");
  struct Case {
    const char* doc;
    int64_t days;
    int bucket;
  } cases[] = {{"DUE0", 0, 0},    {"DUE1", 1, 1},    {"DUE30", 30, 1}, {"DUE31", 31, 2}, {"DUE120", 120, 4},
               {"DUE121", 121, 5}, {"D1900", 33, 2}, {"FUT", -57, 0},  {"PAY", 0, 0}};
  for (const Case& c : cases) {
    const Item& it = item(a1, c.doc);
    EXPECT_EQ(it.DaysOver, c.days) << c.doc;
    EXPECT_EQ(it.Bucket, c.bucket) << c.doc;
  }
  // A due date in 1900 or before is no due date: the date plus the terms (0 reads as 30).
  EXPECT_EQ(base::FormatRFC3339(item(a1, "D1900").Due), "2026-01-31T00:00:00Z");
  // The payment's type is a credit type: it turns negative everywhere.
  const Item& pay = item(a1, "PAY");
  EXPECT_EQ(pay.Open, -40);
  EXPECT_EQ(pay.OpenBase, -40);
  EXPECT_EQ(pay.Amount, -40);
  // Foreign documents: the foreign open amount, or the home amount through the rate when that is 0.
  const Item& zar1 = item(a1, "ZAR1");
  // Stored as "zar " in lower case with a trailing space; trimming and upper-casing put it under
  // the same code as ZAR2.
  EXPECT_EQ(zar1.Currency, "ZAR");
  EXPECT_EQ(zar1.Open, 30);
  EXPECT_EQ(zar1.OpenBase, 60);
  const Item& zar2 = item(a1, "ZAR2");
  // The foreign balance is 0 and the home balance 100 at a rate of 2, so 100 / 2 = 50.
  EXPECT_EQ(zar2.Open, 50);
  EXPECT_EQ(zar2.Amount, 50);
  // The row has NULL as its currency and so takes the home currency.
  EXPECT_EQ(item(a1, "DUE120").Currency, "USD");

  // Home amounts: bucket 0 is 10 + 17 - 40 = -13, bucket 1 is 11 + 12 + 60 + 100 = 183 with the
  // two ZAR documents four days over, and bucket 2 is 13 + 16 = 29.
  EXPECT_THAT(a1.Buckets, ElementsAre(-13, 183, 29, 0, 14, 15));
  EXPECT_EQ(a1.Total, 228);
  // Buckets 1 to 5 add up to 183 + 29 + 14 + 15 = 241. The payment in bucket 0 does not reduce
  // what is overdue, though it does reduce the total of 228.
  EXPECT_EQ(a1.Overdue, 241);
  EXPECT_EQ(a1.MaxDays, 121);
  // Each currency in its own money: ZAR is 30 + 50 = 80, worth 160 at home, and USD is the
  // remaining 228 - 160 = 68.
  EXPECT_EQ(a1.ByCur, (std::map<std::string, double>{{"USD", 68}, {"ZAR", 80}}));
  // USD is 241 - 160 = 81 here, against 68 in the balance, because the payment and the documents
  // not yet due are left out.
  EXPECT_EQ(overdueByCur(a1, false), "USD 81.00, ZAR 80.00");
  EXPECT_EQ(a1.Address, std::vector<std::string>{"1 Road"});
  EXPECT_EQ(a1.Email, "a1@x.test");
  // Oldest document first.
  EXPECT_EQ(a1.Items.front().Doc, "DUE120");
  EXPECT_EQ(a1.Items.back().Doc, "FUT");

  // Half a cent is open, less is not; void documents are left out.
  const Party& a2 = party(l, "A2");
  // T004 at 0.004 is dropped while TM005 at -0.005 is kept, so the limit applies to the size of
  // the amount and not its sign.
  ASSERT_EQ(a2.Items.size(), 2u);
  EXPECT_EQ(item(a2, "TM005").Bucket, 0);
  EXPECT_EQ(item(a2, "TM005").DaysOver, 0);
  EXPECT_EQ(a2.Overdue, 20);
  for (const Party& p : l.Parties)
    for (const Item& it : p.Items) EXPECT_NE(it.Doc, "VOID");

  // Terms: 399 are kept; NULL, 400 and negative give 30; no document date is the zero moment.
  EXPECT_EQ(base::FormatRFC3339(item(a2, "NODUE2").Due), "2026-02-04T00:00:00Z");
  EXPECT_EQ(base::FormatRFC3339(item(party(l, "A3"), "NODUE3").Due), "2026-01-31T00:00:00Z");
  EXPECT_EQ(base::FormatRFC3339(item(party(l, "A4"), "NODUE4").Due), "2026-01-31T00:00:00Z");
  EXPECT_EQ(base::FormatRFC3339(item(party(l, "A5"), "NODUE5").Due), "2026-01-31T00:00:00Z");
  EXPECT_EQ(party(l, "A4").Address, std::vector<std::string>{"Box 4"});
  const Item& orphan = item(party(l, "A6"), "ORPHAN");
  EXPECT_TRUE(orphan.Date.IsZero());
  // With neither date present the due date is the zero moment, 1 January of year 1, plus the
  // default 30 days. The document therefore lands in the oldest bucket.
  EXPECT_EQ(base::FormatRFC3339(orphan.Due), "0001-01-31T00:00:00Z");
  EXPECT_EQ(orphan.Bucket, 5);

  // The A1 buckets plus the others: -0.005 from TM005 in bucket 0, 20 from NODUE2 at 29 days in
  // bucket 1, 21 + 22 + 23 at 33 days in bucket 2, and 5 from ORPHAN in bucket 5.
  EXPECT_THAT(l.Totals, ElementsAre(-13.005, 203, 95, 0, 14, 20));
  EXPECT_DOUBLE_EQ(l.Total, 318.995);
}

TEST_F(Edge, SavedContactsCompleteTheCustomers) {
  store::Contact c;
  c.Email = "ar@b.test";
  c.CC = "boss@b.test";
  c.Exclude = true;
  c.People = {{"Jo", "jo@b.test", "", "accounts", "", "to"}};
  ASSERT_TRUE(store_->SaveContact(SampleCtx(), "paldbEdge", "A1", c));
  ASSERT_TRUE(store_->SaveContact(SampleCtx(), "paldbEdge", "A2", store::Contact{"", "", false, {}}));
  // Z9 has neither a customer row nor documents. It must not turn up as a party in the ledger, but
  // Contacts still lists it, with an empty name.
  ASSERT_TRUE(store_->SaveContact(SampleCtx(), "paldbEdge", "Z9", store::Contact{"z9@x.test", "", false, {}}));
  Ledger l;
  ASSERT_TRUE(load("AR", l));
  const Party& a1 = party(l, "A1");
  EXPECT_EQ(a1.Email, "ar@b.test");
  EXPECT_EQ(a1.CC, "boss@b.test");
  EXPECT_TRUE(a1.Exclude);
  ASSERT_EQ(a1.People.size(), 1u);
  EXPECT_EQ(a1.People[0].Name, "Jo");
  EXPECT_EQ(party(l, "A2").Email, "");
  EXPECT_FALSE(party(l, "A2").Exclude);
  for (const Party& p : l.Parties) EXPECT_NE(p.Account, "Z9");

  auto contacts = Contacts(SampleCtx(), client_->M, store_.get(), "paldbEdge");
  EXPECT_EQ(contacts.at("A1").Email, "ar@b.test");
  EXPECT_EQ(contacts.at("A1").Name, "b company");
  EXPECT_EQ(contacts.at("Z9"), (ContactInfo{"", "z9@x.test", "", ""}));
  auto names = Names(SampleCtx(), client_->M, store_.get(), "paldbEdge", "AR");
  // Names follows the master table, which has five rows. A6 has only a document and is not
  // counted, although the ledger shows it as a party.
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(names.at("A2"), "A company");
}

TEST_F(Edge, WhatCannotBeReadIsSaidWithTheMapping) {
  Ledger l;
  // The side is given in lower case and comes back as "AP" in both the message and the ledger.
  auto st = load("ap", l);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "Edge Co: cannot read AP - missing transaction table (tblVendTrans/tblSuppTrans/tblSupplierTrans/"
            "tblSuppTran/tblVendTran/tblSupplierTransactions/tblCreditorTrans) (see Setup > Schema check)");
  // The heading fields and the mapping are filled in even though the load failed, so a caller can
  // still say which books and which day could not be read.
  EXPECT_EQ(l.DB, "paldbEdge");
  EXPECT_EQ(l.Company, "Edge Co");
  EXPECT_EQ(l.Side, "AP");
  EXPECT_EQ(l.AsAt, "2026-03-05");
  EXPECT_FALSE(l.Mapping.OK);
  EXPECT_TRUE(l.Parties.empty());

  // IT may switch even the account off: nothing is missing then, and every document is read
  // under one blank account.
  ASSERT_TRUE(store_->SetSchemaMap(SampleCtx(), "", "AR_TRANS", "ID", "-"));
  st = load("AR", l);
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(l.Parties.size(), 1u);
  EXPECT_EQ(l.Parties[0].Account, "");
  // The same total as with the accounts on: grouping changes, but the credit sign, the void rule
  // and the half-cent limit still apply to each document.
  EXPECT_DOUBLE_EQ(l.Total, 318.995);

  // Letterhead: the lines that hold something, with their prefixes; no company table, no lines.
  CompanyInfo info = Letterhead(SampleCtx(), client_->M, "paldbEdge");
  EXPECT_EQ(info.Name, "Edge Co");
  // The address is trimmed, the empty telephone gives no line, and this table has no email column
  // at all, which is no error either.
  EXPECT_THAT(info.Lines, ElementsAre("1 Main Rd", "VAT/BP: 123"));
  info = Letterhead(SampleCtx(), client_->M, "master");
  // Without a company table the name falls back to that of the database.
  EXPECT_EQ(info.Name, "master");
  EXPECT_THAT(info.Lines, IsEmpty());
}

}  // namespace
}  // namespace lumeo::arap
