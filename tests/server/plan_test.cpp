// The budget routes over HTTP against the stand-in SQL Server with the sample companies (hosted
// mode, so the settings file is the budget store): actuals against the sample generator's expected
// figures, the import of a filled-in workbook, the template and the import's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "export/table.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "support/sqlstandin.h"
#include "xlsx/reader.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;
using base::Decimal;

ApiAnswer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }

// expected.tsv of the sample: (db, period, statement, line) -> the amount of a column key (the
// home currency "~TOTAL" by default, or a currency as entered).
std::map<std::tuple<std::string, std::string, std::string, std::string>, Decimal> expected(
    const std::string& key = "~TOTAL") {
  std::map<std::tuple<std::string, std::string, std::string, std::string>, Decimal> out;
  std::ifstream in(std::string(SAMPLE_DIR) + "/expected.tsv");
  EXPECT_TRUE(in) << SAMPLE_DIR;
  std::string line;
  while (std::getline(in, line)) {
    auto c = base::Split(line, "\t");
    if (c.size() != 8 || c[0].starts_with("#") || c[6] != key) continue;
    out[{c[0], c[1], c[4], c[5]}] = Decimal::Parse(c[7]).value();
  }
  return out;
}

std::string cents(const Json& v) { return Decimal::FromDouble(v.get<double>()).ToString(2); }

const Json* row(const Json& bva, const std::string& kind, const std::string& code) {
  for (const Json& r : bva["rows"])
    if (r["kind"] == kind && r["code"] == code) return &r;
  return nullptr;
}

// The lines and totals of a run against the generator's figures of a period: field "actual" or
// "ytdActual".
void expectLines(const Json& bva, const std::string& period, const std::string& field) {
  auto want = expected();
  int compared = 0;
  for (const char* line : {"REV", "COS", "OI", "EXP", "INT", "TAX", "GP", "OP", "PBT", "PAT"}) {
    auto it = want.find({"paldbDEMO2", period, "IS_KLIP", line});
    ASSERT_NE(it, want.end()) << line;
    std::string_view l = line;
    bool total = l == "GP" || l == "OP" || l == "PBT" || l == "PAT";
    const Json* r = row(bva, total ? "T" : "L", line);
    if (!r) {
      EXPECT_TRUE(it->second.IsZero()) << line << " has no row";
      continue;
    }
    EXPECT_EQ(cents((*r)[field]), it->second.ToString(2)) << period << " " << line << " " << field;
    compared++;
  }
  EXPECT_GE(compared, 8);
}

class PlanRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  Served s;
};

// A budget workbook as a user sends it back: the template's layout with hand-typed cells.
std::string workbook(const std::vector<export_::CellRow>& rows, const std::string& codeHeader = " code ") {
  export_::Table t;
  t.Title = "Budget 2026 - Demo";
  t.Subtitle = {"first line", "second line"};
  t.Headers = {codeHeader, "Name", "Line"};
  for (int i = 0; i < 13; ++i) t.Headers.push_back("M" + std::to_string(i));
  t.Rows = rows;
  return export_::TablesXLSX({t}).value();
}

