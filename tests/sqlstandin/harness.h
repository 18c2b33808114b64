// What the protocol tests share: a server over the fake engine in the test process, a small
// ODBC client over the FreeTDS driver, the tsql client as a child process, and a raw TDS client
// for the malformed input no real client sends.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_engine.h"
#include "tds/server.h"

namespace sqlstandin::testing {

// A stand-in server over a fresh fake engine, on a free loopback port.
class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  int Port() const { return server_->Port(); }
  fake::FakeEngine& Engine() { return *engine_; }
  tds::Server& Server() { return *server_; }
  // A DSN-less FreeTDS connection string with the fake login.
  std::string ConnectionString(const std::string& database = "Demo", const std::string& extra = "") const;

 private:
  std::unique_ptr<fake::FakeEngine> engine_;
  std::unique_ptr<tds::Server> server_;
};

// One diagnostic record of an ODBC handle.
struct Diag {
  std::string state;
  int native = 0;
  std::string text;
};

// One ODBC connection with one statement handle.
class Odbc {
 public:
  Odbc();
  ~Odbc();
  // Connects through the wide entry point, so that a non-ASCII password arrives as typed.
  bool Connect(const std::string& connectionString);
  std::vector<Diag> ConnectDiags() const { return diags(SQL_HANDLE_DBC, dbc_); }
  SQLHDBC Dbc() const { return dbc_; }
  SQLHSTMT Stmt() const { return stmt_; }
  std::vector<Diag> StmtDiags() const { return diags(SQL_HANDLE_STMT, stmt_); }

  SQLRETURN Exec(const std::string& sql);
  // The rows of the current result set as text (SQL_C_CHAR, UTF-8); "NULL" for a NULL.
  std::vector<std::vector<std::string>> Fetch();
  // Runs a statement and returns the rows of its first result set.
  std::vector<std::vector<std::string>> Query(const std::string& sql);
  // Closes the cursor and forgets bound parameters.
  void Reset();

 private:
  static std::vector<Diag> diags(SQLSMALLINT type, SQLHANDLE h);
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool connected_ = false;
};

// Binds input parameters of a statement one after the other.
class InputParams {
 public:
  explicit InputParams(SQLHSTMT st) : st_(st) {}
  void Add(SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size, SQLSMALLINT digits, void* value, SQLLEN* len);
  int Count() const { return next_ - 1; }
  // One "?" for each, joined by sep.
  std::string Markers(const std::string& sep) const;

 private:
  SQLHSTMT st_;
  SQLUSMALLINT next_ = 1;
};

// Runs body on `threads` connections at once, `iterations` times each; returns how many
// connections connected and saw body succeed every time.
int RunConcurrently(const std::string& connectionString, int threads, int iterations,
                    const std::function<bool(Odbc& db, int thread, int iteration)>& body);

// Runs tsql against a port with a script on its standard input; returns what it printed
// (standard output and error together).
std::string RunTsql(int port, const std::string& user, const std::string& password, const std::string& script,
                    const std::string& database = "");

// A bare TDS connection for sending what well-behaved clients never send.
class RawClient {
 public:
  explicit RawClient(int port);
  ~RawClient();
  bool Ok() const { return fd_ >= 0; }
  void Send(uint8_t type, uint8_t status, const std::string& payload);
  void SendRaw(const std::string& bytes);
  // The payload of the next whole message; empty with closed set when the server hung up.
  std::string Receive();
  bool Closed() const { return closed_; }
  // PRELOGIN and LOGIN7 with the fake login; true when the server acknowledged the login.
  bool Login(uint32_t tdsVersion = 0x74000004, bool integrated = false, uint32_t packetSize = 4096);
  // The packets of the last message received: their length, status and number.
  struct PacketSeen {
    size_t length;
    uint8_t status;
    uint8_t id;
  };
  const std::vector<PacketSeen>& Packets() const { return packets_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::vector<PacketSeen> packets_;
};

// A LOGIN7 message.
std::string Login7Message(const std::string& user, const std::string& password, const std::string& database,
                          uint32_t tdsVersion, bool integrated, uint32_t packetSize = 4096);
// The ALL_HEADERS a TDS 7.2+ batch or RPC starts with.
std::string AllHeaders();
// Numbers of the ERROR tokens in a server message, and whether a DONE with a status bit is in it.
std::vector<int> ErrorNumbers(const std::string& payload);
bool HasDoneWith(const std::string& payload, uint16_t bit);

}  // namespace sqlstandin::testing
