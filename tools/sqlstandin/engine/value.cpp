/*
 * Holds the rules for SQL Server types and values on top of SQLite: it turns type names into
 * SqlType, converts and compares values as T-SQL does, and formats them as text. A Val means
 * nothing without the SqlType beside it: exact numbers are integers scaled by the type's scale,
 * while dates and guids are text in one fixed form. Convert is the centre; it decodes the source
 * with DecOf or StoredToParts, rounds and checks the range for the target, then encodes with
 * DecVal, PartsToStored or textResult. ToWire and FromWire map the same storage form to and from
 * the client's Value. Failures leave as SqlError thrown by Fail. The one mutable state is the
 * thread's session language, which has to be set on the converting thread before dates are parsed
 * or printed.
 */
#include "value.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace sqlstandin::engine {

// Throws in every case, which is why functions such as DecOf can end in a call to it without a
// return. Convert catches the SqlError in its try mode and turns it into NULL.
void Fail(int number, std::string text, bool batch) { throw SqlError(number, std::move(text), 16, 1, batch); }

void Unsupported(std::string_view construct) {
  throw SqlError(40000, fmt::format("The stand-in SQL Server does not support {}.", construct), 16, 1, true);
}

// ---------------------------------------------------------------- types

bool IsTextType(TypeId t) {
  return t == TypeId::Char || t == TypeId::VarChar || t == TypeId::NChar || t == TypeId::NVarChar;
}
// Bit counts as an integer here, so it is stored and converted like the others; code that needs 0
// or 1, such as intRangeCheck and ToWire, tests for Bit separately.
bool IsIntType(TypeId t) {
  return t == TypeId::Bit || t == TypeId::TinyInt || t == TypeId::SmallInt || t == TypeId::Int ||
         t == TypeId::BigInt;
}
// Types whose value is held as an integer multiplied by 10 to the type's scale: money has scale 4,
// so 1.5 is held as 15000. Plain integers are left out because they need no scaling.
bool IsExactNum(TypeId t) {
  return t == TypeId::Decimal || t == TypeId::Money || t == TypeId::SmallMoney;
}
bool IsNumType(TypeId t) { return IsIntType(t) || IsExactNum(t) || t == TypeId::Float || t == TypeId::Real; }
bool IsDateType(TypeId t) {
  return t == TypeId::Date || t == TypeId::Time || t == TypeId::SmallDateTime || t == TypeId::DateTime ||
         t == TypeId::DateTime2 || t == TypeId::DateTimeOffset;
}
bool IsUnicode(TypeId t) { return t == TypeId::NChar || t == TypeId::NVarChar; }

// Ranks the types in T-SQL's order of data type precedence, the larger number being the stronger
// type. A new TypeId needs a rank here, or it falls through to 0, below all the others.
int Precedence(TypeId t) {
  switch (t) {
    case TypeId::DateTimeOffset: return 30;
    case TypeId::DateTime2: return 29;
    case TypeId::DateTime: return 28;
    case TypeId::SmallDateTime: return 27;
    case TypeId::Date: return 26;
    case TypeId::Time: return 25;
    case TypeId::Float: return 24;
    case TypeId::Real: return 23;
    case TypeId::Decimal: return 22;
    case TypeId::Money: return 21;
    case TypeId::SmallMoney: return 20;
    case TypeId::BigInt: return 19;
    case TypeId::Int: return 18;
    case TypeId::SmallInt: return 17;
    case TypeId::TinyInt: return 16;
    case TypeId::Bit: return 15;
    case TypeId::UniqueIdentifier: return 12;
    case TypeId::NVarChar: return 11;
    case TypeId::NChar: return 10;
    case TypeId::VarChar: return 9;
    case TypeId::Char: return 8;
    case TypeId::VarBinary: return 7;
    case TypeId::Binary: return 6;
  }
  return 0;
}

// Gives the word used in error messages. Decimal answers "numeric" here, while TypeName writes it
// as decimal(p,s), so the two are not interchangeable.
std::string BaseTypeName(TypeId t) {
  switch (t) {
    case TypeId::Bit: return "bit";
    case TypeId::TinyInt: return "tinyint";
    case TypeId::SmallInt: return "smallint";
    case TypeId::Int: return "int";
    case TypeId::BigInt: return "bigint";
    case TypeId::Real: return "real";
    case TypeId::Float: return "float";
    case TypeId::Decimal: return "numeric";
    case TypeId::Money: return "money";
    case TypeId::SmallMoney: return "smallmoney";
    case TypeId::Char: return "char";
    case TypeId::VarChar: return "varchar";
    case TypeId::NChar: return "nchar";
    case TypeId::NVarChar: return "nvarchar";
    case TypeId::Binary: return "binary";
    case TypeId::VarBinary: return "varbinary";
    case TypeId::Date: return "date";
    case TypeId::Time: return "time";
    case TypeId::SmallDateTime: return "smalldatetime";
    case TypeId::DateTime: return "datetime";
    case TypeId::DateTime2: return "datetime2";
    case TypeId::DateTimeOffset: return "datetimeoffset";
    case TypeId::UniqueIdentifier: return "uniqueidentifier";
  }
  return "?";
}

std::string TypeName(const SqlType& t) {
  std::string b = BaseTypeName(t.id);
  if (t.id == TypeId::Decimal) return fmt::format("decimal({},{})", t.precision, t.scale);
  if (IsTextType(t.id) || t.id == TypeId::Binary || t.id == TypeId::VarBinary) {
    // A negative length is the mark of (max), set by MakeType; textResult and the binary branch of
    // Convert leave values of such a type uncut.
    if (t.length < 0) return b + "(max)";
    return fmt::format("{}({})", b, t.length);
  }
  // Scale 7 is the default in MakeType, so it is left out: datetime2(7) prints as datetime2, but
  // datetime2(3) keeps its scale.
  if (t.id == TypeId::DateTime2 || t.id == TypeId::Time || t.id == TypeId::DateTimeOffset)
    return t.scale == 7 ? b : fmt::format("{}({})", b, t.scale);
  return b;
}

// The values are id, length, precision and scale. For types of fixed size the length is in bytes;
// for nvarchar and varchar it is the declared length, or -1 for (max).
SqlType IntT() { return {TypeId::Int, 4, 10, 0}; }
SqlType BigIntT() { return {TypeId::BigInt, 8, 19, 0}; }
SqlType BitT() { return {TypeId::Bit, 1, 1, 0}; }
SqlType FloatT() { return {TypeId::Float, 8, 53, 0}; }
SqlType DecT(int p, int s) { return {TypeId::Decimal, 17, p, s}; }
SqlType NVarCharT(int len) { return {TypeId::NVarChar, len, 0, 0}; }
SqlType VarCharT(int len) { return {TypeId::VarChar, len, 0, 0}; }
SqlType DateT() { return {TypeId::Date, 3, 0, 0}; }
SqlType DateTimeT() { return {TypeId::DateTime, 8, 23, 3}; }
SqlType DateTime2T(int scale) { return {TypeId::DateTime2, 8, 27, scale}; }
SqlType GuidT() { return {TypeId::UniqueIdentifier, 16, 0, 0}; }

