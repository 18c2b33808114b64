/*
 * Writes integers and strings into a growing byte buffer and reads them back from a bounded input,
 * converting text between UTF-8 and UTF-16LE or code page 1252 on the way. Wider integers are
 * built from narrower ones, so byte order is settled in the 16-bit methods and the order of the
 * halves. Reads go through one bounds check whose failure sticks: later reads yield zero or empty,
 * so a caller can read several fields and test the state once.
 */
#include "tds/wire.h"

#include "base/utf8.h"

namespace sqlstandin::tds {

void Out::U16(uint16_t v) {
  U8(v & 0xFF);
  U8(v >> 8);
}
void Out::U32(uint32_t v) {
  U16(v & 0xFFFF);
  U16(v >> 16);
}
void Out::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}
void Out::U16BE(uint16_t v) {
  U8(v >> 8);
  U8(v & 0xFF);
}
void Out::U32BE(uint32_t v) {
  U16BE(v >> 16);
  U16BE(v & 0xFFFF);
}
void Out::Utf16(std::string_view utf8) { b_.append(Utf8ToUtf16(utf8)); }

void Out::BVarChar(std::string_view utf8) {
  std::string w = Utf8ToUtf16(utf8);
  // The count prefix is one byte and counts UTF-16 units, so at most 255 units, or 510 bytes, can
  // follow it.
  if (w.size() > 510) w.resize(510);
  U8(static_cast<uint8_t>(w.size() / 2));
  b_.append(w);
}

void Out::UsVarChar(std::string_view utf8) {
  std::string w = Utf8ToUtf16(utf8);
  if (w.size() > 131070) w.resize(131070);
  U16(static_cast<uint16_t>(w.size() / 2));
  b_.append(w);
}

// Overwrites two bytes already in the buffer, low byte first, for a value known only after later
// data is written; at + 1 must lie inside the buffer.
void Out::PatchU16(size_t at, uint16_t v) {
  b_[at] = static_cast<char>(v & 0xFF);
  b_[at + 1] = static_cast<char>(v >> 8);
}

bool In::take(size_t n) {
  // Subtracting from the size, rather than adding n to pos_, keeps a huge n from wrapping round
  // and passing the check.
  if (!ok_ || d_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t In::U8() {
  if (!take(1)) return 0;
  return static_cast<uint8_t>(d_[pos_++]);
}
uint16_t In::U16() {
  // The low byte is read in its own statement because C++ does not fix the order in which the
  // operands of | are evaluated.
  uint16_t lo = U8();
  return static_cast<uint16_t>(lo | (U8() << 8));
}
uint32_t In::U32() {
  uint32_t lo = U16();
  return lo | (static_cast<uint32_t>(U16()) << 16);
}
uint64_t In::U64() {
  uint64_t lo = U32();
  return lo | (static_cast<uint64_t>(U32()) << 32);
}
uint16_t In::U16BE() {
  uint16_t hi = U8();
  return static_cast<uint16_t>((hi << 8) | U8());
}
uint32_t In::U32BE() {
  uint32_t hi = U16BE();
  return (hi << 16) | U16BE();
}
// The result points into the input, not a copy, so it must not outlive that data.
std::string_view In::Bytes(size_t n) {
  if (!take(n)) return {};
  std::string_view v = d_.substr(pos_, n);
  pos_ += n;
  return v;
}
std::string In::Utf16(size_t chars) { return Utf16ToUtf8(Bytes(chars * 2)); }

namespace {

void putUtf16(std::string& out, uint32_t u) {
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

// Code points of the bytes 0x80..0x9F in Windows code page 1252; the five bytes it leaves
// undefined map to the C1 control of the same value, as Windows converts them.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string Utf8ToUtf16(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = lumeo::base::NextRune(s, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, giving the pair 0xD83D, 0xDE00.
      cp -= 0x10000;
      putUtf16(out, 0xD800 + (cp >> 10));
      putUtf16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      putUtf16(out, cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::string_view w) {
  std::string out;
  out.reserve(w.size());
  // An odd trailing byte is dropped.
  size_t n = w.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(w[2 * k]) |
                                 (static_cast<unsigned char>(w[2 * k + 1]) << 8));
  };
  for (size_t k = 0; k < n; ++k) {
    uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      lumeo::base::AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner becomes the replacement character.
      lumeo::base::AppendRune(out, 0xFFFD);
    } else {
      lumeo::base::AppendRune(out, u);
    }
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = lumeo::base::NextRune(s, i);
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      // The euro sign, 0x20AC, matches at k = 0 and becomes byte 0x80; a character found nowhere
      // stays '?'.
      if (kCp1252High[k] == cp) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 && c <= 0x9F) {
      lumeo::base::AppendRune(out, kCp1252High[c - 0x80]);
    } else {
      lumeo::base::AppendRune(out, c);
    }
  }
  return out;
}

}  // namespace sqlstandin::tds
