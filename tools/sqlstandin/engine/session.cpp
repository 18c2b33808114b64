/*
 * Runs the SQLite side of one client session on an in-memory connection to which database files
 * are attached as names need them. FindTable resolves a name through tryAttach and loadCatalog, or
 * through a lane when the database cannot be attached; runPlan then fills the catalog views a plan
 * reads, prepares or reuses its statement and lets stepPlan bind variables and pass rows on. Init
 * has to succeed before anything else is called. While running_ is above zero nothing is attached
 * or detached, stmtSeq_ pins what the current statement uses, and replaced table definitions wait
 * in retired_ because callers hold plain pointers to them.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "lexer.h"
#include "parser.h"
#include "session_impl.h"

namespace sqlstandin::engine {

namespace {

// Reads the clock as nanoseconds since 1970 and splits them into a day number and a time of day.
// For local time the zone's offset is added first, so that the same division gives the local date:
// two hours east of UTC adds 7200 seconds.
std::string nowStoredImpl(bool utc) {
  auto now = std::chrono::system_clock::now();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (!utc) {
    time_t t = static_cast<time_t>(ns / 1000000000LL);
    struct tm lt;
    localtime_r(&t, &lt);
    ns += static_cast<int64_t>(lt.tm_gmtoff) * 1000000000LL;
  }
  const int64_t day = 86400LL * 1000000000LL;
  DateTimeParts p;
  // Whole days since 1970 are added to the number DaysFromCivil gives 1970-01-01, which moves the
  // count to the engine's own day numbering. The remainder of the division is the time of day.
  p.days = static_cast<int32_t>(ns / day + DaysFromCivil(1970, 1, 1));
  p.nanos = RoundNanosForType(ns % day, DateTime2T(7));
  return PartsToStored(p, TypeId::DateTime2);
}

}  // namespace

std::string NowStored(bool utc) { return nowStoredImpl(utc); }

namespace {

// Text and blobs are taken with their byte length, so zero bytes inside them survive. SQL NULL is
// handled by the default case.
Val columnVal(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return Val::I(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return Val::R(sqlite3_column_double(st, i));
    case SQLITE_TEXT:
      return Val::T(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i)));
    case SQLITE_BLOB:
      return Val::B(std::string(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i)));
    default: return Val::N();
  }
}

// The inverse of columnVal, with parameters counted from 1. SQLITE_TRANSIENT makes SQLite copy the
// bytes, since the value may change or go away before the statement is done with them.
void bindVal(sqlite3_stmt* st, int i, const Val& v) {
  switch (v.k) {
    case Val::Null: sqlite3_bind_null(st, i); break;
    case Val::Int: sqlite3_bind_int64(st, i, v.i); break;
    case Val::Real: sqlite3_bind_double(st, i, v.f); break;
    case Val::Text: sqlite3_bind_text(st, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
    case Val::Blob: sqlite3_bind_blob(st, i, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT); break;
  }
}

// Normalises a value read from SQLite into the storage form of its column type (SQLite may give
// a REAL for an integer expression that overflowed, or text for a number).
Val normalize(Val v, const SqlType& t) {
  if (v.null()) return v;
  if ((IsIntType(t.id) || IsExactNum(t.id)) && v.k == Val::Real) {
    // The limit lies just under 2^63, about 9.223e18, so the cast below stays within int64. A
    // value of 1e19 raises error 8115, while 2.7 is cut to 2.
    if (std::fabs(v.f) > 9.2e18) throw SqlError(8115, "Arithmetic overflow error converting expression to data type numeric.");
    return Val::I(static_cast<int64_t>(v.f));
  }
  // A whole number can come back as an integer even though the column is a float; 3 becomes 3.0 so
  // that the wire conversion gets the kind of value its type calls for.
  if ((t.id == TypeId::Float || t.id == TypeId::Real) && v.k == Val::Int) return Val::R(static_cast<double>(v.i));
  return v;
}

}  // namespace

// ================================================================ life

SessionImpl::SessionImpl(EngineImpl* engine, LoginInfo login, const LoginRequest& req)
    : engine_(engine), login_(std::move(login)), req_(req) {
  spid_ = engine_->nextSpid++;
}

SessionImpl::~SessionImpl() {
  engine_->ReleaseTempObjects(spid_, "");
  // Statements go first, because sqlite3_close_v2 keeps a connection alive while any of its
  // statements remain. The session's connection closes before the lanes, whose virtual tables it
  // holds.
  for (auto& [k, st] : stmtCache_) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
  // a lane's open transaction is rolled back with its connection
  for (auto& [id, l] : lanes_) sqlite3_close_v2(l.db);
}

// Opens the connection and enters the requested database. On failure it returns false with err
// filled in, and the number is 4060 in each of these cases.
bool SessionImpl::Init(const std::string& db, Message* err) {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    err->number = 4060;
    err->text = "Cannot open a connection.";
    return false;
  }
  sqlite3_busy_timeout(db_, 30000);
  language_ = FindLanguage(login_.language);
  RegisterFunctions(db_, this);
  // The module must be known to the connection before remoteTable can create its first virtual
  // table.
  RegisterRemoteModule(db_, this);
  sqlite3_exec(db_, "PRAGMA temp_store = MEMORY;", nullptr, nullptr, nullptr);
  // Passing -1 reads the limit without changing it. tryAttach compares the number of attached
  // databases with it.
  maxAttached_ = sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, -1);
  // Holds the identity counters of tables in the temp schema. NextIdentity takes the schema from
  // the front of a table's reference, so a temp table finds its counter here.
  sqlite3_exec(db_, "CREATE TEMP TABLE __tsql_identity(table_name TEXT PRIMARY KEY, next INTEGER)", nullptr, nullptr, nullptr);
  // FindVar reads frames_.back() without a check, so a frame must exist before the first name is
  // looked up.
  frames_.push_back(std::make_unique<Frame>());
  try {
    // An unknown database and one the login may not enter give the same message.
    if (!engine_->FindDatabase(db) || !hasDbAccess(db)) {
      err->number = 4060;
      err->severity = 11;
      err->text = fmt::format("Cannot open database \"{}\" requested by the login. The login failed.", db);
      return false;
    }
    DbCache& c = attach(db);
    // The current database takes the spelling stored by the engine, not the one the client sent.
    currentDb_ = c.info.name;
  } catch (const SqlError& e) {
    *err = e.msg;
    err->number = 4060;
    return false;
  }
  return true;
}

// Meant to be called from another thread. The flag is set first because sqlite3_interrupt affects
// just the statements running at that moment; between statements it is checkCancel that notices
// the flag.
void SessionImpl::Cancel() {
  cancelled_ = true;
  sqlite3_interrupt(db_);
  interruptLanes();
}

void SessionImpl::checkCancel() {
  if (cancelled_) throw Cancelled{};
}

// Counts the statements being stepped, under which nothing may be attached, detached or finalised.
struct RunningGuard {
  // Refers to the session's running_ counter. The destructor takes the count back also when a step
  // ends in an exception, without which later attaches would be refused.
  int& n;
  explicit RunningGuard(int& count) : n(count) { n++; }
  ~RunningGuard() { n--; }
};

void SessionImpl::execSql(const std::string& sql) {
  char* msg = nullptr;
  int rc;
  {
    // The statement counts as running while SQLite executes it, so callbacks it triggers, such as
    // connecting a virtual table, cannot attach a database or close an idle lane.
    RunningGuard g(running_);
    rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  }
  if (rc != SQLITE_OK) {
    // The message is copied before it is freed, and the copy is what mapSqliteError gets. An
    // interrupt becomes Cancelled here and not a SQL error.
    std::string m = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    if (rc == SQLITE_INTERRUPT) throw Cancelled{};
    throw mapSqliteError(rc, m);
  }
}

// Runs f so that it takes effect as a whole or not at all. Outside a transaction it gets one of
// its own; inside one it gets a savepoint, so a failing statement is undone while the earlier work
// of the transaction stays.
void SessionImpl::atomically(const std::function<void()>& f) {
  if (sqlite3_get_autocommit(db_)) {
    // a statement on its own takes the write lock at once, so that two writers queue up (busy
    // timeout) instead of failing when one upgrades a read lock
    txBegin("BEGIN IMMEDIATE");
    try {
      f();
      txCommit();
    } catch (...) {
      txRollback();
      forgetLostTemps();
      throw;
    }
    return;
  }
  // The growing number gives nested calls different names: s1 for the outer one, s2 for the one
  // inside it.
  std::string sp = fmt::format("s{}", ++savepointSeq_);
  txSavepoint(sp);
  try {
    f();
  } catch (...) {
    // Rolling back to a savepoint leaves it on the stack, so it is released as well. An error from
    // that release is dropped, so that the caller sees the exception that started all this.
    txRollbackTo(sp);
    try {
      txRelease(sp);
    } catch (...) {
    }
    forgetLostTemps();
    throw;
  }
  txRelease(sp);
}

// # tables that a rollback took away are forgotten.
void SessionImpl::forgetLostTemps() {
  // The map is compared with the temp schema itself, as SQLite has already undone the CREATE
  // TABLE. The engine's record is released before the entry is erased because the call uses the
  // entry's key.
  for (auto it = temps_.begin(); it != temps_.end();) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT 1 FROM temp.sqlite_master WHERE type = 'table' AND name = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, it->second->sqlName.c_str(), -1, SQLITE_TRANSIENT);
    bool exists = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (!exists) engine_->ReleaseTempObjects(spid_, it->first);
    it = exists ? std::next(it) : temps_.erase(it);
  }
}

// ================================================================ catalog

std::string SessionImpl::resolveDb(const Name& n, size_t tableIndex) {
  // The database stands two places before the table. For srv.db.dbo.t the table index is 3 and
  // part 1 is the database; an empty or absent part means the current database.
  if (tableIndex >= 2 && !n.parts[tableIndex - 2].empty()) return n.parts[tableIndex - 2];
  return currentDb_;
}

bool SessionImpl::DatabaseExists(const std::string& db) { return engine_->FindDatabase(db).has_value(); }

bool SessionImpl::DatabaseCs(const std::string& db) {
  auto info = engine_->FindDatabase(db);
  return info && info->cs();
}

// In a case-sensitive database a name finds its object only when written in the object's own case.
bool SessionImpl::namedAs(const TableDef& t, const std::string& schema, const std::string& name) {
  return !t.cs || (t.name == name && t.schema == schema);
}

// Null means that the database is unknown. One that exists but cannot be attached, or that the
// login may not enter, still raises an error.
SessionImpl::DbCache* SessionImpl::attachIfExists(const std::string& db) {
  if (!engine_->FindDatabase(db)) return nullptr;
  return &attach(db);
}

// For callers that need the database on the session's own connection, such as the catalog views.
// Table lookups use tryAttach and go through a lane instead of failing.
SessionImpl::DbCache& SessionImpl::attach(const std::string& db) {
  if (DbCache* c = tryAttach(db)) return *c;
  Fail(40000, fmt::format("The stand-in SQL Server cannot attach database '{}' here: one connection attaches at most {} databases, "
                          "and those that the running statement or the open transaction holds cannot be let go. Definitions and "
                          "catalog views of such a database are available outside the transaction.", db, maxAttached_), true);
}

// Null means that the database exists and is allowed, but cannot be attached now. An unknown name
// or a missing right raises an error instead, so a caller may take null as the sign to use a lane.
SessionImpl::DbCache* SessionImpl::tryAttach(const std::string& db) {
  std::string key = CiKey(db);
  auto it = dbs_.find(key);
  // A database that is already attached is just marked as used: the use count orders later
  // evictions and the pin protects it for the current statement.
  if (it != dbs_.end()) {
    it->second.lastUse = ++useCounter_;
    it->second.pinned = stmtSeq_;
    return &it->second;
  }
  auto info = engine_->FindDatabase(db);
  if (!info) Fail(911, fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.", db), true);
  if (!hasDbAccess(info->name))
    Fail(916, fmt::format("The server principal \"{}\" is not able to access the database \"{}\" under the current security context.",
                          login_.name, info->name), true);
  // nothing is attached or let go under a running statement (its prepared form would dangle)
  if (running_ > 0) return nullptr;
  // a database whose lane holds changes of the open transaction is only seen right through it
  if (auto l = lanes_.find(info->id); l != lanes_.end() && l->second.inTxn) return nullptr;
  if (static_cast<int>(dbs_.size()) >= maxAttached_) {
    // let go of the least recently used database that neither this statement nor the open
    // transaction holds (SQLite refuses to detach one the transaction has read or written)
    auto victim = dbs_.end();
    for (auto i = dbs_.begin(); i != dbs_.end(); ++i) {
      if (SameName(i->second.info.name, currentDb_) || i->second.pinned == stmtSeq_) continue;
      if (sqlite3_txn_state(db_, i->second.alias.c_str()) != SQLITE_TXN_NONE) continue;
      if (victim == dbs_.end() || i->second.lastUse < victim->second.lastUse) victim = i;
    }
    if (victim == dbs_.end()) return nullptr;
    // Cached statements may read the database that is about to go, and their compiled form refers
    // to it. The whole cache is cleared, since it does not record which databases a statement
    // uses.
    for (auto& [k, st] : stmtCache_) sqlite3_finalize(st);
    stmtCache_.clear();
    stmtLru_.clear();
    if (sqlite3_exec(db_, ("DETACH DATABASE " + victim->second.alias).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    // Callers may still hold pointers to this database's definitions, so they move to retired_
    // before the entry is erased.
    retire(victim->second);
    dbs_.erase(victim);
  }
  DbCache c;
  c.info = *info;
  // The alias is built from the id, such as d7, so it needs no quoting whatever characters the
  // database name contains.
  c.alias = fmt::format("d{}", info->id);
  std::string path = engine_->dir() + "/" + info->file;
  sqlite3_stmt* st = nullptr;
  // The path is bound as a parameter, so a quote in it needs no escaping. An alias cannot be
  // bound, which is why it is part of the text.
  sqlite3_prepare_v2(db_, ("ATTACH DATABASE ? AS " + c.alias).c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    std::string m = sqlite3_errmsg(db_);
    // SQLite can refuse to attach inside a transaction. That is no failure of the database, so
    // null sends the caller to a lane.
    if (m.find("within transaction") != std::string::npos) return nullptr;
    Fail(4060, fmt::format("Cannot open database \"{}\": {}", db, m), true);
  }
  // WAL keeps committed data safe at this level and spares an fsync per statement
  sqlite3_exec(db_, ("PRAGMA " + c.alias + ".synchronous = NORMAL").c_str(), nullptr, nullptr, nullptr);
  c.lastUse = ++useCounter_;
  c.pinned = stmtSeq_;
  return &dbs_.emplace(key, std::move(c)).first->second;
}

// Forces the catalogs to be read again at their next use. The databases stay attached; their table
// definitions are retired and the cached procedures dropped.
void SessionImpl::invalidate() {
  for (auto& [k, c] : dbs_) {
    c.loaded = false;
    retire(c);
  }
  procCache_.clear();
}

void SessionImpl::loadCatalog(DbCache& c) {
  // The shared generation is read before the query, so a schema change made by another session
  // during the read leaves c.gen behind and causes another load. While the number stays the same
  // the cached definitions are used.
  uint64_t gen = engine_->ddlGeneration.load();
  if (c.loaded && c.gen == gen) return;
  retire(c);
  sqlite3_stmt* st = nullptr;
  std::string sql = fmt::format("SELECT object_id, name, schema_name, definition, create_date FROM {}.__tsql_objects WHERE type = 'U'", c.alias);
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string m = sqlite3_errmsg(db_);
    sqlite3_finalize(st);
    Fail(40000, fmt::format("The catalog of database '{}' cannot be read: {}", c.info.name, m), true);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto t = std::make_shared<TableDef>(TableDefFromJson(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))));
    t->objectId = sqlite3_column_int64(st, 0);
    t->name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    t->schema = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    t->db = c.info.name;
    t->cs = c.info.cs();
    // Tables outside dbo carry their schema inside one quoted SQLite name. In database d7,
    // sales.Orders is referred to as d7 followed by the single name "sales.Orders", while
    // dbo.Orders is plainly "Orders".
    t->sqlName = SameName(t->schema, "dbo") ? t->name : t->schema + "." + t->name;
    t->sqlRef = c.alias + "." + QuoteId(t->sqlName);
    c.tables[CiKey(t->schema + "." + t->name)] = t;
  }
  sqlite3_finalize(st);
  c.loaded = true;
  c.gen = gen;
}

// Definitions already handed out stay alive until the statement that holds them has ended.
void SessionImpl::retire(DbCache& c) {
  for (auto& [k, t] : c.tables) retired_.push_back(t);
  c.tables.clear();
}

const TableDef* SessionImpl::findTempTable(const std::string& name) {
  auto it = temps_.find(CiKey(name));
  return it == temps_.end() ? nullptr : it->second.get();
}

// The first character decides where to look: # in the session's temp tables, @ in the variables of
// the current frame, anything else in a database. An unknown name gives null; a missing right
// raises an error.
const TableDef* SessionImpl::FindTable(const Name& n) {
  if (n.parts.empty() || n.parts.size() > 4) return nullptr;
  const std::string& name = n.last();
  if (name.empty()) return nullptr;
  if (name[0] == '#') {
    // A # table lives in tempdb, so a name may say tempdb..#t or leave the database out. With
    // another database in that place, as in sales..#t, nothing is found.
    if (n.parts.size() >= 3 && !n.parts[n.parts.size() - 3].empty() && !SameName(n.parts[n.parts.size() - 3], "tempdb"))
      return nullptr;
    return findTempTable(name);
  }
  if (name[0] == '@') {
    // A scalar variable is found too, but its table pointer is what is returned.
    const VarInfo* v = FindVar(name);
    return v ? v->table : nullptr;
  }
  size_t ti = n.parts.size() - 1;
  std::string db = resolveDb(n, ti);
  std::string schema = ti >= 1 && !n.parts[ti - 1].empty() ? n.parts[ti - 1] : "dbo";
  auto info = engine_->FindDatabase(db);
  if (!info) return nullptr;
  if (!hasDbAccess(info->name))
    Fail(916, fmt::format("The server principal \"{}\" is not able to access the database \"{}\" under the current security context.",
                          login_.name, info->name), true);
  DbCache* c = tryAttach(info->name);
  // No attachment is possible here, so the table is described through a virtual table over its
  // lane. The right to read is checked there as well.
  if (!c) return remoteTable(*info, schema, name);
  loadCatalog(*c);
  auto it = c->tables.find(CiKey(schema + "." + name));
  if (it == c->tables.end() || !namedAs(*it->second, schema, name)) return nullptr;
  // Read permission is checked at lookup, so a statement that names a table it may not read fails
  // before it is run.
  requireRead(*it->second);
  return it->second.get();
}

// Just the innermost frame is searched, so a procedure does not see the variables of its caller.
// Names are compared through CiKey.
const VarInfo* SessionImpl::FindVar(const std::string& name) {
  auto& f = *frames_.back();
  auto it = f.vars.find(CiKey(name));
  return it == f.vars.end() ? nullptr : &it->second;
}

// Gives the temp table that holds a catalog view's rows. For sys.objects of database 5 the name is
// __cv_5_sys_objects; the id keeps the same view of two databases apart within one statement.
std::string SessionImpl::ViewRef(const std::string& db, const ViewDef& v) {
  auto info = engine_->FindDatabase(db);
  std::string n = v.name;
  std::replace(n.begin(), n.end(), '.', '_');
  return fmt::format("temp.{}", QuoteId(fmt::format("__cv_{}_{}", info ? info->id : 0, n)));
}

// Registers an object in the database's catalog and returns the rowid of the new row as its object
// id. Both dates take the statement's time if one is set, so they match what GETDATE gives in that
// statement.
int64_t SessionImpl::newObjectId(DbCache& c, const std::string& name, const std::string& schema, const std::string& type,
                                 int64_t parent, const std::string& def) {
  sqlite3_stmt* st = nullptr;
  std::string sql = fmt::format(
      "INSERT INTO {}.__tsql_objects(name, schema_name, type, parent_id, definition, create_date, modify_date) VALUES (?, ?, ?, ?, ?, ?, ?)",
      c.alias);
  sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
  std::string now = stmtTime_.empty() ? NowStored() : stmtTime_;
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, type.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 4, parent);
  sqlite3_bind_text(st, 5, def.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 6, now.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 7, now.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw mapSqliteError(rc, sqlite3_errmsg(db_));
  return sqlite3_last_insert_rowid(db_);
}

// Writes the definition and modify_date of an existing object. It does not change ddlGeneration,
// which is what loadCatalog compares to find out that a cached catalog is old.
void SessionImpl::saveTableDef(DbCache& c, const TableDef& t) {
  sqlite3_stmt* st = nullptr;
  std::string sql = fmt::format("UPDATE {}.__tsql_objects SET definition = ?, modify_date = ? WHERE object_id = ?", c.alias);
  sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
  std::string def = TableDefToJson(t), now = NowStored();
  sqlite3_bind_text(st, 1, def.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, now.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 3, t.objectId);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw mapSqliteError(rc, sqlite3_errmsg(db_));
}

// ---------------------------------------------------------------- rights

bool SessionImpl::dbRole(const std::string& db, const std::string& role) {
  // A sysadmin counts as a member of each role, the denying ones included, so callers that test
  // db_denydatareader or db_denydatawriter have to let a sysadmin through beforehand.
  if (login_.sysadmin) return true;
  std::string prefix;
  sqlite3* h = catalogConn(db, &prefix);
  if (!h) return false;
  sqlite3_stmt* st = nullptr;
  // Membership is stored by the user's name in the database, so the login is first matched to its
  // principal and that name is then looked up among the role's members.
  std::string sql = fmt::format(
      "SELECT 1 FROM {0}.__tsql_role_members m JOIN {0}.__tsql_principals p ON p.name = m.member WHERE p.login = ? AND m.role = ?",
      prefix);
  sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, login_.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, role.c_str(), -1, SQLITE_TRANSIENT);
  bool yes = sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return yes;
}

int SessionImpl::objectGrant(const std::string& db, const std::string& schema, const std::string& name,
                             const std::string& permission) {
  auto it = dbs_.find(CiKey(db));
  if (it == dbs_.end()) return 0;
  sqlite3_stmt* st = nullptr;
  // Grants may name the bare object, "schema.object" or "SCHEMA::schema", and matches are
  // combined. COUNT tells no match from a grant, because MAX over no rows is NULL.
  std::string sql = fmt::format(
      "SELECT MAX(g.deny), COUNT(*) FROM {0}.__tsql_perms g JOIN {0}.__tsql_principals u ON u.name = g.principal "
      "WHERE u.login = ? AND upper(g.permission) = ? AND g.object IN ('', ?, ?, ?)",
      it->second.alias);
  sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
  std::string perm = UpperAscii(permission), qualified = schema + "." + name, onSchema = "SCHEMA::" + schema;
  sqlite3_bind_text(st, 1, login_.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, perm.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 4, qualified.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 5, onSchema.c_str(), -1, SQLITE_TRANSIENT);
  int r = 0;
  // One deny among several grants makes MAX(deny) nonzero, so the result is -1. Grants alone give
  // 1 and no match gives 0.
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 1) > 0) r = sqlite3_column_int(st, 0) ? -1 : 1;
  sqlite3_finalize(st);
  return r;
}

bool SessionImpl::hasDbAccess(const std::string& db) {
  if (login_.sysadmin) return true;
  // master and tempdb are open to any login. Other databases need a principal of type S that
  // belongs to the login.
  if (SameName(db, "master") || SameName(db, "tempdb")) return true;
  auto info = engine_->FindDatabase(db);
  if (!info) return false;
  // read the principals straight from the file: the database may not be attached yet
  sqlite3* h = nullptr;
  std::string path = engine_->dir() + "/" + info->file;
  bool yes = false;
  if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The connection is new and does not know tsql_ci. A query that compares columns declared with
    // it would fail to prepare, so it is registered first.
    sqlite3_create_collation(h, "tsql_ci", SQLITE_UTF8, nullptr,
                             [](void*, int na, const void* a, int nb, const void* b) {
                               return CiCompare(std::string_view(static_cast<const char*>(a), na),
                                                std::string_view(static_cast<const char*>(b), nb));
                             });
    sqlite3_busy_timeout(h, 30000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT 1 FROM __tsql_principals WHERE login = ? AND type = 'S'", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, login_.name.c_str(), -1, SQLITE_TRANSIENT);
      yes = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
  }
  // Closing comes after the if because a failed open may also leave a handle. Closing or
  // finalising a null pointer does nothing.
  sqlite3_close(h);
  return yes;
}

// True while a frame is running on behalf of chainDb: objects in that database's dbo schema are
// then used without the caller's own rights. A dbo object in another database, or another schema
// in this one, is not covered.
bool SessionImpl::chained(const std::string& db, const std::string& schema) const {
  return !frames_.empty() && !frames_.back()->chainDb.empty() && SameName(frames_.back()->chainDb, db) &&
         SameName(schema, "dbo");
}

void SessionImpl::requireRead(const TableDef& t) {
  // The exemptions come in order of cost: login flags and temporary tables, then the calling
  // frame, then the system databases. The role queries run last, and a db_owner returns before
  // denies are read.
  if (login_.sysadmin || t.temp || t.tableVar) return;
  if (chained(t.db, t.schema)) return;
  if (SameName(t.db, "master") || SameName(t.db, "tempdb")) return;
  if (dbRole(t.db, "db_owner")) return;
  if (dbRole(t.db, "db_denydatareader") || objectGrant(t.db, t.schema, t.name, "SELECT") < 0)
    Fail(229, fmt::format("The SELECT permission was denied on the object '{}', database '{}', schema '{}'.", t.name, t.db, t.schema));
}

void SessionImpl::requireWrite(const TableDef& t, const char* permission) {
  if (login_.sysadmin || t.temp || t.tableVar) return;
  if (chained(t.db, t.schema)) return;
  if (dbRole(t.db, "db_owner")) return;
  // A DENY, the login's own or db_denydatawriter's, wins over any GRANT.
  int own = objectGrant(t.db, t.schema, t.name, permission);
  // With own at 1 a grant suffices, with 0 the login must be in db_datawriter, and with -1 the
  // write is refused. db_denydatawriter refuses in each of the three cases.
  if (dbRole(t.db, "db_denydatawriter") || own < 0 || (own == 0 && !dbRole(t.db, "db_datawriter")))
    Fail(229, fmt::format("The {} permission was denied on the object '{}', database '{}', schema '{}'.", permission, t.name,
                          t.db, t.schema));
}

void SessionImpl::requireDdl(const std::string& db, const char* what) {
  if (login_.sysadmin) return;
  if (dbRole(db, "db_owner") || dbRole(db, "db_ddladmin")) return;
  Fail(262, fmt::format("{} permission denied in database '{}'.", what, db));
}

// A table this session knows (temporary, a table variable, or of an attached database).
const TableDef* SessionImpl::knownTable(const std::function<bool(const TableDef&)>& match) {
  // The first match wins, in the order temp tables, table variables, attached databases, lanes.
  // Catalogs are not loaded here, so a table that was not looked up before may not be found.
  for (auto& [k, t] : temps_)
    if (match(*t)) return t.get();
  for (auto& f : frames_)
    for (auto& t : f->tableVars)
      if (match(*t)) return t.get();
  for (auto& [k, c] : dbs_)
    for (auto& [tk, t] : c.tables)
      if (match(*t)) return t.get();
  for (auto& [k, l] : lanes_)
    for (auto& [tk, t] : l.tables)
      if (match(*t)) return t.get();
  return nullptr;
}

// ---------------------------------------------------------------- errors

SqlError SessionImpl::mapSqliteError(int rc, const std::string& m) {
  SqlError e(0, "");
  // Errors raised by the engine's own SQL functions travel encoded in the message text. They are
  // decoded first, because their SQLite code says nothing about the T-SQL error they carry.
  if (DecodeFunctionError(m.c_str(), &e)) return e;
  int base = rc & 0xff;
  // An interrupt is thrown and not returned, so a caller that writes "throw mapSqliteError" ends
  // up with Cancelled.
  if (base == SQLITE_INTERRUPT) throw Cancelled{};
  if (base == SQLITE_CONSTRAINT) {
    auto p = m.find("constraint failed: ");
    if (p != std::string::npos && (m.find("UNIQUE") != std::string::npos || m.find("PRIMARY KEY") != std::string::npos)) {
      // 19 is the length of "constraint failed: ", so rest starts at the first table name.
      std::string rest = m.substr(p + 19);
      // "table.col1, table.col2"
      std::vector<std::string> cols;
      std::string table;
      size_t i = 0;
      while (i < rest.size()) {
        size_t comma = rest.find(", ", i);
        std::string part = rest.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        // The last dot separates the column, because the table's own name can contain one:
        // "sales.Orders.Id" splits into table sales.Orders and column Id.
        auto dot = part.rfind('.');
        table = part.substr(0, dot);
        cols.push_back(part.substr(dot + 1));
        if (comma == std::string::npos) break;
        i = comma + 2;
      }
      const TableDef* td = knownTable([&](const TableDef& t) { return t.sqlName == table; });
      if (td) {
        for (auto& ix : td->indexes) {
          // SQLite names the columns but not the index, so the index is found by having the same
          // columns in the same order.
          if (ix.columns.size() != cols.size()) continue;
          bool same = true;
          for (size_t k = 0; k < cols.size(); k++)
            if (!SameName(ix.columns[k], cols[k])) same = false;
          if (!same) continue;
          std::string obj = td->temp ? td->name : td->schema + "." + td->name;
          // A primary key, or an index with an object id of its own, is a constraint and gives
          // 2627. A plain unique index gives 2601.
          if (ix.primaryKey || ix.objectId)
            return SqlError(2627, fmt::format("Violation of {} constraint '{}'. Cannot insert duplicate key in object '{}'.",
                                              ix.primaryKey ? "PRIMARY KEY" : "UNIQUE KEY", ix.name, obj));
          return SqlError(2601, fmt::format("Cannot insert duplicate key row in object '{}' with unique index '{}'.", obj, ix.name));
        }
        return SqlError(2627, fmt::format("Violation of PRIMARY KEY constraint. Cannot insert duplicate key in object '{}'.", td->name));
      }
      return SqlError(2627, "Violation of a PRIMARY KEY or UNIQUE constraint: cannot insert a duplicate key.");
    }
    if (m.find("NOT NULL") != std::string::npos)
      return SqlError(515, fmt::format("Cannot insert the value NULL into column '{}'; column does not allow nulls.", m.substr(m.rfind('.') + 1)));
    return SqlError(547, "The statement conflicted with a constraint: " + m);
  }
  if (base == SQLITE_BUSY || base == SQLITE_LOCKED) return SqlError(1222, "Lock request time out period exceeded.");
  // another connection made the same object between our check and our CREATE
  if (auto at = m.find("already exists"); at != std::string::npos) {
    // The object's name is taken from between the first pair of quotes, provided they open before
    // the words: 'table "Orders" already exists' gives Orders. Without quotes the name is left
    // empty.
    auto open = m.find_first_of("\"'");
    std::string name = open != std::string::npos && open < at ? m.substr(open + 1, m.find_first_of("\"'", open + 1) - open - 1) : "";
    return SqlError(2714, fmt::format("There is already an object named '{}' in the database.", name));
  }
  if (m.find("integer overflow") != std::string::npos)
    return SqlError(8115, "Arithmetic overflow error converting expression to data type bigint.");
  return SqlError(40000, "The stand-in SQL Server could not run the statement: " + m, 16, 1, true);
}

// ================================================================ plans

int64_t SessionImpl::runPlan(Plan& p, Sink* out, std::vector<std::vector<Val>>* rows) {
  // Runs a compiled plan and returns its row count. Rows go to out when the plan returns rows to
  // the client, or into rows when the caller wants them; with neither they are just counted.
  checkCancel();
  // SQLSTANDIN_TRACE=1 shows what each T-SQL statement was compiled to
  static const bool trace = std::getenv("SQLSTANDIN_TRACE") != nullptr;
  if (trace) fmt::print(stderr, "sqlstandin: {}\n", p.sql);
  // The views are filled before the statement is prepared, since it refers to their temp tables,
  // and before it runs, since filling them may have to attach a database.
  for (auto& [db, v] : p.views) fillView(db, *v, ViewRef(db, *v));
  sqlite3_stmt* st = nullptr;
  auto it = stmtCache_.find(p.sql);
  if (it != stmtCache_.end()) {
    st = it->second;
  } else {
    int rc = sqlite3_prepare_v2(db_, p.sql.c_str(), -1, &st, nullptr);
    if (rc != SQLITE_OK) {
      std::string m = sqlite3_errmsg(db_);
      sqlite3_finalize(st);
      throw mapSqliteError(rc, m + " [" + p.sql + "]");
    }
    // long statements (rows of literals) are rarely run twice: keep them out of the cache
    if (p.sql.size() > 8192) {
      // The statement belongs to this block, and the destructor finalises it also when stepPlan
      // throws.
      struct Once {
        sqlite3_stmt* st;
        ~Once() { sqlite3_finalize(st); }
      } once{st};
      return stepPlan(p, st, out, rows);
    }
    // A statement enters the cache once it has been prepared, so a failed one is not kept. From
    // here on the cache owns it and stepPlan must leave it reset.
    stmtCache_[p.sql] = st;
    stmtLru_.push_back(p.sql);
    // Statements leave in the order they came in, as a hit does not move its entry back. At 201
    // entries the oldest is finalised, unless it is the one about to run.
    if (stmtLru_.size() > 200) {
      auto old = stmtCache_.find(stmtLru_.front());
      if (old != stmtCache_.end() && old->second != st) {
        sqlite3_finalize(old->second);
        stmtCache_.erase(old);
      }
      stmtLru_.pop_front();
    }
  }
  return stepPlan(p, st, out, rows);
}

int64_t SessionImpl::stepPlan(Plan& p, sqlite3_stmt* st, Sink* out, std::vector<std::vector<Val>>* rows) {
  // A bulk plan runs the same statement once per row. Variables take the first parameters and the
  // row's values follow: with two variables and three values they are parameters 1 to 2 and 3 to
  // 5.
  if (!p.bulk.empty()) {
    int64_t total = 0;
    for (size_t r = 0; r < p.bulk.size(); r++) {
      sqlite3_reset(st);
      for (size_t i = 0; i < p.binds.size(); i++) {
        const VarInfo* v = FindVar(p.binds[i]);
        // A name that is not found in the current frame is bound as NULL.
        bindVal(st, static_cast<int>(i + 1), v ? v->value : Val::N());
      }
      const auto& row = p.bulk[r];
      for (size_t k = 0; k < row.size(); k++) bindVal(st, static_cast<int>(p.binds.size() + k + 1), row[k]);
      // The guard lasts for one pass of the loop, so running_ drops back between rows and also
      // when a row fails.
      RunningGuard running(running_);
      int rc = sqlite3_step(st);
      if (rc != SQLITE_DONE) {
        // The message is copied before the reset, which may change the connection's error state.
        // The reset also leaves the cached statement ready for its next use.
        std::string m = sqlite3_errmsg(db_);
        sqlite3_reset(st);
        if ((rc & 0xff) == SQLITE_INTERRUPT || cancelled_) throw Cancelled{};
        throw mapSqliteError(rc, m);
      }
      total += sqlite3_changes64(db_);
      // Looks for a cancel after rows 1024, 2048 and so on, so the test costs little on a long
      // insert.
      if ((r & 1023) == 1023) checkCancel();
    }
    sqlite3_reset(st);
    return total;
  }
  sqlite3_reset(st);
  // A cached statement still has the values of its last run, and a reset alone does not clear
  // them.
  sqlite3_clear_bindings(st);
  for (size_t i = 0; i < p.binds.size(); i++) {
    const VarInfo* v = FindVar(p.binds[i]);
    bindVal(st, static_cast<int>(i + 1), v ? v->value : Val::N());
  }
  int64_t n = 0;
  bool began = false;
  int cols = sqlite3_column_count(st);
  bool wantRows = p.returnsRows && out && cols > 0 && !p.columns.empty();
  if (wantRows) {
    out->BeginResult(p.columns);
    began = true;
  }
  std::vector<Value> wire;
  // Held for the whole loop, because functions called by the statement may look up tables. They
  // find running_ above zero and then use a lane in place of attaching.
  RunningGuard running(running_);
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      n++;
      if (wantRows) {
        wire.clear();
        // Values are normalised to the planned type before they go out, and SQLite columns beyond
        // the planned ones are not sent.
        for (int i = 0; i < cols && i < static_cast<int>(p.columns.size()); i++)
          wire.push_back(ToWire(normalize(columnVal(st, i), p.columns[i].type), p.columns[i].type));
        out->Row(wire);
        if ((n & 1023) == 0) checkCancel();
      } else if (rows) {
        std::vector<Val> r;
        for (int i = 0; i < cols; i++)
          r.push_back(i < static_cast<int>(p.columns.size()) ? normalize(columnVal(st, i), p.columns[i].type) : columnVal(st, i));
        rows->push_back(std::move(r));
      }
      continue;
    }
    if (rc == SQLITE_DONE) break;
    std::string m = sqlite3_errmsg(db_);
    sqlite3_reset(st);
    // A result that was begun is also ended on an error, so the sink is not left in the middle of
    // one.
    if (began) out->EndResult(n);
    if ((rc & 0xff) == SQLITE_INTERRUPT || cancelled_) throw Cancelled{};
    throw mapSqliteError(rc, m);
  }
  // A statement without result columns reports the rows it changed; one with columns reports the
  // rows it returned, so a SELECT of three rows gives 3.
  int64_t changes = cols == 0 ? sqlite3_changes64(db_) : n;
  sqlite3_reset(st);
  if (began) out->EndResult(n);
  return changes;
}

// Computes an expression by running it as a one-row plan, and so goes through the same binding and
// cache as other statements. No row gives NULL, and typeOut gets the type of the first column.
Val SessionImpl::evalScalar(const ExprP& e, const SqlType* target, SqlType* typeOut) {
  // constants need no trip through SQLite
  Plan p = CompileScalar(*this, e, target, false);
  std::vector<std::vector<Val>> rows;
  // The value is for the engine and not for the client, so it is collected in rows even though the
  // plan could have returned it.
  p.returnsRows = false;
  runPlan(p, nullptr, &rows);
  if (typeOut) *typeOut = p.columns[0].type;
  if (rows.empty()) return Val::N();
  return rows[0][0];
}

bool SessionImpl::evalCond(const ExprP& e) {
  Plan p = CompileScalar(*this, e, nullptr, true);
  std::vector<std::vector<Val>> rows;
  p.returnsRows = false;
  runPlan(p, nullptr, &rows);
  // The condition holds for a nonzero integer. NULL, which is T-SQL's unknown, counts as false, as
  // does an empty result.
  return !rows.empty() && rows[0][0].k == Val::Int && rows[0][0].i != 0;
}

// ================================================================ catalog views

void SessionImpl::fillView(const std::string& db, const ViewDef& v, const std::string& ref) {
  // The rows are gathered before the temp table is touched, since gathering them can attach a
  // database and run queries of its own.
  auto rows = viewRows(db, v);
  std::string cols;
  for (size_t i = 0; i < v.cols.size(); i++) {
    cols += (i ? ", " : "") + QuoteId(v.cols[i].name) + " " + StorageDecl(v.cols[i].type);
    if (IsTextType(v.cols[i].type.id)) cols += " COLLATE tsql_ci";
  }
  // the statement cache holds statements over these tables; they are re-filled, not re-created
  std::string name = ref.substr(5);
  sqlite3_stmt* chk = nullptr;
  // ref is "temp." plus a quoted name. Dropping five characters removes the schema, and dropping
  // the first and last of the remainder removes the quotes, which leaves the name as sqlite_master
  // stores it.
  sqlite3_prepare_v2(db_, ("SELECT 1 FROM temp.sqlite_master WHERE name = " + SqlLiteral(Val::T(name.substr(1, name.size() - 2)))).c_str(), -1, &chk, nullptr);
  bool exists = sqlite3_step(chk) == SQLITE_ROW;
  sqlite3_finalize(chk);
  if (!exists) execSql(fmt::format("CREATE TEMP TABLE {} ({})", name, cols));
  else execSql(fmt::format("DELETE FROM {}", ref));
  std::string ins = fmt::format("INSERT INTO {} VALUES (", ref);
  for (size_t i = 0; i < v.cols.size(); i++) ins += i ? ", ?" : "?";
  ins += ")";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db_, ins.c_str(), -1, &st, nullptr);
  for (auto& r : rows) {
    sqlite3_reset(st);
    // Values are matched to columns by position, and a row shorter than the view is filled up with
    // NULL.
    for (size_t i = 0; i < v.cols.size(); i++) bindVal(st, static_cast<int>(i + 1), i < r.size() ? r[i] : Val::N());
    sqlite3_step(st);
  }
  sqlite3_finalize(st);
}

// Gives the size in bytes that the catalog reports. Unicode text takes two bytes per character, so
// nvarchar(50) gives 100, and a negative length, used for max, gives -1.
static int maxLength(const SqlType& t) {
  if (IsTextType(t.id)) return t.length < 0 ? -1 : (IsUnicode(t.id) ? 2 * t.length : t.length);
  if (t.id == TypeId::Binary || t.id == TypeId::VarBinary) return t.length;
  switch (t.id) {
    case TypeId::Bit: case TypeId::TinyInt: return 1;
    case TypeId::SmallInt: return 2;
    case TypeId::Int: case TypeId::Real: case TypeId::SmallMoney: case TypeId::SmallDateTime: return 4;
    case TypeId::BigInt: case TypeId::Float: case TypeId::Money: case TypeId::DateTime: case TypeId::DateTime2: return 8;
    // The size of a decimal grows in steps with its precision: up to 9 digits take 5 bytes, up to
    // 19 take 9, up to 28 take 13 and more take 17. A decimal(19,4) therefore gives 9.
    case TypeId::Decimal: return t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17;
    case TypeId::Date: return 3;
    case TypeId::Time: return 5;
    case TypeId::DateTimeOffset: return 10;
    case TypeId::UniqueIdentifier: return 16;
    default: return 0;
  }
}

// Builds the rows of one catalog view. Values must stand in the order of v.cols, because fillView
// inserts them by position. A view without a branch here comes back empty.
std::vector<std::vector<Val>> SessionImpl::viewRows(const std::string& dbName, const ViewDef& v) {
  std::vector<std::vector<Val>> rows;
  auto T = [](const std::string& s) { return Val::T(s); };
  auto I = [](int64_t i) { return Val::I(i); };
  auto N = Val::N();
  const std::string coll = "SQL_Latin1_General_CP1_CI_AS";
  if (v.name == "sys.databases") {
    // Databases with ids up to 4 are the system ones and are shown with SIMPLE recovery, code 3;
    // the others show FULL, code 1.
    for (auto& d : engine_->Databases()) {
      rows.push_back({T(d.name), I(d.id), N, Val::B(std::string(1, '\x01')), T(d.created), I(160),
                      T(d.collation.empty() ? coll : d.collation), I(0), T("MULTI_USER"),
                      I(0), I(0), I(0), T("ONLINE"), I(d.id <= 4 ? 3 : 1), T(d.id <= 4 ? "SIMPLE" : "FULL")});
    }
    return rows;
  }
  if (v.name == "sys.types") {
    // sysname shares its system type id with the type it is based on, so its user type id is set
    // to 256 to tell the two apart.
    for (auto& t : SysTypes())
      rows.push_back({T(t.name), I(t.id), I(std::string(t.name) == "sysname" ? 256 : t.id), I(4), I(t.maxLength), I(t.precision),
                      I(t.scale), IsTextType(MakeType(t.name, {}, true).value_or(IntT()).id) ? T(coll) : N, I(1), I(0), I(0)});
    return rows;
  }
  if (v.name == "sys.schemas") {
    // These four ids are repeated in SCHEMA_NAME and SCHEMA_ID and have to agree with them. User
    // schemas follow with their own ids, owned by principal 1, dbo.
    rows = {{T("dbo"), I(1), I(1)}, {T("guest"), I(2), I(2)}, {T("INFORMATION_SCHEMA"), I(3), I(3)}, {T("sys"), I(4), I(4)}};
    if (!SameName(dbName, "tempdb"))
      for (const auto& [id, name] : userSchemas(attach(dbName))) rows.push_back({T(name), I(id), I(1)});
    return rows;
  }
  if (v.name == "sys.server_principals" || v.name == "sys.sql_logins") {
    // Two views share this branch: sys.server_principals has more columns and also lists the
    // roles, while sys.sql_logins has the logins alone.
    bool full = v.name == "sys.server_principals";
    if (full) {
      rows.push_back({T("public"), I(2), N, T("R"), T("SERVER_ROLE"), I(0), T(""), N});
      rows.push_back({T("sysadmin"), I(3), N, T("R"), T("SERVER_ROLE"), I(0), T(""), N});
    }
    for (auto& l : engine_->Logins()) {
      if (full) rows.push_back({T(l.name), I(l.id), Val::B(std::to_string(l.id)), T("S"), T("SQL_LOGIN"), I(l.disabled), T(l.created), T(l.defaultDb)});
      else rows.push_back({T(l.name), I(l.id), T("S"), T("SQL_LOGIN"), I(l.disabled), T(l.defaultDb)});
    }
    return rows;
  }
  if (v.name == "sys.server_role_members") {
    // 3 is the principal id that sysadmin has in sys.server_principals, so the two views can be
    // joined.
    for (auto& l : engine_->Logins())
      if (l.sysadmin) rows.push_back({I(3), I(l.id)});
    return rows;
  }
  // per-database views
  bool tempdb = SameName(dbName, "tempdb");
  // The views from here on read the database through the session's own connection, so attach
  // raises an error if that is not possible.
  DbCache& c = attach(dbName);
  loadCatalog(c);
  std::vector<const TableDef*> tables;
  for (auto& [k, t] : c.tables) tables.push_back(t.get());
  // The session's # tables are kept in temps_ and are added when the view belongs to tempdb.
  if (tempdb)
    for (auto& [k, t] : temps_) tables.push_back(t.get());
  struct Obj {
    int64_t id;
    std::string name, schema, type, created, modified, def;
    int64_t parent;
  };
  std::vector<Obj> objs;
  {
    sqlite3_stmt* st = nullptr;
    std::string sql = fmt::format("SELECT object_id, name, schema_name, type, create_date, modify_date, parent_id, definition FROM {}.__tsql_objects WHERE type <> 'X'", c.alias);
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto col = [&](int i) {
        auto* p = sqlite3_column_text(st, i);
        return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
      };
      objs.push_back({sqlite3_column_int64(st, 0), col(1), col(2), col(3), col(4), col(5), col(7), sqlite3_column_int64(st, 6)});
    }
    sqlite3_finalize(st);
  }
  if (tempdb)
    for (auto& [k, t] : temps_) objs.push_back({t->objectId, t->name, "dbo", "U", t->created, t->created, "", 0});
  auto typeDesc = [](const std::string& t) {
    if (t == "U") return "USER_TABLE";
    if (t == "P") return "SQL_STORED_PROCEDURE";
    if (t == "PK") return "PRIMARY_KEY_CONSTRAINT";
    if (t == "UQ") return "UNIQUE_CONSTRAINT";
    if (t == "D") return "DEFAULT_CONSTRAINT";
    return "UNKNOWN";
  };
  std::map<std::string, int64_t> schemaIds;
  for (const auto& [id, name] : userSchemas(c)) schemaIds[CiKey(name)] = id;
  auto schemaId = [&](const std::string& s) -> int64_t {
    if (SameName(s, "dbo")) return 1;
    auto it = schemaIds.find(CiKey(s));
    // A schema name without an id of its own is reported as 1, dbo.
    return it == schemaIds.end() ? 1 : it->second;
  };
  if (v.name == "sys.objects" || v.name == "sys.tables" || v.name == "sys.procedures") {
    for (auto& o : objs) {
      // Index and schema entries share the __tsql_objects table but are not listed as objects.
      if (o.type == "IX" || o.type == "SCH") continue;
      if (v.name == "sys.tables" && o.type != "U") continue;
      if (v.name == "sys.procedures" && o.type != "P") continue;
      // SQL Server's type column is two characters wide, so "U" becomes "U " while "PK" stays as
      // it is.
      std::string t = o.type.size() == 1 ? o.type + " " : o.type;
      rows.push_back({T(o.name), I(o.id), N, I(schemaId(o.schema)), I(o.parent), T(t), T(typeDesc(o.type)), T(o.created),
                      T(o.modified), I(0)});
    }
    return rows;
  }
  if (v.name == "sys.sql_modules") {
    for (auto& o : objs)
      if (o.type == "P") {
        // An encrypted procedure shows NULL for its text. The option is recognised by searching
        // the stored definition, in upper case, for the words.
        bool enc = UpperAscii(o.def).find("WITH ENCRYPTION") != std::string::npos;
        rows.push_back({I(o.id), enc ? N : T(o.def)});
      }
    return rows;
  }
  if (v.name == "sys.columns") {
    for (auto* t : tables)
      for (size_t i = 0; i < t->cols.size(); i++) {
        auto& col = t->cols[i];
        rows.push_back({I(t->objectId), T(col.name), I(static_cast<int64_t>(i + 1)), I(SystemTypeId(col.type.id)),
                        I(SystemTypeId(col.type.id)), I(maxLength(col.type)), I(col.type.precision), I(col.type.scale),
                        IsTextType(col.type.id) ? T(coll) : N, I(col.nullable), I(col.identity), I(0)});
      }
    return rows;
  }
  if (v.name == "sys.partitions") {
    for (auto* t : tables) {
      int64_t count = 0;
      sqlite3_stmt* st = nullptr;
      // Rows are really counted, one query per table. If the query fails, the count stays 0.
      if (sqlite3_prepare_v2(db_, ("SELECT count(*) FROM " + t->sqlRef).c_str(), -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        count = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      bool clustered = false;
      for (auto& ix : t->indexes)
        if (ix.primaryKey) clustered = true;
      // The ids are derived from the table: object 10 gets 655360. The index id is 1 for a table
      // with a primary key and 0 for a heap, as in sys.indexes.
      rows.push_back({I(t->objectId * 65536), I(t->objectId), I(clustered ? 1 : 0), I(1), I(t->objectId * 65536), I(count), I(0), T("NONE")});
    }
    return rows;
  }
  if (v.name == "sys.indexes") {
    for (auto* t : tables) {
      bool clustered = false;
      for (auto& ix : t->indexes)
        if (ix.primaryKey) clustered = true;
      // A table without a primary key is a heap and gets an extra row with index id 0 and no name.
      if (!clustered) rows.push_back({I(t->objectId), N, I(0), I(0), T("HEAP"), I(0), I(0), I(0), I(0), I(0)});
      int id = 2;
      for (auto& ix : t->indexes) {
        // The primary key takes id 1 and the other indexes count from 2, so a key and two indexes
        // get 1, 2 and 3 wherever the key stands in the list.
        int iid = ix.primaryKey ? 1 : id++;
        rows.push_back({I(t->objectId), T(ix.name), I(iid), I(ix.primaryKey ? 1 : 2), T(ix.primaryKey ? "CLUSTERED" : "NONCLUSTERED"),
                        I(ix.unique || ix.primaryKey), I(ix.primaryKey), I(!ix.primaryKey && ix.objectId != 0), I(0), I(0)});
      }
    }
    return rows;
  }
  if (v.name == "sys.database_principals" || v.name == "sys.database_role_members") {
    // The built-in principals come first with fixed ids. Users follow with their principal_id plus
    // 4, which keeps them clear of ids 0 to 4; USER_ID adds the same 4.
    std::vector<std::tuple<int64_t, std::string, std::string>> ps = {
        {0, "public", "R"}, {1, "dbo", "S"}, {2, "guest", "S"}, {3, "INFORMATION_SCHEMA", "S"}, {4, "sys", "S"},
        {16384, "db_owner", "R"}, {16385, "db_accessadmin", "R"}, {16386, "db_securityadmin", "R"},
        {16387, "db_ddladmin", "R"}, {16389, "db_backupoperator", "R"}, {16390, "db_datareader", "R"},
        {16391, "db_datawriter", "R"}, {16392, "db_denydatareader", "R"}, {16393, "db_denydatawriter", "R"}};
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, fmt::format("SELECT principal_id, name, type, create_date FROM {}.__tsql_principals", c.alias).c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      ps.emplace_back(sqlite3_column_int64(st, 0) + 4, reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    sqlite3_finalize(st);
    if (v.name == "sys.database_principals") {
      for (auto& [id, n, t] : ps)
        rows.push_back({T(n), I(id), T(t), T(t == "R" ? "DATABASE_ROLE" : "SQL_USER"), t == "S" ? T("dbo") : N, T(c.info.created), N});
      return rows;
    }
    sqlite3_prepare_v2(db_, fmt::format("SELECT role, member FROM {}.__tsql_role_members", c.alias).c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string role = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      std::string member = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      // Membership is stored by name while the view shows ids, so both names are looked up in ps.
      // A name that is not there gives -1.
      int64_t rid = -1, mid = -1;
      for (auto& [id, n, t] : ps) {
        if (SameName(n, role)) rid = id;
        if (SameName(n, member)) mid = id;
      }
      rows.push_back({I(rid), I(mid)});
    }
    sqlite3_finalize(st);
    return rows;
  }
  if (v.name == "INFORMATION_SCHEMA.TABLES") {
    for (auto* t : tables) rows.push_back({T(c.info.name), T(t->temp ? "dbo" : t->schema), T(t->name), T("BASE TABLE")});
    return rows;
  }
  if (v.name == "INFORMATION_SCHEMA.COLUMNS") {
    for (auto* t : tables)
      for (size_t i = 0; i < t->cols.size(); i++) {
        auto& col = t->cols[i];
        const SqlType& ty = col.type;
        bool text = IsTextType(ty.id);
        // This length counts characters and the next one bytes: nvarchar(50) gives 50 and 100. The
        // value -1 for max is kept in both.
        Val charMax = text || ty.id == TypeId::VarBinary || ty.id == TypeId::Binary ? I(ty.length) : N;
        Val octets = text ? I(ty.length < 0 ? -1 : IsUnicode(ty.id) ? 2 * ty.length : ty.length) : N;
        bool num = IsNumType(ty.id) && ty.id != TypeId::Bit;
        // Types without a stored precision get the number of digits they can hold: 10 for int, 19
        // for bigint, 5 for smallint and 3 for what is left.
        Val prec = num ? I(ty.precision ? ty.precision : (ty.id == TypeId::Int ? 10 : ty.id == TypeId::BigInt ? 19 : ty.id == TypeId::SmallInt ? 5 : 3)) : N;
        Val radix = num ? I(ty.id == TypeId::Float || ty.id == TypeId::Real ? 2 : 10) : N;
        Val scale = num && ty.id != TypeId::Float && ty.id != TypeId::Real ? I(ty.scale) : N;
        // Fractional digits are fixed for some types: none for date and smalldatetime, 3 for
        // datetime. The others carry them in their scale.
        Val dtp = IsDateType(ty.id) ? I(ty.id == TypeId::Date ? 0 : ty.id == TypeId::DateTime ? 3 : ty.id == TypeId::SmallDateTime ? 0 : ty.scale) : N;
        std::string dflt = col.defaultSql.empty() ? "" : "(" + col.defaultSql + ")";
        std::string dt = BaseTypeName(ty.id);
        if (ty.id == TypeId::Decimal) dt = "decimal";
        rows.push_back({T(c.info.name), T(t->temp ? "dbo" : t->schema), T(t->name), T(col.name), I(static_cast<int64_t>(i + 1)),
                        dflt.empty() ? N : T(dflt), T(col.nullable ? "YES" : "NO"), T(dt), charMax, octets, prec, radix, scale, dtp,
                        text ? T(coll) : N});
      }
    return rows;
  }
  if (v.name == "INFORMATION_SCHEMA.ROUTINES") {
    for (auto& o : objs)
      if (o.type == "P") rows.push_back({T(c.info.name), T(o.schema), T(o.name), T("PROCEDURE"), T(o.created), T(o.modified)});
    return rows;
  }
  return rows;
}

// ================================================================ session functions

Val SessionImpl::lookupObjectId(const std::string& nameText, const std::string& type) {
  std::vector<Token> toks;
  // Text that cannot be read as a name gives NULL and not an error, as do names with foreign
  // tokens or too many parts.
  try {
    toks = Lex(nameText);
  } catch (const SqlError&) {
    return Val::N();
  }
  Name n;
  // Says whether a part may come next. In "db..t" the second dot arrives while one is still
  // expected, so an empty part is added and the result is db, empty, t. Two names without a dot
  // between them give NULL.
  bool expectPart = true;
  for (auto& t : toks) {
    if (t.kind == Tok::End) break;
    if (t.kind == Tok::Op && t.text == ".") {
      if (expectPart) n.parts.push_back("");
      expectPart = true;
      continue;
    }
    if (t.kind != Tok::Ident && t.kind != Tok::QIdent) return Val::N();
    if (!expectPart) return Val::N();
    n.parts.push_back(t.text);
    expectPart = false;
  }
  if (n.parts.empty() || n.parts.size() > 3 || n.last().empty()) return Val::N();
  std::string ty = UpperAscii(type);
  while (!ty.empty() && ty.back() == ' ') ty.pop_back();
  const std::string& name = n.last();
  if (name[0] == '#') {
    if (ty.empty() || ty == "U") {
      if (auto* t = findTempTable(name)) return Val::I(t->objectId);
    }
    // Temp procedures have no catalog row, so an id is made from the hash of the name, between
    // -100999 and -1000. The negative range keeps it apart from rowids, and it is the same each
    // time for one name within a run.
    if (ty.empty() || ty == "P")
      if (tempProcs_.count(CiKey(name))) return Val::I(-1000 - static_cast<int64_t>(std::hash<std::string>{}(CiKey(name)) % 100000));
    return Val::N();
  }
  size_t ti = n.parts.size() - 1;
  std::string db = resolveDb(n, ti);
  std::string schema = ti >= 1 && !n.parts[ti - 1].empty() ? n.parts[ti - 1] : "dbo";
  auto dbInfo = engine_->FindDatabase(db);
  if (!dbInfo || !hasDbAccess(db)) return Val::N();
  std::string prefix;
  // The function can be called while a statement runs, when attaching is not possible, so the
  // catalog is read through whichever connection already reaches it or through a lane.
  sqlite3* h = catalogConn(db, &prefix);
  if (!h) return Val::N();
  sqlite3_stmt* st = nullptr;
  // Names of a case-sensitive database match only in their own case.
  std::string sql = fmt::format("SELECT object_id, type FROM {}.__tsql_objects WHERE name = ? AND schema_name = ? AND type <> 'IX'{}",
                                prefix, dbInfo->cs() ? " AND name = ? COLLATE BINARY AND schema_name = ? COLLATE BINARY" : "");
  sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
  if (dbInfo->cs()) {
    sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, schema.c_str(), -1, SQLITE_TRANSIENT);
  }
  Val r = Val::N();
  // Objects of different types are compared with the wanted type one by one. Without a type the
  // first row is taken.
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string t = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    if (ty.empty() || ty == t) {
      r = Val::I(sqlite3_column_int64(st, 0));
      break;
    }
  }
  sqlite3_finalize(st);
  return r;
}

Val SessionImpl::SessionFunction(std::string_view fname, const std::vector<Val>& a) {
  // Answers functions and @@ variables that depend on the session or server. The comparisons are
  // exact, so the name must arrive in upper case; one that matches nothing raises error 195.
  std::string n(fname);
  // Reads an argument as text. An integer is written out in digits, and a missing argument, a NULL
  // or another kind gives an empty string; has is there to tell NULL or missing apart.
  auto txt = [&](size_t i) { return i < a.size() && a[i].k == Val::Text ? a[i].s : i < a.size() && a[i].k == Val::Int ? std::to_string(a[i].i) : std::string(); };
  auto has = [&](size_t i) { return i < a.size() && !a[i].null(); };
  if (n == "GETDATE") {
    // one value per statement, as SQL Server evaluates it once
    if (stmtTime_.empty()) stmtTime_ = NowStored();
    DateTimeParts p;
    StoredToParts(stmtTime_, TypeId::DateTime2, &p);
    p.nanos = RoundNanosForType(p.nanos, DateTimeT());
    // Rounding to the coarser steps of datetime can reach a full day: 23:59:59.999 goes up to
    // 24:00:00, which is written as midnight of the next day.
    if (p.nanos >= 86400LL * 1000000000LL) {
      p.nanos -= 86400LL * 1000000000LL;
      p.days++;
    }
    return Val::T(PartsToStored(p, TypeId::DateTime));
  }
  if (n == "SYSDATETIME") {
    // Shares its time with GETDATE, so both show the same moment within a statement, here with all
    // seven decimals.
    if (stmtTime_.empty()) stmtTime_ = NowStored();
    return Val::T(stmtTime_);
  }
  if (n == "GETUTCDATE" || n == "SYSUTCDATETIME") return Val::T(NowStored(true));
  if (n == "SYSDATETIMEOFFSET") {
    std::string s = NowStored();
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    // The offset is kept in minutes and its sign printed apart: -210 becomes "-03:30". Without the
    // sign of its own, half an hour west would lose its minus, because its hour part is 0.
    int off = static_cast<int>(lt.tm_gmtoff / 60);
    return Val::T(s + fmt::format(" {}{:02}:{:02}", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60));
  }
  if (n == "@@ROWCOUNT") return Val::I(rowcount_);
  if (n == "@@TRANCOUNT") return Val::I(tranCount_);
  if (n == "@@ERROR") return Val::I(lastError_);
  if (n == "@@FETCH_STATUS") return Val::I(fetchStatus_);
  if (n == "@@SPID") return Val::I(spid_);
  if (n == "@@NESTLEVEL") return Val::I(nestLevel_);
  if (n == "@@SERVERNAME") return Val::T(engine_->ServerName());
  if (n == "@@SERVICENAME") return Val::T("MSSQLSERVER");
  if (n == "@@VERSION")
    return Val::T("Microsoft SQL Server 2022 (RTM) - " + engine_->ProductVersion() +
                  " (X64) stand-in over SQLite " + std::string(sqlite3_libversion()) + " Developer Edition (64-bit) on Linux");
  if (n == "@@LANGUAGE") return Val::T(SessionLanguage().name);
  if (n == "@@DATEFIRST") return Val::I(SessionLanguage().dateFirst);
  if (n == "@@MAX_PRECISION") return Val::I(38);
  if (n == "@@PROCID" || n == "@@OPTIONS") return Val::I(0);
  if (n == "@@TEXTSIZE") return Val::I(2147483647);
  if (n == "@@LOCK_TIMEOUT") return Val::I(-1);
  if (n == "@@MAX_CONNECTIONS") return Val::I(32767);
  // Both names return the value that NextIdentity last stored, or NULL while hasIdentity_ is
  // false.
  if (n == "SCOPE_IDENTITY" || n == "@@IDENTITY") return hasIdentity_ ? Val::I(scopeIdentity_) : Val::N();
  if (n == "DB_NAME") {
    if (!has(0)) return Val::T(currentDb_);
    auto d = engine_->DatabaseById(static_cast<int>(a[0].k == Val::Int ? a[0].i : std::atoi(a[0].s.c_str())));
    return d ? Val::T(d->name) : Val::N();
  }
  if (n == "DB_ID") {
    auto d = engine_->FindDatabase(has(0) ? txt(0) : currentDb_);
    return d ? Val::I(d->id) : Val::N();
  }
  if (n == "OBJECT_ID") return has(0) ? lookupObjectId(txt(0), has(1) ? txt(1) : "") : Val::N();
  if (n == "OBJECT_NAME" || n == "OBJECT_SCHEMA_NAME") {
    if (!has(0)) return Val::N();
    int64_t id = a[0].i;
    std::string db = currentDb_;
    if (has(1)) {
      auto d = engine_->DatabaseById(static_cast<int>(a[1].i));
      if (!d) return Val::N();
      db = d->name;
    }
    // Temp tables are searched first, since their ids are held by the session and not by the
    // database's catalog.
    for (auto& [k, t] : temps_)
      if (t->objectId == id) return Val::T(n == "OBJECT_NAME" ? t->name : "dbo");
    if (!hasDbAccess(db)) return Val::N();
    std::string prefix;
    sqlite3* h = catalogConn(db, &prefix);
    if (!h) return Val::N();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, fmt::format("SELECT name, schema_name FROM {}.__tsql_objects WHERE object_id = ?", prefix).c_str(), -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, id);
    Val r = Val::N();
    if (sqlite3_step(st) == SQLITE_ROW) r = Val::T(reinterpret_cast<const char*>(sqlite3_column_text(st, n == "OBJECT_NAME" ? 0 : 1)));
    sqlite3_finalize(st);
    return r;
  }
  if (n == "COL_LENGTH") {
    if (!has(0) || !has(1)) return Val::N();
    // Checks that the name is a table that exists and gives its id. Temp tables are then found by
    // that id, others through FindTable.
    Val id = lookupObjectId(txt(0), "U");
    if (id.null()) return Val::N();
    Name nm;
    // find the table again through the id
    for (auto& [k, t] : temps_)
      if (t->objectId == id.i) {
        auto* c = t->Col(txt(1));
        return c ? Val::I(maxLength(c->type)) : Val::N();
      }
    std::vector<Token> toks = Lex(txt(0));
    for (auto& t : toks)
      if (t.kind == Tok::Ident || t.kind == Tok::QIdent) nm.parts.push_back(t.text);
      else if (t.kind == Tok::Op && t.text == "." && (nm.parts.empty())) nm.parts.push_back("");
    // More than a name and the end token means a qualified name. It is read again with its empty
    // parts, because FindTable counts places from the right: "db..t" must become three parts, not
    // two.
    if (toks.size() > 2) {
      // rebuild with empty parts for db..t
      nm.parts.clear();
      bool expect = true;
      for (auto& t : toks) {
        if (t.kind == Tok::End) break;
        if (t.kind == Tok::Op) {
          if (expect) nm.parts.push_back("");
          expect = true;
        } else {
          nm.parts.push_back(t.text);
          expect = false;
        }
      }
    }
    // This lookup also applies the read permission, and under a running statement it may return a
    // definition from a lane, which is enough to measure a column.
    const TableDef* td = FindTable(nm);
    if (!td) return Val::N();
    auto* c = td->Col(txt(1));
    return c ? Val::I(maxLength(c->type)) : Val::N();
  }
  if (n == "SCHEMA_NAME") {
    if (!has(0)) return Val::T("dbo");
    int64_t id = a[0].i;
    // The same four fixed ids as in sys.schemas; other ids are looked up among the user schemas of
    // the current database.
    if (id >= 1 && id <= 4) return Val::T(id == 1 ? "dbo" : id == 2 ? "guest" : id == 3 ? "INFORMATION_SCHEMA" : "sys");
    if (DbCache* c = attachIfExists(currentDb_))
      for (const auto& [sid, name] : userSchemas(*c))
        if (sid == id) return Val::T(name);
    return Val::N();
  }
  if (n == "SCHEMA_ID") {
    std::string s = has(0) ? txt(0) : "dbo";
    if (SameName(s, "dbo")) return Val::I(1);
    if (SameName(s, "guest")) return Val::I(2);
    if (SameName(s, "INFORMATION_SCHEMA")) return Val::I(3);
    if (SameName(s, "sys")) return Val::I(4);
    if (DbCache* c = attachIfExists(currentDb_))
      for (const auto& [sid, name] : userSchemas(*c))
        if (SameName(name, s)) return Val::I(sid);
    return Val::N();
  }
  if (n == "SUSER_SNAME" || n == "SUSER_NAME" || n == "ORIGINAL_LOGIN") {
    if (has(0)) {
      if (a[0].k == Val::Int) {
        auto l = engine_->LoginById(static_cast<int>(a[0].i));
        return l ? Val::T(l->name) : Val::N();
      }
      auto l = engine_->FindLogin(std::string(a[0].s));
      return l ? Val::T(l->name) : Val::N();
    }
    return Val::T(login_.name);
  }
  if (n == "SUSER_ID") {
    if (!has(0)) return Val::I(login_.id);
    auto l = engine_->FindLogin(txt(0));
    return l ? Val::I(l->id) : Val::N();
  }
  if (n == "SUSER_SID") {
    auto l = has(0) ? engine_->FindLogin(txt(0)) : std::optional<LoginInfo>(login_);
    // The SID is made of the login id's digits as bytes. sys.server_principals builds it the same
    // way, so the two can be compared.
    return l ? Val::B(std::to_string(l->id)) : Val::N();
  }
  if (n == "USER_NAME" || n == "USER_ID" || n == "DATABASE_PRINCIPAL_ID") {
    std::string prefix;
    sqlite3* h = catalogConn(currentDb_, &prefix);
    if (!h) return Val::N();
    if (n == "USER_NAME" && !has(0)) {
      if (login_.sysadmin) return Val::T("dbo");
    }
    if ((n == "USER_ID" || n == "DATABASE_PRINCIPAL_ID") && !has(0) && login_.sysadmin) return Val::I(1);
    std::string who = has(0) && a[0].k == Val::Text ? a[0].s : "";
    if (has(0) && a[0].k == Val::Text) {
      if (SameName(who, "dbo")) return n == "USER_NAME" ? Val::T("dbo") : Val::I(1);
      if (SameName(who, "guest")) return n == "USER_NAME" ? Val::T("guest") : Val::I(2);
    }
    sqlite3_stmt* st = nullptr;
    // Each of the three queries has one parameter: an id, a user name or, without an argument, the
    // session's login. Ids carry the same offset of 4 as sys.database_principals, so they can be
    // joined.
    std::string sql = has(0) ? (a[0].k == Val::Int ? fmt::format("SELECT principal_id + 4, name FROM {}.__tsql_principals WHERE principal_id + 4 = ?", prefix)
                                                   : fmt::format("SELECT principal_id + 4, name FROM {}.__tsql_principals WHERE name = ?", prefix))
                             : fmt::format("SELECT principal_id + 4, name FROM {}.__tsql_principals WHERE login = ?", prefix);
    sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
    if (has(0)) bindVal(st, 1, a[0]);
    else sqlite3_bind_text(st, 1, login_.name.c_str(), -1, SQLITE_TRANSIENT);
    Val r = Val::N();
    if (sqlite3_step(st) == SQLITE_ROW)
      r = n == "USER_NAME" ? Val::T(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) : Val::I(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    // A login that has no user in the current database acts as guest.
    if (r.null() && !has(0) && n == "USER_NAME") return Val::T("guest");
    return r;
  }
  if (n == "IS_SRVROLEMEMBER") {
    std::string role = Utf8Lower(txt(0));
    std::optional<LoginInfo> l = has(1) ? engine_->FindLogin(txt(1)) : std::optional<LoginInfo>(login_);
    if (!l) return Val::N();
    if (role == "sysadmin") return Val::I(l->sysadmin ? 1 : 0);
    if (role == "public") return Val::I(1);
    // Membership in these server roles is not recorded, so a sysadmin counts as a member and
    // others do not. A role that is not known gives NULL.
    static const std::set<std::string> roles = {"serveradmin", "securityadmin", "processadmin", "setupadmin", "bulkadmin", "diskadmin", "dbcreator"};
    if (roles.count(role)) return Val::I(l->sysadmin ? 1 : 0);
    return Val::N();
  }
  if (n == "IS_MEMBER" || n == "IS_ROLEMEMBER") {
    std::string role = txt(0);
    if (SameName(role, "public")) return Val::I(1);
    return Val::I(dbRole(currentDb_, role) ? 1 : 0);
  }
  if (n == "HAS_PERMS_BY_NAME") {
    std::string cls = UpperAscii(txt(1)), perm = UpperAscii(txt(2));
    if (login_.sysadmin) return Val::I(1);
    if (cls.empty() || cls == "SERVER") {
      // Server permissions are read afresh from the engine, so a change made after the session
      // logged in is seen. The copy taken at login is used if the login is no longer found.
      for (auto& p : engine_->FindLogin(login_.name).value_or(login_).serverPermissions)
        if (UpperAscii(p) == perm) return Val::I(1);
      return Val::I(0);
    }
    std::string db = cls == "DATABASE" && has(0) ? txt(0) : currentDb_;
    if (cls == "OBJECT" && has(0)) {
      Name nm;
      for (auto& t : Lex(txt(0)))
        if (t.kind == Tok::Ident || t.kind == Tok::QIdent) nm.parts.push_back(t.text);
      // For an object the database is taken from the name when it has three parts; shorter names
      // refer to the current database.
      if (nm.parts.size() >= 3) db = nm.parts[0];
    }
    if (!engine_->FindDatabase(db) || !hasDbAccess(db)) return Val::I(0);
    if (dbRole(db, "db_owner")) return Val::I(1);
    if (perm == "SELECT") return Val::I(dbRole(db, "db_datareader") && !dbRole(db, "db_denydatareader") ? 1 : 0);
    if (perm == "INSERT" || perm == "UPDATE" || perm == "DELETE")
      return Val::I(dbRole(db, "db_datawriter") && !dbRole(db, "db_denydatawriter") ? 1 : 0);
    if (perm == "ANY") return Val::I(1);
    if (perm == "CONNECT") return Val::I(1);
    return Val::I(0);
  }
  if (n == "HAS_DBACCESS") {
    std::string db = txt(0);
    // An unknown database gives NULL, which is distinct from 0 for one that the login may not
    // enter.
    if (!engine_->FindDatabase(db)) return Val::N();
    return Val::I(hasDbAccess(db) ? 1 : 0);
  }
  if (n == "SERVERPROPERTY") {
    // Results are text even where they are numbers, such as "0" for ISCLUSTERED. An unknown
    // property gives NULL.
    std::string p = UpperAscii(txt(0));
    if (p == "MACHINENAME" || p == "COMPUTERNAMEPHYSICALNETBIOS") return Val::T(engine_->MachineName());
    if (p == "SERVERNAME") return Val::T(engine_->ServerName());
    if (p == "PRODUCTVERSION") return Val::T(engine_->ProductVersion());
    if (p == "PRODUCTLEVEL") return Val::T("RTM");
    if (p == "EDITION") {
      switch (engine_->EngineEdition()) {
        case 2: return Val::T("Standard Edition (64-bit)");
        case 4: return Val::T("Express Edition (64-bit)");
        case 5:
        case 8: return Val::T("SQL Azure");
        default: return Val::T("Developer Edition (64-bit)");
      }
    }
    if (p == "ENGINEEDITION") return Val::T(std::to_string(engine_->EngineEdition()));
    if (p == "EDITIONID") return Val::T("-2117995310");
    if (p == "INSTANCENAME") return Val::N();
    if (p == "COLLATION") return Val::T("SQL_Latin1_General_CP1_CI_AS");
    if (p == "ISINTEGRATEDSECURITYONLY") return Val::T("0");
    if (p == "ISCLUSTERED" || p == "ISHADRENABLED") return Val::T("0");
    if (p == "PROCESSID") return Val::T(std::to_string(getpid()));
    return Val::N();
  }
  if (n == "DATABASEPROPERTYEX") {
    auto d = engine_->FindDatabase(txt(0));
    if (!d) return Val::N();
    std::string p = UpperAscii(txt(1));
    if (p == "STATUS") return Val::T("ONLINE");
    if (p == "UPDATEABILITY") return Val::T("READ_WRITE");
    if (p == "USERACCESS") return Val::T("MULTI_USER");
    if (p == "COLLATION") return Val::T(d->collation.empty() ? kServerCollation : d->collation);
    if (p == "RECOVERY") return Val::T(d->id <= 4 ? "SIMPLE" : "FULL");
    if (p == "VERSION") return Val::T("957");
    return Val::N();
  }
  if (n == "HOST_NAME") return Val::T(req_.hostName);
  if (n == "APP_NAME") return Val::T(req_.appName);
  if (n.rfind("ERROR_", 0) == 0) {
    // The last entry of catchStack_ belongs to the innermost CATCH block. With no entry there is
    // no error being handled and these functions give NULL.
    if (catchStack_.empty()) return Val::N();
    const SqlError& e = catchStack_.back();
    if (n == "ERROR_MESSAGE") return Val::T(e.msg.text);
    if (n == "ERROR_NUMBER") return Val::I(e.msg.number);
    if (n == "ERROR_SEVERITY") return Val::I(e.msg.severity);
    if (n == "ERROR_STATE") return Val::I(e.msg.state);
    if (n == "ERROR_LINE") return Val::I(e.msg.line);
    if (n == "ERROR_PROCEDURE") return e.msg.procedure.empty() ? Val::N() : Val::T(e.msg.procedure);
  }
  // 0 means no transaction, 1 one that can be committed, and -1 a doomed one that can just be
  // rolled back.
  if (n == "XACT_STATE") return Val::I(tranCount_ == 0 ? 0 : doomed_ ? -1 : 1);
  if (n == "TYPE_NAME") {
    for (auto& t : SysTypes())
      if (has(0) && t.id == a[0].i) return Val::T(t.name);
    return Val::N();
  }
  if (n == "TYPE_ID") {
    for (auto& t : SysTypes())
      if (SameName(t.name, txt(0))) return Val::I(t.id);
    return Val::N();
  }
  if (n == "IDENT_CURRENT") {
    Val id = lookupObjectId(txt(0), "U");
    if (id.null()) return Val::N();
    // The table is found by its id among the loaded catalogs, and the result is the highest value
    // stored in its identity column. An empty table gives NULL.
    for (auto& [k, c] : dbs_)
      for (auto& [tk, t] : c.tables)
        if (t->objectId == id.i && t->identityCol >= 0) {
          sqlite3_stmt* st = nullptr;
          sqlite3_prepare_v2(db_, fmt::format("SELECT max({}) FROM {}", QuoteId(t->cols[t->identityCol].name), t->sqlRef).c_str(), -1, &st, nullptr);
          Val r = Val::N();
          if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) r = Val::I(sqlite3_column_int64(st, 0));
          sqlite3_finalize(st);
          return r;
        }
    return Val::N();
  }
  if (n == "OBJECTPROPERTY" || n == "COLUMNPROPERTY") return Val::N();
  if (n == "SESSION_CONTEXT" || n == "CONTEXT_INFO") return Val::N();
  throw SqlError(195, fmt::format("'{}' is not a recognized built-in function name.", n));
}

// Hands out the next identity value of a table and moves its counter on. The caller names the
// table by sqlRef, the form in which it stands in the compiled SQL.
int64_t SessionImpl::NextIdentity(std::string_view tableRef, int column) {
  const TableDef* td = knownTable([&](const TableDef& t) { return t.sqlRef == tableRef; });
  if (!td) throw SqlError(40000, "identity of an unknown table");
  const ColumnDef& c = td->cols[column];
  // The part before the first dot is the alias of the database or temp, and each of these schemas
  // has its own __tsql_identity table.
  std::string schema = td->sqlRef.substr(0, td->sqlRef.find('.'));
  sqlite3* h = db_;
  // A remote table's sqlRef points to its virtual table in temp, but its counter is in its own
  // database, so it is read and written through the lane under main.
  if (td->remote) {
    auto info = engine_->FindDatabase(td->db);
    h = info ? LaneConnection(info->id) : nullptr;
    if (!h) throw SqlError(40000, "identity of a table whose database is no longer open");
    schema = "main";
  }
  std::string key = td->sqlName;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, fmt::format("SELECT next FROM {}.__tsql_identity WHERE table_name = ?", schema).c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  // A table with no counter yet starts at its seed. With seed 1 and increment 1 the first call
  // returns 1 and stores 2, and the second returns 2.
  int64_t next = c.seed;
  bool found = sqlite3_step(st) == SQLITE_ROW;
  if (found) next = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  // The counter is written on the connection that also writes the table, so it belongs to the same
  // transaction and goes back with it on a rollback.
  sqlite3_prepare_v2(h, fmt::format("INSERT OR REPLACE INTO {}.__tsql_identity VALUES (?, ?)", schema).c_str(), -1, &st, nullptr);
  sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, next + c.incr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  scopeIdentity_ = next;
  hasIdentity_ = true;
  // Exact numerics are stored as integers scaled by their decimals: for a decimal(10,2) column the
  // value 5 is returned as 500. scopeIdentity_ keeps the plain 5.
  return IsExactNum(c.type.id) ? next * Pow10(c.type.scale) : next;
}

}  // namespace sqlstandin::engine