TEST_F(PlanRoutes, RunImportAndRunAgainAgainstTheGeneratorsFigures) {
  // The financial year of paldbDEMO2 starts in July: September is month 3 and the year to date is
  // the generator's July-to-September quarter.
  ApiAnswer a = post(s, "budget/run", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-09-15"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["year"], 2026);
  EXPECT_EQ(a.body["start"], "2026-07-01");
  EXPECT_EQ(a.body["to"], "2026-09-30");
  EXPECT_EQ(a.body["month"], 3);
  EXPECT_EQ(a.body["homeCurrency"], "ZIG");
  EXPECT_EQ(a.body["months"][0], "Jul 2026");
  EXPECT_EQ(a.body["months"][11], "Jun 2027");
  const Json& bva = a.body["bva"];
  EXPECT_EQ(bva["budgeted"], false);
  EXPECT_EQ(bva["unused"], nullptr);
  expectLines(bva, "quarter", "ytdActual");
  std::string revCode;
  int accounts = 0;
  for (const Json& r : bva["rows"])
    if (r["kind"] == "A") {
      accounts++;
      EXPECT_EQ(r["noBudget"], true);
      if (r["line"] == "REV" && revCode.empty()) revCode = r["code"];
    }
  ASSERT_FALSE(revCode.empty());
  EXPECT_GT(bva["missing"].get<int>(), 0);

  // The import: a spaced "code" header, hand-typed numbers, a bad cell, a blank code, a code
  // with only column A, and a budgeted account the books do not know.
  std::string lower = base::ToLower(revCode);
  std::string file = workbook({
      {lower, "Sales", "Revenue", "1,000", "(50)", "-", 10, 20, 30, 40, 50, 60, 70, 80, 90, 0},
      {"5999", "Bad", "Expenses", 1, "n/a", 3},
      {"", "no code", "", 5},
      {"ZZ98"},
      {"ZZ99", "", "", 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
  });
  a = post(s, "budget/import", Json{{"db", "paldbDEMO2"}, {"year", 2026}, {"data", base::Base64Encode(file)}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["accounts"], 3);
  EXPECT_EQ(a.body["problems"], Json::array({"row 7 (5999): 'n/a' is not a number"}));

  // November is month 5; the month's actuals are the generator's November.
  a = post(s, "budget/run", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["month"], 5);
  const Json& b2 = a.body["bva"];
  EXPECT_EQ(b2["budgeted"], true);
  expectLines(b2, "month", "actual");
  const Json* rev = row(b2, "A", revCode);
  ASSERT_NE(rev, nullptr);
  EXPECT_FALSE(rev->contains("noBudget"));
  EXPECT_EQ((*rev)["budget"], 20);
  EXPECT_EQ((*rev)["ytdBudget"], 1000 - 50 + 0 + 10 + 20);
  EXPECT_EQ((*rev)["annualBudget"], 1000 - 50 + 10 + 20 + 30 + 40 + 50 + 60 + 70 + 80 + 90);
  EXPECT_EQ(b2["unused"], Json::array({"ZZ98", "ZZ99"}));

  // Last year's budget is another key: June 2026 is month 12 of the year that started in 2025.
  a = post(s, "budget/run", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-06-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["year"], 2025);
  EXPECT_EQ(a.body["month"], 12);
  EXPECT_EQ(a.body["bva"]["budgeted"], false);
  expectLines(a.body["bva"], "year", "ytdActual");
}

TEST_F(PlanRoutes, ImportRefusals) {
  auto import = [&](const Json& year, const std::string& data) {
    return post(s, "budget/import", Json{{"db", "paldbDEMO2"}, {"year", year}, {"data", data}}).error();
  };
  std::string ok = base::Base64Encode(workbook({{"4000", "", "", 1}}));
  EXPECT_EQ(import(1999, ok), "choose the budget year");
  EXPECT_EQ(import(2101, ok), "choose the budget year");
  EXPECT_EQ(import(2026, "not base64!"), "the file could not be read");
  EXPECT_EQ(import(2026, ""), "the file could not be read");
  EXPECT_EQ(import(2026, base::Base64Encode(std::string((8u << 20) + 1, 'x'))), "the file is too large (over 8 MB)");
  EXPECT_TRUE(import(2026, base::Base64Encode(std::string(8u << 20, 'x'))).starts_with("that is not an Excel workbook (.xlsx): "));
  EXPECT_EQ(import(2026, base::Base64Encode(workbook({{"4000", "", "", 1}}, "Account"))),
            "no header row starting with Code - use the template from the Budget screen");
  EXPECT_EQ(import(2026, base::Base64Encode(workbook({{"", "x", "", 1}, {"4000", "", "", "12%"}}))),
            "no budget lines found under the Code header");

  // A failed import leaves the saved budget as it was.
  ASSERT_EQ(import(2026, ok), "");
  EXPECT_EQ(import(2026, base::Base64Encode(workbook({{"4000", "", "", "twelve"}}))),
            "no budget lines found under the Code header");
  std::string saved = (*s.app->conn())->Setting(base::Ctx::Background(), "BUD.PALDBDEMO2.2026");
  EXPECT_NE(saved.find("\"accounts\":{\"4000\":[1.0,0.0"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"note\":\"imported "), std::string::npos) << saved;

  s.app->setSession(Session{.User = "clerk", .Allowed = std::set<std::string>{"PALDBDEMO1"}});
  EXPECT_EQ(import(2026, ok), "you are not a Klipboard user in paldbDEMO2 - ask your Klipboard administrator to add you");
}

TEST_F(PlanRoutes, TemplateFromLastYearRoundTripsThroughTheImport) {
  // The year starting July 2027 takes last year's months that have begun, raised by 10 percent.
  ApiAnswer a = post(s, "budget/template", Json{{"db", "paldbDEMO2"}, {"year", 2027}, {"pct", 10}, {"source", "actual"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path).filename().string(), "Budget 2027 template - Demo Zimbabwe Gold (Pvt) Ltd.xlsx");
  std::string bytes = base::ReadFile(path).value();
  auto book = xlsx::Book::Open(bytes);
  ASSERT_TRUE(book) << book.error().text();
  auto rows = book->FirstRows().value();
  ASSERT_GT(rows.size(), 6u);
  EXPECT_EQ(rows[0][0], "Budget 2027 - Demo Zimbabwe Gold (Pvt) Ltd");
  EXPECT_TRUE(rows[1][0].starts_with("Last year's actual figures plus 10.0%, in ZIG.")) << rows[1][0];
  EXPECT_EQ(rows[4][0], "Code");
  EXPECT_EQ(rows[4][3], "Jul 2027");
  EXPECT_EQ(rows[4][15], "Year");
  int n = a.body["rows"];
  ASSERT_GE(int(rows.size()), 5 + n);
  EXPECT_TRUE(rows[5 + n].empty());  // then the footer line
  for (size_t i = 5; i < size_t(5 + n); ++i) {
    ASSERT_GE(rows[i].size(), 16u) << i;
    EXPECT_NE(rows[i][2], "Tax") << rows[i][0];
    // Months of the year not begun are 0.
    for (size_t m = 3 + 6; m < 15; ++m) EXPECT_EQ(base::Trim(rows[i][m]), "0") << rows[i][0];
  }
  EXPECT_EQ(rows[5][2], "Revenue");

  a = post(s, "budget/import", Json{{"db", "paldbDEMO2"}, {"year", 2027}, {"data", base::Base64Encode(bytes)}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["accounts"], n);
  EXPECT_EQ(a.body["problems"], nullptr);

  a = post(s, "budget/template", Json{{"db", "paldbDEMO2"}, {"year", 2027}, {"source", "budget"}});
  ASSERT_EQ(a.status, 200) << a.error();
  auto again = xlsx::Book::Open(base::ReadFile(a.body["path"].get<std::string>()).value()).value().FirstRows().value();
  EXPECT_TRUE(again[1][0].starts_with("The budget saved in VORA Lumeo, in ZIG.")) << again[1][0];
  ASSERT_EQ(again.size(), rows.size());
  for (size_t i = 5; i < size_t(5 + n); ++i) EXPECT_EQ(again[i], rows[i]);
}

TEST_F(PlanRoutes, ExportWritesTheTable) {
  ApiAnswer a = post(s, "budget/export", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-11-10"}, {"format", "xlsx"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path).filename().string(), "Budget against actual Demo Zimbabwe Gold (Pvt) Ltd 2026-11-30.xlsx");
  auto rows = xlsx::Book::Open(base::ReadFile(path).value()).value().FirstRows().value();
  EXPECT_EQ(rows[0][0], "Budget against actual - Demo Zimbabwe Gold (Pvt) Ltd");
  EXPECT_EQ(rows[1][0],
            "Nov 2026 (month 5 of the year starting 2026-07-01), in ZIG. Variance: positive is better than budget.");
  EXPECT_EQ(rows[3][2], "Month budget");
  bool revTotal = false;
  for (const auto& r : rows)
    if (!r.empty() && r[0] == "Total revenue") {
      revTotal = true;
      EXPECT_EQ(r.size() > 4 ? r[4] : "", "");  // no percentage on a zero budget
    }
  EXPECT_TRUE(revTotal);
}

TEST_F(PlanRoutes, TaxYearByCurrencyAndTheQPDEstimate) {
  // The whole year of assessment of paldbDEMO2 (July to June) is the generator's year; without
  // stored settings the defaults apply and nothing is stored.
  ApiAnswer a = post(s, "tax/run", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-03-15"}, {"mode", "annual"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["mode"], "ANNUAL");
  EXPECT_EQ(a.body["from"], "2025-07-01");
  EXPECT_EQ(a.body["to"], "2026-06-30");
  EXPECT_FALSE(a.body.contains("estimate"));
  EXPECT_EQ(a.body["settings"]["startMonth"], 7);
  EXPECT_EQ(a.body["settings"]["taxRate"], 25);
  EXPECT_EQ(a.body["disclaimers"].size(), 5u);
  const Json& res = a.body["result"];
  int compared = 0;
  for (const char* cur : {"USD", "ZAR", "ZIG"}) {
    auto want = expected(cur);
    auto at = [&](const char* line) {
      auto it = want.find({"paldbDEMO2", "year", "IS_KLIP", line});
      return it == want.end() ? Decimal() : it->second;
    };
    if (!res["byCurrency"].contains(cur)) {
      EXPECT_TRUE((at("REV") + at("OI")).IsZero()) << cur;
      continue;
    }
    const Json& l = res["byCurrency"][cur];
    EXPECT_EQ(cents(l["income"]), (at("REV") + at("OI")).ToString(2)) << cur;
    EXPECT_EQ(cents(l["costOfSales"]), at("COS").ToString(2)) << cur;
    EXPECT_EQ(Decimal::FromDouble(l["salaries"].get<double>() + l["otherExpenses"].get<double>()).ToString(2),
              (at("EXP") + at("INT")).ToString(2))
        << cur;
    compared++;
  }
  EXPECT_GE(compared, 2);
  // The sample's local currency is ZIG, not the default ZWG: its rate is asked for.
  EXPECT_EQ(res["basis"], "");
  EXPECT_TRUE(res["taxes"].is_null());
  EXPECT_EQ((*s.app->conn())->Setting(base::Ctx::Background(), "TAX.PALDBDEMO2"), "");
  for (const Json& acc : a.body["accounts"]) EXPECT_NE(acc["line"], "TAX");

  // Saved settings with an empty add-back list stay without add-backs; the year to date gets its
  // QPDs, of which QPD 3 (20 March) is the next on 15 March.
  Json settings = {{"local", "ZIG"},     {"rates", {{"ZIG", 26.5}, {"ZAR", 18.5}}}, {"threshold", 50},
                   {"taxRate", 25},      {"levyRate", 3},  {"addBack", Json::array()},
                   {"qpdPct", {10, 25, 30, 35}}, {"startMonth", 7}};
  a = post(s, "tax/run", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-03-15"}, {"settings", settings}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["mode"], "QPD");
  EXPECT_EQ(a.body["to"], "2026-03-15");
  EXPECT_EQ(a.body["settings"]["addBack"], Json::array());
  EXPECT_NE(a.body["result"]["basis"], "");
  ASSERT_TRUE(a.body.contains("estimate")) << a.body["result"];
  const Json& e = a.body["estimate"];
  EXPECT_EQ(e["next"], 3);
  std::vector<std::string> due;
  for (const Json& q : e["qpds"]) due.push_back(q["due"]);
  EXPECT_EQ(due, (std::vector<std::string>{"2025-09-20", "2025-12-20", "2026-03-20", "2026-06-15"}));
  EXPECT_NE((*s.app->conn())->Setting(base::Ctx::Background(), "TAX.PALDBDEMO2"), "");

  // The export (stored settings, no settings sent): the computation, the tax and the QPD tables.
  a = post(s, "tax/export", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-03-15"}, {"format", "xlsx"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string path = a.body["path"];
  EXPECT_EQ(fs::path(path).filename().string(), "QPD estimate - Demo Zimbabwe Gold (Pvt) Ltd 2026-03-15.xlsx");
  auto book = xlsx::Book::Open(base::ReadFile(path).value()).value();
  ASSERT_GE(book.Sheets().size(), 3u);
  std::vector<std::string> titles;
  for (const std::string& sheet : book.Sheets()) titles.push_back(book.Rows(sheet).value()[0][0]);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Tax"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "QPD estimate"), titles.end());
}

TEST_F(PlanRoutes, VATWorkingPapersOfAMonth) {
  // Category C is monthly: November 2026, whose income is the generator's November.
  ApiAnswer a = post(s, "vat/run", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-11-10"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["from"], "2026-11-01");
  EXPECT_EQ(a.body["to"], "2026-11-30");
  EXPECT_EQ(a.body["settings"]["category"], "C");
  ASSERT_EQ(a.body["months"].size(), 1u);
  const Json& m = a.body["months"][0];
  EXPECT_EQ(m["month"], "2026-11");
  EXPECT_EQ(m["rate"], 15.5);
  auto want = expected();
  Decimal income = want[{"paldbDEMO2", "month", "IS_KLIP", "REV"}] + want[{"paldbDEMO2", "month", "IS_KLIP", "OI"}];
  EXPECT_EQ(Decimal::FromDouble(m["stdIncome"].get<double>() + m["otherIncome"].get<double>()).ToString(2),
            income.ToString(2));
  // The sample's VAT accounts are suggested from their names; the suggestions are not stored.
  ASSERT_FALSE(a.body["settings"]["output"].empty()) << a.body["balance"];
  EXPECT_GT(m["output"].get<double>(), 0);
  EXPECT_TRUE(a.body["txns"].is_array());
  for (const Json& t : a.body["txns"]) {
    std::string d = t["date"];
    EXPECT_TRUE(d >= "2026-11-01" && d.substr(0, 10) <= "2026-11-30") << d;
  }
  EXPECT_EQ((*s.app->conn())->Setting(base::Ctx::Background(), "VAT.PALDBDEMO2"), "");

  // The reconciliation's category choice stores the category alone: the accounts are still
  // suggested and the output VAT is still there.
  const Json output = m["output"];
  a = post(s, "vat/recon", Json{{"db", "paldbDEMO2"}, {"month", "2026-11"}, {"category", "c"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ((*s.app->conn())->Setting(base::Ctx::Background(), "VAT.PALDBDEMO2"), R"({"category":"C"})");
  a = post(s, "vat/run", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-11-10"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_FALSE(a.body["settings"]["output"].empty());
  EXPECT_EQ(a.body["months"][0]["output"], output);

  // The same papers of the books with only the columns the program is documented to read.
  a = post(s, "vat/run", Json{{"db", "paldbSTRICT"}, {"asAt", "2026-11-10"}});
  ASSERT_EQ(a.status, 200) << a.error();
  ASSERT_EQ(a.body["months"].size(), 1u);
  income = want[{"paldbSTRICT", "month", "IS_KLIP", "REV"}] + want[{"paldbSTRICT", "month", "IS_KLIP", "OI"}];
  EXPECT_FALSE(income.IsZero());
  EXPECT_EQ(Decimal::FromDouble(a.body["months"][0]["stdIncome"].get<double>() +
                                a.body["months"][0]["otherIncome"].get<double>())
                .ToString(2),
            income.ToString(2));
  EXPECT_GT(a.body["months"][0]["output"].get<double>(), 0);

  // Saved settings without output accounts stay without them, with the note to tick them.
  Json settings = {{"output", Json::array()}, {"input", Json::array()}, {"nonStd", Json::array()}, {"category", "A"}};
  a = post(s, "vat/run", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-11-10"}, {"settings", settings}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["from"], "2026-10-01");  // category A: October and November
  EXPECT_EQ(a.body["months"].size(), 2u);
  EXPECT_EQ(a.body["notes"], Json::array({"Tick the output VAT account(s) below: none is chosen yet."}));
  EXPECT_EQ(a.body["total"]["output"], 0);
  EXPECT_NE((*s.app->conn())->Setting(base::Ctx::Background(), "VAT.PALDBDEMO2"), "");

  EXPECT_EQ(post(s, "vat/run", Json{{"db", "paldbDEMO2"}, {"from", "2025-01-15"}, {"to", "2026-01-10"}}).error(),
            "choose a period of at most twelve months");

  a = post(s, "vat/export", Json{{"db", "paldbDEMO2"}, {"asAt", "2026-11-10"}, {"format", "xlsx"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(fs::path(a.body["path"].get<std::string>()).filename().string(),
            "VAT working papers Demo Zimbabwe Gold (Pvt) Ltd 2026-11-30.xlsx");
}

}  // namespace
}  // namespace lumeo::server
