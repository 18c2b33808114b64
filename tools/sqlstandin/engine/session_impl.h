// One client connection: its SQLite connection with the databases it uses attached, temporary
// objects, variables, transactions, and the interpreter of the procedural part of T-SQL.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "ast.h"
#include "catalog.h"
#include "compiler.h"
#include "engine.h"
#include "funcs.h"

namespace sqlstandin::engine {

// The local time now, in the storage form of datetime2.
std::string NowStored(bool utc = false);

class SessionImpl;
// The virtual-table module through which a session reaches the tables of databases it cannot attach.
void RegisterRemoteModule(sqlite3* db, SessionImpl* session);

struct ProcDef {
  std::string db;
  std::string name;
  int64_t objectId = 0;
  std::string text;
  std::shared_ptr<Batch> parsed;  // the CREATE PROCEDURE statement
  bool temp = false;
};

struct Cursor {
  std::shared_ptr<Query> query;
  bool open = false;
  std::vector<std::vector<Val>> rows;
  std::vector<SqlType> types;
  size_t pos = 0;
};

struct Frame {
  std::map<std::string, VarInfo> vars;  // by CiKey of the name
  std::map<std::string, const Stmt*> declaredBy;
  std::vector<std::string> tempTables;  // # tables created in this frame
  std::vector<std::unique_ptr<TableDef>> tableVars;
  std::map<std::string, Cursor> cursors;
  std::string procName;
  std::string procDb;
  // The database of the permanent procedure whose body runs in this frame: its statements reach
  // the objects of that database (all owned by dbo) without their permissions being checked, as
  // SQL Server's ownership chaining does. Empty for dynamic SQL and temporary procedures, which
  // break the chain.
  std::string chainDb;
  int returnStatus = 0;
};

class SessionImpl : public Session, public Host, public FunctionHost {
 public:
  SessionImpl(EngineImpl* engine, LoginInfo login, const LoginRequest& req);
  ~SessionImpl() override;
  bool Init(const std::string& db, Message* err);

  // Session
  std::string Database() const override { return currentDb_; }
  void ExecBatch(std::string_view sql, Sink& out) override;
  void ExecRpc(std::string_view procName, std::vector<Param>& params, Sink& out) override;
  void Cancel() override;

  // Host
  const TableDef* FindTable(const Name& n) override;
  const VarInfo* FindVar(const std::string& name) override;
  std::string ViewRef(const std::string& db, const ViewDef& v) override;
  std::string CurrentDb() override { return currentDb_; }
  bool DatabaseExists(const std::string& db) override;
  bool DatabaseCs(const std::string& db) override;
  void doCreateSchema(const Stmt& s);
  static bool namedAs(const TableDef& t, const std::string& schema, const std::string& name);

  // FunctionHost
  Val SessionFunction(std::string_view name, const std::vector<Val>& args) override;
  int64_t NextIdentity(std::string_view tableRef, int column) override;

  // For the virtual tables of databases reached through their own connection (remote.cpp): the
  // connection of database dbId, which joins the session's transaction first; null when closed.
  sqlite3* LaneConnection(int dbId);
  const TableDef* LaneTable(int dbId, int64_t objectId);

 private:
  enum class Flow { Normal, Break, Continue, Return };
  struct Cancelled {};
  struct BatchAbort {};

  // running
  void runBatchText(std::string_view sql, Sink& out);
  Flow runList(const std::vector<StmtP>& list, Sink& out);
  Flow run(const Stmt& s, Sink& out);
  void reportError(const SqlError& e, Sink& out);
  int64_t runPlan(Plan& p, Sink* out, std::vector<std::vector<Val>>* rows = nullptr);
  int64_t stepPlan(Plan& p, sqlite3_stmt* st, Sink* out, std::vector<std::vector<Val>>* rows);
  Val evalScalar(const ExprP& e, const SqlType* target, SqlType* typeOut = nullptr);
  bool evalCond(const ExprP& e);
  void checkCancel();
  void execSql(const std::string& sql);
  // Runs f as one statement: undone as a whole when it fails.
  void atomically(const std::function<void()>& f);

