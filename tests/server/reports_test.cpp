// The Financial Statements routes over HTTP against the stand-in SQL Server with the sample
// companies (hosted mode: the procedures run in the connection's own session and the settings file
// is the store): statements against the sample generator's expected figures, drill-down, groups,
// branding, and the company checks of a user limited to one company.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "base/strings.h"
#include "harness.h"
#include "platform/platform.h"
#include "server/report.h"
#include "kdb/odbc.h"
#include "support/private_standin.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using base::Decimal;

struct Answer {
  int status = 0;
  Json body;
  std::string error() const { return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : ""; }
};

Answer call(const Served& s, const std::string& route, const Json* body) {
  httplib::Client c = s.client();
  c.set_read_timeout(300, 0);
  auto r = body ? c.Post("/api/" + route, s.auth(), base::DumpJson(*body), "application/json")
                : c.Get("/api/" + route, s.auth());
  if (!r) return {};
  return {r->status, base::ParseJson(r->body).value_or(Json())};
}
Answer post(const Served& s, const std::string& route, const Json& body) { return call(s, route, &body); }
Answer get(const Served& s, const std::string& route) { return call(s, route, nullptr); }

// expected.tsv of the sample: (db, period, statement, line) -> column key -> amount, and the
// periods' dates.
struct Figures {
  std::map<std::string, std::pair<std::string, std::string>> periods;
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::map<std::string, Decimal>> at;
};

const Figures& figures() {
  static Figures f = [] {
    Figures f;
    std::ifstream in(std::string(SAMPLE_DIR) + "/expected.tsv");
    EXPECT_TRUE(in) << SAMPLE_DIR;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      auto c = base::Split(line, "\t");
      if (c.size() != 8 || c[0].starts_with("#")) continue;
      f.periods[c[1]] = {c[2], c[3]};
      f.at[{c[0], c[1], c[4], c[5]}][c[6]] = Decimal::Parse(c[7]).value();
    }
    return f;
  }();
  return f;
}

std::string cents(double v) { return Decimal::FromDouble(v).ToString(2); }

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto si = testsupport::FindStandIn(&why);
    ASSERT_TRUE(si) << why;
    Json b = {{"mode", "hosted"},     {"hostedFolder", (s.folders.tmp / "hosted").string()},
              {"system", "klipboard"}, {"name", "Head office"}, {"server", si->host}, {"port", si->port},
              {"auth", "sql"},         {"user", si->login},     {"savePassword", false}, {"encrypt", "disable"},
              {"trustServerCertificate", false}, {"password", si->password}};
    Answer a = post(s, "connect", b);
    ASSERT_EQ(a.status, 200) << a.error();
    {
      auto lock = s.app->cfg().Lock();
      s.app->cfg().ExportDir = exports().string();
    }
    platform::SetStarter([this](const std::string& program, const std::vector<std::string>& args) -> base::Status {
      std::lock_guard lock(mu_);
      opened_.push_back(args.empty() ? program : args.back());
      return {};
    });
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  fs::path exports() const { return s.folders.tmp / "exports"; }
  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // A signed-in everyday user who may open paldbDEMO2 only.
  void limitToDemo2() { s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}}); }
  base::Status setSettings(const std::map<std::string, std::string>& values) {
    return (*s.app->conn())->SetSettings(base::Ctx::Background(), values);
  }

  Served s;
  std::mutex mu_;
  std::vector<std::string> opened_;
};

const Json* rowOf(const Json& st, const std::string& line) {
  for (const Json& r : st["rows"]) {
    std::string t = r["type"];
    if (r["lineCode"] == line && r["values"].is_array() && (t == "L" || t == "T" || t == "U")) return &r;
  }
  return nullptr;
}

