/*
 * Plays the database engine for tests with canned answers, without parsing or storing any SQL.
 * Connect checks the login and the database name and hands out a FakeSession, which matches the
 * request text without regard to case and pushes columns, rows, counts and messages into the
 * caller's Sink. Sessions report back to the engine they came from: each batch or procedure call
 * is recorded there under a mutex, and tests read the records as copies. TypeColumns and
 * TypeValues hold one sample per data type and serve both as a result set and as the source for
 * NULL output parameters.
 */
#include "fake_engine.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/strings.h"
#include "tds/types.h"

namespace sqlstandin::fake {

using lumeo::base::EqualFold;
using lumeo::base::StartsWithFold;
using lumeo::base::Trim;
using tds::DaysFromCivil;

namespace {

constexpr int64_t kSecond = 1000000000LL;

// A new Value is NULL, so this helper and those below clear the flag and fill the field that their
// type uses.
Value intValue(int64_t i) {
  Value v;
  v.null = false;
  v.i = i;
  return v;
}
Value floatValue(double f) {
  Value v;
  v.null = false;
  v.f = f;
  return v;
}
// Takes the number without its decimal point: -1234 in a column of scale 2 is -12.34.
Value decValue(__int128 d) {
  Value v;
  v.null = false;
  v.dec = d;
  return v;
}
Value textValue(std::string s) {
  Value v;
  v.null = false;
  v.s = std::move(s);
  return v;
}
// Days count from 1 January of year 1 and nanos from midnight, both in local time; the offset is
// in minutes.
Value timeValue(int32_t days, int64_t nanos, int16_t offset = 0) {
  Value v;
  v.null = false;
  v.days = days;
  v.nanos = nanos;
  v.offsetMinutes = offset;
  return v;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// 60LL forces 64-bit arithmetic, as a time of day in nanoseconds overflows 32 bits. frac is in
// nanoseconds too: 13:45:30 with 997000000 gives 49530997000000.
int64_t clockNanos(int h, int m, int s, int64_t frac) { return ((h * 60LL + m) * 60 + s) * kSecond + frac; }

// The state of one connection: current database, transaction depth and cancel flag. Its lifetime
// is counted in the engine's openSessions.
class FakeSession final : public Session {
 public:
  FakeSession(FakeEngine& engine, std::string db) : engine_(engine), db_(std::move(db)) { ++engine_.openSessions; }
  ~FakeSession() override { --engine_.openSessions; }

  std::string Database() const override { return db_; }
  void ExecBatch(std::string_view sql, Sink& out) override;
  void ExecRpc(std::string_view procName, std::vector<Param>& params, Sink& out) override;
  // Only sets a flag, which a running request polls, so cancelling takes effect at the next check
  // and not at once.
  void Cancel() override { cancelled_ = true; }

 private:
  void echo(const std::vector<Param>& values, Sink& out);
  void returnOutputs(const std::vector<Param>& params, size_t from, Sink& out);
  void slow(Sink& out);
  void statement(const std::string& sql, Sink& out);

  // A plain reference, so the engine must outlive its sessions.
  FakeEngine& engine_;
  std::string db_;
  // Atomic because Cancel has to arrive from another thread while a request is running. ExecBatch
  // and ExecRpc clear it first, so an old cancel does not stop the next request.
  std::atomic<bool> cancelled_{false};
  // Incremented before use, so the first transaction gets the number ending in 01. Each session
  // starts from the same value, so numbers are distinct only within a session.
  uint64_t nextTransaction_ = 0x1122334455667700ULL;
  int trancount_ = 0;
};

// Stays busy until cancelled, looking at the flag every 5 ms. The limit of 20 seconds keeps a test
// from hanging if no cancel arrives.
void FakeSession::slow(Sink& out) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cancelled_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (cancelled_) {
    // A cancelled statement is counted and left without a StatementDone, so the caller has to
    // finish the reply.
    ++engine_.cancels;
    return;
  }
  // -1 is passed where a statement has no row count to report.
  out.StatementDone(-1);
}

void FakeSession::ExecBatch(std::string_view text, Sink& out) {
  cancelled_ = false;
  std::string sql = Trim(text);
  // Recorded before splitting, so Batches() shows one entry per request, trimmed at both ends.
  engine_.record(sql);
  // Statements joined by "; " run one after the other (transaction requests come so).
  if (size_t at = sql.find("; "); at != std::string::npos) {
    // "COMMIT TRANSACTION; BEGIN TRANSACTION" becomes two statements. The second one runs even if
    // the first reported an error.
    statement(sql.substr(0, at), out);
    statement(sql.substr(at + 2), out);
    return;
  }
  statement(sql, out);
}

// Compares the text with a fixed list of commands. Results follow the order BeginResult, rows,
// EndResult with the row count; ExecRpc also comes here for statements it does not handle itself.
void FakeSession::statement(const std::string& sql, Sink& out) {
  if (EqualFold(sql, "SELECT TYPES")) {
    auto cols = TypeColumns();
    out.BeginResult(cols);
    out.Row(TypeValues());
    // Default values are NULL, so the second row holds a NULL of every type.
    out.Row(std::vector<Value>(cols.size()));
    out.EndResult(2);
  } else if (StartsWithFold(sql, "SELECT MANY ")) {
    int n = std::stoi(sql.substr(12));
    out.BeginResult({{"n", {TypeId::Int}, false}, {"label", {TypeId::NVarChar, 100}, true}});
    // The flag is tested before each row, so a long result can be stopped midway.
    for (int k = 1; k <= n && !cancelled_; ++k) out.Row({intValue(k), textValue(fmt::format("row {} ü", k))});
    out.EndResult(n);
  } else if (StartsWithFold(sql, "SELECT NAMED ")) {
    // One int column with the name given, the name being anything a client may show.
    out.BeginResult({{sql.substr(13), {TypeId::Int}, false}});
    out.Row({intValue(7)});
    out.EndResult(1);
  } else if (EqualFold(sql, "SELECT OVERFLOW")) {
    // The second row has more digits than the column's precision.
    out.BeginResult({{"d", {TypeId::Decimal, 0, 5, 2}, false}});
    out.Row({decValue(99999)});
    // 100000 is 1000.00 at scale 2 and needs six digits where five are allowed. By then the
    // columns and a good row have already been passed on.
    out.Row({decValue(100000)});
    out.EndResult(2);
  } else if (EqualFold(sql, "SELECT EMPTY")) {
    // Columns without rows still form a result, unlike a statement that reports only a count.
    out.BeginResult({{"x", {TypeId::Int}, true}});
    out.EndResult(0);
  } else if (EqualFold(sql, "MULTI")) {
    // A result, a count, an error in the middle, and a result after it.
    out.BeginResult({{"a", {TypeId::Int}, false}});
    out.Row({intValue(1)});
    out.EndResult(1);
    out.StatementDone(4);
    // The numbers are message number, state and severity; the text is followed by procedure name
    // and line. The function goes on after the error, so clients must keep reading.
    out.Error(Message{208, 1, 16, "Invalid object name 'nosuch'.", "", 3});
    out.BeginResult({{"b", {TypeId::NVarChar, 10}, false}});
    out.Row({textValue("after")});
    out.EndResult(1);
  } else if (StartsWithFold(sql, "USE ")) {
    std::string db = Trim(sql.substr(4));
    if (!EqualFold(db, "master") && !EqualFold(db, "Demo") && !EqualFold(db, "tempdb")) {
      out.Error(Message{911, 1, 16,
                        fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.", db),
                        "", 1});
      return;
    }
    // The old name is kept because DatabaseChanged reports both. A refused name returns before
    // this point and leaves db_ as it was.
    std::string old = db_;
    db_ = db;
    out.DatabaseChanged(db_, old);
    out.Info(Message{5701, 1, 0, fmt::format("Changed database context to '{}'.", db_), "", 1});
    out.StatementDone(-1);
  } else if (EqualFold(sql, "RAISE")) {
    out.Error(Message{208, 1, 16, "Invalid object name 'nosuch'.", "", 1});
  } else if (EqualFold(sql, "RAISE IN PROC")) {
    out.Error(Message{50001, 3, 11, "Something went wrong in here.", "usp_thing", 42});
  } else if (StartsWithFold(sql, "PRINT ")) {
    out.Info(Message{0, 1, 0, sql.substr(6), "", 1});
    out.StatementDone(-1);
  } else if (StartsWithFold(sql, "UPDATE ")) {
    out.StatementDone(3);
  } else if (EqualFold(sql, "BEGIN TRAN") || EqualFold(sql, "BEGIN TRANSACTION")) {
    ++trancount_;
    // Only the outermost BEGIN announces a transaction: two in a row raise the depth to 2 but
    // produce one number.
    if (trancount_ == 1) out.TransactionBegan(++nextTransaction_);
    out.StatementDone(-1);
  } else if (StartsWithFold(sql, "COMMIT") || StartsWithFold(sql, "ROLLBACK")) {
    if (trancount_ == 0) {
      out.Error(Message{3902, 1, 16,
                        "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.", "", 1});
      return;
    }
    trancount_ = 0;
    // True tells the sink of a commit, false of a rollback.
    out.TransactionEnded(StartsWithFold(sql, "COMMIT"));
    out.StatementDone(-1);
  } else if (EqualFold(sql, "SELECT TRANCOUNT")) {
    out.BeginResult({{"", {TypeId::Int}, false}});
    out.Row({intValue(trancount_)});
    out.EndResult(1);
  } else if (EqualFold(sql, "WAITFOR")) {
    slow(out);
  } else if (StartsWithFold(sql, "SET ") || sql.empty()) {
    out.StatementDone(-1);
  } else {
    // At most the first 20 characters are quoted, however long the statement is.
    out.Error(Message{102, 1, 15, fmt::format("Incorrect syntax near '{}'.", sql.substr(0, 20)), "", 1});
  }
}

// Sends the input parameters back as one row, each becoming a column of its own type. Columns are
// marked nullable because a parameter may be NULL.
void FakeSession::echo(const std::vector<Param>& values, Sink& out) {
  std::vector<Column> cols;
  std::vector<Value> row;
  for (const Param& p : values) {
    if (p.output) continue;
    // Drops the first character of the name, the @ of a parameter; an unnamed one gives an unnamed
    // column.
    cols.push_back({p.name.empty() ? "" : p.name.substr(1), p.type, true});
    row.push_back(p.value);
  }
  // With output parameters only, or none at all, no result is sent rather than one without
  // columns.
  if (cols.empty()) return;
  out.BeginResult(cols);
  out.Row(row);
  out.EndResult(1);
}

// OUTPUT parameters come back changed: numbers one up, texts with "!" added; a NULL sent for a
// pure OUTPUT parameter comes back as the canned value of its type.
void FakeSession::returnOutputs(const std::vector<Param>& params, size_t from, Sink& out) {
  auto cols = TypeColumns();
  auto canned = TypeValues();
  for (size_t k = from; k < params.size(); ++k) {
    if (!params[k].output) continue;
    // Works on a copy, so the caller's parameters keep the values they were sent with.
    Param p = params[k];
    if (p.value.null) {
      // The first column of the same type wins: a varchar gets the short text of c_varchar, not
      // the long one of c_varcharmax. A type not in the list stays NULL.
      for (size_t c = 0; c < cols.size(); ++c)
        if (cols[c].type.id == p.type.id) {
          p.value = canned[c];
          break;
        }
    } else {
      switch (p.type.id) {
        case TypeId::TinyInt:
        case TypeId::SmallInt:
        case TypeId::Int:
        case TypeId::BigInt: p.value.i += 1; break;
        case TypeId::Float:
        case TypeId::Real: p.value.f += 1; break;
        case TypeId::Decimal:
        // Adds one unit of the last decimal place: 12.34 at scale 2 comes back as 12.35.
        case TypeId::Money: p.value.dec += 1; break;
        case TypeId::VarChar:
        case TypeId::NVarChar: p.value.s += "!"; break;
        // Other types, such as dates and binaries, come back unchanged.
        default: break;
      }
    }
    out.ReturnValue(p);
  }
}

void FakeSession::ExecRpc(std::string_view procName, std::vector<Param>& params, Sink& out) {
  cancelled_ = false;
  // Stores a copy of the parameters as they arrived, before anything is answered.
  engine_.record(RpcRecord{std::string(procName), params});
  // A missing parameter reads as empty text, so a call without a statement is handled like an
  // empty batch.
  auto textAt = [&](size_t k) { return k < params.size() ? params[k].value.s : std::string(); };
  if (EqualFold(procName, "sp_executesql")) {
    std::string stmt = Trim(textAt(0));
    if (EqualFold(stmt, "WAITFOR")) {
      slow(out);
    } else if (StartsWithFold(stmt, "ECHO")) {
      // The first two parameters are the statement and its declarations, so values start at index
      // 2. The min keeps the range valid when fewer were sent.
      std::vector<Param> values(params.begin() + std::min<size_t>(2, params.size()), params.end());
      echo(values, out);
      returnOutputs(params, 2, out);
    } else if (StartsWithFold(stmt, "UPDATE ")) {
      out.StatementDone(5);
    } else if (StartsWithFold(stmt, "RAISE")) {
      out.Error(Message{245, 1, 16, "Conversion failed when converting the varchar value 'x' to data type int.", "", 1});
    } else {
      // Calls statement directly, not ExecBatch, so the text is neither recorded as a batch nor
      // split at "; ".
      statement(stmt, out);
    }
    out.ReturnStatus(0);
  } else if (EqualFold(procName, "sp_prepare") || EqualFold(procName, "sp_prepexec")) {
    // @handle OUTPUT, @params, @stmt, then (sp_prepexec) the values.
    if (!params.empty()) {
      Param handle = params[0];
      // The handle is 1 every time, as no statement is kept; sp_execute below skips the handle
      // without checking it.
      handle.value = intValue(1);
      if (EqualFold(procName, "sp_prepexec")) {
        std::vector<Param> values(params.begin() + std::min<size_t>(3, params.size()), params.end());
        echo(values, out);
      }
      out.ReturnValue(handle);
      // The handle and the two texts after it are passed over, so the handle is not returned
      // twice.
      returnOutputs(params, 3, out);
    }
    out.ReturnStatus(0);
  } else if (EqualFold(procName, "sp_execute")) {
    std::vector<Param> values(params.begin() + std::min<size_t>(1, params.size()), params.end());
    echo(values, out);
    returnOutputs(params, 1, out);
    out.ReturnStatus(0);
  } else if (EqualFold(procName, "sp_unprepare")) {
    out.ReturnStatus(0);
  } else if (EqualFold(procName, "usp_echo")) {
    echo(params, out);
    returnOutputs(params, 0, out);
    // The other procedures here return 0, so a 7 shows that the status really came through.
    out.ReturnStatus(7);
  } else {
    out.Error(Message{2812, 62, 16, fmt::format("Could not find stored procedure '{}'.", procName), "", 1});
  }
}

}  // namespace

// The type fields are id, length, precision and scale, with length -1 for max. TypeValues must
// have an entry at the same position for each column.
std::vector<Column> TypeColumns() {
  return {
      {"c_bit", {TypeId::Bit}, true},
      {"c_tinyint", {TypeId::TinyInt}, true},
      {"c_smallint", {TypeId::SmallInt}, true},
      {"c_int", {TypeId::Int}, true},
      {"c_bigint", {TypeId::BigInt}, true},
      {"c_decimal", {TypeId::Decimal, 0, 38, 4}, true},
      {"c_numeric", {TypeId::Decimal, 0, 9, 2}, true},
      {"c_money", {TypeId::Money, 0, 19, 4}, true},
      {"c_smallmoney", {TypeId::SmallMoney, 0, 10, 4}, true},
      {"c_float", {TypeId::Float}, true},
      {"c_real", {TypeId::Real}, true},
      {"c_char", {TypeId::Char, 5}, true},
      {"c_varchar", {TypeId::VarChar, 20}, true},
      {"c_nchar", {TypeId::NChar, 3}, true},
      {"c_nvarchar", {TypeId::NVarChar, 50}, true},
      {"c_varcharmax", {TypeId::VarChar, -1}, true},
      {"c_nvarcharmax", {TypeId::NVarChar, -1}, true},
      {"c_binary", {TypeId::Binary, 4}, true},
      {"c_varbinary", {TypeId::VarBinary, 10}, true},
      {"c_varbinarymax", {TypeId::VarBinary, -1}, true},
      {"c_date", {TypeId::Date}, true},
      {"c_time", {TypeId::Time, 0, 0, 7}, true},
      {"c_datetime", {TypeId::DateTime}, true},
      {"c_smalldatetime", {TypeId::SmallDateTime}, true},
      {"c_datetime2", {TypeId::DateTime2, 0, 0, 7}, true},
      {"c_datetimeoffset", {TypeId::DateTimeOffset, 0, 0, 3}, true},
      {"c_guid", {TypeId::UniqueIdentifier}, true},
  };
}

std::vector<Value> TypeValues() {
  // 1234567890123456789012345678901234.5678 at scale 4: all 38 digits.
  __int128 big = static_cast<__int128>(1234567890123456789LL) * 10000000000000000000ULL + 123456789012345678ULL;
  // All 256 byte values once; repeated 40 times they make 10240 bytes for varbinary(max), zero
  // bytes included.
  std::string bytes;
  for (int k = 0; k < 256; ++k) bytes.push_back(static_cast<char>(k));
  int32_t leap = DaysFromCivil(2024, 2, 29);
  // Many samples sit at an edge: 9007199254740993 is 2^53 + 1, which a double cannot hold, and
  // smallmoney has its maximum, 214748.3647. The .997 of the datetime falls between two ticks, and
  // the last time, 01:30 at +05:30, lies on the previous day in UTC.
  return {
      intValue(1),
      intValue(255),
      intValue(-32768),
      intValue(2147483647),
      intValue(9007199254740993LL),
      decValue(big),
      decValue(-1234),
      decValue(-12345678),
      decValue(2147483647),
      floatValue(3.141592653589793),
      floatValue(1.5),
      textValue("ab"),
      textValue("café €"),
      textValue("ä"),
      textValue("Grüße 日本 😀"),
      textValue(repeat("long text ", 1000)),
      textValue(repeat("ünïcødé ", 1000)),
      textValue(std::string("\x01\x02", 2)),
      textValue("\xDE\xAD\xBE\xEF"),
      textValue(repeat(bytes, 40)),
      timeValue(leap, 0),
      timeValue(0, clockNanos(23, 59, 59, 123456700)),
      timeValue(leap, clockNanos(13, 45, 30, 997000000)),
      timeValue(leap, clockNanos(13, 46, 0, 0)),
      timeValue(DaysFromCivil(9999, 12, 31), clockNanos(23, 59, 59, 999999900)),
      timeValue(DaysFromCivil(2024, 3, 1), clockNanos(1, 30, 0, 500000000), 330),
      textValue("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
  };
}

FakeEngine::FakeEngine() { logins_[kUser] = kPassword; }

// Sets a new password if the name exists already. The last two arguments are ignored and the call
// succeeds every time.
bool FakeEngine::CreateLogin(const std::string& name, const std::string& password, bool, std::string*) {
  std::lock_guard<std::mutex> lock(mu_);
  logins_[name] = password;
  return true;
}

std::unique_ptr<Session> FakeEngine::Connect(const LoginRequest& req, Message* error) {
  // The default applies to the session only; the recorded login keeps the empty name as requested.
  std::string db = req.database.empty() ? "master" : req.database;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stored before the password check, so LastLogin also shows attempts that were refused.
    lastLogin_ = req;
    auto it = logins_.find(req.user);
    // An unknown user and a wrong password give the same message.
    if (it == logins_.end() || it->second != req.password) {
      *error = Message{18456, 1, 14, fmt::format("Login failed for user '{}'.", req.user), "", 1};
      return nullptr;
    }
  }
  if (!EqualFold(db, "master") && !EqualFold(db, "Demo") && !EqualFold(db, "tempdb")) {
    *error = Message{4060, 1, 11,
                     fmt::format("Cannot open database \"{}\" requested by the login. The login failed.", db), "", 1};
    return nullptr;
  }
  // Counts successful connections only, as both refusals return earlier.
  ++connects;
  return std::make_unique<FakeSession>(*this, db);
}

// Returns a copy made under the lock, so a test can go through it while sessions keep recording.
std::vector<std::string> FakeEngine::Batches() {
  std::lock_guard<std::mutex> lock(mu_);
  return batches_;
}
std::vector<RpcRecord> FakeEngine::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}
LoginRequest FakeEngine::LastLogin() {
  std::lock_guard<std::mutex> lock(mu_);
  return lastLogin_;
}
// Clears the recorded batches and calls only; logins, the last login and the counters stay.
void FakeEngine::Forget() {
  std::lock_guard<std::mutex> lock(mu_);
  batches_.clear();
  calls_.clear();
}
// Sessions may record from several threads at once, hence the lock; the text is moved in to avoid
// a second copy.
void FakeEngine::record(std::string batch) {
  std::lock_guard<std::mutex> lock(mu_);
  batches_.push_back(std::move(batch));
}
void FakeEngine::record(RpcRecord call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(std::move(call));
}

}  // namespace sqlstandin::fake
