// The small sample as the stand-in SQL Server holds it after the "sampledata" fixture loaded it:
// the books hold together, and the tables read back the way the reports read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "load.h"
#include "odbc_runner.h"
#include "simulate.h"
#include "support/sqlstandin.h"

namespace lumeo::sampledata {
namespace {

ConnectInfo standIn() {
  std::string error;
  auto s = testsupport::FindStandIn(&error);
  if (!s) ADD_FAILURE() << error;
  ConnectInfo info;
  if (s) {
    info.host = s->host;
    info.port = s->port;
    info.user = s->login;
    info.password = s->password;
  }
  return info;
}

// The fixture loads the two, twelve extra companies and the strict one.
constexpr int kExtra = 12;

std::vector<std::string> sampleDatabases() {
  std::vector<std::string> dbs = {"paldbDEMO1", "paldbDEMO2"};
  for (int k = 1; k <= kExtra; k++) dbs.push_back(fmt::format("paldbEX{:02}", k));
  dbs.push_back("paldbSTRICT");
  return dbs;
}

TEST(SampleOnStandIn, BooksHoldTogether) {
  for (const std::string& db : sampleDatabases()) {
    LoadRequest req;
    req.info = standIn();
    req.files = {std::string(SAMPLEDATA_DIR) + "/check.sql"};
    req.vars["DB"] = db;
    req.check = req.quiet = true;
    std::ostringstream out, progress;
    auto r = Load(req, out, progress);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, 0) << out.str();
    EXPECT_NE(out.str().find("checks: 18 passed, 0 failed"), std::string::npos) << out.str();
  }
}

std::vector<std::vector<std::string>> rows(Connection& c, const std::string& sql) {
  auto r = c.Exec(sql);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text());
  std::vector<std::vector<std::string>> out;
  if (!r || r->sets.empty()) return out;
  for (const auto& row : r->sets.back().rows) {
    std::vector<std::string> cells;
    for (const auto& v : row) cells.push_back(v ? *v : "NULL");
    out.push_back(cells);
  }
  return out;
}

TEST(SampleOnStandIn, ReadsAsTheReportsReadIt) {
  auto conn = Connection::Open(standIn());
  ASSERT_TRUE(conn) << conn.error().text();
  Connection& c = **conn;
  using Rows = std::vector<std::vector<std::string>>;
  Rows all;
  for (const std::string& db : sampleDatabases()) all.push_back({db});
  std::sort(all.begin(), all.end());
  EXPECT_EQ(rows(c, "SELECT name FROM sys.databases WHERE name LIKE 'paldb%' AND state = 0 "
                    "AND HAS_DBACCESS(name) = 1 ORDER BY name"),
            all);
  EXPECT_EQ(rows(c, "SELECT TOP 1 CAST(strName AS nvarchar(120)), CONVERT(nvarchar(10), CAST(dteYearStarts AS datetime), 23), "
                    "(SELECT TOP 1 CAST(strCurrency AS nvarchar(10)) FROM [paldbDEMO2].dbo.tblCurrency WHERE bitHome = 1) "
                    "FROM [paldbDEMO2].dbo.tblCompany"),
            (Rows{{"Demo Zimbabwe Gold (Pvt) Ltd", "2026-07-01", "ZIG"}}));
  // National texts come back as they were written, beyond ASCII and with their line breaks.
  EXPECT_EQ(rows(c, "SELECT strCustDesc FROM [paldbDEMO1].dbo.tblCustomer WHERE strCustDesc LIKE N'Zambezi Caf%'"),
            (Rows{{"Zambezi Caf\xC3\xA9 & Bakery (Pvt) Ltd"}}));
  auto walkIn = rows(c, "SELECT TOP 1 strSoldTo, strShipTo FROM [paldbDEMO2].dbo.tblOrderDoc "
                        "WHERE strCustName = N'CASH' AND intDocType = 2 ORDER BY dteJournalDate DESC");
  ASSERT_EQ(walkIn.size(), 1u);
  EXPECT_EQ(walkIn[0][0], "Cash Sales");
  EXPECT_NE(walkIn[0][1].find("\r\n"), std::string::npos) << walkIn[0][1];
  // The column list by which the receivables are discovered.
  auto cols = rows(c, "SELECT COLUMN_NAME FROM [paldbDEMO1].INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'tblCustTrans' "
                      "ORDER BY ORDINAL_POSITION");
  ASSERT_GE(cols.size(), 3u);
  EXPECT_EQ(cols[1][0], "strCustID");
  EXPECT_EQ(cols[2][0], "strInvoiceNo");
}