static std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Returns nullopt for a name it does not know, leaving that error to the caller, but throws when a
// known type gets a length or precision outside its limits. Names are matched in lower case, and a
// missing argument takes the default given to arg.
std::optional<SqlType> MakeType(std::string_view nameIn, const std::vector<int>& a, bool max) {
  std::string n = lower(nameIn);
  auto arg = [&](size_t i, int def) { return i < a.size() ? a[i] : def; };
  auto text = [&](TypeId id, int limit) -> std::optional<SqlType> {
    // A length left out means 1, so plain varchar is varchar(1), and (max) becomes -1. The limit
    // differs by type because n-types take two bytes a character: 4000 for them against 8000 for
    // the others.
    int len = max ? -1 : arg(0, 1);
    if (!max && (len < 1 || len > limit))
      Fail(131, fmt::format("The size ({}) given to the type '{}' exceeds the maximum allowed for any data type ({}).",
                            len, n, limit), true);
    return SqlType{id, len, 0, 0};
  };
  if (n == "bit") return BitT();
  if (n == "tinyint") return SqlType{TypeId::TinyInt, 1, 3, 0};
  if (n == "smallint") return SqlType{TypeId::SmallInt, 2, 5, 0};
  if (n == "int" || n == "integer") return IntT();
  if (n == "bigint") return BigIntT();
  if (n == "real") return SqlType{TypeId::Real, 4, 24, 0};
  if (n == "float") {
    int p = arg(0, 53);
    // float(p) is not a type of its own: up to 24 bits of mantissa it becomes real, above that
    // float with 53. So float(10) and real give the same SqlType.
    return p <= 24 ? SqlType{TypeId::Real, 4, 24, 0} : FloatT();
  }
  if (n == "decimal" || n == "numeric" || n == "dec") {
    // A bare decimal is decimal(18,0). The scale may equal the precision, as in decimal(4,4),
    // which leaves no digits before the point.
    int p = arg(0, 18), s = arg(1, 0);
    if (p < 1 || p > 38) Fail(1002, fmt::format("Line 1: Specified scale {} is invalid.", p), true);
    if (s < 0 || s > p) Fail(1002, fmt::format("Line 1: Specified scale {} is invalid.", s), true);
    return DecT(p, s);
  }
  if (n == "money") return SqlType{TypeId::Money, 8, 19, 4};
  if (n == "smallmoney") return SqlType{TypeId::SmallMoney, 4, 10, 4};
  if (n == "char" || n == "character") return text(TypeId::Char, 8000);
  if (n == "varchar") return text(TypeId::VarChar, 8000);
  if (n == "nchar") return text(TypeId::NChar, 4000);
  if (n == "nvarchar" || n == "sysname") {
    if (n == "sysname") return NVarCharT(128);
    return text(TypeId::NVarChar, 4000);
  }
  // The old text and ntext types are treated as varchar(max) and nvarchar(max), so no later code
  // has to know them.
  if (n == "text") return SqlType{TypeId::VarChar, -1, 0, 0};
  if (n == "ntext") return SqlType{TypeId::NVarChar, -1, 0, 0};
  if (n == "binary") return text(TypeId::Binary, 8000);
  if (n == "varbinary") return text(TypeId::VarBinary, 8000);
  if (n == "date") return DateT();
  if (n == "time") return SqlType{TypeId::Time, 5, 16, arg(0, 7)};
  if (n == "smalldatetime") return SqlType{TypeId::SmallDateTime, 4, 16, 0};
  if (n == "datetime") return DateTimeT();
  if (n == "datetime2") return DateTime2T(arg(0, 7));
  if (n == "datetimeoffset") return SqlType{TypeId::DateTimeOffset, 10, 34, arg(0, 7)};
  if (n == "uniqueidentifier") return GuidT();
  return std::nullopt;
}

// Exact numbers are declared INTEGER because their scaled value is an integer. SQLite lets a
// single value in such a column be a BLOB, which is how DecVal stores one beyond 64 bits. Dates
// and guids end up as TEXT.
const char* StorageDecl(const SqlType& t) {
  if (IsIntType(t.id) || IsExactNum(t.id)) return "INTEGER";
  if (t.id == TypeId::Float || t.id == TypeId::Real) return "REAL";
  if (t.id == TypeId::Binary || t.id == TypeId::VarBinary) return "BLOB";
  return "TEXT";
}

// Packs a type into one integer: id in bits 0-7, length in 8-39, precision in 40-47, scale in
// 48-55. TypeFromCode must use the same layout. The length goes through uint32_t first, since sign
// extension of -1 for (max) would otherwise fill the precision and scale bits with ones.
int64_t TypeCode(const SqlType& t) {
  uint64_t len = static_cast<uint32_t>(t.length);
  return static_cast<int64_t>(static_cast<uint64_t>(t.id) | (len << 8) |
                              (static_cast<uint64_t>(t.precision & 0xff) << 40) |
                              (static_cast<uint64_t>(t.scale & 0xff) << 48));
}
SqlType TypeFromCode(int64_t c) {
  uint64_t u = static_cast<uint64_t>(c);
  SqlType t;
  t.id = static_cast<TypeId>(u & 0xff);
  // The cast to a signed 32-bit value brings 0xffffffff back as -1, so (max) survives the round
  // trip through TypeCode.
  t.length = static_cast<int32_t>(static_cast<uint32_t>((u >> 8) & 0xffffffffu));
  t.precision = static_cast<int>((u >> 40) & 0xff);
  t.scale = static_cast<int>((u >> 48) & 0xff);
  return t;
}

// ---------------------------------------------------------------- numbers

int64_t Pow10(int n) {
  static const int64_t p[] = {1LL, 10LL, 100LL, 1000LL, 10000LL, 100000LL, 1000000LL, 10000000LL,
                              100000000LL, 1000000000LL, 10000000000LL, 100000000000LL,
                              1000000000000LL, 10000000000000LL, 100000000000000LL,
                              1000000000000000LL, 10000000000000000LL, 100000000000000000LL,
                              1000000000000000000LL};
  // Clamped at both ends: a negative n gives 1, and above 18 the result stays 10^18, because 10^19
  // no longer fits in int64_t. Scales that may be larger have to use Pow10W.
  if (n < 0) return 1;
  if (n > 18) return p[18];
  return p[n];
}

static __int128 pow10w(int n) { return Pow10W(n); }

// Eighteen nines still fit in int64_t, nineteen may not, so a decimal of more than 18 digits can
// contain blob values.
bool WideDec(const SqlType& t) { return t.id == TypeId::Decimal && t.precision > 18; }

// Picks the storage by size of the value, not by the type: a decimal(38,0) holding 5 is still an
// integer. Readers therefore have to go through DecOf, which accepts both forms.
Val DecVal(Int128 x) {
  if (x >= INT64_MIN && x <= INT64_MAX) return Val::I(static_cast<int64_t>(x));
  return Val::B(DecBlob(x));
}

// Returns false for a kind that is not an exact number, without raising an error; the overload
// below adds NULL handling, rounding of reals and the 8115 error.
bool DecOf(const Val& v, Int128* out) {
  switch (v.k) {
    case Val::Int: *out = v.i; return true;
    case Val::Blob: return DecFromBlob(v.s, out);
    default: return false;
  }
}

Int128 DecOf(const Val& v) {
  // NULL counts as 0 here, so callers for whom NULL matters must test for it first, as Convert and
  // ToWire do.
  if (v.null()) return 0;
  Int128 x;
  if (DecOf(v, &x)) return x;
  if (v.k == Val::Real) {
    // what an overflowing SQLite integer expression leaves
    if (std::fabs(v.f) >= 9.2e18) Fail(8115, "Arithmetic overflow error converting expression to data type numeric.");
    return static_cast<Int128>(std::llround(v.f));
  }
  Fail(8115, "Arithmetic overflow error converting expression to data type numeric.");
}

// Prints the scaled integer v with its point put back: 12345 at scale 2 gives 123.45. The digits
// are built in reverse and padded until there is one more than the scale, so 5 at scale 2 becomes
// 0.05 and not .05.
std::string DecimalText(__int128 v, int scale) {
  bool neg = v < 0;
  unsigned __int128 u = neg ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u);
  while (static_cast<int>(digits.size()) <= scale) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  std::string r = neg ? "-" : "";
  if (scale > 0) {
    r += digits.substr(0, digits.size() - scale);
    r += '.';
    r += digits.substr(digits.size() - scale);
  } else {
    r += digits;
  }
  return r;
}

static std::string_view trimBlank(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r')) b--;
  return s.substr(a, b - a);
}

// Returns the number times 10^scale, or nullopt. The overflow flag, when passed, is set only for a
// number too wide for 38 digits, so the caller can tell that from bad syntax. With scale 2,
// "12.345" collects 1234, the next digit 5 asks for rounding up, and the result is 1235.
std::optional<__int128> ParseDecimal(std::string_view in, int scale, bool* overflow) {
  std::string_view s = trimBlank(in);
  if (s.empty()) return std::nullopt;
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  const Int128 limit = Pow10W(kMaxDecPrecision - 1);  // one more digit would pass 38
  auto tooWide = [&]() -> std::optional<__int128> {
    if (overflow) *overflow = true;
    return std::nullopt;
  };
  Int128 v = 0;
  // frac is -1 before the point and then counts the decimals taken. It stops at scale + 1, once
  // the digit that decides the rounding has been seen; digits after that are checked for syntax
  // but do not change the value.
  int frac = -1, digits = 0;
  bool roundUp = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '.') {
      if (frac >= 0) return std::nullopt;
      frac = 0;
      continue;
    }
    // An exponent hands the whole text to strtod, so precision is that of a double. "1.5e3" at
    // scale 2 gives 150000. The negated comparison below also refuses NaN, for which every
    // comparison is false.
    if (c == 'e' || c == 'E') {
      // scientific text goes through float
      char* end = nullptr;
      std::string t(s);
      double d = std::strtod(t.c_str(), &end);
      if (!end || *end) return std::nullopt;
      long double scaled = std::roundl(static_cast<long double>(d) * std::pow(10.0L, scale));
      if (!(std::fabs(scaled) < 1e38L)) return tooWide();
      return static_cast<__int128>(scaled);
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits++;
    if (frac >= 0) {
      if (frac == scale) {
        if (c >= '5') roundUp = true;
        frac++;
        continue;
      }
      if (frac > scale) continue;
      frac++;
    }
    if (v >= limit) return tooWide();
    v = v * 10 + (c - '0');
  }
  // Text without a digit, such as "-" or ".", is a syntax error and not zero.
  if (digits == 0) return std::nullopt;
  // Fills up the decimals the text did not give: "1.5" at scale 4 has one, so 15 is multiplied by
  // ten three times to 15000. The minimum is needed because frac can stand at scale + 1.
  int have = frac < 0 ? 0 : std::min(frac, scale);
  for (int k = have; k < scale; k++) {
    if (v >= limit) return tooWide();
    v *= 10;
  }
  // The sign is applied after rounding, so halves go away from zero: -12.345 at scale 2 gives
  // -1235. The width is checked once more, because rounding up 38 nines makes a 39-digit number.
  if (roundUp) v += 1;
  if (!DecFits(v, kMaxDecPrecision)) return tooWide();
  return neg ? -v : v;
}

