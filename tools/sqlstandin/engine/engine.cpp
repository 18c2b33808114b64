/*
 * Keeps the state that all sessions share: a master SQLite file listing databases, logins and
 * server permissions, plus one SQLite file per further database. OpenEngine hands out an
 * EngineImpl only after Open has prepared these files; Connect then checks the password and lets a
 * SessionImpl initialise itself on the chosen database. Once open, the methods that query the
 * single master connection hold mu_ while they do so. Names of temporary objects live in memory
 * only, under a separate lock, tempMu_.
 */
#include "engine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "funcs.h"
#include "session_impl.h"
#include "value.h"

namespace sqlstandin::engine {

namespace {

// Splits the time since 1970 into whole days and nanoseconds within the day, then shifts the days
// by the day number of 1970-01-01 to reach the day count that DateTimeParts uses.
std::string nowStored() {
  auto now = std::chrono::system_clock::now();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t days = ns / (86400LL * 1000000000LL);
  DateTimeParts p;
  p.days = static_cast<int32_t>(days + DaysFromCivil(1970, 1, 1));
  p.nanos = ns % (86400LL * 1000000000LL);
  return PartsToStored(p, TypeId::DateTime2);
}

// Runs every statement in sql in turn and stops at the first that fails; err is written only on
// failure.
bool exec(sqlite3* db, const std::string& sql, std::string* err = nullptr) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    if (err) *err = msg ? msg : "unknown error";
    // The message is allocated by SQLite and has to go back through its own free function, which
    // accepts null.
    sqlite3_free(msg);
    return false;
  }
  return true;
}

// PBKDF2 with HMAC-SHA256, giving 32 bytes. Neither the round count nor the length is stored
// beside the hash, so changing either one makes every stored password fail to match.
std::string hashPassword(const std::string& password, const std::string& salt) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 20000,
                    EVP_sha256(), sizeof out, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// Owns one prepared statement for the length of a scope. If preparing fails, s stays null and row
// and run return false, so callers need no separate check. It must not be copied, since both
// copies would finalize the same statement. Parameters count from 1, columns from 0.
struct SqlStmt {
  sqlite3_stmt* s = nullptr;
  SqlStmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~SqlStmt() { sqlite3_finalize(s); }
  SqlStmt& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, which is what lets callers bind temporaries
    // such as the result of nowStored().
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  SqlStmt& blob(int i, const std::string& v) {
    sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  SqlStmt& integer(int i, int64_t v) {
    sqlite3_bind_int64(s, i, v);
    return *this;
  }
  bool row() { return s && sqlite3_step(s) == SQLITE_ROW; }
  // True only when the statement finishes without producing a row; a violated constraint therefore
  // gives false.
  bool run() { return s && sqlite3_step(s) == SQLITE_DONE; }
  std::string col(int i) {
    // The text is fetched before its length because fetching may convert the value and change the
    // byte count. NULL comes back as an empty string, so callers cannot tell the two apart.
    auto* p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s, i)) : "";
  }
  std::string colBlob(int i) {
    auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
    return p ? std::string(p, sqlite3_column_bytes(s, i)) : "";
  }
  int64_t num(int i) { return sqlite3_column_int64(s, i); }
};

// Reads by position: the query must select database_id, name, file, create_date and collation in
// this order.
DbInfo dbFrom(SqlStmt& st) {
  return {static_cast<int>(st.num(0)), st.col(1), st.col(2), st.col(3), st.col(4)};
}

// Reads the first seven columns by position, so every login query starts with the same list;
// checkPassword appends salt and hash after them as columns 7 and 8. Server permissions are not
// part of the row and stay empty here.
LoginInfo loginFrom(SqlStmt& st) {
  LoginInfo l;
  l.id = static_cast<int>(st.num(0));
  l.name = st.col(1);
  l.sysadmin = st.num(2) != 0;
  l.disabled = st.num(3) != 0;
  l.defaultDb = st.col(4);
  l.created = st.col(5);
  l.language = st.col(6);
  return l;
}

}  // namespace

EngineImpl::~EngineImpl() {
  // SQLite usually leaves a handle behind even when opening fails, so this also cleans up after an
  // Open that gave up halfway.
  if (master_) sqlite3_close(master_);
}

