/*
 * Holds one SQL value as a type tag, a null flag and a few content fields, and converts it to C++
 * types on request. The factories set the tag and the field that belongs to it; the As methods
 * switch on the tag, refuse NULL first, then convert or return an error. The Decode overloads pass
 * such a result on to a variable, and Row uses them to read its columns, with columnError adding
 * the column to the message. Text and binary share s_, whole numbers and booleans share i_, and
 * the three date types share c_, so a field means something only together with type_.
 */
#include "kdb/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace lumeo::kdb {
namespace {

using base::Err;
using base::Fail;
using base::Result;

// Used in error messages only. The return after the switch covers a value outside the enumeration.
const char* typeName(Type t) {
  switch (t) {
    case Type::Text: return "text";
    case Type::Int: return "whole number";
    case Type::Decimal: return "decimal";
    case Type::Float: return "float";
    case Type::Bool: return "bit";
    case Type::Date: return "date";
    case Type::DateTime: return "date and time";
    case Type::DateTimeOffset: return "date and time with offset";
    case Type::Binary: return "binary";
  }
  return "value";
}

// The fraction appears only when it is not zero, and then with all six digits: 5000 microseconds
// give ".005000".
std::string civilText(const base::Civil& c, bool withTime) {
  std::string s = base::IsoDate(c);
  if (!withTime) return s;
  s += fmt::format(" {:02}:{:02}:{:02}", c.hour, c.minute, c.second);
  if (c.micro) s += fmt::format(".{:06}", c.micro);
  return s;
}

// Blanks around the number are accepted, but nothing else. from_chars stops at the first character
// that is no digit, so "12a" is caught by comparing p with the end; a number beyond 64 bits is
// reported through ec. A leading "+" is refused as well.
Result<int64_t> parseInt(std::string_view s) {
  s = base::TrimView(s);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return Fail("'{}' is not a whole number", s);
  return v;
}

}  // namespace

Value Value::Null(Type t) {
  Value v;
  v.type_ = t;
  return v;
}

// A value of type t that is not NULL; the caller fills its content.
Value Value::of(Type t) {
  Value v = Null(t);
  v.null_ = false;
  return v;
}

Value Value::Text(std::string s) {
  Value v = of(Type::Text);
  v.s_ = std::move(s);
  return v;
}
Value Value::Int(int64_t i) {
  Value v = of(Type::Int);
  v.i_ = i;
  return v;
}
Value Value::Dec(base::Decimal d) {
  Value v = of(Type::Decimal);
  v.d_ = d;
  return v;
}
Value Value::Float(double f) {
  Value v = of(Type::Float);
  v.f_ = f;
  return v;
}
// Kept in i_ as exactly 0 or 1, so comparison, AsInt and AsDecimal need no case of their own for
// booleans.
Value Value::Bool(bool b) {
  Value v = of(Type::Bool);
  v.i_ = b ? 1 : 0;
  return v;
}
// Copies only year, month and day, so two dates of the same day compare equal whatever time of day
// they were made from.
Value Value::Date(base::Civil c) {
  Value v = of(Type::Date);
  v.c_ = base::Civil{c.year, c.month, c.day};
  return v;
}
Value Value::DateTime(base::Civil c) {
  Value v = of(Type::DateTime);
  v.c_ = c;
  return v;
}
// Keeps the clock time at the value's own offset together with that offset; AsTime needs both to
// get back to the point in time.
Value Value::Time(base::Time t) {
  Value v = of(Type::DateTimeOffset);
  v.c_ = base::ToCivil(t.utc, t.offset);
  v.offset_ = t.offset;
  return v;
}
Value Value::Binary(std::string bytes) {
  Value v = of(Type::Binary);
  v.s_ = std::move(bytes);
  return v;
}

