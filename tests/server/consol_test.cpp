// The consolidation routes over HTTP against the stand-in with the sample companies (hosted mode,
// so the settings file keeps the ticks): each company's column against the generator's expected
// figures, the eliminations of the sister-company accounts against the generator's own amounts of
// those accounts (intercompany.tsv), the stored ticks, the refusals and the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <set>

#include "base/money.h"
#include "base/strings.h"
#include "harness.h"
#include "platform/platform.h"
#include "support/sqlstandin.h"
#include "sample_session.h"
#include "support/run_command.h"

namespace lumeo::server {
namespace {

using base::Decimal;

ApiAnswer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }

const char* kDemo1 = "paldbDEMO1";
const char* kDemo2 = "paldbDEMO2";
const char* kUsdExtra = "paldbEX01";  // in USD like the first, without sister accounts

std::vector<std::vector<std::string>> tsv(const std::string& name) {
  std::vector<std::vector<std::string>> out;
  std::ifstream in(std::string(SAMPLE_DIR) + "/" + name);
  EXPECT_TRUE(in) << SAMPLE_DIR << "/" << name;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line))
    if (!line.starts_with("#")) out.push_back(base::Split(line, "\t"));
  return out;
}

// expected.tsv in the home currency: line -> amount, for one company, period and statement.
std::map<std::string, Decimal> lines(const std::string& db, const std::string& period, const std::string& st) {
  std::map<std::string, Decimal> out;
  for (const auto& c : tsv("expected.tsv"))
    if (c.size() == 8 && c[0] == db && c[1] == period && c[4] == st && c[6] == "~TOTAL")
      out[c[5]] = Decimal::Parse(c[7]).value();
  return out;
}

struct ICAmount {
  std::string db, line, account;
  Decimal amount;
};
// intercompany.tsv: the sister accounts of both companies for a period and statement.
std::vector<ICAmount> sister(const std::string& period, const std::string& st) {
  std::vector<ICAmount> out;
  for (const auto& c : tsv("intercompany.tsv"))
    if (c.size() == 8 && c[1] == period && c[4] == st) out.push_back({c[0], c[5], c[6], Decimal::Parse(c[7]).value()});
  return out;
}

Decimal cents(const Json& v) { return Decimal::FromDouble(v.get<double>()).Round(2); }

size_t colOf(const Json& st, const std::string& key) {
  const Json& cols = st["columns"];
  for (size_t i = 0; i < cols.size(); ++i)
    if (cols[i]["key"] == key) return i;
  ADD_FAILURE() << "no column " << key;
  return 0;
}

const Json* lineRow(const Json& st, const std::string& line) {
  for (const Json& r : st["rows"])
    if (r["lineCode"] == line && !r["values"].is_null() &&
        (r["type"] == "L" || r["type"] == "T" || r["type"] == "U"))
      return &r;
  return nullptr;
}

const Json* accountRow(const Json& st, const std::string& account) {
  for (const Json& r : st["rows"])
    if (r["type"] == "A" && r["accountCode"] == account) return &r;
  return nullptr;
}

