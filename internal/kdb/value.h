// Values that cross the database handle: the parameters of a statement and the columns of its rows.
// Amounts come back exactly (decimal columns as base::Decimal), texts as UTF-8, dates and times as
// civil values or points in time, and NULL as a value of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/money.h"
#include "base/result.h"
#include "base/strings.h"
#include "base/time.h"

namespace lumeo::kdb {

enum class Type { Text, Int, Decimal, Float, Bool, Date, DateTime, DateTimeOffset, Binary };

// One value with its SQL type; a NULL keeps the type it was declared or read with.
class Value {
 public:
  Value() = default;  // NULL text
  static Value Null(Type t = Type::Text);
  static Value Text(std::string s);
  static Value Int(int64_t v);
  static Value Dec(base::Decimal d);
  static Value Float(double v);
  static Value Bool(bool v);
  // A date (the time of day of c is ignored).
  static Value Date(base::Civil c);
  // A date and time without zone (datetime2).
  static Value DateTime(base::Civil c);
  // A point in time with its offset (datetimeoffset).
  static Value Time(base::Time t);
  static Value Binary(std::string bytes);

  Type type() const { return type_; }
  bool IsNull() const { return null_; }

  // Conversions; each fails on NULL and on content that does not convert.
  // Text: texts as they are, numbers in their plain form, dates as ISO text.
  base::Result<std::string> AsText() const;
  // Whole numbers, booleans (0/1), decimals and floats without fraction, texts of whole numbers.
  base::Result<int64_t> AsInt() const;
  base::Result<base::Decimal> AsDecimal() const;
  base::Result<double> AsFloat() const;
  // Booleans and whole numbers (non-zero is true).
  base::Result<bool> AsBool() const;
  // Dates and date-times (a point in time gives its civil time at its own offset).
  base::Result<base::Civil> AsCivil() const;
  // Points in time; a date or date-time without zone is taken as UTC.
  base::Result<base::Time> AsTime() const;

  // The raw content, for the driver.
  const std::string& str() const { return s_; }
  int64_t i() const { return i_; }
  double f() const { return f_; }
  const base::Decimal& dec() const { return d_; }
  const base::Civil& civil() const { return c_; }
  // Offset of a datetimeoffset, in seconds east of UTC.
  int offset() const { return offset_; }

  bool operator==(const Value& o) const;

 private:
  static Value of(Type t);

