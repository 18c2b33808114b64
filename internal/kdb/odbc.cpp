/*
 * Runs statements on SQL Server through the ODBC driver manager and turns what comes back into
 * rows of Value and into errors. FindDriver names a driver, a connector opens connections, and
 * Execute on a connection allocates a statement, binds its parameters and starts it. The result
 * then stands on the first result set of the batch: Next fetches its rows, and Finish walks
 * through what is left and returns the sum of the row counts. Failures of a running statement go
 * through OdbcResult::fail, which also decides whether the connection may be used again.
 */
#include "kdb/odbc.h"

#include "platform/sql.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/strings.h"
#include "kdb/utf.h"

// SQL Server's own type codes, as its drivers report them.
#ifndef SQL_SS_TIME2
#define SQL_SS_TIME2 (-154)
#endif
#ifndef SQL_SS_TIMESTAMPOFFSET
#define SQL_SS_TIMESTAMPOFFSET (-155)
#endif

namespace lumeo::kdb {
namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the wide ODBC calls take UTF-16");

using base::Ctx;
using base::Err;
using base::Fail;
using base::Result;
using base::Status;

// The pointer leads into s itself, so it is good only until s is resized, moved or destroyed.
SQLWCHAR* wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// Success with info also covers cut-off data, which readChunks relies on. SQL_NO_DATA is not ok,
// so callers for whom it is a normal end test for it first.
bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// One environment for the whole process, made on first use and never freed. A failure is
// remembered as the null handle, which callers must check for.
SQLHENV environment() {
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV(SQL_NULL_HENV);
    // Must be set before a connection is allocated on the environment; ODBC refuses one without a
    // declared version.
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  return env;
}

struct Diag {
  std::string state;
  int native = 0;
  std::string text;
};

// Reads the records that the last call left on the handle. Call it before another ODBC call on the
// same handle and before freeing it, as both discard them.
std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<Diag> out;
  for (SQLSMALLINT i = 1; i < 50; i++) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string msg(1024, u'\0');
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, h, i, state, &native, wide(msg), SQLSMALLINT(msg.size()), &len);
    if (!ok(rc)) break;
    // The driver reports the full length without the terminator. A message that did not fit is
    // read again into a buffer of that length plus one.
    if (len >= SQLSMALLINT(msg.size())) {
      msg.assign(size_t(len) + 1, u'\0');
      if (!ok(SQLGetDiagRecW(type, h, i, state, &native, wide(msg), SQLSMALLINT(msg.size()), &len))) break;
    }
    msg.resize(std::min<size_t>(size_t(len), msg.size()));
    Diag d;
    d.state = Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
    d.native = native;
    d.text = Utf8(msg);
    out.push_back(std::move(d));
  }
  return out;
}

// "[FreeTDS][SQL Server]Login failed ..." -> "Login failed ...".
std::string_view withoutVendor(std::string_view t) {
  while (t.starts_with("[")) {
    size_t e = t.find(']');
    if (e == std::string_view::npos) break;
    t.remove_prefix(e + 1);
  }
  return base::TrimView(t);
}

// Folds the records into one error. The first state and the first nonzero native number identify
// it, DriverText keeps each record as it came, and the message joins the distinct texts without
// their vendor prefixes. With no usable text the message is the fallback.
base::Error dbError(const std::vector<Diag>& ds, std::string_view fallback) {
  auto detail = std::make_shared<DbError>();
  std::string text;
  std::vector<std::string> seen;
  for (const Diag& d : ds) {
    if (detail->SqlState.empty()) detail->SqlState = d.state;
    if (!detail->Number && d.native) detail->Number = d.native;
    if (!detail->DriverText.empty()) detail->DriverText += "\n";
    detail->DriverText += fmt::format("{} ({}, {})", d.text, d.state, d.native);
    std::string plain(withoutVendor(d.text));
    if (plain.empty() || std::find(seen.begin(), seen.end(), plain) != seen.end()) continue;
    seen.push_back(plain);
    // Ends the sentence before when it has no full stop: "A" and "B" become "A. B", "A." and "B"
    // become "A. B" too.
    if (!text.empty()) text += text.ends_with(".") ? " " : ". ";
    text += plain;
  }
  if (text.empty()) text = fallback;
  return base::Error(std::move(text), kDbError).WithDetail(std::move(detail));
}

