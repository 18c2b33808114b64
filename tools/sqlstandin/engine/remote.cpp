// Databases a session cannot attach: SQLite attaches at most ten databases to one connection and
// lets none go while a statement runs or while the transaction holds it. Such a database is
// reached through a connection of its own (a lane): each of its tables the session uses becomes a
// virtual table in the temp schema that reads and writes the real table through the lane, so one
// statement can join it with # tables and attached databases. The lane joins the session's
// transaction on first use and follows its savepoints, commit and rollback.
#include <cstring>

#include <fmt/format.h>

#include "session_impl.h"

namespace sqlstandin::engine {

namespace {

// SQLite passes these callbacks a sqlite3_vtab pointer that they cast back to RemoteVtab, so base
// has to stay the first member. The columns and text vectors run in parallel and are indexed by
// the declared column number.
struct RemoteVtab {
  sqlite3_vtab base{};
  SessionImpl* session = nullptr;
  int dbId = 0;
  int64_t objectId = 0;
  std::string table;                // the real table's name in the lane
  std::vector<std::string> columns;  // quoted
  std::vector<bool> text;            // compared by tsql_ci
};

// The cursor owns st, a statement prepared on the lane and not on the session's connection. base
// comes first for the same cast as in RemoteVtab, and eof starts true because a cursor has no row
// until remoteFilter has run.
struct RemoteCursor {
  sqlite3_vtab_cursor base{};
  sqlite3_stmt* st = nullptr;
  bool eof = true;
};

// SQLite frees zErrMsg itself, so the text must come from sqlite3_mprintf, and an earlier message
// is freed first. The "%s" format keeps a percent sign in the message from being read as a
// directive.
int setError(sqlite3_vtab* v, const std::string& m) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", m.c_str());
  return SQLITE_ERROR;
}

// Carries the lane's message over to the virtual table, so the session's connection reports it as
// its own and mapSqliteError can read it. The mask cuts an extended code to its primary one: 2067,
// a unique violation, becomes 19, SQLITE_CONSTRAINT.
int laneError(sqlite3_vtab* v, sqlite3* lane, int rc) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", sqlite3_errmsg(lane));
  return rc & 0xff;
}

// args: dbId, objectId
int remoteConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  // SQLite fills argv[0] to argv[2] with the module, database and table names, so the two
  // arguments of the module start at argv[3] and argc must be at least 5.
  if (argc < 5) {
    *err = sqlite3_mprintf("tsql_remote needs a database and a table");
    return SQLITE_ERROR;
  }
  auto* session = static_cast<SessionImpl*>(aux);
  int dbId = std::atoi(argv[3]);
  int64_t objectId = std::atoll(argv[4]);
  // The definition is used during this call alone; what later callbacks need is copied into the
  // RemoteVtab, since the lane may reload its catalog in the meantime.
  const TableDef* t = session->LaneTable(dbId, objectId);
  if (!t) {
    *err = sqlite3_mprintf("the table of a remote database is gone");
    return SQLITE_ERROR;
  }
  auto v = std::make_unique<RemoteVtab>();
  v->session = session;
  v->dbId = dbId;
  v->objectId = objectId;
  v->table = t->sqlName;
  std::string decl = "CREATE TABLE x(";
  for (size_t i = 0; i < t->cols.size(); i++) {
    const auto& c = t->cols[i];
    // Declaring the collation here makes SQLite's own recheck of a comparison agree with the
    // lane's. The flag is kept so that remoteBestIndex knows which columns need a collation check
    // before a filter is handed over.
    bool text = IsTextType(c.type.id) || c.type.id == TypeId::UniqueIdentifier;
    decl += (i ? ", " : "") + QuoteId(c.name) + " " + StorageDecl(c.type) + (text ? " COLLATE tsql_ci" : "");
    v->columns.push_back(QuoteId(c.name));
    v->text.push_back(text);
  }
  decl += ")";
  int rc = sqlite3_declare_vtab(db, decl.c_str());
  if (rc != SQLITE_OK) {
    *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
    return rc;
  }
  *out = &v.release()->base;
  return SQLITE_OK;
}

