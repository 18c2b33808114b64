/*
 * Projects cash over thirteen weeks per currency, starting from the Monday on or before the given
 * date. Open receipts, payments and repeating items are first placed in the week slots of one
 * accumulator per currency; a second pass turns each accumulator into signed lines and rolls the
 * opening balance through them. The helpers work on whole day numbers, so the time of day does not
 * move an item to another week.
 */
#include <algorithm>
#include <chrono>

#include "base/strings.h"
#include "plan/plan.h"

namespace lumeo::plan {

namespace {

using namespace std::chrono;

// The calendar date a point in time carries, as a day number.
sys_days dayOf(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return sys_days{year{c.year} / month{unsigned(c.month)} / day{unsigned(c.day)}};
}

base::Time utcDay(sys_days d) { return base::Time::UTC(time_point_cast<base::SysTime::duration>(sys_time<days>(d))); }

std::string isoDay(sys_days d) {
  year_month_day ymd{d};
  return base::IsoDate(base::Civil{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))});
}

std::string currencyKey(std::string_view c) { return base::ToUpper(base::TrimView(c)); }

// The sums of one currency by week. in and out both hold positive amounts, whereas regular holds
// signed ones. order keeps the names in order of first appearance, which the maps, sorted by name,
// would lose.
struct Acc {
  std::array<double, 13> in{}, out{};
  std::map<std::string, std::array<double, 13>> regular;
  std::map<std::string, bool> regularIn;
  std::vector<std::string> order;
};

}  // namespace

base::Time Monday(const base::Time& d) {
  sys_days day = dayOf(d);
  unsigned wd = weekday{day}.iso_encoding();  // 1 Monday .. 7 Sunday
  return utcDay(day - days{wd - 1});
}

int weekOf(const base::Time& start, const base::Time& d) {
  int n = int((dayOf(d) - dayOf(start)).count());
  // Rounds down rather than towards zero, so that the day before the start is in week -1, not 0: n
  // = -1 gives -(7 / 7) = -1, and n = -8 gives -(14 / 7) = -2.
  return n >= 0 ? n / 7 : -((-n + 6) / 7);
}

int lastDay(int y, int m) { return base::DaysInMonth(y, m); }

std::vector<base::Time> dates(const Regular& r, const base::Time& start) {
  std::vector<base::Time> out;
  sys_days s = dayOf(start);
  sys_days e = s + days{91};
  if (base::EqualFold(r.Every, "month")) {
    year_month_day ymd{s};
    year_month first = ymd.year() / ymd.month();
    // Five months are tried because 91 days can touch five: from 31 January in a common year they
    // reach 1 May.
    for (int k = 0; k <= 4; ++k) {
      year_month ym = first + months{k};
      int d = std::max(r.Day, 1);
      // Day 31 falls on 30 April; unclamped, the conversion to sys_days would carry it into May.
      d = std::min(d, lastDay(int(ym.year()), int(unsigned(ym.month()))));
      sys_days at{ym / day{unsigned(d)}};
      if (at >= s && at < e) out.push_back(utcDay(at));
    }
  } else {
    int d = r.Day >= 1 && r.Day <= 7 ? r.Day : 5;
    for (int k = 0; k < 13; ++k) out.push_back(utcDay(s + days{d - 1 + 7 * k}));
  }
  return out;
}

