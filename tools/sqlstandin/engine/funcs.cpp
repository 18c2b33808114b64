/*
 * Gives a SQLite connection the scalar functions, collations and aggregates that make it answer as
 * T-SQL does. RegisterFunctions installs them under tsql_ names, and a typical call reads its
 * sqlite3_value arguments, answers NULL for a NULL, computes, and sets one result on the context.
 * A failure travels as a SqlError packed into SQLite's error text, which DecodeFunctionError
 * unpacks again. Exact numbers are passed as unscaled 128-bit integers, stored as INTEGER or as a
 * 16-byte blob, and dates as text. Session state comes from SessionLanguage() and from the
 * FunctionHost pointer handed to SQLite, which must stay valid while the functions can be called.
 */
#include "funcs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace sqlstandin::engine {

namespace {

// Text and blobs are copied with their byte count, so embedded zero bytes survive and the Val can
// be kept after the callback returns, as stringAggStep does with its sort keys. The default case
// is SQLite's NULL.
Val arg(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Val::I(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Val::R(sqlite3_value_double(v));
    case SQLITE_TEXT:
      return Val::T(std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v)));
    case SQLITE_BLOB:
      return Val::B(std::string(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)));
    default: return Val::N();
  }
}

// The reverse of arg(). SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed
// because the value is usually a local of the function that is about to return.
void result(sqlite3_context* c, const Val& v) {
  switch (v.k) {
    case Val::Null: sqlite3_result_null(c); break;
    case Val::Int: sqlite3_result_int64(c, v.i); break;
    case Val::Real: sqlite3_result_double(c, v.f); break;
    case Val::Text: sqlite3_result_text(c, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case Val::Blob: sqlite3_result_blob(c, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
  }
}

// SQLite lets a function report only a text, so number and batch flag go in front of it. Error
// 8134 that does not abort the batch becomes "#8134#0#Divide by zero error encountered.". The
// message stands last, so it may contain '#' itself. DecodeFunctionError reads this layout, and
// the two must change together.
void error(sqlite3_context* c, const SqlError& e) {
  std::string t = fmt::format("#{}#{}#{}", e.msg.number, e.abortsBatch ? 1 : 0, e.msg.text);
  sqlite3_result_error(c, t.c_str(), static_cast<int>(t.size()));
}

// A NULL comes back as an empty string, so callers for whom the two differ must test isNull first.
// The pointer is fetched before the length because fetching it may convert a number to text, and
// the length has to be that of the converted form.
std::string text(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_value_bytes(v)) : std::string();
}
bool isNull(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL; }

using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);

// Wraps a function body so that SqlError becomes a SQLite error.
template <class F>
void guarded(sqlite3_context* c, F&& f) {
  // No exception may unwind through SQLite's C frames, so code that can throw has to run in here.
  // SqlError is caught first to keep its number. Another std::exception reaches SQLite as its bare
  // message, without the leading '#' fields.
  try {
    f();
  } catch (const SqlError& e) {
    error(c, e);
  } catch (const std::exception& e) {
    sqlite3_result_error(c, e.what(), -1);
  }
}

// Works without an overflow check: n may be at most 38, since 10^38 still fits a signed 128-bit
// integer and 10^39 does not. Zero or a negative n gives 1.
__int128 p10(int n) {
  __int128 r = 1;
  for (int i = 0; i < n; i++) r *= 10;
  return r;
}

// Takes `drop` decimal digits off, rounding halves away from zero. 12345 with drop 2 leaves
// quotient 123 and remainder 45, and 90 < 100 keeps 123; 12350 has remainder 50, and 100 >= 100
// makes it 124; -12350 gives -124. A negative drop appends zeros instead, so 15 with drop -1 is
// 150.
__int128 roundDrop(__int128 v, int drop) {
  if (drop <= 0) return v * p10(-drop);
  __int128 p = p10(drop), q = v / p, r = v % p;
  if (r < 0) r = -r;
  if (r * 2 >= p) q += v < 0 ? -1 : 1;
  return q;
}

// Narrows to 64 bits or throws 8115. tsql_round uses it for types that are not exact numerics,
// whose result has no precision to be checked against.
int64_t checked(__int128 v) {
  if (v > INT64_MAX || v < INT64_MIN)
    throw SqlError(8115, "Arithmetic overflow error converting expression to data type numeric.");
  return static_cast<int64_t>(v);
}

const char* kNumericOverflow = "Arithmetic overflow error converting expression to data type numeric.";

// An exact number in either storage form; false for NULL.
bool decArg(sqlite3_value* v, Int128* out) {
  // The storage class decides how the number is read. On NULL the output is left untouched, so a
  // caller must test the return value or have ruled out NULL before. A REAL, a text or a blob that
  // does not decode ends in error 8115, which means the call belongs inside guarded().
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: *out = sqlite3_value_int64(v); return true;
    case SQLITE_NULL: return false;
    case SQLITE_BLOB:
      if (DecFromBlob(std::string_view(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)), out))
        return true;
      break;
    default: break;
  }
  // SQLite's own arithmetic leaves a REAL when it leaves 64 bits
  throw SqlError(8115, kNumericOverflow);
}

// Writes the form that decArg reads. A value that fits 64 bits is an INTEGER and only a larger one
// becomes a blob, 9223372036854775808 being the first positive one, so a number has a single
// storage form here.
void decResult(sqlite3_context* c, Int128 x) {
  if (x >= INT64_MIN && x <= INT64_MAX) return sqlite3_result_int64(c, static_cast<int64_t>(x));
  std::string b = DecBlob(x);
  sqlite3_result_blob(c, b.data(), 16, SQLITE_TRANSIENT);
}

// The range a result must keep: a precision of 1 to 38 digits, or 0 for money (64 bits).
void checkRange(Int128 x, int precision, const char* text = kNumericOverflow) {
  // x is the unscaled integer, so precision counts the digits on both sides of the decimal point.
  // The failure is thrown, and callers therefore run inside guarded().
  bool ok = precision <= 0 ? x >= INT64_MIN && x <= INT64_MAX : DecFits(x, precision);
  if (!ok) throw SqlError(8115, text);
}

// `by` counts decimal digits: positive multiplies by a power of ten, negative rounds digits off.
// Turns a failed DecRescale into error 8115 so that callers need not test for it.
Int128 rescaleOrFail(Int128 x, int by) {
  Int128 r;
  if (!DecRescale(x, by, &r)) throw SqlError(8115, kNumericOverflow);
  return r;
}

// SUM over exact numbers in 128 bits (a window may take rows out again). SQLite hands out the
// state zeroed and only 8-byte aligned, less than a 128-bit integer needs, so the sum is kept as
// bytes and copied in and out.
struct DecSum {
  // An all-zero state is a valid start, sum 0 over no rows, so no constructor has to run on
  // SQLite's memory. n counts the non-NULL rows now in the sum and tells a sum of 0 from a sum of
  // nothing.
  unsigned char bytes[sizeof(Int128)];
  int64_t n;
  Int128 sum() const {
    Int128 v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
  void setSum(Int128 v) { std::memcpy(bytes, &v, sizeof v); }
};
// NULL rows change neither sum nor count. The addition is checked before anything is stored, so a
// failing row leaves the state as it was. The running sum may pass 38 digits here and come back,
// because decSumValue applies that limit only when a result is asked for.
void decSumStep(sqlite3_context* c, int, sqlite3_value** v) {
  auto* a = static_cast<DecSum*>(sqlite3_aggregate_context(c, sizeof(DecSum)));
  if (!a) return sqlite3_result_error_nomem(c);
  guarded(c, [&] {
    Int128 x;
    if (!decArg(v[0], &x)) return;
    Int128 sum;
    if (__builtin_add_overflow(a->sum(), x, &sum)) throw SqlError(8115, kNumericOverflow);
    a->setSum(sum);
    a->n++;
  });
}
// Takes a row out when it leaves a window frame. It must skip exactly the rows that decSumStep
// skips: a NULL added nothing to sum or count, so it may take nothing away.
void decSumInverse(sqlite3_context* c, int, sqlite3_value** v) {
  auto* a = static_cast<DecSum*>(sqlite3_aggregate_context(c, sizeof(DecSum)));
  if (!a) return sqlite3_result_error_nomem(c);
  guarded(c, [&] {
    Int128 x;
    if (!decArg(v[0], &x)) return;
    a->setSum(a->sum() - x);
    a->n--;
  });
}
// Registered both as the final and as the current-value callback, so it must neither change nor
// release the state: SQLite can ask for a value in mid-window and go on stepping. Size 0 asks for
// the state without allocating it. A missing state or a count of 0 gives NULL, as SUM over no
// values does.
void decSumValue(sqlite3_context* c) {
  auto* a = static_cast<DecSum*>(sqlite3_aggregate_context(c, 0));
  if (!a || a->n == 0) return sqlite3_result_null(c);
  guarded(c, [&] {
    checkRange(a->sum(), kMaxDecPrecision);
    decResult(c, a->sum());
  });
}

std::u32string u32(sqlite3_value* v) { return Utf8ToU32(text(v)); }

std::string blob(sqlite3_value* v) {
  const void* p = sqlite3_value_blob(v);
  return p ? std::string(static_cast<const char*>(p), sqlite3_value_bytes(v)) : std::string();
}

// Encodes each code point as 16-bit units, low byte first, with a surrogate pair from 0x10000 up.
// For U+1F600 the offset is 0xF600: its upper bits give 0xD83D, its low ten bits 0xDE00, and the
// bytes come out as 3D D8 00 DE.
std::string utf16Le(const std::string& utf8) {
  std::string out;
  for (char32_t ch : Utf8ToU32(utf8)) {
    auto unit = [&](uint32_t u) {
      out.push_back(static_cast<char>(u & 0xff));
      out.push_back(static_cast<char>(u >> 8));
    };
    if (ch >= 0x10000) {
      unit(0xD800 + ((ch - 0x10000) >> 10));
      unit(0xDC00 + ((ch - 0x10000) & 0x3FF));
    } else {
      unit(ch);
    }
  }
  return out;
}

// The value a lax JSON path names ("$", then ".name", ".\"name\"" or "[n]" steps); null when the
// path leads nowhere. A path of another form is refused as SQL Server refuses it.
const nlohmann::json* jsonPath(const nlohmann::json& root, std::string path) {
  // Walks the path one step at a time with `at` on the current node: "$.a[1]" on {"a":[10,20]}
  // goes to the array and then to 20. The returned pointer lies inside root, so the parsed
  // document must outlive it. The errors are thrown, which calls for guarded().
  if (path.rfind("strict ", 0) == 0) throw SqlError(40000, "The stand-in SQL Server does not support strict JSON paths.");
  if (path.rfind("lax ", 0) == 0) path = path.substr(4);
  auto bad = [&] { return SqlError(13607, "JSON path is not properly formatted."); };
  if (path.empty() || path[0] != '$') throw bad();
  const nlohmann::json* at = &root;
  size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '.') {
      std::string key;
      i++;
      // Quotes let a key hold '.' or '['. The text up to the next quote is taken as it stands,
      // without escapes.
      if (i < path.size() && path[i] == '"') {
        size_t end = path.find('"', i + 1);
        if (end == std::string::npos) throw bad();
        key = path.substr(i + 1, end - i - 1);
        i = end + 1;
      } else {
        while (i < path.size() && path[i] != '.' && path[i] != '[') key += path[i++];
        if (key.empty()) throw bad();
      }
      // A step that does not fit the data ends the walk at once with null, so the part of the path
      // behind it is not checked for form any more.
      if (!at->is_object() || !at->contains(key)) return nullptr;
      at = &(*at)[key];
    } else if (path[i] == '[') {
      size_t end = path.find(']', i);
      if (end == std::string::npos || end == i + 1) throw bad();
      std::string digits = path.substr(i + 1, end - i - 1);
      // Letting nothing but digits through means stoul cannot meet a sign or a blank, so a
      // negative index is a malformed path and not a missing element.
      if (digits.find_first_not_of("0123456789") != std::string::npos) throw bad();
      size_t n = std::stoul(digits);
      if (!at->is_array() || n >= at->size()) return nullptr;
      at = &(*at)[n];
      i = end + 1;
    } else {
      throw bad();
    }
  }
  return at;
}
void resultText(sqlite3_context* c, const std::string& s) {
  sqlite3_result_text(c, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Lower-cases one code point and keeps only the first code point of the outcome. One in, one out
// keeps positions in the folded text equal to those in the original, which findCi relies on.
char32_t fold(char32_t c) {
  auto s = Utf8Lower(U32ToUtf8(std::u32string(1, c)));
  auto u = Utf8ToU32(s);
  return u.empty() ? c : u[0];
}

// case-insensitive search in code points; 0-based index or npos
size_t findCi(const std::u32string& hay, const std::u32string& needle, size_t from) {
  // An empty needle is never found, and a `from` beyond the end finds nothing either. The loop
  // bound is written as a sum because hay.size() - needle.size() would wrap around when the needle
  // is the longer one.
  if (needle.empty()) return std::u32string::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); i++) {
    size_t k = 0;
    while (k < needle.size() && fold(hay[i + k]) == fold(needle[k])) k++;
    if (k == needle.size()) return i;
  }
  return std::u32string::npos;
}