// A session that failed this way is not used again.
bool breaksSession(const base::Error& e) {
  std::string st = SqlState(e);
  // Class 08 covers connection failures, HYT00 and HYT01 are timeouts, and HY008 is a cancelled
  // operation.
  return st.starts_with("08") || st == "HYT00" || st == "HYT01" || st == "HY008";
}

// ---- parameters ----------------------------------------------------------------------------------

struct ParamBuf {
  std::u16string w;
  std::string a;
  SQLBIGINT i = 0;
  double f = 0;
  unsigned char bit = 0;
  SQL_DATE_STRUCT date{};
  SQL_TIMESTAMP_STRUCT ts{};
  SQLLEN ind = 0;
};

// In UTF-16 units, the longest nvarchar(n) there is; longer text has to be nvarchar(max). A
// character outside the basic plane counts as two.
constexpr size_t kShortText = 4000;

// The scale is the number of digits after the point: "12.50" gives 2, so declType writes
// decimal(38,2); "7" gives 0.
std::string decimalText(const base::Decimal& d, int* scale) {
  std::string t = d.ToString();
  size_t dot = t.find('.');
  *scale = dot == std::string::npos ? 0 : int(t.size() - dot - 1);
  return t;
}

// The offset comes in seconds: -19800 is 330 minutes and gives "-05:30". The sign is written apart
// because the division works on the absolute value.
std::string offsetText(int offset) {
  int m = std::abs(offset) / 60;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', m / 60, m % 60);
}

// The sp_executesql declaration of one parameter.
std::string declType(const Value& v) {
  switch (v.type()) {
    // Text up to the limit gets the same declaration whatever its length, so the declaration does
    // not change from call to call with the length of a value.
    case Type::Text: return !v.IsNull() && Utf16(v.str()).size() > kShortText ? "nvarchar(max)" : "nvarchar(4000)";
    case Type::Int: return "bigint";
    case Type::Bool: return "bit";
    case Type::Float: return "float";
    case Type::Decimal: {
      int scale = 0;
      if (!v.IsNull()) decimalText(v.dec(), &scale);
      return fmt::format("decimal(38,{})", scale);
    }
    case Type::Date: return "date";
    case Type::DateTime: return "datetime2(7)";
    case Type::DateTimeOffset: return "datetimeoffset(7)";
    case Type::Binary: return "varbinary(max)";
  }
  return "nvarchar(4000)";
}

SQLRETURN bindText(SQLHSTMT st, SQLUSMALLINT n, ParamBuf& b, std::string_view text, bool null) {
  b.w = Utf16(text);
  size_t len = b.w.size();
  // The length is given in bytes, not characters: "abc" is 6. The driver goes by it, so the text
  // may hold a zero character.
  b.ind = null ? SQL_NULL_DATA : SQLLEN(len * sizeof(char16_t));
  if (b.w.empty()) b.w.push_back(u'\0');  // a valid buffer even for the empty text
  SQLSMALLINT sqlType = len > kShortText ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
  // The column size is at least 1 even for empty or null text, as drivers refuse a size of 0 for
  // variable-length types.
  return SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, std::max<SQLULEN>(len, 1), 0, wide(b.w),
                          SQLLEN(b.w.size() * sizeof(char16_t)), &b.ind);
}

