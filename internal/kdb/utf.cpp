/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, splitting and joining surrogate
 * pairs.
 */
#include "kdb/utf.h"

#include "base/utf8.h"

namespace lumeo::kdb {

std::u16string Utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = base::NextRune(s, i);
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600, giving the pair D83D DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string Utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char32_t cp = s[i];
    // The length test comes first, so a high surrogate at the end falls through to the
    // replacement.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = base::kReplacementChar;  // a lone surrogate
    }
    base::AppendRune(out, cp);
  }
  return out;
}

}  // namespace lumeo::kdb
