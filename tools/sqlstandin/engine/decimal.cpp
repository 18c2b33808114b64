/*
 * Does the integer arithmetic behind scaled decimal values. Rescaling, multiplication and division
 * take the sign off, work on unsigned magnitudes and put the sign back last, so rounding is
 * symmetric around zero. Multiplication and division first try 128-bit arithmetic and move to the
 * eight-limb Wide only when an intermediate would overflow; both routes end in finish, which holds
 * the result to 38 digits.
 */
#include "decimal.h"

#include <algorithm>

namespace sqlstandin::engine {

namespace {

using U128 = unsigned __int128;

const U128* pow10Table() {
  // Built once, on first use; the array is itself static, so the returned pointer stays valid. The
  // last entry, 10^38, still lies below 2^127, so each entry also fits a signed Int128.
  static const auto table = [] {
    static U128 t[kMaxDecPrecision + 1];
    t[0] = 1;
    for (int i = 1; i <= kMaxDecPrecision; i++) t[i] = t[i - 1] * 10;
    return t;
  }();
  return table;
}

// The cast comes before the negation: -2^127 has no positive Int128 counterpart, but its magnitude
// fits U128.
U128 magnitude(Int128 x) { return x < 0 ? -static_cast<U128>(x) : static_cast<U128>(x); }

// Unsigned numbers of up to 512 bits for the products and dividends that pass 128 bits on the
// way to a result of 38 digits (a 38-digit dividend scaled by up to 10^76).
struct Wide {
  static constexpr int kLimbs = 8;
  // Least significant limb first.
  uint64_t w[kLimbs] = {};