// Writes a float with at most six significant digits. Between 0.0001 and a million it uses plain
// notation; outside that it uses an exponent of at least three digits: 1234567 becomes
// 1.23457e+006 and 1500000 becomes 1.5e+006.
std::string FloatText(double f) {
  if (f == 0) return "0";
  double a = std::fabs(f);
  if (a >= 1e-4 && a < 1e6) {
    std::string s = fmt::format("{:.6g}", f);
    return s;
  }
  std::string s = fmt::format("{:.5e}", f);  // d.ddddde+XX
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  while (!mant.empty() && mant.back() == '0') mant.pop_back();
  if (!mant.empty() && mant.back() == '.') mant.pop_back();
  int ex = std::atoi(s.c_str() + e + 1);
  return fmt::format("{}e{}{:03d}", mant, ex < 0 ? '-' : '+', std::abs(ex));
}

static std::string numWord(const SqlType& t) {
  if (IsTextType(t.id)) return IsUnicode(t.id) ? "nvarchar" : "varchar";
  return t.id == TypeId::Decimal ? std::string("numeric") : BaseTypeName(t.id);
}

[[noreturn]] static void overflowConverting(const SqlType& from, const SqlType& to) {
  Fail(8115, fmt::format("Arithmetic overflow error converting {} to data type {}.", numWord(from), numWord(to)));
}

// v scaled from one scale to another (rounding half away from zero); 8115 when it leaves 128 bits.
static __int128 rescaled(__int128 v, int by, const SqlType& from, const SqlType& to) {
  __int128 r;
  if (!DecRescale(v, by, &r)) overflowConverting(from, to);
  return r;
}
// Drops that many decimal digits with rounding: money 1234.5678 is held as 12345678, and dropping
// two gives 123457, printed at scale 2 as 1234.57.
static __int128 roundScaled(__int128 v, int drop) {
  __int128 r;
  if (!DecRescale(v, -drop, &r)) Fail(8115, "Arithmetic overflow error converting expression to data type numeric.");
  return r;
}

// Takes the value already scaled for the target, so it has to follow rescaling. The money types
// are limited by their 64 or 32 bits, smallmoney thus ending at 214748.3647; decimal is limited by
// its digits: 123.45 is 12345 and does not fit decimal(4,2).
static void checkDecRange(__int128 v, const SqlType& to, const SqlType& from) {
  bool ok = to.id == TypeId::Money      ? v >= INT64_MIN && v <= INT64_MAX
            : to.id == TypeId::SmallMoney ? v >= INT32_MIN && v <= INT32_MAX
                                          : DecFits(v, to.precision);
  if (!ok) overflowConverting(from, to);
}

// Takes 128 bits so that a value can be tested before it is narrowed. Bit has no overflow:
// anything other than 0 becomes 1.
static int64_t intRangeCheck(__int128 v, const SqlType& to) {
  __int128 lo = INT64_MIN, hi = INT64_MAX;
  switch (to.id) {
    case TypeId::Bit: return v != 0 ? 1 : 0;
    case TypeId::TinyInt: lo = 0; hi = 255; break;
    case TypeId::SmallInt: lo = -32768; hi = 32767; break;
    case TypeId::Int: lo = INT32_MIN; hi = INT32_MAX; break;
    default: break;
  }
  if (v < lo || v > hi)
    Fail(8115, fmt::format("Arithmetic overflow error converting expression to data type {}.", BaseTypeName(to.id)));
  return static_cast<int64_t>(v);
}


// ---------------------------------------------------------------- dates

int32_t DaysFromCivil(int y, int m, int d) {
  // days since 1970-01-01 (Howard Hinnant's algorithm), shifted to 0001-01-01
  y -= m <= 2;
  // The year is taken to begin in March, which puts the leap day last, and is split into eras of
  // 400 years, each 146097 days long. The last constant makes 0001-01-01 day 0; 1970-01-01 is then
  // day 719162 and 1900-01-01 day 693595. The date must be valid already, since no field is
  // checked.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t unixDays = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
  return static_cast<int32_t>(unixDays + 719162);
}

// The inverse of DaysFromCivil: it undoes the shift of the day number, finds the 400-year era and
// the year within it, and turns the March-based month back, moving January and February to the
// next calendar year.
void CivilFromDays(int32_t days, int* yy, int* mm, int* dd) {
  int64_t z = static_cast<int64_t>(days) - 719162 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *yy = static_cast<int>(y + (m <= 2));
  *mm = static_cast<int>(m);
  *dd = static_cast<int>(d);
}

// Has to run before DaysFromCivil, which would turn February 30 into a day in March. It also
// refuses the -1 of a failed Scan::digits and the 0 of an unknown month name, so parsers can pass
// those on unchecked.
static bool validDate(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int lim = md[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) lim = 29;
  return d <= lim;
}