  Type type_ = Type::Text;
  bool null_ = true;
  std::string s_;
  int64_t i_ = 0;
  double f_ = 0;
  base::Decimal d_;
  base::Civil c_;
  int offset_ = 0;
};

// Parameters from plain C++ values: texts, whole numbers, booleans, floats, decimals, points in
// time, Values, std::nullopt (NULL text) and std::optional of any of these (NULL of that type).
// Civil dates are ambiguous (date or date-time) and must be given as Value::Date or
// Value::DateTime.
Value ToValue(const Value& v);
Value ToValue(std::string_view s);
inline Value ToValue(const std::string& s) { return Value::Text(s); }
inline Value ToValue(const char* s) { return Value::Text(s ? s : ""); }
inline Value ToValue(bool b) { return Value::Bool(b); }
inline Value ToValue(double f) { return Value::Float(f); }
inline Value ToValue(float f) { return Value::Float(f); }
inline Value ToValue(const base::Decimal& d) { return Value::Dec(d); }
inline Value ToValue(const base::Time& t) { return Value::Time(t); }
inline Value ToValue(std::nullopt_t) { return Value::Null(); }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
Value ToValue(T v) {
  return Value::Int(static_cast<int64_t>(v));
}
template <class T>
Value ToValue(const std::optional<T>& v) {
  if (v) return ToValue(*v);
  Value typed = ToValue(T{});
  return Value::Null(typed.type());
}

template <class... A>
std::vector<Value> Args(A&&... args) {
  std::vector<Value> out;
  out.reserve(sizeof...(args));
  (out.push_back(ToValue(std::forward<A>(args))), ...);
  return out;
}

struct Column {
  std::string name;
  Type type = Type::Text;
};
using Columns = std::vector<Column>;

// Reading one value into a C++ variable; std::optional<T> takes NULL, anything else refuses it.
base::Status Decode(const Value& v, std::string& out);
base::Status Decode(const Value& v, int64_t& out);
base::Status Decode(const Value& v, int& out);
base::Status Decode(const Value& v, bool& out);
base::Status Decode(const Value& v, double& out);
base::Status Decode(const Value& v, base::Decimal& out);
base::Status Decode(const Value& v, base::Civil& out);
base::Status Decode(const Value& v, base::Time& out);
base::Status Decode(const Value& v, Value& out);
template <class T>
base::Status Decode(const Value& v, std::optional<T>& out) {
  if (v.IsNull()) {
    out.reset();
    return {};
  }
  T t{};
  TRY(Decode(v, t));
  out = std::move(t);
  return {};
}

// One row of a result: its values and the result's columns.
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const Columns> cols, std::vector<Value> vals) : cols_(std::move(cols)), vals_(std::move(vals)) {}

  size_t size() const { return vals_.size(); }
  const Value& operator[](size_t i) const { return vals_[i]; }
  const Columns& columns() const;
  // Position of a column by name (letter case ignored, as the server compares names); -1 if none.
  int Index(std::string_view name) const;

  // The value of a column as T; an error names the column.
  template <class T>
  base::Result<T> Get(size_t i) const {
    if (i >= vals_.size()) return base::Fail("the result has no column {}", i + 1);
    T out{};
    if (auto st = Decode(vals_[i], out); !st) return std::unexpected(columnError(i, st.error()));
    return out;
  }
  template <class T>
  base::Result<T> Get(std::string_view name) const {
    int i = Index(name);
    if (i < 0) return base::Fail("the result has no column {}", name);
    return Get<T>(size_t(i));
  }
  // As Get, with a fallback for NULL and for values that do not convert.
  template <class T>
  T GetOr(size_t i, T fallback) const {
    auto r = Get<T>(i);
    return r ? std::move(*r) : std::move(fallback);
  }
  template <class T>
  T GetOr(std::string_view name, T fallback) const {
    auto r = Get<T>(name);
    return r ? std::move(*r) : std::move(fallback);
  }

  // Reads the columns, in order, into the variables: row.Scan(name, amount, startDate).
  template <class... T>
  base::Status Scan(T&... out) const {
    if (sizeof...(out) > vals_.size())
      return base::Fail("the result has {} columns, {} were expected", vals_.size(), sizeof...(out));
    size_t i = 0;
    base::Status st;
    (void)((st = scanOne(i++, out), bool(st)) && ...);
    return st;
  }
  // Reads the columns, in order, into members of a record: row.Into(rec, &Rec::DB, &Rec::Name).
  template <class R, class... M>
  base::Status Into(R& rec, M R::*... members) const {
    return Scan((rec.*members)...);
  }

 private:
  template <class T>
  base::Status scanOne(size_t i, T& out) const {
    if (auto st = Decode(vals_[i], out); !st) return std::unexpected(columnError(i, st.error()));
    return {};
  }
  base::Error columnError(size_t i, const base::Error& e) const;

  std::shared_ptr<const Columns> cols_;
  std::vector<Value> vals_;
};

// All rows of a result, read to its end.
class Rows {
 public:
  Rows() : cols_(std::make_shared<Columns>()) {}
  Rows(std::shared_ptr<const Columns> cols, std::vector<Row> rows) : cols_(std::move(cols)), rows_(std::move(rows)) {}

  const Columns& columns() const { return *cols_; }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const Row& operator[](size_t i) const { return rows_[i]; }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }

  // Every row read into a record, columns in order to the members given; the first row that
  // cannot be read ends it with its error.
  template <class R, class... M>
  base::Result<std::vector<R>> Into(M R::*... members) const {
    std::vector<R> out;
    out.reserve(rows_.size());
    for (const Row& r : rows_) {
      R rec{};
      TRY(r.Into(rec, members...));
      out.push_back(std::move(rec));
    }
    return out;
  }

 private:
  std::shared_ptr<const Columns> cols_;
  std::vector<Row> rows_;
};

}  // namespace lumeo::kdb