TEST_F(Reports, StatementsShowTheGeneratorsFigures) {
  const Figures& f = figures();
  ASSERT_FALSE(f.periods.empty());
  const auto& [period, dates] = *f.periods.begin();
  for (const char* code : {"IS_IFRS", "BS_IFRS"}) {
    SCOPED_TRACE(std::string(code) + " " + period);
    Answer a = post(s, "statement", Json{{"statement", code}, {"company", "paldbDEMO1"}, {"columns", "CURRENCY"},
                                         {"startDate", dates.first}, {"finishDate", dates.second}});
    ASSERT_EQ(a.status, 200) << a.error();
    const Json& cols = a.body["columns"];
    ASSERT_GE(cols.size(), 2u);
    int compared = 0;
    for (const auto& [key, amounts] : f.at) {
      const auto& [db, p, st, line] = key;
      if (db != "paldbDEMO1" || p != period || st != code) continue;
      const Json* row = rowOf(a.body, line);
      for (size_t i = 0; i < cols.size(); i++) {
        auto it = amounts.find(cols[i]["key"]);
        Decimal want = it == amounts.end() ? Decimal() : it->second;
        if (!row) {
          EXPECT_TRUE(want.IsZero()) << line << " missing";
          continue;
        }
        EXPECT_EQ(cents((*row)["values"][i]), want.ToString(2)) << line << " " << cols[i]["key"];
        compared++;
      }
    }
    EXPECT_GT(compared, 10);
  }
}

TEST_F(Reports, OneCompanysStatementCarriesItsBranding) {
  const auto& [period, dates] = *figures().periods.begin();
  ASSERT_TRUE(setSettings({{"Brand.PALDBDEMO1", R"({"name":"Demo Brand","phone":"555 1234","website":"demo.example"})"},
                           {"Logo.PALDBDEMO1", "data:image/png;base64,iVBORw0KGgo="}}));
  Json p = {{"statement", "IS_IFRS"}, {"columns", "SINGLE"}, {"startDate", dates.first}, {"finishDate", dates.second}};
  p["company"] = "demo trading (pvt) ltd";  // the company's name, in other letter case
  Answer a = post(s, "statement", p);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["companyLabel"], "Demo Brand");
  EXPECT_EQ(a.body["letterhead"], Json::array({"Tel: 555 1234  \u00b7  demo.example"}));
  EXPECT_EQ(a.body["logo"], "data:image/png;base64,iVBORw0KGgo=");

  for (const char* choice : {"ALL", "paldbDEMO1;paldbDEMO2"}) {
    p["company"] = choice;
    a = post(s, "statement", p);
    ASSERT_EQ(a.status, 200) << a.error();
    EXPECT_FALSE(a.body.contains("logo")) << choice;
    EXPECT_NE(a.body["companyLabel"], "Demo Brand") << choice;
  }
}

TEST_F(Reports, DrillRowsAndTheEmptyAnswer) {
  const auto& [period, dates] = *figures().periods.begin();
  Json p = {{"statement", "IS_IFRS"}, {"company", "paldbDEMO1"}, {"columns", "SINGLE"}, {"startDate", dates.first},
            {"finishDate", dates.second}, {"lineCode", "REV"}, {"classId", nullptr}, {"accountCode", ""},
            {"colKey", "~TOTAL"}};
  Answer a = post(s, "drill", p);
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_TRUE(a.body["rows"].is_array());
  ASSERT_FALSE(a.body["rows"].empty());
  EXPECT_EQ(a.body["rows"][0]["company"], "Demo Trading (Pvt) Ltd");
  for (const char* key : {"date", "journal", "account", "accountName", "debit", "credit", "orig", "rate", "user"})
    EXPECT_TRUE(a.body["rows"][0].contains(key)) << key;

  p["lineCode"] = "NOSUCHLINE";
  a = post(s, "drill", p);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body, Json({{"rows", nullptr}}));
}

TEST_F(Reports, AUserLimitedToOneCompanyIsHeldToIt) {
  const auto& [period, dates] = *figures().periods.begin();
  limitToDemo2();
  Json p = {{"statement", "IS_IFRS"}, {"company", "paldbDEMO1"}, {"columns", "COMPANY"}, {"startDate", dates.first},
            {"finishDate", dates.second}};
  EXPECT_EQ(post(s, "statement", p).error(), "you are not a Klipboard user in paldbDEMO1");
  // "ALL" stands for the one company the user may open.
  p["company"] = "ALL";
  Answer a = post(s, "statement", p);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["params"]["company"], "paldbDEMO2");

  // A company column of another company is refused before anything is read.
  p["lineCode"] = "REV";
  p["colKey"] = "paldbDEMO1";
  EXPECT_EQ(post(s, "drill", p).error(),
            "you are not a Klipboard user in paldbDEMO1 - ask your Klipboard administrator to add you");
  p["colKey"] = "paldbDEMO2";
  EXPECT_EQ(post(s, "drill", p).status, 200);

  s.app->setSession(std::nullopt);
  EXPECT_EQ(post(s, "statement", p).error(),
            "sign in with your Klipboard username and password first (Connection screen)");
  EXPECT_EQ(get(s, "options").error(), "sign in with your Klipboard username and password first (Connection screen)");
}