// LTRIM, RTRIM and TRIM: blanks, or the characters given as the second argument.
void trimText(sqlite3_context* c, int n, sqlite3_value** v, bool left, bool right) {
  // The second argument is a set of characters, not a prefix or suffix: trimming 'x' and 'y' off
  // "xyabyx" leaves "ab". Without it, or when it is NULL, the set is the blank alone. The a < b
  // tests stop the two ends from crossing when the whole text is trimmed away.
  if (isNull(v[0])) return sqlite3_result_null(c);
  auto s = u32(v[0]);
  std::u32string chars = n > 1 && !isNull(v[1]) ? u32(v[1]) : std::u32string(U" ");
  size_t a = 0, b = s.size();
  if (left)
    while (a < b && chars.find(s[a]) != std::u32string::npos) a++;
  if (right)
    while (b > a && chars.find(s[b - 1]) != std::u32string::npos) b--;
  resultText(c, U32ToUtf8(s.substr(a, b - a)));
}

// SQLite hands over byte lengths and no terminator, hence the string views. An index built with a
// collation is stored in its order, so changing how CiCompare or CsCompare orders text makes
// existing indexes on such columns wrong.
int ciCollate(void*, int na, const void* a, int nb, const void* b) {
  return CiCompare(std::string_view(static_cast<const char*>(a), na), std::string_view(static_cast<const char*>(b), nb));
}
int csCollate(void*, int na, const void* a, int nb, const void* b) {
  return CsCompare(std::string_view(static_cast<const char*>(a), na), std::string_view(static_cast<const char*>(b), nb));
}

// A parsed date-time taken apart. ns is the time of day in nanoseconds since midnight, not merely
// the fraction of a second.
struct DateBits {
  int y, m, d;
  int64_t ns;
  int off;
};
// False means NULL and leaves the output untouched. Text that does not parse throws 241, so
// callers run this inside guarded().
bool dateBits(sqlite3_value* v, DateBits* out) {
  if (isNull(v)) return false;
  auto p = ParseDateTimeText(text(v));
  if (!p) throw SqlError(241, "Conversion failed when converting date and/or time from character string.");
  CivilFromDays(p->days, &out->y, &out->m, &out->d);
  out->ns = p->nanos;
  out->off = p->offset;
  return true;
}