// Serves as both xDisconnect and xDestroy: dropping the virtual table frees this object and leaves
// the real table in the lane as it is.
int remoteDisconnect(sqlite3_vtab* v) {
  delete reinterpret_cast<RemoteVtab*>(v);
  return SQLITE_OK;
}

// Operators without a text here, such as LIKE or IS, give nullptr and stay with SQLite, which then
// tests them on the rows the lane returns.
const char* opText(unsigned char op) {
  switch (op) {
    case SQLITE_INDEX_CONSTRAINT_EQ: return "=";
    case SQLITE_INDEX_CONSTRAINT_GT: return ">";
    case SQLITE_INDEX_CONSTRAINT_GE: return ">=";
    case SQLITE_INDEX_CONSTRAINT_LT: return "<";
    case SQLITE_INDEX_CONSTRAINT_LE: return "<=";
    default: return nullptr;
  }
}

// Comparisons are handed to the lane's query as a filter; SQLite checks them again on every row
// (omit stays 0), so the filter only has to keep every row that could match.
int remoteBestIndex(sqlite3_vtab* vt, sqlite3_index_info* info) {
  auto* v = reinterpret_cast<RemoteVtab*>(vt);
  std::string idx;
  int n = 0, eq = 0;
  for (int i = 0; i < info->nConstraint; i++) {
    const auto& c = info->aConstraint[i];
    // An unusable constraint depends on a table that this plan has not read yet, and a negative
    // column means the rowid. Neither is handed to the lane.
    if (!c.usable || c.iColumn < 0 || c.iColumn >= static_cast<int>(v->columns.size())) continue;
    if (!opText(c.op)) continue;
    // The lane compares under its column's collation. If the statement compares under a different
    // one, the lane could drop rows that the statement would keep, so such a constraint is left to
    // SQLite.
    if (v->text[c.iColumn]) {
      const char* coll = sqlite3_vtab_collation(info, i);
      if (!coll || sqlite3_stricmp(coll, "tsql_ci") != 0) continue;
    }
    // argvIndex counts from 1 in the order the parts are added to idx, so the values remoteFilter
    // receives line up with them. An equality on column 0 and a >= on column 2 give the string
    // "0=;2>=;".
    info->aConstraintUsage[i].argvIndex = ++n;
    info->aConstraintUsage[i].omit = 0;
    idx += fmt::format("{}{};", c.iColumn, opText(c.op));
    if (c.op == SQLITE_INDEX_CONSTRAINT_EQ) eq++;
  }
  info->idxStr = sqlite3_mprintf("%s", idx.c_str());
  info->needToFreeIdxStr = 1;
  // There are no statistics, so a million rows is the starting guess. An equality divides it by
  // 20, and range comparisons together divide it by 4 once: two equalities and one range give
  // 1000000 / 400 / 4 = 625 rows at a cost of 1260.
  double rows = 1e6;
  for (int k = 0; k < eq; k++) rows /= 20;
  if (n > eq) rows /= 4;
  if (rows < 1) rows = 1;
  info->estimatedRows = static_cast<sqlite3_int64>(rows);
  info->estimatedCost = rows * 2 + 10;
  return SQLITE_OK;
}

int remoteOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = &(new RemoteCursor())->base;
  return SQLITE_OK;
}

int remoteClose(sqlite3_vtab_cursor* c) {
  auto* cur = reinterpret_cast<RemoteCursor*>(c);
  sqlite3_finalize(cur->st);
  delete cur;
  return SQLITE_OK;
}

// Shared by remoteFilter and remoteNext. It leaves the cursor on a row or at its end, and an error
// also sets eof so that no column is read from a failed statement.
int remoteStep(RemoteCursor* cur, sqlite3_vtab* vt) {
  int rc = sqlite3_step(cur->st);
  if (rc == SQLITE_ROW) {
    cur->eof = false;
    return SQLITE_OK;
  }
  cur->eof = true;
  if (rc == SQLITE_DONE) return SQLITE_OK;
  return laneError(vt, sqlite3_db_handle(cur->st), rc);
}

