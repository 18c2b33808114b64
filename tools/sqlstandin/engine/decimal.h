// Exact numbers of up to 38 digits, as SQL Server keeps decimal and numeric.
//
// A value is its digits scaled by 10^scale, held in 128 bits. In SQLite storage a value that fits
// 64 bits is an INTEGER, so that the sums, comparisons and indexes of everyday amounts stay
// SQLite's own; a wider one is a 16-byte BLOB. Every value has exactly one form, so equality,
// grouping and DISTINCT work on storage as it is; ordering a type that may hold the wide form
// goes through DecKey. Types of precision 18 or less (and money) never hold the wide form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqlstandin::engine {

using Int128 = __int128;

constexpr int kMaxDecPrecision = 38;

// 10^n for n from 0 to 38.
Int128 Pow10W(int n);
// |x| < 10^precision
bool DecFits(Int128 x, int precision);

// The wide storage form (16 bytes) of x, and back; false when the bytes are no such form.
std::string DecBlob(Int128 x);
bool DecFromBlob(std::string_view bytes, Int128* out);
// A 16-byte key whose byte order is the order of the values, for any value.
std::string DecKey(Int128 x);

// x scaled by 10^by: by > 0 multiplies (false on leaving 128 bits), by < 0 divides, rounding half
// away from zero.
bool DecRescale(Int128 x, int by, Int128* out);
// a * b / 10^drop, rounded half away from zero; false when the result leaves 38 digits.
bool DecMul(Int128 a, Int128 b, int drop, Int128* out);
// (a / 10^sa) / (b / 10^sb) scaled to 10^rs, rounded half away from zero; false when the result
// leaves 38 digits. b must not be 0.
bool DecDiv(Int128 a, int sa, Int128 b, int sb, int rs, Int128* out);

}  // namespace sqlstandin::engine
