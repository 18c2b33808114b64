// Money: exact decimal amounts, the one rounding rule (half away from zero) and the one amount
// format of every screen and document.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumeo::base {

// An exact decimal number with ten decimal places: amounts read from SQL as decimal text are
// parsed, added and compared without binary rounding.
class Decimal {
 public:
  static constexpr int kScale = 10;

  constexpr Decimal() = default;
  static Decimal FromInt(long long v);
  // The decimal that a double stands for, read through its 15 significant digits, so that sums
  // such as 0.1 + 0.2 and values such as 1.005 round the way a person expects.
  static Decimal FromDouble(double v);
  // Decimal text as SQL and JSON write it: optional sign, digits, optional fraction, optional
  // exponent. More than ten decimals are rounded half away from zero.
  static Result<Decimal> Parse(std::string_view text);

  double ToDouble() const;
  // Rounded half away from zero to the given number of decimal places (0..10).
  Decimal Round(int places) const;
  // Plain text with exactly the given number of decimals ("-1234.50").
  std::string ToString(int places) const;
  // The shortest plain text that represents the value exactly ("12.5", "-3").
  std::string ToString() const;

  bool IsZero() const { return units_ == 0; }
  bool Negative() const { return units_ < 0; }
  Decimal Abs() const { return units_ < 0 ? -*this : *this; }

  Decimal operator-() const { return FromUnits(-units_); }
  Decimal operator+(Decimal o) const { return FromUnits(units_ + o.units_); }
  Decimal operator-(Decimal o) const { return FromUnits(units_ - o.units_); }
  Decimal operator*(Decimal o) const;
  // Division rounds half away from zero at ten decimals; division by zero gives zero.
  Decimal operator/(Decimal o) const;
  Decimal& operator+=(Decimal o) { units_ += o.units_; return *this; }
  Decimal& operator-=(Decimal o) { units_ -= o.units_; return *this; }
  auto operator<=>(const Decimal&) const = default;

 private:
  static Decimal FromUnits(__int128 u) {
    Decimal d;
    d.units_ = u;
    return d;
  }
  __int128 units_ = 0;  // value × 10^kScale
};

// x rounded half away from zero to the given decimal places (through Decimal, see FromDouble).
double RoundHalfAway(double x, int places = 2);

// The amount format: "-" when the amount lies strictly between -0.005 and 0.005; otherwise its size
// rounded to two decimals with "," between groups of three digits, in brackets when negative:
// 1234567.891 -> 1,234,567.89; -1234.5 -> (1,234.50); 0.005 -> 0.01.
std::string FormatAmount(double x);
std::string FormatAmount(Decimal x);

// A number with the given decimals and "," between thousands, minus sign when negative
// ("-1,234.50"); the building block of FormatAmount.
std::string FormatThousands(Decimal x, int places);

// A currency code as the books mean it: the blanks a char column pads it with dropped, upper case
// ("usd ", "USD       " -> "USD").
std::string CurrencyCode(std::string_view code);
// Two currency codes name the same currency, compared as CurrencyCode writes them.
bool SameCurrency(std::string_view a, std::string_view b);

}  // namespace lumeo::base
