#include "kdb/client.h"

#include "base/strings.h"
#include "kdb/guard.h"
#include "kdb/odbc.h"
#include "kdb/settings.h"

namespace lumeo::kdb {

using base::Ctx;
using base::Err;
using base::Result;
using base::Status;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kDial = 15s;
constexpr std::chrono::seconds kConnect = 25s;
constexpr std::chrono::seconds kLookUp = 15s;
constexpr int kPoolSize = 8;

// The sentences of the connection screen; each keeps the driver's words in brackets.
constexpr std::string_view kWorded = "kdb.worded";
// A worded error keeps the driver's facts and its own words beside the sentence (the words travel
// as text, not as a cause), so that it can be worded again knowing more: a pooled session that
// could not be opened is worded by the pool, and Connect words it again knowing the profile.
struct wordedFrom : DbError {
  base::Error raw;
};
const base::Error& driverError(const base::Error& e) {
  if (e.kind() != kWorded) return e;
  auto* w = e.As<wordedFrom>();
  return w ? w->raw : e;
}
base::Error worded(const base::Error& e, std::string_view sentence) {
  const base::Error& raw = driverError(e);
  auto detail = std::make_shared<wordedFrom>();
  if (auto* d = raw.As<DbError>()) static_cast<DbError&>(*detail) = *d;
  detail->raw = raw;
  return base::Error(std::string(sentence) + " (" + raw.text() + ")", kWorded).WithDetail(std::move(detail));
}
constexpr std::string_view kLoginFailed = "login failed - check the SQL username and password";
constexpr std::string_view kCannotReach =
    "cannot reach the SQL Server - check the server name or IP address, the port (Klipboard often uses 1433, or the "
    "port Palladium uses) and the firewall";
constexpr std::string_view kHandshake =
    "encryption handshake failed - try Encryption 'Off' or tick 'Trust server certificate'";
constexpr std::string_view kKerberos =
    "Windows authentication failed - on this computer the driver signs in with the Kerberos ticket of a domain user "
    "(kinit), and none was accepted; connect with a SQL login instead";

// A session that could not be opened or that broke: the driver's words ("Unexpected EOF from the
// server", "Unknown error") tell the user nothing, the connection sentences do.
base::Error lostWording(const base::Error& e) {
  base::Error w = friendly(e);
  if (w.kind() == kWorded) return w;
  return worded(e, kCannotReach);
}

PoolOptions poolOptions(StatementHook hook) {
  PoolOptions o;
  o.maxOpen = kPoolSize;
  o.idleTimeout = 5min;
  o.hook = std::move(hook);
  o.word = lostWording;
  return o;
}

}  // namespace

StatementHook guardHook(std::shared_ptr<const std::atomic<bool>> on) {
  return [on = std::move(on)](std::string_view sql) -> Status {
    if (on && on->load()) return CheckReadOnly(sql);
    return {};
  };
}

Result<std::string> connString(std::string_view password, std::string_view database, const config::Profile& p) {
  ConnSettings s;
  std::string server = base::Trim(p.Server);
  if (size_t bs = server.find('\\'); bs != std::string::npos) {
    s.host = base::Trim(server.substr(0, bs));
    s.instance = base::Trim(server.substr(bs + 1));
  } else {
    s.host = server;
  }
  s.port = p.Port > 0 ? p.Port : 0;
  s.database = std::string(database);
  s.dial = kDial;
  s.encrypt = p.Encrypt;
  s.trustCert = p.TrustCert;
  s.windowsAuth = p.WindowsAuth();
  if (!s.windowsAuth) {
    s.user = p.User;
    s.password = std::string(password);
  }
  auto driver = FindDriver();
  if (!driver) return base::Fail("connection settings: {}", driver.error());
  auto cs = OdbcConnString(s, *driver);
  if (!cs) return base::Fail("connection settings: {}", cs.error());
  return cs;
}


base::Error friendly(const base::Error& worded0) {
  const base::Error& e = driverError(worded0);
  const std::string& t = e.text();
  auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
  if (has("Login failed") || ServerErrorNumber(e) == 18456) return worded(e, kLoginFailed);
  // The first four are the words of other clients; the rest are the FreeTDS driver's.
  for (std::string_view part : {"no such host", "i/o timeout", "connection refused", "unable to open tcp",
                                "Unknown host", "is unavailable or does not exist", "connection timed out"})
    if (has(part)) return worded(e, kCannotReach);
  if (has("TLS") || has("certificate")) return worded(e, kHandshake);
  std::string st = SqlState(e);
  if (st == "08001" || st == "08S01" || has("Unable to connect") || has("Communication link failure") ||
      has("Unexpected EOF"))
    return worded(e, kCannotReach);
  return worded0;
}

