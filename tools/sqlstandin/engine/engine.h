// The engine's server-wide state: databases and logins, kept in the master database file.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "sqlstandin/session.h"

namespace sqlstandin::engine {

struct DbInfo {
  int id = 0;
  std::string name;
  std::string file;     // empty for tempdb
  std::string created;  // datetime storage form
  std::string collation;  // its default collation; empty: the server's (SQL_Latin1_General_CP1_CI_AS)
  // Whether its text compares letter case apart, and so do its object and column names.
  bool cs() const;
};

inline constexpr const char* kServerCollation = "SQL_Latin1_General_CP1_CI_AS";

struct LoginInfo {
  int id = 0;
  std::string name;
  bool sysadmin = false;
  bool disabled = false;
  std::string defaultDb = "master";
  std::string created;
  std::string language;  // DEFAULT_LANGUAGE; empty: us_english
  std::vector<std::string> serverPermissions;  // granted: "CREATE ANY DATABASE", ...
};

class EngineImpl : public Engine {
 public:
  EngineImpl(std::string dataDir) : dir_(std::move(dataDir)) {}
  ~EngineImpl() override;
  bool Open(std::string* error);

  bool CreateLogin(const std::string& name, const std::string& password, bool sysadmin, std::string* error) override;
  std::unique_ptr<Session> Connect(const LoginRequest& req, Message* error) override;
  std::string ServerName() const override { return serverName_; }
  // What SERVERPROPERTY('ProductVersion') and the login answer: 16.0.1000.6 unless
  // SQLSTANDIN_PRODUCT_VERSION says otherwise.
  std::string ProductVersion() const override { return productVersion_; }
  std::string MachineName() const { return machineName_; }
  // What SERVERPROPERTY('EngineEdition') answers: 3 unless SQLSTANDIN_ENGINE_EDITION says otherwise.
  int EngineEdition() const { return engineEdition_; }

  // databases
  std::vector<DbInfo> Databases();
  std::optional<DbInfo> FindDatabase(const std::string& name);
  std::optional<DbInfo> DatabaseById(int id);
  // Creates the file and the catalog tables; error text on failure (1801 for an existing name).
  // collation: the name given with COLLATE, empty for the server's.
  bool CreateDatabase(const std::string& name, const std::string& collation, Message* err);
  bool DropDatabase(const std::string& name, Message* err);
  // Prepares a new database file: WAL, catalog tables.
  static bool InitDatabaseFile(sqlite3* db, std::string* err);

  // logins
  std::optional<LoginInfo> FindLogin(const std::string& name);
  std::optional<LoginInfo> LoginById(int id);
  std::vector<LoginInfo> Logins();
  bool SetPassword(const std::string& name, const std::string& password);
  bool SetLoginFlag(const std::string& name, const std::string& what, const std::string& value);
  bool DropLogin(const std::string& name);
  bool GrantServer(const std::string& login, const std::string& permission, bool deny);

  // Constraint names of # tables are objects of tempdb, one namespace for every connection as in
  // SQL Server: a name is held by a session's table until that table goes. False when the name is
  // held already.
  bool ClaimTempObject(const std::string& name, int spid, const std::string& table);
  // Lets go of the names a session's table holds (every table of the session when table is
  // empty; only `name` when that is given).
  void ReleaseTempObjects(int spid, const std::string& table, const std::string& name = "");

  // Any DDL anywhere bumps this, so that sessions reload what they cached of the catalog.
  std::atomic<uint64_t> ddlGeneration{1};
  std::atomic<int> nextSpid{51};
  const std::string& dir() const { return dir_; }

 private:
  bool checkPassword(const std::string& name, const std::string& password, LoginInfo* out);
  std::string dir_;
  std::string serverName_, machineName_;
  int engineEdition_ = 3;
  std::string productVersion_ = "16.0.1000.6";
  std::mutex mu_;
  sqlite3* master_ = nullptr;
  struct TempHolder {
    int spid;
    std::string table;
  };
  std::mutex tempMu_;
  std::map<std::string, TempHolder> tempObjects_;  // by the folded name
};

}  // namespace sqlstandin::engine