// Creates the bookkeeping tables that each database file carries. It can run on a file that
// already has them, as happens to the system databases at every start. The tables rely on the
// collation tsql_ci, which SQLite does not have built in, so callers run RegisterFunctions on the
// connection first. The row with id 1000 moves the AUTOINCREMENT counter, so objects added later
// get ids from 1001 up.
bool EngineImpl::InitDatabaseFile(sqlite3* db, std::string* err) {
  return exec(db,
              "PRAGMA journal_mode=WAL;"
              "CREATE TABLE IF NOT EXISTS __tsql_objects(object_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT COLLATE tsql_ci,"
              " schema_name TEXT COLLATE tsql_ci, type TEXT, parent_id INTEGER, definition TEXT, create_date TEXT, modify_date TEXT);"
              "CREATE TABLE IF NOT EXISTS __tsql_principals(principal_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT COLLATE tsql_ci UNIQUE,"
              " type TEXT, login TEXT COLLATE tsql_ci, create_date TEXT);"
              "CREATE TABLE IF NOT EXISTS __tsql_role_members(role TEXT COLLATE tsql_ci, member TEXT COLLATE tsql_ci, UNIQUE(role, member));"
              "CREATE TABLE IF NOT EXISTS __tsql_perms(principal TEXT COLLATE tsql_ci, permission TEXT, object TEXT COLLATE tsql_ci, deny INTEGER);"
              "CREATE TABLE IF NOT EXISTS __tsql_identity(table_name TEXT PRIMARY KEY, next INTEGER);"
              "INSERT OR IGNORE INTO __tsql_objects(object_id, name, schema_name, type, create_date) VALUES (1000, '__base', 'sys', 'X', '');",
              err);
}