// FreeTDS words a failed encryption handshake and a refused Kerberos sign-in alike, as a failure
// after the server was reached (20002); the profile tells which of the two was tried.
base::Error connectFailure(const base::Error& worded0, const config::Profile& p) {
  const base::Error& e = driverError(worded0);
  if (ServerErrorNumber(e) == 20002) {
    std::string enc = base::ToLower(base::Trim(p.Encrypt));
    if (!enc.empty() && enc != "disable") return worded(e, kHandshake);
    if (p.WindowsAuth()) return worded(e, kKerberos);
  }
  return friendly(e);
}

Client::~Client() { Close(); }

bool Client::ReadOnly() const { return ro_ && ro_->load(); }

std::string serverID(const ServerInfo& s) {
  return base::ToUpper(base::Trim(s.ServerName)) + "|" + base::ToUpper(base::Trim(s.MachineName));
}

std::string Client::ServerID() const { return serverID(Server); }

void Client::openR(const Ctx& ctx) const {
  std::lock_guard l(mu_);
  if (r_ || Hosted) return;
  auto row = M.QueryRow(ctx, "SELECT DB_ID('VORAReports')");
  if (!row || (*row)[0].IsNull()) return;
  auto cs = connString(pass_, kOwnDatabase, Profile);
  if (!cs) return;
  r_ = DB::Open(OdbcConnector(*cs, kDial), poolOptions(nullptr));
}

Result<DB> Client::R(const Ctx& ctx) const {
  bool hosted;
  {
    std::lock_guard l(mu_);
    hosted = Hosted;
  }
  if (hosted)
    return Err(
        "this server is used read-only (hosted mode): VORA Lumeo keeps its settings in a file and writes nothing to "
        "the server");
  {
    std::lock_guard l(mu_);
    if (r_) return r_;
  }
  openR(ctx);
  std::lock_guard l(mu_);
  if (r_) return r_;
  return Err(
      "the VORAReports database is not installed on this server yet - open Setup and click 'Install / update "
      "VORAReports'");
}

Result<DB> Client::R() const { return R(Ctx::Background().WithTimeout(kLookUp)); }

void Client::Close() {
  closeEngine();
  M.Close();
  std::lock_guard l(mu_);
  r_.Close();
  r_ = DB();
}

Result<std::shared_ptr<Client>> Connect(const Ctx& ctx, std::string_view password, const config::Profile& profile) {
  auto ro = std::make_shared<std::atomic<bool>>(false);
  std::string cs = TRY(connString(password, "master", profile));
  DB m = DB::Open(OdbcConnector(cs, kDial), poolOptions(guardHook(ro)));

  Ctx cctx = ctx.WithTimeout(kConnect);
  if (auto st = m.Ping(cctx); !st) {
    m.Close();
    return std::unexpected(connectFailure(st.error(), profile));
  }

  std::shared_ptr<Client> c(new Client());
  c->Profile = profile;
  c->M = m;
  c->pass_ = std::string(password);
  c->ro_ = ro;

  auto facts = m.QueryRow(cctx,
                          "SELECT @@SERVERNAME, CAST(SERVERPROPERTY('MachineName') AS nvarchar(128)), "
                          "CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(40)), SUSER_SNAME(), "
                          "CAST(SERVERPROPERTY('EngineEdition') AS int)");
  if (facts) {
    c->Server.ServerName = facts->GetOr<std::string>(0, "");
    c->Server.MachineName = facts->GetOr<std::string>(1, "");
    c->Server.Version = facts->GetOr<std::string>(2, "");
    c->Server.Login = facts->GetOr<std::string>(3, "");
    // Before anything is installed or replayed: on an older server the scripts would stop half-way.
    if (std::string old = ServerTooOld(c->Server.Version, int(facts->GetOr<int64_t>(4, 0))); !old.empty()) {
      c->Close();
      return Err(old);
    }
  }

  c->openR(cctx);
  if (auto st = c->chooseMode(cctx); !st) {
    c->Close();
    return std::unexpected(st.error());
  }
  return c;
}

}  // namespace lumeo::kdb