  static Wide Of(U128 v) {
    Wide r;
    r.w[0] = static_cast<uint64_t>(v);
    r.w[1] = static_cast<uint64_t>(v >> 64);
    return r;
  }
  bool Fits128(U128* out) const {
    for (int i = 2; i < kLimbs; i++)
      if (w[i]) return false;
    *out = (static_cast<U128>(w[1]) << 64) | w[0];
    return true;
  }
  bool Zero() const {
    for (uint64_t x : w)
      if (x) return false;
    return true;
  }
  // A carry out of the top limb is dropped, so callers must keep the product within 512 bits.
  void MulSmall(uint64_t m) {
    U128 carry = 0;
    for (auto& x : w) {
      U128 p = static_cast<U128>(x) * m + carry;
      x = static_cast<uint64_t>(p);
      carry = p >> 64;
    }
  }
  void MulPow10(int n) {
    while (n > 0) {
      // 10^19 is the largest power of ten that fits one limb, so 10^25 is applied as 10^19 and
      // then 10^6.
      int k = std::min(n, 19);
      MulSmall(static_cast<uint64_t>(pow10Table()[k]));
      n -= k;
    }
  }
  // Divides in place; returns the remainder.
  uint64_t DivSmall(uint64_t d) {
    U128 rem = 0;
    for (int i = kLimbs - 1; i >= 0; i--) {
      // rem is below d, so cur / d always fits one limb.
      U128 cur = (rem << 64) | w[i];
      w[i] = static_cast<uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint64_t>(rem);
  }
  int TopBit() const {
    for (int i = kLimbs - 1; i >= 0; i--)
      if (w[i]) return i * 64 + 63 - __builtin_clzll(w[i]);
    // Zero has no top bit; with -1 the loop in divWide never runs and quotient and remainder stay
    // zero.
    return -1;
  }
  bool Bit(int i) const { return (w[i / 64] >> (i % 64)) & 1; }
  void Shl1(int bit) {
    for (int i = kLimbs - 1; i > 0; i--) w[i] = (w[i] << 1) | (w[i - 1] >> 63);
    w[0] = (w[0] << 1) | static_cast<uint64_t>(bit);
  }
  int Cmp(const Wide& o) const {
    for (int i = kLimbs - 1; i >= 0; i--)
      if (w[i] != o.w[i]) return w[i] < o.w[i] ? -1 : 1;
    return 0;
  }
  void Sub(const Wide& o) {
    uint64_t borrow = 0;
    for (int i = 0; i < kLimbs; i++) {
      uint64_t a = w[i], b = o.w[i];
      uint64_t d = a - b - borrow;
      // Equal limbs also borrow when the limb below already did.
      borrow = (a < b || (a == b && borrow)) ? 1 : 0;
      w[i] = d;
    }
  }
};

// Schoolbook product: a times each 64-bit half of b, the upper one added a limb higher.
Wide mulWide(U128 a, U128 b) {
  Wide lo = Wide::Of(a), hi = Wide::Of(a);
  lo.MulSmall(static_cast<uint64_t>(b));
  hi.MulSmall(static_cast<uint64_t>(b >> 64));
  // lo + (hi << 64)
  Wide r = lo;
  U128 carry = 0;
  for (int i = 1; i < Wide::kLimbs; i++) {
    U128 s = static_cast<U128>(r.w[i]) + hi.w[i - 1] + carry;
    r.w[i] = static_cast<uint64_t>(s);
    carry = s >> 64;
  }
  return r;
}

// n / d with the remainder, bit by bit (only for dividends past 128 bits).
Wide divWide(const Wide& n, const Wide& d, Wide* rem) {
  Wide q, r;
  for (int i = n.TopBit(); i >= 0; i--) {
    r.Shl1(n.Bit(i));
    q.Shl1(0);
    // r was below d before the shift, so one subtraction is enough to bring it back under d.
    if (r.Cmp(d) >= 0) {
      r.Sub(d);
      q.w[0] |= 1;
    }
  }
  *rem = r;
  return q;
}

// n / 10^drop rounded half away from zero (the first dropped digit decides).
Wide dropDigits(Wide n, int drop) {
  if (drop <= 0) return n;
  // Cuts off all but one of the digits first, so that the remainder of the last division is the
  // deciding digit. Dropping 2 from 12350 gives 1235, then 123 with digit 5, hence 124.
  int k = drop - 1;
  while (k > 0) {
    int step = std::min(k, 19);
    n.DivSmall(static_cast<uint64_t>(pow10Table()[step]));
    k -= step;
  }
  uint64_t digit = n.DivSmall(10);
  if (digit >= 5) {
    // Adds one, moving to the next limb only while a limb wraps to zero.
    for (auto& x : n.w)
      if (++x != 0) break;
  }
  return n;
}

bool finish(U128 mag, bool negative, Int128* out) {
  if (mag >= pow10Table()[kMaxDecPrecision]) return false;
  *out = negative ? -static_cast<Int128>(mag) : static_cast<Int128>(mag);
  return true;
}

}  // namespace

Int128 Pow10W(int n) { return static_cast<Int128>(pow10Table()[std::clamp(n, 0, kMaxDecPrecision)]); }

bool DecFits(Int128 x, int precision) { return magnitude(x) < pow10Table()[std::clamp(precision, 0, kMaxDecPrecision)]; }

std::string DecBlob(Int128 x) {
  // Flipping the sign bit puts negatives below positives, and writing the high byte first makes
  // byte order equal numeric order: -1 starts with 7F, 0 with 80.
  U128 u = static_cast<U128>(x) ^ (static_cast<U128>(1) << 127);
  std::string b(16, '\0');
  for (int i = 15; i >= 0; i--) {
    b[i] = static_cast<char>(static_cast<uint8_t>(u));
    u >>= 8;
  }
  return b;
}

bool DecFromBlob(std::string_view b, Int128* out) {
  if (b.size() != 16) return false;
  U128 u = 0;
  for (unsigned char c : b) u = (u << 8) | c;
  *out = static_cast<Int128>(u ^ (static_cast<U128>(1) << 127));
  return true;
}

std::string DecKey(Int128 x) { return DecBlob(x); }

bool DecRescale(Int128 x, int by, Int128* out) {
  if (by == 0) {
    *out = x;
    return true;
  }
  U128 m = magnitude(x);
  if (by > 0) {
    if (by > kMaxDecPrecision) {
      // Any nonzero value times 10^39 leaves 128 bits, so only zero can be scaled this far.
      if (m != 0) return false;
      *out = 0;
      return true;
    }
    U128 r;
    if (__builtin_mul_overflow(m, pow10Table()[by], &r) || (r >> 127)) return false;
    *out = x < 0 ? -static_cast<Int128>(r) : static_cast<Int128>(r);
    return true;
  }
  int drop = -by;
  if (drop > kMaxDecPrecision) {
    *out = 0;  // below half of the last kept digit: |x| < 2^127 < 0.5 * 10^39
    return true;
  }
  U128 p = pow10Table()[drop];
  U128 q = m / p, r = m % p;
  // Same as 2 * r >= p: -25 scaled by -1 has q = 2 and r = 5, which becomes -3.
  if (r >= p - r) q++;
  *out = x < 0 ? -static_cast<Int128>(q) : static_cast<Int128>(q);
  return true;
}

bool DecMul(Int128 a, Int128 b, int drop, Int128* out) {
  bool negative = (a < 0) != (b < 0);
  U128 ma = magnitude(a), mb = magnitude(b), p;
  // The product must also stay below 2^127, because it is passed on as a signed value.
  if (!__builtin_mul_overflow(ma, mb, &p) && !(p >> 127)) {
    Int128 r;
    DecRescale(static_cast<Int128>(p), -drop, &r);
    return finish(static_cast<U128>(r), negative, out);
  }
  Wide w = dropDigits(mulWide(ma, mb), drop);
  U128 m;
  if (!w.Fits128(&m)) return false;
  return finish(m, negative, out);
}

bool DecDiv(Int128 a, int sa, Int128 b, int sb, int rs, Int128* out) {
  bool negative = (a < 0) != (b < 0);
  U128 ma = magnitude(a), mb = magnitude(b);
  // a * 10^(rs - sa + sb) / b
  int k = rs - sa + sb;
  U128 num = ma, den = mb;
  bool small = true;
  // A negative k scales the divisor up instead of the dividend down, so no digits are lost before
  // the rounding. For 2 / 3 at scale 6, k is 6 and 2000000 / 3 leaves 666666 with remainder 2,
  // rounded to 666667.
  if (k > 0) small = k <= kMaxDecPrecision && !__builtin_mul_overflow(ma, pow10Table()[k], &num);
  else if (k < 0) small = -k <= kMaxDecPrecision && !__builtin_mul_overflow(mb, pow10Table()[-k], &den);
  if (small) {
    U128 q = num / den, r = num % den;
    // Written as a subtraction because den can be large enough for 2 * r to overflow.
    if (r >= den - r) q++;
    return finish(q, negative, out);
  }
  Wide wn = Wide::Of(ma), wd = Wide::Of(mb), rem;
  if (k > 0) wn.MulPow10(k);
  else wd.MulPow10(-k);
  Wide q = divWide(wn, wd, &rem);
  // round half away from zero: 2 * rem >= den
  Wide twice = rem;
  twice.Shl1(0);
  if (twice.Cmp(wd) >= 0) {
    for (auto& x : q.w)
      if (++x != 0) break;
  }
  U128 m;
  if (!q.Fits128(&m)) return false;
  return finish(m, negative, out);
}

}  // namespace sqlstandin::engine
