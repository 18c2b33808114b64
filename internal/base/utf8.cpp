/*
 * Decodes and encodes UTF-8 one character at a time. NextRune does the decoding and moves the
 * caller's index; RuneCount and RunePrefix only step through it, so counting, cutting and decoding
 * agree even on damaged text.
 */
#include "base/utf8.h"

namespace lumeo::base {

// The index must be below s.size(), as the first byte is read unchecked.
char32_t NextRune(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    i++;
    return b0;
  }
  int len;
  char32_t c, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    i++;
    return kReplacementChar;
  }
  if (i + len > s.size()) {
    i++;
    return kReplacementChar;
  }
  for (int k = 1; k < len; k++) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only the first byte is skipped, so a character that starts at the offending byte is still
      // decoded.
      i++;
      return kReplacementChar;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The smallest value for each length rejects overlong forms: C0 80 decodes to 0, below 0x80, and
  // gives two U+FFFD.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    i++;
    return kReplacementChar;
  }
  i += len;
  return c;
}

void AppendRune(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) NextRune(s, i);
  return n;
}

std::string_view RunePrefix(std::string_view s, size_t n) {
  size_t i = 0;
  while (n > 0 && i < s.size()) {
    NextRune(s, i);
    n--;
  }
  return s.substr(0, i);
}

}  // namespace lumeo::base
