// The pool and statement layer of the database handle, over a scripted driver.
#include "kdb/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace lumeo::kdb {
namespace {

using namespace std::chrono_literals;
using base::Ctx;

// The state shared by the fakes of one test. The counters are atomic because pool threads and the
// test read and write them together, while `seen` needs `mu`. The fakes keep plain pointers to it,
// and a session lowers `open` when destroyed, so each test declares its FakeServer before the DB
// and it outlives the sessions.
struct FakeServer {
  std::atomic<int> open{0}, busy{0}, maxBusy{0}, connects{0};
  std::atomic<int> restarts{0};    // a session opened before the last restart has lost its link
  std::atomic<bool> down{false};   // no session can be opened
  std::mutex mu;
  std::vector<std::string> seen;
  // Not atomic, so a test sets it before the first statement runs.
  std::chrono::milliseconds work{0};
};

class FakeResult : public DriverResult {
 public:
  FakeResult(int rows, std::vector<Value> params) : rows_(rows), params_(std::move(params)) {
    cols_ = {{"n", Type::Int}, {"params", Type::Int}};
  }
  const Columns& columns() const override { return cols_; }
  // Each row holds its own index and the number of parameters passed, which lets a test check
  // through the result that its arguments arrived.
  base::Result<bool> Next(std::vector<Value>& row) override {
    if (next_ >= rows_) return false;
    row = {Value::Int(next_++), Value::Int(int64_t(params_.size()))};
    return true;
  }
  // A result without rows reports 3 affected rows, a number that cannot be mistaken for a default
  // of 0 or for the two rows of other statements.
  base::Result<int64_t> Finish() override { return rows_ == 0 ? 3 : 0; }

 private:
  int rows_, next_ = 0;
  std::vector<Value> params_;
  Columns cols_;
};

class FakeConn : public DriverConn {
 public:
  // Remembers how many restarts there had been when the session opened. A later restart makes the
  // numbers differ, which is how the session learns that its link is gone.
  explicit FakeConn(FakeServer* s) : s_(s), generation_(s->restarts) { s_->open++; }
  ~FakeConn() override { s_->open--; }
  base::Result<std::unique_ptr<DriverResult>> Execute(const Ctx& ctx, std::string_view sql,
                                                      const std::vector<Value>& params) override {
    {
      // The lock covers the list alone. Holding it through the wait below would make statements
      // run one after another and hide a pool that exceeds its limit.
      std::lock_guard l(s_->mu);
      s_->seen.emplace_back(sql);
    }
    int b = ++s_->busy;
    // Raises the maximum without a lock. When another thread gets in first, the failed exchange
    // loads its value into m, and the loop ends once m is at least b. Having seen 5 with b at 6,
    // for example, it tries again unless someone has stored 6 or more.
    for (int m = s_->maxBusy; b > m && !s_->maxBusy.compare_exchange_weak(m, b);) {
    }
    // The wait ends early when the context does. The busy count is lowered before either return,
    // so a cancelled statement does not stay counted.
    bool finished = ctx.Sleep(s_->work);
    s_->busy--;
    if (!finished) return std::unexpected(ctx.Err().error());
    // Checked after the wait, so a restart during a running statement breaks it too. The session
    // marks itself bad and reports 08S01, the SQLSTATE for a lost link.
    if (generation_ != s_->restarts) {
      bad_ = true;
      auto d = std::make_shared<DbError>();
      d->SqlState = "08S01";
      return std::unexpected(base::Error("Unexpected EOF from the server", kDbError).WithDetail(d));
    }
    // Breaks the session with a plain error that has no SQLSTATE, so Bad() is the one structured
    // sign that it cannot be used again.
    if (sql == "BREAK") {
      bad_ = true;
      return base::Err("Communication link failure");
    }
    // A deadlock ends the statement but not the session: bad_ stays false, and the error carries
    // SQL Server's number 1205 with state 40001.
    if (sql == "FAIL") {
      auto d = std::make_shared<DbError>();
      d->SqlState = "40001";
      d->Number = 1205;
      return std::unexpected(base::Error("Transaction was deadlocked", kDbError).WithDetail(d));
    }
    return std::unique_ptr<DriverResult>(std::make_unique<FakeResult>(sql == "NONE" ? 0 : 2, params));
  }
  bool Bad() const override { return bad_; }