static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {
// The order matters: FindLanguage and the default refer to the entries by index. The boolean is
// the dmy flag that makes Convert read dates day first.
const Language kLanguages[] = {
    {"us_english", false, 7,
     {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
      "December"},
     {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
     {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}},
    {"Deutsch", true, 1,
     {"Januar", "Februar", "M\u00e4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November",
      "Dezember"},
     {"Jan", "Feb", "M\u00e4r", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
     {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"}},
};
// Kept per thread, so sessions on different threads can use different languages. A thread that has
// not called SetSessionLanguage works in us_english, and work moved to another thread does not
// take its language along.
thread_local const Language* sessionLanguage = &kLanguages[0];
}  // namespace

const Language* FindLanguage(std::string_view name) {
  std::string n = UpperAscii(name);
  if (n == "US_ENGLISH" || n == "ENGLISH") return &kLanguages[0];
  if (n == "DEUTSCH" || n == "GERMAN") return &kLanguages[1];
  return nullptr;
}
const Language& SessionLanguage() { return *sessionLanguage; }
void SetSessionLanguage(const Language* l) { sessionLanguage = l ? l : &kLanguages[0]; }

namespace {
// A cursor over text that it does not own, so the text must outlive it. At the end peek gives
// '\0', which lets the parsers test the next character without checking the length first.
struct Scan {
  std::string_view s;
  size_t i = 0;
  bool end() const { return i >= s.size(); }
  char peek() const { return i < s.size() ? s[i] : '\0'; }
  // Reads at most maxN digits and returns their value, or -1 when there are fewer than minN. n
  // receives the count in both cases; the date parser needs it to tell "24" from "2024". Digits
  // read before a failure stay consumed.
  int digits(int minN, int maxN, int* n) {
    int v = 0, k = 0;
    while (i < s.size() && k < maxN && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      i++;
      k++;
    }
    if (n) *n = k;
    return k >= minN ? v : -1;
  }
  bool lit(char c) {
    if (peek() == c) {
      i++;
      return true;
    }
    return false;
  }
  void blanks() {
    while (i < s.size() && s[i] == ' ') i++;
  }
};
// Compares the first three letters in either case, so "mar" and "March" both give 3. The result is
// 0 when nothing matches, which validDate then refuses.
int monthByName(std::string_view w) {
  if (w.size() < 3) return 0;
  for (int m = 0; m < 12; m++)
    if (std::tolower(w[0]) == std::tolower(kMonths[m][0]) && std::tolower(w[1]) == std::tolower(kMonths[m][1]) &&
        std::tolower(w[2]) == std::tolower(kMonths[m][2]))
      return m + 1;
  return 0;
}
}  // namespace

// Reads hh:mm with optional seconds, fraction, AM/PM and offset into p, leaving the date alone. It
// does not insist on reaching the end of the text; the callers check that.
static bool parseTime(Scan& sc, DateTimeParts* p) {
  int n;
  int h = sc.digits(1, 2, &n);
  if (h < 0 || !sc.lit(':')) return false;
  int mi = sc.digits(2, 2, &n);
  if (mi < 0) return false;
  int se = 0;
  int64_t frac = 0;
  if (sc.lit(':')) {
    se = sc.digits(2, 2, &n);
    if (se < 0) return false;
    if (sc.lit('.') || sc.lit(',')) {
      int k = 0;
      int64_t f = 0;
      while (!sc.end() && sc.peek() >= '0' && sc.peek() <= '9') {
        // Nine digits are kept, further ones are read and dropped, and a shorter fraction is
        // filled up with zeros to give nanoseconds: ".5" becomes 500000000.
        if (k < 9) {
          f = f * 10 + (sc.peek() - '0');
          k++;
        }
        sc.i++;
      }
      while (k < 9) {
        f *= 10;
        k++;
      }
      frac = f;
    }
  }
  sc.blanks();
  // AM/PM
  if (sc.i + 1 < sc.s.size() && (std::toupper(sc.peek()) == 'A' || std::toupper(sc.peek()) == 'P') &&
      std::toupper(sc.s[sc.i + 1]) == 'M') {
    bool pm = std::toupper(sc.peek()) == 'P';
    sc.i += 2;
    if (h > 12) return false;
    // On the 12-hour clock 12 stands for 0, so it is reset before the afternoon adds 12: 12:30 AM
    // is 00:30, 12:30 PM stays 12:30 and 1:30 PM is 13:30.
    if (h == 12) h = 0;
    if (pm) h += 12;
  }
  if (h > 23 || mi > 59 || se > 59) return false;
  p->nanos = ((h * 60LL + mi) * 60 + se) * 1000000000LL + frac;
  p->hasTime = true;
  sc.blanks();
  if (sc.peek() == '+' || sc.peek() == '-' || sc.peek() == 'Z') {
    if (sc.lit('Z')) return true;
    int sign = sc.peek() == '-' ? -1 : 1;
    sc.i++;
    int oh = sc.digits(2, 2, &n);
    if (oh < 0 || !sc.lit(':')) return false;
    int om = sc.digits(2, 2, &n);
    if (om < 0) return false;
    // The offset is kept in minutes beside the local time, which is not shifted: "-05:30" gives
    // -330.
    p->offset = sign * (oh * 60 + om);
  }
  return true;
}

// Picks the date form from the number of leading digits and the character after them, or from a
// leading letter, then reads an optional time. The numeric month-first form does not depend on the
// session language; Convert sends day-first dates through parseDayFirst instead. Text with
// anything left over is refused.
std::optional<DateTimeParts> ParseDateTimeText(std::string_view in) {
  std::string_view s = trimBlank(in);
  DateTimeParts p;
  Scan sc{s};
  int n = 0;
  // Empty or blank text is not an error: it gives 1900-01-01, the base date of datetime.
  if (s.empty()) {
    p.hasDate = true;
    p.days = DaysFromCivil(1900, 1, 1);
    return p;
  }
  size_t save = sc.i;
  int y = -1, m = -1, d = -1;
  if (std::isalpha(static_cast<unsigned char>(sc.peek()))) {
    // Mon dd yyyy
    size_t a = sc.i;
    while (!sc.end() && std::isalpha(static_cast<unsigned char>(sc.peek()))) sc.i++;
    m = monthByName(s.substr(a, sc.i - a));
    sc.blanks();
    d = sc.digits(1, 2, &n);
    sc.lit(',');
    sc.blanks();
    y = sc.digits(4, 4, &n);
  } else {
    int first = sc.digits(1, 8, &n);
    if (first < 0) return std::nullopt;
    // Eight digits in a row are year, month and day: 20240115 splits by division into 2024, 1 and
    // 15. The next character is checked so that a longer run of digits is not cut and accepted.
    if (n == 8 && (sc.end() || sc.peek() == ' ' || sc.peek() == 'T')) {
      y = first / 10000;
      m = first / 100 % 100;
      d = first % 100;
    } else if (n == 4 && (sc.peek() == '-' || sc.peek() == '/' || sc.peek() == '.')) {
      char sep = sc.peek();
      sc.i++;
      y = first;
      m = sc.digits(1, 2, &n);
      if (!sc.lit(sep)) return std::nullopt;
      d = sc.digits(1, 2, &n);
    } else if (n <= 2 && (sc.peek() == '/' || sc.peek() == '-' || sc.peek() == '.')) {
      char sep = sc.peek();
      sc.i++;
      m = first;  // us_english: month first
      d = sc.digits(1, 2, &n);
      if (!sc.lit(sep)) return std::nullopt;
      y = sc.digits(2, 4, &n);
      // Two-digit years turn at 50: 49 is 2049 and 50 is 1950. parseStyled applies the same rule,
      // so the two have to change together.
      if (n == 2) y += y < 50 ? 2000 : 1900;
    } else if (n <= 2 && sc.peek() == ' ') {
      // dd Mon yyyy
      d = first;
      sc.blanks();
      size_t a = sc.i;
      while (!sc.end() && std::isalpha(static_cast<unsigned char>(sc.peek()))) sc.i++;
      m = monthByName(s.substr(a, sc.i - a));
      sc.blanks();
      y = sc.digits(4, 4, &n);
    } else if (n <= 2 && sc.peek() == ':') {
      // The number already read was the hour, so the cursor goes back for parseTime to read it
      // itself. hasDate stays false while days is set to 1900-01-01, the day such a text gets when
      // it becomes a datetime.
      sc.i = save;
      p.days = DaysFromCivil(1900, 1, 1);
      p.hasDate = false;
      if (!parseTime(sc, &p)) return std::nullopt;
      if (!sc.end()) return std::nullopt;
      return p;
    } else {
      return std::nullopt;
    }
  }
  if (!validDate(y, m, d)) return std::nullopt;
  p.days = DaysFromCivil(y, m, d);
  p.hasDate = true;
  if (sc.end()) return p;
  if (!(sc.lit('T') || sc.lit(' '))) return std::nullopt;
  sc.blanks();
  if (sc.end()) return p;
  if (!parseTime(sc, &p)) return std::nullopt;
  sc.blanks();
  if (!sc.end()) return std::nullopt;
  return p;
}

// Works by parsing the text again, which is possible because PartsToStored writes forms that
// ParseDateTimeText reads the same way in every session language. A change to the stored form must
// keep that true.
bool StoredToParts(const std::string& s, TypeId t, DateTimeParts* out) {
  auto r = ParseDateTimeText(s);
  if (!r) return false;
  *out = *r;
  (void)t;
  return true;
}

// Writes the storage form with every field zero-padded and always seven decimals, so date, time
// and datetime2 values sort in time order as plain text. Decimals below 100 ns are cut, not
// rounded; Convert therefore calls RoundNanosForType first.
std::string PartsToStored(const DateTimeParts& p, TypeId t) {
  int y, m, d;
  CivilFromDays(p.days, &y, &m, &d);
  int64_t ns = p.nanos;
  int64_t secs = ns / 1000000000LL;
  int64_t frac = (ns % 1000000000LL) / 100;  // 100 ns units
  int hh = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), ss = static_cast<int>(secs % 60);
  if (t == TypeId::Date) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
  if (t == TypeId::Time) return fmt::format("{:02}:{:02}:{:02}.{:07}", hh, mi, ss, frac);
  std::string r = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07}", y, m, d, hh, mi, ss, frac);
  if (t == TypeId::DateTimeOffset)
    r += fmt::format(" {}{:02}:{:02}", p.offset < 0 ? '-' : '+', std::abs(p.offset) / 60, std::abs(p.offset) % 60);
  return r;
}

// Rounds the time of day to what the type can hold. The result may be a full 24 hours, so
// normalizeDay has to follow.
int64_t RoundNanosForType(int64_t ns, const SqlType& t) {
  switch (t.id) {
    case TypeId::DateTime: {
      // 1/300 second ticks
      int64_t ticks = (ns * 3 + 5000000) / 10000000;  // ns * 300 / 1e9, rounded
      return ticks * 10000000 / 3 + ((ticks * 10000000) % 3 ? 1 : 0) * 0;
    }
    // smalldatetime keeps whole minutes, with 30 seconds going up: 12:00:30 becomes 12:01:00 and
    // 12:00:29 becomes 12:00:00.
    case TypeId::SmallDateTime: return (ns + 30000000000LL) / 60000000000LL * 60000000000LL;
    case TypeId::DateTime2:
    case TypeId::Time:
    case TypeId::DateTimeOffset: {
      // The unit is the smallest step of the type in nanoseconds: 1000000 for scale 3 and 100 for
      // scale 7. At scale 3, .1234567 therefore becomes .123.
      int64_t unit = 1;
      for (int k = t.scale; k < 9; k++) unit *= 10;
      return (ns + unit / 2) / unit * unit;
    }
    default: return ns;
  }
}

// Carries a time rounded up to midnight into the next day. Without it PartsToStored would write an
// hour of 24, which parseTime does not read back.
static void normalizeDay(DateTimeParts* p) {
  const int64_t day = 86400LL * 1000000000LL;
  while (p->nanos >= day) {
    p->nanos -= day;
    p->days++;
  }
}

// Prints a date in a CONVERT style. Style -1 differs from 0 for datetime2 and time, which then
// keep all their decimals. Month names in the output follow the session language.
static std::string styledDate(const DateTimeParts& p, TypeId from, int style) {
  int y, m, d;
  CivilFromDays(p.days, &y, &m, &d);
  int64_t secs = p.nanos / 1000000000LL;
  int hh = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), ss = static_cast<int>(secs % 60);
  int ms = static_cast<int>(p.nanos / 1000000 % 1000);
  int64_t frac7 = p.nanos % 1000000000LL / 100;
  auto ampm = [&] {
    // Hours 0 and 12 both show as 12, and the hour is padded to two places with a blank, so 09:05
    // on January 5, 2024 prints in style 0 as "Jan  5 2024  9:05AM".
    int h12 = hh % 12 == 0 ? 12 : hh % 12;
    return fmt::format("{:>2}:{:02}{}", h12, mi, hh < 12 ? "AM" : "PM");
  };
  switch (style) {
    case -1:
    case 0:
    case 100:
      if (from == TypeId::Date) return fmt::format("{:04}-{:02}-{:02}", y, m, d);
      if (from == TypeId::DateTime2 && style == -1)
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07}", y, m, d, hh, mi, ss, frac7);
      if (from == TypeId::Time && style == -1)
        return fmt::format("{:02}:{:02}:{:02}.{:07}", hh, mi, ss, frac7);
      return fmt::format("{} {:>2} {:04} {}", SessionLanguage().shortMonths[m - 1], d, y, ampm());
    case 1: return fmt::format("{:02}/{:02}/{:02}", m, d, y % 100);
    case 101: return fmt::format("{:02}/{:02}/{:04}", m, d, y);
    case 3: return fmt::format("{:02}/{:02}/{:02}", d, m, y % 100);
    case 103: return fmt::format("{:02}/{:02}/{:04}", d, m, y);
    case 4: return fmt::format("{:02}.{:02}.{:02}", d, m, y % 100);
    case 104: return fmt::format("{:02}.{:02}.{:04}", d, m, y);
    case 105: return fmt::format("{:02}-{:02}-{:04}", d, m, y);
    case 106: return fmt::format("{:02} {} {:04}", d, SessionLanguage().shortMonths[m - 1], y);
    case 107: return fmt::format("{} {:02}, {:04}", SessionLanguage().shortMonths[m - 1], d, y);
    case 108: return fmt::format("{:02}:{:02}:{:02}", hh, mi, ss);
    case 110: return fmt::format("{:02}-{:02}-{:04}", m, d, y);
    case 111: return fmt::format("{:04}/{:02}/{:02}", y, m, d);
    case 112: return fmt::format("{:04}{:02}{:02}", y, m, d);
    case 20:
    case 120: return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, m, d, hh, mi, ss);
    case 21:
    case 121: return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", y, m, d, hh, mi, ss, ms);
    case 23: return fmt::format("{:04}-{:02}-{:02}", y, m, d);
    case 126:
    case 127:
      // The ISO styles leave the fraction out when the milliseconds are zero, so the length of the
      // text varies with the value.
      if (ms) return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", y, m, d, hh, mi, ss, ms);
      return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, hh, mi, ss);
    default:
      Fail(281, fmt::format("{} is not a valid style number when converting from {} to a character string.",
                            style, BaseTypeName(from)));
  }
}

