/*
 * Converts types and values between the session's form and the TDS wire form, in both directions.
 * Going out, shapeOf picks the wire code and length for a SqlType, and WriteTypeInfo and
 * WriteValue both start from it, so that a value matches the type announced before it. Coming in,
 * ReadTypeInfo decodes and checks a WireType, and ReadValue relies on those checks when it reads a
 * value of that type. Session dates count days from 0001-01-01, times count nanoseconds from
 * midnight, and text is UTF-8.
 */
#include "tds/types.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

namespace sqlstandin::tds {

namespace {

constexpr char kCollationBytes[5] = {0x09, 0x04, static_cast<char>(0xD0), 0x00, 0x34};
// These two totals stand in front of chunked data in place of a byte count: all bits set for NULL,
// and one less when the sender did not state the length.
constexpr uint64_t kPlpNull = ~0ULL;
constexpr uint64_t kPlpUnknown = ~0ULL - 1;

// How a session type travels: its type code, the length in its TYPE_INFO (bytes) and whether
// values go in chunks.
struct Shape {
  uint8_t code;
  // 0xFFFF where values go in chunks, and 0 where TYPE_INFO carries a precision or scale from
  // which the size follows.
  uint32_t maxLen;
  bool plp;
};

Shape shapeOf(const SqlType& t) {
  // t.length counts characters and limit counts bytes. nvarchar(4000) needs 8000 bytes and keeps a
  // two-byte length; nvarchar(4001) needs 8002 and goes in chunks, as does a negative length,
  // which means (max). The product is taken in 64 bits so that a large length cannot overflow, and
  // length 0 is announced as 1.
  auto text = [&](uint8_t code, int bytesPerChar, uint32_t limit) {
    if (t.length < 0 || static_cast<int64_t>(t.length) * bytesPerChar > limit)
      return Shape{code, 0xFFFF, true};
    return Shape{code, static_cast<uint32_t>(std::max(t.length, 1) * bytesPerChar), false};
  };
  switch (t.id) {
    case TypeId::Bit: return {kBitN, 1, false};
    case TypeId::TinyInt: return {kIntN, 1, false};
    case TypeId::SmallInt: return {kIntN, 2, false};
    case TypeId::Int: return {kIntN, 4, false};
    case TypeId::BigInt: return {kIntN, 8, false};
    case TypeId::Real: return {kFltN, 4, false};
    case TypeId::Float: return {kFltN, 8, false};
    case TypeId::Money: return {kMoneyN, 8, false};
    case TypeId::SmallMoney: return {kMoneyN, 4, false};
    case TypeId::DateTime: return {kDateTimN, 8, false};
    case TypeId::SmallDateTime: return {kDateTimN, 4, false};
    case TypeId::UniqueIdentifier: return {kGuid, 16, false};
    case TypeId::Decimal: return {kDecimalN, 0, false};
    case TypeId::Date: return {kDateN, 3, false};
    case TypeId::Time: return {kTimeN, 0, false};
    case TypeId::DateTime2: return {kDateTime2N, 0, false};
    case TypeId::DateTimeOffset: return {kDateTimeOffsetN, 0, false};
    // A fixed-length type longer than a page cannot exist; it goes as the (max) type.
    case TypeId::Char: {
      Shape s = text(kBigChar, 1, 8000);
      if (s.plp) s.code = kBigVarChr;
      return s;
    }
    case TypeId::VarChar: return text(kBigVarChr, 1, 8000);
    case TypeId::NChar: {
      Shape s = text(kNChar, 2, 8000);
      if (s.plp) s.code = kNVarChar;
      return s;
    }
    case TypeId::NVarChar: return text(kNVarChar, 2, 8000);
    case TypeId::Binary: {
      Shape s = text(kBigBinary, 1, 8000);
      if (s.plp) s.code = kBigVarBin;
      return s;
    }
    case TypeId::VarBinary: return text(kBigVarBin, 1, 8000);
  }
  // Reached only by a TypeId value that the switch does not list.
  return {kNVarChar, 2, false};
}

// A precision outside 1 to 38 becomes 18. The type, the value and FitsType all ask here, so they
// agree on the width.
int decimalPrecision(const SqlType& t) {
  if (t.precision < 1 || t.precision > 38) return 18;
  return t.precision;
}
int decimalScale(const SqlType& t) { return std::clamp(t.scale, 0, decimalPrecision(t)); }
int timeScale(const SqlType& t) { return std::clamp(t.scale, 0, 7); }

// Counts the sign byte plus a magnitude of 4, 8, 12 or 16 bytes. Nine digits stay below 2^32, 19
// below 2^64, 28 below 2^96 and 38 below 2^128.
uint8_t decimalBytes(int precision) {
  if (precision <= 9) return 5;
  if (precision <= 19) return 9;
  if (precision <= 28) return 13;
  return 17;
}

// The smallest size that holds a full day of units: 8,640,000 at scale 2 fits 3 bytes, 864,000,000
// at scale 4 fits 4, and 864,000,000,000 at scale 7 needs 5.
uint8_t timeBytes(int scale) {
  if (scale <= 2) return 3;
  if (scale <= 4) return 4;
  return 5;
}

int64_t pow10(int n) {
  int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Writes the low bytes of v, lowest first. bytes must not exceed 8, because a shift by 64 or more
// is undefined; wider numbers are sent in two calls.
void writeLE(Out& o, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) o.U8(static_cast<uint8_t>(v >> (8 * k)));
}

// The reverse of writeLE, with the same limit of 8 bytes.
uint64_t readLE(In& in, int bytes) {
  uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v |= static_cast<uint64_t>(in.U8()) << (8 * k);
  return v;
}

// A time of day at a scale, rounded; carries into the next day when rounding reaches midnight.
void timeUnits(int64_t nanos, int scale, int32_t* days, uint64_t* units) {
  // For 23:59:59.996 at scale 2 a unit is 10,000,000 ns. Adding half a unit and dividing gives
  // 8,640,000, a whole day, so the time becomes 0 and the day moves on by one.
  int64_t div = pow10(9 - scale);
  int64_t u = (nanos + div / 2) / div;
  int64_t perDay = 86400LL * pow10(scale);
  if (u >= perDay) {
    u -= perDay;
    ++*days;
  }
  *units = static_cast<uint64_t>(u);
}

// Moves a date and time of day by a number of minutes.
void shiftMinutes(int32_t* days, int64_t* nanos, int minutes) {
  *nanos += static_cast<int64_t>(minutes) * 60 * 1000000000LL;
  // Loops because an offset is not bounded to one day here. At 01:00 on day 10, a shift of -120
  // minutes gives -1 hour, which becomes 23:00 on day 9.
  while (*nanos < 0) {
    *nanos += kNanosPerDay;
    --*days;
  }
  while (*nanos >= kNanosPerDay) {
    *nanos -= kNanosPerDay;
    ++*days;
  }
}

// Three bytes hold up to 16,777,215 days, while 9999-12-31 is day 3,652,058.
void writeDatePart(Out& o, int32_t days) { writeLE(o, static_cast<uint32_t>(days), 3); }

// Sends the total, the data as a single chunk, and a zero length that ends the list. Empty data
// must skip the chunk: its length of 0 would itself be read as the end, and the final 0 would then
// be taken for the next item.
void writeChunked(Out& o, std::string_view data) {
  o.U64(data.size());
  if (!data.empty()) {
    o.U32(static_cast<uint32_t>(data.size()));
    o.Bytes(data);
  }
  o.U32(0);
}

// Adds whole characters up to the given number of bytes: one byte each, or with unit 2 the pad
// byte and a zero byte, which is UTF-16 with the low byte first. A longer text is returned as it
// is.
std::string padded(std::string s, size_t bytes, char pad, size_t unit) {
  while (s.size() + unit <= bytes) {
    s.push_back(pad);
    if (unit == 2) s.push_back('\0');
  }
  return s;
}

}  // namespace

// The size is given explicitly because the bytes include a zero, at which a length taken from a C
// string would end.
const std::string_view kServerCollation(kCollationBytes, 5);

// Tells whether WriteValue can send v within the width that t announces. It measures decimals, and
// text or binary data with a two-byte length; for other types it answers true.
bool FitsType(const SqlType& t, const Value& v) {
  if (v.null) return true;
  if (t.id == TypeId::Decimal) {
    // Ten to the power of the precision, at most 10^38, which still fits an unsigned 128-bit
    // number. For precision 5 the limit is 100000, so 99999 fits and 100000 does not.
    unsigned __int128 limit = 1;
    for (int k = 0; k < decimalPrecision(t); ++k) limit *= 10;
    // The sign is dropped in unsigned arithmetic, because negating the most negative signed value
    // would overflow.
    unsigned __int128 mag = v.dec < 0 ? -static_cast<unsigned __int128>(v.dec) : static_cast<unsigned __int128>(v.dec);
    return mag < limit;
  }
  bool text = t.id == TypeId::Char || t.id == TypeId::VarChar || t.id == TypeId::NChar || t.id == TypeId::NVarChar;
  bool binary = t.id == TypeId::Binary || t.id == TypeId::VarBinary;
  if ((!text && !binary) || shapeOf(t).plp) return true;
  // A value of a type with a two-byte length must fit that length; UTF-16 takes at most two
  // bytes for each byte of UTF-8, so only long texts need measuring.
  bool wide = t.id == TypeId::NChar || t.id == TypeId::NVarChar;
  // The limit is one below 0xFFFF, since WriteValue uses that length to mark NULL.
  if (v.s.size() * (wide ? 2 : 1) <= 0xFFFE) return true;
  return (wide ? Utf8ToUtf16(v.s).size() : text ? Utf8ToCp1252(v.s).size() : v.s.size()) <= 0xFFFE;
}

// Writes the type code and whatever that code needs to describe its values. What follows a code
// differs by family, and a reader finds the next field only if exactly these bytes are sent.
void WriteTypeInfo(Out& o, const SqlType& t) {
  Shape s = shapeOf(t);
  o.U8(s.code);
  switch (s.code) {
    // Sends the size, precision and scale after the corrections of the helpers, so an unset
    // precision is announced as 18 with size 9.
    case kDecimalN: {
      int p = decimalPrecision(t);
      o.U8(decimalBytes(p));
      o.U8(static_cast<uint8_t>(p));
      o.U8(static_cast<uint8_t>(decimalScale(t)));
      return;
    }
    case kDateN: return;
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN: o.U8(static_cast<uint8_t>(timeScale(t))); return;
    case kBigChar:
    case kBigVarChr:
    case kNChar:
    case kNVarChar:
      // The length is in bytes even for UTF-16 types, so nvarchar(50) sends 100. Character types
      // add the collation; binary types below send the length alone.
      o.U16(static_cast<uint16_t>(s.maxLen));
      o.Bytes(kServerCollation);
      return;
    case kBigBinary:
    case kBigVarBin: o.U16(static_cast<uint16_t>(s.maxLen)); return;
    default: o.U8(static_cast<uint8_t>(s.maxLen)); return;
  }
}

// Writes one value as t announces it, so callers must pass the same SqlType that went to
// WriteTypeInfo. Every form starts with a length or total, which also expresses NULL.
void WriteValue(Out& o, const SqlType& t, const Value& v) {
  Shape s = shapeOf(t);
  if (s.plp) {
    if (v.null) {
      o.U64(kPlpNull);
      return;
    }
    if (t.id == TypeId::NVarChar || t.id == TypeId::NChar) {
      writeChunked(o, Utf8ToUtf16(v.s));
    } else if (t.id == TypeId::VarChar || t.id == TypeId::Char) {
      writeChunked(o, Utf8ToCp1252(v.s));
    } else {
      writeChunked(o, v.s);
    }
    return;
  }
  if (v.null) {
    // In these types a length of 0 is an empty value, so NULL needs its own mark, 0xFFFF. The
    // types with a one-byte length have no empty value and use 0 for NULL.
    if (s.code == kBigChar || s.code == kBigVarChr || s.code == kNChar || s.code == kNVarChar ||
        s.code == kBigBinary || s.code == kBigVarBin) {
      o.U16(0xFFFF);
    } else {
      o.U8(0);
    }
    return;
  }
  switch (t.id) {
    case TypeId::Bit:
      o.U8(1);
      o.U8(v.i != 0 ? 1 : 0);
      return;
    case TypeId::TinyInt:
    case TypeId::SmallInt:
    case TypeId::Int:
    case TypeId::BigInt:
      o.U8(static_cast<uint8_t>(s.maxLen));
      // Negative numbers go in two's complement: -2 as a four-byte int is FE FF FF FF.
      writeLE(o, static_cast<uint64_t>(v.i), static_cast<int>(s.maxLen));
      return;
    case TypeId::Real: {
      float f = static_cast<float>(v.f);
      uint32_t bits;
      // memcpy takes over the bit pattern; a cast to an integer would convert the number instead.
      std::memcpy(&bits, &f, 4);
      o.U8(4);
      o.U32(bits);
      return;
    }
    case TypeId::Float: {
      uint64_t bits;
      std::memcpy(&bits, &v.f, 8);
      o.U8(8);
      o.U64(bits);
      return;
    }
    case TypeId::Money: {
      // The amount is a whole number of ten-thousandths, so 1.5 is 15000. The high half goes
      // first, unlike in the eight-byte integers.
      auto m = static_cast<uint64_t>(static_cast<int64_t>(v.dec));
      o.U8(8);
      o.U32(static_cast<uint32_t>(m >> 32));
      o.U32(static_cast<uint32_t>(m));
      return;
    }
    case TypeId::SmallMoney:
      o.U8(4);
      o.U32(static_cast<uint32_t>(static_cast<int32_t>(v.dec)));
      return;
    // dec holds the digits without a decimal point, and the scale is in the type alone: 123.45 as
    // decimal(10,2) is 12345, sent as length 9, sign 1 and an 8-byte magnitude. The width grows in
    // steps of 4 bytes and stops at 16, since a shift by 128 bits would be undefined.
    case TypeId::Decimal: {
      unsigned __int128 mag = v.dec < 0 ? -static_cast<unsigned __int128>(v.dec)
                                        : static_cast<unsigned __int128>(v.dec);
      // Callers check FitsType first; should a wider value come, it still goes whole.
      int bytes = decimalBytes(decimalPrecision(t)) - 1;
      while (bytes < 16 && (mag >> (8 * bytes)) != 0) bytes += 4;
      o.U8(static_cast<uint8_t>(bytes + 1));
      o.U8(v.dec < 0 ? 0 : 1);
      // writeLE takes 64 bits at a time, so a 12-byte magnitude goes as its low 8 bytes and then 4
      // from the upper half.
      writeLE(o, static_cast<uint64_t>(mag), std::min(bytes, 8));
      if (bytes > 8) writeLE(o, static_cast<uint64_t>(mag >> 64), bytes - 8);
      return;
    }
    case TypeId::DateTime: {
      // Session days count from 0001-01-01 and this type counts from 1900-01-01, so earlier dates
      // go as negative numbers.
      int32_t days = v.days - kDaysTo1900;
      int64_t ticks = (v.nanos * 3 + 5000000) / 10000000;  // 1/300 s, rounded
      // Rounding can reach the end of the day: 23:59:59.999 gives 25,920,000 ticks, a full day,
      // which becomes tick 0 of the next.
      if (ticks >= 300LL * 86400) {
        ticks -= 300LL * 86400;
        ++days;
      }
      o.U8(8);
      o.U32(static_cast<uint32_t>(days));
      o.U32(static_cast<uint32_t>(ticks));
      return;
    }
    case TypeId::SmallDateTime: {
      int32_t days = v.days - kDaysTo1900;
      // Rounds to the nearest minute. 23:59:30 becomes 1440 and so midnight of the next day, while
      // anything earlier in that minute stays at 1439.
      int64_t minutes = (v.nanos + 30LL * 1000000000) / (60LL * 1000000000);
      if (minutes >= 1440) {
        minutes -= 1440;
        ++days;
      }
      o.U8(4);
      o.U16(static_cast<uint16_t>(days));
      o.U16(static_cast<uint16_t>(minutes));
      return;
    }
    case TypeId::UniqueIdentifier: {
      std::string bytes;
      // Text that is not a GUID still has to fill the 16 bytes announced, so zeros are sent for
      // it.
      if (!GuidBytes(v.s, &bytes)) bytes.assign(16, '\0');
      o.U8(16);
      o.Bytes(bytes);
      return;
    }
    case TypeId::Date:
      o.U8(3);
      writeDatePart(o, v.days);
      return;
    case TypeId::Time: {
      // There is no date to carry into, so a rounded-up midnight is pulled back by one unit:
      // 23:59:59.7 at scale 0 rounds to 86,400 and is sent as 86,399.
      int sc = timeScale(t);
      int32_t days = 0;
      uint64_t units;
      timeUnits(v.nanos, sc, &days, &units);
      if (days) units = 86400ULL * pow10(sc) - 1;  // a time of day cannot reach midnight
      o.U8(timeBytes(sc));
      writeLE(o, units, timeBytes(sc));
      return;
    }
    case TypeId::DateTime2:
    case TypeId::DateTimeOffset: {
      int sc = timeScale(t);
      int32_t days = v.days;
      int64_t nanos = v.nanos;
      // The wire carries the instant in UTC beside the offset it is shown in.
      if (t.id == TypeId::DateTimeOffset) shiftMinutes(&days, &nanos, -v.offsetMinutes);
      uint64_t units;
      // Rounding comes after the shift to UTC, so that a carry moves the date that is sent.
      timeUnits(nanos, sc, &days, &units);
      bool dto = t.id == TypeId::DateTimeOffset;
      // The length covers time, date and offset: at scale 7 that is 5 + 3 = 8 bytes for datetime2
      // and 10 with an offset.
      o.U8(static_cast<uint8_t>(timeBytes(sc) + 3 + (dto ? 2 : 0)));
      writeLE(o, units, timeBytes(sc));
      writeDatePart(o, days);
      if (dto) o.U16(static_cast<uint16_t>(v.offsetMinutes));
      return;
    }
    case TypeId::Char:
    case TypeId::VarChar: {
      std::string b = Utf8ToCp1252(v.s);
      // Padding follows the conversion, because maxLen counts bytes on the wire and not bytes of
      // UTF-8.
      if (t.id == TypeId::Char) b = padded(std::move(b), s.maxLen, ' ', 1);
      o.U16(static_cast<uint16_t>(b.size()));
      o.Bytes(b);
      return;
    }
    case TypeId::NChar:
    case TypeId::NVarChar: {
      std::string b = Utf8ToUtf16(v.s);
      if (t.id == TypeId::NChar) b = padded(std::move(b), s.maxLen, ' ', 2);
      o.U16(static_cast<uint16_t>(b.size()));
      o.Bytes(b);
      return;
    }
    case TypeId::Binary:
    case TypeId::VarBinary: {
      std::string b = v.s;
      if (t.id == TypeId::Binary) b = padded(std::move(b), s.maxLen, '\0', 1);
      o.U16(static_cast<uint16_t>(b.size()));
      o.Bytes(b);
      return;
    }
  }
}

namespace {

std::string badLength(uint8_t code) {
  return fmt::format("Data type 0x{:02X} has an invalid data length or metadata length.", code);
}

// Reads what writeChunked writes, but accepts several chunks and an unstated total. False means
// that the input ended early or the chunks do not add up to the stated total.
bool readChunks(In& in, std::string* out, bool* null) {
  uint64_t total = in.U64();
  if (total == kPlpNull) {
    *null = true;
    return in.ok();
  }
  *null = false;
  out->clear();
  // The total is the sender's claim, so memory is set aside only when that many bytes are really
  // left in the input.
  if (total != kPlpUnknown && total <= in.left()) out->reserve(total);
  for (;;) {
    uint32_t n = in.U32();
    if (!in.ok()) return false;
    if (n == 0) break;
    out->append(in.Bytes(n));
    if (!in.ok()) return false;
  }
  return total == kPlpUnknown || total == out->size();
}

// Character data of a parameter in the code page its collation names.
std::string charText(std::string_view bytes, const std::string& collation) {
  // The bit that marks a UTF-8 collation is in the fourth byte. Without it, or with a collation of
  // another size, the bytes are read as code page 1252.
  bool utf8 = collation.size() == 5 && (static_cast<unsigned char>(collation[3]) & 0x04) != 0;
  return utf8 ? std::string(bytes) : Cp1252ToUtf8(bytes);
}

}  // namespace

// Works in two steps: the first switch reads the fields that belong to the code, the second checks
// the length. ReadValue and sessionType depend on these checks. On false, *error holds the message
// and the input position is of no further use.
bool ReadTypeInfo(In& in, WireType* t, std::string* error) {
  *t = WireType{};
  t->code = in.U8();
  switch (t->code) {
    case kNullType:
    case kInt1:
    case kBit:
    case kInt2:
    case kInt4:
    case kInt8:
    case kDateTim4:
    case kDateTime:
    case kFlt4:
    case kFlt8:
    case kMoney:
    case kMoney4:
    case kDateN:
      break;
    case kGuid:
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimN:
    case kChar:
    case kVarChar:
    case kBinary:
    case kVarBinary:
      t->maxLen = in.U8();
      break;
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    case kNumericN:
      t->maxLen = in.U8();
      t->precision = in.U8();
      t->scale = in.U8();
      // ok() is tested first so that a description cut short is reported as a bad length further
      // down, not as a bad precision.
      if (in.ok() && (t->precision < 1 || t->precision > 38 || t->scale > t->precision)) {
        *error = fmt::format("Data type 0x{:02X} has an invalid precision or scale.", t->code);
        return false;
      }
      break;
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN:
      t->scale = in.U8();
      if (in.ok() && t->scale > 7) {
        *error = fmt::format("Data type 0x{:02X} has an invalid precision or scale.", t->code);
        return false;
      }
      break;
    case kBigChar:
    case kBigVarChr:
    case kNChar:
    case kNVarChar:
      t->maxLen = in.U16();
      t->collation = std::string(in.Bytes(5));
      break;
    case kBigBinary:
    case kBigVarBin:
      t->maxLen = in.U16();
      break;
    case kText:
    case kNText:
      t->maxLen = in.U32();
      t->collation = std::string(in.Bytes(5));
      break;
    case kImage:
      t->maxLen = in.U32();
      break;
    case kXml:
    case kUdt:
    case kVariant:
    case kTvp:
      *error = fmt::format("Data type 0x{:02X} is not supported by this server.", t->code);
      return false;
    default:
      *error = fmt::format("Data type 0x{:02X} is unknown.", t->code);
      return false;
  }
  if (!in.ok()) {
    *error = badLength(t->code);
    return false;
  }
  auto oneOf = [&](std::initializer_list<uint32_t> ok) {
    for (uint32_t k : ok)
      if (t->maxLen == k) return true;
    return false;
  };
  // Codes that the switch below does not list, such as the fixed-size ones, pass with no further
  // check.
  bool good = true;
  switch (t->code) {
    case kIntN: good = oneOf({1, 2, 4, 8}); break;
    case kBitN: good = oneOf({1}); break;
    case kFltN:
    case kMoneyN:
    case kDateTimN: good = oneOf({4, 8}); break;
    case kGuid: good = oneOf({16}); break;
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    // One sign byte plus 1 to 16 bytes of magnitude.
    case kNumericN: good = t->maxLen >= 2 && t->maxLen <= 17; break;
    case kNChar:
    // 0xFFFF announces chunked (max) values. Any other length must be even, since each UTF-16 unit
    // takes two bytes.
    case kNVarChar: good = t->maxLen == 0xFFFF || (t->maxLen % 2 == 0 && t->maxLen <= 8000); break;
    case kBigChar:
    case kBigVarChr:
    case kBigBinary:
    case kBigVarBin: good = t->maxLen == 0xFFFF || t->maxLen <= 8000; break;
    default: break;
  }
  if (!good) {
    *error = badLength(t->code);
    return false;
  }
  return true;
}

namespace {

// The session type a parameter's TYPE_INFO declares.
SqlType sessionType(const WireType& t) {
  SqlType st;
  // Anything but 4 counts as 8, which is right because ReadTypeInfo lets these codes pass with 4
  // or 8 alone.
  auto bySize = [&](uint32_t n, TypeId four, TypeId eight) { return n == 4 ? four : eight; };
  switch (t.code) {
    // A NULL without a type still needs a session type; int is used.
    case kNullType: st.id = TypeId::Int; break;
    case kInt1: st.id = TypeId::TinyInt; break;
    case kInt2: st.id = TypeId::SmallInt; break;
    case kInt4: st.id = TypeId::Int; break;
    case kInt8: st.id = TypeId::BigInt; break;
    case kIntN:
      st.id = t.maxLen == 1   ? TypeId::TinyInt
              : t.maxLen == 2 ? TypeId::SmallInt
              : t.maxLen == 4 ? TypeId::Int
                              : TypeId::BigInt;
      break;
    case kBit:
    case kBitN: st.id = TypeId::Bit; break;
    case kFlt4: st.id = TypeId::Real; break;
    case kFlt8: st.id = TypeId::Float; break;
    case kFltN: st.id = bySize(t.maxLen, TypeId::Real, TypeId::Float); break;
    case kMoney: st.id = TypeId::Money; break;
    case kMoney4: st.id = TypeId::SmallMoney; break;
    case kMoneyN: st.id = bySize(t.maxLen, TypeId::SmallMoney, TypeId::Money); break;
    case kDateTime: st.id = TypeId::DateTime; break;
    case kDateTim4: st.id = TypeId::SmallDateTime; break;
    case kDateTimN: st.id = bySize(t.maxLen, TypeId::SmallDateTime, TypeId::DateTime); break;
    case kGuid: st.id = TypeId::UniqueIdentifier; break;
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    case kNumericN:
      st.id = TypeId::Decimal;
      st.precision = t.precision;
      st.scale = t.scale;
      break;
    case kDateN: st.id = TypeId::Date; break;
    case kTimeN: st.id = TypeId::Time; break;
    case kDateTime2N: st.id = TypeId::DateTime2; break;
    case kDateTimeOffsetN: st.id = TypeId::DateTimeOffset; break;
    case kBigChar: st.id = TypeId::Char; break;
    case kBigVarChr:
    case kChar:
    case kVarChar:
    case kText: st.id = TypeId::VarChar; break;
    case kNChar: st.id = TypeId::NChar; break;
    case kNVarChar:
    case kNText: st.id = TypeId::NVarChar; break;
    case kBigBinary: st.id = TypeId::Binary; break;
    // Takes in the variable-length binary codes, the older binary ones and image.
    default: st.id = TypeId::VarBinary; break;
  }
  // The wire gives no precision or scale for money, so both are set here.
  if (st.id == TypeId::Money || st.id == TypeId::SmallMoney) {
    st.precision = st.id == TypeId::Money ? 19 : 10;
    st.scale = 4;
  }
  if (st.id == TypeId::Time || st.id == TypeId::DateTime2 || st.id == TypeId::DateTimeOffset)
    st.scale = t.scale;
  // Wire lengths count bytes and session lengths count characters, so UTF-16 types are halved
  // below: 100 becomes nvarchar(50).
  bool wide = t.code == kNChar || t.code == kNVarChar || t.code == kNText;
  switch (t.code) {
    case kText:
    case kNText:
    case kImage: st.length = -1; break;
    case kBigChar:
    case kBigVarChr:
    case kNChar:
    case kNVarChar:
    case kBigBinary:
    case kBigVarBin:
    case kChar:
    case kVarChar:
    case kBinary:
    case kVarBinary:
      // The marker 0xFFFF becomes -1, the form shapeOf treats as (max). A declared length of 0 is
      // raised to 1.
      st.length = t.maxLen == 0xFFFF ? -1 : static_cast<int>(std::max<uint32_t>(wide ? t.maxLen / 2 : t.maxLen, 1));
      break;
    default: break;
  }
  return st;
}

// Values of these codes have no length in front, so they cannot express NULL; their size follows
// from the code.
bool isFixedCode(uint8_t c) {
  return c == kInt1 || c == kInt2 || c == kInt4 || c == kInt8 || c == kBit || c == kFlt4 ||
         c == kFlt8 || c == kMoney || c == kMoney4 || c == kDateTime || c == kDateTim4;
}

// Size of the data of a fixed-size value in the type it is decoded as.
int fixedSize(TypeId id) {
  switch (id) {
    case TypeId::Bit:
    case TypeId::TinyInt: return 1;
    case TypeId::SmallInt: return 2;
    case TypeId::Int:
    case TypeId::Real:
    case TypeId::SmallMoney:
    case TypeId::SmallDateTime: return 4;
    default: return 8;
  }
}

// Reads the data of a fixed-size number or datetime.
void readFixed(In& in, TypeId id, Value* v) {
  switch (id) {
    case TypeId::Bit: v->i = in.U8() != 0; break;
    case TypeId::TinyInt: v->i = in.U8(); break;
    // The cast through the signed type restores negative numbers: FF FE as 0xFFFE is -2. tinyint
    // above has no sign and stays 0 to 255.
    case TypeId::SmallInt: v->i = static_cast<int16_t>(in.U16()); break;
    case TypeId::Int: v->i = static_cast<int32_t>(in.U32()); break;
    case TypeId::BigInt: v->i = static_cast<int64_t>(in.U64()); break;
    case TypeId::Real: {
      uint32_t bits = in.U32();
      float f;
      std::memcpy(&f, &bits, 4);
      v->f = f;
      break;
    }
    case TypeId::Float: {
      uint64_t bits = in.U64();
      std::memcpy(&v->f, &bits, 8);
      break;
    }
    case TypeId::Money: {
      // The high half comes first, as WriteValue sends it.
      uint64_t hi = in.U32();
      uint64_t lo = in.U32();
      v->dec = static_cast<int64_t>((hi << 32) | lo);
      break;
    }
    case TypeId::SmallMoney: v->dec = static_cast<int32_t>(in.U32()); break;
    case TypeId::DateTime: {
      v->days = static_cast<int32_t>(in.U32()) + kDaysTo1900;
      int64_t ticks = in.U32();
      // A tick is 1/300 s, or 3,333,333.33 ns. The added 1 rounds to the nearest nanosecond: 2
      // ticks give 20,000,001 / 3 = 6,666,667, which WriteValue turns back into 2.
      v->nanos = (ticks * 10000000 + 1) / 3;
      break;
    }
    case TypeId::SmallDateTime:
      v->days = in.U16() + kDaysTo1900;
      v->nanos = static_cast<int64_t>(in.U16()) * 60 * 1000000000LL;
      break;
    default: break;
  }
}

}  // namespace

// Reads one value of a type that ReadTypeInfo has accepted and also gives the session type it
// belongs to. On false the caller gets the reason in *error, and *v may be partly filled.
bool ReadValue(In& in, const WireType& t, SqlType* type, Value* v, std::string* error) {
  *type = sessionType(t);
  *v = Value{};
  v->null = false;
  auto fail = [&] {
    *error = badLength(t.code);
    return false;
  };
  // This type has no data on the wire, so nothing is read.
  if (t.code == kNullType) {
    v->null = true;
    return true;
  }
  if (isFixedCode(t.code)) {
    readFixed(in, type->id, v);
    return in.ok() || fail();
  }
  switch (t.code) {
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimN:
    case kGuid:
    case kDateN: {
      uint8_t n = in.U8();
      // Length 0 is NULL for this group; any other length must be exactly the one the type
      // declared.
      if (n == 0) {
        v->null = true;
        break;
      }
      uint32_t expect = t.code == kDateN ? 3 : t.maxLen;
      if (n != expect) return fail();
      if (t.code == kGuid) {
        v->s = GuidText(in.Bytes(16));
      } else if (t.code == kDateN) {
        v->days = static_cast<int32_t>(readLE(in, 3));
      } else {
        // Holds already for a type that ReadTypeInfo checked. It keeps readFixed from taking more
        // or fewer bytes than the length states, for instance with a three-byte integer.
        if (n != fixedSize(type->id)) return fail();
        readFixed(in, type->id, v);
      }
      break;
    }
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    case kNumericN: {
      uint8_t n = in.U8();
      if (n == 0) {
        v->null = true;
        break;
      }
      // The length includes the sign byte, so 2 is the smallest that carries a digit, and it may
      // not exceed the declared size.
      if (n < 2 || n > 17 || n > t.maxLen) return fail();
      bool positive = in.U8() != 0;
      int bytes = n - 1;
      unsigned __int128 mag = readLE(in, std::min(bytes, 8));
      if (bytes > 8) mag |= static_cast<unsigned __int128>(readLE(in, bytes - 8)) << 64;
      // The magnitude must stay below 2^127 to fit the signed 128-bit dec.
      if (mag >> 127) return fail();
      v->dec = positive ? static_cast<__int128>(mag) : -static_cast<__int128>(mag);
      break;
    }
    case kTimeN:
    case kDateTime2N:
    case kDateTimeOffsetN: {
      int tb = timeBytes(t.scale);
      // Time bytes, then 3 for the date and 2 for the offset where the type has them: at scale 7
      // the lengths are 5, 8 and 10.
      int expect = tb + (t.code == kTimeN ? 0 : 3) + (t.code == kDateTimeOffsetN ? 2 : 0);
      uint8_t n = in.U8();
      if (n == 0) {
        v->null = true;
        break;
      }
      if (n != expect) return fail();
      int64_t units = static_cast<int64_t>(readLE(in, tb));
      // Scales the units up to nanoseconds: at scale 3 a unit is 10^6 ns, so 1500 units are 1.5 s.
      // Even the largest five-byte count stays within 64 bits.
      v->nanos = units * pow10(9 - t.scale);
      if (v->nanos >= kNanosPerDay) return fail();
      if (t.code != kTimeN) v->days = static_cast<int32_t>(readLE(in, 3));
      if (t.code == kDateTimeOffsetN) {
        // Shown in the offset it came with: the wire holds UTC.
        v->offsetMinutes = static_cast<int16_t>(in.U16());
        // Undoes the shift made in WriteValue. 20:00 UTC on day 5 with offset 330 becomes 25:30,
        // that is 01:30 on day 6.
        shiftMinutes(&v->days, &v->nanos, v->offsetMinutes);
      }
      break;
    }
    case kBigChar:
    case kBigVarChr:
    case kNChar:
    case kNVarChar:
    case kBigBinary:
    case kBigVarBin: {
      bool wide = t.code == kNChar || t.code == kNVarChar;
      bool binary = t.code == kBigBinary || t.code == kBigVarBin;
      std::string raw;
      if (t.maxLen == 0xFFFF) {
        if (!readChunks(in, &raw, &v->null)) return fail();
      } else {
        uint16_t n = in.U16();
        if (n == 0xFFFF) {
          v->null = true;
        } else {
          // An odd count would cut a UTF-16 unit in half.
          if (n > t.maxLen || (wide && n % 2)) return fail();
          raw = std::string(in.Bytes(n));
        }
      }
      if (!v->null) v->s = binary ? std::move(raw) : wide ? Utf16ToUtf8(raw) : charText(raw, t.collation);
      break;
    }
    case kChar:
    case kVarChar:
    case kBinary:
    case kVarBinary: {
      uint8_t n = in.U8();
      // In these older types an empty value is read as NULL too.
      if (n == 0 || n == 0xFF) {
        v->null = true;
        break;
      }
      std::string_view raw = in.Bytes(n);
      v->s = t.code == kBinary || t.code == kVarBinary ? std::string(raw) : Cp1252ToUtf8(raw);
      break;
    }
    case kText:
    case kNText:
    case kImage: {
      uint32_t n = in.U32();
      if (n == 0xFFFFFFFF) {
        v->null = true;
        break;
      }
      std::string_view raw = in.Bytes(n);
      v->s = t.code == kNText ? Utf16ToUtf8(raw) : t.code == kText ? charText(raw, t.collation) : std::string(raw);
      break;
    }
    default:
      *error = fmt::format("Data type 0x{:02X} is unknown.", t.code);
      return false;
  }
  // One check covers the reads above; it relies on ok() staying false after a read past the end.
  if (!in.ok()) return fail();
  return true;
}

// Counts days from 0001-01-01, which is day 0. The year is taken to start in March, so that the
// leap day comes last and month lengths follow a regular pattern; January and February therefore
// belong to the year before. Whole cycles of 400 years have 146,097 days each.
int32_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  // Subtracting 399 makes the division round down for negative years, so that yoe stays within 0
  // to 399.
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  // The day within the March-based year. For 1 January this is (153 * 10 + 2) / 5 = 306, and for
  // 0001-01-01 the result is 306 - 719468 + 719162 = 0.
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719162;  // shift the 1970 epoch to 0001-01-01
}