// A statement line in the home currency is (debit - credit) / rate, which SQL Server types
// decimal(38,14): from 92,233.72 up that takes more than 64 bits of scaled units, and must still
// read as the amount it is.
TEST(SampleOnStandIn, LargeAmountsInTheHomeCurrencyReadWhole) {
  auto conn = Connection::Open(standIn());
  ASSERT_TRUE(conn) << conn.error().text();
  auto lines = rows(**conn, "SELECT e.lngJourEntID, e.decDebits - e.decCredits, "
                            "CAST(CASE WHEN e.decExchange = 0 THEN 0 ELSE (e.decDebits - e.decCredits) / e.decExchange END AS decimal(19,4)) "
                            "FROM [paldbDEMO2].dbo.tblJournalEnt e "
                            "WHERE e.decExchange = 1 AND ABS(e.decDebits - e.decCredits) >= 92233.72 ORDER BY 1");
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_EQ(l[2], l[1]) << "line " << l[0];
}

// What the extra companies bring, against the generator's own figures: a company without
// tblAccountsDept, lines above 100,000,000 ZIG, and foreign lines whose own amount is the home
// amount divided by the rate.
TEST(SampleOnStandIn, ExtraCompaniesHoldWhatTheFieldHolds) {
  auto books = Generate({1, SmallScale(), DayOf(2026, 12, 18), kExtra});
  const Books& zig = books[3];
  ASSERT_EQ(zig.db, "paldbEX02");
  Cents huge = 0, divided = 0;
  int hugeLines = 0, dividedLines = 0;
  for (const auto& j : zig.journals) {
    if (j.year != zig.CurrentYear()) continue;
    for (const auto& l : j.lines) {
      Cents home = l.debit - l.credit;
      if (l.currency == zig.home && (home > Cents(100000000) * 100 || -home > Cents(100000000) * 100)) {
        huge += home;
        hugeLines++;
      }
      if (l.currency != zig.home && home && !l.debitF && !l.creditF) {
        divided += ToForeign(home, l.rate);
        dividedLines++;
      }
    }
  }
  ASSERT_GT(hugeLines, 0);
  ASSERT_GT(dividedLines, 0);
  auto cents = [](Cents c) { return fmt::format("{}{}.{:02}", c < 0 ? "-" : "", (c < 0 ? -c : c) / 100, (c < 0 ? -c : c) % 100); };

  auto conn = Connection::Open(standIn());
  ASSERT_TRUE(conn) << conn.error().text();
  Connection& c = **conn;
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rows(c, "SELECT CASE WHEN OBJECT_ID(N'[paldbEX01].dbo.tblAccountsDept') IS NULL THEN 0 ELSE 1 END, "
                    "CASE WHEN OBJECT_ID(N'[paldbEX02].dbo.tblAccountsDept') IS NULL THEN 0 ELSE 1 END"),
            (Rows{{"0", "1"}}));
  EXPECT_EQ(rows(c, "SELECT COUNT(*), CAST(SUM(e.decDebits - e.decCredits) AS decimal(19,2)) FROM [paldbEX02].dbo.tblJournalEnt e "
                    "WHERE e.strCurrency = N'ZIG' AND ABS(e.decDebits - e.decCredits) > 100000000"),
            (Rows{{std::to_string(hugeLines), cents(huge)}}));
  EXPECT_EQ(rows(c, "SELECT COUNT(*), SUM(CAST((e.decDebits - e.decCredits) / e.decExchange AS decimal(19,2))) "
                    "FROM [paldbEX02].dbo.tblJournalEnt e "
                    "WHERE e.strCurrency <> N'ZIG' AND e.decDebitsF = 0 AND e.decCreditsF = 0 AND e.decDebits + e.decCredits <> 0"),
            (Rows{{std::to_string(dividedLines), cents(divided)}}));
}

// The strict company's tables: those of paldbDEMO1, whose profile it takes, less the surrogate keys
// that no documented read names.
TEST(SampleOnStandIn, TheStrictCompanyHoldsOnlyTheColumnsTheProgramReads) {
  auto conn = Connection::Open(standIn());
  ASSERT_TRUE(conn) << conn.error().text();
  auto columns = [&](const std::string& db) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& r : rows(**conn, "SELECT TABLE_NAME, COLUMN_NAME FROM [" + db +
                                          "].INFORMATION_SCHEMA.COLUMNS ORDER BY TABLE_NAME, ORDINAL_POSITION"))
      out[r[0]].push_back(r[1]);
    return out;
  };
  auto want = columns("paldbDEMO1"), got = columns("paldbSTRICT");
  ASSERT_FALSE(got.empty());
  for (auto& [table, cols] : want)
    std::erase_if(cols, [](const std::string& c) { return c == "lngJourEntID" || c == "lngTransID" || c == "lngLineID"; });
  EXPECT_EQ(got, want);
  EXPECT_EQ(rows(**conn, "SELECT COUNT(*) FROM [paldbSTRICT].dbo.tblJournalEnt"),
            rows(**conn, "SELECT COUNT(*) FROM [paldbSTRICT].dbo.tblJournalEnt e JOIN [paldbSTRICT].dbo.tblJournal j "
                         "ON j.lngJourID = e.lngJourID"));
}

}  // namespace
}  // namespace lumeo::sampledata