// Turns idxStr back into a WHERE clause and starts the query on the lane. The rowid is selected
// first, which is why table column i is found at result column i + 1 in remoteColumn.
int remoteFilter(sqlite3_vtab_cursor* c, int, const char* idxStr, int argc, sqlite3_value** argv) {
  auto* cur = reinterpret_cast<RemoteCursor*>(c);
  auto* v = reinterpret_cast<RemoteVtab*>(c->pVtab);
  // The connection is asked for at every filter and not kept in the table, because an idle lane
  // may have been closed since. The call also joins the lane to the open transaction before it
  // reads.
  sqlite3* lane = v->session->LaneConnection(v->dbId);
  if (!lane) return setError(c->pVtab, "the connection of a remote database is closed");
  std::string sql = "SELECT rowid";
  for (auto& col : v->columns) sql += ", " + col;
  sql += " FROM main." + QuoteId(v->table);
  std::string_view rest = idxStr ? idxStr : "";
  int k = 0;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest.remove_prefix(semi + 1);
    // remoteBestIndex ends each part with a semicolon, so the search above finds one. For the part
    // "2>=" the operator starts at 1, the column is 2 and the text added is that column's quoted
    // name followed by ">= ?".
    size_t opAt = part.find_first_of("=<>");
    int col = std::atoi(std::string(part.substr(0, opAt)).c_str());
    sql += fmt::format("{} {} {} ?", k ? " AND" : " WHERE", v->columns[col], part.substr(opAt));
    k++;
  }
  // SQLite may filter the same cursor many times, for instance once per outer row of a join, so
  // the statement of the previous pass is dropped first.
  sqlite3_finalize(cur->st);
  cur->st = nullptr;
  int rc = sqlite3_prepare_v2(lane, sql.c_str(), -1, &cur->st, nullptr);
  if (rc != SQLITE_OK) return laneError(c->pVtab, lane, rc);
  for (int i = 0; i < argc && i < k; i++) sqlite3_bind_value(cur->st, i + 1, argv[i]);
  return remoteStep(cur, c->pVtab);
}

int remoteNext(sqlite3_vtab_cursor* c) { return remoteStep(reinterpret_cast<RemoteCursor*>(c), c->pVtab); }

int remoteEof(sqlite3_vtab_cursor* c) { return reinterpret_cast<RemoteCursor*>(c)->eof ? 1 : 0; }

int remoteColumn(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i) {
  sqlite3_result_value(ctx, sqlite3_column_value(reinterpret_cast<RemoteCursor*>(c)->st, i + 1));
  return SQLITE_OK;
}

// This is the real table's rowid, which SQLite hands back to remoteUpdate as the key of the row to
// change or delete.
int remoteRowid(sqlite3_vtab_cursor* c, sqlite3_int64* rowid) {
  *rowid = sqlite3_column_int64(reinterpret_cast<RemoteCursor*>(c)->st, 0);
  return SQLITE_OK;
}

// Runs one write on the lane. Parameters are bound in the order new rowid, column values, old
// rowid, and the SQL that remoteUpdate builds has to place its question marks in that same order.
int runLane(sqlite3_vtab* vt, sqlite3* lane, const std::string& sql, sqlite3_value** values, int n, bool rowidFirst,
            sqlite3_value* key) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(lane, sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) return laneError(vt, lane, rc);
  int b = 1;
  // Callers that set rowidFirst pass argv + 2 as values, so values[-1] is argv[1], the new rowid.
  // Such a pointer must have that element in front of it.
  if (rowidFirst) sqlite3_bind_value(st, b++, values[-1]);
  for (int i = 0; i < n; i++) sqlite3_bind_value(st, b++, values[i]);
  if (key) sqlite3_bind_value(st, b++, key);
  rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return laneError(vt, lane, rc);
  return SQLITE_OK;
}

