// The database handle: pools of server connections, dedicated connections taken from a pool, and
// the statements run over them.
//
// A statement is T-SQL text whose values are parameters named @p1, @p2 ... in the order given:
//
//   auto rows = TRY(db.Query(ctx, "SELECT name FROM sys.databases WHERE name LIKE @p1", "paldb%"));
//   for (const kdb::Row& r : rows) names.push_back(TRY(r.Get<std::string>(0)));
//
// Statements with parameters travel as one typed sp_executesql call; statements without travel as
// plain batches, so that USE, #objects and BEGIN TRAN keep their scope on the connection. Each
// statement returns (at most) one result set: the first one it produces; what follows is read only
// for its errors. The context bounds every call: its remaining time becomes the statement's
// time-out, and cancelling it cancels the running statement. Every call of the driver runs on a
// thread of its connection, so a caller is answered at the end of its context (after a short
// grace for the driver's own time-out) even when the server holds its reply back: the statement
// then fails with the context's error and its connection is given up, to be closed when the
// driver lets go of it.
//
// A pool hands its connections to one statement at a time, so state that a batch leaves on a
// session (USE, #objects, open transactions) must live on a dedicated connection (Take), which is
// closed, not pooled again, when it is given back.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/result.h"
#include "kdb/value.h"

namespace lumeo::kdb {

// Kind tags.
inline constexpr std::string_view kDbError = "kdb.db";      // the driver or the server refused
inline constexpr std::string_view kNoRows = "kdb.norows";   // QueryRow found no row
inline constexpr std::string_view kClosed = "kdb.closed";   // the handle was closed

// What the driver and the server said about a failure; found on an error with err.As<DbError>().
struct DbError : base::ErrorDetail {
  std::string SqlState;    // SQLSTATE of the first diagnostic record ("08001", "42S02", ...)
  int Number = 0;          // the server's error number (1205 deadlock, 18456 login failed ...)
  std::string DriverText;  // every diagnostic record as the driver wrote it, vendor tags included
};

// The SQLSTATE and server error number of an error, when it came from the database.
std::string SqlState(const base::Error& e);
int ServerErrorNumber(const base::Error& e);

// ---- the driver layer: what a pool is built on -------------------------------------------------

// The outcome of one statement: the columns and rows of its first result set, then the rest.
class DriverResult {
 public:
  virtual ~DriverResult() = default;
  // Columns of the first result set; empty when the statement produced none.
  virtual const Columns& columns() const = 0;
  // The next row into row; false at the end of the result set.
  virtual base::Result<bool> Next(std::vector<Value>& row) = 0;
  // Reads what is left of the statement; the rows affected by the statements that returned no
  // result set, added up.
  virtual base::Result<int64_t> Finish() = 0;
};

// One server session. Used by one thread at a time; the context of a running statement may be
// cancelled from any thread.
class DriverConn {
 public:
  virtual ~DriverConn() = default;
  virtual base::Result<std::unique_ptr<DriverResult>> Execute(const base::Ctx& ctx, std::string_view sql,
                                                              const std::vector<Value>& params) = 0;
  // True once the session is unusable (lost link, abandoned statement); it is then closed.
  virtual bool Bad() const = 0;
};

// Opens sessions; safe to call from several threads.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual base::Result<std::unique_ptr<DriverConn>> Connect(const base::Ctx& ctx) = 0;
};

// Sees the text of every statement before it is sent; a failure is returned to the caller in
// place of the statement's result, and nothing is sent.
using StatementHook = std::function<base::Status(std::string_view sql)>;

// Turns the driver's words for a session that could not be opened or broke into the program's.
using ErrorWording = std::function<base::Error(const base::Error& e)>;

struct PoolOptions {
  int maxOpen = 8;
  std::chrono::milliseconds idleTimeout = std::chrono::minutes(5);
  StatementHook hook;
  ErrorWording word;  // none: the driver's words stay
};

struct PoolStats {
  int open = 0;     // sessions open or being opened
  int inUse = 0;    // of those, lent out
  int maxOpen = 0;  // the most that were ever open at once
  int64_t dials = 0;
};

// ---- statements --------------------------------------------------------------------------------

class Cursor;

// Runs statements; the DB pool and a dedicated Conn both offer it, and readers that need only
// queries can take it (and be handed a fake in tests).
class Querier {
 public:
  virtual ~Querier() = default;