// The inverse of DaysFromCivil. Day 0 gives z = 306 in cycle 0, year 0 and March-based month 10,
// which turns into 1 January of year 1.
void CivilFromDays(int32_t days, int* year, int* month, int* day) {
  int z = days - 719162 + 719468;
  int era = (z >= 0 ? z : z - 146096) / 146097;
  int doe = z - era * 146097;
  // Takes the leap days out of the count before dividing by 365, with corrections for the 4-, 100-
  // and 400-year rules, so that the last day of a leap year does not fall into the next year.
  int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int y = yoe + era * 400;
  int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp + (mp < 10 ? 3 : -9);
  *year = y + (*month <= 2);
}

// The first three groups are stored lowest byte first and the rest in reading order, so bytes 00
// to 0F print as 03020100-0504-0706-0809-0A0B0C0D0E0F. Input that is not 16 bytes long gives an
// empty text.
std::string GuidText(std::string_view b) {
  if (b.size() != 16) return {};
  static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string out;
  for (int k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) out.push_back('-');
    out += fmt::format("{:02X}", static_cast<unsigned char>(b[order[k]]));
  }
  return out;
}

// Takes the 36-character form, with or without braces, in either letter case. On false *bytes is
// left as it was.
bool GuidBytes(std::string_view text, std::string* bytes) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  std::string hex;
  for (size_t k = 0; k < text.size(); ++k) {
    if (k == 8 || k == 13 || k == 18 || k == 23) {
      if (text[k] != '-') return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
    hex.push_back(text[k]);
  }
  std::string raw(16, '\0');
  // stoi cannot fail here, because the loop above let through exactly 32 hexadecimal digits.
  for (int k = 0; k < 16; ++k) raw[k] = static_cast<char>(std::stoi(hex.substr(2 * k, 2), nullptr, 16));
  static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  bytes->assign(16, '\0');
  // The reordering swaps bytes within a group, so the same table works in both directions.
  for (int k = 0; k < 16; ++k) (*bytes)[order[k]] = raw[k];
  return true;
}

}  // namespace sqlstandin::tds