class Consol : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  // Consolidates the first company with a USD extra company, ticking every sister account of the
  // first (its sister keeps its books in ZIG, so it cannot join a consolidation in USD), and runs
  // the statement of a period; checks each company's column, the group as their sum, the
  // eliminations line by line and the imbalance on the check line, whose formula is given.
  void checkPeriod(const std::string& statement, const std::string& period, const std::string& check,
                   const std::map<std::string, int>& checkFormula) {
    SCOPED_TRACE(statement + " " + period);
    std::vector<ICAmount> ic = sister(period, statement);
    std::erase_if(ic, [](const ICAmount& a) { return a.db != kDemo1; });
    ASSERT_FALSE(ic.empty());
    Json ticks = {{kDemo1, Json::array()}, {kUsdExtra, Json::array()}};
    Json stored = {{"PALDBDEMO1", Json::array()}, {"PALDBEX01", Json::array()}};
    std::set<std::string> distinct;
    for (const ICAmount& a : ic)
      if (distinct.insert(a.db + "|" + a.account).second) {
        ticks[a.db].push_back(a.account);
        stored[base::ToUpper(a.db)].push_back(a.account);
      }

    std::string first, last;
    for (const auto& c : tsv("expected.tsv"))
      if (c.size() == 8 && c[1] == period) first = c[2], last = c[3];
    ApiAnswer a = post(s, "consol/run", Json{{"company", std::string(kDemo1) + ";" + kUsdExtra}, {"statement", statement},
                                             {"from", first}, {"to", last}, {"ic", ticks}});
    ASSERT_EQ(a.status, 200) << a.error();
    const Json& st = a.body["statement"];
    const Json& elim = a.body["elim"];
    EXPECT_TRUE(st["title"].get<std::string>().ends_with(" - consolidated after intercompany eliminations"));
    const Json& cols = st["columns"];
    ASSERT_GE(cols.size(), 5u);
    EXPECT_EQ(cols[cols.size() - 2], Json({{"seq", 1000}, {"key", "~ELIM"}, {"name", "Eliminations"}}));
    EXPECT_EQ(cols[cols.size() - 1], Json({{"seq", 1001}, {"key", "~AFTER"}, {"name", "After eliminations"}}));
    size_t c1 = colOf(st, kDemo1), c2 = colOf(st, kUsdExtra), total = colOf(st, "~TOTAL"), e = colOf(st, "~ELIM"),
           after = colOf(st, "~AFTER");

    // What the eliminations must be, from the generator's amounts alone.
    std::map<std::string, Decimal> want;
    int nonZero = 0;
    for (const ICAmount& x : ic) {
      want[x.line] -= x.amount;
      if (!x.amount.IsZero()) nonZero++;
      const Json* r = accountRow(st, x.account);
      if (x.amount.IsZero() && !r) continue;
      ASSERT_TRUE(r) << x.account;
      EXPECT_EQ(cents((*r)["values"][c1]), x.amount) << x.account;
    }
    Decimal imbalance;
    for (const auto& [line, coef] : checkFormula) imbalance += Decimal::FromInt(coef) * want[line];
    want[check] = imbalance;

    auto one = lines(kDemo1, period, statement), two = lines(kUsdExtra, period, statement);
    int compared = 0;
    for (const auto& [line, amount] : one) {
      const Json* r = lineRow(st, line);
      if (!r) {
        EXPECT_TRUE(amount.IsZero() && two[line].IsZero()) << line << " has no row";
        continue;
      }
      const Json& v = (*r)["values"];
      EXPECT_EQ(cents(v[c1]), amount) << line;
      EXPECT_EQ(cents(v[c2]), two[line]) << line;
      EXPECT_EQ(cents(v[total]), amount + two[line]) << line;
      compared++;
      // Totals other than the check line are the engine's own sums, left to its tests.
      if ((*r)["type"] == "T" && line != check) continue;
      EXPECT_EQ(cents(v[e]), want[line].Round(2)) << line;
      EXPECT_EQ(cents(v[after]), (amount + two[line] + want[line]).Round(2)) << line;
    }
    EXPECT_GE(compared, 8);
    EXPECT_EQ(elim["checkLine"], check);
    EXPECT_EQ(cents(elim["imbalance"]), imbalance.Round(2));
    EXPECT_EQ(elim["ticked"], int(distinct.size()));
    EXPECT_EQ(int(elim["lines"].size()), nonZero);
    EXPECT_EQ(a.body["ic"], stored);
  }

  Served s;
};