  // A result read row by row; holds its connection until closed.
  virtual base::Result<Cursor> StreamArgs(const base::Ctx& ctx, std::string_view sql,
                                          std::vector<Value> params) const = 0;
  // Runs a statement; the rows it affected.
  virtual base::Result<int64_t> ExecArgs(const base::Ctx& ctx, std::string_view sql,
                                         std::vector<Value> params) const = 0;
  // Every row of the result.
  base::Result<Rows> QueryArgs(const base::Ctx& ctx, std::string_view sql, std::vector<Value> params) const;
  // The first row; kNoRows when there is none.
  base::Result<Row> QueryRowArgs(const base::Ctx& ctx, std::string_view sql, std::vector<Value> params) const;
  // Checks that the server answers.
  base::Status Ping(const base::Ctx& ctx) const;

  template <class... A>
  base::Result<Cursor> Stream(const base::Ctx& ctx, std::string_view sql, A&&... args) const;
  template <class... A>
  base::Result<Rows> Query(const base::Ctx& ctx, std::string_view sql, A&&... args) const {
    return QueryArgs(ctx, sql, Args(std::forward<A>(args)...));
  }
  template <class... A>
  base::Result<Row> QueryRow(const base::Ctx& ctx, std::string_view sql, A&&... args) const {
    return QueryRowArgs(ctx, sql, Args(std::forward<A>(args)...));
  }
  template <class... A>
  base::Result<int64_t> Exec(const base::Ctx& ctx, std::string_view sql, A&&... args) const {
    return ExecArgs(ctx, sql, Args(std::forward<A>(args)...));
  }
};

namespace detail {
struct Pool;
struct Session;
struct CursorMaker;
}  // namespace detail

// The rows of one statement, read one at a time.
class Cursor {
 public:
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  const Columns& columns() const;
  // Moves to the next row; false at the end.
  base::Result<bool> Next();
  const Row& row() const;
  // Reads what is left of the statement and gives the connection back; the error that the
  // statement reported after its rows, if any. Called by the destructor when not called before.
  base::Status Close();
  // Runs after once the cursor is closed and its connection given back, whatever the outcome.
  void OnClose(std::function<void()> after);

 private:
  friend struct detail::CursorMaker;
  struct State;
  explicit Cursor(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// A pool of connections. A cheap handle: copies share the pool. A statement whose pooled session
// turns out to have broken while it waited (the server restarted, the network dropped it) runs once
// more on a new session, the others that waited with it being closed; a dedicated connection is
// never opened again behind its owner's back.
class DB : public Querier {
 public:
  DB() = default;
  // Opens nothing yet: sessions are opened on first use.
  static DB Open(std::shared_ptr<Connector> connector, PoolOptions opt = {});

  explicit operator bool() const { return pool_ != nullptr; }
  // Handles of the same pool are equal.
  bool operator==(const DB& o) const { return pool_ == o.pool_; }

  base::Result<Cursor> StreamArgs(const base::Ctx& ctx, std::string_view sql,
                                  std::vector<Value> params) const override;
  base::Result<int64_t> ExecArgs(const base::Ctx& ctx, std::string_view sql,
                                 std::vector<Value> params) const override;
  // A connection of the pool for the caller alone, until it is closed.
  base::Result<class Conn> Take(const base::Ctx& ctx) const;
  // Closes the idle sessions now and the others when they are given back; later calls fail.
  void Close() const;
  PoolStats Stats() const;

 private:
  std::shared_ptr<detail::Pool> pool_;
};

// A dedicated connection: every statement runs on the same server session, in order.
class Conn : public Querier {
 public:
  Conn() = default;
  Conn(Conn&&) noexcept = default;
  Conn& operator=(Conn&&) noexcept = default;
  ~Conn();

  explicit operator bool() const { return s_ != nullptr; }

  base::Result<Cursor> StreamArgs(const base::Ctx& ctx, std::string_view sql,
                                  std::vector<Value> params) const override;
  base::Result<int64_t> ExecArgs(const base::Ctx& ctx, std::string_view sql,
                                 std::vector<Value> params) const override;
  // Closes the session (its #objects, USE and open transaction end with it) and frees its place
  // in the pool.
  void Close();

 private:
  friend class DB;
  std::shared_ptr<detail::Session> s_;
};

template <class... A>
base::Result<Cursor> Querier::Stream(const base::Ctx& ctx, std::string_view sql, A&&... args) const {
  return StreamArgs(ctx, sql, Args(std::forward<A>(args)...));
}

}  // namespace lumeo::kdb
