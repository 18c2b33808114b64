// Text rules shared by the backends: Unicode letter case of database names, the e-mail log's
// message cut, and the department check of groups.
#include <charconv>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "store/store.h"

namespace lumeo::store {
namespace {

// Decodes one UTF-8 character at s[i]; false (and one byte) for an invalid sequence.
bool decodeRune(std::string_view s, size_t i, char32_t& r, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t min;
  if (c < 0x80) {
    r = c, len = 1;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    // A byte that cannot start a character counts as one byte long, so the callers step over it
    // and pick up again at the next byte.
    len = 1;
    return false;
  }
  if (i + n > s.size()) {
    len = 1;
    return false;
  }
  for (size_t k = 1; k < n; k++) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      return false;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms, values past U+10FFFF and surrogates. The bytes C0 80, for example,
  // decode to 0, below the 0x80 that a two-byte form must reach.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    len = 1;
    return false;
  }
  len = n;
  return true;
}

// The inverse of decodeRune, writing the shortest form. It checks nothing, so r has to be a valid
// code point.
void encodeRune(char32_t r, std::string& out) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

char32_t upperRune(char32_t r) { return platform::UpperRune(r); }
char32_t lowerRune(char32_t r) { return platform::LowerRune(r); }

// A member quoted the way the error messages show typed text: in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Where char is signed, bytes of 0x80 and up are negative; compared directly they would pass
    // the test for below 0x20 and be escaped instead of kept.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (u < 0x20 || u == 0x7F) out += fmt::format("\\x{:02x}", u);
    else out += c;
  }
  return out + "\"";
}

}  // namespace

// Goes character by character; a byte that is not valid UTF-8 is copied as it stands, so no input
// is refused. The result may differ in length from the input, since the other case of a character
// can take a different number of bytes.
std::string UpperName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t len;
    if (decodeRune(s, i, r, len)) encodeRune(upperRune(r), out);
    else out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string LowerName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t len;
    if (decodeRune(s, i, r, len)) encodeRune(lowerRune(r), out);
    else out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Characters match when they are the same or agree in either upper or lower case; an invalid byte
// matches only the same invalid byte. The two positions advance separately because matching
// characters may differ in length.
bool EqualFoldName(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ra, rb;
    size_t la, lb;
    bool va = decodeRune(a, i, ra, la), vb = decodeRune(b, j, rb, lb);
    if (!va || !vb) {
      if (va != vb || a[i] != b[j]) return false;
    } else if (ra != rb && upperRune(ra) != upperRune(rb) && lowerRune(ra) != lowerRune(rb)) {
      return false;
    }
    i += la, j += lb;
  }
  // Both texts must be used up, otherwise "ABC" would equal "ABCD".
  return i == a.size() && j == b.size();
}

std::string CutLogMessage(std::string_view message) {
  constexpr size_t kMax = 1000;
  if (message.size() <= kMax) return std::string(message);
  // message[end] is the first byte dropped. A three-byte character starting at 999 has a
  // continuation byte at 1000, so end moves back to 999 and the whole character goes.
  size_t end = kMax;
  // Step back over continuation bytes so that no character is split.
  while (end > 0 && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80) end--;
  return std::string(message.substr(0, end));
}

std::string CutToColumn(std::string_view text, size_t units) {
  size_t used = 0, i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = base::NextRune(text, i);
    size_t w = c > 0xFFFF ? 2 : 1;
    // With 3 units, "ab" and a character beyond U+FFFF need 2 + 2 = 4, so only "ab" is kept and
    // one unit stays unused.
    if (used + w > units) return std::string(text.substr(0, start));
    used += w;
  }
  return std::string(text);
}

std::string CutEmailSubject(std::string_view subject) { return CutToColumn(subject, kEmailSubjectChars); }

Result<int64_t> DepartmentNumber(std::string_view member) {
  std::string_view digits = base::TrimView(member);
  // A leading plus is allowed, but not before a minus.
  if (digits.starts_with('+') && !digits.starts_with("+-")) digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // std::from_chars stops at the first character that does not belong, so end is compared to
  // refuse "12x"; ec covers numbers outside int64_t.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return base::Err(fmt::format("department {} is not a number", quoted(member)));
  return v;
}

namespace {
// The nvarchar units of a text (a character beyond U+FFFF takes two).
size_t units(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) n += base::NextRune(text, i) > 0xFFFF ? 2 : 1;
  return n;
}
// Testing single bytes is enough, because in UTF-8 the bytes of longer characters are all 0x80 or
// above.
bool hasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}
}  // namespace

Status CheckSettingName(std::string_view name) {
  if (units(name) > kSettingNameChars)
    return base::Fail("the setting name {}... is longer than {} characters", CutToColumn(name, 60), kSettingNameChars);
  return {};
}

Status CheckGroup(std::string_view kind, std::string_view name, const std::vector<std::string>& members) {
  if (units(name) > kGroupNameChars)
    return base::Fail("a group name can be at most {} characters", kGroupNameChars);
  if (hasControl(name)) return base::Err("a group name cannot hold control characters");
  // Department members are not looked at here; DepartmentNumber holds their rule.
  if (kind == kDepartmentGroups) return {};
  for (const std::string& m : members) {
    // The width is measured on the trimmed member, but control characters are sought in the whole
    // one, so a trailing tab still refuses it.
    if (units(base::TrimView(m)) > kGroupCompanyChars)
      return base::Fail("a company of a group can be at most {} characters", kGroupCompanyChars);
    if (hasControl(m)) return base::Err("a company of a group cannot hold control characters");
  }
  return {};
}

Access CutAccess(const Access& a) {
  Access out = a;
  out.KlipUser = CutToColumn(a.KlipUser, 100);
  out.Computer = CutToColumn(a.Computer, 128);
  return out;
}

}  // namespace lumeo::store
