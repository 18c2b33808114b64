// The Commentary sheet: a short reading of the figures from fixed rules and thresholds, so the same
// figures always give the same words. The reader is asked to review it before issuing.
#include <cmath>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "pack/book.h"

namespace lumeo::pack {

// Builds the sentences in reading order and leaves out those whose figures are missing or would
// divide by zero, so the length of the result varies. The ratios use the unrounded figures from
// Codes; rounding happens when the text is formatted.
std::vector<std::string> commentary(const Codes& c, std::string_view currency, const Figures& f) {
  auto amount = [&](double v) { return std::string(currency) + " " + base::FormatAmount(v); };
  std::vector<std::string> out;
  const double rev = c.cur("IS_REV"), lastRev = c.pri("IS_REV");

  // Below half a cent last year's revenue would print as zero, and growth against it would be
  // meaningless.
  if (std::abs(lastRev) >= 0.005) {
    // 120 against 100 gives 0.2, printed as "rose 20.0%". No change at all also reads as "rose".
    const double growth = (rev - lastRev) / std::abs(lastRev);
    out.push_back(fmt::format("Revenue {} {:.1f}% to {}, against {} for the same period last year.",
                              growth < 0 ? "fell" : "rose", std::abs(growth) * 100, amount(rev), amount(lastRev)));
  } else {
    out.push_back(fmt::format("Revenue for the period was {}.", amount(rev)));
  }

  if (rev != 0) {
    const double margin = c.cur("IS_GP") / rev;
    std::string s = fmt::format("Gross margin was {:.1f}%", margin * 100);
    if (lastRev != 0) {
      const double lastMargin = c.pri("IS_GP") / lastRev;
      s += fmt::format(" (last year {:.1f}%)", lastMargin * 100);
      // The band is two percentage points either way: from 40% down to 37% draws the warning, down
      // to 39% counts as in line.
      if (margin < lastMargin - 0.02) s += " - direct costs have grown faster than sales; review pricing and cost of sales.";
      else if (margin > lastMargin + 0.02) s += " - an improvement in pricing or direct-cost control.";
      else s += " - broadly in line with last year.";
    } else {
      s += ".";
    }
    out.push_back(std::move(s));

    // The expense lines are negated so that costs held as negatives read as positive amounts.
    const double expenses = -(c.cur("IS_DIST") + c.cur("IS_ADM") + c.cur("IS_OEX"));
    const double lastExpenses = -(c.pri("IS_DIST") + c.pri("IS_ADM") + c.pri("IS_OEX"));
    // Without expenses last year the whole sentence is dropped, not just the comparison.
    if (std::abs(lastExpenses) >= 0.005) {
      const double change = (expenses - lastExpenses) / std::abs(lastExpenses);
      out.push_back(fmt::format("Operating expenses were {} ({:.1f}% of revenue), {} {:.1f}% on last year.",
                                amount(expenses), expenses / rev * 100, change >= 0 ? "up" : "down",
                                std::abs(change) * 100));
    }
  }

  const double pfy = c.cur("IS_PFY");
  if (pfy >= 0) {
    out.push_back(fmt::format("Profit for the period was {} (last year {}).", amount(pfy), amount(c.pri("IS_PFY"))));
  } else {
    out.push_back(fmt::format("The business made a loss of {} for the period (last year {}).", amount(-pfy),
                              amount(c.pri("IS_PFY"))));
  }

  if (const double tcl = c.cur("BS_TCL"); tcl != 0) {
    const double ratio = c.cur("BS_TCA") / tcl;
    std::string s = fmt::format("The current ratio is {:.2f}", ratio);
    // A ratio of exactly 1 falls in the middle band and exactly 1.5 in the comfortable one.
    if (ratio < 1) s += ": current liabilities exceed current assets, so short-term funding needs close watching.";
    else if (ratio < 1.5) s += ": liquidity is adequate but leaves little buffer.";
    else s += ": short-term liquidity is comfortable.";
    out.push_back(std::move(s));
  }

  if (const double tor = c.cur("BS_TOR"); rev != 0 && tor != 0) {
    // Receivables of 50,000 on revenue of 300,000 over 90 days give 15 days. Last year's figure
    // uses its own day count.
    const double days = tor / rev * f.days;
    std::string s = fmt::format("Customers take about {:.0f} days to pay", days);
    if (lastRev != 0 && c.pri("BS_TOR") != 0) {
      s += fmt::format(" (last year {:.0f} days)", c.pri("BS_TOR") / lastRev * f.priorDays);
    }
    // Tests the unrounded days, so 60.4 prints as 60 and still gets the longer ending.
    s += days > 60 ? "; collections need attention - the Accounts Receivable reminders can help." : ".";
    out.push_back(std::move(s));
  }

  const double tops = c.cur("CF_TOPS");
  out.push_back(fmt::format("Net cash from operating activities was {}; cash moved from {} to {} over the period.",
                            amount(tops), amount(c.cur("CF_OPEN")), amount(c.cur("CF_CLOSE"))));
  // The profit must be positive for the comparison to mean anything. With a profit of 100,
  // operating cash of 65 is under the limit of 70 and adds the sentence.
  if (pfy > 0 && tops < 0.7 * pfy) {
    out.push_back("Operating cash is well below profit: profit is being tied up in receivables, stock or reduced payables.");
  }

  // Finance costs are held as negatives; a zero or positive line gives no cost to cover and no
  // sentence.
  if (const double cost = -c.cur("IS_FIN"); cost > 0) {
    const double op = c.cur("IS_OP");
    // A cover is a multiple of a profit: an operating loss covers nothing.
    if (op > 0) {
      out.push_back(fmt::format("Operating profit covers finance costs {:.1f} times.", op / cost));
    } else {
      out.push_back(fmt::format("Finance costs of {} are not covered: there is no operating profit ({}).",
                                amount(cost), amount(op)));
    }
  }

  // One note per warning: the two balance sheets often carry the same one.
  std::string now = base::Trim(f.bs.Warning), then = base::Trim(f.bsPrior.Warning);
  // If both warnings are equal, this clears the prior one, and the next test then finds nothing in
  // an empty text, so one copy survives.
  if (!then.empty() && now.find(then) != std::string::npos) then.clear();
  if (!now.empty() && then.find(now) != std::string::npos) now.clear();
  // The outer Trim removes the joining space when one of the two is empty.
  if (!now.empty() || !then.empty()) out.push_back("Note: " + base::Trim(now + " " + then));
  return out;
}

void writeCommentary(Book& b) {
  xlsx::Sheet& ws = b.sheet("Commentary");
  ws.WriteString(1, 1, "Commentary", b.st.Title);
  ws.WriteString(2, 1, "Written automatically from the figures - review and edit before issuing.", b.st.Note);
  ws.SetColumn(1, 1, 120);
  int row = 4;
  // One paragraph to a row, wrapped within the single wide column set above.
  for (const std::string& s : commentary(b.codes, b.currency, b.f)) ws.WriteString(row++, 1, s, b.own.wrapped);
}

}  // namespace lumeo::pack
