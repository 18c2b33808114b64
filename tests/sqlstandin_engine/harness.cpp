#include "harness.h"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sqlstandin::testing {

static std::string typeText(const SqlType& t) {
  switch (t.id) {
    case TypeId::Bit: return "bit";
    case TypeId::TinyInt: return "tinyint";
    case TypeId::SmallInt: return "smallint";
    case TypeId::Int: return "int";
    case TypeId::BigInt: return "bigint";
    case TypeId::Real: return "real";
    case TypeId::Float: return "float";
    case TypeId::Decimal: return fmt::format("decimal({},{})", t.precision, t.scale);
    case TypeId::Money: return "money";
    case TypeId::SmallMoney: return "smallmoney";
    case TypeId::Char: return fmt::format("char({})", t.length);
    case TypeId::VarChar: return t.length < 0 ? "varchar(max)" : fmt::format("varchar({})", t.length);
    case TypeId::NChar: return fmt::format("nchar({})", t.length);
    case TypeId::NVarChar: return t.length < 0 ? "nvarchar(max)" : fmt::format("nvarchar({})", t.length);
    case TypeId::Binary: return "binary";
    case TypeId::VarBinary: return "varbinary";
    case TypeId::Date: return "date";
    case TypeId::Time: return "time";
    case TypeId::SmallDateTime: return "smalldatetime";
    case TypeId::DateTime: return "datetime";
    case TypeId::DateTime2: return "datetime2";
    case TypeId::DateTimeOffset: return "datetimeoffset";
    case TypeId::UniqueIdentifier: return "uniqueidentifier";
  }
  return "?";
}

static void civil(int32_t days, int* y, int* m, int* d) {
  int64_t z = static_cast<int64_t>(days) - 719162 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yy + (*m <= 2));
}

std::string ValueText(const Value& v, const SqlType& t) {
  if (v.null) return "NULL";
  switch (t.id) {
    case TypeId::Bit: case TypeId::TinyInt: case TypeId::SmallInt: case TypeId::Int: case TypeId::BigInt:
      return std::to_string(v.i);
    case TypeId::Real: case TypeId::Float: return fmt::format("{}", v.f);
    case TypeId::Decimal: case TypeId::Money: case TypeId::SmallMoney: {
      __int128 x = v.dec;
      bool neg = x < 0;
      if (neg) x = -x;
      std::string digits;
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
      civil(v.days, &y, &m, &d);
      return fmt::format("{:04}-{:02}-{:02}", y, m, d);
    }
    case TypeId::DateTime: case TypeId::DateTime2: case TypeId::SmallDateTime: {
      int y, m, d;
      civil(v.days, &y, &m, &d);
      int64_t s = v.nanos / 1000000000LL;
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", y, m, d, s / 3600, s / 60 % 60, s % 60,
                         v.nanos / 1000000 % 1000);
    }
    default: return v.s;
  }
}

void RecordingSink::BeginResult(const std::vector<Column>& columns) {
  lastColumns = columns;
  rows.clear();
  std::string s = "cols ";
  for (size_t i = 0; i < columns.size(); i++) s += (i ? "," : "") + columns[i].name + ":" + typeText(columns[i].type);
  events.push_back(s);
}
void RecordingSink::Row(const std::vector<Value>& values) {
  std::vector<std::string> r;
  std::string s = "row ";
  for (size_t i = 0; i < values.size(); i++) {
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
  char tmpl[] = "/tmp/sqlstandin-test-XXXXXX";
  dir_ = mkdtemp(tmpl);
  std::string err;
  engine_ = OpenEngine(dir_, &err);
  if (!engine_) ADD_FAILURE() << err;
  engine_->CreateLogin("sa", "Secret-123", true, &err);
}

TestServer::~TestServer() {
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
  if (err) *err = m;
  return s;
}

std::vector<std::string> Rows(Session& s, const std::string& sql) {
  RecordingSink sink;
  s.ExecBatch(sql, sink);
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
  return r.empty() ? "" : r[0];
}

std::string ErrorOf(Session& s, const std::string& sql) {
  RecordingSink sink;
  s.ExecBatch(sql, sink);
  if (sink.errors.empty()) return "";
  return fmt::format("{}: {}", sink.errors[0].number, sink.errors[0].text);
}

}  // namespace sqlstandin::testing
