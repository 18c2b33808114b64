// The Treasury Position's mapping tab and liquidity statement over HTTP against the stand-in SQL
// Server with the sample companies (hosted mode: the settings file is the store): the mapping saved,
// read back, written as the mapping workbook and brought in again (also one that openpyxl wrote),
// and the liquidity statement of one company and day against sums of the company tables written
// here and the sample generator's ageing, with what the user types into it and its documents.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "kdb/client.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "support/run_command.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

using lumeo::testing::CommandOutput;

namespace fs = std::filesystem;
using Answer = ApiAnswer;
constexpr const char* kDB = "paldbDEMO1";
constexpr const char* kDay = "2026-12-18";  // the sample books' last day

Answer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }

// The document checks use the Linux tools (poppler's pdftotext, Debian's python3 with openpyxl).
#define NEEDS_LINUX_TOOLS()                                                                   \
  do {                                                                                        \
    if (!::lumeo::platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the check needs the Linux tools"; \
  } while (0)
constexpr const char* kPython = "/usr/bin/python3";

std::string readFile(const fs::path& p) { return base::ReadFile(p.string()).value_or(""); }

// A scratch folder of one check, removed with it.
struct Scratch {
  fs::path dir;
  Scratch() : dir(fs::temp_directory_path() / ("lumeo-mapliq-" + randHex(6))) {
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return Path(name);
  }
};

class PositionTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  Answer call(const std::string& route, Json body) {
    body["database"] = kDB;
    return post(s, "position/" + route, body);
  }
  Json layout() {
    Answer a = call("layout", Json::object());
    EXPECT_EQ(a.status, 200) << a.error();
    return a.body.contains("layout") ? a.body["layout"] : Json();
  }
  std::string setting(const std::string& key) {
    auto got = (*s.app->conn())->Settings(base::Ctx::Background(), key);
    if (!got) return "";
    auto it = got->find(key);
    return it == got->end() ? "" : it->second;
  }
  kdb::Client& client() { return **s.app->conn(); }

  Served s;
};

// ---- The mapping tab ----

// Rewrites a mapping workbook with openpyxl: maps the given accounts on the "Mapping" sheet and
// lists the lines on "Lines" (section names in lower case), as a user would in a spreadsheet.
std::string editWithOpenpyxl(const std::string& book, const std::map<std::string, std::string>& map,
                             const std::vector<std::pair<std::string, std::string>>& lines) {
  Scratch dir;
  std::string in = dir.Write("in.xlsx", book), out = dir.Path("out.xlsx");
  Json args{{"map", map}, {"lines", Json::array()}};
  for (const auto& [sec, name] : lines) args["lines"].push_back({sec, name});
  std::string py = dir.Write("edit.py", R"(
import json, sys, openpyxl
args = json.load(open(sys.argv[3]))
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb["Mapping"]
for row in ws.iter_rows(min_row=2):
    if row[0].value in args["map"]:
        row[2].value = args["map"][row[0].value]
li = wb["Lines"]
for sec, name in args["lines"]:
    li.append([sec, name])
wb.save(sys.argv[2])
)");
  CommandOutput(std::string(kPython) + " " + py + " " + in + " " + out + " " +
               dir.Write("args.json", base::DumpJson(args)));
  return readFile(out);
}

Json readMapping(const std::string& book) {
  Scratch dir;
  std::string py = dir.Write("read.py", R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps({ws.title: [[c.value for c in r] for r in ws.iter_rows()] for ws in wb.worksheets}))
)");
  return base::ParseJson(CommandOutput(std::string(kPython) + " " + py + " " + dir.Write("b.xlsx", book)))
      .value_or(Json());
}

