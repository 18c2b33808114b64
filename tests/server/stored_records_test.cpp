// What users save survives a read of the store that fails once, a second desktop saving at the
// same time, an export and a partial import, on both stores: the hosted settings file (on the
// shared stand-in with the sample companies) and the own database (on a stand-in of this suite's
// own with a small company). Two desktops are two programs' worth of App, each with its own
// connection to the one store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "export/table.h"
#include "harness.h"
#include "sample_session.h"
#include "server/vatrecon.h"
#include "support/hosted_sample.h"
#include "support/own_companies.h"
#include "support/private_standin.h"
#include "support/run_command.h"
#include "support/wrapped_store.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using testsupport::SampleCtx;

// Twelve February invoices, one in March and two supplier invoices.
constexpr const char* kTick =
    "USE paldbTick;\n"
    "CREATE TABLE dbo.tblInvoiceDoc (strInvDocID nvarchar(20) NOT NULL, dteJournalDate datetime NOT NULL, "
    "strCustName nvarchar(100) NULL, decSubTotal decimal(19,4) NOT NULL, decVAT decimal(19,4) NOT NULL, "
    "decTotal decimal(19,4) NOT NULL, strCurrency nvarchar(10) NULL);\n"
    "INSERT INTO dbo.tblInvoiceDoc VALUES (N'T01', '20260202', N'Alpha', 100, 15.5, 115.5, NULL), "
    "(N'T02', '20260203', N'Alpha', 100, 15.5, 115.5, NULL), (N'T03', '20260204', N'Beta', 100, 15.5, 115.5, NULL), "
    "(N'T04', '20260205', N'Beta', 100, 15.5, 115.5, NULL), (N'T05', '20260206', N'Beta', 100, 15.5, 115.5, NULL), "
    "(N'T06', '20260209', N'Gamma', 100, 15.5, 115.5, NULL), (N'T07', '20260210', N'Gamma', 100, 15.5, 115.5, NULL), "
    "(N'T08', '20260211', N'Gamma', 100, 15.5, 115.5, NULL), (N'T09', '20260212', N'Delta', 100, 15.5, 115.5, NULL), "
    "(N'T10', '20260213', N'Delta', 100, 15.5, 115.5, NULL), (N'T11', '20260216', N'Delta', 100, 15.5, 115.5, NULL), "
    "(N'T12', '20260217', N'Delta', 100, 15.5, 115.5, NULL), (N'M01', '20260302', N'Alpha', 10, 1.55, 11.55, NULL);\n"
    "CREATE TABLE dbo.tblPurchaseDoc (strPurchDocID nvarchar(20) NOT NULL, strVendName nvarchar(100) NULL, "
    "dteJournalDate datetime NOT NULL, decVAT decimal(19,4) NULL, decTotal decimal(19,4) NOT NULL);\n"
    "INSERT INTO dbo.tblPurchaseDoc VALUES (N'P01', N'Vendor', '20260203', 15.5, 115.5), "
    "(N'P02', N'Vendor', '20260204', 15.5, 115.5);\n"
    // What makes the database a company of the list: one-company routes take only those.
    "CREATE TABLE dbo.tblCompany (strName nvarchar(100) NULL, dteYearStarts datetime NULL);\n"
    "INSERT INTO dbo.tblCompany VALUES (N'Tick Trading', '20250301');\n"
    "CREATE TABLE dbo.tblCurrency (strCurrency nvarchar(10) NOT NULL, bitHome bit NOT NULL);\n"
    "INSERT INTO dbo.tblCurrency VALUES (N'USD', 1);\n"
    "CREATE TABLE dbo.tblJournalEnt (strAccountID nvarchar(20) NULL, dteJournalDate datetime NULL, "
    "decAmount decimal(19,4) NULL);\n"
    "USE master;";

enum class Backend { HostedFile, OwnDatabase };