// SQLite uses one callback for three writes. A single argument means delete, a NULL argv[0] means
// insert, and otherwise argv[0] is the old rowid and argv[1] the new one, with the column values
// from argv[2] on.
int remoteUpdate(sqlite3_vtab* vt, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  auto* v = reinterpret_cast<RemoteVtab*>(vt);
  sqlite3* lane = v->session->LaneConnection(v->dbId);
  if (!lane) return setError(vt, "the connection of a remote database is closed");
  std::string table = "main." + QuoteId(v->table);
  if (argc == 1) return runLane(vt, lane, "DELETE FROM " + table + " WHERE rowid = ?", argv, 0, false, argv[0]);
  int n = argc - 2;
  if (n != static_cast<int>(v->columns.size())) return setError(vt, "a remote table changed its columns");
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    bool withRowid = sqlite3_value_type(argv[1]) != SQLITE_NULL;
    std::string cols, marks;
    if (withRowid) {
      cols = "rowid";
      marks = "?";
    }
    for (int i = 0; i < n; i++) {
      cols += (cols.empty() ? "" : ", ") + v->columns[i];
      marks += marks.empty() ? "?" : ", ?";
    }
    int rc = runLane(vt, lane, fmt::format("INSERT INTO {} ({}) VALUES ({})", table, cols, marks), argv + 2, n, withRowid, nullptr);
    // The lane assigned the rowid, so it is passed back for SQLite to report as the rowid of the
    // inserted row.
    if (rc == SQLITE_OK) *rowid = sqlite3_last_insert_rowid(lane);
    return rc;
  }
  // The rowid is set even when it did not change, which then writes the same value; one statement
  // so covers both kinds of update.
  std::string set = "rowid = ?";
  for (int i = 0; i < n; i++) set += ", " + v->columns[i] + " = ?";
  return runLane(vt, lane, fmt::format("UPDATE {} SET {} WHERE rowid = ?", table, set), argv + 2, n, true, argv[0]);
}

// The transaction callbacks stay null because lanes do not follow SQLite's hooks: LaneConnection
// begins their transaction and the tx methods of the session drive savepoints, commit and
// rollback.
sqlite3_module remoteModule() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xCreate = remoteConnect;
  m.xConnect = remoteConnect;
  m.xBestIndex = remoteBestIndex;
  m.xDisconnect = remoteDisconnect;
  m.xDestroy = remoteDisconnect;
  m.xOpen = remoteOpen;
  m.xClose = remoteClose;
  m.xFilter = remoteFilter;
  m.xNext = remoteNext;
  m.xEof = remoteEof;
  m.xColumn = remoteColumn;
  m.xRowid = remoteRowid;
  m.xUpdate = remoteUpdate;
  return m;
}

// SQLite keeps a pointer to the module and makes no copy, so it lives for the whole program.
const sqlite3_module kRemoteModule = remoteModule();

int ciCollation(void*, int na, const void* a, int nb, const void* b) {
  return CiCompare(std::string_view(static_cast<const char*>(a), na), std::string_view(static_cast<const char*>(b), nb));
}

}  // namespace

void RegisterRemoteModule(sqlite3* db, SessionImpl* session) {
  sqlite3_create_module(db, "tsql_remote", &kRemoteModule, session);
}

// ---------------------------------------------------------------- lanes

