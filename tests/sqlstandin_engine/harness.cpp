/*
 * Runs batches on an engine session and turns what it reports into strings. TestServer opens an
 * engine in a temporary folder and hands out sessions. Rows, Scalar and ErrorOf each run one batch
 * into a RecordingSink of their own and read its rows or errors afterwards. The sink formats
 * values through ValueText, which needs the column's type beside the value, so it keeps the
 * columns of the current result.
 */
#include "harness.h"

#include "sqlstandin/engine/value.h"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sqlstandin::testing {

std::string ValueText(const Value& v, const SqlType& t) {
  if (v.null) return "NULL";
  switch (t.id) {
    case TypeId::Bit: case TypeId::TinyInt: case TypeId::SmallInt: case TypeId::Int: case TypeId::BigInt:
      return std::to_string(v.i);
    case TypeId::Real: case TypeId::Float: return fmt::format("{}", v.f);
    case TypeId::Decimal: case TypeId::Money: case TypeId::SmallMoney: {
      // The number is stored as an integer without its point, and the type's scale says where the
      // point goes. For -5 with scale 2 the digits "5" are padded to "005", the point makes "0.05"
      // and the sign comes last: "-0.05".
      __int128 x = v.dec;
      bool neg = x < 0;
      if (neg) x = -x;
      std::string digits;
      // The loop body runs once even for zero, which gives "0" and not an empty text.
      do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(x % 10)));
        x /= 10;
      } while (x);
      while (static_cast<int>(digits.size()) <= t.scale) digits.insert(digits.begin(), '0');
      if (t.scale > 0) digits.insert(digits.end() - t.scale, '.');
      return (neg ? "-" : "") + digits;
    }
    case TypeId::Date: {
      int y, m, d;
      engine::CivilFromDays(v.days, &y, &m, &d);
      return fmt::format("{:04}-{:02}-{:02}", y, m, d);
    }
    case TypeId::DateTime: case TypeId::DateTime2: case TypeId::SmallDateTime: {
      int y, m, d;
      engine::CivilFromDays(v.days, &y, &m, &d);
      // nanos counts from midnight: 36000000000000 is 36000 seconds, so 10:00:00. Below a
      // millisecond the digits are cut, not rounded.
      int64_t s = v.nanos / 1000000000LL;
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", y, m, d, s / 3600, s / 60 % 60, s % 60,
                         v.nanos / 1000000 % 1000);
    }
    default: return v.s;
  }
}

void RecordingSink::BeginResult(const std::vector<Column>& columns) {
  lastColumns = columns;
  // A new result drops the rows of the one before, while events keeps the whole history.
  rows.clear();
  std::string s = "cols ";
  for (size_t i = 0; i < columns.size(); i++) s += (i ? "," : "") + columns[i].name + ":" + engine::TypeName(columns[i].type);
  events.push_back(s);
}
void RecordingSink::Row(const std::vector<Value>& values) {
  std::vector<std::string> r;
  std::string s = "row ";
  for (size_t i = 0; i < values.size(); i++) {
    // The type is looked up by position, so BeginResult must have come first and a row may have no
    // more values than there are columns.
    r.push_back(ValueText(values[i], lastColumns[i].type));
    s += (i ? "|" : "") + r.back();
  }
  rows.push_back(r);
  events.push_back(s);
}
void RecordingSink::EndResult(int64_t n) { events.push_back(fmt::format("end {}", n)); }
void RecordingSink::StatementDone(int64_t n) { events.push_back(fmt::format("done {}", n)); }
void RecordingSink::Info(const Message& m) { events.push_back("info " + m.text); }
void RecordingSink::Error(const Message& m) {
  errors.push_back(m);
  events.push_back(fmt::format("error {}: {}", m.number, m.text));
}
void RecordingSink::DatabaseChanged(const std::string& n, const std::string&) { events.push_back("use " + n); }
void RecordingSink::ReturnStatus(int32_t s) { events.push_back(fmt::format("return {}", s)); }
void RecordingSink::ReturnValue(const Param& p) { events.push_back(fmt::format("out {}={}", p.name, ValueText(p.value, p.type))); }

TestServer::TestServer() {
  // mkdtemp writes the folder's real name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/sqlstandin-test-XXXXXX";
  dir_ = mkdtemp(tmpl);
  std::string err;
  engine_ = OpenEngine(dir_, &err);
  if (!engine_) ADD_FAILURE() << err;
  // Connect uses this name and password as its defaults, so the login has to exist before the
  // first session.
  engine_->CreateLogin("sa", "Secret-123", true, &err);
}

TestServer::~TestServer() {
  // The engine is closed before its folder is deleted. With an error code remove_all does not
  // throw, which matters inside a destructor.
  engine_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::unique_ptr<Session> TestServer::Connect(const std::string& user, const std::string& password, const std::string& db,
                                             Message* err) {
  LoginRequest r;
  r.user = user;
  r.password = password;
  r.database = db;
  Message m;
  auto s = engine_->Connect(r, &m);
  // The message is copied out whether or not the login worked; the returned pointer tells which.
  if (err) *err = m;
  return s;
}

std::vector<std::string> Rows(Session& s, const std::string& sql) {
  RecordingSink sink;
  s.ExecBatch(sql, sink);
  // An error marks the test as failed but does not stop it, and the rows received so far are still
  // returned.
  for (auto& e : sink.errors) ADD_FAILURE() << "error " << e.number << ": " << e.text << "\n in: " << sql;
  std::vector<std::string> r;
  for (auto& row : sink.rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); i++) line += (i ? "|" : "") + row[i];
    r.push_back(line);
  }
  return r;
}

std::string Scalar(Session& s, const std::string& sql) {
  auto r = Rows(s, sql);
  // A row of several columns comes back whole, as in "200|300".
  return r.empty() ? "" : r[0];
}

std::string ErrorOf(Session& s, const std::string& sql) {
  RecordingSink sink;
  s.ExecBatch(sql, sink);
  // An error is an expected outcome here, so no test failure is recorded, and errors after the
  // first are dropped.
  if (sink.errors.empty()) return "";
  return fmt::format("{}: {}", sink.errors[0].number, sink.errors[0].text);
}

}  // namespace sqlstandin::testing
