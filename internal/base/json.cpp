#include "base/json.h"

#include "base/strings.h"

namespace lumeo::base {

namespace {
thread_local KeyObserver t_keyObserver = nullptr;
}  // namespace

void SetKeyObserver(KeyObserver observer) { t_keyObserver = observer; }
void NoteKeyRead(const Json* obj, std::string_view key) {
  if (t_keyObserver) t_keyObserver(obj, key);
}

const Json* FindKey(const Json& obj, std::string_view key) {
  if (t_keyObserver) t_keyObserver(&obj, key);
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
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
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out += c;
  }
  return out;
}

void to_json(Json& j, const Time& t) { j = FormatRFC3339(t); }

void from_json(const Json& j, Time& t) {
  if (!j.is_string()) throw detail::FieldTypeError("expected a date-time text, found " + std::string(j.type_name()));
  auto r = ParseRFC3339(j.get_ref<const std::string&>());
  if (!r) throw detail::FieldTypeError(r.error().text());
  t = *r;
}

}  // namespace lumeo::base