// Strict comparison without conversion: Int 1 and Bool true differ. Unlike in SQL, two NULLs are
// equal, provided their types match.
bool Value::operator==(const Value& o) const {
  if (type_ != o.type_ || null_ != o.null_) return false;
  if (null_) return true;
  switch (type_) {
    case Type::Text:
    case Type::Binary: return s_ == o.s_;
    case Type::Int:
    case Type::Bool: return i_ == o.i_;
    case Type::Decimal: return d_ == o.d_;
    case Type::Float: return f_ == o.f_;
    case Type::Date:
    case Type::DateTime: return c_ == o.c_;
    // The same instant at two offsets is not equal: 12:00 at +02:00 differs from 10:00 at +00:00.
    case Type::DateTimeOffset: return c_ == o.c_ && offset_ == o.offset_;
  }
  return false;
}

Result<std::string> Value::AsText() const {
  if (null_) return Err("the value is NULL");
  switch (type_) {
    case Type::Text:
    case Type::Binary: return s_;
    case Type::Int: return std::to_string(i_);
    case Type::Bool: return std::string(i_ ? "1" : "0");
    case Type::Decimal: return d_.ToString();
    case Type::Float: return fmt::format("{}", f_);
    case Type::Date: return civilText(c_, false);
    case Type::DateTime: return civilText(c_, true);
    // AsTime can be dereferenced unchecked here: NULL was refused above, and for this type it has
    // no failing path.
    case Type::DateTimeOffset: return base::FormatRFC3339(*AsTime());
  }
  return Err("the value is not text");
}

Result<int64_t> Value::AsInt() const {
  if (null_) return Err("the value is NULL");
  switch (type_) {
    case Type::Int:
    case Type::Bool: return i_;
    case Type::Decimal:
      // Rounding to no decimals must leave the value unchanged: 12.00 passes, 12.50 is refused
      // instead of being cut. The digits then go through parseInt, which also catches amounts
      // beyond 64 bits.
      if (d_.Round(0) != d_) return Fail("{} is not a whole number", d_.ToString());
      return parseInt(d_.ToString(0));
    case Type::Float:
      // The limit lies just below 2^63 (about 9.22e18), beyond which the cast would be undefined.
      // NaN fails the first test because it is unequal to itself, infinity fails the second.
      if (std::trunc(f_) != f_ || std::fabs(f_) > 9.2e18) return Fail("{} is not a whole number", f_);
      return int64_t(f_);
    case Type::Text: return parseInt(s_);
    default: return Fail("a {} is not a whole number", typeName(type_));
  }
}

Result<base::Decimal> Value::AsDecimal() const {
  if (null_) return Err("the value is NULL");
  switch (type_) {
    case Type::Decimal: return d_;
    case Type::Int:
    case Type::Bool: return base::Decimal::FromInt(i_);
    case Type::Float: return base::Decimal::FromDouble(f_);
    case Type::Text: return base::Decimal::Parse(base::TrimView(s_));
    default: return Fail("a {} is not a number", typeName(type_));
  }
}

Result<double> Value::AsFloat() const {
  if (null_) return Err("the value is NULL");
  switch (type_) {
    case Type::Float: return f_;
    case Type::Int:
    case Type::Bool: return double(i_);
    case Type::Decimal: return d_.ToDouble();
    case Type::Text: {
      // strtod needs a terminated string, hence the copy. Anything left at end, as in "1.5x",
      // refuses the text; empty text needs its own test because strtod would leave end on the
      // terminator.
      std::string t = base::Trim(s_);
      char* end = nullptr;
      double f = std::strtod(t.c_str(), &end);
      if (t.empty() || *end) return Fail("'{}' is not a number", t);
      return f;
    }
    default: return Fail("a {} is not a number", typeName(type_));
  }
}

// Floats are refused through the default case. Texts are limited to four words in any letter case,
// so "2" or "yes" is an error although the whole number 2 is true.
Result<bool> Value::AsBool() const {
  if (null_) return Err("the value is NULL");
  switch (type_) {
    case Type::Bool:
    case Type::Int: return i_ != 0;
    case Type::Decimal: return !d_.IsZero();
    case Type::Text: {
      std::string t = base::ToLower(base::Trim(s_));
      if (t == "1" || t == "true") return true;
      if (t == "0" || t == "false") return false;
      return Fail("'{}' is not true or false", s_);
    }
    default: return Fail("a {} is not true or false", typeName(type_));
  }
}

