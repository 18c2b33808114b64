// The stock routes over HTTP against the stand-in with the sample companies (hosted mode, so the
// settings file is the store): the request's normalisation, the exports, the Data used panel and
// its overrides with their checks, and the checks of who may do what.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "platform/platform.h"
#include "server/sample_session.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The body pointer is what sets the two helpers apart: post hands CallApi the address of its body,
// while get hands it a null pointer and carries its parameters in the route's query string.
ApiAnswer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
ApiAnswer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

// The test framework builds this fixture anew for each test, so the session that one test sets on
// s.app does not carry over into the next.
class StockRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro ends SetUp when connecting fails, so s.app is not used below without a connection.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
    // The hosted servers' IT password, entered: the wrapper's IT check of "stock/data/set" passes.
    s.app->setITOpen(true);
  }
  // The starter is set through a free function and not on s, so it would outlive the fixture if it
  // were not cleared here.
  void TearDown() override { platform::SetStarter(nullptr); }

  // Reads the saved overrides of one area straight from the store, as field to value, so that the
  // tests see what was really written and not what a route reports. Needs s to be connected, as
  // both results are dereferenced at once.
  std::map<std::string, std::string> overrides(const std::string& db, const std::string& area) {
    auto c = s.app->conn();
    auto st = (*c)->Store();
    return (*st)->SchemaMap(base::Ctx::Background(), db, area);
  }

  Served s;
};

TEST_F(StockRoutes, ReportsAreNormalisedAndExported) {
  // Days and threshold out of range fall back to 90 and 14; an absent "trading" counts as on.
  ApiAnswer a = get(s, "stock/report?report=cover&db=paldbDEMO1&days=400&threshold=0");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["report"]["threshold"], 14);
  EXPECT_EQ(a.body["report"]["trading"], true);
  EXPECT_EQ(a.body["report"]["company"], "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(a.body["report"]["homeCurrency"], "USD");
  // Trading days are a part of the 90, so their count may fall short of 90 but cannot pass it; the
  // lower bound leaves room for up to 14 days not counted.
  EXPECT_LE(a.body["report"]["days"].get<int>(), 90);
  EXPECT_GE(a.body["report"]["days"].get<int>(), 76);

  ApiAnswer pos = get(s, "stock/report?report=POSITION&db=paldbDEMO1");
  ASSERT_EQ(pos.status, 200) << pos.error();
  EXPECT_TRUE(pos.body.contains("glInventory"));
  EXPECT_NEAR(pos.body["glInventory"].get<double>(), pos.body["report"]["total"].get<double>(), 0.01);

  ApiAnswer grouped = get(s, "stock/report?report=PROFIT&db=paldbDEMO1&from=2026-11-01&to=2026-11-30&group=rep");
  ASSERT_EQ(grouped.status, 200) << grouped.error();
  // The second table of a grouped run is kept out of the answer; the groups themselves are in the
  // report.
  EXPECT_FALSE(grouped.body.contains("groupTable"));
  EXPECT_EQ(grouped.body["report"]["group"], "rep");
  EXPECT_TRUE(grouped.body["report"]["groups"].is_array());

  struct Case {
    const char* format;
    const char* ext;
    const char* magic;
  } cases[] = {{"PDF", ".pdf", "%PDF"}, {"xls", ".xlsx", "PK"}, {"", ".xlsx", "PK"}};
  // The format is taken in any case, and an empty one gives the workbook. An .xlsx file is a zip
  // archive, hence the "PK" it starts with.
  for (const Case& c : cases) {
    ApiAnswer e = post(s, "stock/export", {{"report", "position"}, {"db", "paldbDEMO1"}, {"format", c.format}});
    ASSERT_EQ(e.status, 200) << e.error();
    std::string path = e.body["path"];
    EXPECT_THAT(fs::path(path).filename().string(), HasSubstr("Stock position - Demo Trading (Pvt) Ltd "));
    EXPECT_EQ(fs::path(path).extension().string(), c.ext);
    // An unreadable file becomes an empty string here, which fails the check for its format and
    // lets the loop go on.
    EXPECT_TRUE(base::ReadFile(path).value_or("").starts_with(c.magic)) << c.format;
  }
  ApiAnswer bad = post(s, "stock/export", {{"report", "ageing"}, {"db", "paldbDEMO1"}});
  // The name comes back in upper case although "ageing" was sent: it is normalised before it is
  // looked up.
  EXPECT_EQ(bad.error(), "unknown stock report \"AGEING\"");
}

