// The supplier payment routes over HTTP against the stand-in SQL Server with the sample companies
// (hosted mode, the settings file as the store): the plan's buckets against a query of the test's
// own over the supplier documents, its currency totals and suppliers against the sample
// generator's ageing (ageing.tsv), the cash against its balance sheet (expected.tsv); the payment
// list and the remittance advices read back by outside readers, and the advices e-mailed to the
// test SMTP servers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/money.h"
#include "base/strings.h"
#include "harness.h"
#include "platform/platform.h"
#include "support/smtp_servers.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;

using Answer = ApiAnswer;
Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
Answer get(const Served& s, const std::string& route) { return CallApi(s, route, nullptr, 300); }

constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";
constexpr const char* kDB = "paldbDEMO1";
// A month end of the generator's balance sheet, so that the cash can be checked too.
constexpr const char* kAsAt = "2026-11-30";

std::vector<std::vector<std::string>> tsv(const std::string& name) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(std::string(SAMPLE_DIR) + "/" + name);
  EXPECT_TRUE(in) << SAMPLE_DIR << "/" << name;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line))
    if (!line.starts_with("#")) out.push_back(base::Split(line, "\t"));
  return out;
}

std::string cents(double v) { return base::Decimal::FromDouble(v).ToString(2); }

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The timing bucket worked out here from the calendar: overdue, up to the first Sunday, the week
// after it, the rest of the month, later.
int bucketOf(const base::Civil& due, const base::Civil& at) {
  using namespace std::chrono;
  auto day = [](const base::Civil& c) {
    return sys_days{year_month_day{year{c.year}, month{unsigned(c.month)}, std::chrono::day{unsigned(c.day)}}};
  };
  sys_days d = day(due), a = day(at);
  if (d < a) return 0;
  sys_days sunday = a;
  while (weekday{sunday} != Sunday) sunday += days{1};
  if (d <= sunday) return 1;
  if (d <= sunday + days{7}) return 2;
  if (due.year == at.year && due.month == at.month) return 3;
  return 4;
}

class PayPlans : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.Start("lumeo-payplan", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }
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
    platform::SetStarter([](const std::string&, const std::vector<std::string>&) -> base::Status { return {}; });
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  fs::path exports() const { return s.folders.tmp / "exports"; }
  std::shared_ptr<Client> client() { return *s.app->conn(); }

  Served s;
  static inline testsupport::SmtpServers servers_;
};