// Brings the spellings of a date part to the one upper-case name that the date functions compare
// with. Some short forms mislead: M is the month while N is the minute, Y is the day of the year,
// and W is the weekday while WK and WW are the week. An unknown part throws 155.
std::string partName(std::string p) {
  for (auto& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (p == "YY" || p == "YYYY" || p == "YEAR") return "YEAR";
  if (p == "QQ" || p == "Q" || p == "QUARTER") return "QUARTER";
  if (p == "MM" || p == "M" || p == "MONTH") return "MONTH";
  if (p == "DY" || p == "Y" || p == "DAYOFYEAR") return "DAYOFYEAR";
  if (p == "DD" || p == "D" || p == "DAY") return "DAY";
  if (p == "WK" || p == "WW" || p == "WEEK") return "WEEK";
  if (p == "DW" || p == "W" || p == "WEEKDAY") return "WEEKDAY";
  if (p == "HH" || p == "HOUR") return "HOUR";
  if (p == "MI" || p == "N" || p == "MINUTE") return "MINUTE";
  if (p == "SS" || p == "S" || p == "SECOND") return "SECOND";
  if (p == "MS" || p == "MILLISECOND") return "MILLISECOND";
  if (p == "MCS" || p == "MICROSECOND") return "MICROSECOND";
  if (p == "NS" || p == "NANOSECOND") return "NANOSECOND";
  if (p == "ISO_WEEK" || p == "ISOWK" || p == "ISOWW") return "ISO_WEEK";
  throw SqlError(155, fmt::format("'{}' is not a recognized datepart option.", p));
}

// m indexes the table unchecked, so it must be 1 to 12 before the call. 2000 and 2024 have a 29
// February, 1900 does not.
int daysIn(int y, int m) {
  static const int md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return md[m - 1];
}

std::string fmtStored(int32_t days, int64_t ns, TypeId t, int off = 0) {
  DateTimeParts p;
  p.days = days;
  p.nanos = ns;
  p.offset = off;
  return PartsToStored(p, t);
}

const char* kMonthNames[] = {"January", "February", "March", "April", "May", "June", "July",
                             "August", "September", "October", "November", "December"};
const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Day 0 is 0001-01-01, and (0 + 1) % 7 + 1 = 2 is its Monday. Adding 7 before the second % keeps
// the result within 1 to 7 for negative day numbers, because % in C++ keeps the sign of its left
// side.
int sundayFirst(int32_t days) {  // 1 = Sunday
  // 0001-01-01 was a Monday
  return static_cast<int>(((days + 1) % 7 + 7) % 7) + 1;
}
// The day of the week counted from the session language's first day (DATEFIRST).
int weekday(int32_t days) {
  // With dateFirst 7 a Sunday, 7 counted from Monday, gives (7 - 7) + 1 = 1, and a Monday gives 1
  // - 7 = -6, brought to 1 by the added 7, and so 2.
  int mondayFirst = (sundayFirst(days) + 5) % 7 + 1;  // Monday = 1 ... Sunday = 7
  return ((mondayFirst - SessionLanguage().dateFirst) % 7 + 7) % 7 + 1;
}

// DATEPART of a date-time text.
int64_t datePart(const std::string& part, const std::string& value) {
  // `part` must already be a name from partName: the chain below ends without a test, so whatever
  // matches none of its names is answered as nanoseconds.
  auto p = ParseDateTimeText(value);
  if (!p) throw SqlError(241, "Conversion failed when converting date and/or time from character string.");
  int y, m, d;
  CivilFromDays(p->days, &y, &m, &d);
  int64_t secs = p->nanos / 1000000000LL;
  if (part == "YEAR") return y;
  if (part == "QUARTER") return (m - 1) / 3 + 1;
  if (part == "MONTH") return m;
  if (part == "DAY") return d;
  if (part == "DAYOFYEAR") return p->days - DaysFromCivil(y, 1, 1) + 1;
  if (part == "WEEKDAY") return weekday(p->days);
  if (part == "WEEK") {
    // Week 1 starts on 1 January whatever its weekday, and a new week starts on the session's
    // first day. In 2024 that date is a Monday, weekday 2 when weeks start on Sunday: 6 January
    // gives (5 + 2 - 1) / 7 + 1 = 1 and 7 January gives 7 / 7 + 1 = 2.
    int32_t jan1 = DaysFromCivil(y, 1, 1);
    return (p->days - jan1 + weekday(jan1) - 1) / 7 + 1;
  }
  if (part == "ISO_WEEK") {
    // An ISO week belongs to the year that holds its Thursday, so the count is made from that
    // Thursday. For Friday 2021-01-01 wd is 4 and the Thursday is 2020-12-31, day 365 of its year
    // counted from 0: 365 / 7 + 1 = 53.
    int wd = (sundayFirst(p->days) + 5) % 7;  // Monday = 0
    int32_t thursday = p->days - wd + 3;
    int ty, tm, td;
    CivilFromDays(thursday, &ty, &tm, &td);
    return (thursday - DaysFromCivil(ty, 1, 1)) / 7 + 1;
  }
  if (part == "HOUR") return secs / 3600;
  if (part == "MINUTE") return secs / 60 % 60;
  if (part == "SECOND") return secs % 60;
  // The fractional parts overlap and do not follow on from each other: a fraction of .123456789
  // gives millisecond 123, microsecond 123456 and nanosecond 123456789.
  if (part == "MILLISECOND") return p->nanos / 1000000 % 1000;
  if (part == "MICROSECOND") return p->nanos / 1000 % 1000000;
  return p->nanos % 1000000000LL;
}

// isDec picks the input: dec with its scale for exact numbers, which thus never pass through a
// double, or v for floats. An empty format gives the plain number. One of six letters with at most
// two digits behind it is a standard format, and the rest is read as a custom pattern.
std::string formatNumber(double v, __int128 dec, int scale, bool isDec, const std::string& f) {
  // .NET standard formats N, F, D, P, C (culture invariant-ish: en-US)
  auto group = [](std::string ip) {
    // The sign is put aside first, since it would count as a digit: "-123" would otherwise become
    // "-,123". A comma goes in wherever a multiple of three digits is left, so 1234567 gets one
    // before the 2 and one before the 5.
    bool neg = !ip.empty() && ip[0] == '-';
    if (neg) ip.erase(0, 1);
    std::string out;
    for (size_t k = 0; k < ip.size(); k++) {
      if (k && (ip.size() - k) % 3 == 0) out.push_back(',');
      out.push_back(ip[k]);
    }
    return (neg ? "-" : "") + out;
  };
  auto fixed = [&](int digits) {
    if (isDec) {
      // Scale minus wanted digits is the number of digits to drop. 1.5 held as 15 with scale 1 and
      // two digits wanted gives -1, so roundDrop widens it to 150, which is 1.50.
      __int128 r = roundDrop(dec, scale - digits);
      return DecimalText(r, digits);
    }
    return fmt::format("{:.{}f}", v, digits);
  };
  if (f.empty()) return isDec ? DecimalText(dec, scale) : FloatText(v);
  char k = static_cast<char>(std::toupper(static_cast<unsigned char>(f[0])));
  bool standard = f.size() <= 3 && std::all_of(f.begin() + 1, f.end(), ::isdigit);
  if (standard && (k == 'N' || k == 'F' || k == 'D' || k == 'P' || k == 'C' || k == 'G')) {
    // The number after the letter means decimals for N, F, P and C, with 2 as the default. For D
    // it is the least count of digits, by default 0.
    int digits = f.size() > 1 ? std::atoi(f.c_str() + 1) : (k == 'D' ? 0 : k == 'G' ? -1 : 2);
    if (k == 'G') return isDec ? DecimalText(dec, scale) : FloatText(v);
    if (k == 'D') {
      // Zeros are added after the sign is taken off, so -42 with D5 is "-00042" and the sign does
      // not count towards the width.
      std::string s = fixed(0);
      bool neg = s[0] == '-';
      if (neg) s.erase(0, 1);
      while (static_cast<int>(s.size()) < digits) s = "0" + s;
      return (neg ? "-" : "") + s;
    }
    if (k == 'P') {
      // Both inputs are multiplied, though `fixed` reads only the one isDec selects. 0.1234 held
      // as 1234 with scale 4 becomes 123400; P1 drops three digits and leaves 123, written "12.3
      // %".
      v *= 100;
      dec *= 100;
      std::string s = fixed(digits);
      auto dot = s.find('.');
      return group(s.substr(0, dot)) + (dot == std::string::npos ? "" : s.substr(dot)) + " %";
    }
    std::string s = fixed(digits);
    if (k == 'F') return s;
    auto dot = s.find('.');
    std::string r = group(s.substr(0, dot)) + (dot == std::string::npos ? "" : s.substr(dot));
    if (k == 'C') {
      if (r[0] == '-') return "-$" + r.substr(1);
      return "$" + r;
    }
    return r;
  }
  // custom: #,##0.00 and the like
  bool grouping = f.find(',') != std::string::npos;
  // Custom pattern: the '0' and '#' after the point set the most decimals shown, and the '0' that
  // come first among them the fewest. "#,##0.0#" allows two and needs one, so 1234.567 becomes
  // 1,234.57 and 1234.50 becomes 1,234.5. A comma anywhere in the pattern turns grouping on.
  auto dot = f.find('.');
  int digits = 0;
  if (dot != std::string::npos)
    for (size_t i = dot + 1; i < f.size() && (f[i] == '0' || f[i] == '#'); i++) digits++;
  int minDigits = 0;
  if (dot != std::string::npos)
    for (size_t i = dot + 1; i < f.size() && f[i] == '0'; i++) minDigits++;
  std::string s = fixed(digits);
  auto sdot = s.find('.');
  std::string ip = s.substr(0, sdot), fp = sdot == std::string::npos ? "" : s.substr(sdot + 1);
  while (static_cast<int>(fp.size()) > minDigits && !fp.empty() && fp.back() == '0') fp.pop_back();
  if (grouping) ip = group(ip);
  return fp.empty() ? ip : ip + "." + fp;
}

// "d" and "D" alone are whole formats; in a longer pattern the same letters are pieces. `days`
// must be the day number of the date in b, since the weekday names are worked out from it.
std::string formatDate(const DateBits& b, int32_t days, const std::string& f) {
  if (f == "d") return fmt::format("{}/{}/{}", b.m, b.d, b.y);
  if (f == "D") return fmt::format("{}, {} {}, {}", kDayNames[sundayFirst(days) - 1], kMonthNames[b.m - 1], b.d, b.y);
  std::string r;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    // A run of one letter is one piece and n is its length, so "yyyy-MM-dd" is read as yyyy, -,
    // MM, -, dd. Letter case counts: M is the month and m the minute.
    size_t n = 1;
    while (i + n < f.size() && f[i + n] == c) n++;
    int64_t secs = b.ns / 1000000000LL;
    int hh = static_cast<int>(secs / 3600), mi = static_cast<int>(secs / 60 % 60), ss = static_cast<int>(secs % 60);
    switch (c) {
      case 'y': r += n == 2 ? fmt::format("{:02}", b.y % 100) : n == 1 ? std::to_string(b.y % 100) : fmt::format("{:04}", b.y); break;
      case 'M':
        r += n >= 4 ? kMonthNames[b.m - 1] : n == 3 ? std::string(kMonthNames[b.m - 1]).substr(0, 3)
                                           : n == 2 ? fmt::format("{:02}", b.m) : std::to_string(b.m);
        break;
      case 'd':
        r += n >= 4 ? kDayNames[sundayFirst(days) - 1] : n == 3 ? std::string(kDayNames[sundayFirst(days) - 1]).substr(0, 3)
                                                   : n == 2 ? fmt::format("{:02}", b.d) : std::to_string(b.d);
        break;
      case 'H': r += n >= 2 ? fmt::format("{:02}", hh) : std::to_string(hh); break;
      case 'h': {
        // On the 12-hour clock hours 0 and 12 both show as 12, and 13 shows as 1.
        int h12 = hh % 12 == 0 ? 12 : hh % 12;
        r += n >= 2 ? fmt::format("{:02}", h12) : std::to_string(h12);
        break;
      }
      case 'm': r += n >= 2 ? fmt::format("{:02}", mi) : std::to_string(mi); break;
      case 's': r += n >= 2 ? fmt::format("{:02}", ss) : std::to_string(ss); break;
      case 'f': {
        // The fraction is written with nine digits and then cut, not rounded, to at most seven.
        // 12300000 ns is "012300000", and "fff" shows 012.
        std::string fr = fmt::format("{:09}", b.ns % 1000000000LL);
        r += fr.substr(0, std::min<size_t>(n, 7));
        break;
      }
      case 't': r += hh < 12 ? (n == 1 ? "A" : "AM") : (n == 1 ? "P" : "PM"); break;
      case '\'': {
        // Quoted text is copied without its quotes. n is set anew to reach past the closing quote,
        // replacing the run length found above. When no closing quote follows, the rest of the
        // pattern is taken as text and i passes the end, which stops the loop.
        size_t j = i + 1;
        while (j < f.size() && f[j] != '\'') r += f[j++];
        n = j - i + 1;
        break;
      }
      case '\\':
        if (i + 1 < f.size()) r += f[i + 1];
        n = 2;
        break;
      default: r.append(n, c);
    }
    i += n;
  }
  return r;
}

// ---------------------------------------------------------------- aggregates

struct StringAgg {
  // One row of STRING_AGG: its text and its sort keys. Rows are collected and joined only at the
  // end, because the order is not known before the last one has arrived. desc and textKey hold one
  // flag per key, in the same order as Item::keys.
  struct Item {
    std::string v;
    std::vector<Val> keys;
  };
  std::vector<Item> items;
  std::string sep;
  std::vector<int> desc, textKey;
  bool any = false;
};

void stringAggStep(sqlite3_context* c, int n, sqlite3_value** v) {
  // SQLite's state holds just a pointer, because SQLite zeroes and frees that memory without
  // running constructors or destructors, which the vectors and strings need. The first row creates
  // the object and stringAggFinal deletes it.
  auto** pp = static_cast<StringAgg**>(sqlite3_aggregate_context(c, sizeof(StringAgg*)));
  if (!pp) return;
  if (!*pp) *pp = new StringAgg();
  StringAgg& a = **pp;
  // A NULL value is left out altogether and so brings no separator with it. If the whole group is
  // NULL, `any` stays false and the result is NULL.
  if (isNull(v[0])) return;
  a.sep = text(v[1]);
  StringAgg::Item it;
  it.v = text(v[0]);
  a.desc.clear();
  a.textKey.clear();
  for (int k = 2; k + 2 < n + 0 || k + 2 == n; k += 3) {
    if (k + 2 >= n + 0 && k + 2 != n - 0) {}
    if (k + 2 > n - 1 + 0 && k + 2 != n - 1) {}
    if (k + 2 >= n) break;
    // From v[2] on the arguments come in threes: a sort key, a flag for descending order and a
    // flag for a text key. The flags are read again with each row, which is why both lists are
    // cleared above.
    it.keys.push_back(arg(v[k]));
    a.desc.push_back(sqlite3_value_int(v[k + 1]));
    a.textKey.push_back(sqlite3_value_int(v[k + 2]));
  }
  a.items.push_back(std::move(it));
  a.any = true;
}

// Orders two sort keys as negative, zero or positive, with NULL before everything else. Two
// integers are compared as integers, because doubles cannot tell 9007199254740993 from
// 9007199254740992; an integer against a float is compared as doubles.
int cmpVal(const Val& x, const Val& y, bool textKey) {
  if (x.null() || y.null()) return x.null() == y.null() ? 0 : x.null() ? -1 : 1;
  if (textKey || (x.k == Val::Text && y.k == Val::Text)) return CiCompare(x.s, y.s);
  if (x.k == Val::Blob && y.k == Val::Blob) return x.s < y.s ? -1 : x.s > y.s ? 1 : 0;  // keys of wide decimals
  double a = x.k == Val::Int ? static_cast<double>(x.i) : x.f, b = y.k == Val::Int ? static_cast<double>(y.i) : y.f;
  if (x.k == Val::Int && y.k == Val::Int) return x.i < y.i ? -1 : x.i > y.i ? 1 : 0;
  return a < b ? -1 : a > b ? 1 : 0;
}