std::string backendName(const ::testing::TestParamInfo<Backend>& i) {
  return i.param == Backend::HostedFile ? "HostedFile" : "OwnDatabase";
}
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::HostedFile ? "HostedFile" : "OwnDatabase"); }

ApiAnswer post(Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }

Json tick(const std::string& id, bool on = true, std::string no = "") {
  return Json{{"id", id}, {"fiscalised", on}, {"no", no}, {"date", ""}, {"reason", ""}};
}

class StoredRecords : public ::testing::TestWithParam<Backend> {
 public:
  static void SetUpTestSuite() {
    own_ = std::make_unique<testsupport::PrivateStandIn>();
    const testsupport::StandIn& s = own_->get();
    auto c = kdb::Connect(SampleCtx(), s.password, testsupport::AdminProfile(s, "records"));
    ASSERT_TRUE(c) << c.error().text();
    for (const char* sql : {"CREATE DATABASE paldbTick", kTick}) {
      auto st = (*c)->M.Exec(SampleCtx(), sql);
      ASSERT_TRUE(st) << st.error().text();
    }
    std::vector<std::string> lines;
    auto installed = (*c)->Install(SampleCtx(), lines);
    ASSERT_TRUE(installed) << installed.error().text();
    ownClient_ = *c;
  }
  static void TearDownTestSuite() {
    ownClient_.reset();
    own_.reset();
  }

 protected:
  void SetUp() override {
    if (hosted()) {
      db_ = "paldbDEMO2";
    } else {
      db_ = "paldbTick";
      ASSERT_TRUE(ownClient_) << "the own database's stand-in did not start";
      // Every test starts from an empty store.
      auto cleared = ownClient_->M.Exec(SampleCtx(), "DELETE FROM VORAReports.dbo.SuiteSettings WHERE Name LIKE N'VAT%' "
                                                     "OR Name LIKE N'BUD.%' OR Name LIKE N'IC.%' OR Name LIKE N'Position.%'");
      ASSERT_TRUE(cleared) << cleared.error().text();
    }
    OpenNothing();
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  bool hosted() const { return GetParam() == Backend::HostedFile; }

  // One more desktop on the test's store. Use under ASSERT_NO_FATAL_FAILURE.
  void desk(Served*& out) {
    desks_.push_back(std::make_unique<Served>());
    Served& s = *desks_.back();
    out = &s;
    if (hosted()) {
      ASSERT_NO_FATAL_FAILURE(ConnectSample(s, false, shared_.path() / "hosted"));
      return;
    }
    ASSERT_NO_FATAL_FAILURE(ConnectOwn(s, own_->get()));
    auto lock = s.app->cfg().Lock();
    s.app->cfg().ExportDir = (s.folders.tmp / "exports").string();
  }

  std::shared_ptr<kdb::Client> client(Served& s) {
    auto c = s.app->conn();
    EXPECT_TRUE(c);
    return c ? *c : nullptr;
  }

  // Every stored setting under prefix, as the store holds it.
  std::map<std::string, std::string> settings(Served& s, const std::string& prefix = "") {
    auto all = client(s)->Settings(SampleCtx(), prefix);
    EXPECT_TRUE(all) << all.error().text();
    return all.value_or(std::map<std::string, std::string>{});
  }
  void put(Served& s, const std::string& key, const std::string& value) {
    ASSERT_TRUE(client(s)->SetSettings(SampleCtx(), {{key, value}}));
  }

  // The reconciliation as a run reads it.
  reconStore recon(Served& s) {
    auto rec = readRecon(settings(s, reconKey(db_)), db_);
    EXPECT_TRUE(rec) << rec.error().text();
    return rec ? rec->view() : reconStore{};
  }

  // The desktop's store behind one whose reads under prefix fail as often as asked.
  testsupport::FlakyStore& flaky(Served& s, const std::string& prefix, int failures) {
    std::shared_ptr<kdb::Client> c = client(s);
    auto inner = c->Store();
    EXPECT_TRUE(inner) << inner.error().text();
    auto f = std::make_shared<testsupport::FlakyStore>(*inner);
    f->prefix = prefix;
    f->failures = failures;
    kdb::ClientTestAccess::SetStore(*c, f);
    return *f;
  }

  // The invoices of the test's month, as the first run lists them.
  std::vector<std::string> invoices(Served& s) {
    ApiAnswer a = post(s, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"category", "C"}});
    EXPECT_EQ(a.status, 200) << a.error();
    std::vector<std::string> ids;
    for (const Json& v : a.body["invoices"]) ids.push_back(v["id"]);
    return ids;
  }

  std::string db_;
  lumeo::testing::TempDir shared_;
  std::vector<std::unique_ptr<Served>> desks_;
  static inline std::unique_ptr<testsupport::PrivateStandIn> own_;
  static inline std::shared_ptr<kdb::Client> ownClient_;
};

