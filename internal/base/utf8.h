// UTF-8 decoding and encoding by character, for code that measures, cuts or maps text one character
// at a time (document writers, sheet names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumeo::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The character that starts at s[i], advancing i past it. A byte that does not begin a valid
// sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short) counts as
// U+FFFD and advances i by one byte.
char32_t NextRune(std::string_view s, size_t& i);

// Appends the UTF-8 form of c (U+FFFD for a value that is not a character).
void AppendRune(std::string& out, char32_t c);

// The number of characters in s, counted as NextRune counts them.
size_t RuneCount(std::string_view s);

// The first n characters of s, as bytes of s (invalid bytes count as one character each).
std::string_view RunePrefix(std::string_view s, size_t n);

}  // namespace lumeo::base
