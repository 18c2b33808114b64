// One connection to one SQL Server that holds Klipboard company databases: a pool on the server's
// master database behind the read-only guard (M), through which company tables are read by
// three-part names, and, when the program's own database VORAReports exists, a second pool on it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/result.h"
#include "config/config.h"
#include "kdb/db.h"
#include "kdb/signin.h"

namespace lumeo::kdb {

// What the server reported at connect.
struct ServerInfo {
  std::string ServerName;   // the server's own name
  std::string MachineName;  // the Windows machine name of the server
  std::string Version;      // product version
  std::string Login;        // the login name the server sees for this connection
};

class Client {
 public:
  config::Profile Profile;  // copy of the profile used to connect
  DB M;                     // the master pool: at most 8 sessions, guarded, shared by all threads
  ServerInfo Server;
  bool Hosted = false;     // hosted mode: nothing permanent is written to the server
  std::string HostedWhy;   // why hosted mode was chosen; empty in database mode

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // The own-database pool; in hosted mode, or while VORAReports is not installed, an error saying
  // so. The context bounds the look-up of the database when the pool is not open yet.
  base::Result<DB> R(const base::Ctx& ctx) const;
  base::Result<DB> R() const;
  // Opens the own-database pool when the database exists and none is open; silent. Safe from
  // several threads: the pool is opened once.
  void openR(const base::Ctx& ctx) const;
  // Whether the read-only guard is on.
  bool ReadOnly() const;
  // Closes the pools. Called by the owner when no report runs on the client.
  void Close();
  // The server name and the machine name, trimmed and in upper case, joined by "|".
  std::string ServerID() const;

  // Whether the login is a SQL administrator (sysadmin or ALTER ANY LOGIN); asked anew each time,
  // and false when the server cannot say.
  bool IsSysadmin(const base::Ctx& ctx) const;
  // The tables of the server's first 80 user databases that may hold users (names and counts).
  base::Result<UserScan> ScanUserTables(const base::Ctx& ctx) const;

  // Installs or upgrades the own database: both carried scripts, batch by batch, on one dedicated
  // connection of M, then the own-database pool is opened. lines gets "<script>: <n> batches run"
  // for each script that ran whole, also when a later one fails. Batches that ran before a
  // failure stay done; each is safe to repeat, so the remedy is to install again.
  base::Status Install(const base::Ctx& ctx, std::vector<std::string>& lines) const;

 private:
  friend base::Result<std::shared_ptr<Client>> Connect(const base::Ctx&, std::string_view, const config::Profile&);
  Client() = default;
  base::Status chooseMode(const base::Ctx& ctx);
  void enterHosted(std::string why);

  std::string pass_;                       // kept so that the own-database pool can be opened later
  std::shared_ptr<std::atomic<bool>> ro_;  // the guard's switch, shared with M's hook
  mutable std::mutex mu_;
  mutable DB r_;
  // The settings store and the hosted session state join the client with the modules that
  // build them.
};

// Opens a client: the master pool, a check that the server answers, the server facts, the own
// database when it exists and the mode. Bounded by 25 seconds; every failure leaves nothing open.
base::Result<std::shared_ptr<Client>> Connect(const base::Ctx& ctx, std::string_view password,
                                              const config::Profile& profile);

// The driver's connection string for a profile and database; "connection settings: ..." when the
// profile cannot be expressed.
base::Result<std::string> connString(std::string_view password, std::string_view database,
                                     const config::Profile& profile);

// The user's wording of a failure to connect: login failed, server not reachable, encryption
// handshake failed, else the error unchanged.
base::Error friendly(const base::Error& e);
// As friendly, knowing what the profile tried: the driver words some failures alike.
base::Error connectFailure(const base::Error& e, const config::Profile& p);

// The server identity of Client::ServerID.
std::string serverID(const ServerInfo& s);

// The statement hook of the guarded pool: CheckReadOnly while the switch is on.
StatementHook guardHook(std::shared_ptr<const std::atomic<bool>> on);

// Names of the own database.
inline constexpr std::string_view kOwnDatabase = "VORAReports";

}  // namespace lumeo::kdb