// Two desktops open the same month; each sends only the ticks its user changed, and a save merges
// them into what is stored, also when both save at the same moment.
TEST_P(StoredRecords, TwoDesktopsKeepEachOthersTicks) {
  Served *A = nullptr, *B = nullptr;
  ASSERT_NO_FATAL_FAILURE(desk(A));
  ASSERT_NO_FATAL_FAILURE(desk(B));
  std::vector<std::string> ids = invoices(*B);  // B opened the month first
  ASSERT_GE(ids.size(), 12u);
  ASSERT_EQ(invoices(*A), ids);

  ApiAnswer a = post(*A, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"marks", {tick(ids[0]), tick(ids[1])}}});
  ASSERT_EQ(a.status, 200) << a.error();
  a = post(*B, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"marks", {tick(ids[2], true, "FX-3")}}});
  ASSERT_EQ(a.status, 200) << a.error();
  int shown = 0;
  for (const Json& v : a.body["invoices"]) shown += v["mark"]["fiscalised"].get<bool>();
  EXPECT_EQ(shown, 3) << "B's answer shows A's ticks too";

  // Eight saves at once, from both desktops, each of one tick; and one clearing A's first tick.
  std::vector<std::thread> saves;
  std::vector<int> status(9, 0);
  for (int i = 0; i < 9; i++)
    saves.emplace_back([&, i] {
      Json m = i == 8 ? tick(ids[0], false) : tick(ids[3 + i], true, "C" + std::to_string(i));
      status[i] = post(i % 2 ? *A : *B, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"marks", {m}}}).status;
    });
  for (auto& t : saves) t.join();
  EXPECT_EQ(status, std::vector<int>(9, 200));
  reconStore st = recon(*A);
  EXPECT_FALSE(st.Marks.contains(normInv(ids[0])));
  for (size_t i = 1; i < 11; i++) EXPECT_TRUE(st.Marks[normInv(ids[i])].Fiscalised) << ids[i];
  EXPECT_EQ(st.Marks[normInv(ids[2])].No, "FX-3");
  EXPECT_EQ(st.Marks[normInv(ids[10])].No, "C7");
  // The ticks of February are kept apart from the record, which stays small.
  auto all = settings(*A, reconKey(db_));
  EXPECT_TRUE(all.contains(reconPartKey(db_, "2026-02")));
  EXPECT_EQ(all[reconKey(db_)].find("FX-3"), std::string::npos) << all[reconKey(db_)];
}