// A typed date under a day-first language (SET DATEFORMAT dmy): dd/mm/yyyy (also with "." or
// "-"), and for datetime and smalldatetime yyyy-mm-dd read as year, day, month, as SQL Server
// does; yyyymmdd and the forms with a month name stay as they are.
static std::optional<DateTimeParts> parseStyled(std::string_view s, int style);
static std::optional<DateTimeParts> parseDayFirst(std::string_view s, TypeId to) {
  std::string_view t = trimBlank(s);
  auto digitsAt = [&](size_t from, size_t n) {
    if (from + n > t.size()) return false;
    for (size_t k = from; k < from + n; k++)
      if (t[k] < '0' || t[k] > '9') return false;
    return true;
  };
  size_t lead = 0;
  while (lead < t.size() && t[lead] >= '0' && t[lead] <= '9') lead++;
  // One or two leading digits before a separator mean that the day comes first, and style 103
  // reads just that. A text with eight leading digits or a month name does not match and goes to
  // ParseDateTimeText.
  if (lead >= 1 && lead <= 2 && lead < t.size() && (t[lead] == '/' || t[lead] == '.' || t[lead] == '-'))
    return parseStyled(s, 103);
  if (lead == 4 && digitsAt(5, 2) && t.size() >= 10 && t[4] == '-' && t[7] == '-' &&
      (to == TypeId::DateTime || to == TypeId::SmallDateTime)) {
    // Exchanging the two digit pairs lets the ordinary parser read year, day, month: "2024-03-04"
    // becomes "2024-04-03", that is April 3. The check above makes sure that positions 5 to 9
    // exist.
    std::string swapped(t);
    std::swap(swapped[5], swapped[8]);
    std::swap(swapped[6], swapped[9]);
    return ParseDateTimeText(swapped);
  }
  return ParseDateTimeText(s);
}

static std::optional<DateTimeParts> parseStyled(std::string_view s, int style) {
  // All day-first separators are turned into slashes, so one pattern covers the four styles:
  // "15.01.24" is read as 15/01/24 and gives 2024-01-15. Other styles are left to
  // ParseDateTimeText, which recognizes the form from the text.
  if (style == 103 || style == 3 || style == 104 || style == 105) {
    // day first
    std::string t(trimBlank(s));
    for (char& c : t)
      if (c == '.' || c == '-') c = '/';
    int d, m, y;
    char rest[8] = {0};
    int got = std::sscanf(t.c_str(), "%d/%d/%d%7s", &d, &m, &y, rest);
    if (got < 3) return std::nullopt;
    if (y < 100) y += y < 50 ? 2000 : 1900;
    if (!validDate(y, m, d)) return std::nullopt;
    DateTimeParts p;
    p.days = DaysFromCivil(y, m, d);
    p.hasDate = true;
    return p;
  }
  return ParseDateTimeText(s);
}

// ---------------------------------------------------------------- guid

static std::optional<std::string> normGuid(std::string_view in) {
  // Brings a guid to one spelling, upper case without braces, so equal guids are equal as text.
  // Dashes are required at positions 8, 13, 18 and 23 and hex digits elsewhere; characters after
  // the 36th are not looked at.
  std::string_view s = trimBlank(in);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() < 36) return std::nullopt;
  std::string r;
  for (size_t i = 0; i < 36; i++) {
    char c = s[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash) {
      if (c != '-') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    r.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return r;
}

// ---------------------------------------------------------------- text helpers

std::u32string Utf8ToU32(std::string_view s) {
  std::u32string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1f; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0f; n = 3; }
    else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
    else { r.push_back(0xFFFD); i++; continue; }
    // The text ends in the middle of a character: a single U+FFFD stands for the rest, and nothing
    // is read past the end.
    if (i + n > s.size()) { r.push_back(0xFFFD); break; }
    for (int k = 1; k < n; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    r.push_back(cp);
    i += n;
  }
  return r;
}