// Prepares the folder, the settings taken from the environment, the master file and the system
// databases, in that order, and stops with a message at the first of these steps that reports
// failure. The login counter is seeded with 256, so the first login gets id 257. The seed is
// written only when no counter exists yet: sqlite_sequence has no unique key, so OR IGNORE alone
// would add a second row at each start.
bool EngineImpl::Open(std::string* error) {
  // SQLite keeps memory statistics under one process-wide lock taken on every allocation; with a
  // thread per connection that lock, not the queries, set the pace of concurrent sessions. Nothing
  // here reads the statistics. The setting must come before SQLite initialises itself.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) {
    *error = fmt::format("cannot create the data folder {}: {}", dir_, ec.message());
    return false;
  }
  char host[256] = {0};
  // One byte is held back so that the zeroed buffer stays terminated even if a long host name is
  // cut off.
  gethostname(host, sizeof host - 1);
  machineName_ = host;
  serverName_ = Utf8Upper(host);
  // Lets tests see how a caller treats other editions; nothing else of the server changes with it.
  if (const char* e = std::getenv("SQLSTANDIN_ENGINE_EDITION"); e && *e) {
    std::string v = e;
    if (v != "2" && v != "3" && v != "4" && v != "5" && v != "8") {
      *error = fmt::format("SQLSTANDIN_ENGINE_EDITION must be 2, 3, 4, 5 or 8, not {}", v);
      return false;
    }
    // Only one of the five single digits gets this far, so the conversion cannot throw.
    engineEdition_ = std::stoi(v);
  }
  // Lets tests see how a caller treats an older server; it still behaves as this one.
  if (const char* e = std::getenv("SQLSTANDIN_PRODUCT_VERSION"); e && *e) {
    std::string v = e;
    int parts = 1;
    bool ok = std::isdigit(static_cast<unsigned char>(v.front())) && std::isdigit(static_cast<unsigned char>(v.back()));
    for (size_t i = 0; ok && i < v.size(); i++) {
      if (v[i] == '.') ok = v[i + 1] != '.', parts++;
      else ok = std::isdigit(static_cast<unsigned char>(v[i])) != 0;
    }
    if (!ok || parts != 4 || v.size() > 20) {
      *error = fmt::format("SQLSTANDIN_PRODUCT_VERSION must be four numbers separated by dots, not {}", v);
      return false;
    }
    productVersion_ = v;
  }
  std::string path = dir_ + "/master.sqlite";
  if (sqlite3_open(path.c_str(), &master_) != SQLITE_OK) {
    *error = fmt::format("cannot open {}: {}", path, sqlite3_errmsg(master_));
    return false;
  }
  // Waits up to 30 seconds for a lock held by another connection to the file before reporting it
  // busy.
  sqlite3_busy_timeout(master_, 30000);
  // Has to come before InitDatabaseFile, whose tables use the tsql_ci collation.
  RegisterFunctions(master_, nullptr);
  std::string err;
  if (!InitDatabaseFile(master_, &err) ||
      !exec(master_,
            "CREATE TABLE IF NOT EXISTS __tsql_databases(database_id INTEGER PRIMARY KEY, name TEXT COLLATE tsql_ci UNIQUE,"
            " file TEXT, create_date TEXT, collation TEXT);"
            "CREATE TABLE IF NOT EXISTS __tsql_logins(principal_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT COLLATE tsql_ci UNIQUE,"
            " salt BLOB, hash BLOB, sysadmin INTEGER, disabled INTEGER, default_db TEXT, create_date TEXT,"
            " default_language TEXT);"
            "CREATE TABLE IF NOT EXISTS __tsql_server_perms(login TEXT COLLATE tsql_ci, permission TEXT, deny INTEGER);",
            &err)) {
    *error = "cannot prepare the master database: " + err;
    return false;
  }
  std::string now = nowStored();
  // Ids 1 to 4 are reserved for these: CreateDatabase numbers from 5 and DropDatabase refuses
  // anything up to 4.
  for (auto& [id, name] : std::vector<std::pair<int, std::string>>{{1, "master"}, {2, "tempdb"}, {3, "model"}, {4, "msdb"}}) {
    std::string file = id == 1 ? "master.sqlite" : name + ".sqlite";
    // On later starts the existing row wins, so the first creation date is kept.
    SqlStmt(master_, "INSERT OR IGNORE INTO __tsql_databases VALUES (?, ?, ?, ?, NULL)").integer(1, id).text(2, name).text(3, file).text(4, now).run();
    // The master file is already open and prepared through master_; the other three are opened
    // just long enough to receive their tables.
    if (!file.empty() && id != 1) {
      sqlite3* db = nullptr;
      std::string p = dir_ + "/" + file;
      if (sqlite3_open(p.c_str(), &db) == SQLITE_OK) {
        RegisterFunctions(db, nullptr);
        InitDatabaseFile(db, &err);
      }
      sqlite3_close(db);
    }
  }
  // principal ids of the server roles stand below the logins, as on SQL Server
  exec(master_, "INSERT OR IGNORE INTO sqlite_sequence(name, seq) SELECT '__tsql_logins', 256 WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = '__tsql_logins');");
  return true;
}

// Creates the login or, if the name exists, resets its password and sysadmin flag. An existing
// login keeps its id, disabled flag, default database and creation date. error may be null.
bool EngineImpl::CreateLogin(const std::string& name, const std::string& password, bool sysadmin, std::string* error) {
  std::lock_guard<std::mutex> lk(mu_);
  std::string salt(16, '\0');
  // Each password gets its own random salt, so equal passwords are stored as different hashes.
  RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16);
  std::string hash = hashPassword(password, salt);
  SqlStmt up(master_, "UPDATE __tsql_logins SET salt = ?, hash = ?, sysadmin = ? WHERE name = ?");
  up.blob(1, salt).blob(2, hash).integer(3, sysadmin).text(4, name);
  if (!up.run()) {
    if (error) *error = sqlite3_errmsg(master_);
    return false;
  }
  // An UPDATE that matches nothing still succeeds, so the change count is what shows whether the
  // login existed. Because the connection is shared, the count belongs to this statement only
  // while mu_ is held.
  if (sqlite3_changes(master_) > 0) return true;
  SqlStmt ins(master_, "INSERT INTO __tsql_logins(name, salt, hash, sysadmin, disabled, default_db, create_date) VALUES (?, ?, ?, ?, 0, 'master', ?)");
  ins.text(1, name).blob(2, salt).blob(3, hash).integer(4, sysadmin).text(5, nowStored());
  if (!ins.run()) {
    if (error) *error = sqlite3_errmsg(master_);
    return false;
  }
  return true;
}

