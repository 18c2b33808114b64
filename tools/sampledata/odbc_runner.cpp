/*
 * Opens an ODBC connection, runs one batch at a time on it and collects what the batch returns as
 * text. Open puts its handles straight into a Connection, so that an early return frees whatever
 * was allocated through the destructor. Exec walks the results of a batch in order and reads a
 * result set to its end before it asks for the next. When the driver reports a failure,
 * diagnostics turns its records into one text for the caller.
 */
#include "odbc_runner.h"

#include <cstring>

#include "platform/sql.h"
#ifdef _WIN32
// Windows' headers rename these to their wide forms; the loader speaks UTF-8 through the narrow
// ones, which the programs' manifest makes UTF-8.
#undef SQLDescribeCol
#undef SQLDriverConnect
#undef SQLExecDirect
#undef SQLGetDiagRec
#endif

#include <fmt/format.h>

#include "base/strings.h"

namespace lumeo::sampledata {

namespace {

// A closing brace inside a value is doubled, so that a}b becomes {a}}b} and the value ends where
// it should.
std::string braced(const std::string& v) { return "{" + base::ReplaceAll(v, "}", "}}") + "}"; }

// The driver's messages for a handle, joined; informational ones go to info when given.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE h, std::vector<std::string>* info = nullptr) {
  std::vector<std::string> errors;
  // Diagnostic records are numbered from 1; the loop ends at the first number that has no record.
  for (SQLSMALLINT i = 1;; i++) {
    SQLCHAR state[6] = {0}, text[2048] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN r = SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) break;
    std::string msg = reinterpret_cast<char*>(text);
    // FreeTDS puts its own name in front of the server's words.
    for (const char* prefix : {"[FreeTDS][SQL Server]", "[unixODBC][FreeTDS][SQL Server]"}) {
      if (msg.rfind(prefix, 0) == 0) msg.erase(0, std::strlen(prefix));
    }
    // Class 01 states are warnings and informational messages, not failures.
    bool isInfo = std::string(reinterpret_cast<char*>(state)).rfind("01", 0) == 0;
    // Without an info list the informational messages stay in the returned text, as when Open
    // reports a failed connection.
    if (isInfo && info) info->push_back(msg);
    else errors.push_back(native ? fmt::format("{} (error {})", msg, native) : msg);
  }
  return base::Join(errors, "; ");
}

bool ok(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

}  // namespace

std::string ConnectionString(const ConnectInfo& info) {
  return fmt::format("Driver={};Server={};Port={};UID={};PWD={};Database={};TDS_Version=7.4;ClientCharset=UTF-8",
                     braced(info.driver), braced(info.host), info.port, braced(info.user), braced(info.password),
                     braced(info.database));
}

base::Result<std::unique_ptr<Connection>> Connection::Open(const ConnectInfo& info) {
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<Connection> c(new Connection());
  if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env_))) return base::Err("ODBC is not available");
  // The ODBC version has to be set before a connection handle can be allocated from the
  // environment.
  SQLSetEnvAttr(c->env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, c->env_, &c->dbc_))) return base::Err("ODBC is not available");
  std::string cs = ConnectionString(info);
  SQLRETURN r = SQLDriverConnect(c->dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQLSMALLINT(cs.size()),
                                 nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!ok(r)) {
    return base::Fail("could not connect to {}:{} as {}: {}", info.host, info.port, info.user,
                      diagnostics(SQL_HANDLE_DBC, c->dbc_));
  }
  return c;
}

Connection::~Connection() {
  // The connection handle has to go before the environment it was allocated from. Either one may
  // still be null when Open gave up early.
  if (dbc_) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

base::Result<BatchResult> Connection::Exec(const std::string& sql) {
  SQLHSTMT st = nullptr;
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) return base::Err("could not start a statement");
  // Frees the statement on every way out, the error returns in the middle of a fetch included.
  struct Free {
    SQLHSTMT h;
    ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
  } guard{st};
  BatchResult out;
  SQLRETURN r = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())), SQLINTEGER(sql.size()));
  while (true) {
    // An error gives up the whole batch: sets and messages gathered so far are dropped with out.
    if (r == SQL_ERROR) return base::Err(diagnostics(SQL_HANDLE_STMT, st, &out.messages));
    if (r == SQL_SUCCESS_WITH_INFO) diagnostics(SQL_HANDLE_STMT, st, &out.messages);
    if (r == SQL_NO_DATA) break;
    SQLSMALLINT ncols = 0;
    SQLNumResultCols(st, &ncols);
    // A statement such as INSERT gives a result without columns, which adds no set.
    if (ncols > 0) {
      ResultSet rs;
      for (SQLSMALLINT i = 1; i <= ncols; i++) {
        SQLCHAR name[256] = {0};
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(st, SQLUSMALLINT(i), name, sizeof name, &len, &type, &size, &digits, &nullable);
        rs.columns.push_back(reinterpret_cast<char*>(name));
      }
      while (true) {
        SQLRETURN f = SQLFetch(st);
        if (f == SQL_NO_DATA) break;
        if (!ok(f)) return base::Err(diagnostics(SQL_HANDLE_STMT, st, &out.messages));
        std::vector<std::optional<std::string>> row;
        for (SQLSMALLINT i = 1; i <= ncols; i++) {
          std::string value;
          bool isNull = false;
          char buf[4096];
          while (true) {
            SQLLEN got = 0;
            SQLRETURN g = SQLGetData(st, SQLUSMALLINT(i), SQL_C_CHAR, buf, sizeof buf, &got);
            if (g == SQL_NO_DATA) break;
            if (!ok(g)) return base::Err(diagnostics(SQL_HANDLE_STMT, st, &out.messages));
            if (got == SQL_NULL_DATA) {
              isNull = true;
              break;
            }
            // A long value comes in pieces, each ending in a zero byte. With 5000 bytes, the first
            // call fills the buffer and 4095 are kept; the next call reports the remaining 905 and
            // ends the loop.
            if (got == SQL_NO_TOTAL || got >= SQLLEN(sizeof buf)) {
              value.append(buf, sizeof buf - 1);
              continue;
            }
            value.append(buf, size_t(got));
            break;
          }
          // NULL becomes an empty optional, so that it stays distinct from an empty text.
          row.push_back(isNull ? std::nullopt : std::optional<std::string>(value));
        }
        rs.rows.push_back(std::move(row));
      }
      out.sets.push_back(std::move(rs));
    }
    r = SQLMoreResults(st);
  }
  return out;
}

}  // namespace lumeo::sampledata
