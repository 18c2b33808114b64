#include "kdb/db.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace lumeo::kdb {

using base::Ctx;
using base::Err;
using base::Result;
using base::Status;
using steady = std::chrono::steady_clock;

std::string SqlState(const base::Error& e) {
  auto* d = e.As<DbError>();
  return d ? d->SqlState : std::string();
}

int ServerErrorNumber(const base::Error& e) {
  auto* d = e.As<DbError>();
  return d ? d->Number : 0;
}

namespace {
std::unexpected<base::Error> closedError() { return Err("the connection to the server was closed", kClosed); }
std::unexpected<base::Error> ctxError(const Ctx& ctx) {
  auto st = ctx.Err();
  return std::unexpected(st ? base::Error("the time limit was reached", base::kDeadline) : st.error());
}

// ---- the thread of a connection ------------------------------------------------------------------

// How long a call of the driver may go on after its context ended: time for the driver's own
// time-out or cancel to come back with the server's answer before the connection is given up.
constexpr auto kGrace = std::chrono::seconds(2);
// Rows fetched on the connection's thread in one go.
constexpr size_t kBatchRows = 256;

// One driver connection and the thread on which every call of the driver on it runs, in order.
// A caller waits for its call no longer than its context allows (and the grace); when it stops
// waiting the connection is given up: it is bad from then on, and the thread closes it once the
// driver returns.
class Line {
 public:
  static std::shared_ptr<Line> Start() {
    auto l = std::shared_ptr<Line>(new Line());
    l->thread_ = std::thread([l] { l->loop(); });
    return l;
  }

  // Runs job on the thread and returns its result, or the context's error when the context ended
  // (and the grace passed) first; job then goes on alone and its result is dropped.
  template <class T>
  Result<T> Call(const Ctx& ctx, std::function<Result<T>()> job) {
    struct Slot {
      std::optional<Result<T>> value;
    };
    {
      // A connection given up takes no more calls: its thread is still held by the driver.
      std::lock_guard l(mu_);
      if (abandoned_) return closedError();
    }
    auto slot = std::make_shared<Slot>();
    Post([this, slot, job = std::move(job)] {
      Result<T> r = job();
      note();  // before the caller sees the result, which it judges by whether the session broke
      std::lock_guard l(mu_);
      slot->value.emplace(std::move(r));
      cv_.notify_all();
    });
    auto wake = ctx.OnCancel([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    std::unique_lock l(mu_);
    std::optional<steady::time_point> giveUp;
    while (!slot->value) {
      if (!giveUp && ctx.Done()) giveUp = steady::now() + kGrace;
      if (giveUp && steady::now() >= *giveUp) {
        abandoned_ = true;
        bad_ = true;
        return ctxError(ctx);
      }
      if (giveUp) cv_.wait_until(l, *giveUp);
      else if (auto d = ctx.Deadline()) cv_.wait_until(l, *d);
      else cv_.wait(l);
    }
    return std::move(*slot->value);
  }

  // Queues work for the thread without waiting for it.
  void Post(std::function<void()> job) {
    std::lock_guard l(mu_);
    jobs_.push_back(std::move(job));
    cv_.notify_all();
  }

  // Ends the thread after the work queued so far; the connection is closed on it. Waits for it
  // unless the connection was given up (its thread may be held in the driver for long).
  void Stop() {
    bool wait;
    {
      std::lock_guard l(mu_);
      stop_ = true;
      wait = !abandoned_;
      cv_.notify_all();
    }
    if (wait) thread_.join();
    else thread_.detach();
  }

  std::unique_ptr<DriverConn> conn;  // touched on the thread only
  bool Bad() const { return bad_; }
  // After each call: the driver's own verdict.
  void note() { if (conn && conn->Bad()) bad_ = true; }

 private:
  Line() = default;
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      note();
    }
    conn.reset();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false, abandoned_ = false;
  std::atomic<bool> bad_{false};
  std::thread thread_;
};

// The rows of one statement as its connection's thread fetches them, a batch ahead of the reader.
class LineResult final : public DriverResult {
 public:
  LineResult(std::shared_ptr<Line> line, Ctx ctx, std::shared_ptr<DriverResult> res)
      : line_(std::move(line)), ctx_(std::move(ctx)), res_(std::move(res)), cols_(res_->columns()) {}
  ~LineResult() override {
    // The driver's statement is freed on its thread, after whatever is still queued there.
    line_->Post([res = std::move(res_)]() mutable { res.reset(); });
  }

