// The cash forecast routes over HTTP against the stand-in with the sample companies: the opening
// cash against the generator's figures, the receipts and payments week by week against the open
// documents read by the test's own queries, and the saved assumptions with their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <chrono>
#include <map>
#include <set>

#include "base/money.h"
#include "base/strings.h"
#include "base/time.h"
#include "platform/platform.h"
#include "sample_session.h"
#include "support/sqlstandin.h"

namespace lumeo::server {
namespace {

ApiAnswer call(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }

class CashForecast : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
  }
  void TearDown() override { platform::SetStarter(nullptr); }

  // Per currency, the 13 weeks of the open documents of one side from the week starting on the
  // Monday start: overdue receipts at 80% spread over weeks 1 to 4, overdue payments in week 1, the
  // rest in the week of its due date. overdue gets each side's overdue total.
  std::map<std::string, std::array<double, 13>> weeks(const std::string& side, const base::Civil& start,
                                                      double& overdue) {
    // Any side other than "AR" is read as the supplier side.
    bool ar = side == "AR";
    std::string trans = ar ? "tblCustTrans" : "tblVendTrans", master = ar ? "tblCustomer" : "tblVendor",
                id = ar ? "strCustID" : "strVendID";
    auto c = s.app->need();
    EXPECT_TRUE(c);
    // The left join keeps documents whose customer or supplier record is missing; their terms are
    // then null and count as 30 days below. The code reads the columns by position, so their order
    // must not change.
    auto rows = (*c)->M.Query(
        base::Ctx::Background(),
        "SELECT t.strCurrency, t.dteInvDate, t.dteDueDate, m.intTerms, t.decBalance, t.decBalanceF, t.decExchange, "
        "t.intTransType FROM [paldbDEMO1].dbo." + trans + " t LEFT JOIN [paldbDEMO1].dbo." + master + " m ON m." + id +
            " = t." + id + " WHERE t.bitVoid = 0 AND t.bitSettled = 0");
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().text());
    std::map<std::string, std::array<double, 13>> out;
    // The total is set afresh, not added to what the caller passed in.
    overdue = 0;
    if (!rows) return out;
    // With hardly any documents the weekly comparison would pass without proving much.
    EXPECT_GT(rows->size(), 5u);
    for (size_t i = 0; i < rows->size(); ++i) {
      const kdb::Row& r = (*rows)[i];
      // A null or blank currency counts as USD, the home currency.
      std::string cur = base::ToUpper(base::Trim(r[0].IsNull() ? "" : r[0].AsText().value()));
      if (cur.empty()) cur = "USD";
      double home = r[4].AsDecimal().value().ToDouble(), own = r[5].AsDecimal().value().ToDouble(),
             rate = r[6].AsDecimal().value().ToDouble();
      if (std::abs(home) < 0.005 || r[7].AsInt().value() != 1) continue;  // credits and payments never count
      // The amount is wanted in the document's own currency. A USD document uses the home balance,
      // others their own balance, and where that is zero the home balance is divided by the rate:
      // 100 at a rate of 0.05 gives 2000.
      double open = cur == "USD" ? home : own != 0 ? own : home / rate;
      if (open <= 0) continue;
      base::Civil due;
      auto d = r.Get<base::Time>(2);
      // A due date in 1900 or earlier is treated as not filled in, the same as null.
      if (!r[2].IsNull() && d && d->ToCivil().year > 1900) {
        due = d->ToCivil();
      } else {
        int64_t terms = r[3].IsNull() ? 0 : r[3].AsInt().value();
        // Terms from 1 to 399 are taken as days, anything else as 30. An invoice of 10 November
        // with terms 45 is due on 25 December, with terms 0 on 10 December.
        due = base::AddDays(r.Get<base::Time>(1).value().ToCivil(), terms >= 1 && terms <= 399 ? int(terms) : 30);
      }
      // The due date is rebuilt from year, month and day to drop any time of day, so the
      // difference is in whole days. It is negative when overdue; a document due on the start date
      // itself is not overdue.
      int64_t days = std::chrono::floor<std::chrono::days>(base::FromCivil(base::Civil{due.year, due.month, due.day}, 0) -
                                                           base::FromCivil(start, 0))
                         .count();
      // This creates the currency with thirteen zeros even if the document falls after the last
      // week, so the test still expects that currency in the forecast.
      auto& w = out[cur];
      if (days < 0) {
        overdue += open;
        // Of 1000 overdue, 200 goes into each of weeks 1 to 4; the other 200 is the part not
        // expected in.
        if (ar)
          for (int k = 0; k < 4; ++k) w[k] += open * 0.8 / 4;
        else
          w[0] += open;
      } else if (days < 91) {
        // Days 0 to 6 fall in index 0 and days 84 to 90 in index 12; day 91 is past the thirteen
        // weeks.
        w[days / 7] += open;
      }
    }
    return out;
  }

  Served s;
};

