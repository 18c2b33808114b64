/*
 * Turns a request body into one JSON value, checks the fields taken from it and writes a handler's
 * value back as the HTTP answer. decodeJson parses the body within kRequestJson and hands the
 * value to a callback, which may call the field checks; their errors already carry "bad request:
 * ", so decodeJson adds it only where it is missing. The text length checks compare bytes before
 * they count characters. On the way out writeJSON sends either a tree as escaped JSON or the ready
 * text that RawJson wrapped.
 */
#include "server/http.h"

#include "platform/httplib.h"

#include <cmath>

#include "base/strings.h"
#include "base/time.h"
#include "base/utf8.h"

namespace lumeo::server {

std::string Request::Query(std::string_view name) const {
  base::NoteKeyRead(nullptr, name);
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (base::EqualFold(k, name)) return v;
  return {};
}

base::Ctx ctx(const Request& r, std::chrono::steady_clock::duration d) { return r.ctx.WithTimeout(d); }

Status decodeJson(std::string_view body, const std::function<Status(const Json&)>& fill) {
  // One value is read; whatever follows it is left alone.
  auto j = base::ReadJson(body, kRequestJson);
  if (!j) return base::Fail("bad request: {}", j.error().text());
  if (auto st = fill(*j); !st) {
    // A field check inside fill says "bad request" itself.
    if (st.error().text().starts_with("bad request: ")) return st;
    return base::Fail("bad request: {}", st.error().text());
  }
  return {};
}

namespace {

// The characters of a text, counted as the columns of the own database count them (a character
// beyond U+FFFF takes two).
size_t chars(std::string_view text) {
  size_t n = 0;
  // NextRune moves i forward, so the loop has no step of its own. The letter a and one emoji
  // beyond U+FFFF count as 3.
  for (size_t i = 0; i < text.size();) n += base::NextRune(text, i) > 0xFFFF ? 2 : 1;
  return n;
}

// Bytes from 0x80 up pass, so the parts of a longer UTF-8 character are not taken for control
// characters.
bool control(unsigned char c, bool lines) {
  if (lines && (c == '\t' || c == '\n' || c == '\r')) return false;
  return c < 0x20 || c == 0x7F;
}

Status tooLong(std::string_view field, size_t max) {
  return base::Fail("bad request: the {} is longer than {} characters", field, max);
}

}  // namespace

Status checkCompanyName(std::string_view field, std::string_view value) {
  // A character takes at most four bytes of UTF-8, so more than 512 bytes cannot fit in 128
  // characters and the text is refused without being decoded.
  if (value.size() > kMaxCompanyChars * 4 || chars(value) > kMaxCompanyChars) return tooLong(field, kMaxCompanyChars);
  // Blanks at the ends are left out of this test but count towards the length; a blank value runs
  // through the loop zero times and passes.
  for (char c : base::TrimView(value)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.' || c == ' ';
    if (!ok) return base::Fail("bad request: {} is not the name of a company database", base::Clip(value, 60));
  }
  return {};
}

Status checkCompanyChoice(std::string_view field, std::string_view value) {
  if (value.size() > kMaxCompanyChars * 4 * kMaxListEntries) return tooLong(field, kMaxCompanyChars * kMaxListEntries);
  // items counts the entries that hold at least one character, item the length of the current one:
  // "A;;B" gives 2 items, as the empty entry adds none.
  size_t items = 0, item = 0;
  for (size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (control(c, false)) return base::Fail("bad request: the {} holds a control character", field);
    if (c == ';' || c == ',') {
      item = 0;
      i++;
      continue;
    }
    if (item == 0) items++;
    item += base::NextRune(value, i) > 0xFFFF ? 2 : 1;
    // "G:" and a group name, or a company's database or name.
    if (item > kMaxCompanyChars + 2) return base::Fail("bad request: a company of the {} is longer than {} characters", field, kMaxCompanyChars);
  }
  if (items > kMaxListEntries) return base::Fail("bad request: the {} names more than {} companies", field, kMaxListEntries);
  return {};
}

Status checkName(std::string_view field, std::string_view value, size_t max) {
  if (value.size() > max * 4 || chars(value) > max) return tooLong(field, max);
  for (char c : value)
    if (control(static_cast<unsigned char>(c), false)) return base::Fail("bad request: the {} holds a control character", field);
  return {};
}

Status checkText(std::string_view field, std::string_view value, size_t max) {
  if (value.size() > max * 4 || chars(value) > max) return tooLong(field, max);
  for (char c : value)
    if (control(static_cast<unsigned char>(c), true)) return base::Fail("bad request: the {} holds a control character", field);
  return {};
}

Status checkCount(std::string_view field, size_t n, size_t max) {
  if (n > max) return base::Fail("bad request: the {} has more than {} entries", field, max);
  return {};
}

Status checkDateRange(std::string_view field, std::string_view value) {
  auto d = base::ParseIsoDate(base::TrimView(value));
  if (d && (d->year < 1900 || d->year > 9998))
    return base::Fail("bad request: the {} {} is out of range: use a date from 1900 to 9998", field, base::IsoDate(*d));
  return {};
}

Status checkAmount(std::string_view field, double value, double max) {
  // The negated comparison refuses a NaN too, since NaN compares false with everything; value >
  // max would let it through.
  if (!(std::fabs(value) <= max)) return base::Fail("bad request: the {} {} is out of range", field, value);
  return {};
}

namespace {
// The mark of a RawJson answer among binary values.
constexpr uint64_t kRawJson = 0x4A534F4E;  // "JSON"
}  // namespace

Json RawJson(std::string text) {
  // A binary value serves as the carrier: it holds the bytes without parsing them, and the subtype
  // tells it from other binary values in writeJSON. The text is not checked to be JSON.
  return Json::binary(std::vector<uint8_t>(text.begin(), text.end()), kRawJson);
}

void writeJSON(httplib::Response& res, int status, const Json& value) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJson) {
    const auto& bytes = value.get_binary();
    std::string text(bytes.begin(), bytes.end());
    text += "\n";
    res.set_content(std::move(text), "application/json");
    return;
  }
  res.set_content(base::DumpJson(value, -1, true) + "\n", "application/json");
}

Handler notBuilt(std::string screen) {
  // The handler owns its copy of the screen name, since it runs after this function has returned.
  return [screen = std::move(screen)](Request&) -> Result<Json> {
    return base::Fail("{} is not built into this version yet", screen);
  };
}

void regNotBuilt(const Reg& reg, std::string_view screen, std::initializer_list<const char*> names) {
  for (const char* n : names) reg(n, notBuilt(std::string(screen)));
}

}  // namespace lumeo::server
