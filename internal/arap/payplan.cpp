// The supplier payment plan: every open supplier document placed in a timing bucket by its due
// date, with totals per supplier, currency and bucket. Amounts stay in each document's own
// currency; nothing is converted, so the totals are kept per currency throughout.
#include <algorithm>
#include <chrono>

#include "arap/arap.h"
#include "base/strings.h"

namespace lumeo::arap {

namespace {

std::chrono::sys_days dayOf(const base::Time& t) {
  using namespace std::chrono;
  base::Civil c = t.ToCivil();
  return sys_days{year_month_day{year{c.year}, month{unsigned(c.month)}, day{unsigned(c.day)}}};
}

constexpr const char* kPlanNote =
    "Amounts are what is still open on each supplier invoice in Klipboard, in the invoice's own currency. "
    "A credit (payment on account, credit note) shows as a minus.";

}  // namespace

int payBucket(const base::Time& due, const base::Time& asAt) {
  using namespace std::chrono;
  sys_days d = dayOf(due), at = dayOf(asAt);
  if (d < at) return 0;
  // Monday 1 ... Sunday 7: the week ends on the as-at day itself when that is a Sunday.
  unsigned iso = weekday{at}.iso_encoding();
  sys_days weekEnd = at + days{7 - int(iso)};
  if (d <= weekEnd) return 1;
  if (d <= weekEnd + days{7}) return 2;
  year_month_day a{at}, b{d};
  if (a.year() == b.year() && a.month() == b.month()) return 3;
  return 4;
}

PayPlan PlanPayments(const Ledger& l, const base::Time& asAt) {
  PayPlan plan;
  plan.DB = l.DB;
  plan.Company = l.Company;
  base::Civil c = asAt.ToCivil();
  plan.AsAt = base::IsoDate(base::Civil{c.year, c.month, c.day});
  plan.Buckets.assign(kPayBucketNames.begin(), kPayBucketNames.end());

  for (const Party& p : l.Parties) {
    PaySupplier s;
    for (const Item& it : p.Items) {
      if (it.Open == 0) continue;
      PayItem pi;
      pi.Doc = it.Doc;
      pi.Ref = it.Ref;
      pi.Date = it.Date;
      pi.Due = it.Due.IsZero() ? it.Date : it.Due;
      pi.Currency = it.Currency;
      pi.Open = it.Open;
      pi.Bucket = payBucket(pi.Due, asAt);
      pi.Days = daysBetween(pi.Due, asAt);
      s.ByCur.try_emplace(pi.Currency, PayAmounts{}).first->second[pi.Bucket] += pi.Open;
      s.Total[pi.Currency] += pi.Open;
      plan.Totals.try_emplace(pi.Currency, PayAmounts{}).first->second[pi.Bucket] += pi.Open;
      s.Items.push_back(std::move(pi));
    }
    if (s.Items.empty()) continue;
    std::stable_sort(s.Items.begin(), s.Items.end(),
                     [](const PayItem& a, const PayItem& b) { return a.Due < b.Due; });
    s.Account = p.Account;
    s.Name = p.Name;
    s.Email = p.Email;
    plan.Suppliers.push_back(std::move(s));
  }

  // The overdue sum adds the currencies as they stand: it only orders the list.
  auto overdue = [](const PaySupplier& s) {
    double sum = 0;
    for (const auto& [cur, amounts] : s.ByCur) sum += amounts[0];
    return sum;
  };
  std::vector<std::pair<double, std::string>> keys;
  std::vector<size_t> order(plan.Suppliers.size());
  for (size_t i = 0; i < order.size(); i++) {
    order[i] = i;
    keys.emplace_back(overdue(plan.Suppliers[i]), base::ToLower(plan.Suppliers[i].Name));
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (keys[a].first != keys[b].first) return keys[a].first > keys[b].first;
    return keys[a].second < keys[b].second;
  });
  std::vector<PaySupplier> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(std::move(plan.Suppliers[i]));
  plan.Suppliers = std::move(sorted);

  plan.Notes = {kPlanNote};
  return plan;
}

void to_json(base::Json& j, const PayPlan& p) {
  j = base::Json::object();
  j["db"] = p.DB;
  j["company"] = p.Company;
  j["asAt"] = p.AsAt;
  j["buckets"] = p.Buckets;
  if (p.Suppliers.empty()) j["suppliers"] = nullptr;
  else j["suppliers"] = p.Suppliers;
  j["totals"] = base::Json::object();
  for (const auto& [cur, amounts] : p.Totals) j["totals"][cur] = amounts;
  j["notes"] = p.Notes;
}

}  // namespace lumeo::arap
