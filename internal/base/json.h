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

#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/time.h"

namespace lumeo::base {

using Json = nlohmann::ordered_json;

// The member of obj whose key equals key, compared exactly first and then without regard to
// letter case; null when there is none or obj is not an object.
const Json* FindKey(const Json& obj, std::string_view key);

// Sees every key that FindKey is asked for on the calling thread, with the object it looks in, and
// every query value a server handler asks for (with a null object); null for none. For tests that
// learn which members a reader takes.
using KeyObserver = void (*)(const Json* obj, std::string_view key);
void SetKeyObserver(KeyObserver observer);
void NoteKeyRead(const Json* obj, std::string_view key);

// Points in time cross as RFC 3339 text (the zero time as 0001-01-01T00:00:00Z).
void to_json(Json& j, const Time& t);
void from_json(const Json& j, Time& t);

// Parses JSON text; the error names what is wrong.
Result<Json> ParseJson(std::string_view text);

// What ReadJson takes: more nesting, or more members or entries in one object or list, is refused
// as soon as the text shows it, before any of it is built.
struct JsonLimits {
  size_t maxDepth = 512;
  size_t maxMembers = std::numeric_limits<size_t>::max();  // of one object
  size_t maxItems = std::numeric_limits<size_t>::max();    // of one list
  bool firstValue = false;  // read the first value and leave whatever follows it
};
// Parses JSON text in time linear in its length (a key given twice keeps its first place and its
// last value). The error is the reason alone ("the JSON is nested more than 64 deep", or the
// parser's "parse error at line 1, column 2: ...").
Result<Json> ReadJson(std::string_view text, const JsonLimits& limits);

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
// A value of the wrong type, thrown by readValue; the member's name is added where it is known.
struct WrongType : std::exception {
  const char* what() const noexcept override { return "wrong type"; }
};
// A number that the member cannot hold ("is out of range (4295010775)", "is not a whole number
// (2.5)"): never wrapped or cut, always refused.
struct BadNumber : std::exception {
  std::string what_;
  explicit BadNumber(std::string w) : what_(std::move(w)) {}
  const char* what() const noexcept override { return what_.c_str(); }
};

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};
template <class T>
struct isVector : std::false_type {};
template <class T, class A>
struct isVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct isStringMap : std::false_type {};
template <class T, class C, class A>
struct isStringMap<std::map<std::string, T, C, A>> : std::true_type {};

// Reads a JSON value into out: numbers are range-checked for the member's type (a whole-number
// member takes only whole numbers it can hold), booleans and texts must be of their type, and
// lists, optional values and maps keyed by text are read entry by entry the same way. Anything
// else is read by its own from_json.
template <class M>
void readValue(const Json& j, M& out) {
  if constexpr (std::is_same_v<M, bool>) {
    if (!j.is_boolean()) throw WrongType();
    out = j.get<bool>();
  } else if constexpr (std::is_integral_v<M>) {
    if (j.is_number_unsigned()) {
      auto v = j.get<Json::number_unsigned_t>();
      if (v > static_cast<std::make_unsigned_t<M>>(std::numeric_limits<M>::max()))
        throw BadNumber("is out of range (" + j.dump() + ")");
      out = static_cast<M>(v);
    } else if (j.is_number_integer()) {
      auto v = j.get<Json::number_integer_t>();
      if (v < 0 ? (!std::is_signed_v<M> || v < static_cast<Json::number_integer_t>(std::numeric_limits<M>::min()))
                : static_cast<Json::number_unsigned_t>(v) > static_cast<Json::number_unsigned_t>(std::numeric_limits<M>::max()))
        throw BadNumber("is out of range (" + j.dump() + ")");
      out = static_cast<M>(v);
    } else if (j.is_number_float()) {
      double v = j.get<double>();
      if (!std::isfinite(v) || v != std::floor(v)) throw BadNumber("is not a whole number (" + j.dump() + ")");
      // Compared as doubles: the type's bounds are powers of two (less one), which a double holds
      // as the next power of two.
      if (v < static_cast<double>(std::numeric_limits<M>::min()) ||
          v >= static_cast<double>(std::numeric_limits<M>::max()) + 1.0)
        throw BadNumber("is out of range (" + j.dump() + ")");
      out = static_cast<M>(v);
    } else {
      throw WrongType();
    }
  } else if constexpr (std::is_floating_point_v<M>) {
    if (!j.is_number()) throw WrongType();
    double v = j.get<double>();
    if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<M>::max()))
      throw BadNumber("is out of range (" + j.dump() + ")");
    out = static_cast<M>(v);
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!j.is_string()) throw WrongType();
    out = j.get_ref<const std::string&>();
  } else if constexpr (isOptional<M>::value) {
    if (j.is_null()) {
      out.reset();
      return;
    }
    typename M::value_type v{};
    readValue(j, v);
    out = std::move(v);
  } else if constexpr (isVector<M>::value) {
    if (!j.is_array()) throw WrongType();
    M read;
    read.reserve(j.size());
    for (const Json& e : j) {
      typename M::value_type v{};
      readValue(e, v);
      read.push_back(std::move(v));
    }
    out = std::move(read);
  } else if constexpr (isStringMap<M>::value) {
    if (!j.is_object()) throw WrongType();
    M read;
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename M::mapped_type v{};
      readValue(*it, v);
      read[it.key()] = std::move(v);
    }
    out = std::move(read);
  } else {
    j.get_to(out);
  }
}

// The message of a member that could not be read: the member's name and what was wrong.
inline std::string memberError(std::string_view key, const Json& v, const std::exception& e) {
  if (auto* f = dynamic_cast<const FieldTypeError*>(&e)) return "\"" + std::string(key) + "\": " + f->what();
  if (auto* n = dynamic_cast<const BadNumber*>(&e)) return "the value of \"" + std::string(key) + "\" " + n->what();
  return "the value of \"" + std::string(key) + "\" has the wrong type (" + v.type_name() + ")";
}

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
                readValue(*val, v.*(f.member));
              } catch (const std::exception& e) {
                if (first.empty()) first = memberError(f.key, *val, e);
              }
            }(),
            ...);
      },
      fields);
  if (!first.empty()) throw FieldTypeError(first);
}

}  // namespace detail

// Reads the member key of obj into out when it is present and not null (out is left as it was
// otherwise, and when the value cannot be read); the error names the member and what is wrong.
template <class T>
Status ReadMember(const Json& obj, std::string_view key, T& out) {
  const Json* v = FindKey(obj, key);
  if (!v || v->is_null()) return {};
  try {
    T read = out;
    detail::readValue(*v, read);
    out = std::move(read);
    return {};
  } catch (const std::exception& e) {
    return Err(detail::memberError(key, *v, e));
  }
}
// As ReadMember, throwing the error as FieldTypeError, for from_json functions.
template <class T>
void ReadMemberOrThrow(const Json& obj, std::string_view key, T& out) {
  if (auto st = ReadMember(obj, key, out); !st) throw detail::FieldTypeError(st.error().text());
}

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