SessionImpl::Lane& SessionImpl::lane(const DbInfo& info) {
  // Stamping the lane with a new use count and the current statement number keeps closeIdleLanes
  // from choosing it while this statement may still hold the reference.
  if (auto it = lanes_.find(info.id); it != lanes_.end() && it->second.db) {
    it->second.lastUse = ++useCounter_;
    it->second.pinned = stmtSeq_;
    return it->second;
  }
  std::string path = engine_->dir() + "/" + info.file;
  sqlite3* h = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error; it is not replaced by a new, empty
  // database.
  if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string m = h ? sqlite3_errmsg(h) : "out of memory";
    // A failed open can still hand out a handle, which holds the message and must be closed after
    // the message has been copied.
    sqlite3_close(h);
    Fail(4060, fmt::format("Cannot open database \"{}\": {}", info.name, m), true);
  }
  sqlite3_busy_timeout(h, 30000);
  sqlite3_create_collation(h, "tsql_ci", SQLITE_UTF8, nullptr, ciCollation);
  sqlite3_exec(h, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  Lane* l;
  {
    std::lock_guard<std::mutex> lock(laneMu_);  // Cancel walks the lanes from another thread
    l = &lanes_[info.id];
    l->info = info;
    l->db = h;
  }
  // The stamps come before closeIdleLanes, which would otherwise see the new lane as one that no
  // statement has used.
  l->lastUse = ++useCounter_;
  l->pinned = stmtSeq_;
  closeIdleLanes();
  return *l;
}

void SessionImpl::interruptLanes() {
  std::lock_guard<std::mutex> lock(laneMu_);
  for (auto& [id, l] : lanes_)
    if (l.db) sqlite3_interrupt(l.db);
}

// The definitions move to retired_ because callers may still hold pointers to them. The lane
// leaves the map under the lock before its handle is closed, so interruptLanes cannot reach a
// closed connection.
void SessionImpl::dropLane(std::map<int, Lane>::iterator it) {
  for (auto& [k, t] : it->second.tables) retired_.push_back(t);
  sqlite3* h = it->second.db;
  {
    std::lock_guard<std::mutex> lock(laneMu_);
    lanes_.erase(it);
  }
  sqlite3_close_v2(h);
}

// Open files are the cost of a lane; those outside a transaction are closed past a few dozen.
void SessionImpl::closeIdleLanes() {
  constexpr size_t kMaxLanes = 32;
  if (running_ > 0) return;
  while (lanes_.size() > kMaxLanes) {
    auto victim = lanes_.end();
    // Picks the least recently used lane that is neither in the transaction nor used by the
    // current statement. If there is none, more than 32 lanes stay open for now.
    for (auto i = lanes_.begin(); i != lanes_.end(); ++i)
      if (!i->second.inTxn && i->second.pinned != stmtSeq_ && (victim == lanes_.end() || i->second.lastUse < victim->second.lastUse))
        victim = i;
    if (victim == lanes_.end()) return;
    dropLane(victim);
  }
}

void SessionImpl::laneExec(Lane& l, const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(l.db, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errmsg(l.db);
    sqlite3_free(msg);
    throw mapSqliteError(rc, m);
  }
}

// A lane closed while idle is opened again by the first of its virtual tables used after.
SessionImpl::Lane* SessionImpl::openLane(int dbId) {
  auto it = lanes_.find(dbId);
  if (it != lanes_.end() && it->second.db) return &it->second;
  auto info = engine_->DatabaseById(dbId);
  if (!info) return nullptr;
  // Some callers are callbacks running inside SQLite, which report failure by a return code, so an
  // SqlError ends here as a null pointer.
  try {
    Lane& l = lane(*info);
    loadLaneCatalog(l);
    return &l;
  } catch (const SqlError&) {
    return nullptr;
  }
}