  const Columns& columns() const override { return cols_; }

  Result<bool> Next(std::vector<Value>& row) override {
    if (at_ == batch_.rows.size()) {
      if (batch_.end) {
        if (batch_.error) {
          base::Error e = std::move(*batch_.error);
          batch_.error.reset();
          return std::unexpected(std::move(e));
        }
        return false;
      }
      batch_ = TRY(fetch());
      at_ = 0;
      return Next(row);
    }
    row = std::move(batch_.rows[at_++]);
    return true;
  }

  Result<int64_t> Finish() override {
    return line_->Call<int64_t>(ctx_, [res = res_] { return res->Finish(); });
  }

  struct Batch {
    std::vector<std::vector<Value>> rows;
    bool end = false;
    std::optional<base::Error> error;
  };
  // Up to kBatchRows rows of res, with the end or the error that stopped them.
  static Batch read(DriverResult& res) {
    Batch b;
    while (b.rows.size() < kBatchRows) {
      std::vector<Value> row;
      auto more = res.Next(row);
      if (!more) {
        b.end = true;
        b.error = more.error();
        break;
      }
      if (!*more) {
        b.end = true;
        break;
      }
      b.rows.push_back(std::move(row));
    }
    return b;
  }
  void first(Batch b) { batch_ = std::move(b); }

 private:
  Result<Batch> fetch() {
    return line_->Call<Batch>(ctx_, [res = res_]() -> Result<Batch> { return read(*res); });
  }

  std::shared_ptr<Line> line_;
  Ctx ctx_;
  std::shared_ptr<DriverResult> res_;
  Columns cols_;
  Batch batch_;
  size_t at_ = 0;
};

// A driver connection whose every call runs on its Line.
class LineConn final : public DriverConn {
 public:
  explicit LineConn(std::shared_ptr<Line> line) : line_(std::move(line)) {}
  ~LineConn() override { line_->Stop(); }

  // Opens a session of connector on a new line.
  static Result<std::unique_ptr<DriverConn>> Open(const std::shared_ptr<Connector>& connector, const Ctx& ctx) {
    auto line = Line::Start();
    auto opened = line->Call<bool>(ctx, [line = line.get(), connector, ctx]() -> Result<bool> {
      line->conn = TRY(connector->Connect(ctx));
      return true;
    });
    auto c = std::make_unique<LineConn>(line);
    if (!opened) return std::unexpected(opened.error());
    return std::unique_ptr<DriverConn>(std::move(c));
  }

  Result<std::unique_ptr<DriverResult>> Execute(const Ctx& ctx, std::string_view sql,
                                                const std::vector<Value>& params) override {
    struct Started {
      std::shared_ptr<DriverResult> res;
      LineResult::Batch first;
    };
    auto started = TRY(line_->Call<Started>(
        ctx, [line = line_.get(), ctx, sql = std::string(sql), params]() -> Result<Started> {
          std::unique_ptr<DriverResult> r = TRY(line->conn->Execute(ctx, sql, params));
          Started s{std::shared_ptr<DriverResult>(std::move(r)), {}};
          // The first rows come with the answer, saving the reader a trip to the thread.
          if (!s.res->columns().empty()) s.first = LineResult::read(*s.res);
          return s;
        }));
    auto res = std::make_unique<LineResult>(line_, ctx, std::move(started.res));
    res->first(std::move(started.first));
    return std::unique_ptr<DriverResult>(std::move(res));
  }
  bool Bad() const override { return line_->Bad(); }

 private:
  std::shared_ptr<Line> line_;
};

}  // namespace

namespace detail {

struct Pool {
  std::shared_ptr<Connector> connector;
  PoolOptions opt;

  std::mutex mu;
  std::condition_variable freed;  // a place in the pool became free
  std::condition_variable reap;   // the idle list changed
  struct Idle {
    std::unique_ptr<DriverConn> conn;
    steady::time_point since;
  };
  std::vector<Idle> idle;  // the most recently used at the back
  int open = 0, inUse = 0, maxSeen = 0;
  int64_t dials = 0;
  bool closed = false;
  std::thread reaper;
  std::once_flag joined;

  Pool(std::shared_ptr<Connector> c, PoolOptions o) : connector(std::move(c)), opt(std::move(o)) {
    if (opt.maxOpen < 1) opt.maxOpen = 1;
    reaper = std::thread([this] { reapLoop(); });
  }
  ~Pool() { shutdown(); }

