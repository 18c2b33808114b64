// Quotations and sales orders read through the driver. The sample companies on the shared stand-in
// are checked against the generator's own figures (quotes.tsv beside the scripts): DEMO1 keeps its
// quotations in a table of their own, DEMO2 in the shared order-document table. A small company of
// the test's own, on a server of its own, holds the discovery edge cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "arap/arap.h"
#include "base/strings.h"
#include "kdb/client.h"
#include "quotes/quotes.h"
#include "store/file.h"
#include "support/hosted_sample.h"
#include "support/own_companies.h"
#include "support/settings_file.h"
#include "support/temp_env.h"

namespace lumeo::quotes {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::SampleCtx;

base::Time dayOf(const std::string& ymd) {
  return base::Time::UTC(base::FromCivil(base::ParseIsoDate(ymd).value(), 0));
}

// quotes.tsv: (database, kind) -> key -> value, with the first and the as-at day.
struct Expected {
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> at;
  std::string since, asAt;
};

Expected readExpected() {
  Expected x;
  std::ifstream in(std::string(SAMPLE_DIR) + "/quotes.tsv");
  EXPECT_TRUE(in) << SAMPLE_DIR << "/quotes.tsv";
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    if (c.size() != 6) continue;
    x.at[{c[0], c[1]}][c[4]] = c[5];
    x.since = c[2];
    x.asAt = c[3];
  }
  return x;
}

class SampleQuotes : public testsupport::HostedSampleTest {};

std::string cents(double v) { return base::Decimal::FromDouble(v).ToString(2); }

TEST_F(SampleQuotes, BothKindsMatchTheGeneratorsOwn) {
  Expected x = readExpected();
  ASSERT_FALSE(x.at.empty());
  // paldbSTRICT: only the columns the program is documented to read.
  for (const char* db : {"paldbDEMO1", "paldbDEMO2", "paldbSTRICT"}) {
    auto contacts = arap::Contacts(SampleCtx(), client_->M, store_.get(), db);
    for (const char* kind : {"QUOTE", "ORDER"}) {
      SCOPED_TRACE(std::string(db) + " " + kind);
      const auto& want = x.at.at({db, kind});
      Mapping m;
      auto docs = Load(SampleCtx(), client_->M, store_.get(), db, kind, dayOf(x.since), m);
      ASSERT_TRUE(docs) << docs.error().text();
      ASSERT_TRUE(m.OK) << base::Join(m.Missing, "; ");
      bool shared = std::string(db) == "paldbDEMO2" || std::string(kind) == "ORDER";
      EXPECT_EQ(m.Table, shared ? "tblOrderDoc" : "tblQuote");
      EXPECT_EQ(m.Shared, shared);
      EXPECT_THAT(m.Notes, IsEmpty());
      if (shared) {
        EXPECT_THAT(m.TypeValues, ElementsAre(std::string(kind) == "ORDER" ? "1" : "2"));
        EXPECT_EQ(m.Cols["Doc"], "strOrdDocID");
        EXPECT_EQ(m.Cols["Del1"], "strSoldTo");
        EXPECT_EQ(m.Cols.count("Expiry"), 0u);
      }

      EXPECT_EQ(std::to_string(docs->size()), want.at("DOCS"));
      std::map<std::string, double> open;
      std::map<std::string, int> from, closed;
      for (Doc& d : *docs) {
        auto it = contacts.find(base::ToUpper(d.Customer));
        Resolve(d, it == contacts.end() ? arap::ContactInfo{} : it->second);
        EXPECT_FALSE(LooksCash(d.Name)) << d.Number << " " << d.Name;
        if (d.Closed) closed[kind]++;
        else open[d.Currency] += d.Total;
        from[d.EmailFrom.empty() ? "none" : d.EmailFrom]++;
      }
      for (size_t i = 1; i < docs->size(); i++) EXPECT_GE((*docs)[i - 1].Date, (*docs)[i].Date);
      EXPECT_EQ(std::to_string(closed[kind]), want.at("CLOSED"));
      for (const auto& [k, v] : want) {
        if (k.starts_with("OPEN ")) EXPECT_EQ(cents(open[k.substr(5)]), v) << k;
        if (k.starts_with("EMAIL ")) EXPECT_EQ(std::to_string(from[k.substr(6)]), v) << k;
      }
      if (std::string(db) != "paldbSTRICT") EXPECT_GE(from["delivery"], 1) << "walk-in buyers";

      if (std::string(kind) == "QUOTE") {
        auto plans = FollowUps(*docs, {}, {}, dayOf(x.asAt));
        std::map<std::string, int> states;
        for (const Plan& p : plans) {
          states[p.State]++;
          if (p.Skip == "the quotation has expired") states["due-expired"]++;
          if (p.Skip.starts_with("no email")) states["due-noemail"]++;
        }
        for (const auto& [k, v] : want)
          if (k.starts_with("STATE ")) EXPECT_EQ(std::to_string(states[k.substr(6)]), v) << k;
        EXPECT_EQ(states.size(), [&] {
          size_t n = 0;
          for (const auto& [k, v] : want) n += k.starts_with("STATE ");
          return n;
        }());
      } else {
        auto byCustomer = OpenOrders(*docs);
        size_t customers = 0;
        for (const auto& [k, v] : want) {
          if (!k.starts_with("CUSTOMER ")) continue;
          customers++;
          const auto& list = byCustomer[base::ToUpper(k.substr(9))];
          double total = 0;
          for (const arap::OpenOrder& o : list) total += o.Amount;
          EXPECT_EQ(std::to_string(list.size()) + " " + cents(total), v) << k;
        }
        EXPECT_EQ(byCustomer.size(), customers);
      }
    }
  }
}