TEST_F(Consol, SisterAccountsTakenOutOfTheGroupFigures) {
  // Assets add, liabilities (shown positive) subtract.
  checkPeriod("BS_IFRS", "month", "NA",
              {{"PPE", 1}, {"INVNC", 1}, {"ONCA", 1}, {"INV", 1}, {"TOR", 1}, {"OCA", 1}, {"CASH", 1},
               {"TOP", -1}, {"CTL", -1}, {"BORC", -1}, {"BORNC", -1}});
  // Income and costs both positive.
  checkPeriod("IS_KLIP", "quarter", "PAT", {{"REV", 1}, {"OI", 1}, {"COS", -1}, {"EXP", -1}, {"INT", -1}, {"TAX", -1}});
  // Costs negative.
  checkPeriod("IS_IFRS", "quarter", "PFY",
              {{"REV", 1}, {"COS", 1}, {"OI", 1}, {"DIST", 1}, {"ADM", 1}, {"OEX", 1}, {"FIN", 1}, {"TAX", 1}});
}

TEST_F(Consol, TicksAreKeptMergedAndNeverChangedByAnExport) {
  std::string both = std::string(kDemo1) + ";" + kUsdExtra;
  Json body = {{"company", both}, {"statement", "bs_ifrs"}, {"to", "2026-11-30"}};
  ApiAnswer a = post(s, "consol/run", body);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["elim"]["ticked"], 0);
  EXPECT_EQ(a.body["elim"]["lines"], Json::array());
  EXPECT_EQ(a.body["ic"], Json::object());
  EXPECT_EQ(a.body["statement"]["params"]["statement"], "BS_IFRS");
  EXPECT_EQ(a.body["statement"]["params"]["startDate"], "2026-01-01");
  {
    const Json& st = a.body["statement"];
    size_t total = colOf(st, "~TOTAL"), e = colOf(st, "~ELIM"), after = colOf(st, "~AFTER");
    for (const Json& r : st["rows"]) {
      if (r["values"].is_null()) continue;
      if (r["type"] == "C") {
        // The profit to date carries no elimination values.
        EXPECT_EQ(r["values"].size(), st["columns"].size() - 2) << r["label"];
        continue;
      }
      EXPECT_EQ(cents(r["values"][e]), Decimal()) << r["label"];
      EXPECT_EQ(cents(r["values"][after]), cents(r["values"][total])) << r["label"];
    }
  }

  // A lower-case code with a blank still matches; a company outside the choice counts but takes
  // nothing out.
  body["ic"] = {{"paldbdemo1", {"16000 ", "16500"}}, {kDemo2, {"27100"}}, {"paldbEX01", {"16000"}}};
  a = post(s, "consol/run", body);
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["ic"], Json({{"PALDBDEMO1", {"16000 ", "16500"}}, {"PALDBDEMO2", {"27100"}}, {"PALDBEX01", {"16000"}}}));
  EXPECT_EQ(a.body["elim"]["ticked"], 4);
  std::set<std::string> taken;
  for (const Json& l : a.body["elim"]["lines"]) taken.insert(l["db"].get<std::string>() + " " + l["account"].get<std::string>());
  EXPECT_TRUE(taken.contains("paldbDEMO1 16000")) << a.body["elim"]["lines"];
  EXPECT_FALSE(taken.contains("paldbDEMO2 27100")) << a.body["elim"]["lines"];
  EXPECT_FALSE(taken.contains("paldbEX01 16000"));

  // An export carrying ticks leaves them as they are.
  Json ex = body;
  ex["ic"] = {{kDemo1, Json::array()}};
  ex["format"] = "pdf";
  ApiAnswer x = post(s, "consol/export", ex);
  ASSERT_EQ(x.status, 200) << x.error();
  a = post(s, "consol/run", Json{{"company", both}, {"statement", "BS_IFRS"}, {"to", "2026-11-30"}});
  EXPECT_EQ(a.body["elim"]["ticked"], 4);

  // Saving one company's empty list removes its ticks and keeps the others'.
  a = post(s, "consol/run", Json{{"company", both}, {"to", "2026-11-30"}, {"statement", "nonsense"},
                                 {"ic", {{kDemo2, Json::array()}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["ic"], Json({{"PALDBDEMO1", {"16000 ", "16500"}}, {"PALDBDEMO2", Json::array()}, {"PALDBEX01", {"16000"}}}));
  EXPECT_EQ(a.body["elim"]["ticked"], 3);
  // Any other statement code runs the Klipboard-style income statement.
  EXPECT_EQ(a.body["statement"]["params"]["statement"], "IS_KLIP");
  EXPECT_EQ(a.body["elim"]["checkLine"], "PAT");
}

// The sister companies keep their books in USD and in ZIG: no group figure, no eliminations, and
// the statement, the page and the documents say so, while the ticked amounts are still listed.
TEST_F(Consol, CompaniesInDifferentHomeCurrenciesAreNotConsolidated) {
  Json body = {{"company", std::string(kDemo1) + ";" + kDemo2}, {"statement", "BS_IFRS"}, {"from", "2026-11-01"},
               {"to", "2026-11-30"}, {"ic", {{kDemo1, {"16000"}}, {kDemo2, {"27100"}}}}};
  ApiAnswer a = post(s, "consol/run", body);
  ASSERT_EQ(a.status, 200) << a.error();
  const Json& st = a.body["statement"];
  std::vector<std::string> names;
  for (const Json& c : st["columns"]) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Demo Trading (Pvt) Ltd (USD)", "Demo Zimbabwe Gold (Pvt) Ltd (ZIG)"}));
  EXPECT_TRUE(st["title"].get<std::string>().ends_with(" - by company, not consolidated")) << st["title"];
  const std::string warning = st["warning"];
  EXPECT_NE(warning.find("different home currencies (USD: Demo Trading (Pvt) Ltd; ZIG: Demo Zimbabwe Gold (Pvt) Ltd)"),
            std::string::npos)
      << warning;
  EXPECT_TRUE(warning.ends_with("The eliminations are left out as well, as they would add amounts of different "
                                "currencies."))
      << warning;
  for (const Json& r : st["rows"])
    if (!r["values"].is_null()) EXPECT_EQ(r["values"].size(), 2u) << r["label"];
  EXPECT_EQ(a.body["elim"]["imbalance"], 0);
  EXPECT_EQ(a.body["elim"]["ticked"], 2);
  std::set<std::string> listed;
  for (const Json& l : a.body["elim"]["lines"]) listed.insert(l["db"].get<std::string>() + " " + l["account"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{"paldbDEMO1 16000", "paldbDEMO2 27100"}));
  // Each company's column is still its own statement.
  auto one = lines(kDemo1, "month", "BS_IFRS"), two = lines(kDemo2, "month", "BS_IFRS");
  const Json* na = lineRow(st, "NA");
  ASSERT_TRUE(na);
  EXPECT_EQ(cents((*na)["values"][0]), one["NA"]);
  EXPECT_EQ(cents((*na)["values"][1]), two["NA"]);

  body["format"] = "pdf";
  ApiAnswer x = post(s, "consol/export", body);
  ASSERT_EQ(x.status, 200) << x.error();
  std::string text = lumeo::testing::CommandOutput("pdftotext '" + x.body["path"].get<std::string>() + "' - 2>&1");
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  // The headings wrap onto a second line that keeps each column's currency.
  for (const char* want : {"by company, not consolidated", "(Pvt) Ltd (ZIG)", "(USD)", "left out as well"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text.substr(0, 2000);
  EXPECT_EQ(text.find("After eliminations"), std::string::npos);
}

TEST_F(Consol, Refusals) {
  struct Case {
    std::string body, error;
  } cases[] = {
      {"{not json", "bad request: "},
      {R"({"company":"paldbDEMO1","ic":{"paldbDEMO1":"16000"}})", "bad request: the ticks of paldbDEMO1 are not a list"},
      {R"({"company":"paldbDEMO1","ic":["16000"]})", "bad request: the value of \"ic\" has the wrong type"},
      {R"({"company":7})", "bad request: the value of \"company\" has the wrong type"},
  };
  for (const Case& c : cases) {
    httplib::Client h = s.client();
    h.set_read_timeout(60, 0);
    auto r = h.Post("/api/consol/run", s.auth(), c.body, "application/json");
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(r->status, 400) << c.body;
    EXPECT_TRUE(base::ParseJson(r->body).value()["error"].get<std::string>().starts_with(c.error)) << r->body;
  }

  // A user of one company may neither read the other nor change its ticks.
  s.app->setSession(Session{"ANNA", false, std::set<std::string>{"PALDBDEMO1"}, {"paldbDEMO1"}});
  EXPECT_EQ(post(s, "consol/run", Json{{"company", "paldbDEMO2"}}).error(), "you are not a Klipboard user in paldbDEMO2");
  EXPECT_EQ(post(s, "consol/export", Json{{"company", "paldbDEMO2"}, {"format", "pdf"}}).error(),
            "you are not a Klipboard user in paldbDEMO2");
  EXPECT_TRUE(post(s, "consol/run", Json{{"company", kDemo1}, {"ic", {{kDemo2, Json::array()}}}})
                  .error()
                  .starts_with("you are not a Klipboard user in paldbDEMO2"));

  Served offline;
  EXPECT_EQ(post(offline, "consol/run", Json::object()).error(), "not connected - open Connection first");
}

TEST_F(Consol, ExportsCarryTheEliminationColumns) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: it reads the exports back with poppler-utils and openpyxl, Linux programs";
  Json body = {{"company", std::string(kDemo1) + ";" + kUsdExtra}, {"statement", "BS_IFRS"}, {"from", "2026-11-01"},
               {"to", "2026-11-30"}, {"ic", {{kDemo1, {"16000"}}}}};
  ApiAnswer ran = post(s, "consol/run", body);
  ASSERT_EQ(ran.status, 200) << ran.error();
  std::string period = ran.body["statement"]["period"];

  std::string docs[2];
  for (int i = 0; i < 2; ++i) {
    body["format"] = i == 0 ? "PDF" : "xlsx";
    ApiAnswer a = post(s, "consol/export", body);
    ASSERT_EQ(a.status, 200) << a.error();
    docs[i] = a.body["path"];
    EXPECT_TRUE(docs[i].ends_with("Consolidated " + period + (i == 0 ? ".pdf" : ".xlsx"))) << docs[i];
  }
  std::string text = lumeo::testing::CommandOutput("pdftotext '" + docs[0] + "' - 2>&1");
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  const Json* loan = accountRow(ran.body["statement"], "16000");
  ASSERT_TRUE(loan);
  double amount = (*loan)["values"][colOf(ran.body["statement"], kDemo1)];
  ASSERT_GT(amount, 0);
  for (std::string want : {std::string("consolidated after intercompany eliminations"), std::string("Eliminations"),
                           base::FormatAmount(-amount)})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text.substr(0, 3000);

  // The workbook: a header row with the two columns, and the loan's row taking out its amount.
  const auto py = s.folders.tmp / "sheet.py";
  std::ofstream(py) << R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([[c.value for c in r] for r in ws.iter_rows()], default=str))
)";
  std::string dump = lumeo::testing::CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + docs[1] + "' 2>&1");
  Json sheet = base::ParseJson(dump).value_or(Json());
  ASSERT_TRUE(sheet.is_array()) << dump.substr(0, 400);
  bool header = false, loanRow = false;
  for (const Json& r : sheet) {
    std::string all = r.dump();
    if (all.find("\"Eliminations\"") != std::string::npos && all.find("\"After eliminations\"") != std::string::npos)
      header = true;
    for (const Json& c : r)
      if (c.is_string() && c.get<std::string>().find("16000  ") != std::string::npos) {
        for (const Json& v : r)
          if (v.is_number() && std::abs(v.get<double>() + amount) < 0.005) loanRow = true;
      }
  }
  EXPECT_TRUE(header) << sheet.dump().substr(0, 1500);
  EXPECT_TRUE(loanRow) << sheet.dump().substr(0, 3000);
}

}  // namespace
}  // namespace lumeo::server