  void shutdown() {
    std::vector<Idle> drop;
    {
      std::lock_guard l(mu);
      closed = true;
      open -= int(idle.size());
      drop.swap(idle);
    }
    freed.notify_all();
    reap.notify_all();
    std::call_once(joined, [this] {
      if (reaper.joinable()) reaper.join();
    });
  }

  void reapLoop() {
    std::unique_lock l(mu);
    while (!closed) {
      if (idle.empty()) {
        reap.wait(l);
        continue;
      }
      auto due = idle.front().since + opt.idleTimeout;
      if (steady::now() < due) {
        reap.wait_until(l, due);
        continue;
      }
      std::vector<Idle> drop;
      auto now = steady::now();
      while (!idle.empty() && now >= idle.front().since + opt.idleTimeout) {
        drop.push_back(std::move(idle.front()));
        idle.erase(idle.begin());
      }
      open -= int(drop.size());
      freed.notify_all();
      l.unlock();
      drop.clear();  // sessions are closed outside the lock
      l.lock();
    }
  }

  // A session of the pool; *reused tells whether it waited in the pool (rather than being opened
  // for this call).
  Result<std::unique_ptr<DriverConn>> acquire(const Ctx& ctx, bool* reused = nullptr) {
    if (reused) *reused = false;
    auto wake = ctx.OnCancel([this] {
      std::lock_guard l(mu);
      freed.notify_all();
    });
    std::unique_lock l(mu);
    for (;;) {
      if (closed) return closedError();
      if (ctx.Done()) return ctxError(ctx);
      if (!idle.empty()) {
        auto c = std::move(idle.back().conn);
        idle.pop_back();
        inUse++;
        if (reused) *reused = true;
        return c;
      }
      if (open < opt.maxOpen) {
        open++;
        inUse++;
        dials++;
        maxSeen = std::max(maxSeen, open);
        l.unlock();
        auto c = LineConn::Open(connector, ctx);
        if (!c) {
          l.lock();
          open--;
          inUse--;
          freed.notify_one();
        }
        return c;
      }
      if (auto d = ctx.Deadline())
        freed.wait_until(l, *d);
      else
        freed.wait(l);
    }
  }

  // Closes the sessions waiting in the pool.
  void dropIdle() {
    std::vector<Idle> drop;
    {
      std::lock_guard l(mu);
      open -= int(idle.size());
      drop.swap(idle);
    }
    freed.notify_all();
  }

  // The error in the program's words when the session failed or broke (a deadline or cancel, and a
  // refusal by the server on a session that still works, keep their own).
  base::Error word(const Ctx& ctx, base::Error e) const {
    if (ctx.Done()) return e;
    return word(std::move(e));
  }
  base::Error word(base::Error e) const {
    if (!opt.word || e.Is(base::kDeadline) || e.Is(base::kCancelled) || e.Is(kClosed)) return e;
    return opt.word(e);
  }

  void release(std::unique_ptr<DriverConn> c, bool reuse) {
    std::unique_ptr<DriverConn> drop;
    {
      std::lock_guard l(mu);
      inUse--;
      if (!reuse || closed || c->Bad()) {
        open--;
        drop = std::move(c);
      } else {
        idle.push_back({std::move(c), steady::now()});
        reap.notify_one();
      }
    }
    freed.notify_one();
  }
};

struct Session {
  std::shared_ptr<Pool> pool;
  std::unique_ptr<DriverConn> conn;
  std::mutex mu;
  bool busy = false;     // a cursor is reading from it
  bool closing = false;  // closed while busy: the cursor closes it when it is done

  ~Session() { close(); }
  void close() {
    std::unique_ptr<DriverConn> c;
    {
      std::lock_guard l(mu);
      if (busy) {
        closing = true;
        return;
      }
      c = std::move(conn);
    }
    if (c) pool->release(std::move(c), false);
  }
  void doneReading() {
    std::unique_ptr<DriverConn> c;
    {
      std::lock_guard l(mu);
      busy = false;
      if (closing) c = std::move(conn);
    }
    if (c) pool->release(std::move(c), false);
  }
};

}  // namespace detail

namespace {

// A connection lent to one statement: a pooled one, or the session of a dedicated Conn.
struct Lease {
  std::shared_ptr<detail::Pool> pool;
  std::unique_ptr<DriverConn> own;
  std::shared_ptr<detail::Session> session;