Result<base::Civil> Value::AsCivil() const {
  if (null_) return Err("the value is NULL");
  switch (type_) {
    case Type::Date:
    case Type::DateTime:
    case Type::DateTimeOffset: return c_;
    case Type::Text: {
      // A plain date is tried first; only text that is none is read as a full timestamp, which
      // then gives the clock time at the offset written in it.
      if (auto d = base::ParseIsoDate(base::TrimView(s_))) return *d;
      auto t = base::ParseRFC3339(base::TrimView(s_));
      if (!t) return Fail("'{}' is not a date", s_);
      return t->ToCivil();
    }
    default: return Fail("a {} is not a date", typeName(type_));
  }
}

Result<base::Time> Value::AsTime() const {
  if (null_) return Err("the value is NULL");
  switch (type_) {
    case Type::Date:
    case Type::DateTime: return base::Time::UTC(base::FromCivil(c_, 0));
    // Reverses Value::Time: the stored clock time less its offset gives the instant, and the
    // offset is kept for later display.
    case Type::DateTimeOffset: return base::Time{base::FromCivil(c_, offset_), offset_};
    case Type::Text: {
      if (auto d = base::ParseIsoDate(base::TrimView(s_))) return base::Time::UTC(base::FromCivil(*d, 0));
      return base::ParseRFC3339(base::TrimView(s_));
    }
    default: return Fail("a {} is not a point in time", typeName(type_));
  }
}

Value ToValue(const Value& v) { return v; }
Value ToValue(std::string_view s) { return Value::Text(std::string(s)); }

base::Status Decode(const Value& v, std::string& out) {
  out = TRY(v.AsText());
  return {};
}
base::Status Decode(const Value& v, int64_t& out) {
  out = TRY(v.AsInt());
  return {};
}
base::Status Decode(const Value& v, int& out) {
  int64_t i = TRY(v.AsInt());
  // Checked on the 64-bit value before the cast, which would otherwise silently change the number.
  if (i < INT32_MIN || i > INT32_MAX) return Fail("{} is too large", i);
  out = int(i);
  return {};
}
base::Status Decode(const Value& v, bool& out) {
  out = TRY(v.AsBool());
  return {};
}
base::Status Decode(const Value& v, double& out) {
  out = TRY(v.AsFloat());
  return {};
}
base::Status Decode(const Value& v, base::Decimal& out) {
  out = TRY(v.AsDecimal());
  return {};
}
base::Status Decode(const Value& v, base::Civil& out) {
  out = TRY(v.AsCivil());
  return {};
}
base::Status Decode(const Value& v, base::Time& out) {
  out = TRY(v.AsTime());
  return {};
}
// Takes NULL too, unlike the overloads above, because the null flag is copied with the value.
base::Status Decode(const Value& v, Value& out) {
  out = v;
  return {};
}

// A default-constructed Row has no column list; it gets a shared empty one, so callers can use the
// reference without a check.
const Columns& Row::columns() const {
  static const Columns none;
  return cols_ ? *cols_ : none;
}

// Searches from the left, so of several columns with the same name the first is found.
int Row::Index(std::string_view name) const {
  const Columns& c = columns();
  for (size_t i = 0; i < c.size(); i++)
    if (base::EqualFold(c[i].name, name)) return int(i);
  return -1;
}

base::Error Row::columnError(size_t i, const base::Error& e) const {
  const Columns& c = columns();
  // A column without a name, such as a computed one, is named by its position counted from 1:
  // index 2 becomes "column 3".
  std::string name = i < c.size() && !c[i].name.empty() ? c[i].name : std::to_string(i + 1);
  return base::Errorf("column {}: {}", name, e);
}

}  // namespace lumeo::kdb