// ---- a company of the test's own ---------------------------------------------------------------

constexpr const char* kInvoices =
    "CREATE TABLE dbo.tblInvoiceHeader (strInvoiceNo nvarchar(20) NOT NULL, dteInvDate datetime NOT NULL, "
    "strCustID nvarchar(20) NULL, strTransType nvarchar(10) NULL, strDelAddr1 nvarchar(100) NULL, "
    "strDelAddr2 nvarchar(100) NULL, strEmail nvarchar(200) NULL, decTotal decimal(19,4) NULL, "
    "intStatus int NULL, bitVoid bit NULL);\n"
    "INSERT INTO dbo.tblInvoiceHeader VALUES "
    "(N'Q1', '20260310', N'A1', N' QUO ', N'Gate 1', N'Yard', N'Anna <anna@a1.test>.', 10, 0, 0), "
    "(N'Q2', '20260311', N'A1', N'QUO', NULL, NULL, N'no address here', NULL, 3, NULL), "
    "(N'QV', '20260312', N'A1', N'QUO', NULL, NULL, NULL, 5, 0, 1), "
    "(N'I1', '20260312', N'A1', N'INV', NULL, NULL, NULL, 99, 0, 0), "
    "(N'Q0', '20260101', N'A1', N'QUO', NULL, NULL, NULL, 1, 0, 0);\n";
constexpr const char* kOrders =
    "CREATE TABLE dbo.tblOrderDoc (strOrdDocID nvarchar(20) NOT NULL, dteJournalDate datetime NOT NULL, "
    "intDocType int NOT NULL, strKind nvarchar(5) NULL, strCustName nvarchar(20) NULL, strSoldTo nvarchar(400) NULL, "
    "strNotes nvarchar(400) NULL, decTotal decimal(19,4) NOT NULL, strCurrency nvarchar(10) NULL, "
    "bitCleared bit NOT NULL);\n"
    "INSERT INTO dbo.tblOrderDoc VALUES "
    "(N'S1', '20260310', 1, N'X', N'B1', N'Bee Ltd' + NCHAR(13) + NCHAR(10) + N'Box 1', NULL, 20, N'usd ', 0), "
    "(N'S2', '20260311', 2, N'Y', N'B1', N'Bee Ltd', N'note', 30, N'USD', 0), "
    "(N'S3', '20260312', 7, N'Y', N'B1', NULL, NULL, 40, N'USD', 1);\n";

class Edge : public testsupport::OwnCompaniesTest<Edge> {
 public:
  static constexpr const char* kProfile = "qedge";
  // paldbQEdge holds the invoice table and the shared order table, paldbQBare the invoice table only.
  static std::vector<std::string> Companies() {
    return {"CREATE DATABASE paldbQEdge", "CREATE DATABASE paldbQBare",
            "USE paldbQEdge;\n" + std::string(kInvoices) + kOrders + "USE master;",
            "USE paldbQBare;\n" + std::string(kInvoices) + "USE master;"};
  }

 protected:
  void SetUp() override {
    store_ = testsupport::OpenSettings(tmp_, "EDGE|EDGE");
    ASSERT_TRUE(store_);
  }
  void set(const char* area, const char* field, const char* value, const char* db = "paldbQEdge") {
    ASSERT_TRUE(store_->SetSchemaMap(SampleCtx(), db, area, field, value));
  }
  base::Result<std::vector<Doc>> load(const char* kind, Mapping& m, const char* db = "paldbQEdge") {
    return Load(SampleCtx(), client_->M, store_.get(), db, kind, dayOf("2026-03-01"), m);
  }
  std::vector<std::string> numbers(const std::vector<Doc>& docs) {
    std::vector<std::string> out;
    for (const Doc& d : docs) out.push_back(d.Number);
    return out;
  }

  lumeo::testing::TempDir tmp_;
  std::shared_ptr<store::File> store_;
};

