#include "base/money.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/strings.h"

namespace lumeo::base {
namespace {

constexpr __int128 pow10(int n) {
  __int128 p = 1;
  for (int i = 0; i < n; i++) p *= 10;
  return p;
}
constexpr __int128 kOne = pow10(Decimal::kScale);

// Divides rounding half away from zero.
__int128 divRound(__int128 a, __int128 b) {
  if (b == 0) return 0;
  bool neg = (a < 0) != (b < 0);
  __int128 ua = a < 0 ? -a : a, ub = b < 0 ? -b : b;
  __int128 q = ua / ub, r = ua % ub;
  if (r * 2 >= ub) q++;
  return neg ? -q : q;
}

std::string digitsOf(__int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.insert(s.begin(), char('0' + int(v % 10)));
    v /= 10;
  }
  return s;
}

constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// x × 10^places rounded half away from zero, exactly as the decimal route (FromDouble, then Round)
// gives it, when plain floating point can decide that: the value is small enough for exact
// integers and lies clearly away from a tie. The decimal route differs from x by at most half a
// unit in the 15th digit plus half a unit in the 10th decimal; a result closer to a tie than
// twenty times that is left to the decimal route. Amounts of whole cents never come near a tie.
std::optional<long long> quickScaled(double x, int places) {
  if (places < 0 || places > 9) return std::nullopt;
  double y = x * kPow10[places];
  double size = std::fabs(y);
  if (!(size < 1e15)) return std::nullopt;
  double whole = std::floor(y);
  double frac = y - whole;
  if (std::fabs(frac - 0.5) <= size * 1e-13 + kPow10[places] * 1e-10) return std::nullopt;
  return static_cast<long long>(whole) + (frac > 0.5 ? 1 : 0);
}

// The plain digits of v with "," between groups of three and two decimals, written backwards
// from end; returns the first character.
char* putCents(unsigned long long v, char* end) {
  char* p = end;
  *--p = char('0' + v % 10);
  v /= 10;
  *--p = char('0' + v % 10);
  v /= 10;
  *--p = '.';
  int group = 0;
  do {
    if (group == 3) {
      *--p = ',';
      group = 0;
    }
    *--p = char('0' + v % 10);
    v /= 10;
    group++;
  } while (v > 0);
  return p;
}

}  // namespace

Decimal Decimal::FromInt(long long v) { return FromUnits(__int128(v) * kOne); }

Decimal Decimal::FromDouble(double v) {
  if (!std::isfinite(v)) return Decimal();
  // Beyond the range of exact decimals the value is too large to be money; keep its integer part.
  if (std::fabs(v) >= 1e27) return FromUnits(__int128(v < 0 ? -1e27 : 1e27) * kOne);
  // A value that is the nearest double to a number of cents with at most 15 digits reads back
  // through its 15 significant digits as exactly those cents, so the text route can be skipped.
  if (std::fabs(v) < 1e12) {
    double cents = std::nearbyint(v * 100);
    if (cents / 100 == v) return FromUnits(__int128(static_cast<long long>(cents)) * (kOne / 100));
  }
  auto r = Parse(fmt::format("{:.15g}", v));
  return r ? *r : Decimal();
}

