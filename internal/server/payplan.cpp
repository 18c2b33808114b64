// The supplier payment screens: the payment plan of a company's payables beside its cash per
// currency, and what the user ticks on it turned into a payment list or remittance advices.
// The program plans and advises only: it pays nothing and writes nothing to Klipboard.
#include <map>

#include "arap/arap.h"
#include "base/strings.h"
#include "server/app.h"
#include "server/report.h"
#include "stmt/stmt.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

std::string ymd(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::IsoDate(base::Civil{c.year, c.month, c.day});
}

// The balance sheet's cash line per currency: the first CASH row that gives any currency column.
std::map<std::string, double> cashLine(const stmt::Statement& s) {
  std::map<std::string, double> out;
  for (const stmt::Row& row : s.Rows) {
    if (row.LineCode != "CASH" || (row.Type != "L" && row.Type != "S" && row.Type != "U") || !row.Values) continue;
    for (size_t i = 0; i < s.Columns.size() && i < row.Values->size(); i++)
      if (!s.Columns[i].Key.starts_with("~")) out[base::ToUpper(s.Columns[i].Key)] = (*row.Values)[i].ToDouble();
    if (!out.empty()) break;
  }
  return out;
}

}  // namespace

Result<Json> App::apPlan(Request& r) {
  arap::Ledger l;
  auto c = TRY(loadLedger(r, arap::kAP, r.Query("db"), r.Query("asAt"), l));
  base::Time at = asAtParam(r.Query("asAt"));
  Json answer{{"plan", arap::PlanPayments(l, at)}, {"homeCurrency", l.HomeCur}};

  // The cash is a guide beside the plan: without it the plan is answered all the same.
  base::Ctx cx = ctx(r, 300s);
  if (auto lease = c->Engine(cx)) {
    stmt::Params p;
    p.Statement = "BS_IFRS";
    p.Company = l.DB;
    p.Columns = "CURRENCY";
    p.StartDate = p.FinishDate = ymd(at);
    p.Detail = 0;
    auto s = stmt::Fetch(cx, stmt::EngineRunner(**lease), p);
    lease->Release();
    if (s) answer["cash"] = cashLine(*s);
  }
  cx.Cancel();
  return answer;
}

Result<Json> App::apRemit(Request& r) { return notBuilt("the remittance advices")(r); }

}  // namespace lumeo::server