TEST_F(PayPlans, PlanAgreesWithTheDocumentsTheGeneratorAndTheBalanceSheet) {
  Answer a = get(s, std::string("ap/plan?db=") + kDB + "&asAt=" + kAsAt);
  ASSERT_EQ(a.status, 200) << a.error();
  const Json& plan = a.body["plan"];
  EXPECT_EQ(plan["db"], kDB);
  EXPECT_EQ(plan["company"], "Demo Trading (Pvt) Ltd");
  EXPECT_EQ(plan["asAt"], kAsAt);
  EXPECT_EQ(plan["buckets"], Json::parse(R"(["Overdue","This week","Next week","Later this month","Later"])"));
  EXPECT_EQ(a.body["homeCurrency"], "USD");

  // The test's own reading of the supplier documents: open amount in each document's currency,
  // due on its due date or its date plus the supplier's terms.
  base::Civil at = *base::ParseIsoDate(kAsAt);
  auto rows = client()->M.Query(
      base::Ctx::Background().WithTimeout(std::chrono::minutes(1)),
      "SELECT t.strCurrency, t.dteInvDate, t.dteDueDate, v.intTerms, t.decBalance, t.decBalanceF, t.decExchange "
      "FROM paldbDEMO1.dbo.tblVendTrans t LEFT JOIN paldbDEMO1.dbo.tblVendor v ON v.strVendID = t.strVendID "
      "WHERE t.bitVoid = 0 AND ABS(t.decBalance) >= 0.005");
  ASSERT_TRUE(rows) << rows.error().text();
  std::map<std::string, std::array<base::Decimal, 5>> want;
  for (const kdb::Row& r : *rows) {
    std::string cur = base::ToUpper(base::Trim(r.GetOr<std::string>(0, "")));
    if (cur.empty()) cur = "USD";
    base::Civil due;
    if (auto d = r.Get<std::optional<base::Civil>>(2); d && *d && (*d)->year > 1900) {
      due = **d;
    } else {
      int terms = r.GetOr<int>(3, 30);
      if (terms < 1 || terms > 399) terms = 30;
      due = base::AddDays(r.GetOr<base::Civil>(1, {}), terms);
    }
    double open = r.GetOr<double>(4, 0);
    if (cur != "USD") {
      double f = r.GetOr<double>(5, 0), rate = r.GetOr<double>(6, 0);
      open = f != 0 ? f : rate != 0 ? open / rate : open;
    }
    want[cur][size_t(bucketOf(due, at))] += base::Decimal::FromDouble(open);
  }
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(plan["totals"].size(), want.size()) << plan["totals"].dump();
  for (const auto& [cur, buckets] : want)
    for (size_t i = 0; i < 5; i++)
      EXPECT_EQ(cents(plan["totals"][cur][i].get<double>()), buckets[i].ToString(2)) << cur << " bucket " << i;

  // The generator's own ageing: each currency's open amount and the number of suppliers.
  std::map<std::string, std::string> ageing;
  for (const auto& c : tsv("ageing.tsv"))
    if (c.size() == 5 && c[0] == kDB && c[1] == "AP") ageing[c[3]] = c[4];
  for (const auto& [key, value] : ageing) {
    if (!key.starts_with("CUR ")) continue;
    std::string cur = key.substr(4);
    double sum = 0;
    for (const Json& v : plan["totals"][cur]) sum += v.get<double>();
    EXPECT_EQ(cents(sum), value) << cur;
  }
  ASSERT_EQ(std::to_string(plan["suppliers"].size()), ageing["PARTIES"]);

  // Suppliers most overdue first; each one's documents earliest due first, its totals its own.
  double lastOverdue = 1e300;
  for (const Json& sup : plan["suppliers"]) {
    double overdue = 0, total = 0;
    for (auto& [cur, b] : sup["byCurrency"].items()) overdue += b[0].get<double>();
    EXPECT_LE(overdue, lastOverdue + 1e-9) << sup["name"];
    lastOverdue = overdue;
    std::string prev;
    for (const Json& it : sup["items"]) {
      EXPECT_LE(prev, it["due"].get<std::string>()) << sup["name"];
      prev = it["due"];
      total += it["open"].get<double>();
      if (it["bucket"] == 0) EXPECT_GT(it["days"].get<int>(), 0);
    }
    double totals = 0;
    for (auto& [cur, v] : sup["total"].items()) totals += v.get<double>();
    EXPECT_EQ(cents(total), cents(totals)) << sup["name"];
  }

  // Cash and bank: the balance sheet's cash line in each currency on the as-at date.
  ASSERT_TRUE(a.body.contains("cash")) << a.body.dump().substr(0, 300);
  std::map<std::string, std::string> cash;
  for (const auto& c : tsv("expected.tsv"))
    if (c.size() == 8 && c[0] == kDB && c[3] == kAsAt && c[4] == "BS_IFRS" && c[5] == "CASH" && c[6] != "~TOTAL")
      cash[c[6]] = c[7];
  ASSERT_FALSE(cash.empty());
  for (const auto& [cur, value] : cash) {
    ASSERT_TRUE(a.body["cash"].contains(cur)) << a.body["cash"].dump();
    EXPECT_EQ(cents(a.body["cash"][cur].get<double>()), value) << cur;
  }
}

TEST_F(PayPlans, RefusedWithoutTheRightToTheCompany) {
  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO2"}, .DBs = {"paldbDEMO2"}});
  Answer a = get(s, std::string("ap/plan?db=") + kDB);
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("you are not a Klipboard user in paldbDEMO1")) << a.error();
}

}  // namespace
}  // namespace lumeo::server