TEST_F(PositionTabs, MappingGoesOutAsAWorkbookAndComesBackIn) {
  NEEDS_LINUX_TOOLS();
  // Nothing saved yet: the automatic layout, and no custom mapping to switch to.
  Answer a = call("mode", {{"mode", "custom"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.error(), "there is no imported mapping for this company - import the mapping workbook first");

  // The ledger's accounts, counted by a query of the company table.
  auto count = client().M.QueryRow(base::Ctx::Background(), std::string("SELECT COUNT(*) FROM [") + kDB + "].dbo.tblAccounts");
  ASSERT_TRUE(count) << count.error().text();
  size_t accounts = size_t(count->GetOr<int64_t>(0, 0));
  a = call("accounts", Json::object());
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body["accounts"].size(), accounts);
  EXPECT_EQ(a.body["unmapped"], accounts);
  EXPECT_EQ(a.body["lines"], nullptr);
  std::vector<std::string> codes;
  for (const Json& r : a.body["accounts"]) codes.push_back(r["account"]);

  // The workbook of a company with no layout: every account, no line.
  a = call("export", {{"format", "mapping"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path).filename(), std::string("Treasury Position mapping - ") + kDB + ".xlsx");
  std::string book = readFile(path);
  Json read = readMapping(book);
  ASSERT_EQ(read["Mapping"].size(), accounts + 1);
  EXPECT_EQ(read["Lines"], Json::parse(R"([["Section","Report line"]])"));

  // Mapped in a spreadsheet program and brought back: the first account to the bank line, the
  // second to a line that "Lines" does not list.
  std::string edited = editWithOpenpyxl(book, {{codes[0], "Bank USD"}, {codes[1], "Sundry"}},
                                        {{"liquid assets - cash & bank", "Bank USD"}, {"RECV", "Debtors"}});
  a = call("import", {{"file", base::Base64Encode(edited)}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["lines"], 3);
  EXPECT_EQ(a.body["accounts"], 2);
  EXPECT_EQ(a.body["warnings"], Json::array({"line \"Sundry\" is used in Mapping but not listed on Lines - added under "
                                             "Non Working Capital Items"}));
  Json l = layout();
  EXPECT_EQ(l["lines"], Json::parse(R"([{"name":"Bank USD","section":"CASH"},{"name":"Debtors","section":"RECV"},
    {"name":"Sundry","section":"NONWC"}])"));
  EXPECT_EQ(l["map"], (Json{{codes[0], "Bank USD"}, {codes[1], "Sundry"}}));
  EXPECT_EQ(l["updatedBy"], s.app->session()->User);
  a = call("categories", Json::object());
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["mode"], "custom");
  EXPECT_EQ(a.body["hasCustom"], true);

  // Edited on screen: a title, a new line, moves by pairs and by a list, a line that is not there.
  a = call("map", {{"title", " Demo Treasury "}, {"line", "Kenya Bank Balances USD"}, {"section", "cash"},
                   {"pairs", {{{"account", codes[1]}, {"line", ""}}, {{"account", codes[2]}, {"line", "Nowhere"}}}},
                   {"account", codes[3] + ", ," + codes[4]}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["warnings"],
            Json::array({fmt::format("account {}: line \"Nowhere\" does not exist - left unmapped", codes[2])}));
  l = layout();
  EXPECT_EQ(l["title"], "Demo Treasury");
  EXPECT_EQ(l["lines"].back(), (Json{{"name", "Kenya Bank Balances USD"}, {"section", "CASH"}}));
  EXPECT_EQ(l["map"], (Json{{codes[0], "Bank USD"}, {codes[3], "Kenya Bank Balances USD"},
                            {codes[4], "Kenya Bank Balances USD"}}));
  // The same line in other letters is not added twice; a title of blanks clears the title; a list
  // with a blank line unmaps every account of it.
  a = call("map", {{"title", " "}, {"line", "KENYA bank balances usd"}, {"section", "LIAB"},
                   {"account", codes[3] + "," + codes[4]}});
  ASSERT_EQ(a.status, 200) << a.error();
  l = layout();
  EXPECT_EQ(l["title"], "");
  EXPECT_EQ(l["lines"].size(), 4u);
  a = call("map", {{"account", codes[3] + "," + codes[4] + ",," + codes[0]}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(layout()["map"], Json::object());

  a = call("accounts", Json::object());
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["lines"].size(), 4u);
  EXPECT_EQ(a.body["gone"], nullptr);

  // The saved mapping comes out in the next workbook and back in unchanged, keeping the title.
  ASSERT_EQ(call("map", {{"title", "Kept"}, {"pairs", {{{"account", codes[0]}, {"line", "Debtors"}}}}}).status, 200);
  a = call("export", {{"format", "mapping"}});
  ASSERT_EQ(a.status, 200) << a.error();
  book = readFile(a.body["path"].get<std::string>());
  read = readMapping(book);
  EXPECT_EQ(read["Lines"].size(), 5u);
  for (const Json& row : read["Mapping"])
    if (row[0] == codes[0]) {
      EXPECT_EQ(row[2], "Debtors");
    }
  Json before = layout();
  a = call("import", {{"file", base::Base64Encode(book)}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["warnings"], nullptr);
  Json after = layout();
  EXPECT_EQ(after["lines"], before["lines"]);
  EXPECT_EQ(after["map"], before["map"]);
  EXPECT_EQ(after["title"], "Kept");

  // A failed import saves nothing.
  a = call("import", {{"file", "not base64!"}});
  EXPECT_EQ(a.error(), "could not read the file");
  a = call("import", {{"file", base::Base64Encode("PK\x03\x04 broken")}});
  EXPECT_TRUE(a.error().starts_with("not an Excel workbook (.xlsx): ")) << a.error();
  EXPECT_EQ(layout()["map"], before["map"]);
}

TEST_F(PositionTabs, ModeSectionsLogoAndLongWarningLists) {
  NEEDS_LINUX_TOOLS();
  Answer a = call("mode", {{"mode", "categories"}, {"catSections", {{"5", " liab "}, {"x", "CASH"}, {"7", "BANK"}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  Json l = layout();
  EXPECT_EQ(l["mode"], "categories");
  EXPECT_EQ(l["catSections"], (Json{{"5", "LIAB"}}));
  ASSERT_EQ(call("mode", {{"mode", "whatever"}}).status, 200);  // no catSections: kept
  EXPECT_EQ(layout()["catSections"], (Json{{"5", "LIAB"}}));
  ASSERT_EQ(call("mode", {{"catSections", Json::object()}}).status, 200);
  EXPECT_EQ(layout().contains("catSections"), false);

  // 45 lines of unknown sections: 30 warnings and the count of the rest.
  Scratch dir;
  std::string py = dir.Write("make.py", R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Mapping"
ws.append(["GL Number", "Description", "Report line"])
li = wb.create_sheet("Lines")
li.append(["Section", "Report line"])
for i in range(45):
    li.append(["Bank", "Line %d" % i])
    ws.append([str(1000 + i), "", "Line %d" % i])
wb.save(sys.argv[1])
)");
  CommandOutput(std::string(kPython) + " " + py + " " + dir.Path("w.xlsx"));
  a = call("import", {{"file", base::Base64Encode(readFile(dir.Path("w.xlsx")))}});
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body["warnings"].size(), 31u);
  EXPECT_EQ(a.body["warnings"][30], "... and 15 more");
  EXPECT_EQ(a.body["accounts"], 45);
  // An import starts the company on its mapping at once.
  EXPECT_EQ(layout()["mode"], nullptr);
  a = call("categories", Json::object());
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["mode"], "custom");
  EXPECT_EQ(a.body["sections"], Json::array({"CASH", "RECV", "LIAB", "SEMI", "NONWC"}));
  EXPECT_EQ(a.body["sectionNames"]["CASH"], "Liquid Assets - Cash & Bank");

  // Logos: the size limit counts the whole data URL (line breaks in the base64 included).
  std::string head = "data:image/png;base64,";
  std::string png = head + std::string(700000 - head.size() - 2, 'A') + "\n\n";
  a = call("logo", {{"logo", png}});
  EXPECT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(setting(std::string("Logo.") + base::ToUpper(kDB)), png);
  EXPECT_EQ(call("layout", Json::object()).body["logo"], png);
  a = call("logo", {{"logo", png + "\n"}});
  EXPECT_EQ(a.error(), "the picture is too large - use one under 500 KB");
  a = call("logo", {{"logo", "data:image/gif;base64,R0lGODlhAQABAAAAACw="}});
  EXPECT_EQ(a.error(), "use a PNG or JPG picture");
  ASSERT_EQ(call("logo", {{"logo", ""}}).status, 200);
  EXPECT_EQ(call("layout", Json::object()).body["logo"], "");
}

// ---- The liquidity statement ----

// The automatic layout's section of an account, by its category and type.
std::string sectionOf(int cls, int type) {
  if (type == 4 || type == 5) return "NONWC";
  if (cls == 1 || cls == 2) return "CASH";
  if (cls == 0 || cls == 3 || cls == 4) return "RECV";
  if (cls == 5) return "SEMI";
  if (cls >= 10 && cls <= 19) return "LIAB";
  if (cls >= 6 && cls <= 28) return "NONWC";
  return type == 1 ? "RECV" : type == 2 ? "LIAB" : "NONWC";
}

// Section sums at the end of a day from the openings and journals of the company.
std::map<std::string, double> sectionSums(kdb::Client& c, const std::string& db, const std::string& day) {
  std::string q = "[" + db + "].dbo.";
  std::map<std::string, double> out;
  std::map<std::string, std::pair<int, int>> acct;
  auto accounts = c.M.Query(base::Ctx::Background(), "SELECT CAST(intGLNumber AS nvarchar(50)), intAccClass, "
                                                     "intAccType, decOpenBalance FROM " + q + "tblAccounts");
  EXPECT_TRUE(accounts) << accounts.error().text();
  if (!accounts) return out;
  for (const kdb::Row& r : *accounts) {
    int cls = int(r.GetOr<int64_t>(1, 0)), type = int(r.GetOr<int64_t>(2, 0));
    acct[r.GetOr<std::string>(0, "")] = {cls, type};
    double open = r.GetOr<base::Decimal>(3, {}).ToDouble();
    if (type == 1) out[sectionOf(cls, type)] += open;
    else if (type == 2 || type == 3) out[sectionOf(cls, type)] -= open;
  }
  auto lines = c.M.Query(base::Ctx::Background(),
                         "SELECT CAST(e.intGLNumber AS nvarchar(50)), SUM(e.decDebits - e.decCredits) FROM " + q +
                             "tblJournalEnt e JOIN " + q + "tblJournal j ON j.lngJourID = e.lngJourID "
                             "WHERE j.dteJournalDate <= @p1 GROUP BY e.intGLNumber",
                         day);
  EXPECT_TRUE(lines) << lines.error().text();
  if (!lines) return out;
  for (const kdb::Row& r : *lines) {
    auto [cls, type] = acct[r.GetOr<std::string>(0, "")];
    out[sectionOf(cls, type)] += r.GetOr<base::Decimal>(1, {}).ToDouble();
  }
  return out;
}

// The sample generator's ageing of one side: key (B0..B5, TOTAL) to amount.
std::map<std::string, double> generatorAgeing(const std::string& db, const std::string& side) {
  std::map<std::string, double> out;
  std::ifstream in(std::string(SAMPLE_DIR) + "/ageing.tsv");
  EXPECT_TRUE(in) << SAMPLE_DIR;
  std::string line;
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    if (c.size() == 5 && c[0] == db && c[1] == side) out[c[3]] = std::stod(c[4]);
  }
  return out;
}

const Json* rowOf(const Json& liq, const std::string& kind, const std::string& section) {
  for (const Json& r : liq["rows"])
    if (r["kind"] == kind && r.value("section", "") == section) return &r;
  return nullptr;
}

TEST_F(PositionTabs, LiquidityStatementOfADayWithWhatTheUserTyped) {
  // What the user types in first: they show on the run.
  Json adjust = Json::array();
  for (int i = 0; i < 31; i++) adjust.push_back({{"label", fmt::format("Item {}", i)}, {"amount", i == 7 ? 0 : 100}});
  Answer a = call("liquidity", {{"save", "adjust"}, {"date", kDay}, {"adjust", adjust}});
  ASSERT_EQ(a.status, 200) << a.error();  // the item of amount 0 is dropped: 30 kept
  adjust[7]["amount"] = 5;
  a = call("liquidity", {{"save", "adjust"}, {"date", kDay}, {"adjust", adjust}});
  EXPECT_EQ(a.error(), "at most 30 adjustments a day");
  a = call("liquidity", {{"save", "adjust"}, {"adjust", adjust}});
  EXPECT_EQ(a.error(), "choose the date the adjustments are for");
  a = call("liquidity", {{"save", "groups"}, {"date", "18/12/2026"}});
  EXPECT_EQ(a.error(), "choose the date the notes are for");
  a = call("liquidity", {{"save", "groups"}, {"date", kDay}, {"remarks", {{"cash", "Rates rose"}, {" Liab ", "Tax due"},
                                                                          {"BANK", "dropped"}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  a = call("liquidity", {{"save", "groups"}, {"date", kDay}, {"remarks", {{"CASH", std::string(2001, 'x')}}}});
  EXPECT_EQ(a.error(), "a note can be at most 2,000 characters");
  a = call("liquidity", {{"save", "loans"}, {"loanLines", {" Loan A ", " "}}});
  ASSERT_EQ(a.status, 200) << a.error();
  a = call("liquidity", {{"save", "remarks"}, {"remarks", {{"Working capital", " fine "}, {"Other", std::string(301, 'r')}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(call("liquidity", {{"save", "other"}}).error(), "nothing to save");
  EXPECT_EQ(base::ParseJson(setting("Position.Liquidity." + base::ToUpper(kDB))).value_or(Json()),
            Json::parse(R"({"remarks":{"Working capital":"fine"},"loanLines":["Loan A"]})"));
  EXPECT_EQ(base::ParseJson(setting("Position.GroupNotes." + base::ToUpper(kDB) + "." + kDay)).value_or(Json()),
            Json::parse(R"({"CASH":"Rates rose","LIAB":"Tax due"})"));

  a = call("liquidity", {{"date", kDay}});
  ASSERT_EQ(a.status, 200) << a.error();
  const Json liq = a.body["liq"];
  EXPECT_EQ(liq["date"], kDay);
  EXPECT_EQ(liq["compareDate"], "2026-12-17");
  EXPECT_EQ(liq["weekFrom"], "2026-12-14");

  // Section totals against the company tables.
  auto today = sectionSums(client(), kDB, kDay), before = sectionSums(client(), kDB, "2026-12-17");
  double wc = 0;
  for (const char* sec : {"CASH", "RECV", "LIAB"}) {
    SCOPED_TRACE(sec);
    const Json* t = rowOf(liq, "T", sec);
    ASSERT_TRUE(t);
    EXPECT_NEAR((*t)["today"].get<double>(), today[sec], 0.005);
    EXPECT_NEAR((*t)["previous"].get<double>(), before[sec], 0.005);
    wc += today[sec];
  }
  ASSERT_EQ(liq["adjust"].size(), 30u);
  EXPECT_NEAR(liq["adjusted"].get<double>(), wc + 3000, 0.005);
  EXPECT_EQ(liq["remarks"]["Working capital"], "fine");
  EXPECT_EQ(liq["groupNotes"]["CASH"], "Rates rose");
  EXPECT_EQ(liq["loanLines"], Json::array({"Loan A"}));
  EXPECT_NE(a.body["lines"], nullptr);

  // The ageing of both sides against the generator's; payables shown negative.
  for (auto [side, key, sign] : {std::tuple{"AR", "ageing", 1.0}, std::tuple{"AP", "payables", -1.0}}) {
    SCOPED_TRACE(side);
    auto want = generatorAgeing(kDB, side);
    const Json& ag = liq[key];
    EXPECT_EQ(ag.value("note", ""), "");
    EXPECT_EQ(ag["asAt"], kDay);
    EXPECT_NEAR(ag["total"].get<double>(), sign * want["TOTAL"], 0.005);
    for (int b = 0; b < 6; b++) EXPECT_NEAR(ag["totals"][b].get<double>(), sign * want[fmt::format("B{}", b)], 0.005);
    double rows = 0, bands = 0;
    for (const Json& r : ag["rows"]) rows += r["total"].get<double>();
    for (const Json& r : ag["summary"]) bands += r["amount"].get<double>();
    EXPECT_NEAR(rows, sign * want["TOTAL"], 0.01);
    EXPECT_NEAR(bands, sign * want["TOTAL"], 0.01);
    ASSERT_EQ(ag["summary"].size(), 8u);
  }

  // The documents of the statement as shown, without a ledger read.
  NEEDS_LINUX_TOOLS();
  a = call("liquidity", {{"format", "pdf"}, {"liq", liq}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string company = liq["title"].get<std::string>();
  if (base::TrimView(company).empty()) company = liq["company"];
  EXPECT_EQ(fs::path(a.body["path"].get<std::string>()).filename(),
            std::string("Liquidity statement ") + kDay + " - " + company + ".pdf");
  Scratch dir;
  std::string text = CommandOutput("pdftotext -layout '" + a.body["path"].get<std::string>() + "' - 2>/dev/null");
  for (const char* want : {"Liquidity statement", "Adjusted working capital", "NOTE: RATES ROSE", "Receivables ageing",
                           "Payables ageing - summary", "fine"})
    EXPECT_NE(base::ToUpper(text).find(base::ToUpper(want)), std::string::npos) << want;
  a = call("liquidity", {{"format", "xlsx"}, {"liq", liq}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_TRUE(a.body["path"].get<std::string>().ends_with(".xlsx"));
  std::string sheets = CommandOutput(std::string(kPython) +
                                    " -c \"import openpyxl,sys; print(len(openpyxl.load_workbook(sys.argv[1]).sheetnames))\" " +
                                    "'" + a.body["path"].get<std::string>() + "'");
  EXPECT_GE(std::stoi(sheets), 10);
}

// A day of an earlier financial year: the day's profit and revenue are that day's journals, not
// the year's, worked out here from the journal tables of both years.
TEST_F(PositionTabs, LiquidityOfADayInAnEarlierFinancialYear) {
  struct Case {
    const char* db;
    const char* day;
  };
  for (const Case& c : {Case{"paldbDEMO2", "2026-06-16"}, Case{"paldbDEMO1", "2025-12-16"}}) {
    SCOPED_TRACE(std::string(c.db) + " " + c.day);
    std::string q = std::string("[") + c.db + "].dbo.";
    std::string sql = "SELECT SUM(CASE WHEN a.intAccType IN (4, 5) THEN e.decCredits - e.decDebits ELSE 0 END), "
                      "SUM(CASE WHEN a.intAccType = 4 THEN e.decCredits - e.decDebits ELSE 0 END) FROM (";
    for (const char* gen : {"", "LY"})
      sql += std::string(*gen ? " UNION ALL " : "") + "SELECT e.intGLNumber, e.decDebits, e.decCredits FROM " + q +
             "tblJournalEnt" + gen + " e JOIN " + q + "tblJournal" + gen +
             " j ON j.lngJourID = e.lngJourID WHERE CAST(j.dteJournalDate AS date) = @p1";
    sql += ") e JOIN " + q + "tblAccounts a ON a.intGLNumber = e.intGLNumber";
    auto sums = client().M.QueryRow(base::Ctx::Background(), sql, std::string(c.day));
    ASSERT_TRUE(sums) << sums.error().text();
    const double profit = sums->GetOr<base::Decimal>(0, {}).ToDouble(), revenue = sums->GetOr<base::Decimal>(1, {}).ToDouble();
    EXPECT_NE(profit, 0);

    Answer a = post(s, "position/liquidity", Json{{"database", c.db}, {"date", c.day}});
    ASSERT_EQ(a.status, 200) << a.error();
    const Json& liq = a.body["liq"];
    EXPECT_NEAR(liq["revenue"]["today"].get<double>(), revenue, 0.005);
    const Json* day = nullptr;
    for (const Json& d : liq["drivers"])
      if (d["label"] == "Profit / (loss) for the day") day = &d;
    ASSERT_TRUE(day) << liq["drivers"];
    EXPECT_NEAR((*day)["amount"].get<double>(), profit, 0.005);
    EXPECT_TRUE(liq["driversOk"].get<bool>());
  }
}

}  // namespace
}  // namespace lumeo::server
