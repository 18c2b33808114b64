#include "server/http.h"

#include "platform/httplib.h"

#include "base/strings.h"

namespace lumeo::server {

std::string Request::Query(std::string_view name) const {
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
  Json j;
  try {
    // One value is read; whatever follows it is left alone.
    std::istringstream in{std::string(body)};
    in >> j;
  } catch (const Json::exception& e) {
    std::string w = e.what();
    if (auto p = w.find("] "); p != std::string::npos) w = w.substr(p + 2);
    return base::Fail("bad request: {}", w);
  }
  if (auto st = fill(j); !st) return base::Fail("bad request: {}", st.error().text());
  return {};
}

namespace {
// The mark of a RawJson answer among binary values.
constexpr uint64_t kRawJson = 0x4A534F4E;  // "JSON"
}  // namespace

Json RawJson(std::string text) {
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
  return [screen = std::move(screen)](Request&) -> Result<Json> {
    return base::Fail("{} is not built into this version yet", screen);
  };
}

void regNotBuilt(const Reg& reg, std::string_view screen, std::initializer_list<const char*> names) {
  for (const char* n : names) reg(n, notBuilt(std::string(screen)));
}

}  // namespace lumeo::server