// Binds the value with the type that declType declares for it; the two switches must be kept in
// step. For the fixed-size types ind only tells null from not null.
SQLRETURN bindValue(SQLHSTMT st, SQLUSMALLINT n, ParamBuf& b, const Value& v) {
  bool null = v.IsNull();
  b.ind = null ? SQL_NULL_DATA : 0;
  const base::Civil& c = v.civil();
  switch (v.type()) {
    case Type::Text: return bindText(st, n, b, v.str(), null);
    case Type::Int:
      b.i = v.i();
      return SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &b.i, 0, &b.ind);
    case Type::Bool:
      b.bit = v.i() ? 1 : 0;
      return SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, &b.bit, 0, &b.ind);
    case Type::Float:
      b.f = v.f();
      return SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &b.f, 0, &b.ind);
    case Type::Decimal: {
      int scale = 0;
      // A decimal travels as text, so no digit is lost in a double.
      b.a = null ? std::string("0") : decimalText(v.dec(), &scale);
      if (!null) b.ind = SQLLEN(b.a.size());
      return SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 38, SQLSMALLINT(scale), b.a.data(),
                              SQLLEN(b.a.size()), &b.ind);
    }
    case Type::Date:
      b.date = {SQLSMALLINT(c.year), SQLUSMALLINT(c.month), SQLUSMALLINT(c.day)};
      return SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &b.date, 0, &b.ind);
    case Type::DateTime:
      // The fraction field counts nanoseconds: 123456 microseconds become 123456000. The size 27
      // is the length of a timestamp written with seven decimals.
      b.ts = {SQLSMALLINT(c.year),   SQLUSMALLINT(c.month),  SQLUSMALLINT(c.day),
              SQLUSMALLINT(c.hour),  SQLUSMALLINT(c.minute), SQLUSMALLINT(c.second),
              SQLUINTEGER(c.micro) * 1000};
      return SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, &b.ts, 0,
                              &b.ind);
    case Type::DateTimeOffset: {
      // Sent as its text; the server turns it into the declared datetimeoffset.
      std::string t = fmt::format("{} {:02}:{:02}:{:02}.{:06} {}", base::IsoDate(c), c.hour, c.minute, c.second,
                                  c.micro, offsetText(v.offset()));
      return bindText(st, n, b, t, null);
    }
    case Type::Binary: {
      b.a = v.str();
      if (b.a.empty()) b.a.push_back('\0');
      if (!null) b.ind = SQLLEN(v.str().size());
      // varbinary(n) ends at 8000 bytes; longer data is bound as the long type.
      SQLSMALLINT sqlType = v.str().size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
      return SQLBindParameter(st, n, SQL_PARAM_INPUT, SQL_C_BINARY, sqlType, std::max<SQLULEN>(v.str().size(), 1), 0,
                              b.a.data(), SQLLEN(b.a.size()), &b.ind);
    }
  }
  // Reached only by a type outside the list; Execute then reports that the parameter could not be
  // sent.
  return SQL_ERROR;
}

// ---- reading values ------------------------------------------------------------------------------

Type typeOf(SQLSMALLINT t) {
  switch (t) {
    case SQL_BIT: return Type::Bool;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return Type::Int;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return Type::Decimal;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return Type::Float;
    case SQL_TYPE_DATE:
    case SQL_DATE: return Type::Date;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return Type::DateTime;
    case SQL_SS_TIMESTAMPOFFSET: return Type::DateTimeOffset;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return Type::Binary;
    default: return Type::Text;
  }
}

// "2025-03-01 09:30:00.1234567 +02:00"
Result<Value> parseOffsetTime(std::string_view t) {
  int y, mo, d, h, mi, s, oh = 0, om = 0;
  char sign = '+';
  char frac[16] = {};
  std::string text(t);
  int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
  if (n != 6) return Fail("'{}' is not a date and time with offset", t);
  size_t p = text.find('.', 10);
  // The search starts at 19, the length of "2025-03-01 09:30:00", so the dashes of the date are
  // not taken for the sign.
  size_t sp = text.find_first_of("+-", 19);
  if (p != std::string::npos && (sp == std::string::npos || p < sp))
    std::sscanf(text.c_str() + p + 1, "%15[0-9]", frac);
  if (sp != std::string::npos) {
    sign = text[sp];
    std::sscanf(text.c_str() + sp + 1, "%d:%d", &oh, &om);
  }
  std::string f(frac);
  // Cuts or pads to microseconds: "1234567" becomes "123456" and "5" becomes "500000".
  f.resize(6, '0');
  // In seconds: "+02:00" gives 7200, "-05:30" gives -19800.
  int offset = (oh * 60 + om) * 60 * (sign == '-' ? -1 : 1);
  base::Civil c{y, mo, d, h, mi, s, std::atoi(f.c_str())};
  return Value::Time(base::Time{base::FromCivil(c, offset), offset});
}