TEST_F(Edge, SharedOrderTableAndItsOverrides) {
  Mapping m;
  auto orders = load("ORDER", m);
  ASSERT_TRUE(orders) << orders.error().text();
  ASSERT_TRUE(m.OK) << base::Join(m.Missing, "; ");
  EXPECT_THAT(numbers(*orders), ElementsAre("S1"));
  const Doc& s1 = (*orders)[0];
  EXPECT_EQ(s1.Name, "Bee Ltd");  // the first line of the sold-to block
  EXPECT_EQ(s1.Currency, "USD");
  EXPECT_EQ(s1.Total, 20);
  EXPECT_EQ(s1.Customer, "B1");
  EXPECT_EQ(s1.Delivery.size(), 1u);
  EXPECT_EQ(m.Cols.count("Expiry"), 0u);
  EXPECT_EQ(m.Cols.at("Del4"), "strNotes");

  auto quotes = load("QUOTE", m);
  ASSERT_TRUE(quotes);
  EXPECT_THAT(numbers(*quotes), ElementsAre("S2"));
  EXPECT_THAT((*quotes)[0].Delivery, ElementsAre("Bee Ltd", "note"));

  // Another type column wins over the built-in choice, and two type values pick both.
  set("QT_HEAD", "TYPE", "strKind");
  set("QT_HEAD", "TYPEVALUES", "Y");
  EXPECT_THAT(numbers(load("QUOTE", m).value()), ElementsAre("S3", "S2"));
  set("QT_HEAD", "TYPE", "");
  set("QT_HEAD", "TYPEVALUES", "2;7");
  auto both = load("QUOTE", m).value();
  EXPECT_THAT(numbers(both), ElementsAre("S3", "S2"));
  EXPECT_TRUE(both[0].Closed);

  set("SO_HEAD", "TABLE", "-");
  auto off = load("ORDER", m);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());
  EXPECT_FALSE(m.OK);
  EXPECT_THAT(m.Missing, ElementsAre("sales orders are switched off for this company"));
}

TEST_F(Edge, OwnTableColumnsVoidAndAddresses) {
  // Named as the kind's own table, the invoice table is read whole. A DOC override naming no
  // column of the table is ignored: the first candidate present serves.
  set("QT_HEAD", "TABLE", "tblInvoiceHeader");
  set("QT_HEAD", "DOC", "strNoSuch");
  Mapping m;
  auto docs = load("QUOTE", m);
  ASSERT_TRUE(docs) << docs.error().text();
  ASSERT_TRUE(m.OK) << base::Join(m.Missing, "; ");
  EXPECT_FALSE(m.Shared);
  // Del1 takes strDelAddr1 and Del2 passes over it to strDelAddr2; Del3 finds nothing free.
  EXPECT_EQ(m.Cols.at("Del1"), "strDelAddr1");
  EXPECT_EQ(m.Cols.at("Del2"), "strDelAddr2");
  EXPECT_EQ(m.Cols.count("Del3"), 0u);
  EXPECT_EQ(m.Cols.at("Void"), "bitVoid");
  EXPECT_EQ(m.Cols.at("Doc"), "strInvoiceNo");
  // Not shared: every row but the void one and the one before the first day.
  EXPECT_THAT(numbers(*docs), ElementsAre("I1", "Q2", "Q1"));
  const Doc& q1 = (*docs)[2];
  EXPECT_EQ(q1.Email, "anna@a1.test");
  EXPECT_EQ(q1.EmailFrom, "quotation");
  const Doc& q2 = (*docs)[1];
  EXPECT_EQ(q2.Email, "");
  EXPECT_EQ(q2.EmailFrom, "");
  EXPECT_EQ(q2.Total, 0);
  EXPECT_FALSE(q2.Closed);

}

TEST_F(Edge, InvoiceTableOnlyWithTypeValues) {
  // No own table, no shared order table and no type values: the invoice tables are not tried.
  Mapping m;
  auto none = load("QUOTE", m, "paldbQBare");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(m.OK);
  EXPECT_EQ(m.Table, "");
  EXPECT_THAT(m.Missing,
              ElementsAre("no quotation table found (tblQuote/tblQuotes/tblQuotation/tblQuotations...). If they are "
                          "kept in the invoice table, enter the type values that mean a quotation under Data used."));

  // With type values the invoice table serves, by the trimmed type, and status 3 means closed.
  set("QT_HEAD", "TYPEVALUES", "QUO", "paldbQBare");
  set("QT_HEAD", "CLOSEDVALUES", "3", "paldbQBare");
  auto docs = load("QUOTE", m, "paldbQBare");
  ASSERT_TRUE(docs) << docs.error().text();
  EXPECT_EQ(m.Table, "tblInvoiceHeader");
  EXPECT_TRUE(m.Shared);
  EXPECT_THAT(m.Notes, ElementsAre("status values meaning closed: 3"));
  EXPECT_THAT(numbers(*docs), ElementsAre("Q2", "Q1"));
  EXPECT_TRUE((*docs)[0].Closed);
  EXPECT_FALSE((*docs)[1].Closed);

  // Without a type-like column the rows cannot be told apart.
  set("QT_HEAD", "TYPE", "-", "paldbQBare");
  docs = load("QUOTE", m, "paldbQBare");
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->empty());
  EXPECT_THAT(m.Missing, ElementsAre("tblInvoiceHeader.Type (needed to tell quotations from invoices)"));
}

}  // namespace
}  // namespace lumeo::quotes