TEST_F(Reports, GroupsAreChangedByAnAdministratorOnly) {
  Json north = {{"Kind", "company"}, {"Name", "  North  "}, {"Members", {"paldbDEMO1", "paldbDEMO2"}}};
  Answer a = post(s, "groups", north);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["company"], Json::parse(R"([{"group":"North","member":"paldbDEMO1"},
                                               {"group":"North","member":"paldbDEMO2"}])"));
  EXPECT_TRUE(a.body["department"].is_array());
  a = post(s, "groups", Json{{"kind", "department"}, {"name", "Branches"}, {"members", {"100", "200"}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["department"].size(), 2u);

  EXPECT_EQ(post(s, "groups", Json{{"Kind", "company"}, {"Name", "   "}, {"Members", {"x"}}}).error(),
            "give the group a name");
  EXPECT_EQ(post(s, "groups", Json{{"Kind", "department"}, {"Name", "Bad"}, {"Members", {"12a"}}}).error(),
            "department \"12a\" is not a number");
  EXPECT_TRUE(post(s, "groups", Json::array()).error().starts_with("bad request: "));

  limitToDemo2();
  a = post(s, "groups", Json{{"Kind", "company"}, {"Name", "North"}, {"Members", Json::array()}});
  EXPECT_EQ(a.error(), "only a SQL administrator can change groups");
  a = get(s, "groups");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["company"].size(), 2u);
  EXPECT_EQ(a.body["department"].size(), 2u);
}

TEST_F(Reports, OptionListsOfTheFilters) {
  Answer a = get(s, "options");
  ASSERT_EQ(a.status, 200) << a.error();
  for (const char* list : {"departments", "currencies", "companyOptions"}) {
    ASSERT_TRUE(a.body[list].is_array()) << list;
    EXPECT_FALSE(a.body[list].empty()) << list;
  }
  bool usd = false;
  for (const Json& o : a.body["currencies"]) usd = usd || o["code"] == "USD";
  EXPECT_TRUE(usd) << a.body["currencies"];
}

// Only the departments are needed: a server whose currency list fails still gives the others.
TEST(OptionLists, ACurrencyListThatFailsIsLeftOut) {
  testsupport::PrivateStandIn server;
  Served s;
  const testsupport::StandIn& si = server.get();
  Json b = {{"mode", "database"}, {"hostedFolder", ""},    {"system", "klipboard"}, {"name", "Own"},
            {"server", si.host},  {"port", si.port},       {"auth", "sql"},         {"user", si.login},
            {"savePassword", false}, {"encrypt", "disable"}, {"trustServerCertificate", false},
            {"password", si.password}};
  Answer a = post(s, "connect", b);
  ASSERT_EQ(a.status, 200) << a.error();
  base::Ctx cx = base::Ctx::Background().WithTimeout(std::chrono::minutes(5));
  std::vector<std::string> lines;
  auto installed = (*s.app->conn())->Install(cx, lines);
  ASSERT_TRUE(installed) << installed.error().text();
  kdb::DB own = kdb::DB::Open(kdb::OdbcConnector(si.OdbcConnectionString("VORAReports"), std::chrono::seconds(20)));
  auto dropped = own.Exec(cx, "DROP PROCEDURE dbo.usp_Currencies");
  ASSERT_TRUE(dropped) << dropped.error().text();
  own.Close();

  a = get(s, "options");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_TRUE(a.body["departments"].is_array());
  EXPECT_TRUE(a.body["companyOptions"].is_array());
  EXPECT_FALSE(a.body.contains("currencies")) << a.body;
}

}  // namespace
}  // namespace lumeo::server