// ---- sessions ------------------------------------------------------------------------------------

// Lets a cancel of the context reach a running statement, and never a freed one.
struct CancelGate {
  std::mutex mu;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool live = true;
  bool fired = false;
};

class OdbcConn;

// One statement and its results. It owns the statement handle, the parameter buffers and the
// registration on the context. start comes first, then Next until it returns false, then Finish.
class OdbcResult : public DriverResult {
 public:
  OdbcResult(OdbcConn* conn, SQLHSTMT stmt, Ctx ctx) : conn_(conn), stmt_(stmt), ctx_(std::move(ctx)) {
    gate_ = std::make_shared<CancelGate>();
    gate_->stmt = stmt;
    // The callback holds a share of the gate and not of the result, so one that runs late finds
    // live false and leaves the handle alone. fired lets fail know that the statement was
    // cancelled from here.
    reg_ = ctx_.OnCancel([g = gate_] {
      std::lock_guard l(g->mu);
      if (g->live) {
        g->fired = true;
        SQLCancel(g->stmt);
      }
    });
  }
  ~OdbcResult() override {
    {
      // Shuts the gate before the handle is freed: a cancel already under way finishes first, a
      // later one does nothing.
      std::lock_guard l(gate_->mu);
      gate_->live = false;
    }
    reg_ = {};
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }

  // Execute sizes this once, before the first bind; growing it later would move the buffers that
  // the driver points to. The destructor frees the statement before they go.
  std::vector<ParamBuf> params;

  Status start(const std::u16string& text);
  const Columns& columns() const override { return cols_; }
  Result<bool> Next(std::vector<Value>& row) override;
  Result<int64_t> Finish() override;

 private:
  base::Error fail(SQLSMALLINT type, SQLHANDLE h, std::string_view fallback);
  Status onResult();
  Status moveNext();
  Result<Value> read(SQLUSMALLINT col, SQLSMALLINT sqlType);
  Result<std::string> readChunks(SQLUSMALLINT col, SQLSMALLINT ctype, bool* null);

  // Not owned. The connection must outlive its results, since fail marks it and disconnecting
  // frees the statements still open on it.
  OdbcConn* conn_;
  SQLHSTMT stmt_;
  Ctx ctx_;
  std::shared_ptr<CancelGate> gate_;
  Ctx::Registration reg_;
  Columns cols_;
  // The driver's type codes, index for index with cols_.
  std::vector<SQLSMALLINT> sqlTypes_;
  std::string chunk_;  // what readChunks reads through
  // No result is left in the batch, or moving to the next one failed. rowsDone_ is narrower: it
  // ends the rows of the current result set only.
  bool finished_ = false;
  bool rowsDone_ = false;
  int ncols_ = 0;  // columns of the result the statement is on
  int64_t affected_ = 0;
};

class OdbcConn : public DriverConn {
 public:
  explicit OdbcConn(SQLHDBC dbc) : dbc_(dbc) {}
  ~OdbcConn() override {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  Result<std::unique_ptr<DriverResult>> Execute(const Ctx& ctx, std::string_view sql,
                                                const std::vector<Value>& params) override;
  bool Bad() const override { return bad_; }
  void markBad() { bad_ = true; }
  // The driver knows the link is gone (FreeTDS says no more than "Unknown error" then).
  bool dead() const {
    SQLUINTEGER v = SQL_CD_FALSE;
    // When the driver cannot answer, the link counts as alive.
    return ok(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &v, 0, nullptr)) && v == SQL_CD_TRUE;
  }

