// Report engines: the object through which every report runs the program's own procedures and
// queries, whichever mode the connection is in.
//
//   auto lease = TRY(client->Engine(ctx));          // release runs when the lease goes
//   auto rows = TRY(lease->Query(ctx, "EXEC " + lease->Proc("usp_Companies")));
//
// In database mode the engine runs over the own-database pool, and reports run side by side. In
// hosted mode it runs on the client's session connections, where the procedures and definition
// tables were replayed as temporary objects; each read holds a session for itself alone until its
// rows are closed, inside a transaction that is rolled back then, so a read never sees what
// another one changed and no report waits for more than the read in front of it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/result.h"
#include "kdb/db.h"

namespace lumeo::kdb {

// Runs statements for one report (the Querier operations: Stream, Query, QueryRow, Exec) and names
// the program's own objects.
class Engine : public Querier {
 public:
  // The name under which one of the own procedures or definition tables is reached: "dbo." + name
  // over the own database, "#" + name in the hosted session.
  virtual std::string Proc(std::string_view name) const = 0;

  // The same operations under the names the report code of other modules uses.
  template <class... A>
  base::Result<int64_t> ExecContext(const base::Ctx& ctx, std::string_view sql, A&&... args) const {
    return Exec(ctx, sql, std::forward<A>(args)...);
  }
  template <class... A>
  base::Result<Cursor> QueryContext(const base::Ctx& ctx, std::string_view sql, A&&... args) const {
    return Stream(ctx, sql, std::forward<A>(args)...);
  }
  template <class... A>
  base::Result<Row> QueryRowContext(const base::Ctx& ctx, std::string_view sql, A&&... args) const {
    return QueryRow(ctx, sql, std::forward<A>(args)...);
  }
};

// The engine over the own-database pool.
class dbEngine final : public Engine {
 public:
  explicit dbEngine(DB db) : db_(std::move(db)) {}
  std::string Proc(std::string_view name) const override { return "dbo." + std::string(name); }
  base::Result<Cursor> StreamArgs(const base::Ctx& ctx, std::string_view sql,
                                  std::vector<Value> params) const override {
    return db_.StreamArgs(ctx, sql, std::move(params));
  }
  base::Result<int64_t> ExecArgs(const base::Ctx& ctx, std::string_view sql,
                                 std::vector<Value> params) const override {
    return db_.ExecArgs(ctx, sql, std::move(params));
  }

 private:
  DB db_;
};

// An engine lent to one report. Release gives it back; it runs once, at the latest when the lease
// is destroyed. Cursors of the engine must be closed before the release.
class Lease {
 public:
  Lease() = default;
  Lease(std::shared_ptr<Engine> engine, std::function<void()> release)
      : engine_(std::move(engine)), release_(std::move(release)) {}
  Lease(Lease&& o) noexcept { *this = std::move(o); }
  Lease& operator=(Lease&& o) noexcept {
    if (this != &o) {
      Release();
      engine_ = std::move(o.engine_);
      release_ = std::exchange(o.release_, nullptr);
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { Release(); }

  Engine& operator*() const { return *engine_; }
  Engine* operator->() const { return engine_.get(); }
  Engine& get() const { return *engine_; }
  void Release() {
    if (auto r = std::exchange(release_, nullptr)) r();
  }

 private:
  std::shared_ptr<Engine> engine_;
  std::function<void()> release_;
};

// ---- hosted mode internals, exposed for tests --------------------------------------------------

// A batch of the install scripts rewritten to name temporary objects: the own procedures and the
// six definition tables get "#" in place of "dbo.", and named primary keys become unnamed ones.
std::string toTemp(std::string_view batch);

// The batches of a hosted session built from install scripts given in install order (the carried
// ones: hostedBatches). Batches that create or switch to the own database, touch indexes, or name
// the tables whose data lives in the hosted settings file are left out; the rest go through toTemp.
std::vector<std::string> hostedBatchesOf(const std::vector<std::string_view>& scripts);

// The hosted batches of the carried scripts, built once per process.
const std::vector<std::string>& hostedBatches();

// Why automatic mode chooses hosted mode on a server without the own database ("" = database
// mode): an Azure SQL Database, a login that may not create databases, or a settings file left by
// earlier hosted use.
std::string automaticHostedReason(int engineEdition, bool canCreate, bool settingsFileExists);

// Where the hosted settings file of a server lies: folder (the profile's, trimmed; empty = the
// machine data folder's "hosted" folder) and the file named after the server identity.
std::string hostedPathFor(std::string_view folder, std::string_view serverId);

}  // namespace lumeo::kdb