// The same for the other records two desktops change at once: mapping, remarks, intercompany
// accounts.
TEST_P(StoredRecords, TwoDesktopsKeepEachOthersMappingRemarksAndIntercompanyTicks) {
  Served *A = nullptr, *B = nullptr;
  ASSERT_NO_FATAL_FAILURE(desk(A));
  ASSERT_NO_FATAL_FAILURE(desk(B));
  ApiAnswer a = post(*A, "position/map", Json{{"database", db_}, {"line", "Bank"}, {"section", "CASH"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::vector<std::thread> saves;
  std::vector<int> status(12, 0);
  for (int i = 0; i < 12; i++)
    saves.emplace_back([&, i] {
      Served& s = i % 2 ? *A : *B;
      std::string n = std::to_string(i);
      if (i < 4) {
        status[i] = post(s, "position/map", Json{{"database", db_}, {"pairs", {{{"account", "10" + n}, {"line", "Bank"}}}}}).status;
      } else if (i < 8) {
        status[i] = post(s, "position/liquidity",
                         Json{{"database", db_}, {"save", "remarks"}, {"remarks", {{"Line " + n, "remark " + n}}}}).status;
      } else {
        // The run may fail later on the small company's ledger; the ticks are saved first.
        (void)post(s, "consol/run", Json{{"company", db_}, {"ic", {{"paldbCo" + n, {"9" + n}}}}});
        status[i] = 200;
      }
    });
  for (auto& t : saves) t.join();
  EXPECT_EQ(status, std::vector<int>(12, 200));
  auto layout = base::ParseJson(settings(*A, "Position.Layout.")["Position.Layout." + base::ToUpper(db_)]);
  ASSERT_TRUE(layout);
  for (int i = 0; i < 4; i++) EXPECT_EQ((*layout)["map"]["10" + std::to_string(i)], "Bank") << layout->dump();
  auto liq = base::ParseJson(settings(*A, "Position.Liquidity.")["Position.Liquidity." + base::ToUpper(db_)]);
  ASSERT_TRUE(liq);
  EXPECT_EQ((*liq)["remarks"].size(), 4u) << liq->dump();
  auto ic = base::ParseJson(settings(*A, "IC.")["IC.ACCOUNTS"]);
  ASSERT_TRUE(ic);
  EXPECT_EQ(ic->size(), 4u) << ic->dump();
}

// A store whose read fails once: the request shows the error and nothing stored changes; the next
// request keeps what was stored before.
TEST_P(StoredRecords, AReadThatFailsOnceLosesNothing) {
  Served* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(desk(s));
  std::vector<std::string> ids = invoices(*s);
  ASSERT_GE(ids.size(), 2u);
  ASSERT_EQ(post(*s, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"marks", {tick(ids[0])}}}).status, 200);
  const std::string up = base::ToUpper(db_);
  put(*s, "VAT." + up, R"({"output":["2100"],"input":["1500"],"nonStd":[],"category":"C","rate":0})");
  put(*s, "IC.ACCOUNTS", R"({"PALDBOTHER":["9000"]})");
  put(*s, "Position.Liquidity." + up, R"({"remarks":{"Bank":"kept"},"loanLines":["Loans"]})");
  put(*s, "Position.Layout." + up,
      R"({"database":")" + db_ + R"(","title":"","lines":[{"name":"Bank","section":"CASH"}],"map":{"1000":"Bank"},)"
      R"("mode":"custom","updatedAt":"2026-01-01T00:00:00Z","updatedBy":"ann"})");
  export_::Table t;
  t.Headers = {"Code", "Name", "Line", "M1"};
  t.Rows = {{"40000", "", "", 5}};
  std::string workbook = base::Base64Encode(export_::TablesXLSX({t}).value());
  ASSERT_EQ(post(*s, "budget/import", Json{{"db", db_}, {"year", 2026}, {"data", workbook}}).status, 200);

  struct Case {
    const char* what;
    std::string prefix;  // of the reads that fail
    std::string route;
    Json body;
  } cases[] = {
      {"ticks", "VATRECON.", "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"marks", {tick(ids[1])}}}},
      {"VAT settings", "VAT." + up, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"category", "a"}}},
      {"intercompany accounts", "IC.", "consol/run", Json{{"company", db_}, {"ic", {{db_, {"1000"}}}}}},
      {"remarks", "Position.Liquidity.", "position/liquidity",
       Json{{"database", db_}, {"save", "remarks"}, {"remarks", {{"Cash", "new"}}}}},
      {"loan lines", "Position.Liquidity.", "position/liquidity",
       Json{{"database", db_}, {"save", "loans"}, {"loanLines", {"Bank"}}, {"shownLoanLines", Json::array()}}},
      {"mapping", "Position.Layout.", "position/map", Json{{"database", db_}, {"pairs", {{{"account", "1100"}, {"line", "Bank"}}}}}},
      {"budget", "BUD.", "budget/import", Json{{"db", db_}, {"year", 2026}, {"data", workbook}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = settings(*s);
    testsupport::FlakyStore& f = flaky(*s, c.prefix, 1);
    ApiAnswer a = post(*s, c.route, c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.error().find("the read of the settings timed out"), std::string::npos) << a.error();
    EXPECT_EQ(f.failed.load(), 1);
    EXPECT_EQ(settings(*s), before) << "nothing stored changed";
    (void)post(*s, c.route, c.body);
  }
  // The second tries kept what was stored.
  reconStore st = recon(*s);
  EXPECT_TRUE(st.Marks[normInv(ids[0])].Fiscalised);
  EXPECT_TRUE(st.Marks[normInv(ids[1])].Fiscalised);
  auto all = settings(*s);
  auto vat = base::ParseJson(all["VAT." + up]).value();
  EXPECT_EQ(vat["category"], "A");
  EXPECT_EQ(vat["output"], Json::array({"2100"}));
  auto ic = base::ParseJson(all["IC.ACCOUNTS"]).value();
  EXPECT_EQ(ic["PALDBOTHER"], Json::array({"9000"}));
  EXPECT_EQ(ic[up], Json::array({"1000"}));
  auto liq = base::ParseJson(all["Position.Liquidity." + up]).value();
  EXPECT_EQ(liq["remarks"], (Json{{"Bank", "kept"}, {"Cash", "new"}}));
  EXPECT_EQ(liq["loanLines"], Json::array({"Loans", "Bank"}));
  auto layout = base::ParseJson(all["Position.Layout." + up]).value();
  EXPECT_EQ(layout["map"], (Json{{"1000", "Bank"}, {"1100", "Bank"}}));
}

// The daily position of a custom layout with a list of the accounts seen: a read of the list that
// fails once fails the run (taking it for a first run would bury today's new accounts in the
// baseline), and the next run reports the new account. The small company has no ledger: the
// sample's only.
TEST_P(StoredRecords, ASeenListReadThatFailsOnceBuriesNoNewAccount) {
  if (!hosted()) GTEST_SKIP() << "the daily position needs the sample's ledger";
  Served* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(desk(s));
  const std::string up = base::ToUpper(db_);
  ApiAnswer a = post(*s, "position/accounts", Json{{"database", db_}});
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_GE(a.body["accounts"].size(), 2u);
  std::string newcomer = a.body["accounts"][0]["account"];
  Json seen = Json::array();
  Json map = Json::object();
  for (const Json& acc : a.body["accounts"]) {
    if (acc["account"] == newcomer) continue;
    seen.push_back(acc["account"]);
    map[acc["account"].get<std::string>()] = "Everything";
  }
  put(*s, "Position.Layout." + up,
      Json{{"database", db_}, {"title", ""}, {"lines", {{{"name", "Everything"}, {"section", "NONWC"}}}}, {"map", map},
           {"mode", "custom"}, {"updatedAt", "2026-01-01T00:00:00Z"}, {"updatedBy", "ann"}}.dump());
  put(*s, "Position.Seen." + up, Json{{"at", "2026-01-01T00:00:00Z"}, {"accounts", seen}}.dump());

  auto before = settings(*s, "Position.");
  testsupport::FlakyStore& f = flaky(*s, "Position.Seen.", 1);
  a = post(*s, "position/report", Json{{"database", db_}, {"date", "2026-11-30"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.error(), "could not read the accounts seen before: the read of the settings timed out");
  EXPECT_EQ(f.failed.load(), 1);
  EXPECT_EQ(settings(*s, "Position."), before);

  a = post(*s, "position/report", Json{{"database", db_}, {"date", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  bool reported = false;
  for (const Json& n : a.body["report"]["newAccounts"]) reported |= n["account"] == newcomer && n["new"] == true;
  EXPECT_TRUE(reported) << a.body["report"]["newAccounts"].dump();
}

// An export reads and renders: the stored records are byte for byte the same afterwards, whatever
// the request carries, and a company with nothing stored still has nothing stored.
TEST_P(StoredRecords, AnExportWritesNothingButItsFile) {
  Served* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(desk(s));
  auto exportOf = [&](const std::string& month) {
    return post(*s, "vat/recon/export",
                Json{{"db", db_}, {"month", month}, {"format", "pdf"}, {"category", "B"}, {"trackFrom", "2025-01"},
                     {"marks", {tick("T01")}}, {"pmarks", {tick("VENDOR|P01")}}, {"ptable", "tblWrong"},
                     {"opening", Json::array()}, {"return", {{"sales", 1}, {"vat", 2}}},
                     {"finish", {{"cur", "USD"}, {"done", true}}}});
  };
  ApiAnswer a = exportOf("2026-02");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_TRUE(fs::exists(base::PathOf(a.body["path"].get<std::string>())));
  EXPECT_TRUE(settings(*s, "VAT").empty()) << "the first export of a company stores no record";

  std::vector<std::string> ids = invoices(*s);
  ASSERT_FALSE(ids.empty());
  ASSERT_EQ(post(*s, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"marks", {tick(ids[0], true, "F1")}},
                                       {"return", {{"sales", 10}, {"vat", 1.55}}}})
                .status,
            200);
  auto before = settings(*s);
  a = exportOf("2025-06");  // a month before the first tracked one, which a run would move back
  ASSERT_EQ(a.status, 200) << a.error();
  a = exportOf("2026-02");
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(settings(*s), before);
}

// The reconciliation's category choice stores the category alone; a company that cannot be read
// gets nothing stored.
TEST_P(StoredRecords, ACategoryAloneAndNothingForACompanyThatCannotBeRead) {
  Served* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(desk(s));
  ApiAnswer a = post(*s, "vat/recon", Json{{"db", db_}, {"month", "2026-03"}, {"category", "b"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["periodFrom"], "2026-03-01");
  EXPECT_EQ(settings(*s, "VAT.")["VAT." + base::ToUpper(db_)], R"({"category":"B"})");

  auto before = settings(*s);
  a = post(*s, "vat/recon", Json{{"db", "paldbNOPE"}, {"month", "2026-02"}, {"category", "A"}, {"marks", {tick("X1")}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_FALSE(a.error().empty());
  EXPECT_EQ(settings(*s), before);
}

// Records written by an earlier version hold every tick inside themselves: they are still read,
// and the first save moves their ticks out.
TEST_P(StoredRecords, ARecordOfAnEarlierVersionIsStillRead) {
  Served* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(desk(s));
  std::vector<std::string> ids = invoices(*s);
  ASSERT_GE(ids.size(), 2u);
  const std::string key = reconKey(db_);
  put(*s, key, R"({"trackFrom":"2026-01","marks":{")" + normInv(ids[0]) +
                   R"(":{"fiscalised":true,"no":"OLD-1","by":"ann","at":"2026-02-20 10:00"}},"returns":{"2026-02":{"sales":5,"vat":1}}})");
  ApiAnswer a = post(*s, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["invoices"][0]["mark"]["no"], "OLD-1");
  EXPECT_EQ(a.body["returnSaved"], true);
  EXPECT_EQ(a.body["trackFrom"], "2026-01");

  a = post(*s, "vat/recon", Json{{"db", db_}, {"month", "2026-02"}, {"marks", {tick(ids[1])}}});
  ASSERT_EQ(a.status, 200) << a.error();
  auto all = settings(*s, key);
  EXPECT_EQ(all[key], R"({"trackFrom":"2026-01","marks":{},"returns":{"2026-02":{"sales":5.0,"vat":1.0}}})");
  EXPECT_NE(all[reconPartKey(db_, "earlier")].find("OLD-1"), std::string::npos);
  reconStore st = recon(*s);
  EXPECT_EQ(st.Marks[normInv(ids[0])].No, "OLD-1");
  EXPECT_EQ(st.Marks[normInv(ids[0])].By, "ann");
  EXPECT_TRUE(st.Marks[normInv(ids[1])].Fiscalised);
}

// A budget import with bad rows keeps the saved figures of their accounts and says so; dates,
// percentages and formulas nobody calculated are bad rows, never amounts.
TEST_P(StoredRecords, APartialBudgetImportKeepsTheSavedFiguresOfItsBadRows) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the workbooks are written by openpyxl";
  Served* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(desk(s));
  const fs::path py = shared_.path() / "budget.py";
  ASSERT_TRUE(base::WriteFile(py, R"(
import datetime, sys, openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Report'
ws.append(['Budget 2026']); ws.append([]); ws.append([]); ws.append([])
ws.append(['Code', 'Name', 'Line'] + ['M%d' % i for i in range(12)] + ['Year'])
bad = sys.argv[2] == 'bad'
rows = {'40000': 100, '40100': 200, '61000': 300, '65000': 400}
for code, v in rows.items():
    ws.append([code, '', ''] + [v] * 12)
if bad:
    ws['D6'] = 'n/a'
    ws['E8'] = 'inf'
    ws['F9'] = datetime.date(2026, 3, 5)
    ws.append(['66000', '', '', 0.25]); ws['D10'].number_format = '0%'
    ws.append(['67000', '', '', '=D7*2'])
    ws['D7'] = 250
wb.save(sys.argv[1])
)"));
  auto workbook = [&](const char* which) {
    fs::path out = shared_.path() / (std::string(which) + ".xlsx");
    std::string said = lumeo::testing::CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + out.string() + "' " + which + " 2>&1");
    EXPECT_TRUE(said.empty()) << said;
    return base::Base64Encode(base::ReadFile(out).value_or(""));
  };
  ApiAnswer a = post(*s, "budget/import", Json{{"db", db_}, {"year", 2026}, {"data", workbook("good")}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["accounts"], 4);

  a = post(*s, "budget/import", Json{{"db", db_}, {"year", 2026}, {"data", workbook("bad")}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["accounts"], 4) << "40100 imported; 40000, 61000 and 65000 kept";
  EXPECT_EQ(a.body["problems"], Json::array({
                                    "row 6 (40000): 'n/a' is not a number - 40000 keeps its saved figures",
                                    "row 8 (61000): 'inf' is not a number - 61000 keeps its saved figures",
                                    "row 9 (65000): column F holds a date, not an amount - 65000 keeps its saved figures",
                                    "row 10 (66000): column D holds a percentage, not an amount",
                                    "row 11 (67000): the formula in column D has no saved value - open the workbook in "
                                    "Excel, save it and import it again",
                                }));
  auto saved = base::ParseJson(settings(*s, "BUD.")["BUD." + base::ToUpper(db_) + ".2026"]).value();
  const Json& acc = saved["accounts"];
  EXPECT_EQ(acc.size(), 4u) << acc.dump();
  EXPECT_EQ(acc["40000"][0], 100);
  EXPECT_EQ(acc["40100"][0], 250) << "the good row is imported";
  EXPECT_EQ(acc["61000"][1], 300);
  EXPECT_EQ(acc["65000"][2], 400);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoredRecords, ::testing::Values(Backend::HostedFile, Backend::OwnDatabase),
                         backendName);

}  // namespace
}  // namespace lumeo::server