 private:
  SQLHDBC dbc_;
  bool bad_ = false;
};

base::Error OdbcResult::fail(SQLSMALLINT type, SQLHANDLE h, std::string_view fallback) {
  bool cancelled;
  {
    std::lock_guard l(gate_->mu);
    cancelled = gate_->fired;
  }
  base::Error e = dbError(diagnostics(type, h), fallback);
  // A cancelled session is given up even when the driver's state looks harmless, because the
  // cancel may have struck at any point of the statement.
  if (cancelled || breaksSession(e) || conn_->dead()) conn_->markBad();
  // A statement ended by the caller's deadline or cancel reports that, not the driver's words.
  if (auto st = ctx_.Err(); !st) return st.error();
  return e;
}

Status OdbcResult::start(const std::u16string& text) {
  std::u16string t = text;
  SQLRETURN rc = SQLExecDirectW(stmt_, wide(t), SQLINTEGER(t.size()));
  // SQL_NO_DATA is no failure here: ODBC 3 returns it for an UPDATE or DELETE that touched no row.
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA)
    return std::unexpected(fail(SQL_HANDLE_STMT, stmt_, "the statement failed"));
  // Passes over statements without columns, adding their counts, until the first result set or the
  // end of the batch. So "INSERT ...; SELECT ..." shows the columns of the SELECT.
  TRY(onResult());
  while (!finished_ && ncols_ == 0) TRY(moveNext());
  if (!finished_) {
    for (int i = 1; i <= ncols_; i++) {
      std::u16string name(256, u'\0');
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(stmt_, SQLUSMALLINT(i), wide(name), SQLSMALLINT(name.size()), &nameLen, &type, &size, &digits,
                      &nullable);
      name.resize(std::min<size_t>(size_t(nameLen), name.size()));
      cols_.push_back({Utf8(name), typeOf(type)});
      sqlTypes_.push_back(type);
    }
  }
  return {};
}

// The statement is on a new result: a result set, or the count of a statement without one.
Status OdbcResult::onResult() {
  SQLSMALLINT n = 0;
  if (!ok(SQLNumResultCols(stmt_, &n))) return std::unexpected(fail(SQL_HANDLE_STMT, stmt_, "the result is unreadable"));
  ncols_ = n;
  rowsDone_ = false;
  if (n == 0) {
    SQLLEN count = 0;
    // The driver gives -1 when there is no count, as after SET NOCOUNT ON. Counts of 3, -1 and 2
    // add up to 5.
    if (ok(SQLRowCount(stmt_, &count)) && count > 0) affected_ += count;
  }
  return {};
}

// Leaves the current result, dropping rows not yet fetched, and steps to the next one. A failed
// step sets finished_ too, so the loops in start and Finish do not ask the statement again.
Status OdbcResult::moveNext() {
  SQLRETURN rc = SQLMoreResults(stmt_);
  if (rc == SQL_NO_DATA) {
    finished_ = true;
    ncols_ = 0;
    return {};
  }
  if (!ok(rc)) {
    finished_ = true;
    return std::unexpected(fail(SQL_HANDLE_STMT, stmt_, "the statement failed"));
  }
  return onResult();
}

// The row is complete only when this returns true; after an error it may hold the cells before the
// failed one. Any error ends the rows.
Result<bool> OdbcResult::Next(std::vector<Value>& row) {
  if (finished_ || rowsDone_ || cols_.empty()) return false;
  SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) {
    rowsDone_ = true;
    return false;
  }
  if (!ok(rc)) {
    rowsDone_ = true;
    return std::unexpected(fail(SQL_HANDLE_STMT, stmt_, "a row could not be read"));
  }
  row.clear();
  row.reserve(cols_.size());
  // Cells are fetched from left to right, as SQLGetData in many drivers cannot go back to an
  // earlier column.
  for (size_t i = 0; i < cols_.size(); i++) {
    auto v = read(SQLUSMALLINT(i + 1), sqlTypes_[i]);
    if (!v) {
      rowsDone_ = true;
      return base::Fail("column {}: {}", cols_[i].name.empty() ? std::to_string(i + 1) : cols_[i].name, v.error());
    }
    row.push_back(std::move(*v));
  }
  return true;
}

