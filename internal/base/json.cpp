/*
 * Finds members by key, turns documents into text, and appends single strings and numbers as JSON
 * without building a document. The append functions must escape as DumpJson does, since both
 * produce the same kind of text. Times are bound here too, through their RFC 3339 form.
 */
#include "base/json.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace lumeo::base {

namespace {
// One per thread, so an observer set on one thread does not see the lookups of another.
thread_local KeyObserver t_keyObserver = nullptr;
}  // namespace

void SetKeyObserver(KeyObserver observer) { t_keyObserver = observer; }
void NoteKeyRead(const Json* obj, std::string_view key) {
  if (t_keyObserver) t_keyObserver(obj, key);
}

const Json* FindKey(const Json& obj, std::string_view key) {
  // Told before the type check, so lookups in something that is not an object are seen as well.
  if (t_keyObserver) t_keyObserver(&obj, key);
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  // With several matches the first in written order wins: "port" asked of {"Port":1,"PORT":2}
  // finds 1.
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (EqualFold(i.key(), key)) return &*i;
  return nullptr;
}

Result<Json> ParseJson(std::string_view text) {
  auto j = ReadJson(text, JsonLimits{});
  if (!j) return Fail("the text is not valid JSON ({})", j.error().text());
  return j;
}

std::string DumpJson(const Json& j, int indent, bool htmlSafe) {
  std::string s = j.dump(indent, ' ', false, Json::error_handler_t::replace);
  if (!htmlSafe) return s;
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      // E2 80 A8 and E2 80 A9 are U+2028 and U+2029; the extra step of 2 skips the rest of the
      // three bytes.
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out += c;
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view s, bool htmlSafe) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      size_t at = i;
      char32_t c = NextRune(s, i);
      // NextRune moves i on. A replacement character after a single byte means invalid input; a
      // real U+FFFD takes three bytes and is copied below.
      if (c == kReplacementChar && i - at == 1) out += "\xEF\xBF\xBD";
      else if (htmlSafe && (c == 0x2028 || c == 0x2029)) out += c == 0x2028 ? "\\u2028" : "\\u2029";
      else out.append(s.substr(at, i - at));
      continue;
    }
    i++;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || (htmlSafe && (b == '<' || b == '>' || b == '&'))) {
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 15]);
        } else {
          out.push_back(char(b));
        }
    }
  }
  out.push_back('"');
}

void AppendJsonNumber(std::string& out, double v) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", v);
}

void AppendJsonNumber(std::string& out, int64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

void to_json(Json& j, const Time& t) { j = FormatRFC3339(t); }

void from_json(const Json& j, Time& t) {
  // Thrown as FieldTypeError so that memberError can put the member's name before the reason; t
  // keeps its value.
  if (!j.is_string()) throw detail::FieldTypeError("expected a date-time text, found " + std::string(j.type_name()));
  auto r = ParseRFC3339(j.get_ref<const std::string&>());
  if (!r) throw detail::FieldTypeError(r.error().text());
  t = *r;
}

}  // namespace lumeo::base