// The result points into cur, so it is valid only while that answer lives. It is null when no line
// has the name.
const Json* line(const Json& cur, const std::string& name) {
  for (const Json& l : cur["lines"])
    if (l["name"] == name) return &l;
  return nullptr;
}

TEST_F(CashForecast, OpeningCashAndOpenDocumentsAgainstIndependentFigures) {
  // 30 November 2026 is a Monday and a month end of the generator's expected figures.
  ApiAnswer a = call(s, "cash13/run", Json{{"db", "paldbDEMO1"}, {"asAt", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  const Json& o = a.body;
  EXPECT_EQ(o["asAt"], "2026-11-30");
  EXPECT_EQ(o["homeCurrency"], "USD");
  // Nothing has been saved yet, so these are the defaults. The fixture's weeks() has the same 80%,
  // four weeks and week 1 written into it and would not match a run with other assumptions.
  EXPECT_EQ(o["settings"], Json::parse(R"({"regular":[],"overduePct":80.0,"overdueWeeks":4,"latePayDays":0,
                                           "payOverdueWeek1":true})"));
  EXPECT_EQ(o["forecast"]["weekStarts"][0], "2026-11-30");
  // The last week starts 84 days, or twelve weeks, after the first.
  EXPECT_EQ(o["forecast"]["weekStarts"][12], "2027-02-22");
  EXPECT_EQ(o["notes"], Json::array({"Receipts are open customer invoices on their due dates; overdue invoices at 80% "
                                     "collected over the first 4 weeks.",
                                     "Payments are open supplier invoices on their due dates; overdue ones in week 1.",
                                     "Regular receipts and payments (salaries, rent, cash sales) are the ones entered on "
                                     "this screen. Nothing else is forecast: check for loans, tax and capital spending."}));

  // Cash and bank per currency: the generator's balance sheet at the month end.
  std::map<std::string, double> want;
  std::ifstream in(std::string(SAMPLE_DIR) + "/expected.tsv");
  std::string text;
  while (std::getline(in, text)) {
    auto c = base::Split(text, "\t");
    // The columns used are company, period kind, date, statement, line, currency and amount. The
    // ~TOTAL row is left out because it is not a currency.
    if (c.size() == 8 && c[0] == "paldbDEMO1" && c[1] == "month" && c[3] == "2026-11-30" && c[4] == "BS_IFRS" &&
        c[5] == "CASH" && c[6] != "~TOTAL")
      want[c[6]] = std::stod(c[7]);
  }
  // Stops here if the file is missing or its layout changed, when there would be nothing to
  // compare.
  ASSERT_EQ(want.size(), 3u);
  // Equal sizes together with the loop below rule out an extra currency in the answer.
  ASSERT_EQ(o["opening"].size(), want.size()) << o["opening"].dump();
  for (const auto& [cur, v] : want) EXPECT_NEAR(o["opening"][cur].get<double>(), v, 0.005) << cur;

  double overdueIn = 0, overdueOut = 0;
  auto in13 = weeks("AR", {2026, 11, 30}, overdueIn);
  auto out13 = weeks("AP", {2026, 11, 30}, overdueOut);
  EXPECT_GT(overdueIn, 0);
  // The uncollected fifth is rounded to cents before comparing: 1234.56 overdue leaves 246.91.
  EXPECT_NEAR(o["forecast"]["notIn"].get<double>(), std::round(overdueIn * 0.2 * 100) / 100, 0.005);

  std::set<std::string> seen;
  for (const Json& cur : o["forecast"]["currencies"]) {
    std::string code = cur["currency"];
    seen.insert(code);
    SCOPED_TRACE(code);
    const Json *rec = line(cur, "Receipts from customers"), *pay = line(cur, "Payments to suppliers"),
               *open = line(cur, "Opening cash and bank"), *close = line(cur, "Closing cash and bank");
    // The lines are dereferenced below, so a missing one must end the test here.
    ASSERT_TRUE(rec && pay && open && close);
    // A currency can have open documents but no cash; it then starts from zero.
    double opening = want.count(code) ? want[code] : 0, running = opening;
    EXPECT_NEAR((*open)["total"].get<double>(), opening, 0.005);
    for (int k = 0; k < 13; ++k) {
      double r = in13.count(code) ? in13[code][k] : 0, p = out13.count(code) ? out13[code][k] : 0;
      EXPECT_NEAR((*rec)["weeks"][k].get<double>(), r, 0.005) << "week " << k + 1;
      // The forecast shows payments as negative, while weeks() returns them as positive amounts.
      EXPECT_NEAR((*pay)["weeks"][k].get<double>(), -p, 0.005) << "week " << k + 1;
      running += r - p;
      // Each closing balance carries all the weeks before it, so small rounding differences add up
      // and the tolerance is wider.
      EXPECT_NEAR((*close)["weeks"][k].get<double>(), running, 0.01) << "week " << k + 1;
    }
    // The total of the closing line is the last week's balance, not the sum of the weeks.
    EXPECT_NEAR((*close)["total"].get<double>(), running, 0.01);
  }
  for (const auto& [cur, _] : want) EXPECT_TRUE(seen.count(cur)) << cur;
  for (const auto& [cur, _] : in13) EXPECT_TRUE(seen.count(cur)) << cur;
}

TEST_F(CashForecast, AssumptionsSavedReadBackAndRefused) {
  // Every assumption differs from its default, so a value that was not saved would show. Both
  // "usd" and the blank currency must end up under USD, and "in" false makes the entry a payment.
  Json settings = Json::parse(R"({"regular":[{"name":"Salaries","currency":"usd","amount":1200,"in":false,
    "every":"month","day":25},{"name":"Cash sales","currency":"","amount":300,"in":true,"every":"week","day":5}],
    "overduePct":50,"overdueWeeks":20,"latePayDays":10,"payOverdueWeek1":false})");
  Json body = {{"db", "paldbDEMO1"}, {"asAt", "2026-11-30"}, {"settings", settings}, {"format", "xlsx"}};
  // An export with settings saves them too.
  ApiAnswer e = call(s, "cash13/export", body);
  ASSERT_EQ(e.status, 200) << e.error();
  std::string path = e.body["path"];
  EXPECT_NE(path.find("13-week cash forecast "), std::string::npos) << path;
  EXPECT_TRUE(path.ends_with(" 2026-11-30.xlsx")) << path;

  // This run sends no settings, so what it returns must come from the export's save. The company
  // key is in capitals here and must be accepted too.
  ApiAnswer a = call(s, "cash13/run", Json{{"DB", "paldbDEMO1"}, {"asAt", "2026-11-30"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["settings"]["overduePct"], 50.0);
  EXPECT_EQ(a.body["settings"]["overdueWeeks"], 20);
  EXPECT_EQ(a.body["settings"]["regular"].size(), 2u);
  EXPECT_EQ(a.body["notes"][0], "Receipts are open customer invoices on their due dates plus 10 days (how late "
                                "customers usually pay); overdue invoices at 50% collected over the first 20 weeks.");
  EXPECT_EQ(a.body["notes"][1], "Payments are open supplier invoices on their due dates; overdue ones spread like "
                                "receivables.");
  // The loop must go by reference: the pointer is used after it and has to point into a.body, not
  // at a copy.
  const Json* usd = nullptr;
  for (const Json& c : a.body["forecast"]["currencies"])
    if (c["currency"] == "USD") usd = &c;
  ASSERT_TRUE(usd);
  // Salaries on 25 December, January and February; cash sales every Friday.
  const Json *sal = line(*usd, "Salaries"), *cash = line(*usd, "Cash sales");
  ASSERT_TRUE(sal && cash);
  EXPECT_EQ((*sal)["kind"], "out");
  // Three paydays of 1200 fall in the thirteen weeks, which end on 28 February 2027.
  EXPECT_NEAR((*sal)["total"].get<double>(), -3600, 0.005);
  EXPECT_NEAR((*sal)["weeks"][3].get<double>(), -1200, 0.005);  // week of 21 December
  // Thirteen Fridays at 300 each, the first on 4 December.
  EXPECT_NEAR((*cash)["total"].get<double>(), 3900, 0.005);

  // Taken before the bad requests, to compare with afterwards.
  std::string stored = (*s.app->need())->Setting(base::Ctx::Background(), "CF13.PALDBDEMO1");
  struct Bad {
    Json settings;
    std::string error;
  };
  // One value above its range, one below and one of the wrong type, each sent alone so that the
  // message can only be about that field.
  for (const Bad& b : std::vector<Bad>{
           {Json{{"overduePct", 150}}, "bad request: the share of overdue receivables expected in must be from 0 to 100 percent"},
           {Json{{"latePayDays", -3}}, "bad request: the days customers usually pay late must be from 0 to 120"},
           {Json{{"overdueWeeks", "four"}}, "bad request: settings: the value of \"overdueWeeks\" has the wrong type (string)"},
       }) {
    ApiAnswer r = call(s, "cash13/run", Json{{"db", "paldbDEMO1"}, {"settings", b.settings}});
    EXPECT_EQ(r.status, 400) << b.settings.dump();
    EXPECT_EQ(r.error(), b.error);
  }
  // A refused save leaves the stored assumptions as they were.
  EXPECT_EQ((*s.app->need())->Setting(base::Ctx::Background(), "CF13.PALDBDEMO1"), stored);
  // Shows that the text compared above is the export's saved record and not two empty strings.
  EXPECT_NE(stored.find("\"latePayDays\":10"), std::string::npos) << stored;
}

}  // namespace
}  // namespace lumeo::server