sqlite3* SessionImpl::LaneConnection(int dbId) {
  Lane* lp = openLane(dbId);
  if (!lp) return nullptr;
  Lane& l = *lp;
  l.lastUse = ++useCounter_;
  // The session's connection being out of autocommit means a transaction is open, so the lane
  // begins one of its own. Outside a transaction its statements commit by themselves.
  if (!l.inTxn && !sqlite3_get_autocommit(db_)) {
    // the join point, so that rolling back to a savepoint older than the lane undoes all it did
    if (sqlite3_exec(l.db, "BEGIN; SAVEPOINT lane_joined", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    l.inTxn = true;
    l.savepoints.clear();
  }
  return l.db;
}

const TableDef* SessionImpl::LaneTable(int dbId, int64_t objectId) {
  Lane* l = openLane(dbId);
  if (!l) return nullptr;
  for (auto& [k, t] : l->tables)
    if (t->objectId == objectId) return t.get();
  return nullptr;
}

void SessionImpl::loadLaneCatalog(Lane& l) {
  // The generation is read before the catalog. A schema change during the read then leaves an
  // older number in l.gen, and the next call loads again.
  uint64_t gen = engine_->ddlGeneration.load();
  if (l.loaded && l.gen == gen) return;
  for (auto& [k, t] : l.tables) retired_.push_back(t);
  l.tables.clear();
  LaneConnection(l.info.id);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(l.db, "SELECT object_id, name, schema_name, definition FROM __tsql_objects WHERE type = 'U'", -1, &st,
                         nullptr) != SQLITE_OK) {
    std::string m = sqlite3_errmsg(l.db);
    sqlite3_finalize(st);
    Fail(40000, fmt::format("The catalog of database '{}' cannot be read: {}", l.info.name, m), true);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto t = std::make_shared<TableDef>(TableDefFromJson(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))));
    t->objectId = sqlite3_column_int64(st, 0);
    t->name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    t->schema = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    t->db = l.info.name;
    // The real table is named without its schema if that is dbo, and as "schema.table" otherwise:
    // sales.Orders is stored as "sales.Orders". sqlRef instead names the virtual table, such as
    // __rt_12_40 for object 40 of database 12.
    t->sqlName = SameName(t->schema, "dbo") ? t->name : t->schema + "." + t->name;
    t->sqlRef = "temp." + QuoteId(fmt::format("__rt_{}_{}", l.info.id, t->objectId));
    t->remote = true;
    t->cs = l.info.cs();
    l.tables[CiKey(t->schema + "." + t->name)] = t;
  }
  sqlite3_finalize(st);
  l.loaded = true;
  l.gen = gen;
}