std::string U32ToUtf8(std::u32string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char32_t c : s) {
    if (c < 0x80) r.push_back(static_cast<char>(c));
    else if (c < 0x800) {
      r.push_back(static_cast<char>(0xC0 | (c >> 6)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      r.push_back(static_cast<char>(0xE0 | (c >> 12)));
      r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      r.push_back(static_cast<char>(0xF0 | (c >> 18)));
      r.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      r.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return r;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which gives the number of code
// points without decoding.
size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

// Maps one code point to one code point, so folding does not change the number of characters. It
// covers ASCII, Latin, Greek and Cyrillic; other characters come back as they are. U+00D7 is the
// multiplication sign among the Latin capitals and has no small form.
static char32_t foldLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    // In this block a capital and its small letter are neighbours. In these two ranges the capital
    // is odd, as with U+0141 and U+0142; in the rest it is even, as with U+0100 and U+0101.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}
static char32_t foldUpper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  // U+03C2, the final sigma, is left alone: 32 below it lies U+03A2, which is not a character.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

std::string Utf8Upper(std::string_view s) {
  // Plain ASCII, the common case, is changed byte by byte and spares the two conversions to and
  // from code points.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
  }
  auto u = Utf8ToU32(s);
  for (auto& c : u) c = foldUpper(c);
  return U32ToUtf8(u);
}
std::string Utf8Lower(std::string_view s) {
  auto u = Utf8ToU32(s);
  for (auto& c : u) c = foldLower(c);
  return U32ToUtf8(u);
}

static std::string_view rtrimSpaces(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') n--;
  return s.substr(0, n);
}

// Orders text without regard to case or trailing blanks, so "abc" equals "ABC  ". Otherwise code
// points decide, and a prefix sorts before the longer text. CiKey relies on the same folding and
// trimming, so texts that are equal here get the same key.
int CiCompare(std::string_view a, std::string_view b) {
  a = rtrimSpaces(a);
  b = rtrimSpaces(b);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      int la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca, lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
      if (la != lb) return la < lb ? -1 : 1;
      i++;
      j++;
      continue;
    }
    // slow path for the rest
    auto ua = Utf8ToU32(a.substr(i)), ub = Utf8ToU32(b.substr(j));
    size_t k = 0;
    for (; k < ua.size() && k < ub.size(); k++) {
      char32_t x = foldLower(ua[k]), y = foldLower(ub[k]);
      if (x != y) return x < y ? -1 : 1;
    }
    if (ua.size() == ub.size()) return 0;
    return ua.size() < ub.size() ? -1 : 1;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

// The lookup key for names that ignore case: two names with the same key are one entry in a map.
// Blanks at the end are dropped, those at the front are kept.
std::string CiKey(std::string_view s) { return Utf8Lower(rtrimSpaces(s)); }

int CsCompare(std::string_view a, std::string_view b) {
  // Case decides only between texts that are otherwise equal, so "abc" sorts before "Abc" and both
  // before "abd". After a 0 here both texts have the same number of characters, so the loop below
  // needs no length check at the end.
  if (int r = CiCompare(a, b)) return r;
  auto ua = Utf8ToU32(rtrimSpaces(a)), ub = Utf8ToU32(rtrimSpaces(b));
  for (size_t k = 0; k < ua.size() && k < ub.size(); k++)
    if (ua[k] != ub[k]) return foldLower(ua[k]) == ua[k] ? -1 : 1;  // the small letter sorts first
  return 0;
}

// Matches one character at a time and remembers the last %, so it needs no recursion. escape is a
// character code, or negative when there is none.
bool LikeMatch(std::string_view value, std::string_view pattern, int escape, bool caseSensitive) {
  auto v = Utf8ToU32(value);
  auto p = Utf8ToU32(pattern);
  auto foldLower = [caseSensitive](char32_t c) { return caseSensitive ? c : sqlstandin::engine::foldLower(c); };
  // Trailing blanks of the value are ignored as in comparisons.
  // iterative with backtracking on %
  size_t vi = 0, pi = 0, starP = std::u32string::npos, starV = 0;
  // Tests one character against the pattern element at pj and moves pj past that element. The
  // caller passes a copy of its position, so a failed test leaves the pattern where it was.
  auto matchOne = [&](size_t& pj, char32_t c) -> bool {
    char32_t pc = p[pj];
    // The character after the escape is compared as itself, so with escape ! the pattern "5!%"
    // matches the text 5%. An escape at the very end of the pattern is an ordinary character.
    if (escape >= 0 && pc == static_cast<char32_t>(escape) && pj + 1 < p.size()) {
      pj += 2;
      return foldLower(p[pj - 1]) == foldLower(c);
    }
    if (pc == '_') {
      pj++;
      return true;
    }
    if (pc == '[') {
      size_t k = pj + 1;
      bool neg = false;
      if (k < p.size() && p[k] == '^') {
        neg = true;
        k++;
      }
      bool hit = false;
      size_t start = k;
      // A ] directly after [ or [^ belongs to the set and does not close it, so []a] matches ] or
      // a.
      while (k < p.size() && (p[k] != ']' || k == start)) {
        if (k + 2 < p.size() && p[k + 1] == '-' && p[k + 2] != ']') {
          // Both ends of a range are folded like the value, so without case sensitivity [A-C] also
          // takes b. The range follows code point order.
          char32_t lo = foldLower(p[k]), hi = foldLower(p[k + 2]), cc = foldLower(c);
          if (cc >= lo && cc <= hi) hit = true;
          k += 3;
        } else {
          if (foldLower(p[k]) == foldLower(c)) hit = true;
          k++;
        }
      }
      if (k >= p.size()) {  // no closing bracket: literal
        pj++;
        return c == '[';
      }
      pj = k + 1;
      return hit != neg;
    }
    pj++;
    return foldLower(pc) == foldLower(c);
  };
  while (vi < v.size()) {
    if (pi < p.size() && p[pi] == '%' && !(escape >= 0 && pi > 0 && p[pi - 1] == static_cast<char32_t>(escape))) {
      starP = ++pi;
      starV = vi;
      continue;
    }
    if (pi < p.size()) {
      size_t pj = pi;
      if (matchOne(pj, v[vi])) {
        pi = pj;
        vi++;
        continue;
      }
    }
    // Falls back to the last % and lets it take one character more. For "abcb" against "%b", the
    // first b matches but leaves text over, so the % grows from "a" to "abc" and the last b
    // completes the match.
    if (starP != std::u32string::npos) {
      pi = starP;
      vi = ++starV;
      continue;
    }
    // the value's trailing blanks may be left over
    bool allBlank = true;
    for (size_t k = vi; k < v.size(); k++)
      if (v[k] != ' ') allBlank = false;
    if (allBlank && pi == p.size()) return true;
    return false;
  }
  while (pi < p.size() && p[pi] == '%') pi++;
  // The text is used up, so the pattern must be too, apart from % signs at its end, which match
  // nothing at all.
  return pi == p.size();
}

// ---------------------------------------------------------------- conversion

static std::string srcTypeWord(const SqlType& t) {
  return IsUnicode(t.id) ? "nvarchar" : "varchar";
}

// Fits a text to the length of its type without an error: longer text is cut at a character
// boundary, and char and nchar are filled up with blanks, so 'ab' as char(5) is 'ab' and three
// blanks. A (max) type leaves the text unchanged.
static Val textResult(std::string s, const SqlType& to) {
  if (to.length > 0) {
    if (IsUnicode(to.id)) {
      if (Utf8Length(s) > static_cast<size_t>(to.length)) {
        auto u = Utf8ToU32(s);
        u.resize(to.length);
        s = U32ToUtf8(u);
      }
    } else if (s.size() > static_cast<size_t>(to.length)) {
      // The byte length above is just a quick test, since a text never has more characters than
      // bytes; the cut itself goes by characters.
      auto u = Utf8ToU32(s);
      if (u.size() > static_cast<size_t>(to.length)) u.resize(to.length);
      s = U32ToUtf8(u);
    }
    if (to.id == TypeId::Char || to.id == TypeId::NChar) {
      size_t n = Utf8Length(s);
      if (n < static_cast<size_t>(to.length)) s.append(to.length - n, ' ');
    }
  }
  return Val::T(std::move(s));
}

// Chooses first by the target type, then by the source. NULL converts to NULL before the pair of
// types is looked at, even for a pair that is not allowed. With tryMode each SqlError raised
// inside becomes NULL, so new branches have to report failure through Fail.
Val Convert(const Val& v, const SqlType& from, const SqlType& to, int style, bool tryMode) {
  if (v.null()) return Val::N();
  try {
    TypeId f = from.id, t = to.id;
    // ---- to integers
    if (IsIntType(t)) {
      if (IsIntType(f)) return Val::I(intRangeCheck(v.k == Val::Real ? static_cast<int64_t>(v.f) : v.i, to));
      // Integer division drops the decimals towards zero: 2.99 is 299 at scale 2 and gives 2, and
      // -2.99 gives -2.
      if (IsExactNum(f)) return Val::I(intRangeCheck(DecOf(v) / pow10w(from.scale), to));
      if (f == TypeId::Float || f == TypeId::Real) {
        double d = v.k == Val::Int ? static_cast<double>(v.i) : v.f;
        // Stands in for any number beyond bigint with INT64_MAX + 1, which no ranged integer type
        // admits, so the 8115 message names the target type. Numbers within range lose their
        // decimals, as 2.9 becomes 2.
        if (d >= 9.3e18 || d <= -9.3e18) intRangeCheck(static_cast<__int128>(INT64_MAX) + 1, to);
        return Val::I(intRangeCheck(static_cast<__int128>(std::trunc(d)), to));
      }
      if (IsTextType(f) || f == TypeId::UniqueIdentifier) {
        std::string_view s = trimBlank(v.s);
        // bit also takes the words true and false in either case; setting bit 32 makes ASCII
        // letters small. Digits go the usual way below, so '5' becomes 1.
        if (t == TypeId::Bit) {
          if (s.size() == 4 && (s[0] | 32) == 't' && (s[1] | 32) == 'r' && (s[2] | 32) == 'u' && (s[3] | 32) == 'e')
            return Val::I(1);
          if (s.size() == 5 && (s[0] | 32) == 'f' && (s[1] | 32) == 'a' && (s[2] | 32) == 'l' &&
              (s[3] | 32) == 's' && (s[4] | 32) == 'e')
            return Val::I(0);
        }
        bool ok = !s.empty();
        size_t i = 0;
        bool neg = false;
        if (ok && (s[0] == '-' || s[0] == '+')) {
          neg = s[0] == '-';
          i = 1;
          ok = s.size() > 1;
        }
        __int128 x = 0;
        for (; ok && i < s.size(); i++) {
          if (s[i] < '0' || s[i] > '9') {
            ok = false;
            break;
          }
          x = x * 10 + (s[i] - '0');
          // Stops a long run of digits before it can exceed 128 bits. The value is already past
          // bigint, so intRangeCheck reports an overflow for the ranged types.
          if (x > static_cast<__int128>(INT64_MAX) * 10) break;
        }
        // Must come before the test of ok, which is false for an empty text and would raise 245.
        if (s.empty()) return Val::I(0);  // '' converts to 0
        if (!ok)
          Fail(245, fmt::format("Conversion failed when converting the {} value '{}' to data type {}.",
                                srcTypeWord(from), v.s, BaseTypeName(t)), true);
        return Val::I(intRangeCheck(neg ? -x : x, to));
      }
      if (f == TypeId::Binary || f == TypeId::VarBinary) {
        // The rightmost bytes, as many as the type holds, read big-endian; fewer count as zeros in
        // front. bit is 1 for any byte that is not zero.
        if (t == TypeId::Bit) {
          for (unsigned char c : v.s)
            if (c != 0) return Val::I(1);
          return Val::I(0);
        }
        size_t n = t == TypeId::BigInt ? 8 : t == TypeId::Int ? 4 : t == TypeId::SmallInt ? 2 : 1;
        uint64_t u = 0;
        for (size_t k = v.s.size() > n ? v.s.size() - n : 0; k < v.s.size(); k++)
          u = (u << 8) | static_cast<unsigned char>(v.s[k]);
        // The cast to the signed type of the same width gives the sign: 0xFFFF is -1 as smallint,
        // while 0xFF is 255 as tinyint, which has no sign.
        int64_t x = n == 8   ? static_cast<int64_t>(u)
                    : n == 4 ? static_cast<int32_t>(static_cast<uint32_t>(u))
                    : n == 2 ? static_cast<int16_t>(static_cast<uint16_t>(u))
                             : static_cast<int64_t>(u & 0xff);
        return Val::I(x);
      }
      if (f == TypeId::DateTime || f == TypeId::SmallDateTime) {
        DateTimeParts p;
        StoredToParts(v.s, f, &p);
        int64_t d = p.days - DaysFromCivil(1900, 1, 1);
        // An integer holds whole days since 1900-01-01, and noon or later rounds up: 1900-01-02
        // 12:00 gives 2.
        if (p.nanos >= 43200LL * 1000000000LL) d++;
        return Val::I(intRangeCheck(d, to));
      }
      Fail(529, fmt::format("Explicit conversion from data type {} to {} is not allowed.", BaseTypeName(f),
                            BaseTypeName(t)), true);
    }
    // ---- to exact numbers
    if (IsExactNum(t)) {
      __int128 x;
      if (IsIntType(f)) {
        x = rescaled(v.i, to.scale, from, to);
      } else if (IsExactNum(f)) {
        // The difference of the scales says how many digits to add or drop: 1.239 at scale 3 is
        // 1239, and going to scale 2 drops one digit and rounds to 124.
        x = rescaled(DecOf(v), to.scale - from.scale, from, to);
      } else if (f == TypeId::Float || f == TypeId::Real) {
        double d = v.k == Val::Int ? static_cast<double>(v.i) : v.f;
        long double sc = std::roundl(static_cast<long double>(d) * std::pow(10.0L, to.scale));
        // Written as a negation so that NaN fails too; it must come before the cast, which is
        // undefined for a value outside 128 bits.
        if (!(std::fabs(sc) < 1e38L)) overflowConverting(from, to);
        x = static_cast<__int128>(sc);
      } else if (IsTextType(f)) {
        bool over = false;
        std::string_view s = trimBlank(v.s);
        std::string cleaned;
        // Money text may contain dollar signs and thousands separators, so "$1,234.5" is read as
        // 1234.5 and held as 12345000. A decimal gets no such treatment and refuses them.
        if (t == TypeId::Money || t == TypeId::SmallMoney) {
          for (char c : s)
            if (c != ',' && c != '$') cleaned.push_back(c);
          s = cleaned;
        }
        auto r = ParseDecimal(s, to.scale, &over);
        if (!r) {
          if (over)
            Fail(8115, fmt::format("Arithmetic overflow error converting {} to data type numeric.", srcTypeWord(from)));
          if (t == TypeId::Decimal)
            Fail(8114, fmt::format("Error converting data type {} to numeric.", srcTypeWord(from)), true);
          Fail(235, fmt::format("Cannot convert a char value to {}. The char value has incorrect syntax.",
                                BaseTypeName(t)), true);
        }
        x = *r;
      } else {
        Fail(529, fmt::format("Explicit conversion from data type {} to {} is not allowed.", BaseTypeName(f),
                              BaseTypeName(t)), true);
      }
      checkDecRange(x, to, from);
      return DecVal(x);
    }
    // ---- to floating point
    if (t == TypeId::Float || t == TypeId::Real) {
      double d;
      if (IsIntType(f)) d = static_cast<double>(v.i);
      else if (IsExactNum(f)) d = static_cast<double>(static_cast<long double>(DecOf(v)) / std::pow(10.0L, from.scale));
      else if (f == TypeId::Float || f == TypeId::Real) d = v.k == Val::Int ? static_cast<double>(v.i) : v.f;
      else if (IsTextType(f)) {
        std::string s(trimBlank(v.s));
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it, so an earlier ERANGE would
        // make a good number fail.
        errno = 0;
        d = std::strtod(s.c_str(), &end);
        if (s.empty() || !end || *end || errno == ERANGE)
          Fail(8114, fmt::format("Error converting data type {} to float.", srcTypeWord(from)), true);
      } else if (f == TypeId::DateTime || f == TypeId::SmallDateTime) {
        DateTimeParts p;
        StoredToParts(v.s, f, &p);
        // The whole part counts days since 1900-01-01 and the fraction is the part of the day gone
        // by: 1900-01-02 06:00 gives 1.25.
        d = (p.days - DaysFromCivil(1900, 1, 1)) + static_cast<double>(p.nanos) / 86400e9;
      } else {
        Fail(529, fmt::format("Explicit conversion from data type {} to {} is not allowed.", BaseTypeName(f),
                              BaseTypeName(t)), true);
      }
      // Going through float drops the digits real cannot hold, although the value is still kept as
      // a double.
      if (t == TypeId::Real) d = static_cast<float>(d);
      return Val::R(d);
    }
    // ---- to text
    if (IsTextType(t)) {
      if (IsTextType(f)) return textResult(v.s, to);
      std::string s;
      if (f == TypeId::Bit) s = v.i ? "1" : "0";
      else if (IsIntType(f)) s = std::to_string(v.i);
      else if (IsExactNum(f)) {
        // Money prints with two decimals unless the style asks otherwise: 1234.5678 gives 1234.57
        // in style 0 and 1,234.57 in style 1. Other positive styles show all four decimals.
        if ((f == TypeId::Money || f == TypeId::SmallMoney) && style <= 0) {
          s = DecimalText(roundScaled(DecOf(v), 2), 2);
        } else if ((f == TypeId::Money || f == TypeId::SmallMoney) && style == 1) {
          std::string raw = DecimalText(roundScaled(DecOf(v), 2), 2);
          // thousands separators
          size_t dot = raw.find('.');
          std::string ip = raw.substr(0, dot), out;
          bool neg = !ip.empty() && ip[0] == '-';
          if (neg) ip.erase(0, 1);
          for (size_t k = 0; k < ip.size(); k++) {
            // A comma goes in wherever the digits still to come are a multiple of three: 1234567
            // gets one before the 2 and one before the 5. The sign was taken off first, so it does
            // not count as a digit.
            if (k && (ip.size() - k) % 3 == 0) out.push_back(',');
            out.push_back(ip[k]);
          }
          s = (neg ? "-" : "") + out + raw.substr(dot);
        } else {
          s = DecimalText(DecOf(v), from.scale);
        }
      } else if (f == TypeId::Float || f == TypeId::Real) {
        double d = v.k == Val::Int ? static_cast<double>(v.i) : v.f;
        if (style == 1) s = fmt::format("{:.7e}", d);
        else if (style == 2) s = fmt::format("{:.15e}", d);
        else if (style == 3) s = fmt::format("{:.17g}", d);
        else s = FloatText(d);
      } else if (IsDateType(f)) {
        DateTimeParts p;
        if (!StoredToParts(v.s, f, &p)) return Val::T(v.s);
        s = styledDate(p, f, style);
      } else if (f == TypeId::UniqueIdentifier) {
        s = v.s;
      } else if (f == TypeId::Binary || f == TypeId::VarBinary) {
        if (style == 1 || style == 2) {
          static const char* hx = "0123456789ABCDEF";
          if (style == 1) s = "0x";
          for (unsigned char c : v.s) {
            s.push_back(hx[c >> 4]);
            s.push_back(hx[c & 15]);
          }
        } else {
          s = v.s;
        }
      }
      // Has to precede textResult, which would cut the number and leave a wrong one. An int 12345
      // as varchar(3) becomes '*', as nvarchar(3) it raises 8115; exact numbers raise the error
      // for both.
      if (to.length > 0 && (IsNumType(f)) && Utf8Length(s) > static_cast<size_t>(to.length)) {
        if (IsUnicode(t) || IsExactNum(f))
          Fail(8115, fmt::format("Arithmetic overflow error converting {} to data type {}.",
                                 f == TypeId::Decimal ? std::string("numeric") : BaseTypeName(f), BaseTypeName(t)));
        return Val::T("*");
      }
      return textResult(std::move(s), to);
    }
    // ---- to date types
    if (IsDateType(t)) {
      DateTimeParts p;
      if (IsTextType(f)) {
        // The session language counts only when no particular style is given; an explicit style
        // such as 101 or 103 is read alike in every language.
        auto r = (style == -1 || style == 0) && SessionLanguage().dmy ? parseDayFirst(v.s, t) : parseStyled(v.s, style);
        if (!r || (t == TypeId::Date && false)) {
          Fail(241, "Conversion failed when converting date and/or time from character string.", true);
        }
        p = *r;
        if (!p.hasDate && t != TypeId::Time) p.days = DaysFromCivil(1900, 1, 1);
      } else if (IsDateType(f)) {
        if (!StoredToParts(v.s, f, &p)) Fail(241, "Conversion failed when converting date and/or time from character string.", true);
        if (f == TypeId::Time && t != TypeId::Time) p.days = DaysFromCivil(1900, 1, 1);
      } else if ((IsIntType(f) || IsExactNum(f) || f == TypeId::Float) &&
                 (t == TypeId::DateTime || t == TypeId::SmallDateTime)) {
        double d = f == TypeId::Float ? v.f
                   : IsExactNum(f)      ? static_cast<double>(static_cast<long double>(DecOf(v)) / std::pow(10.0L, from.scale))
                                        : static_cast<double>(v.i);
        // floor, and not truncation, keeps the time of day from going negative: -0.25 gives day -1
        // and 0.75 of a day, that is 1899-12-31 18:00.
        double whole = std::floor(d);
        p.days = DaysFromCivil(1900, 1, 1) + static_cast<int32_t>(whole);
        p.nanos = static_cast<int64_t>(std::llround((d - whole) * 86400e9));
      } else {
        Fail(529, fmt::format("Explicit conversion from data type {} to {} is not allowed.", BaseTypeName(f),
                              BaseTypeName(t)), true);
      }
      if (t == TypeId::Date) p.nanos = 0;
      else {
        // Rounding may reach midnight, so the carry follows at once, before the range check on the
        // day: 2024-01-31 23:59:59.999 as datetime becomes 2024-02-01 00:00:00.
        p.nanos = RoundNanosForType(p.nanos, to);
        normalizeDay(&p);
      }
      // datetime begins in 1753; date and datetime2 also take earlier years.
      if (t == TypeId::DateTime && p.days < DaysFromCivil(1753, 1, 1))
        Fail(242, "The conversion of a varchar data type to a datetime data type resulted in an out-of-range value.", true);
      if (t == TypeId::Time) p.days = 0;
      return Val::T(PartsToStored(p, t));
    }
    if (t == TypeId::UniqueIdentifier) {
      if (f == TypeId::UniqueIdentifier) return v;
      if (IsTextType(f)) {
        auto g = normGuid(v.s);
        if (!g) Fail(8169, "Conversion failed when converting from a character string to uniqueidentifier.", true);
        return Val::T(*g);
      }
      Fail(529, fmt::format("Explicit conversion from data type {} to uniqueidentifier is not allowed.", BaseTypeName(f)), true);
    }
    if (t == TypeId::Binary || t == TypeId::VarBinary) {
      if (IsTextType(f) || f == TypeId::Binary || f == TypeId::VarBinary) {
        std::string s = v.s;
        if (to.length > 0 && s.size() > static_cast<size_t>(to.length)) s.resize(to.length);
        // binary(n) is filled up with zeros at the end.
        if (t == TypeId::Binary && to.length > 0 && s.size() < static_cast<size_t>(to.length)) s.resize(to.length, '\0');
        return Val::B(s);
      }
      if (IsIntType(f)) {
        // The value's bytes big-endian; a shorter type keeps the rightmost, and binary(n) of more
        // bytes gets zeros in front.
        std::string s;
        int n = f == TypeId::BigInt ? 8 : f == TypeId::Int ? 4 : f == TypeId::SmallInt ? 2 : 1;
        for (int k = n - 1; k >= 0; k--) s.push_back(static_cast<char>((v.i >> (8 * k)) & 0xff));
        // As an example, int 258 is the bytes 00 00 01 02: varbinary(2) keeps 01 02, and binary(6)
        // puts two more zero bytes in front.
        if (to.length > 0 && s.size() > static_cast<size_t>(to.length)) s.erase(0, s.size() - to.length);
        if (t == TypeId::Binary && to.length > 0 && s.size() < static_cast<size_t>(to.length))
          s.insert(0, to.length - s.size(), '\0');
        return Val::B(s);
      }
      Fail(529, fmt::format("Explicit conversion from data type {} to {} is not allowed.", BaseTypeName(f), BaseTypeName(t)), true);
    }
    Fail(529, fmt::format("Explicit conversion from data type {} to {} is not allowed.", BaseTypeName(f), BaseTypeName(t)), true);
  } catch (const SqlError&) {
    // Covers the errors of every helper called above as well, since they all throw SqlError.
    if (tryMode) return Val::N();
    throw;
  }
}

// ---------------------------------------------------------------- names

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Doubles the quote character inside the text, so it cannot end the literal early: it's becomes
// 'it''s'. QuoteId and QuoteText differ just in the quote they pass.
static std::string quoted(std::string_view s, char q) {
  std::string r(1, q);
  for (char c : s) {
    if (c == q) r += q;
    r += c;
  }
  return r + q;
}

std::string QuoteId(std::string_view id) { return quoted(id, '"'); }
std::string QuoteText(std::string_view s) { return quoted(s, '\''); }

// CiCompare ignores blanks at the end, so the lengths are compared too: "a" and "a " are different
// names here, though equal as values.
bool SameName(std::string_view a, std::string_view b) { return CiCompare(a, b) == 0 && Utf8Length(a) == Utf8Length(b); }

// ---------------------------------------------------------------- wire

Value ToWire(const Val& v, const SqlType& t) {
  Value w;
  if (v.null()) return w;
  w.null = false;
  if (IsIntType(t.id)) {
    w.i = v.k == Val::Real ? static_cast<int64_t>(v.f) : v.k == Val::Text ? std::atoll(v.s.c_str()) : v.i;
    if (t.id == TypeId::Bit) w.i = w.i ? 1 : 0;
  } else if (t.id == TypeId::Float || t.id == TypeId::Real) {
    w.f = v.k == Val::Int ? static_cast<double>(v.i) : v.f;
  } else if (IsExactNum(t.id)) {
    // A real is brought to the type's scale and rounded here: 1.5 at scale 2 becomes 150. The
    // other kinds are scaled already.
    w.dec = v.k == Val::Real ? static_cast<__int128>(std::llround(v.f * Pow10(t.scale))) : DecOf(v);
  } else if (IsDateType(t.id)) {
    DateTimeParts p;
    if (StoredToParts(v.s, t.id, &p)) {
      w.days = p.days;
      w.nanos = p.nanos;
      w.offsetMinutes = static_cast<int16_t>(p.offset);
    }
  } else if (v.k == Val::Int) {
    w.s = std::to_string(v.i);
  } else if (v.k == Val::Real) {
    w.s = FloatText(v.f);
  } else {
    w.s = v.s;
  }
  return w;
}

// The reverse of ToWire: parameters from the client take the same storage form as values in
// tables, so the two can be compared. Lengths and ranges are not checked here; that is left to
// Convert.
Val FromWire(const Value& w, const SqlType& t) {
  if (w.null) return Val::N();
  if (IsIntType(t.id)) return Val::I(w.i);
  if (t.id == TypeId::Float || t.id == TypeId::Real) return Val::R(w.f);
  if (IsExactNum(t.id)) return DecVal(w.dec);
  if (IsDateType(t.id)) {
    DateTimeParts p;
    p.days = w.days;
    p.nanos = w.nanos;
    p.offset = w.offsetMinutes;
    return Val::T(PartsToStored(p, t.id));
  }
  if (t.id == TypeId::UniqueIdentifier) {
    auto g = normGuid(w.s);
    // A guid is brought to upper case like those from Convert. One that cannot be read as a guid
    // is passed on as it came, without an error.
    return Val::T(g ? *g : w.s);
  }
  if (t.id == TypeId::Binary || t.id == TypeId::VarBinary) return Val::B(w.s);
  return Val::T(w.s);
}

}  // namespace sqlstandin::engine