void stringAggFinal(sqlite3_context* c) {
  auto** pp = static_cast<StringAgg**>(sqlite3_aggregate_context(c, 0));
  if (!pp || !*pp) {
    sqlite3_result_null(c);
    return;
  }
  StringAgg& a = **pp;
  if (!a.any) {
    sqlite3_result_null(c);
  } else {
    // A stable sort keeps rows with equal keys in the order they came, and without keys it leaves
    // that order alone. For a descending key the test is turned round but stays strict, as
    // std::stable_sort requires: equal rows must not count as less.
    std::stable_sort(a.items.begin(), a.items.end(), [&](const StringAgg::Item& x, const StringAgg::Item& y) {
      for (size_t k = 0; k < x.keys.size(); k++) {
        int r = cmpVal(x.keys[k], y.keys[k], a.textKey[k]);
        if (r) return a.desc[k] ? r > 0 : r < 0;
      }
      return false;
    });
    std::string out;
    for (size_t i = 0; i < a.items.size(); i++) {
      if (i) out += a.sep;
      out += a.items[i].v;
    }
    resultText(c, out);
  }
  // SQLite releases only the memory that holds the pointer, so the object itself has to be deleted
  // here, in the NULL case too.
  delete *pp;
  *pp = nullptr;
}

// Running state for the variance: the mean so far and m2, the sum of squared distances from it.
// SQLite's zeroed memory matches the initial values, so it is used without construction. n is a
// double since it serves only in floating-point arithmetic.
struct Stat {
  double n = 0, mean = 0, m2 = 0;
};
void statStep(sqlite3_context* c, int, sqlite3_value** v) {
  auto* s = static_cast<Stat*>(sqlite3_aggregate_context(c, sizeof(Stat)));
  if (!s || isNull(v[0])) return;
  double x = sqlite3_value_double(v[0]);
  s->n++;
  // The mean is updated between the two uses of x, and m2 needs both distances, from the old mean
  // and from the new one. For 2 and then 4: d = 2, the mean goes from 2 to 3, and m2 grows by 2 *
  // (4 - 3) = 2. No row has to be stored for this.
  double d = x - s->mean;
  s->mean += d / s->n;
  s->m2 += d * (x - s->mean);
}
// kind 0 is STDEV, 1 STDEVP, 2 VAR and 3 VARP. The sample forms, 0 and 2, divide by n - 1 and
// therefore give NULL for a single row. For the values 2 and 4, m2 is 2, so VAR is 2 / 1 = 2 and
// VARP is 2 / 2 = 1.
template <int kind>
void statFinal(sqlite3_context* c) {
  auto* s = static_cast<Stat*>(sqlite3_aggregate_context(c, 0));
  if (!s || s->n == 0 || ((kind == 0 || kind == 2) && s->n < 2)) {
    sqlite3_result_null(c);
    return;
  }
  double var = (kind == 0 || kind == 2) ? s->m2 / (s->n - 1) : s->m2 / s->n;
  sqlite3_result_double(c, kind < 2 ? std::sqrt(var) : var);
}

}  // namespace

// Undoes the packing of error(). False means the text is not of that form, for instance one of
// SQLite's own messages, and leaves *out alone. atoi stops at the next '#', and all that follows
// the third '#' is the message. Only number, batch flag and text survive the trip.
bool DecodeFunctionError(const char* t, SqlError* out) {
  if (!t || t[0] != '#') return false;
  const char* p = t + 1;
  int num = std::atoi(p);
  const char* q = std::strchr(p, '#');
  if (!q) return false;
  int batch = std::atoi(q + 1);
  const char* r = std::strchr(q + 1, '#');
  if (!r) return false;
  *out = SqlError(num, r + 1, 16, 1, batch != 0);
  return true;
}