TEST_F(StockRoutes, DataUsedAndItsOverrides) {
  ApiAnswer d = get(s, "stock/data?db=paldbDEMO2");
  ASSERT_EQ(d.status, 200) << d.error();
  EXPECT_EQ(d.body["mapping"]["itemTable"], "tblInv");
  EXPECT_EQ(d.body["fields"]["ST_ITEM"].size(), 9u);
  EXPECT_EQ(d.body["fields"]["ST_LOC"].size(), 5u);
  EXPECT_EQ(d.body["fields"]["ST_SALE"].size(), 12u);
  EXPECT_EQ(d.body["fields"]["ST_HEAD"].size(), 7u);
  // An empty list of missing roles arrives as null, not as an empty array; the same goes for the
  // warnings further down.
  EXPECT_TRUE(d.body["mapping"]["missing"].is_null());

  struct Case {
    Json body;
    std::string error;
  } refused[] = {
      {{{"DB", "paldbDEMO2"}, {"Area", " st_item"}, {"Field", "COST"}, {"Value", "decLastCost"}}, "unknown area \" st_item\""},
      {{{"DB", "paldbDEMO2"}, {"Area", "ST_SALE"}, {"Field", "costbasis"}, {"Value", "each"}}, "cost basis is LINE or UNIT"},
      {{{"DB", "paldbDEMO2"}, {"Area", "ST_SALE"}, {"Field", "CREDITTYPES"}, {"Value", "2'; DROP"}},
       "use letters, digits and commas only"},
      {{{"DB", "paldbDEMO2"}, {"Area", "ST_ITEM"}, {"Field", "COST"}, {"Value", "dec]Cost"}},
       "\"dec]Cost\" is not a table or column name"},
      {{{"DB", "paldbDEMO2"}, {"Area", "ST_ITEM"}, {"Field", "CO ST"}, {"Value", "decCost"}},
       "\"decCost\" is not a table or column name"},
  };
  // The keys are "DB" and "Area" here but "db" and "area" in the next call: the route takes both
  // spellings. The first case shows that an area, unlike a field, is not trimmed.
  for (const Case& c : refused) EXPECT_EQ(post(s, "stock/data/set", c.body).error(), c.error) << c.body.dump();

  // The field trimmed and upper-cased, the area in any case; "-" marks a role as not used.
  ApiAnswer ok = post(s, "stock/data/set", {{"db", "paldbDEMO2"}, {"area", "st_item"}, {"field", " onhand "}, {"value", "-"}});
  ASSERT_EQ(ok.status, 200) << ok.error();
  EXPECT_EQ(overrides("paldbDEMO2", "ST_ITEM").at("ONHAND"), "-");
  d = get(s, "stock/data?db=paldbDEMO2");
  // With the role marked as not used, detection must leave it out and not fall back to the column
  // it would have found.
  EXPECT_FALSE(d.body["mapping"]["item"].contains("OnHand"));
  // An empty value removes it; All saves for every company.
  ASSERT_EQ(post(s, "stock/data/set", {{"DB", "paldbDEMO2"}, {"Area", "ST_ITEM"}, {"Field", "ONHAND"}, {"Value", ""}}).status, 200);
  EXPECT_FALSE(overrides("paldbDEMO2", "ST_ITEM").contains("ONHAND"));
  ASSERT_EQ(post(s, "stock/data/set",
                 {{"DB", "paldbDEMO2"}, {"Area", "ST_SALE"}, {"Field", "CREDITTYPES"}, {"Value", "3"}, {"All", true}})
                .status,
            200);
  // The request named paldbDEMO2, so finding the value under paldbDEMO1 is what proves that All
  // reached the other company.
  EXPECT_EQ(overrides("paldbDEMO1", "ST_SALE").at("CREDITTYPES"), "3");
  d = get(s, "stock/data?db=paldbDEMO1");
  // The saved text "3" is read back as a list of strings. Having credit types set also clears the
  // warning about credit notes, so no warnings are left.
  EXPECT_EQ(d.body["mapping"]["creditTypes"], Json::array({"3"}));
  EXPECT_TRUE(d.body["mapping"]["warnings"].is_null());

  ApiAnswer t = get(s, "stock/tables?db=paldbDEMO2");
  ASSERT_EQ(t.status, 200) << t.error();
  EXPECT_EQ(t.body["tables"][0]["table"], "tblInvoiceDocDT");
}

TEST_F(StockRoutes, WhoMayDoWhat) {
  // Replaces the session SetUp connected with. The company is allowed in upper case and asked for
  // below as paldbDEMO2, so the match must ignore case.
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}});
  EXPECT_EQ(get(s, "stock/report?report=POSITION&db=paldbDEMO1").error(),
            "you are not a Klipboard user in paldbDEMO1 - ask your Klipboard administrator to add you");
  EXPECT_EQ(get(s, "stock/data?db=paldbDEMO1").error(),
            "you are not a Klipboard user in paldbDEMO1 - ask your Klipboard administrator to add you");
  EXPECT_EQ(get(s, "stock/report?report=POSITION&db=paldbDEMO2").status, 200);
  // Being allowed into the company is enough for the report above, but not for searching its
  // tables or changing what is read.
  EXPECT_EQ(get(s, "stock/tables?db=paldbDEMO2").error(),
            "only a SQL administrator (e.g. sa) can look for the stock tables");
  // SetUp has already opened the IT check, so this refusal comes from the check for a SQL
  // administrator.
  EXPECT_EQ(post(s, "stock/data/set", {{"DB", "paldbDEMO2"}, {"Area", "ST_ITEM"}, {"Field", "COST"}, {"Value", "x"}}).error(),
            "only a SQL administrator (e.g. sa) can change which stock tables and columns are read");
  // The refusal must come before the write, so the store has to be untouched.
  EXPECT_TRUE(overrides("paldbDEMO2", "ST_ITEM").empty());
}

}  // namespace
}  // namespace lumeo::server