 private:
  FakeServer* s_;
  int generation_;
  bool bad_ = false;
};

class FakeConnector : public Connector {
 public:
  explicit FakeConnector(FakeServer* s) : s_(s) {}
  base::Result<std::unique_ptr<DriverConn>> Connect(const Ctx&) override {
    // Counted before the check for a server that is down, so failed attempts are included in the
    // number.
    s_->connects++;
    if (s_->down) {
      auto d = std::make_shared<DbError>();
      d->SqlState = "08001";
      return std::unexpected(
          base::Error("Unable to connect to data source. Adaptive Server connection failed", kDbError).WithDetail(d));
    }
    return std::unique_ptr<DriverConn>(std::make_unique<FakeConn>(s_));
  }

 private:
  FakeServer* s_;
};

DB open(FakeServer& s, PoolOptions o = {}) { return DB::Open(std::make_shared<FakeConnector>(&s), std::move(o)); }

PoolOptions limits(int maxOpen, std::chrono::milliseconds idle = std::chrono::minutes(5)) {
  PoolOptions o;
  o.maxOpen = maxOpen;
  o.idleTimeout = idle;
  return o;
}

// Runs with the default options, whose limit is 8. The 32 statements of 20 ms each overlap enough
// to need all 8 sessions and then have to wait for a free one. The timeout of 10 s turns a lost
// wake-up into a failed count instead of a test that hangs.
TEST(Pool, NeverMoreThanItsLimitUnderParallelQueries) {
  FakeServer s;
  s.work = 20ms;
  DB db = open(s);
  std::vector<std::thread> ts;
  std::atomic<int> okCount{0};
  for (int i = 0; i < 32; i++)
    ts.emplace_back([&] {
      auto r = db.Query(Ctx::Background().WithTimeout(10s), "SELECT 1");
      if (r && r->size() == 2) okCount++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(okCount, 32);
  EXPECT_LE(db.Stats().maxOpen, 8);
  // Measured on the server's side as well, so the limit does not rest on the pool's own
  // statistics.
  EXPECT_LE(s.maxBusy, 8);
  EXPECT_EQ(s.connects, 8);  // sessions are reused, not opened per statement
  db.Close();
  EXPECT_EQ(s.open, 0);
}

TEST(Pool, IdleSessionsAreClosed) {
  FakeServer s;
  DB db = open(s, limits(8, 100ms));
  ASSERT_TRUE(db.Query(Ctx::Background(), "SELECT 1"));
  EXPECT_EQ(s.open, 1);
  // Polls for up to 100 x 20 ms = 2 s, because sessions are closed in the background some time
  // after the idle limit of 100 ms.
  for (int i = 0; i < 100 && s.open > 0; i++) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s.open, 0);
  EXPECT_EQ(db.Stats().open, 0);
  ASSERT_TRUE(db.Query(Ctx::Background(), "SELECT 1"));
  EXPECT_EQ(s.connects, 2);
}

TEST(Pool, HookRefusesBeforeAnythingIsSent) {
  FakeServer s;
  PoolOptions o;
  o.hook = [](std::string_view sql) -> base::Status {
    if (sql.starts_with("DELETE")) return base::Err("refused");
    return {};
  };
  DB db = open(s, o);
  auto r = db.Exec(Ctx::Background(), "DELETE FROM t WHERE a = @p1", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "refused");
  // The refusal comes before a session is even opened. The dedicated session below goes through
  // the same hook, and the list of statements seen proves that its DELETE was never sent.
  EXPECT_EQ(s.connects, 0);
  auto c = db.Take(Ctx::Background());
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Query(Ctx::Background(), "DELETE FROM t"));
  EXPECT_TRUE(c->Query(Ctx::Background(), "SELECT 1"));
  std::lock_guard l(s.mu);
  EXPECT_EQ(s.seen, std::vector<std::string>{"SELECT 1"});
}

TEST(Pool, WaitingForAPlaceEndsWithTheContext) {
  FakeServer s;
  DB db = open(s, limits(1));
  // With a limit of 1, the session held here takes the single place, so each query below has to
  // wait until its own context ends.
  auto held = db.Take(Ctx::Background());
  ASSERT_TRUE(held);
  auto r = db.Query(Ctx::Background().WithTimeout(100ms), "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kDeadline));

  Ctx ctx = Ctx::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  r = db.Query(ctx, "SELECT 1");
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCancelled));