// Also needed after the last row: an error raised by a later statement of the batch shows up only
// when the driver moves on to that statement's result.
Result<int64_t> OdbcResult::Finish() {
  while (!finished_) TRY(moveNext());
  return affected_;
}

// Reads one cell of any length by calling SQLGetData until nothing is left. Lengths are in bytes
// throughout, and wide text is returned as the raw bytes of its UTF-16 units.
Result<std::string> OdbcResult::readChunks(SQLUSMALLINT col, SQLSMALLINT ctype, bool* null) {
  std::string out;
  const size_t unit = ctype == SQL_C_WCHAR ? sizeof(char16_t) : 1;
  // Character data gets a terminator in each part, which takes up buffer space but is not part of
  // the value; binary data has none.
  const size_t term = ctype == SQL_C_BINARY ? 0 : unit;
  // One buffer per result serves every cell: the driver writes into it, nothing reads it first.
  std::string& buf = chunk_;
  if (buf.empty()) buf.resize(8192);
  *null = false;
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt_, col, ctype, buf.data(), SQLLEN(buf.size()), &ind);
    if (rc == SQL_NO_DATA) break;
    if (!ok(rc)) return std::unexpected(fail(SQL_HANDLE_STMT, stmt_, "a column could not be read"));
    if (ind == SQL_NULL_DATA) {
      *null = true;
      return out;
    }
    size_t got;
    // ind is what was left before this call, or SQL_NO_TOTAL when unknown. With 8192 bytes, a text
    // of 5000 units (10000 bytes) gives 8190 bytes in the first pass and the remaining 1810 in the
    // second.
    if (ind == SQL_NO_TOTAL || size_t(ind) > buf.size() - term) {
      got = buf.size() - term;
      got -= got % unit;
    } else {
      got = size_t(ind);
    }
    out.append(buf.data(), got);
    // Plain success means that this was the last part; success with info means that the value was
    // cut and more follows.
    if (rc == SQL_SUCCESS) break;
  }
  return out;
}

Result<Value> OdbcResult::read(SQLUSMALLINT col, SQLSMALLINT sqlType) {
  SQLLEN ind = 0;
  Type t = typeOf(sqlType);
  auto get = [&](SQLSMALLINT ctype, void* p, SQLLEN len) -> Status {
    if (!ok(SQLGetData(stmt_, col, ctype, p, len, &ind)))
      return std::unexpected(fail(SQL_HANDLE_STMT, stmt_, "a column could not be read"));
    return {};
  };
  switch (t) {
    case Type::Bool: {
      unsigned char b = 0;
      TRY(get(SQL_C_BIT, &b, 1));
      return ind == SQL_NULL_DATA ? Value::Null(t) : Value::Bool(b != 0);
    }
    case Type::Int: {
      SQLBIGINT v = 0;
      TRY(get(SQL_C_SBIGINT, &v, 0));
      return ind == SQL_NULL_DATA ? Value::Null(t) : Value::Int(v);
    }
    case Type::Float: {
      double v = 0;
      TRY(get(SQL_C_DOUBLE, &v, 0));
      return ind == SQL_NULL_DATA ? Value::Null(t) : Value::Float(v);
    }
    case Type::Decimal: {
      // SQL Server's decimals have at most 38 digits, so the text fits with sign and point.
      char buf[128] = {};
      TRY(get(SQL_C_CHAR, buf, sizeof buf));
      if (ind == SQL_NULL_DATA) return Value::Null(t);
      auto d = base::Decimal::Parse(base::TrimView(buf));
      if (!d) return Fail("the server sent the number '{}', which could not be read", buf);
      return Value::Dec(*d);
    }
    case Type::Date: {
      SQL_DATE_STRUCT d{};
      TRY(get(SQL_C_TYPE_DATE, &d, sizeof d));
      if (ind == SQL_NULL_DATA) return Value::Null(t);
      return Value::Date(base::Civil{d.year, d.month, d.day});
    }
    case Type::DateTime: {
      SQL_TIMESTAMP_STRUCT s{};
      TRY(get(SQL_C_TYPE_TIMESTAMP, &s, sizeof s));
      if (ind == SQL_NULL_DATA) return Value::Null(t);
      // Nanoseconds are cut to microseconds: a datetime2(7) ending in .1234567 comes back as
      // .123456.
      return Value::DateTime(base::Civil{s.year, s.month, s.day, s.hour, s.minute, s.second, int(s.fraction / 1000)});
    }
    case Type::DateTimeOffset: {
      bool null = false;
      std::string w = TRY(readChunks(col, SQL_C_WCHAR, &null));
      if (null) return Value::Null(t);
      return parseOffsetTime(Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size() / 2)));
    }
    case Type::Binary: {
      bool null = false;
      std::string b = TRY(readChunks(col, SQL_C_BINARY, &null));
      return null ? Value::Null(t) : Value::Binary(std::move(b));
    }
    case Type::Text: {
      bool null = false;
      std::string w = TRY(readChunks(col, SQL_C_WCHAR, &null));
      if (null) return Value::Null(t);
      return Value::Text(Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size() / 2)));
    }
  }
  return Value::Null(t);
}

