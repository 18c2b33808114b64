/*
 * Trims, compares, splits and shortens text. Case and blanks are decided by three ASCII helpers
 * rather than the locale, so the bytes of multi-byte UTF-8 characters pass through case changes
 * and trimming untouched. Clip alone counts characters, through RunePrefix.
 */
#include "base/strings.h"

#include "base/utf8.h"

namespace lumeo::base {
namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

// The result points into the caller's text and must not outlive it; a text of blanks gives an
// empty view.
std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) b++;
  while (e > b && space(s[e - 1])) e--;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string ToUpper(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = upper(c);
  return o;
}

std::string ToLower(std::string_view s) {
  std::string o(s);
  for (auto& c : o) c = lower(c);
  return o;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool StartsWithFold(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && EqualFold(s.substr(0, p.size()), p);
}

bool ContainsFold(std::string_view s, std::string_view part) {
  if (part.empty()) return true;
  // Adding on the left avoids an unsigned subtraction that would wrap when part is longer than s.
  for (size_t i = 0; i + part.size() <= s.size(); i++)
    if (EqualFold(s.substr(i, part.size()), part)) return true;
  return false;
}

// Gives at least one part and keeps empty ones: "a,,b" split at "," gives "a", "" and "b".
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at start again and again, and the loop would not end.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string o;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) o += sep;
    o += parts[i];
  }
  return o;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string o;
  size_t start = 0;
  while (true) {
    size_t p = s.find(from, start);
    if (p == std::string_view::npos) break;
    o.append(s.substr(start, p - start));
    o.append(to);
    // The search resumes after the match in s, so inserted text is not searched again and
    // replacing "a" with "aa" ends.
    start = p + from.size();
  }
  o.append(s.substr(start));
  return o;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  size_t n = a.size() > b.size() ? a.size() : b.size();
  // The length difference is noted here because the shorter text is compared as if padded with
  // zero bytes, which could otherwise match real ones.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; i++) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

std::string Clip(std::string_view s, size_t n) {
  // A text of at most n bytes cannot hold more than n characters, so nothing needs counting.
  if (s.size() <= n) return std::string(s);
  std::string_view head = RunePrefix(s, n);
  // More than n bytes may still be at most n characters ("éé" is four bytes, two characters); such
  // a text gets no dots.
  if (head.size() == s.size()) return std::string(s);
  return std::string(head) + "...";
}

}  // namespace lumeo::base