  held->Close();  // frees the place
  // Also shows that the two abandoned waits left nothing behind: had either kept a claim on the
  // place, this query would run into its timeout.
  EXPECT_TRUE(db.Query(Ctx::Background().WithTimeout(1s), "SELECT 1"));
}

TEST(Pool, CancelEndsARunningStatement) {
  FakeServer s;
  s.work = 10s;
  DB db = open(s);
  Ctx ctx = Ctx::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = db.Query(ctx, "SELECT 1");
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCancelled));
  // The statement would take 10 s, so ending within 5 s shows that it was cut short and not waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Pool, DedicatedSessionsAreClosedNotPooledAgain) {
  FakeServer s;
  DB db = open(s);
  {
    auto c = db.Take(Ctx::Background());
    ASSERT_TRUE(c);
    // A temporary table lives as long as its session. If this session went back to the pool, the
    // next user would find #t there, so leaving the block has to close it.
    ASSERT_TRUE(c->Exec(Ctx::Background(), "CREATE TABLE #t (a int)"));
    EXPECT_EQ(db.Stats().inUse, 1);
  }
  EXPECT_EQ(s.open, 0);
  EXPECT_EQ(db.Stats().open, 0);
  ASSERT_TRUE(db.Query(Ctx::Background(), "SELECT 1"));
  EXPECT_EQ(s.connects, 2);
}

TEST(Pool, BrokenSessionsAreDropped) {
  FakeServer s;
  DB db = open(s);
  EXPECT_FALSE(db.Exec(Ctx::Background(), "BREAK"));
  EXPECT_EQ(s.open, 0);
  ASSERT_TRUE(db.Query(Ctx::Background(), "SELECT 1"));
  EXPECT_EQ(s.connects, 2);
}