// An unknown name, a wrong password and a disabled login all give the same false, which is why
// Connect has one message for them. out is written only on success.
bool EngineImpl::checkPassword(const std::string& name, const std::string& password, LoginInfo* out) {
  std::lock_guard<std::mutex> lk(mu_);
  SqlStmt st(master_, "SELECT principal_id, name, sysadmin, disabled, default_db, create_date, default_language, salt, hash FROM __tsql_logins WHERE name = ?");
  st.text(1, name);
  if (!st.row()) return false;
  LoginInfo l = loginFrom(st);
  std::string salt = st.colBlob(7), hash = st.colBlob(8);
  std::string got = hashPassword(password, salt);
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where the bytes differ.
  if (got.size() != hash.size() || CRYPTO_memcmp(got.data(), hash.data(), got.size()) != 0) return false;
  if (l.disabled) return false;
  *out = l;
  return true;
}

std::unique_ptr<Session> EngineImpl::Connect(const LoginRequest& req, Message* error) {
  LoginInfo login;
  if (!checkPassword(req.user, req.password, &login)) {
    error->number = 18456;
    error->severity = 14;
    error->state = 1;
    error->text = fmt::format("Login failed for user '{}'.", req.user);
    return nullptr;
  }
  // A request that names no database goes to the login's default one.
  std::string db = req.database.empty() ? login.defaultDb : req.database;
  auto s = std::make_unique<SessionImpl>(this, login, req);
  Message m;
  // A session that cannot initialise on its database is destroyed here, and the client gets the
  // message that Init produced.
  if (!s->Init(db, &m)) {
    *error = m;
    return nullptr;
  }
  return s;
}

// Copies the rows out under the lock, so the caller works on a snapshot that later changes do not
// touch.
std::vector<DbInfo> EngineImpl::Databases() {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<DbInfo> r;
  SqlStmt st(master_, "SELECT database_id, name, file, create_date, collation FROM __tsql_databases ORDER BY database_id");
  while (st.row()) r.push_back(dbFrom(st));
  return r;
}

// The name column carries the tsql_ci collation, so this comparison follows it and not plain byte
// equality.
std::optional<DbInfo> EngineImpl::FindDatabase(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  SqlStmt st(master_, "SELECT database_id, name, file, create_date, collation FROM __tsql_databases WHERE name = ?");
  st.text(1, name);
  if (!st.row()) return std::nullopt;
  return dbFrom(st);
}

std::optional<DbInfo> EngineImpl::DatabaseById(int id) {
  std::lock_guard<std::mutex> lk(mu_);
  SqlStmt st(master_, "SELECT database_id, name, file, create_date, collation FROM __tsql_databases WHERE database_id = ?");
  st.integer(1, id);
  if (!st.row()) return std::nullopt;
  return dbFrom(st);
}

// Looks for the case-sensitivity part inside the collation name, whatever its letter case:
// Latin1_General_CS_AS gives true, Latin1_General_CI_AS false. An empty collation, as read back
// for the system databases, counts as case-insensitive.
bool DbInfo::cs() const {
  std::string c = collation;
  for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return c.find("_CS_") != std::string::npos;
}