void RegisterFunctions(sqlite3* db, FunctionHost* host) {
  // Functions and collations belong to one connection, so this has to run on each connection
  // before it executes SQL that names them.
  sqlite3_create_collation(db, "tsql_ci", SQLITE_UTF8, nullptr, ciCollate);
  sqlite3_create_collation(db, "tsql_cs", SQLITE_UTF8, nullptr, csCollate);
  // The deterministic flag promises the same answer for the same arguments, and SQLite may then
  // call a function once and reuse the result. A function that depends on the session, on chance
  // or on a counter must be registered without it.
  const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  auto reg = [&](const char* name, int n, Fn f, bool deterministic = true) {
    sqlite3_create_function(db, name, n, deterministic ? det : SQLITE_UTF8, host, f, nullptr, nullptr);
  };
  reg("tsql_cvt", 5, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Val r = Convert(arg(v[0]), TypeFromCode(sqlite3_value_int64(v[1])), TypeFromCode(sqlite3_value_int64(v[2])),
                      sqlite3_value_int(v[3]), sqlite3_value_int(v[4]) != 0);
      result(c, r);
    });
  });
  // The storage classes choose the arithmetic: 7 / 2 is 3 for two integers, cut towards zero, and
  // 3.5 as soon as one side is a REAL. SQLite's own division answers NULL for a zero divisor,
  // where T-SQL raises 8134. The NULL test comes first, so NULL / 0 is NULL.
  reg("tsql_div", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    if (sqlite3_value_type(v[0]) == SQLITE_INTEGER && sqlite3_value_type(v[1]) == SQLITE_INTEGER) {
      int64_t b = sqlite3_value_int64(v[1]);
      if (b == 0) return error(c, SqlError(8134, "Divide by zero error encountered."));
      return sqlite3_result_int64(c, sqlite3_value_int64(v[0]) / b);
    }
    double b = sqlite3_value_double(v[1]);
    if (b == 0) return error(c, SqlError(8134, "Divide by zero error encountered."));
    sqlite3_result_double(c, sqlite3_value_double(v[0]) / b);
  });
  // The result takes the sign of the left side, so -7 % 3 is -1. With a REAL on either side fmod
  // keeps the fraction: 7.5 and 2 give 1.5.
  reg("tsql_mod", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    if (sqlite3_value_type(v[0]) == SQLITE_INTEGER && sqlite3_value_type(v[1]) == SQLITE_INTEGER) {
      int64_t b = sqlite3_value_int64(v[1]);
      if (b == 0) return error(c, SqlError(8134, "Divide by zero error encountered."));
      return sqlite3_result_int64(c, sqlite3_value_int64(v[0]) % b);
    }
    double b = sqlite3_value_double(v[1]);
    if (b == 0) return error(c, SqlError(8134, "Divide by zero error encountered."));
    sqlite3_result_double(c, std::fmod(sqlite3_value_double(v[0]), b));
  });
  reg("tsql_ichk", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    SqlType t = TypeFromCode(sqlite3_value_int64(v[1]));
    // SQLite's integer arithmetic turns into a REAL when it passes 64 bits, so a value that is no
    // INTEGER any more has overflowed. The range below is that of int unless the type code names
    // another integer type: 256 fails for tinyint, and so does -1.
    if (sqlite3_value_type(v[0]) != SQLITE_INTEGER)
      return error(c, SqlError(8115, fmt::format("Arithmetic overflow error converting expression to data type {}.", BaseTypeName(t.id))));
    int64_t x = sqlite3_value_int64(v[0]);
    int64_t lo = INT32_MIN, hi = INT32_MAX;
    if (t.id == TypeId::BigInt) lo = INT64_MIN, hi = INT64_MAX;
    if (t.id == TypeId::SmallInt) lo = -32768, hi = 32767;
    if (t.id == TypeId::TinyInt) lo = 0, hi = 255;
    if (x < lo || x > hi)
      return error(c, SqlError(8115, fmt::format("Arithmetic overflow error converting expression to data type {}.", BaseTypeName(t.id))));
    sqlite3_result_int64(c, x);
  });
  // money: SQLite's own + and - leave a REAL past 64 bits
  reg("tsql_dchk", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    if (sqlite3_value_type(v[0]) != SQLITE_INTEGER)
      return error(c, SqlError(8115, "Arithmetic overflow error converting expression to data type money."));
    sqlite3_result_int64(c, sqlite3_value_int64(v[0]));
  });
  // Fails with the number and text it is given, so that SQL can raise an error from inside an
  // expression. It is not marked deterministic, so SQLite does not treat a call with constant
  // arguments as a constant.
  reg("tsql_raise", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    error(c, SqlError(sqlite3_value_int(v[0]), text(v[1])));
  }, false);
  // the value of an expression kept to a precision (0: money), as a column or variable takes it
  reg("tsql_dprec", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 x;
      if (!decArg(v[0], &x)) return sqlite3_result_null(c);
      checkRange(x, sqlite3_value_int(v[1]), "Arithmetic overflow error converting numeric to data type numeric.");
      decResult(c, x);
    });
  });
  // a * 10^ka + b * 10^kb (a negative k rounds digits off), kept to precision p
  static const auto addSub = [](sqlite3_context* c, sqlite3_value** v, bool minus) {
    guarded(c, [&] {
      Int128 a, b, r;
      if (!decArg(v[0], &a) || !decArg(v[2], &b)) return sqlite3_result_null(c);
      // Both operands are brought to one scale before they are added. 1.5 as 15 with ka 1 and 0.25
      // as 25 with kb 0 become 150 and 25, and the sum 175 is 1.75 at scale 2.
      a = rescaleOrFail(a, sqlite3_value_int(v[1]));
      b = rescaleOrFail(b, sqlite3_value_int(v[3]));
      if (minus ? __builtin_sub_overflow(a, b, &r) : __builtin_add_overflow(a, b, &r)) throw SqlError(8115, kNumericOverflow);
      checkRange(r, sqlite3_value_int(v[4]));
      decResult(c, r);
    });
  };
  // SQLite takes plain function pointers, so these callbacks cannot capture anything. addSub is
  // static for that reason, and each small lambda fixes the sign it works with.
  sqlite3_create_function(db, "tsql_dadd", 5, det, nullptr, [](sqlite3_context* c, int, sqlite3_value** v) { addSub(c, v, false); }, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_dsub", 5, det, nullptr, [](sqlite3_context* c, int, sqlite3_value** v) { addSub(c, v, true); }, nullptr, nullptr);
  reg("tsql_dneg", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 x;
      if (!decArg(v[0], &x)) return sqlite3_result_null(c);
      decResult(c, -x);
    });
  });
  reg("tsql_dabs", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 x;
      if (!decArg(v[0], &x)) return sqlite3_result_null(c);
      decResult(c, x < 0 ? -x : x);
    });
  });
  // SIGN of a number of scale s: -1, 0 or 1 in that scale
  reg("tsql_dsign", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 x;
      if (!decArg(v[0], &x)) return sqlite3_result_null(c);
      Int128 one = Pow10W(sqlite3_value_int(v[1]));
      decResult(c, x > 0 ? one : x < 0 ? -one : 0);
    });
  });
  // x scaled by 10^k (rounded when k < 0), kept to precision p
  reg("tsql_dscale", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 x;
      if (!decArg(v[0], &x)) return sqlite3_result_null(c);
      x = rescaleOrFail(x, sqlite3_value_int(v[1]));
      checkRange(x, sqlite3_value_int(v[2]));
      decResult(c, x);
    });
  });
  // two numbers of one scale compared: -1, 0, 1
  reg("tsql_dcmp", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    // SQLite's own comparison ranks an INTEGER below a BLOB whatever the values, so a large
    // negative number held as a blob would come out above the small ones. Decoding both sides
    // first compares the numbers themselves.
    guarded(c, [&] {
      Int128 a, b;
      if (!decArg(v[0], &a) || !decArg(v[1], &b)) return sqlite3_result_null(c);
      sqlite3_result_int(c, a < b ? -1 : a > b ? 1 : 0);
    });
  });
  // the sort key of a number, and the number of a key (MIN and MAX go through keys)
  reg("tsql_dkey", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 x;
      if (!decArg(v[0], &x)) return sqlite3_result_null(c);
      std::string k = DecKey(x);
      sqlite3_result_blob(c, k.data(), 16, SQLITE_TRANSIENT);
    });
  });
  reg("tsql_dunkey", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    Int128 x;
    // A key that does not decode gives NULL here and not an error, unlike the functions that read
    // their numbers through decArg.
    if (!DecFromBlob(std::string_view(static_cast<const char*>(sqlite3_value_blob(v[0])), sqlite3_value_bytes(v[0])), &x))
      return sqlite3_result_null(c);
    decResult(c, x);
  });
  reg("tsql_dmul", 4, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 a, b, r;
      if (!decArg(v[0], &a) || !decArg(v[1], &b)) return sqlite3_result_null(c);
      if (!DecMul(a, b, sqlite3_value_int(v[2]), &r)) throw SqlError(8115, kNumericOverflow);
      checkRange(r, sqlite3_value_int(v[3]));
      decResult(c, r);
    });
  });
  reg("tsql_ddiv", 6, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 a, b, r;
      if (!decArg(v[0], &a) || !decArg(v[2], &b)) return sqlite3_result_null(c);
      // Tested after the NULL check, so NULL divided by zero is NULL and not error 8134.
      if (b == 0) throw SqlError(8134, "Divide by zero error encountered.");
      if (!DecDiv(a, sqlite3_value_int(v[1]), b, sqlite3_value_int(v[3]), sqlite3_value_int(v[4]), &r))
        throw SqlError(8115, kNumericOverflow);
      checkRange(r, sqlite3_value_int(v[5]));
      decResult(c, r);
    });
  });
  reg("tsql_dmod", 5, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      Int128 a, b;
      if (!decArg(v[0], &a) || !decArg(v[2], &b)) return sqlite3_result_null(c);
      int rs = sqlite3_value_int(v[4]);
      // Both sides are brought to the result's scale before the remainder is taken. 7.5 and 2 at
      // scale 1 are 75 and 20, and 75 % 20 = 15 is 1.5. The zero test follows the rescaling
      // because rounding digits off can turn a small divisor into 0.
      a = rescaleOrFail(a, rs - sqlite3_value_int(v[1]));
      b = rescaleOrFail(b, rs - sqlite3_value_int(v[3]));
      if (b == 0) throw SqlError(8134, "Divide by zero error encountered.");
      decResult(c, a % b);
    });
  });
  sqlite3_create_window_function(db, "tsql_dsum", 1, det, nullptr, decSumStep, decSumValue, decSumValue, decSumInverse, nullptr);
  // value, pattern, escape character, case-sensitive
  reg("tsql_like", 4, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    // The escape character arrives as a number, and -1 stands for none.
    int esc = isNull(v[2]) ? -1 : sqlite3_value_int(v[2]);
    sqlite3_result_int(c, LikeMatch(text(v[0]), text(v[1]), esc, sqlite3_value_int(v[3]) != 0) ? 1 : 0);
  });
  reg("tsql_len", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    // Trailing blanks do not count, so "ab  " has length 2 and a text of blanks has length 0. What
    // is left is counted in characters and not in UTF-8 bytes.
    std::string s = text(v[0]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    sqlite3_result_int64(c, static_cast<int64_t>(Utf8Length(s)));
  });
  reg("tsql_datalength", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    // A nonzero second argument asks for the size in UTF-16: 2 bytes a character, and 4 from
    // 0x10000 up. Otherwise the bytes of the stored value are counted, so "é" in UTF-8 has 2 where
    // "a" has 1.
    if (sqlite3_value_int(v[1])) {
      auto u = u32(v[0]);
      int64_t n = 0;
      for (char32_t ch : u) n += ch >= 0x10000 ? 4 : 2;
      return sqlite3_result_int64(c, n);
    }
    sqlite3_result_int64(c, sqlite3_value_bytes(v[0]));
  });
  sqlite3_create_function(db, "tsql_ltrim", -1, det, nullptr, [](sqlite3_context* c, int n, sqlite3_value** v) { trimText(c, n, v, true, false); }, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_rtrim", -1, det, nullptr, [](sqlite3_context* c, int n, sqlite3_value** v) { trimText(c, n, v, false, true); }, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_trim", -1, det, nullptr, [](sqlite3_context* c, int n, sqlite3_value** v) { trimText(c, n, v, true, true); }, nullptr, nullptr);
  reg("tsql_upper", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    resultText(c, Utf8Upper(text(v[0])));
  });
  reg("tsql_lower", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    resultText(c, Utf8Lower(text(v[0])));
  });
  reg("tsql_reverse", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    auto s = u32(v[0]);
    std::reverse(s.begin(), s.end());
    resultText(c, U32ToUtf8(s));
  });
  reg("tsql_left", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    int64_t n = sqlite3_value_int64(v[1]);
    if (n < 0) return error(c, SqlError(536, "Invalid length parameter passed to the left function."));
    auto s = u32(v[0]);
    // A length beyond the end gives the whole text. The smaller number is picked as int64_t,
    // before the conversion to size_t.
    resultText(c, U32ToUtf8(s.substr(0, static_cast<size_t>(std::min<int64_t>(n, s.size())))));
  });
  reg("tsql_right", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    int64_t n = sqlite3_value_int64(v[1]);
    if (n < 0) return error(c, SqlError(536, "Invalid length parameter passed to the right function."));
    auto s = u32(v[0]);
    size_t k = static_cast<size_t>(std::min<int64_t>(n, s.size()));
    resultText(c, U32ToUtf8(s.substr(s.size() - k)));
  });
  reg("tsql_substring", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1]) || isNull(v[2])) return sqlite3_result_null(c);
    int64_t start = sqlite3_value_int64(v[1]), len = sqlite3_value_int64(v[2]);
    if (len < 0) return error(c, SqlError(537, "Invalid length parameter passed to the substring function."));
    auto s = u32(v[0]);
    // Positions count from 1, and places before the first character still use up length. Start -1
    // with length 4 ends before position 3, so "abcdef" gives "ab". A range that lies outside the
    // text gives an empty string and not NULL.
    int64_t from = std::max<int64_t>(start, 1), to = start + len;  // exclusive
    if (to <= from || from > static_cast<int64_t>(s.size())) return resultText(c, "");
    to = std::min<int64_t>(to, static_cast<int64_t>(s.size()) + 1);
    resultText(c, U32ToUtf8(s.substr(from - 1, to - from)));
  });
  reg("tsql_charindex", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    auto needle = u32(v[0]), hay = u32(v[1]);
    // A NULL start or one below 1 searches from the first character. findCi counts from 0, so one
    // is taken off going in and added to what it finds; 0 is left to mean not found.
    int64_t start = isNull(v[2]) ? 1 : std::max<int64_t>(1, sqlite3_value_int64(v[2]));
    size_t p = findCi(hay, needle, static_cast<size_t>(start - 1));
    sqlite3_result_int64(c, p == std::u32string::npos ? 0 : static_cast<int64_t>(p) + 1);
  });
  // Tries the pattern, without its leading %, on what remains of the text from each position, so
  // the answer is where the part after the % starts. '%b%' in "abc" fails on "abc", matches on
  // "bc" and gives 2.
  reg("tsql_patindex", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    std::string pat = text(v[0]);
    auto hay = u32(v[1]);
    // the pattern must match the whole remaining text when it is anchored by % at the ends
    for (size_t i = 0; i <= hay.size(); i++) {
      std::string rest = U32ToUtf8(hay.substr(i));
      std::string p = pat;
      if (!p.empty() && p[0] == '%') p = p.substr(1);
      if (LikeMatch(rest, p.back() == '%' ? p : p + "%")) {
        // confirm that the pattern starts matching here
        if (pat[0] != '%' && i > 0) break;
        return sqlite3_result_int64(c, static_cast<int64_t>(i) + 1);
      }
    }
    sqlite3_result_int64(c, 0);
  });
  reg("tsql_replace", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1]) || isNull(v[2])) return sqlite3_result_null(c);
    auto s = u32(v[0]), from = u32(v[1]), to = u32(v[2]);
    if (from.empty()) return resultText(c, text(v[0]));
    std::u32string out;
    size_t i = 0;
    for (;;) {
      // Each search starts behind the previous match in the source text, so inserted text is not
      // searched again: "aa" with 'a' replaced by 'ab' gives "abab". The match ignores letter
      // case, and unmatched text keeps its own.
      size_t p = findCi(s, from, i);
      if (p == std::u32string::npos) break;
      out += s.substr(i, p - i);
      out += to;
      i = p + from.size();
    }
    out += s.substr(i);
    resultText(c, U32ToUtf8(out));
  });
  reg("tsql_replicate", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    int64_t n = sqlite3_value_int64(v[1]);
    if (n < 0) return sqlite3_result_null(c);
    std::string s = text(v[0]), out;
    if (s.size() * n > 100000000) return error(c, SqlError(1131, "REPLICATE result too large."));
    for (int64_t i = 0; i < n; i++) out += s;
    resultText(c, out);
  });
  reg("tsql_nchar", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    int64_t n = sqlite3_value_int64(v[0]);
    // 0x10FFFF is the last Unicode code point; numbers outside the range give NULL.
    if (n < 0 || n > 0x10FFFF) return sqlite3_result_null(c);
    resultText(c, U32ToUtf8(std::u32string(1, static_cast<char32_t>(n))));
  });
  reg("tsql_quotename", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    auto s = u32(v[0]);
    if (s.size() > 128) return sqlite3_result_null(c);
    std::string qc = isNull(v[1]) ? "[" : text(v[1]);
    // Either bracket of a pair selects the pair, and a missing or empty second argument means
    // square brackets. Only the closing character is doubled inside the name, since it alone could
    // end the name early: a]b becomes [a]]b]. Names over 128 characters and other delimiters give
    // NULL.
    char32_t open = qc.empty() ? U'[' : static_cast<char32_t>(qc[0]), close;
    switch (open) {
      case '[': case ']': open = '['; close = ']'; break;
      case '"': close = '"'; break;
      case '\'': close = '\''; break;
      case '(': case ')': open = '('; close = ')'; break;
      case '<': case '>': open = '<'; close = '>'; break;
      case '{': case '}': open = '{'; close = '}'; break;
      case '`': close = '`'; break;
      default: return sqlite3_result_null(c);
    }
    std::u32string out(1, open);
    for (char32_t ch : s) {
      out += ch;
      if (ch == close) out += ch;
    }
    out += close;
    resultText(c, U32ToUtf8(out));
  });
  reg("tsql_stuff", 4, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1]) || isNull(v[2])) return sqlite3_result_null(c);
    auto s = u32(v[0]);
    int64_t start = sqlite3_value_int64(v[1]), len = sqlite3_value_int64(v[2]);
    // Counts characters from 1: start 2 and length 3 in "abcdef" with 'X' put in gives "aXef". A
    // start outside the text gives NULL, while a length past the end is cut to what is there. A
    // NULL insert text just deletes.
    if (start < 1 || start > static_cast<int64_t>(s.size()) || len < 0) return sqlite3_result_null(c);
    std::u32string ins = isNull(v[3]) ? U"" : u32(v[3]);
    size_t from = static_cast<size_t>(start - 1);
    size_t n = static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(s.size() - from)));
    resultText(c, U32ToUtf8(s.substr(0, from) + ins + s.substr(from + n)));
  });
  // NULL arguments count as empty text, so unlike most functions here the result is never NULL.
  sqlite3_create_function(db, "tsql_concat", -1, det, nullptr, [](sqlite3_context* c, int n, sqlite3_value** v) {
    std::string out;
    for (int i = 0; i < n; i++)
      if (!isNull(v[i])) out += text(v[i]);
    resultText(c, out);
  }, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_concat_ws", -1, det, nullptr, [](sqlite3_context* c, int n, sqlite3_value** v) {
    // Separators stand only between the values that are not NULL: ',' with 'a', NULL and 'b' gives
    // "a,b". A NULL separator joins them with nothing in between. v[0] is read without a test of
    // n, so a call needs at least the separator.
    std::string sep = isNull(v[0]) ? "" : text(v[0]), out;
    bool first = true;
    for (int i = 1; i < n; i++) {
      if (isNull(v[i])) continue;
      if (!first) out += sep;
      out += text(v[i]);
      first = false;
    }
    resultText(c, out);
  }, nullptr, nullptr);
  reg("tsql_isnumeric", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_int(c, 0);
    std::string s = text(v[0]);
    std::string t;
    // Blanks, commas and '$' are dropped first, and then strtod must use up everything that is
    // left: "$1,234.50" is numeric and "12x" is not. A lone sign or point is turned away before
    // that.
    for (char ch : s)
      if (ch != ' ' && ch != ',' && ch != '$') t += ch;
    if (t.empty() || t == "+" || t == "-" || t == ".") return sqlite3_result_int(c, 0);
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    sqlite3_result_int(c, end && *end == 0 ? 1 : 0);
  });
  reg("tsql_fit", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    std::string s = text(v[0]);
    int64_t len = sqlite3_value_int64(v[1]);
    if (static_cast<int64_t>(Utf8Length(s)) > len) {
      // Trailing blanks may go without an error, but only as many as needed: "ab   " kept to 3
      // characters is "ab ". If the text is still too long it is error 2628, which shows the first
      // len characters. The third argument names the place as "table|column".
      std::string t = s;
      while (!t.empty() && t.back() == ' ' && static_cast<int64_t>(Utf8Length(t)) > len) t.pop_back();
      if (static_cast<int64_t>(Utf8Length(t)) > len) {
        std::string where = text(v[2]);
        auto bar = where.find('|');
        return error(c, SqlError(2628, fmt::format("String or binary data would be truncated in table '{}', column '{}'. Truncated value: '{}'.",
                                                   where.substr(0, bar), where.substr(bar + 1),
                                                   U32ToUtf8(Utf8ToU32(s).substr(0, len)))));
      }
      return resultText(c, t);
    }
    resultText(c, s);
  });
  reg("tsql_pad", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    std::string s = text(v[0]);
    int64_t len = sqlite3_value_int64(v[1]);
    int64_t n = static_cast<int64_t>(Utf8Length(s));
    // Fills up with blanks to a length counted in characters. A longer value passes unchanged,
    // since cutting is the work of tsql_fit.
    if (n < len) s.append(len - n, ' ');
    resultText(c, s);
  });
  reg("tsql_notnull", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) {
      // The place is given here as "column|table", the other way round from tsql_fit.
      std::string where = text(v[1]);
      auto bar = where.find('|');
      return error(c, SqlError(515, fmt::format("Cannot insert the value NULL into column '{}', table '{}'; column does not allow nulls. INSERT fails.",
                                                where.substr(0, bar), where.substr(bar + 1))));
    }
    sqlite3_result_value(c, v[0]);
  });
  reg("tsql_round", 4, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[2])) return sqlite3_result_null(c);
    guarded(c, [&] {
      SqlType t = TypeFromCode(sqlite3_value_int64(v[1]));
      int n = sqlite3_value_int(v[2]);
      bool trunc = sqlite3_value_int(v[3]) != 0;
      if (t.id == TypeId::Float || t.id == TypeId::Real) {
        double x = sqlite3_value_double(v[0]), m = std::pow(10.0, n);
        double r = trunc ? std::trunc(x * m) / m : std::round(x * m) / m;
        return sqlite3_result_double(c, r);
      }
      int scale = IsExactNum(t.id) ? t.scale : 0;
      Int128 x;
      decArg(v[0], &x);
      // The number of decimal digits to clear. 123.456 is 123456 at scale 3; rounding to 1 digit
      // gives drop 2, roundDrop makes 1235, and multiplying by 100 gives 123500, so the scale
      // stays as it was. For integers a negative n works the same way: 1250 with -2 becomes 1300,
      // or 1200 when truncating.
      int drop = scale - n;
      if (drop <= 0) return decResult(c, x);
      // Past 38 digits nothing of the number is left, and Pow10W is not asked for a power that
      // large.
      if (drop > kMaxDecPrecision) return decResult(c, 0);
      Int128 p = Pow10W(drop);
      Int128 q = trunc ? x / p : roundDrop(x, drop);
      Int128 r;
      if (__builtin_mul_overflow(q, p, &r)) throw SqlError(8115, kNumericOverflow);
      // Rounding up can add a digit: 9.9 as decimal(2,1) rounded to 0 places is 10.0, held as 100,
      // and three digits no longer fit the precision. Exact types other than decimal are held to
      // 64 bits, which is what precision 0 means to checkRange.
      if (IsExactNum(t.id)) checkRange(r, t.id == TypeId::Decimal ? t.precision : 0);
      else r = checked(r);
      decResult(c, r);
    });
  });
  // FLOOR and CEILING of a number of scale v[1] to the whole number of the result's scale v[2]
  static const auto floorCeil = [](sqlite3_context* c, sqlite3_value** v, bool up) {
    guarded(c, [&] {
      Int128 x;
      if (!decArg(v[0], &x)) return sqlite3_result_null(c);
      Int128 p = Pow10W(sqlite3_value_int(v[1]));
      // C++ division cuts towards zero, which is already the floor of a positive number and the
      // ceiling of a negative one; the other two cases move by one when there is a remainder. -1.5
      // at scale 1 is -15 / 10 = -1, which floor takes to -2 and ceiling leaves.
      Int128 q = x / p;
      if (x % p != 0 && (up ? x > 0 : x < 0)) q += up ? 1 : -1;
      decResult(c, rescaleOrFail(q, sqlite3_value_int(v[2])));
    });
  };
  sqlite3_create_function(db, "tsql_floor", 3, det, nullptr, [](sqlite3_context* c, int, sqlite3_value** v) { floorCeil(c, v, false); }, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_ceiling", 3, det, nullptr, [](sqlite3_context* c, int, sqlite3_value** v) { floorCeil(c, v, true); }, nullptr, nullptr);
  reg("tsql_floorf", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    sqlite3_result_double(c, std::floor(sqlite3_value_double(v[0])));
  });
  reg("tsql_ceilingf", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    sqlite3_result_double(c, std::ceil(sqlite3_value_double(v[0])));
  });
  reg("tsql_power", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    sqlite3_result_double(c, std::pow(sqlite3_value_double(v[0]), sqlite3_value_double(v[1])));
  });
  sqlite3_create_function(db, "tsql_math", -1, det, nullptr, [](sqlite3_context* c, int n, sqlite3_value** v) {
    if (isNull(v[1])) return sqlite3_result_null(c);
    std::string f = text(v[0]);
    double x = sqlite3_value_double(v[1]), r = 0;
    // Values outside the domain of LOG, LOG10 and SQRT are refused with 3623 before the C library
    // could answer with an infinity or a NaN. The function name in v[0] is compared exactly, in
    // upper case.
    if ((f == "LOG" || f == "LOG10") && x <= 0) return error(c, SqlError(3623, "An invalid floating point operation occurred."));
    if (f == "SQRT" && x < 0) return error(c, SqlError(3623, "An invalid floating point operation occurred."));
    if (f == "SQRT") r = std::sqrt(x);
    else if (f == "EXP") r = std::exp(x);
    else if (f == "LOG") r = n > 2 && !isNull(v[2]) ? std::log(x) / std::log(sqlite3_value_double(v[2])) : std::log(x);
    else if (f == "LOG10") r = std::log10(x);
    else if (f == "SQUARE") r = x * x;
    else if (f == "SIN") r = std::sin(x);
    else if (f == "COS") r = std::cos(x);
    else if (f == "TAN") r = std::tan(x);
    else if (f == "ATAN") r = std::atan(x);
    else if (f == "ASIN") r = std::asin(x);
    else if (f == "ACOS") r = std::acos(x);
    sqlite3_result_double(c, r);
  }, nullptr, nullptr);
  reg("tsql_str", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    int len = sqlite3_value_int(v[1]), dec = std::min(16, sqlite3_value_int(v[2]));
    std::string s = fmt::format("{:.{}f}", sqlite3_value_double(v[0]), dec);
    // When the text is too wide the decimals go first: 1234.6 in width 4 is written as 1235. If
    // the whole number still does not fit, the field is filled with asterisks, so 12345 in width 3
    // is "***". Shorter results are set to the right.
    if (static_cast<int>(s.size()) > len) {
      s = fmt::format("{:.0f}", sqlite3_value_double(v[0]));
      if (static_cast<int>(s.size()) > len) s = std::string(len, '*');
    }
    if (static_cast<int>(s.size()) < len) s = std::string(len - s.size(), ' ') + s;
    resultText(c, s);
  });
  reg("tsql_format", 4, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[2])) return sqlite3_result_null(c);
    guarded(c, [&] {
      SqlType t = TypeFromCode(sqlite3_value_int64(v[1]));
      std::string f = text(v[2]);
      if (IsDateType(t.id)) {
        DateBits b;
        // dateBits gives year, month and day, and the second parse gives the day number for
        // weekday names. Text that does not parse has already made dateBits throw, so p needs no
        // test.
        dateBits(v[0], &b);
        auto p = ParseDateTimeText(text(v[0]));
        return resultText(c, formatDate(b, p->days, f));
      }
      if (IsExactNum(t.id)) {
        Int128 x;
        decArg(v[0], &x);
        return resultText(c, formatNumber(0, x, t.scale, true, f));
      }
      // Integers are formatted as exact numbers of scale 0, so large 64-bit values lose no digits
      // to a double.
      if (IsIntType(t.id)) return resultText(c, formatNumber(0, sqlite3_value_int64(v[0]), 0, true, f));
      if (t.id == TypeId::Float || t.id == TypeId::Real)
        return resultText(c, formatNumber(sqlite3_value_double(v[0]), 0, 0, false, f));
      sqlite3_result_null(c);
    });
  });
  // ---- dates
  reg("tsql_dtadd", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    guarded(c, [&] {
      auto p = ParseDateTimeText(text(v[0]));
      if (!p) throw SqlError(241, "Conversion failed when converting date and/or time from character string.");
      SqlType t = TypeFromCode(sqlite3_value_int64(v[2]));
      double d = sqlite3_value_double(v[1]);
      // The number is in days, fraction included. floor keeps the fraction between 0 and 1 for
      // negative numbers too: -0.25 is one whole day back plus 0.75 of a day, 18 hours forward.
      // The loops below then carry a time of 24 hours or more into the date.
      double whole = std::floor(d);
      int64_t ns = p->nanos + static_cast<int64_t>(std::llround((d - whole) * 86400e9));
      int32_t days = p->days + static_cast<int32_t>(whole);
      const int64_t day = 86400LL * 1000000000LL;
      while (ns >= day) { ns -= day; days++; }
      while (ns < 0) { ns += day; days--; }
      ns = RoundNanosForType(ns, t);
      resultText(c, fmtStored(days, ns, t.id));
    });
  });
  reg("tsql_dateadd", 4, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[1]) || isNull(v[2])) return sqlite3_result_null(c);
    guarded(c, [&] {
      std::string part = partName(text(v[0]));
      int64_t n = sqlite3_value_int64(v[1]);
      SqlType t = TypeFromCode(sqlite3_value_int64(v[3]));
      auto p = ParseDateTimeText(text(v[2]));
      if (!p) throw SqlError(241, "Conversion failed when converting date and/or time from character string.");
      int y, m, d;
      CivilFromDays(p->days, &y, &m, &d);
      int64_t days = p->days;
      int64_t ns = p->nanos;
      const int64_t day = 86400LL * 1000000000LL;
      // SQL Server refuses a result outside the type's range (error 517) rather than wrapping.
      auto overflow = [&] {
        throw SqlError(517, fmt::format("Adding a value to a '{}' column caused an overflow.", BaseTypeName(t.id)));
      };
      // The type's limits as day numbers, 0 being 0001-01-01. datetime starts later, and
      // smalldatetime is narrower at both ends.
      int64_t first = 0, last = DaysFromCivil(9999, 12, 31);
      if (t.id == TypeId::DateTime) first = DaysFromCivil(1753, 1, 1);
      if (t.id == TypeId::SmallDateTime) first = DaysFromCivil(1900, 1, 1), last = DaysFromCivil(2079, 6, 6);
      auto addMonths = [&](__int128 k) {
        // Months are counted from year 0 in 128 bits, because n can be any 64-bit number.
        // 2024-01-31 plus one month is 2024 * 12 + 0 + 1 = 24289, which is month 2 of 2024, and
        // the day is lowered from 31 to 29. The type's own limits are applied by the last check
        // below.
        __int128 total = static_cast<__int128>(y) * 12 + (m - 1) + k;
        if (total < 0 || total >= static_cast<__int128>(10000) * 12) overflow();
        int ny = static_cast<int>(total / 12), nm = static_cast<int>(total % 12) + 1;
        if (ny < 1 || ny > 9999) overflow();
        int nd = std::min(d, daysIn(ny, nm));
        days = DaysFromCivil(ny, nm, nd);
      };
      auto addDays = [&](__int128 k) {
        __int128 total = static_cast<__int128>(days) + k;
        if (total < first || total > last) overflow();
        days = static_cast<int64_t>(total);
      };
      if (part == "YEAR") addMonths(static_cast<__int128>(n) * 12);
      else if (part == "QUARTER") addMonths(static_cast<__int128>(n) * 3);
      else if (part == "MONTH") addMonths(n);
      else if (part == "DAY" || part == "DAYOFYEAR" || part == "WEEKDAY") addDays(n);
      else if (part == "WEEK") addDays(static_cast<__int128>(n) * 7);
      else {
        if (t.id == TypeId::Date) throw SqlError(9810, fmt::format("The datepart {} is not supported by date function dateadd for data type date.", Utf8Lower(part)));
        int64_t unit = part == "HOUR" ? 3600000000000LL : part == "MINUTE" ? 60000000000LL : part == "SECOND" ? 1000000000LL
                       : part == "MILLISECOND" ? 1000000LL : part == "MICROSECOND" ? 1000LL : 1LL;
        // The whole moment as nanoseconds since day 0, a number that needs more than 64 bits.
        // Division cuts towards zero, so a negative remainder is moved up by a day and the day
        // count down by one.
        __int128 total = static_cast<__int128>(days) * day + ns + static_cast<__int128>(n) * unit;
        __int128 whole = total / day;
        ns = static_cast<int64_t>(total % day);
        if (ns < 0) { ns += day; whole--; }
        if (whole < first || whole > last) overflow();
        days = static_cast<int64_t>(whole);
      }
      // Rounding to the type's precision can push a time just before midnight to a full day, hence
      // the carry and the second look at the limits.
      ns = RoundNanosForType(ns, t);
      while (ns >= day) { ns -= day; days++; }
      if (days < first || days > last) overflow();
      resultText(c, fmtStored(static_cast<int32_t>(days), t.id == TypeId::Date ? 0 : ns, t.id, p->offset));
    });
  });
  reg("tsql_datediff", 5, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[1]) || isNull(v[2])) return sqlite3_result_null(c);
    guarded(c, [&] {
      std::string part = partName(text(v[0]));
      auto a = ParseDateTimeText(text(v[1])), b = ParseDateTimeText(text(v[2]));
      if (!a || !b) throw SqlError(241, "Conversion failed when converting date and/or time from character string.");
      int ya, ma, da, yb, mb, db;
      CivilFromDays(a->days, &ya, &ma, &da);
      CivilFromDays(b->days, &yb, &mb, &db);
      const __int128 day = 86400LL * 1000000000LL;
      __int128 ta = a->days * day + a->nanos, tb = b->days * day + b->nanos;
      int64_t r;
      // Rounds down for negative numbers as well. DATEDIFF counts boundaries crossed, not time
      // elapsed, so 2023-12-31 to 2024-01-01 is one YEAR. For WEEK, adding 1 to the day number
      // starts weeks on Sunday: day 5, a Saturday, is in week 0 and day 6 in week 1, whatever
      // DATEFIRST says.
      auto floordiv = [](__int128 x, __int128 u) { return x >= 0 ? x / u : -((-x + u - 1) / u); };
      if (part == "YEAR") r = yb - ya;
      else if (part == "QUARTER") r = (yb * 4 + (mb - 1) / 3) - (ya * 4 + (ma - 1) / 3);
      else if (part == "MONTH") r = (yb * 12 + mb) - (ya * 12 + ma);
      else if (part == "DAY" || part == "DAYOFYEAR" || part == "WEEKDAY") r = b->days - a->days;
      else if (part == "WEEK") r = static_cast<int64_t>(floordiv(b->days + 1, 7) - floordiv(a->days + 1, 7));
      else {
        __int128 unit = part == "HOUR" ? 3600000000000LL : part == "MINUTE" ? 60000000000LL : part == "SECOND" ? 1000000000LL
                        : part == "MILLISECOND" ? 1000000LL : part == "MICROSECOND" ? 1000LL : 1LL;
        // Each side is cut to whole units before subtracting, so 10:59 to 11:01 is one HOUR. The
        // difference must fit 32 bits, otherwise it is error 535.
        __int128 x = floordiv(tb, unit) - floordiv(ta, unit);
        if (x > INT32_MAX || x < INT32_MIN)
          throw SqlError(535, "The datediff function resulted in an overflow. The number of dateparts separating two date/time instances is too large. Try to use datediff with a less precise datepart.");
        r = static_cast<int64_t>(x);
      }
      sqlite3_result_int64(c, r);
    });
  });
  reg("tsql_datepart", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[1])) return sqlite3_result_null(c);
    guarded(c, [&] { sqlite3_result_int64(c, datePart(partName(text(v[0])), text(v[1]))); });
  });
  reg("tsql_datename", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[1])) return sqlite3_result_null(c);
    guarded(c, [&] {
      std::string part = partName(text(v[0]));
      auto p = ParseDateTimeText(text(v[1]));
      if (!p) throw SqlError(241, "Conversion failed when converting date and/or time from character string.");
      int y, m, d;
      CivilFromDays(p->days, &y, &m, &d);
      // Month and weekday come as names in the session's language, other parts as the number
      // DATEPART gives. The weekday list starts with Sunday, so sundayFirst is used and DATEFIRST
      // does not shift the names.
      if (part == "MONTH") return resultText(c, SessionLanguage().months[m - 1]);
      if (part == "WEEKDAY") return resultText(c, SessionLanguage().days[sundayFirst(p->days) - 1]);
      resultText(c, std::to_string(datePart(part, text(v[1]))));
    });
  });
  reg("tsql_eomonth", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    guarded(c, [&] {
      DateBits b;
      dateBits(v[0], &b);
      // Months are counted as one number so that the offset can cross years: 2024-01-15 with
      // offset 1 lands in month 2 of 2024, whose last day is the 29th. A NULL offset counts as 0,
      // and the time of day is dropped.
      int64_t total = static_cast<int64_t>(b.y) * 12 + (b.m - 1) + (isNull(v[1]) ? 0 : sqlite3_value_int64(v[1]));
      int y = static_cast<int>(total / 12), m = static_cast<int>(total % 12) + 1;
      resultText(c, fmtStored(DaysFromCivil(y, m, daysIn(y, m)), 0, TypeId::Date));
    });
  });
  reg("tsql_datefromparts", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1]) || isNull(v[2])) return sqlite3_result_null(c);
    int y = sqlite3_value_int(v[0]), m = sqlite3_value_int(v[1]), d = sqlite3_value_int(v[2]);
    // The month is checked before the day because daysIn looks it up in a table without a check of
    // its own; || stops at the first test that holds.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysIn(y, m))
      return error(c, SqlError(289, "Cannot construct data type date, some of the arguments have values which are not valid."));
    resultText(c, fmtStored(DaysFromCivil(y, m, d), 0, TypeId::Date));
  });
  reg("tsql_datetimefromparts", 9, [](sqlite3_context* c, int, sqlite3_value** v) {
    for (int i = 0; i < 7; i++)
      if (isNull(v[i])) return sqlite3_result_null(c);
    int y = sqlite3_value_int(v[0]), m = sqlite3_value_int(v[1]), d = sqlite3_value_int(v[2]);
    int hh = sqlite3_value_int(v[3]), mi = sqlite3_value_int(v[4]), ss = sqlite3_value_int(v[5]);
    int64_t frac = sqlite3_value_int64(v[6]);
    SqlType t = TypeFromCode(sqlite3_value_int64(v[8]));
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysIn(y, m) || hh > 23 || mi > 59 || ss > 59)
      return error(c, SqlError(289, "Cannot construct data type datetime, some of the arguments have values which are not valid."));
    int64_t ns = ((hh * 60LL + mi) * 60 + ss) * 1000000000LL;
    // v[7] tells how the fraction is counted: nonzero means milliseconds, otherwise units of the
    // type's last decimal. At scale 7 the loop gives 100, so a fraction of 1 is 100 ns; at scale 3
    // it gives 1000000, so 5 is 5 ms.
    if (sqlite3_value_int(v[7])) ns += frac * 1000000LL;
    else {
      int64_t unit = 1;
      for (int k = t.scale; k < 9; k++) unit *= 10;
      ns += frac * unit;
    }
    resultText(c, fmtStored(DaysFromCivil(y, m, d), RoundNanosForType(ns, t), t.id));
  });
  reg("tsql_newid", 0, [](sqlite3_context* c, int, sqlite3_value**) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t a = rng(), b = rng();
    // Marks the random bits as a version 4 UUID: the third group begins with 4 and the fourth with
    // 8, 9, A or B. Each thread has its own generator, so no lock is needed, and the function is
    // not deterministic, so that rows do not share one value.
    a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    std::string s = fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFFF, b >> 48,
                                b & 0xFFFFFFFFFFFFULL);
    resultText(c, s);
  }, false);
  // ---- binary values: + joins them, SUBSTRING counts bytes, HASHBYTES digests them
  reg("tsql_bcat", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    std::string a = blob(v[0]), b = blob(v[1]);
    a += b;
    sqlite3_result_blob(c, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
  });
  reg("tsql_bsubstring", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1]) || isNull(v[2])) return sqlite3_result_null(c);
    int64_t start = sqlite3_value_int64(v[1]), len = sqlite3_value_int64(v[2]);
    if (len < 0) return error(c, SqlError(537, "Invalid length parameter passed to the substring function."));
    std::string b = blob(v[0]);
    // Follows the position rules of tsql_substring, counted in bytes: start 2 and length 3 of
    // 0102030405 is 020304. A range outside the value gives an empty blob.
    int64_t from = std::max<int64_t>(start, 1), to = start + len;  // exclusive
    std::string out;
    if (to > from && from <= static_cast<int64_t>(b.size()))
      out = b.substr(from - 1, std::min<int64_t>(to, static_cast<int64_t>(b.size()) + 1) - from);
    sqlite3_result_blob(c, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
  });
  reg("tsql_hashbytes", 3, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
    // The third argument tells whether the value is nvarchar. It changes the digest, because 'a'
    // is hashed as the two bytes 61 00 when it is set and as 61 alone when it is not.
    std::string algo = UpperAscii(text(v[0]));
    const EVP_MD* md = algo == "MD5"                      ? EVP_md5()
                       : algo == "SHA" || algo == "SHA1" ? EVP_sha1()
                       : algo == "SHA2_256"              ? EVP_sha256()
                       : algo == "SHA2_512"              ? EVP_sha512()
                                                         : nullptr;
    if (!md) return sqlite3_result_null(c);  // as SQL Server answers an algorithm it does not know
    // nvarchar is hashed as SQL Server holds it: UTF-16, little-endian.
    std::string data = sqlite3_value_int(v[2]) ? utf16Le(text(v[1])) : blob(v[1]);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    sqlite3_result_blob(c, out, static_cast<int>(n), SQLITE_TRANSIENT);
  });
  // ---- JSON text (lax paths: $, .name, ."name", [n])
  reg("tsql_isjson", 1, [](sqlite3_context* c, int, sqlite3_value** v) {
    if (isNull(v[0])) return sqlite3_result_null(c);
    // The last argument turns the parser's exceptions off, so bad text comes back as a discarded
    // value. Only an object or an array counts as JSON here; a bare number or string gives 0.
    auto j = nlohmann::json::parse(text(v[0]), nullptr, false);
    sqlite3_result_int(c, !j.is_discarded() && (j.is_object() || j.is_array()) ? 1 : 0);
  });
  reg("tsql_jsonvalue", 2, [](sqlite3_context* c, int, sqlite3_value** v) {
    guarded(c, [&] {
      if (isNull(v[0]) || isNull(v[1])) return sqlite3_result_null(c);
      auto j = nlohmann::json::parse(text(v[0]), nullptr, false);
      if (j.is_discarded()) throw SqlError(13609, "JSON text is not properly formatted.");
      const nlohmann::json* at = jsonPath(j, text(v[1]));
      // Only a scalar has a value; a missing path, a JSON null, an object or an array gives NULL.
      // Strings come out without their quotes, numbers and booleans as their JSON text. More than
      // 4000 characters also gives NULL. `at` points into j, which has to live until the text is
      // copied.
      if (!at || at->is_null() || at->is_object() || at->is_array()) return sqlite3_result_null(c);
      std::string out = at->is_string() ? at->get<std::string>() : at->dump();
      if (Utf8ToU32(out).size() > 4000) return sqlite3_result_null(c);
      resultText(c, out);
    });
  });
  sqlite3_create_function(db, "tsql_checksum", -1, det, nullptr, [](sqlite3_context* c, int n, sqlite3_value** v) {
    uint32_t h = 0;
    for (int i = 0; i < n; i++) {
      // The CiKey form is hashed and not the text itself, and a NULL counts like an empty text.
      // The mixing step after each argument makes the borders between arguments matter, so
      // ('ab','c') and ('a','bc') go different ways although their bytes are the same. Unsigned
      // arithmetic wraps, and the result is returned as a signed 32-bit number.
      std::string s = isNull(v[i]) ? "" : CiKey(text(v[i]));
      for (unsigned char ch : s) h = h * 31 + ch;
      h ^= 0x9e3779b9u + (h << 6) + (h >> 2);
    }
    sqlite3_result_int64(c, static_cast<int32_t>(h));
  }, nullptr, nullptr);
  // ---- session state
  sqlite3_create_function(db, "tsql_sf", -1, SQLITE_UTF8, host, [](sqlite3_context* c, int n, sqlite3_value** v) {
    // The first argument names the session function and the others are passed on as values. It is
    // registered without the deterministic flag because the answer depends on the session and not
    // just on the arguments.
    auto* h = static_cast<FunctionHost*>(sqlite3_user_data(c));
    guarded(c, [&] {
      std::vector<Val> args;
      for (int i = 1; i < n; i++) args.push_back(arg(v[i]));
      result(c, h->SessionFunction(text(v[0]), args));
    });
  }, nullptr, nullptr);
  sqlite3_create_function(db, "tsql_nextid", 2, SQLITE_UTF8, host, [](sqlite3_context* c, int, sqlite3_value** v) {
    // Not deterministic either: two calls with the same arguments must both reach NextIdentity and
    // not share one number.
    auto* h = static_cast<FunctionHost*>(sqlite3_user_data(c));
    guarded(c, [&] { sqlite3_result_int64(c, h->NextIdentity(text(v[0]), sqlite3_value_int(v[1]))); });
  }, nullptr, nullptr);
  // ---- aggregates
  sqlite3_create_function(db, "tsql_string_agg", -1, SQLITE_UTF8, nullptr, nullptr, stringAggStep, stringAggFinal);
  // These four share statStep and differ only in how the final step divides and whether it takes
  // the root. They have no inverse step, so unlike tsql_dsum SQLite does not accept them over a
  // window.
  sqlite3_create_function(db, "tsql_stdev", 1, SQLITE_UTF8, nullptr, nullptr, statStep, statFinal<0>);
  sqlite3_create_function(db, "tsql_stdevp", 1, SQLITE_UTF8, nullptr, nullptr, statStep, statFinal<1>);
  sqlite3_create_function(db, "tsql_var", 1, SQLITE_UTF8, nullptr, nullptr, statStep, statFinal<2>);
  sqlite3_create_function(db, "tsql_varp", 1, SQLITE_UTF8, nullptr, nullptr, statStep, statFinal<3>);
}

}  // namespace sqlstandin::engine