const TableDef* SessionImpl::remoteTable(const DbInfo& info, const std::string& schema, const std::string& name) {
  Lane& l = lane(info);
  loadLaneCatalog(l);
  auto it = l.tables.find(CiKey(schema + "." + name));
  if (it == l.tables.end() || !namedAs(*it->second, schema, name)) return nullptr;
  const TableDef& t = *it->second;
  requireRead(t);
  // no schema change under a running statement: a table looked up then is described, not queried
  if (running_ > 0) return &t;
  std::string vname = fmt::format("__rt_{}_{}", info.id, t.objectId);
  std::string def = TableDefToJson(t);
  sqlite3_stmt* st = nullptr;
  // The temp schema is asked, and not remoteVtabs_ alone, because a rollback can take away a
  // virtual table created in the transaction while the map still lists it.
  sqlite3_prepare_v2(db_, "SELECT 1 FROM temp.sqlite_master WHERE name = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, vname.c_str(), -1, SQLITE_TRANSIENT);
  bool exists = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  auto known = remoteVtabs_.find(vname);
  // A virtual table declares its columns when it is created, so one made from another definition
  // is dropped and made again.
  if (exists && (known == remoteVtabs_.end() || known->second != def)) {
    execSql("DROP TABLE temp." + QuoteId(vname));
    exists = false;
  }
  if (!exists) {
    execSql(fmt::format("CREATE VIRTUAL TABLE temp.{} USING tsql_remote({}, {})", QuoteId(vname), info.id, t.objectId));
    remoteVtabs_[vname] = def;
  }
  return &t;
}

// Gives a connection and the schema prefix to read a database's catalog with, without attaching
// anything: the alias on db_ if it is attached, else "main" on its lane. An unknown database gives
// null.
sqlite3* SessionImpl::catalogConn(const std::string& db, std::string* prefix) {
  auto it = dbs_.find(CiKey(db));
  if (it != dbs_.end()) {
    *prefix = it->second.alias;
    return db_;
  }
  auto info = engine_->FindDatabase(db);
  if (!info) return nullptr;
  Lane& l = lane(*info);
  LaneConnection(info->id);
  *prefix = "main";
  return l.db;
}

// ---------------------------------------------------------------- the transaction

void SessionImpl::txBegin(const char* sql) { execSql(sql); }

// Lanes commit before the session's own connection, so that db_ can still be rolled back when one
// of them fails. The first failure is kept for the message, and the loop goes on so that no lane
// is left in a transaction.
void SessionImpl::txCommit() {
  std::string failed;
  for (auto& [id, l] : lanes_) {
    if (!l.inTxn) continue;
    // The lane was in the transaction but is back in autocommit: SQLite ended it on its own, as it
    // does after some errors, and there is nothing left to commit.
    if (sqlite3_get_autocommit(l.db)) {
      if (failed.empty()) failed = l.info.name + ": its part of the transaction was rolled back";
    } else if (sqlite3_exec(l.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (failed.empty()) failed = fmt::format("{}: {}", l.info.name, sqlite3_errmsg(l.db));
      sqlite3_exec(l.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    l.inTxn = false;
    l.savepoints.clear();
  }
  if (!failed.empty()) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw SqlError(40000, "The transaction could not be committed and was rolled back: database " + failed, 16, 1, true);
  }
  execSql("COMMIT");
}

// Results are ignored because SQLite may have rolled back already, in which case ROLLBACK merely
// reports that no transaction is active.
void SessionImpl::txRollback() {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  for (auto& [id, l] : lanes_) {
    if (!l.inTxn) continue;
    sqlite3_exec(l.db, "ROLLBACK", nullptr, nullptr, nullptr);
    l.inTxn = false;
    l.savepoints.clear();
  }
}

void SessionImpl::txSavepoint(const std::string& name) {
  execSql("SAVEPOINT " + name);
  for (auto& [id, l] : lanes_) {
    if (!l.inTxn) continue;
    laneExec(l, "SAVEPOINT " + name);
    l.savepoints.push_back(name);
  }
}

void SessionImpl::txRelease(const std::string& name) {
  execSql("RELEASE " + name);
  for (auto& [id, l] : lanes_) {
    if (!l.inTxn) continue;
    // The search runs from the back because SQLite takes the latest savepoint of a name. With [s1,
    // s2, s3] and s2, keep is 2 - 1 = 1: s2 is released, s3 goes with it, and [s1] remains.
    auto at = std::find(l.savepoints.rbegin(), l.savepoints.rend(), name);
    // a savepoint older than the lane releases all the lane took after joining
    size_t keep = at == l.savepoints.rend() ? 0 : static_cast<size_t>(l.savepoints.rend() - at) - 1;
    if (keep < l.savepoints.size()) sqlite3_exec(l.db, ("RELEASE " + l.savepoints[keep]).c_str(), nullptr, nullptr, nullptr);
    l.savepoints.resize(keep);
  }
}

// Returns false, with the lanes untouched, when the session's connection cannot roll back to the
// name. A lane that joined after that savepoint does not know it and goes back to its join point.
bool SessionImpl::txRollbackTo(const std::string& name) {
  if (sqlite3_exec(db_, ("ROLLBACK TO " + name).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  for (auto& [id, l] : lanes_) {
    if (!l.inTxn) continue;
    auto at = std::find(l.savepoints.rbegin(), l.savepoints.rend(), name);
    if (at == l.savepoints.rend()) {
      sqlite3_exec(l.db, "ROLLBACK TO lane_joined", nullptr, nullptr, nullptr);
      l.savepoints.clear();
    } else {
      sqlite3_exec(l.db, ("ROLLBACK TO " + name).c_str(), nullptr, nullptr, nullptr);
      // Rolling back to a savepoint keeps the savepoint itself, unlike a release: [s1, s2, s3]
      // rolled back to s2 leaves [s1, s2].
      l.savepoints.resize(static_cast<size_t>(l.savepoints.rend() - at));
    }
  }
  return true;
}

}  // namespace sqlstandin::engine