// After the server restarts, the sessions that waited in the pool have lost their link: the first
// statement finds out, and runs once more on a new session instead of failing; the other waiting
// sessions go too. A server that stays down fails the statement in the program's words.
TEST(Pool, ASessionThatBrokeWhileItWaitedIsOpenedAgainOnce) {
  FakeServer s;
  PoolOptions o;
  o.word = [](const base::Error& e) { return base::Error("cannot reach the SQL Server (" + e.text() + ")"); };
  DB db = open(s, o);
  auto a = db.Take(Ctx::Background()), b = db.Take(Ctx::Background());  // two sessions, then pooled
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Query(Ctx::Background(), "SELECT 1") && b->Query(Ctx::Background(), "SELECT 1"));
  a->Close();
  b->Close();
  ASSERT_TRUE(db.Query(Ctx::Background(), "SELECT 1"));
  ASSERT_TRUE(db.Exec(Ctx::Background(), "NONE"));
  // The checks below compare with this number, so they do not depend on how many sessions the
  // steps above opened.
  int before = s.connects;

  s.restarts++;
  auto r = db.Query(Ctx::Background(), "SELECT 1");
  ASSERT_TRUE(r) << r.error().text();
  // Exactly one more session: the statement failed on the old one and ran again on a new one, and
  // the caller saw only the rows.
  EXPECT_EQ(s.connects, before + 1);
  ASSERT_TRUE(db.Exec(Ctx::Background(), "NONE"));
  EXPECT_EQ(s.connects, before + 1) << "the new session is pooled";

  // A session opened for the statement that breaks is not opened again: the failure is real.
  s.restarts++;
  // The waiting session is broken and no new one can be opened, so the caller gets the error of
  // the failed connection, in the words of the `word` function, and not the lost link that came
  // before it.
  s.down = true;
  r = db.Query(Ctx::Background(), "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "cannot reach the SQL Server (Unable to connect to data source. Adaptive Server connection failed)");
  s.down = false;
  ASSERT_TRUE(db.Query(Ctx::Background(), "SELECT 1"));
  // BREAK fails on a fresh session as well, so running it again could not hide the error.
  auto broke = db.Exec(Ctx::Background(), "BREAK");
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error().text(), "cannot reach the SQL Server (Communication link failure)");

  // A dedicated session is never replaced behind its owner: its statements keep their session.
  auto c = db.Take(Ctx::Background());
  ASSERT_TRUE(c);
  // The dedicated session was opened before this restart, so its next statement finds the link
  // gone. A silent replacement would lose the owner's temporary tables and other session state.
  s.restarts++;
  auto lost = c->Query(Ctx::Background(), "SELECT 1");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text(), "cannot reach the SQL Server (Unexpected EOF from the server)");
}

TEST(Statements, RowsErrorsAndCounts) {
  FakeServer s;
  DB db = open(s);
  auto rows = db.Query(Ctx::Background(), "SELECT", "a", 2, true);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Column names are matched without regard to case: the column is called n.
  EXPECT_EQ((*rows)[1].Get<int>("N").value(), 1);
  EXPECT_EQ((*rows)[0].Get<int64_t>("params").value(), 3);

  auto none = db.QueryRow(Ctx::Background(), "NONE");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(kNoRows));
  EXPECT_EQ(db.Exec(Ctx::Background(), "NONE").value(), 3);

  auto dead = db.Query(Ctx::Background(), "FAIL");
  ASSERT_FALSE(dead);
  // Wrapping an error adds words but keeps the detail, so the SQLSTATE can still be read from the
  // outside.
  EXPECT_EQ(SqlState(dead.error().Wrap("statement")), "40001");
  EXPECT_EQ(ServerErrorNumber(dead.error()), 1205);
}

TEST(Statements, CursorHoldsItsConnection) {
  FakeServer s;
  DB db = open(s, limits(1));
  {
    auto c = db.Stream(Ctx::Background(), "SELECT");
    ASSERT_TRUE(c);
    EXPECT_EQ(db.Stats().inUse, 1);
    ASSERT_TRUE(c->Next().value());
    EXPECT_EQ(c->row().Get<int>(0).value(), 0);
  }
  // Destroying the cursor gives the connection back though one row was never read. With a limit of
  // 1, the Take below would otherwise wait without end, as its context has no timeout.
  EXPECT_EQ(db.Stats().inUse, 0);

  auto conn = db.Take(Ctx::Background());
  ASSERT_TRUE(conn);
  auto cur = conn->Stream(Ctx::Background(), "SELECT");
  ASSERT_TRUE(cur);
  // A session serves one statement at a time, so a second one is refused with a clear message
  // while a cursor is open, and the cursor itself stays usable.
  auto busy = conn->Query(Ctx::Background(), "SELECT");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "the connection is still reading the rows of another statement");
  conn->Close();  // while the cursor still reads: closed once the cursor is done
  EXPECT_TRUE(cur->Next().value());
  EXPECT_TRUE(cur->Close());
  EXPECT_EQ(s.open, 0);
}

}  // namespace
}  // namespace lumeo::kdb