  Lease() = default;
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = default;
  ~Lease() { done(); }

  DriverConn* conn() const { return own ? own.get() : session ? session->conn.get() : nullptr; }
  // The error of a statement on this lease, in the program's words when the session broke.
  base::Error worded(base::Error e) const {
    const detail::Pool* p = pool ? pool.get() : session ? session->pool.get() : nullptr;
    if (!p || !conn() || !conn()->Bad()) return e;
    return p->word(std::move(e));
  }
  void done() {
    if (pool && own) pool->release(std::move(own), true);
    if (session) session->doneReading();
    pool.reset();
    session.reset();
  }
};

Status runHook(const PoolOptions& opt, std::string_view sql) {
  if (opt.hook) return opt.hook(sql);
  return {};
}

Result<Lease> leaseSession(const std::shared_ptr<detail::Session>& s) {
  std::lock_guard l(s->mu);
  // A connection given up (its driver still held by the server) takes no more statements.
  if (!s->conn || s->closing || s->conn->Bad()) return closedError();
  if (s->busy) return Err("the connection is still reading the rows of another statement");
  s->busy = true;
  Lease lease;
  lease.session = s;
  return lease;
}

bool broken(const Lease& lease) { return lease.conn() && lease.conn()->Bad(); }

// The lease is left with the caller, to look at and give back.
Result<int64_t> execOn(Lease& lease, const Ctx& ctx, std::string_view sql, const std::vector<Value>& params) {
  auto res = TRY(lease.conn()->Execute(ctx, sql, params));
  return res->Finish();
}

}  // namespace

struct Cursor::State {
  Lease lease;  // declared first: the result goes before its connection
  std::unique_ptr<DriverResult> res;
  std::shared_ptr<const Columns> cols;
  Row row;
  std::function<void()> after;
};

Cursor::Cursor(std::unique_ptr<State> s) : s_(std::move(s)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&& o) noexcept {
  if (this != &o) {
    (void)Close();
    s_ = std::move(o.s_);
  }
  return *this;
}
Cursor::~Cursor() { (void)Close(); }

const Columns& Cursor::columns() const {
  static const Columns none;
  return s_ ? *s_->cols : none;
}

Result<bool> Cursor::Next() {
  if (!s_ || !s_->res) return false;
  std::vector<Value> vals;
  auto next = s_->res->Next(vals);
  if (!next) return std::unexpected(s_->lease.worded(next.error()));
  bool more = *next;
  if (!more) return false;
  s_->row = Row(s_->cols, std::move(vals));
  return true;
}

const Row& Cursor::row() const {
  static const Row none;
  return s_ ? s_->row : none;
}

Status Cursor::Close() {
  if (!s_) return {};
  Status st;
  if (s_->res) {
    auto r = s_->res->Finish();
    if (!r) st = std::unexpected(s_->lease.worded(r.error()));
    s_->res.reset();
  }
  s_->lease.done();
  auto after = std::move(s_->after);
  s_.reset();
  if (after) after();
  return st;
}

void Cursor::OnClose(std::function<void()> after) {
  if (!s_) {
    if (after) after();
    return;
  }
  auto before = std::move(s_->after);
  s_->after = [before = std::move(before), after = std::move(after)] {
    if (before) before();
    if (after) after();
  };
}

namespace detail {
struct CursorMaker {
  // Takes the lease only when the statement runs.
  static Result<Cursor> open(Lease& lease, const Ctx& ctx, std::string_view sql, const std::vector<Value>& params) {
    auto res = TRY(lease.conn()->Execute(ctx, sql, params));
    auto st = std::make_unique<Cursor::State>();
    st->cols = std::make_shared<Columns>(res->columns());
    st->res = std::move(res);
    st->lease = std::move(lease);
    return Cursor(std::move(st));
  }
};
}  // namespace detail

namespace {
Result<Cursor> openCursor(Lease& lease, const Ctx& ctx, std::string_view sql, const std::vector<Value>& params) {
  return detail::CursorMaker::open(lease, ctx, sql, params);
}
}  // namespace

Result<Rows> Querier::QueryArgs(const Ctx& ctx, std::string_view sql, std::vector<Value> params) const {
  Cursor c = TRY(StreamArgs(ctx, sql, std::move(params)));
  std::vector<Row> rows;
  while (TRY(c.Next())) rows.push_back(c.row());
  auto cols = std::make_shared<Columns>(c.columns());
  TRY(c.Close());
  return Rows(std::move(cols), std::move(rows));
}

Status Querier::Ping(const Ctx& ctx) const {
  TRY(QueryRowArgs(ctx, "SELECT 1", {}));
  return {};
}

Result<Row> Querier::QueryRowArgs(const Ctx& ctx, std::string_view sql, std::vector<Value> params) const {
  Cursor c = TRY(StreamArgs(ctx, sql, std::move(params)));
  if (!TRY(c.Next())) {
    TRY(c.Close());
    return Err("no row was found", kNoRows);
  }
  Row r = c.row();
  TRY(c.Close());
  return r;
}

DB DB::Open(std::shared_ptr<Connector> connector, PoolOptions opt) {
  DB db;
  db.pool_ = std::make_shared<detail::Pool>(std::move(connector), std::move(opt));
  return db;
}

namespace {
// Runs run on a session of the pool, once the hook has let the statement's text through; once
// more on a new session when the one it got had broken while it waited in the pool.
template <class T, class Run>
Result<T> onPool(const std::shared_ptr<detail::Pool>& p, const Ctx& ctx, std::string_view sql, Run run) {
  TRY(runHook(p->opt, sql));
  for (int attempt = 0;; attempt++) {
    bool reused = false;
    auto own = p->acquire(ctx, &reused);
    if (!own) return std::unexpected(p->word(ctx, own.error()));
    Lease lease;
    lease.own = std::move(*own);
    lease.pool = p;
    Result<T> r = run(lease);
    if (r || !broken(lease)) return r;
    bool again = attempt == 0 && reused && !ctx.Done();
    lease.done();  // a broken session is closed, not pooled again
    if (!again) return std::unexpected(p->word(ctx, r.error()));
    p->dropIdle();
  }
}

// Runs run on the session of a dedicated connection.
template <class T, class Run>
Result<T> onSession(const std::shared_ptr<detail::Session>& s, const Ctx& ctx, std::string_view sql, Run run) {
  TRY(runHook(s->pool->opt, sql));
  Lease lease = TRY(leaseSession(s));
  Result<T> r = run(lease);
  if (!r && broken(lease)) return std::unexpected(s->pool->word(ctx, r.error()));
  return r;
}
}  // namespace

Result<Cursor> DB::StreamArgs(const Ctx& ctx, std::string_view sql, std::vector<Value> params) const {
  if (!pool_) return closedError();
  return onPool<Cursor>(pool_, ctx, sql, [&](Lease& l) { return openCursor(l, ctx, sql, params); });
}

Result<int64_t> DB::ExecArgs(const Ctx& ctx, std::string_view sql, std::vector<Value> params) const {
  if (!pool_) return closedError();
  return onPool<int64_t>(pool_, ctx, sql, [&](Lease& l) { return execOn(l, ctx, sql, params); });
}

Result<Conn> DB::Take(const Ctx& ctx) const {
  if (!pool_) return closedError();
  auto s = std::make_shared<detail::Session>();
  auto conn = pool_->acquire(ctx);
  if (!conn) return std::unexpected(pool_->word(ctx, conn.error()));
  s->conn = std::move(*conn);
  s->pool = pool_;
  Conn c;
  c.s_ = std::move(s);
  return c;
}

void DB::Close() const {
  if (pool_) pool_->shutdown();
}

PoolStats DB::Stats() const {
  if (!pool_) return {};
  std::lock_guard l(pool_->mu);
  return PoolStats{pool_->open, pool_->inUse, pool_->maxSeen, pool_->dials};
}

Conn::~Conn() { Close(); }

void Conn::Close() {
  if (s_) s_->close();
  s_.reset();
}

Result<Cursor> Conn::StreamArgs(const Ctx& ctx, std::string_view sql, std::vector<Value> params) const {
  if (!s_) return closedError();
  return onSession<Cursor>(s_, ctx, sql, [&](Lease& l) { return openCursor(l, ctx, sql, params); });
}

Result<int64_t> Conn::ExecArgs(const Ctx& ctx, std::string_view sql, std::vector<Value> params) const {
  if (!s_) return closedError();
  return onSession<int64_t>(s_, ctx, sql, [&](Lease& l) { return execOn(l, ctx, sql, params); });
}

}  // namespace lumeo::kdb