  // statements
  void doSelect(const Stmt& s, Sink& out);
  void doSelectInto(const Stmt& s, Sink& out);
  void doDml(const Stmt& s, Sink& out);
  void doInsertExec(const Stmt& s, Sink& out);
  void doCreateTable(const Stmt& s, Sink& out);
  std::string defaultText(const ExprP& e);
  void doAlterTable(const Stmt& s, Sink& out);
  void doDropTable(const Stmt& s);
  void claimTempNames(const std::string& tableKey, const std::vector<std::string>& names);
  void doCreateIndex(const Stmt& s);
  void doDropIndex(const Stmt& s);
  void doTruncate(const Stmt& s);
  void doCreateProc(const Stmt& s);
  void doDropProc(const Stmt& s);
  void doUse(const std::string& db, Sink& out);
  void doDeclare(const Stmt& s);
  void doSetVar(const SetClause& sc);
  void doSetOption(const Stmt& s);
  void doExec(const Stmt& s, Sink& out, int* status);
  void doExecString(const Stmt& s, Sink& out);
  void doTran(const Stmt& s, Sink& out);
  void doCursor(const Stmt& s);
  void doSecurity(const Stmt& s, Sink& out);
  void doRaise(const Stmt& s, Sink& out);
  void afterRollback();
  void forgetLostTemps();

  // procedures
  struct CallArg {
    std::string name;
    Val value;
    SqlType type;
    bool hasValue = true;
    bool output = false;
    std::string outVar;  // caller's variable for OUTPUT
  };
  int callProcedure(const std::string& rawName, const Name& name, std::vector<CallArg>& args, Sink& out,
                    std::vector<Val>* outputs, std::vector<SqlType>* outTypes);
  int runExecuteSql(std::vector<CallArg>& args, Sink& out, std::vector<Val>* outputs, std::vector<SqlType>* outTypes,
                    const std::string& inDb);
  std::shared_ptr<ProcDef> findProc(const Name& n);
  void inFrame(std::unique_ptr<Frame> f, const std::string& db, Sink& out, const std::function<void(Frame&)>& body);
  void describePrepared(const std::string& decl, const std::string& stmt, Sink& out);

  // catalog
  struct DbCache {
    DbInfo info;
    std::string alias;
    uint64_t gen = 0;
    bool loaded = false;
    std::map<std::string, std::shared_ptr<TableDef>> tables;  // by CiKey of schema.name
    uint64_t lastUse = 0;
    uint64_t pinned = 0;  // stmtSeq_ of the last statement that used it
  };
  DbCache& attach(const std::string& db);
  DbCache* attachIfExists(const std::string& db);
  // Schemas made with CREATE SCHEMA (id, name), and the name a schema is known by in c (2760 when
  // there is none).
  std::vector<std::pair<int64_t, std::string>> userSchemas(DbCache& c);
  std::string schemaNamed(DbCache& c, const std::string& schema);
  // Attaches db when there is room or a database can be let go; null when not.
  DbCache* tryAttach(const std::string& db);

