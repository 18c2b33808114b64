// A sample Klipboard company read through the system's ODBC driver manager and the SQL Server
// driver, on Linux and in the Windows build under wine alike (there wine's odbc32 hands over to
// unixODBC and FreeTDS, and the stand-in is a Linux process on loopback).
#include <gtest/gtest.h>

#include "kdb/client.h"
#include "support/sqlstandin.h"

namespace lumeo::kdb {
namespace {

using namespace std::chrono_literals;

TEST(SampleCompany, ReadsTheCompanyAndItsBooks) {
  std::string error;
  auto s = testsupport::FindStandIn(&error);
  ASSERT_TRUE(s) << error;
  config::Profile p;
  p.Name = "sample";
  p.Server = s->host;
  p.Port = s->port;
  p.System = "klipboard";
  p.Auth = "sql";
  p.User = s->login;
  p.Encrypt = "disable";
  auto ctx = base::Ctx::Background().WithTimeout(60s);
  auto c = Connect(ctx, s->password, p);
  ASSERT_TRUE(c) << c.error().text();
  // The names and home currencies of the sample data (tools/sampledata/README.md).
  struct {
    const char* db;
    const char* name;
  } companies[] = {{"paldbDEMO1", "Demo Trading (Pvt) Ltd"}, {"paldbDEMO2", "Demo Zimbabwe Gold (Pvt) Ltd"}};
  for (const auto& co : companies) {
    auto row = (*c)->M.QueryRow(ctx, fmt::format("SELECT strName FROM [{}].dbo.tblCompany", co.db));
    ASSERT_TRUE(row) << co.db << ": " << row.error().text();
    EXPECT_EQ(row->Get<std::string>(0).value_or(""), co.name) << co.db;
  }
  // The journal lines are there, and their home-currency debits and credits balance.
  auto books = (*c)->M.QueryRow(
      ctx, "SELECT COUNT(*) AS n, CAST(SUM(decDebits) - SUM(decCredits) AS nvarchar(40)) AS net "
           "FROM paldbDEMO1.dbo.tblJournalEnt");
  ASSERT_TRUE(books) << books.error().text();
  EXPECT_GT(books->Get<int64_t>("n").value_or(0), 100);
  EXPECT_EQ(books->Get<std::string>("net").value_or("?"), "0.0000");
  (*c)->Close();
}

}  // namespace
}  // namespace lumeo::kdb
