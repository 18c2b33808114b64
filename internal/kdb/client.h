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
#include "kdb/engine.h"
#include "kdb/status.h"
#include "store/store.h"
#include "kdb/signin.h"

namespace lumeo::kdb {

struct hostedSession;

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

  // ---- Klipboard sign-in ----

  // The Klipboard user table of a database, with the KB_USER overrides; problems go into Problem.
  UserTable FindUserTable(const base::Ctx& ctx, std::string_view db);
  // Signs a Klipboard user in across the companies (or once in the central user database when
  // userDB is set) under the password mode, and writes one access log row when a store is at
  // hand, unless record is off (for a caller that logs the outcome of the whole attempt itself). A
  // result without allowed companies is no error.
  base::Result<AuthResult> KlipboardSignIn(const base::Ctx& ctx, std::string_view user, std::string_view password,
                                           std::string_view mode, std::string_view userDB, bool record = true);
  // IT's test of one user's password in one database (see testPassword).
  base::Result<base::Json> TestPassword(const base::Ctx& ctx, std::string_view db, std::string_view user,
                                        std::string_view password);
  // Whether the login is a SQL administrator (sysadmin or ALTER ANY LOGIN); asked anew each time,
  // and false when the server cannot say.
  bool IsSysadmin(const base::Ctx& ctx) const;
  // The tables of the server's first 80 user databases that may hold users (names and counts).
  base::Result<UserScan> ScanUserTables(const base::Ctx& ctx) const;

  // Makes (or, with reset, also sets the password of) the everyday reporting login: read-only in
  // the chosen Klipboard companies, and in VORAReports reading, running the procedures and keeping
  // the settings tables. Needs an administrator's connection. The progress lines; a company that
  // cannot be changed gives a FAILED line and the others go on.
  base::Result<std::vector<std::string>> CreateReportLogin(const base::Ctx& ctx, std::string_view name,
                                                           std::string_view password, bool reset,
                                                           const std::vector<std::string>& dbs);

  // Installs or upgrades the own database: both carried scripts, batch by batch, on one dedicated
  // connection of M, then the own-database pool is opened. lines gets "<script>: <n> batches run"
  // for each script that ran whole, also when a later one fails. Batches that ran before a
  // failure stay done; each is safe to repeat, so the remedy is to install again.
  base::Status Install(const base::Ctx& ctx, std::vector<std::string>& lines) const;

  // ---- modes, engines and the store ----

  // An engine for one report; its lease must be released (or dropped) when the report is done,
  // also after a failure. In hosted mode the lease holds the one session: other reports wait, with
  // no time limit, so a report never asks for a second lease (nor an option list) while it holds one.
  base::Result<Lease> Engine(const base::Ctx& ctx);
  // The settings store: the hosted file in hosted mode, else the own database's tables (made on
  // first use and kept); without the own database the "not installed" error of R.
  base::Result<std::shared_ptr<store::Store>> Store();
  // Switches to hosted mode with the settings file at path: the file becomes the store, the
  // read-only guard goes on and the own-database pool is closed. On failure nothing changes.
  base::Status UseHosted(const std::string& path, std::string reason);
  // Where the hosted settings file of this server lies (computed anew on each call).
  std::string HostedPath() const;

  // ---- companies and status ----

  // The Klipboard company databases the login can read, sorted by company name (letter case
  // ignored), with IT's decisions when a store is at hand. Fails only when the database catalogue
  // cannot be read.
  base::Result<std::vector<Company>> Companies(const base::Ctx& ctx);
  // Stores IT's decision ("Y" or "N") for one company database.
  base::Status SetCompanyDecision(const base::Ctx& ctx, std::string_view db, std::string_view companyName,
                                  std::string_view decision);
  // The state of the own database and the mode; never fails (what cannot be asked stays empty).
  ReportsStatus Status(const base::Ctx& ctx);

  // ---- the store, whichever backend is in use ----

  base::Result<std::map<std::string, std::string>> Settings(const base::Ctx& ctx, std::string_view prefix);
  // The value stored under exactly this name; empty when missing or when it cannot be read.
  std::string Setting(const base::Ctx& ctx, std::string_view name);
  base::Status SetSettings(const base::Ctx& ctx, const std::map<std::string, std::string>& values);
  base::Result<bool> ClaimSetting(const base::Ctx& ctx, std::string_view name, std::string_view expected,
                                  std::string_view value);
  base::Result<std::vector<store::Group>> Groups(const base::Ctx& ctx, std::string_view kind);
  base::Status SaveGroup(const base::Ctx& ctx, std::string_view kind, std::string_view name,
                         const std::vector<std::string>& members);
  // Records one e-mail; the error of a row that cannot be written (or of a store that cannot be
  // had), which a sender must not pass over in silence.
  base::Status LogEmail(const base::Ctx& ctx, std::string_view kind, std::string_view to, std::string_view subject,
                        std::string_view status, std::string_view message);

  // ---- drop-down lists of the report screens, from the own procedures ----

  base::Result<std::vector<Option>> Departments(const base::Ctx& ctx);
  base::Result<std::vector<Option>> Currencies(const base::Ctx& ctx);
  base::Result<std::vector<Option>> CompanyOptions(const base::Ctx& ctx);

 private:
  friend base::Result<std::shared_ptr<Client>> Connect(const base::Ctx&, std::string_view, const config::Profile&);
  friend struct hostedSession;
  friend class ClientTestAccess;
  Client() = default;
  base::Status chooseMode(const base::Ctx& ctx);
  // Closes the hosted session connection, waiting for a report that holds it.
  void closeEngine();
  base::Result<Lease> hostedEngine(const base::Ctx& ctx);
  base::Status loadGroups(const base::Ctx& ctx, hostedSession& h);
  base::Result<std::vector<Option>> options(const base::Ctx& ctx, std::string_view proc);

  std::string pass_;                       // kept so that the own-database pool can be opened later
  std::shared_ptr<std::atomic<bool>> ro_;  // the guard's switch, shared with M's hook
  mutable std::mutex mu_;
  mutable DB r_;
  std::shared_ptr<store::Store> st_;     // set once, under mu_
  std::shared_ptr<hostedSession> eng_;   // hosted mode only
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