CashForecast Forecast13(const base::Time& start, const std::map<std::string, double>& opening,
                        const std::vector<Flow>& receipts, const std::vector<Flow>& payments,
                        const std::vector<Regular>& regulars, double overduePct, int overdueWeeks, int lateDays,
                        bool payWeek1) {
  CashForecast f;
  base::Time S = Monday(start);
  sys_days today = dayOf(start);
  f.Start = S;
  for (int i = 0; i < 13; ++i) f.WeekStarts[i] = isoDay(dayOf(S) + days{7 * i});
  // Keeps the division by W and the week indexes below valid.
  int W = std::clamp(overdueWeeks, 1, 13);

  std::map<std::string, Acc> accs;
  for (const auto& [code, _] : opening) accs[currencyKey(code)];
  double notIn = 0;

  for (const Flow& r : receipts) {
    if (!(r.Amount > 0)) continue;
    Acc& a = accs[currencyKey(r.Currency)];
    sys_days due = dayOf(r.Due) + days{lateDays};
    // Overdue is judged against the start date itself, not its Monday, after adding the expected
    // delay. With 80 percent over 4 weeks, an overdue 1000 brings 200 into each of weeks 1 to 4
    // and leaves 200 in notIn.
    if (due < today) {
      double collected = r.Amount * overduePct / 100;
      for (int w = 0; w < W; ++w) a.in[w] += collected / W;
      notIn += r.Amount - collected;
    } else {
      int i = weekOf(S, utcDay(due));
      if (i >= 0 && i <= 12) a.in[i] += r.Amount;
    }
  }
  for (const Flow& p : payments) {
    if (!(p.Amount > 0)) continue;
    Acc& a = accs[currencyKey(p.Currency)];
    if (dayOf(p.Due) < today) {
      if (payWeek1) a.out[0] += p.Amount;
      else
        for (int w = 0; w < W; ++w) a.out[w] += p.Amount / W;
    } else {
      int i = weekOf(S, p.Due);
      if (i >= 0 && i <= 12) a.out[i] += p.Amount;
    }
  }
  for (const Regular& r : regulars) {
    if (!(r.Amount > 0) || base::TrimView(r.Name).empty()) continue;
    std::string cur = currencyKey(r.Currency);
    if (cur.empty()) cur = "USD";
    Acc& a = accs[cur];
    // Items sharing a name and currency add up in one line, whose kind comes from the first of
    // them; each amount keeps its own sign.
    auto [it, created] = a.regular.try_emplace(r.Name);
    if (created) {
      a.regularIn[r.Name] = r.In;
      a.order.push_back(r.Name);
    }
    for (const base::Time& d : dates(r, S)) {
      int i = weekOf(S, d);
      if (i >= 0 && i <= 12) it->second[i] += r.In ? r.Amount : -r.Amount;
    }
  }
  f.NotIn = cents(notIn);

  for (auto& [cur, a] : accs) {
    CashCurrency cc;
    cc.Currency = cur;
    std::vector<CashLine> flows;
    auto line = [](std::string name, std::string kind, const std::array<double, 13>& weeks) {
      CashLine l{std::move(name), std::move(kind), weeks, 0};
      for (double w : weeks) l.Total += w;
      return l;
    };
    std::array<double, 13> out{};
    // Turned negative here so that net is a plain sum of the lines.
    for (int i = 0; i < 13; ++i) out[i] = -a.out[i];
    flows.push_back(line("Receipts from customers", "in", a.in));
    flows.push_back(line("Payments to suppliers", "out", out));
    for (const std::string& name : a.order)
      flows.push_back(line(name, a.regularIn[name] ? "in" : "out", a.regular[name]));

    std::array<double, 13> open{}, net{}, close{};
    auto ob = opening.find(cur);
    double bal = ob == opening.end() ? 0 : ob->second;
    for (int k = 0; k < 13; ++k) {
      open[k] = bal;
      for (const CashLine& l : flows) net[k] += l.Weeks[k];
      bal += net[k];
      close[k] = bal;
    }
    cc.Lowest = close[0];
    cc.LowWeek = close[0] < 0 ? 1 : 0;
    // The strict comparison keeps the first of equal lows: closings of 50, -20, -20 give Lowest
    // -20 and LowWeek 2.
    for (int k = 1; k < 13; ++k)
      if (close[k] < cc.Lowest) {
        cc.Lowest = close[k];
        if (close[k] < 0) cc.LowWeek = k + 1;
      }
    if (cc.Lowest >= 0) cc.LowWeek = 0;

    CashLine o = line("Opening cash and bank", "open", open);
    // A sum of balances over the weeks means nothing, so the first opening and the last closing
    // balance stand as totals; opening plus net then equals closing.
    o.Total = open[0];
    cc.Lines.push_back(o);
    for (CashLine& l : flows) cc.Lines.push_back(std::move(l));
    cc.Lines.push_back(line("Net cash flow", "net", net));
    CashLine c = line("Closing cash and bank", "close", close);
    c.Total = close[12];
    cc.Lines.push_back(c);
    f.Currencies.push_back(std::move(cc));
  }
  return f;
}

}  // namespace lumeo::plan