Result<std::unique_ptr<DriverResult>> OdbcConn::Execute(const Ctx& ctx, std::string_view sql,
                                                        const std::vector<Value>& params) {
  if (auto st = ctx.Err(); !st) return std::unexpected(st.error());
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
    // A connection that cannot even give out a statement is not worth keeping.
    bad_ = true;
    return std::unexpected(dbError(diagnostics(SQL_HANDLE_DBC, dbc_), "the connection to the server is not usable"));
  }
  // Takes over the handle before anything is bound, so each early return below frees it.
  auto res = std::make_unique<OdbcResult>(this, stmt, ctx);
  if (auto left = ctx.Remaining()) {
    // Rounds milliseconds up to whole seconds: 1500 gives 2. At least 1 is set, because 0 means no
    // timeout in ODBC.
    auto secs = std::max<int64_t>(1, (left->count() + 999) / 1000);
    SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(secs)), 0);
  }
  std::u16string text;
  if (params.empty()) {
    // A plain batch: sent as written, without the driver looking for escapes or markers.
    SQLSetStmtAttr(stmt, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), 0);
    text = Utf16(sql);
  } else {
    // One typed sp_executesql call: the statement, the declaration of @p1..@pn, the values.
    std::string decl;
    for (size_t i = 0; i < params.size(); i++)
      decl += fmt::format("{}@p{} {}", i ? "," : "", i + 1, declType(params[i]));
    res->params.resize(params.size() + 2);
    if (!ok(bindText(stmt, 1, res->params[0], sql, false)) || !ok(bindText(stmt, 2, res->params[1], decl, false)))
      return std::unexpected(dbError(diagnostics(SQL_HANDLE_STMT, stmt), "a parameter could not be sent"));
    for (size_t i = 0; i < params.size(); i++)
      if (!ok(bindValue(stmt, SQLUSMALLINT(i + 3), res->params[i + 2], params[i])))
        return std::unexpected(base::Errorf("parameter @p{} could not be sent: {}", i + 1,
                                            dbError(diagnostics(SQL_HANDLE_STMT, stmt), "the driver refused it")));
    // The first two markers are the statement and the declaration, so @p1 is marker 3. Two
    // parameters give {call sp_executesql(?,?,?,?)}.
    std::string call = "{call sp_executesql(?,?";
    for (size_t i = 0; i < params.size(); i++) call += ",?";
    call += ")}";
    text = Utf16(call);
  }
  TRY(res->start(text));
  return std::unique_ptr<DriverResult>(std::move(res));
}

class OdbcConnectorImpl : public Connector {
 public:
  OdbcConnectorImpl(std::string cs, std::chrono::seconds dial) : cs_(std::move(cs)), dial_(dial) {}

