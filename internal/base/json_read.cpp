// Reading JSON text into the document type in one pass: values are built as nlohmann's own
// parser builds them, but an object's keys are kept in an index while it is read (the document's
// ordered map searches its keys one by one, which makes a body of many keys quadratic), and the
// limits are checked as the text is read, so nothing past them is ever built.
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace lumeo::base {

namespace {

// An object with more keys than this gets an index of them.
constexpr size_t kScanKeys = 8;

class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(const JsonLimits& l) : limits_(l) {}

  bool null() { return add(nullptr) != nullptr; }
  bool boolean(bool v) { return add(v) != nullptr; }
  bool number_integer(number_integer_t v) { return add(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return add(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) { return add(v) != nullptr; }
  bool string(string_t& v) { return add(std::move(v)) != nullptr; }
  bool binary(binary_t& v) { return add(Json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& f = stack_.back();
    if (++f.count > limits_.maxMembers) return refuse(fmt::format("an object has more than {} members", limits_.maxMembers));
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const std::exception& e) {
    // nlohmann's text starts with "[json.exception.parse_error.101] parse error at ...".
    std::string w = e.what();
    if (auto p = w.find("] "); p != std::string::npos) w = w.substr(p + 2);
    if (error_.empty()) error_ = std::move(w);
    return false;
  }

  Json root;
  std::string error_;

 private:
  struct Frame {
    Json* value;
    size_t count = 0;
    std::string key;
    std::unique_ptr<std::unordered_map<std::string, size_t>> index;
  };

  bool refuse(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  bool open(Json v) {
    if (stack_.size() >= limits_.maxDepth)
      return refuse(fmt::format("the JSON is nested more than {} deep", limits_.maxDepth));
    Json* at = add(std::move(v));
    if (!at) return false;
    stack_.push_back(Frame{at});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // Places v where the text puts it; null when a limit refuses it. The place stays valid while
  // the value is open: its container gets no other element before the value ends.
  template <class V>
  Json* add(V&& v) {
    if (stack_.empty()) {
      root = Json(std::forward<V>(v));
      return &root;
    }
    Frame& f = stack_.back();
    if (f.value->is_array()) {
      if (++f.count > limits_.maxItems) {
        refuse(fmt::format("a list has more than {} entries", limits_.maxItems));
        return nullptr;
      }
      auto& items = f.value->get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    // The ordered map is a vector of its members; a key given twice keeps its first place and
    // its last value, as nlohmann's parser does.
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(f.value->get_ref<Json::object_t&>());
    size_t found = members.size();
    if (f.index) {
      if (auto it = f.index->find(f.key); it != f.index->end()) found = it->second;
    } else {
      for (size_t i = 0; i < members.size(); i++)
        if (members[i].first == f.key) {
          found = i;
          break;
        }
    }
    if (found < members.size()) {
      members[found].second = Json(std::forward<V>(v));
      return &members[found].second;
    }
    if (!f.index && members.size() >= kScanKeys) {
      f.index = std::make_unique<std::unordered_map<std::string, size_t>>();
      for (size_t i = 0; i < members.size(); i++) f.index->emplace(members[i].first, i);
    }
    if (f.index) f.index->emplace(f.key, members.size());
    members.emplace_back(std::move(f.key), Json(std::forward<V>(v)));
    return &members.back().second;
  }

  JsonLimits limits_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<Json> ReadJson(std::string_view text, const JsonLimits& limits) {
  Builder b(limits);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b, Json::input_format_t::json, !limits.firstValue);
  } catch (const std::exception& e) {
    if (b.error_.empty()) b.error_ = e.what();
  }
  if (!ok) return Err(b.error_.empty() ? std::string("the text ends too early") : std::move(b.error_));
  return std::move(b.root);
}

}  // namespace lumeo::base