  // A database that cannot be attached is reached through a connection of its own (a lane),
  // whose transaction begins with the first use inside the session's and ends with it.
  struct Lane {
    DbInfo info;
    sqlite3* db = nullptr;
    bool inTxn = false;
    std::vector<std::string> savepoints;  // the session's savepoints taken since the lane joined
    uint64_t lastUse = 0;
    uint64_t pinned = 0;
    uint64_t gen = 0;
    bool loaded = false;
    std::map<std::string, std::shared_ptr<TableDef>> tables;
  };
  Lane& lane(const DbInfo& info);
  Lane* openLane(int dbId);
  void dropLane(std::map<int, Lane>::iterator it);
  void interruptLanes();
  void laneExec(Lane& l, const std::string& sql);
  const TableDef* remoteTable(const DbInfo& info, const std::string& schema, const std::string& name);
  void loadLaneCatalog(Lane& l);
  void closeIdleLanes();
  // The connection and schema prefix through which the catalog of db is read without attaching it.
  sqlite3* catalogConn(const std::string& db, std::string* prefix);
  // The session's transaction, carried to the lanes.
  void txBegin(const char* sql);
  void txCommit();
  void txRollback();
  void txSavepoint(const std::string& name);
  void txRelease(const std::string& name);
  bool txRollbackTo(const std::string& name);
  void loadCatalog(DbCache& c);
  void invalidate();
  void retire(DbCache& c);
  std::string resolveDb(const Name& n, size_t tableIndex);
  int64_t newObjectId(DbCache& c, const std::string& name, const std::string& schema, const std::string& type,
                      int64_t parent, const std::string& def);
  void saveTableDef(DbCache& c, const TableDef& t);
  void fillView(const std::string& db, const ViewDef& v, const std::string& ref);
  std::vector<std::vector<Val>> viewRows(const std::string& db, const ViewDef& v);
  void requireDdl(const std::string& db, const char* what);
  // 229 naming the permission denied on the table ("INSERT", "UPDATE", "DELETE", "SELECT")
  void requireWrite(const TableDef& t, const char* permission);
  void requireRead(const TableDef& t);
  // Whether the running frame reaches the object (schema, in db) through the ownership chain.
  bool chained(const std::string& db, const std::string& schema) const;
  bool dbRole(const std::string& db, const std::string& role);
  // The login's own GRANT or DENY of a permission on an object, its schema or its database: -1 for
  // a DENY (which wins), 1 for a GRANT, 0 for neither. The database must be attached.
  int objectGrant(const std::string& db, const std::string& schema, const std::string& name, const std::string& permission);
  bool hasDbAccess(const std::string& db);
  const TableDef* findTempTable(const std::string& name);
  const TableDef* knownTable(const std::function<bool(const TableDef&)>& match);
  std::unique_ptr<TableDef> buildTableDef(const std::vector<ColumnSpec>& cols, const std::vector<TableConstraint>& cons,
                                          const std::string& name, std::string* pkName);
  std::string createSql(const TableDef& t);
  void dropTempTable(const std::string& key);
  SqlError mapSqliteError(int rc, const std::string& sqlText);
  Val lookupObjectId(const std::string& nameText, const std::string& type);

  EngineImpl* engine_;
  LoginInfo login_;
  LoginRequest req_;
  sqlite3* db_ = nullptr;
  std::string currentDb_;
  int spid_ = 0;
  std::atomic<bool> cancelled_{false};
  uint64_t catalogGen_ = 0;
  uint64_t useCounter_ = 0;
  std::map<std::string, DbCache> dbs_;  // by CiKey of the name
  std::vector<std::shared_ptr<TableDef>> retired_;
  int maxAttached_ = 10;
  std::map<int, Lane> lanes_;  // by database id
  std::mutex laneMu_;          // changes of lanes_ against Cancel
  std::map<std::string, std::string> remoteVtabs_;  // virtual table name -> definition it was made for
  int running_ = 0;            // SQLite statements of this connection being stepped
  uint64_t stmtSeq_ = 0;
  int aliasSeq_ = 0;
  std::map<std::string, std::unique_ptr<TableDef>> temps_;  // by CiKey of #name
  std::map<std::string, std::shared_ptr<ProcDef>> tempProcs_;
  std::map<std::string, std::shared_ptr<ProcDef>> procCache_;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::map<std::string, sqlite3_stmt*> stmtCache_;
  std::list<std::string> stmtLru_;
  // @@ state
  int64_t rowcount_ = 0;
  int lastError_ = 0;
  int fetchStatus_ = -1;
  int64_t scopeIdentity_ = 0;
  bool hasIdentity_ = false;
  int tranCount_ = 0;
  bool doomed_ = false;
  bool nocount_ = false, xactAbort_ = false;
  int tryDepth_ = 0;
  std::vector<SqlError> catchStack_;
  std::string stmtTime_;
  int nestLevel_ = 0;
  const Language* language_ = nullptr;  // the login's default, or SET LANGUAGE
  int savepointSeq_ = 0;
  int tempSeq_ = 0;
  int currentLine_ = 1;
  std::map<int, std::pair<std::string, std::string>> prepared_;  // handle -> (params, stmt)
  int nextHandle_ = 1;
};

}  // namespace sqlstandin::engine