// Builds the file first and adds the catalog row last, so a database whose file could not be
// prepared is never listed. The lock is held throughout, which keeps two callers from picking the
// same id or both passing the check for an existing name.
bool EngineImpl::CreateDatabase(const std::string& name, const std::string& collation, Message* err) {
  std::lock_guard<std::mutex> lk(mu_);
  {
    SqlStmt st(master_, "SELECT 1 FROM __tsql_databases WHERE name = ?");
    st.text(1, name);
    if (st.row()) {
      err->number = 1801;
      err->text = fmt::format("Database '{}' already exists. Choose a different database name.", name);
      return false;
    }
  }
  if (name.empty() || name.size() > 128) {
    err->number = 102;
    err->text = fmt::format("Incorrect syntax near '{}'.", name);
    return false;
  }
  int id = 5;
  {
    SqlStmt st(master_, "SELECT max(database_id) FROM __tsql_databases");
    // One above the highest id in use: with only the system databases max is 4 and the new id 5;
    // with 5 and 7 present it is 8. Dropping the newest database frees its id for the next one.
    if (st.row()) id = std::max<int>(5, static_cast<int>(st.num(0)) + 1);
  }
  // file names come from the id, never from the name the client chose
  std::string file = fmt::format("db{}.sqlite", id);
  std::string path = dir_ + "/" + file;
  // As ids can be reused, an earlier file of this name may still be there. Its -wal and -shm
  // companions belong to the old contents and have to go with it.
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  sqlite3* db = nullptr;
  std::string e;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
  if (ok) {
    RegisterFunctions(db, nullptr);
    ok = InitDatabaseFile(db, &e);
  } else {
    // Read before the close below, since the message belongs to the handle.
    e = sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  if (!ok) {
    err->number = 1802;
    err->text = fmt::format("CREATE DATABASE failed. Some file names listed could not be created. Check related errors. ({})", e);
    return false;
  }
  SqlStmt ins(master_, "INSERT INTO __tsql_databases VALUES (?, ?, ?, ?, ?)");
  ins.integer(1, id).text(2, name).text(3, file).text(4, nowStored());
  ins.text(5, collation);
  if (!ins.run()) {
    err->number = 1802;
    err->text = "CREATE DATABASE failed.";
    return false;
  }
  // Advanced only once the catalog has really changed; the failing paths return earlier.
  ddlGeneration++;
  return true;
}

// Refuses unknown names and the four system databases, then removes the catalog row before the
// files.
bool EngineImpl::DropDatabase(const std::string& name, Message* err) {
  std::lock_guard<std::mutex> lk(mu_);
  SqlStmt st(master_, "SELECT database_id, file FROM __tsql_databases WHERE name = ?");
  st.text(1, name);
  if (!st.row()) {
    err->number = 3701;
    err->text = fmt::format("Cannot drop the database '{}', because it does not exist or you do not have permission.", name);
    return false;
  }
  int id = static_cast<int>(st.num(0));
  std::string file = st.col(1);
  if (id <= 4) {
    err->number = 3708;
    err->text = fmt::format("Cannot drop the database '{}' because it is a system database.", name);
    return false;
  }
  SqlStmt del(master_, "DELETE FROM __tsql_databases WHERE database_id = ?");
  del.integer(1, id).run();
  std::string path = dir_ + "/" + file;
  // Removing a file that is not there is no error, so an absent -wal or -shm does no harm.
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  ddlGeneration++;
  return true;
}

// Unlike LoginById and Logins, this also fills serverPermissions, and only with grants: rows
// marked as deny are left out.
std::optional<LoginInfo> EngineImpl::FindLogin(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  SqlStmt st(master_, "SELECT principal_id, name, sysadmin, disabled, default_db, create_date, default_language FROM __tsql_logins WHERE name = ?");
  st.text(1, name);
  if (!st.row()) return std::nullopt;
  LoginInfo l = loginFrom(st);
  SqlStmt p(master_, "SELECT permission FROM __tsql_server_perms WHERE login = ? AND deny = 0");
  // Uses the name as stored, not as the caller spelled it.
  p.text(1, l.name);
  while (p.row()) l.serverPermissions.push_back(p.col(0));
  return l;
}

std::optional<LoginInfo> EngineImpl::LoginById(int id) {
  std::lock_guard<std::mutex> lk(mu_);
  SqlStmt st(master_, "SELECT principal_id, name, sysadmin, disabled, default_db, create_date, default_language FROM __tsql_logins WHERE principal_id = ?");
  st.integer(1, id);
  if (!st.row()) return std::nullopt;
  return loginFrom(st);
}

std::vector<LoginInfo> EngineImpl::Logins() {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<LoginInfo> r;
  SqlStmt st(master_, "SELECT principal_id, name, sysadmin, disabled, default_db, create_date, default_language FROM __tsql_logins ORDER BY principal_id");
  while (st.row()) r.push_back(loginFrom(st));
  return r;
}

// Takes a new salt along with the new password. False means that the update failed or that no
// login has this name.
bool EngineImpl::SetPassword(const std::string& name, const std::string& password) {
  std::lock_guard<std::mutex> lk(mu_);
  std::string salt(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16);
  SqlStmt up(master_, "UPDATE __tsql_logins SET salt = ?, hash = ? WHERE name = ?");
  up.blob(1, salt).blob(2, hashPassword(password, salt)).text(3, name);
  return up.run() && sqlite3_changes(master_) > 0;
}

// A column name cannot be a bound parameter, so what selects one of four fixed statements. It must
// be disabled, sysadmin, language or default_db. The first two are stored as 1 for the value "1"
// and 0 for any other; the last two store the text as given.
bool EngineImpl::SetLoginFlag(const std::string& name, const std::string& what, const std::string& value) {
  std::lock_guard<std::mutex> lk(mu_);
  const char* sql = what == "disabled" ? "UPDATE __tsql_logins SET disabled = ? WHERE name = ?"
                    : what == "sysadmin" ? "UPDATE __tsql_logins SET sysadmin = ? WHERE name = ?"
                    : what == "language" ? "UPDATE __tsql_logins SET default_language = ? WHERE name = ?"
                                         : "UPDATE __tsql_logins SET default_db = ? WHERE name = ?";
  SqlStmt up(master_, sql);
  if (what == "default_db" || what == "language") up.text(1, value);
  else up.integer(1, value == "1" ? 1 : 0);
  up.text(2, name);
  return up.run() && sqlite3_changes(master_) > 0;
}

bool EngineImpl::DropLogin(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  SqlStmt del(master_, "DELETE FROM __tsql_logins WHERE name = ?");
  del.text(1, name);
  // Deleting nothing also counts as success for SQLite, so the change count tells whether a login
  // was there.
  return del.run() && sqlite3_changes(master_) > 0;
}

// The table has no unique key, so the earlier row is deleted before the new one goes in. A grant
// followed by a deny thus leaves just the deny, never both.
bool EngineImpl::GrantServer(const std::string& login, const std::string& permission, bool deny) {
  std::lock_guard<std::mutex> lk(mu_);
  SqlStmt del(master_, "DELETE FROM __tsql_server_perms WHERE login = ? AND permission = ?");
  del.text(1, login).text(2, permission).run();
  SqlStmt ins(master_, "INSERT INTO __tsql_server_perms VALUES (?, ?, ?)");
  ins.text(1, login).text(2, permission).integer(3, deny);
  return ins.run();
}

// When Open fails, the unique_ptr destroys the engine on return, and that closes the master
// connection. error may be null.
std::unique_ptr<Engine> OpenEngine(const std::string& dataDir, std::string* error) {
  auto e = std::make_unique<EngineImpl>(dataDir);
  std::string err;
  if (!e->Open(&err)) {
    if (error) *error = err;
    return nullptr;
  }
  return e;
}

// The first claim of a name wins: emplace leaves an existing entry alone and the result is false,
// even if the same spid holds it. Names are compared in the form CiKey gives them, across all
// sessions.
bool EngineImpl::ClaimTempObject(const std::string& name, int spid, const std::string& table) {
  std::lock_guard<std::mutex> lock(tempMu_);
  return tempObjects_.emplace(CiKey(name), TempHolder{spid, table}).second;
}

// Gives up the claims of one spid. An empty table or name matches everything, so leaving both
// empty releases all that the session holds, while giving a table alone releases only the names
// claimed for it. Claims of other sessions are never touched.
void EngineImpl::ReleaseTempObjects(int spid, const std::string& table, const std::string& name) {
  std::lock_guard<std::mutex> lock(tempMu_);
  for (auto it = tempObjects_.begin(); it != tempObjects_.end();) {
    bool mine = it->second.spid == spid && (table.empty() || it->second.table == table) &&
                (name.empty() || it->first == CiKey(name));
    // erase returns the entry after the removed one, so the loop goes on without using an invalid
    // iterator.
    it = mine ? tempObjects_.erase(it) : std::next(it);
  }
}

}  // namespace sqlstandin::engine

namespace sqlstandin {
// Forwards to the function of the same name in the inner namespace, so callers outside need not
// name it.
std::unique_ptr<Engine> OpenEngine(const std::string& dataDir, std::string* error) {
  return engine::OpenEngine(dataDir, error);
}
}  // namespace sqlstandin
