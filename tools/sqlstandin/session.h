// The seam between the two halves of the stand-in SQL Server: the TDS protocol front end (tds/)
// and the T-SQL engine over SQLite (engine/). The front end decodes what a client sends, hands
// batches and RPC calls to a Session, and encodes what the Session reports through a Sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sqlstandin {

// SQL Server data types as they travel in TDS.
enum class TypeId {
  Bit, TinyInt, SmallInt, Int, BigInt, Real, Float, Decimal, Money, SmallMoney,
  Char, VarChar, NChar, NVarChar, Binary, VarBinary,
  Date, Time, SmallDateTime, DateTime, DateTime2, DateTimeOffset, UniqueIdentifier,
};

struct SqlType {
  TypeId id = TypeId::NVarChar;
  int length = 0;     // characters for text types, bytes for binary; -1 means (max)
  int precision = 0;  // decimal
  int scale = 0;      // decimal; fractional-second digits for time, datetime2, datetimeoffset
  // Text: the collation SQL Server labels the value with. 0 is the coercible default of literals
  // and variables (the current database's); a column's is implicit, case-insensitive (kCollCI)
  // or case-sensitive (kCollCS).
  uint8_t coll = 0;
  bool operator==(const SqlType&) const = default;
};

inline constexpr uint8_t kCollCI = 1, kCollCS = 2;

// One value. Which member holds it depends on the type it is read as:
//   integers and bit: i;  real and float: f;  decimal, money: dec (unscaled, at the type's scale);
//   text: s (UTF-8);  binary: s (bytes);  uniqueidentifier: s (the 36-character text form);
//   date and time types: days (since 0001-01-01) and nanos (since midnight), offsetMinutes;
//   for datetimeoffset days and nanos are the time as shown at that offset (not UTC).
struct Value {
  bool null = true;
  int64_t i = 0;
  double f = 0;
  __int128 dec = 0;
  std::string s;
  int32_t days = 0;
  int64_t nanos = 0;
  int16_t offsetMinutes = 0;
};

struct Column {
  std::string name;
  SqlType type;
  bool nullable = true;
};

// An error or informational message, as SQL Server numbers and words it.
struct Message {
  int number = 0;
  int state = 1;
  int severity = 16;  // "class": 10 and below are informational
  std::string text;
  std::string procedure;
  int line = 1;
};

// A parameter of an RPC call, or an OUTPUT value coming back.
struct Param {
  std::string name;  // with its "@"; empty for a positional parameter
  SqlType type;
  Value value;
  bool output = false;
};

// What running a batch or call produces, in order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void BeginResult(const std::vector<Column>& columns) = 0;
  virtual void Row(const std::vector<Value>& values) = 0;
  // Ends the current result set; rowCount is the number of rows sent.
  virtual void EndResult(int64_t rowCount) = 0;
  // A statement other than a query finished; rowCount < 0 when it has no count
  // (or SET NOCOUNT ON is in force).
  virtual void StatementDone(int64_t rowCount) = 0;
  virtual void Info(const Message& m) = 0;
  virtual void Error(const Message& m) = 0;
  // The front end sends it as an ENVCHANGE; message 5701 ("Changed database context to '%s'.")
  // is the session's to report, as Info, the way SQL Server sends both.
  virtual void DatabaseChanged(const std::string& newDb, const std::string& oldDb) = 0;
  // Transactions begun and ended, so that the front end can tell the client (ENVCHANGE).
  virtual void TransactionBegan(uint64_t descriptor) = 0;
  virtual void TransactionEnded(bool committed) = 0;
  // For RPC calls: the procedure's return status and its OUTPUT parameters.
  virtual void ReturnStatus(int32_t status) = 0;
  virtual void ReturnValue(const Param& p) = 0;
};

// One client connection's state: current database, temporary objects, variables of @@ functions,
// open transaction. Exec* are called from the connection's own thread, one at a time; Cancel may be
// called from any thread while one runs (the client's attention signal) and makes it end soon with
// the current statement abandoned.
class Session {
 public:
  virtual ~Session() = default;
  virtual std::string Database() const = 0;
  virtual void ExecBatch(std::string_view sql, Sink& out) = 0;
  // An RPC call: procName is the name the client sent (sp_executesql, sp_prepare, a user procedure)
  // or, when the client sent a well-known procedure id, that procedure's name.
  // FreeTDS sends every parameter unnamed: bind them by position (see README, "Protocol").
  virtual void ExecRpc(std::string_view procName, std::vector<Param>& params, Sink& out) = 0;
  // A Cancel that comes just after a call has returned must not stop the next call.
  virtual void Cancel() = 0;
};

struct LoginRequest {
  std::string user;
  std::string password;
  std::string database;  // empty: the login's default database
  std::string appName;
  std::string hostName;
};

// A server instance over a data folder: master (logins, the list of databases) and one SQLite file
// per database.
class Engine {
 public:
  virtual ~Engine() = default;
  // Adds or replaces a SQL login (sysadmin: member of the server role sysadmin).
  virtual bool CreateLogin(const std::string& name, const std::string& password, bool sysadmin,
                           std::string* error) = 0;
  // Checks the login and opens a session in the requested database, or reports why not
  // (18456 "Login failed for user '%s'.", 4060 for a database that cannot be opened).
  virtual std::unique_ptr<Session> Connect(const LoginRequest& req, Message* error) = 0;
  virtual std::string ServerName() const = 0;
  virtual std::string ProductVersion() const = 0;  // "16.0.1000.6" and the like
};

// Opens (creating when missing) the engine over a data folder; null with *error on failure.
std::unique_ptr<Engine> OpenEngine(const std::string& dataDir, std::string* error);

}  // namespace sqlstandin
