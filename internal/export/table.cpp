/*
 * Turns report values into printed text and keeps the footer line that documents share. cellText()
 * picks the wording by the type a cell holds, passing rates to rateText() and dates to dayText(),
 * which printTimeText() extends with the time of day. FooterLine() and SetFooterLine() reach one
 * string under one mutex, and the reader gets a copy, so a later change cannot alter text already
 * handed out.
 */
#include "export/table.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/money.h"
#include "config/config.h"

namespace lumeo::export_ {
namespace {

std::mutex footerMu;
// Starts as the configuration's footer, as when the package is first used at program start.
std::string& footerLine() {
  static std::string line = config::Footer();
  return line;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string FooterLine() {
  std::lock_guard lock(footerMu);
  return footerLine();
}

void SetFooterLine(std::string line) {
  std::lock_guard lock(footerMu);
  footerLine() = std::move(line);
}

std::string dayText(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return fmt::format("{:02d} {} {:04d}", c.day, kMonths[(c.month - 1) % 12], c.year);
}

std::string printTimeText(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return fmt::format("{} {:02d}:{:02d}", dayText(t), c.hour, c.minute);
}

std::string rateText(double rate) {
  std::string s = base::FormatThousands(base::Decimal::FromDouble(base::RoundHalfAway(rate, 8)), 8);
  size_t dot = s.find('.');
  size_t keep = s.find_last_not_of('0');
  // Cuts after the last non-zero digit but never before the second decimal. For "1.00000000" that
  // digit search stops at the dot, index 1, so max(2, 4) leaves "1.00"; for "0.01230000" it gives
  // max(6, 4) and leaves "0.0123".
  if (dot != std::string::npos && keep != std::string::npos) s.erase(std::max(keep + 1, dot + 3));
  return s;
}

std::pair<std::string, bool> cellText(const Cell& c) {
  return std::visit(
      [](const auto& v) -> std::pair<std::string, bool> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) return {"", false};
        else if constexpr (std::is_same_v<V, std::string>) return {v, false};
        else if constexpr (std::is_same_v<V, long long>) return {std::to_string(v), true};
        else if constexpr (std::is_same_v<V, double>) return {base::FormatAmount(v), true};
        else if constexpr (std::is_same_v<V, Rate>) return {rateText(v.value), true};
        else if constexpr (std::is_same_v<V, base::Time>) return {v.IsZero() ? "" : dayText(v), false};
        else return {v ? "true" : "false", false};
      },
      c.value());
}

}  // namespace lumeo::export_
