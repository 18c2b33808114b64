// JSON: one document type for the whole program (keys keep the order in which they are written),
// the binding of records to fixed lower camel case keys, and request bodies read without regard to
// the letter case of their keys.
//
//   struct Profile { std::string Name; int Port = 0; std::string UpdateSource; };
//   LUMEO_JSON(Profile, LUMEO_FIELD("name", Name), LUMEO_FIELD("port", Port),
//              LUMEO_FIELD_OMIT("updateSource", UpdateSource))
//
// LUMEO_JSON is written in the namespace of the record, after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/time.h"

namespace lumeo::base {

using Json = nlohmann::ordered_json;

// The member of obj whose key equals key, compared exactly first and then without regard to
// letter case; null when there is none or obj is not an object.
const Json* FindKey(const Json& obj, std::string_view key);

// Points in time cross as RFC 3339 text (the zero time as 0001-01-01T00:00:00Z).
void to_json(Json& j, const Time& t);
void from_json(const Json& j, Time& t);

// Parses JSON text; the error names what is wrong.
Result<Json> ParseJson(std::string_view text);

// Writes JSON text. indent < 0 gives the compact form. htmlSafe writes <, > and & (and the line and
// paragraph separators) as \u escapes, so the text can go into a page. Invalid UTF-8 becomes U+FFFD.
std::string DumpJson(const Json& j, int indent = -1, bool htmlSafe = false);

// Pieces of compact JSON text written without a tree, for answers that stream many rows out: a
// text as a JSON string, escaped as DumpJson escapes it; a number (null when not finite).
void AppendJsonString(std::string& out, std::string_view s, bool htmlSafe = false);
void AppendJsonNumber(std::string& out, double v);
void AppendJsonNumber(std::string& out, int64_t v);

template <class T, class M>
struct Field {
  const char* key;
  M T::*member;
  bool omitEmpty;
};

template <class T, class M>
constexpr Field<T, M> field(const char* key, M T::*member, bool omitEmpty = false) {
  return {key, member, omitEmpty};
}

namespace detail {

template <class M>
bool isEmptyValue(const M& v) {
  if constexpr (std::is_same_v<M, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<M>) return v == M{};
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

template <class J, class T, class Tuple>
void writeFields(J& j, const T& v, const Tuple& fields) {
  j = J::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = v.*(f.member);
              if (f.omitEmpty && isEmptyValue(m)) return;
              j[f.key] = m;
            }(),
            ...);
      },
      fields);
}

// Reads each field that is present (a null value leaves the member as it is); a member whose value
// has the wrong type is skipped and the first such problem is thrown after the others were read.
struct FieldTypeError : std::exception {
  std::string what_;
  explicit FieldTypeError(std::string w) : what_(std::move(w)) {}
  const char* what() const noexcept override { return what_.c_str(); }
};

template <class T, class Tuple>
void readFields(const Json& j, T& v, const Tuple& fields) {
  if (!j.is_object()) {
    if (j.is_null()) return;
    throw FieldTypeError("expected an object, found " + std::string(j.type_name()));
  }
  std::string first;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const Json* val = FindKey(j, f.key);
              if (!val || val->is_null()) return;
              try {
                val->get_to(v.*(f.member));
              } catch (const FieldTypeError& e) {
                if (first.empty()) first = std::string("\"") + f.key + "\": " + e.what();
              } catch (const std::exception&) {
                if (first.empty())
                  first = std::string("the value of \"") + f.key + "\" has the wrong type (" + val->type_name() + ")";
              }
            }(),
            ...);
      },
      fields);
  if (!first.empty()) throw FieldTypeError(first);
}

}  // namespace detail

// Fills out from a JSON value: the members that can be read are set even when another one fails.
template <class T>
Status FromJson(const Json& j, T& out) {
  try {
    j.get_to(out);
    return {};
  } catch (const std::exception& e) {
    return Err(e.what());
  }
}

// Parses text and fills out (as FromJson).
template <class T>
Status DecodeJson(std::string_view text, T& out) {
  auto j = ParseJson(text);
  if (!j) return Err(j.error());
  return FromJson(*j, out);
}

}  // namespace lumeo::base

#define LUMEO_FIELD(key, member) ::lumeo::base::field(key, &LumeoJsonSelf::member)
#define LUMEO_FIELD_OMIT(key, member) ::lumeo::base::field(key, &LumeoJsonSelf::member, true)

#define LUMEO_JSON(Type, ...)                                                                   \
  inline auto lumeoJsonFields(const Type*) {                                                    \
    using LumeoJsonSelf = Type;                                                                 \
    return std::make_tuple(__VA_ARGS__);                                                        \
  }                                                                                             \
  inline void to_json(::lumeo::base::Json& j, const Type& v) {                                  \
    ::lumeo::base::detail::writeFields(j, v, lumeoJsonFields(static_cast<const Type*>(nullptr))); \
  }                                                                                             \
  inline void from_json(const ::lumeo::base::Json& j, Type& v) {                                \
    ::lumeo::base::detail::readFields(j, v, lumeoJsonFields(static_cast<const Type*>(nullptr)));  \
  }