Result<Decimal> Decimal::Parse(std::string_view s) {
  auto bad = [&] { return Fail("\"{}\" is not a number", s); };
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') i++;
  size_t end = s.size();
  while (end > i && s[end - 1] == ' ') end--;
  bool neg = false;
  if (i < end && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::string intPart, fracPart;
  while (i < end && std::isdigit(static_cast<unsigned char>(s[i]))) intPart += s[i++];
  if (i < end && s[i] == '.') {
    i++;
    while (i < end && std::isdigit(static_cast<unsigned char>(s[i]))) fracPart += s[i++];
  }
  if (intPart.empty() && fracPart.empty()) return bad();
  int exp = 0;
  if (i < end && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool eneg = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    if (i >= end) return bad();
    while (i < end && std::isdigit(static_cast<unsigned char>(s[i]))) {
      exp = exp * 10 + (s[i++] - '0');
      if (exp > 60) return bad();
    }
    if (eneg) exp = -exp;
  }
  if (i != end) return bad();
  // All digits as one integer with a decimal point position.
  std::string all = intPart + fracPart;
  int pointFromRight = int(fracPart.size()) - exp;  // digits right of the point
  // Strip leading zeros.
  size_t nz = all.find_first_not_of('0');
  all = nz == std::string::npos ? "0" : all.substr(nz);
  // Shift to kScale decimals.
  int shift = kScale - pointFromRight;
  __int128 units = 0;
  if (shift >= 0) {
    if (int(all.size()) + shift > 37) return Fail("\"{}\" is too large", s);
    for (char c : all) units = units * 10 + (c - '0');
    units *= pow10(shift);
  } else {
    int drop = -shift;
    if (drop >= int(all.size())) {
      // Everything lies beyond ten decimals; only the first dropped digit matters for rounding.
      bool roundUp = drop == int(all.size()) && all[0] >= '5';
      units = roundUp ? 1 : 0;
    } else {
      std::string keep = all.substr(0, all.size() - drop);
      if (keep.size() > 37) return Fail("\"{}\" is too large", s);
      for (char c : keep) units = units * 10 + (c - '0');
      if (all[all.size() - drop] >= '5') units++;
    }
  }
  return FromUnits(neg ? -units : units);
}

double Decimal::ToDouble() const {
  // The nearest double to the decimal, so that writing it back in its shortest form gives the same
  // decimal (1.36, never 1.3599999999999999). One division of two exactly held numbers rounds
  // correctly; a whole number of cents divides by 100, anything else of up to 2^53 units by 10^10.
  constexpr __int128 kExact = __int128(1) << 53;
  constexpr __int128 kCent = kOne / 100;
  __int128 size = units_ < 0 ? -units_ : units_;
  if (size <= kExact) return double(units_) / double(kOne);
  if (units_ % kCent == 0 && size / kCent <= kExact) return double(units_ / kCent) / 100.0;
  const std::string text = ToString();
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

Decimal Decimal::Round(int places) const {
  if (places >= kScale) return *this;
  if (places < 0) places = 0;
  __int128 step = pow10(kScale - places);
  return FromUnits(divRound(units_, step) * step);
}

std::string Decimal::ToString(int places) const {
  if (places < 0) places = 0;
  if (places > kScale) places = kScale;
  Decimal r = Round(places);
  __int128 u = r.units_ < 0 ? -r.units_ : r.units_;
  __int128 ip = u / kOne, fp = u % kOne;
  std::string out = (r.units_ < 0 ? "-" : "") + digitsOf(ip);
  if (places > 0) {
    std::string f = digitsOf(fp);
    f.insert(f.begin(), kScale - f.size(), '0');
    out += "." + f.substr(0, places);
  }
  return out;
}

std::string Decimal::ToString() const {
  std::string s = ToString(kScale);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

Decimal Decimal::operator*(Decimal o) const {
  __int128 p;
  if (!__builtin_mul_overflow(units_, o.units_, &p)) return FromUnits(divRound(p, kOne));
  return FromDouble(ToDouble() * o.ToDouble());
}

Decimal Decimal::operator/(Decimal o) const {
  if (o.units_ == 0) return Decimal();
  __int128 n;
  if (!__builtin_mul_overflow(units_, kOne, &n)) return FromUnits(divRound(n, o.units_));
  return FromDouble(ToDouble() / o.ToDouble());
}

double RoundHalfAway(double x, int places) {
  if (auto n = quickScaled(x, places)) {
    // As ToDouble reads the rounded decimal: the nearest double, from one exact division.
    return double(*n) / kPow10[places];
  }
  return Decimal::FromDouble(x).Round(places).ToDouble();
}

std::string FormatThousands(Decimal x, int places) {
  std::string plain = x.Abs().ToString(places);
  size_t dot = plain.find('.');
  std::string ip = plain.substr(0, dot == std::string::npos ? plain.size() : dot);
  std::string rest = dot == std::string::npos ? "" : plain.substr(dot);
  std::string grouped;
  for (size_t i = 0; i < ip.size(); i++) {
    if (i && (ip.size() - i) % 3 == 0) grouped += ',';
    grouped += ip[i];
  }
  bool neg = x.Round(places).Negative();
  return (neg ? "-" : "") + grouped + rest;
}

std::string FormatAmount(Decimal x) {
  static const Decimal half = *Decimal::Parse("0.005");
  if (x.Abs() < half) return "-";
  std::string s = FormatThousands(x.Abs(), 2);
  return x.Negative() ? "(" + s + ")" : s;
}

std::string FormatAmount(double x) {
  auto cents = quickScaled(x, 2);
  if (!cents) return FormatAmount(Decimal::FromDouble(x));
  // Rounded to cents, the amount is zero exactly when it lies strictly inside ±0.005.
  if (*cents == 0) return "-";
  char buf[40];
  char* end = buf + sizeof buf;
  bool neg = *cents < 0;
  if (neg) *--end = ')';
  char* p = putCents(neg ? 0ULL - static_cast<unsigned long long>(*cents)
                         : static_cast<unsigned long long>(*cents), end);
  if (neg) *--p = '(';
  return std::string(p, size_t(buf + sizeof buf - p));
}

std::string CurrencyCode(std::string_view code) { return ToUpper(TrimView(code)); }

bool SameCurrency(std::string_view a, std::string_view b) { return CurrencyCode(a) == CurrencyCode(b); }

}  // namespace lumeo::base