  Result<std::unique_ptr<DriverConn>> Connect(const Ctx& ctx) override {
    if (auto st = ctx.Err(); !st) return std::unexpected(st.error());
    SQLHENV env = environment();
    if (env == SQL_NULL_HENV) return Err("the ODBC driver manager could not be started");
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
      return std::unexpected(dbError(diagnostics(SQL_HANDLE_ENV, env), "the ODBC driver manager refused a connection"));
    int64_t secs = dial_.count();
    // The shorter of the dial time and the time left counts: 15 seconds of dial time with 3200 ms
    // left give 4. The floor of 1 below keeps a 0 from meaning an endless wait.
    if (auto left = ctx.Remaining()) secs = std::min<int64_t>(secs, (left->count() + 999) / 1000);
    secs = std::max<int64_t>(secs, 1);
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(secs)), 0);
    std::u16string cs = Utf16(cs_);
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, wide(cs), SQLSMALLINT(cs.size()), nullptr, 0, &outLen,
                                     SQL_DRIVER_NOPROMPT);
    if (!ok(rc)) {
      // The records are read before the handle is freed, which would discard them. The handle is
      // freed directly because there is no session to disconnect yet.
      base::Error e = dbError(diagnostics(SQL_HANDLE_DBC, dbc), "the server could not be reached");
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      return std::unexpected(e);
    }
    return std::unique_ptr<DriverConn>(std::make_unique<OdbcConn>(dbc));
  }

 private:
  std::string cs_;
  std::chrono::seconds dial_;
};

}  // namespace

std::vector<std::string> InstalledDrivers() {
  std::vector<std::string> out;
  SQLHENV env = environment();
  if (env == SQL_NULL_HENV) return out;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  for (;;) {
    SQLWCHAR desc[512], attrs[2048];
    SQLSMALLINT descLen = 0, attrLen = 0;
    SQLRETURN rc = SQLDriversW(env, dir, desc, 512, &descLen, attrs, 2048, &attrLen);
    // Ends the list at the last driver and equally on an error, so the caller gets the names read
    // so far.
    if (!ok(rc)) break;
    out.push_back(Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(desc),
                                           std::min<size_t>(size_t(descLen), 511))));
    dir = SQL_FETCH_NEXT;
  }
  return out;
}

Result<Driver> FindDriver() {
  // Searched once per process, and a failure is kept as well: a driver installed later, or a
  // changed LUMEO_ODBC_DRIVER, takes effect after a restart.
  static const Result<Driver> found = []() -> Result<Driver> {
    // The variable wins over the search and is taken as it stands, without a look at the installed
    // drivers; an empty one counts as unset.
    if (const char* env = std::getenv("LUMEO_ODBC_DRIVER"); env && *env) return Driver{env, DialectOf(env)};
    std::vector<std::string> installed = InstalledDrivers();
    // The outer loop is the order of preference, so version 18 is chosen wherever it stands in the
    // installed list.
    for (const char* want : {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server", "FreeTDS"})
      for (const std::string& have : installed)
        if (base::EqualFold(have, want)) return Driver{have, DialectOf(have)};
#ifdef LUMEO_FREETDS_LIBRARY
    std::error_code ec;
    // With ec a path that cannot be examined counts as missing instead of throwing. The driver is
    // then given by its library path, not by a registered name.
    if (std::filesystem::exists(LUMEO_FREETDS_LIBRARY, ec)) return Driver{LUMEO_FREETDS_LIBRARY, Dialect::FreeTDS};
#endif
    return Err(
        "no ODBC driver for SQL Server is installed on this computer - install Microsoft's ODBC Driver 18 for SQL "
        "Server");
  }();
  return found;
}

// Opens nothing yet; a bad connection string shows up at the first Connect.
std::shared_ptr<Connector> OdbcConnector(std::string connString, std::chrono::seconds dial) {
  return std::make_shared<OdbcConnectorImpl>(std::move(connString), dial);
}

}  // namespace lumeo::kdb
