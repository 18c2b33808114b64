// The choice of mode, the settings store, and report engines in both modes, with the hosted
// sessions: dedicated connections on which the install scripts were replayed as temporary objects,
// each lent to one read at a time inside a transaction that is rolled back when the read is done.
#include "kdb/engine.h"

#include <condition_variable>
#include <mutex>

#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "kdb/client.h"
#include "kdb/hosted.h"
#include "kdb/install.h"
#include "platform/platform.h"
#include "store/file.h"
#include "store/files.h"
#include "store/sql.h"

namespace lumeo::kdb {

using base::Ctx;
using base::Err;
using base::Result;
using namespace std::chrono_literals;

namespace {

constexpr auto kPing = 10s;
constexpr auto kSessionLife = 8h;
constexpr auto kRollback = 30s;

bool isWord(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool wordBefore(std::string_view s, size_t i) { return i > 0 && isWord(s[i - 1]); }
bool wordAt(std::string_view s, size_t i) { return i < s.size() && isWord(s[i]); }

bool matchFold(std::string_view s, size_t i, std::string_view w) {
  return i + w.size() <= s.size() && base::EqualFold(s.substr(i, w.size()), w);
}
bool matchExact(std::string_view s, size_t i, std::string_view w) { return s.substr(i, w.size()) == w; }

size_t skipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && isBlank(s[i])) i++;
  return i;
}
size_t skipWord(std::string_view s, size_t i) {
  while (wordAt(s, i)) i++;
  return i;
}

// Whether word occurs in s as a whole word, letter case ignored.
bool hasWordFold(std::string_view s, std::string_view word) {
  for (size_t i = 0; i + word.size() <= s.size(); i++)
    if (!wordBefore(s, i) && matchFold(s, i, word) && !wordAt(s, i + word.size())) return true;
  return false;
}

// A line that begins, after blanks, with USE, blanks, an optional "[" and VORAReports.
bool usesOwnDatabase(std::string_view text) {
  for (std::string_view line : base::Split(text, "\n")) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (!matchFold(line, i, "USE")) continue;
    i += 3;
    size_t j = i;
    while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) j++;
    if (j == i) continue;
    if (j < line.size() && line[j] == '[') j++;
    if (matchFold(line, j, kOwnDatabase)) return true;
  }
  return false;
}

constexpr std::string_view kDefinitionTables[] = {"CompanyGroups", "DepartmentGroups", "StatementLines",
                                                  "StatementTotals", "LineMap", "CashClasses"};

// The definition table named exactly at s[i], as a whole word; empty when none.
std::string_view definitionTableAt(std::string_view s, size_t i) {
  for (std::string_view t : kDefinitionTables)
    if (matchExact(s, i, t) && !wordAt(s, i + t.size())) return t;
  return {};
}

// The tables whose data lives in the hosted settings file, the version marker, and the check that
// the procedures of those tables share.
constexpr std::string_view kFileTables[] = {"SuiteSettings", "SuiteCompanies", "SchemaMap", "ARReminderRules",
                                            "ARContacts",    "ARReminderLog",  "ARNotes",   "EmailLog",
                                            "AccessLog",     "TwoStepUsers",   "usp_SuiteVersion",
                                            "usp_SettingMayChange"};

// The store over the own database's tables.
Result<std::shared_ptr<store::Store>> sqlStore(const DB& r) { return std::make_shared<store::SQL>(r); }

}  // namespace

std::string toTemp(std::string_view in) {
  std::string s(in);
  // One pass per rule, in order, each over the result of the one before.
  auto pass = [&s](auto&& rule) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
      if (size_t used = rule(std::string_view(s), i, out)) i += used;
      else out += s[i++];
    }
    s = std::move(out);
  };
  // VORAReports.dbo.<definition table> -> #<table>
  pass([](std::string_view t, size_t i, std::string& out) -> size_t {
    constexpr std::string_view pre = "VORAReports.dbo.";
    if (wordBefore(t, i) || !matchExact(t, i, pre)) return 0;
    std::string_view tab = definitionTableAt(t, i + pre.size());
    if (tab.empty()) return 0;
    out += "#";
    out += tab;
    return pre.size() + tab.size();
  });
  // OBJECT_ID('dbo.X') -> OBJECT_ID('tempdb..#X')
  pass([](std::string_view t, size_t i, std::string& out) -> size_t {
    constexpr std::string_view pre = "OBJECT_ID('dbo.";
    if (wordBefore(t, i) || !matchExact(t, i, pre)) return 0;
    size_t e = skipWord(t, i + pre.size());
    if (e == i + pre.size() || e + 2 > t.size() || t.compare(e, 2, "')") != 0) return 0;
    out += "OBJECT_ID('tempdb..#";
    out += t.substr(i + pre.size(), e - i - pre.size());
    out += "')";
    return e + 2 - i;
  });
  // CREATE OR ALTER PROCEDURE dbo.X -> CREATE PROCEDURE #X
  pass([](std::string_view t, size_t i, std::string& out) -> size_t {
    if (wordBefore(t, i) || !matchFold(t, i, "CREATE")) return 0;
    size_t j = i + 6, k = skipBlanks(t, j);
    if (k == j || !matchFold(t, k, "OR")) return 0;
    j = k + 2, k = skipBlanks(t, j);
    if (k == j || !matchFold(t, k, "ALTER")) return 0;
    j = k + 5, k = skipBlanks(t, j);
    if (k == j || !matchFold(t, k, "PROCEDURE")) return 0;
    j = k + 9, k = skipBlanks(t, j);
    if (k == j || !matchFold(t, k, "dbo.")) return 0;
    size_t e = skipWord(t, k + 4);
    if (e == k + 4) return 0;
    out += "CREATE PROCEDURE #";
    out += t.substr(k + 4, e - k - 4);
    return e - i;
  });
  // dbo.usp_X -> #usp_X
  pass([](std::string_view t, size_t i, std::string& out) -> size_t {
    if (wordBefore(t, i) || !matchFold(t, i, "dbo.usp_")) return 0;
    out += "#";
    out += t.substr(i + 4, 4);
    return 8;
  });
  // dbo.<definition table> -> #<table>
  pass([](std::string_view t, size_t i, std::string& out) -> size_t {
    if (wordBefore(t, i) || !matchExact(t, i, "dbo.")) return 0;
    std::string_view tab = definitionTableAt(t, i + 4);
    if (tab.empty()) return 0;
    out += "#";
    out += tab;
    return 4 + tab.size();
  });
  // CONSTRAINT X PRIMARY KEY -> PRIMARY KEY: a named key would clash between sessions.
  pass([](std::string_view t, size_t i, std::string& out) -> size_t {
    if (wordBefore(t, i) || !matchFold(t, i, "CONSTRAINT")) return 0;
    size_t j = i + 10, k = skipBlanks(t, j);
    if (k == j) return 0;
    size_t e;
    if (k < t.size() && t[k] == '[') {
      e = t.find(']', k);
      if (e == std::string_view::npos) return 0;
      e++;
    } else {
      e = skipWord(t, k);
      if (e == k) return 0;
    }
    j = e, k = skipBlanks(t, j);
    if (k == j || !matchFold(t, k, "PRIMARY")) return 0;
    j = k + 7, k = skipBlanks(t, j);
    if (k == j || !matchFold(t, k, "KEY") || wordAt(t, k + 3)) return 0;
    out += "PRIMARY KEY";
    return k + 3 - i;
  });
  return s;
}

std::vector<std::string> hostedBatchesOf(const std::vector<std::string_view>& scripts) {
  std::vector<std::string> out;
  for (std::string_view script : scripts) {
    for (std::string& b : Batches(script)) {
      std::string t = stripComments(b);
      if (base::ContainsFold(t, "create database") || usesOwnDatabase(t)) continue;
      if (base::ContainsFold(t, "sys.indexes")) continue;
      bool fileTable = false;
      for (std::string_view w : kFileTables) fileTable = fileTable || hasWordFold(t, w);
      if (fileTable) continue;
      out.push_back(toTemp(b));
    }
  }
  return out;
}

const std::vector<std::string>& hostedBatches() {
  static const std::vector<std::string> batches = [] {
    std::vector<std::string_view> scripts;
    for (std::string_view name : {kScriptV2, kScriptV3})
      if (auto s = CarriedScript(name)) scripts.push_back(*s);
    return hostedBatchesOf(scripts);
  }();
  return batches;
}

std::string hostedPathFor(std::string_view folder, std::string_view serverId) {
  std::string dir = base::Trim(folder);
  auto join = [](std::string a, std::string_view b) {
    if (a.empty()) return std::string(b);
    char last = a.back();
    if (last != '/' && last != '\\')
      a += a.find('\\') != std::string::npos && a.find('/') == std::string::npos ? '\\' : '/';
    return a + std::string(b);
  };
  if (dir.empty()) dir = join(platform::DataDir(), "hosted");
  std::string name;
  bool run = false;
  for (char c : serverId) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-';
    if (keep) {
      name += c;
      run = false;
    } else if (!run) {
      name += '_';
      run = true;
    }
  }
  size_t b = name.find_first_not_of('_');
  name = b == std::string::npos ? "" : name.substr(b, name.find_last_not_of('_') - b + 1);
  if (name.empty()) name = "server";
  return join(dir, name + ".json");
}

// ---- the hosted session -------------------------------------------------------------------------

std::string Client::HostedPath() const { return hostedPathFor(Profile.HostedFolder, ServerID()); }

base::Status Client::UseHosted(const std::string& path, std::string reason) {
  std::shared_ptr<store::File> f = TRY(store::OpenFile(path, ServerID()));
  auto h = std::make_shared<hostedSession>();
  h->batches = hostedBatches();
  closeEngine();
  std::lock_guard l(mu_);
  Hosted = true;
  HostedWhy = std::move(reason);
  st_ = f;
  eng_ = h;
  ro_->store(true);
  r_.Close();
  r_ = DB();
  return {};
}

std::string automaticHostedReason(int engineEdition, bool canCreate, bool settingsFileExists) {
  if (engineEdition == kAzureSqlDatabase) return "this is an Azure SQL Database, where one database cannot read another";
  if (!canCreate)
    return "this login may not add a database to the server (normal on Klipboard's cloud and other shared servers)";
  if (settingsFileExists) return "this server was set up in hosted mode before";
  return "";
}

base::Status Client::chooseMode(const Ctx& ctx) {
  std::string mode = base::ToLower(base::Trim(Profile.Mode));
  if (mode == "hosted") return UseHosted(HostedPath(), "chosen in the connection settings");
  if (mode == "database") return {};
  bool ownPool;
  {
    std::lock_guard l(mu_);
    ownPool = bool(r_);
  }
  if (ownPool) {
    // The database is there; a login without a user in it would fail on every screen, so say so now.
    auto row = M.QueryRow(ctx, "SELECT HAS_DBACCESS('VORAReports')");
    if (row && !(*row)[0].IsNull() && row->GetOr<int>(0, 1) == 0)
      return Err(
          "this login cannot open the VORAReports database on this server: the database is there, but the login has "
          "no user in it - ask IT to give the login access to VORAReports, or set this connection to Hosted on the "
          "Connection screen (Where VORA Lumeo keeps its settings)");
    return {};
  }
  ReportsStatus st = Status(ctx);
  std::string path = HostedPath();
  std::string why = automaticHostedReason(st.Engine, st.CanCreate, store::files::ModifiedAt(path).has_value());
  if (why.empty()) return {};
  return UseHosted(path, std::move(why));
}

Result<std::shared_ptr<store::Store>> Client::Store() {
  {
    std::lock_guard l(mu_);
    if (st_) return st_;
  }
  DB r = TRY(R());
  std::shared_ptr<store::Store> made = TRY(sqlStore(r));
  std::lock_guard l(mu_);
  if (!st_) st_ = std::move(made);
  return st_;
}

// ---- hosted sessions -----------------------------------------------------------------------------

Result<std::unique_ptr<hostedConn>> hostedSession::take(const Ctx& ctx) {
  auto wake = ctx.OnCancel([this] {
    std::lock_guard l(mu);
    cv.notify_all();
  });
  std::unique_lock l(mu);
  const uint64_t mine = next++;
  queue.push_back(mine);
  auto leave = [&] {
    queue.erase(std::find(queue.begin(), queue.end(), mine));
    cv.notify_all();
  };
  for (;;) {
    if (closed) {
      leave();
      return Err("the connection to the server was closed", kClosed);
    }
    if (auto st = ctx.Err(); !st) {
      leave();
      return std::unexpected(st.error());
    }
    if (queue.front() == mine && (!idle.empty() || open < limit)) {
      leave();
      if (idle.empty()) {
        open++;
        return std::unique_ptr<hostedConn>();
      }
      std::unique_ptr<hostedConn> c = std::move(idle.back());
      idle.pop_back();
      return c;
    }
    if (auto d = ctx.Deadline()) cv.wait_until(l, *d);
    else cv.wait(l);
  }
}

void hostedSession::give(std::unique_ptr<hostedConn> c, bool reuse) {
  std::unique_ptr<hostedConn> drop;
  {
    std::lock_guard l(mu);
    if (c && reuse && !closed) {
      idle.push_back(std::move(c));
    } else {
      open--;
      drop = std::move(c);
    }
  }
  cv.notify_all();
  if (drop) drop->conn.Close();
}

void hostedSession::close() {
  std::vector<std::unique_ptr<hostedConn>> drop;
  {
    std::lock_guard l(mu);
    closed = true;
    open -= int(idle.size());
    drop.swap(idle);
  }
  cv.notify_all();
  for (auto& c : drop) c->conn.Close();
}

bool hostedSession::any() {
  std::lock_guard l(mu);
  return open > 0;
}

namespace {

// The groups of a report, read from the store when it takes its engine.
struct groupsCopy {
  std::vector<store::Group> companies, departments;
  std::string print;  // their fingerprint
};

Result<groupsCopy> readGroups(const Ctx& ctx, store::Store& st) {
  groupsCopy g;
  // A failed read must fail the report: taken as empty groups it would empty the session's group
  // tables and every group statement would answer zeros.
  g.companies = TRY_WRAP(st.Groups(ctx, "company"), "could not read the company groups");
  g.departments = TRY_WRAP(st.Groups(ctx, store::kDepartmentGroups), "could not read the department groups");
  g.print = base::DumpJson(base::Json::array({g.companies, g.departments}));
  return g;
}

// Copies the groups into a session unless it holds them already.
base::Status loadGroups(const Ctx& ctx, hostedConn& c, const groupsCopy& g) {
  if (g.print == c.groups) return {};
  TRY(c.conn.Exec(ctx, "DELETE FROM #CompanyGroups; DELETE FROM #DepartmentGroups;"));
  // A group that an earlier version let through longer than the tables take can be chosen by no
  // report; it is left out rather than failing every report.
  for (const store::Group& x : g.companies) {
    if (!store::CheckGroup("company", x.Name, {x.Member})) continue;
    TRY(c.conn.Exec(ctx, "INSERT INTO #CompanyGroups (GroupName, Company) VALUES (@p1, @p2)", x.Name, x.Member));
  }
  for (const store::Group& x : g.departments) {
    if (!store::CheckGroup(store::kDepartmentGroups, x.Name, {})) continue;
    int64_t n = TRY(store::DepartmentNumber(x.Member));
    TRY(c.conn.Exec(ctx, "INSERT INTO #DepartmentGroups (GroupName, Department) VALUES (@p1, @p2)", x.Name, n));
  }
  c.groups = g.print;
  return {};
}

// A new session: a dedicated connection of the master pool with the hosted batches run on it.
Result<std::unique_ptr<hostedConn>> prepare(const Ctx& ctx, const DB& m, const std::vector<std::string>& batches) {
  Conn conn = TRY(m.Take(ctx));
  for (size_t k = 0; k < batches.size(); k++) {
    if (auto st = conn.Exec(ctx, batches[k]); !st) {
      conn.Close();
      return base::Fail("could not prepare the report engine on this server (step {}): {}", k + 1, st.error());
    }
  }
  auto c = std::make_unique<hostedConn>();
  c->conn = std::move(conn);
  c->created = base::Now();
  return c;
}

// A session of h for one read: prepared when there is none to take, made anew when it is older
// than 8 hours or was lost, with the report's groups in it and, with begin, a transaction open.
Result<std::unique_ptr<hostedConn>> lend(const Ctx& ctx, hostedSession& h, const DB& m, const groupsCopy& g,
                                         bool begin) {
  std::unique_ptr<hostedConn> c = TRY(h.take(ctx));
  for (int attempt = 1;; attempt++) {
    if (c && base::Now() - c->created > kSessionLife) {
      c->conn.Close();
      c.reset();
    }
    bool fresh = !c;
    if (fresh) {
      auto made = prepare(ctx, m, h.batches);
      if (!made) {
        h.give(nullptr, false);
        return std::unexpected(made.error());
      }
      c = std::move(*made);
    }
    // A session that lost its server answers neither; it is replaced once.
    base::Status st = loadGroups(ctx, *c, g);
    if (st && begin) {
      if (auto began = c->conn.Exec(ctx.WithTimeout(kPing), "BEGIN TRANSACTION"); !began) st = std::unexpected(began.error());
    }
    if (st) return c;
    if (fresh || attempt > 1 || ctx.Done()) {
      // The session itself may be sound: its groups stay as they were, so the next read copies
      // them again, and one that is lost is found so by the next read.
      h.give(std::move(c), true);
      return std::unexpected(st.error());
    }
    c->conn.Close();
    c.reset();
  }
}

// Gives a lent session back: its transaction is rolled back under a deadline of its own, so that a
// read whose request ran out of time still frees it; one whose rollback fails is closed.
void giveBack(hostedSession& h, std::unique_ptr<hostedConn> c) {
  Ctx rc = Ctx::Background().WithTimeout(kRollback);
  bool ok = bool(c->conn.Exec(rc, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"));
  h.give(std::move(c), ok);
}

// The engine of one report in hosted mode: every read takes a session of its own.
class connEngine final : public Engine {
 public:
  connEngine(std::shared_ptr<hostedSession> h, DB m, std::shared_ptr<const groupsCopy> g)
      : h_(std::move(h)), m_(std::move(m)), g_(std::move(g)) {}
  std::string Proc(std::string_view name) const override { return "#" + std::string(name); }

  Result<Cursor> StreamArgs(const Ctx& ctx, std::string_view sql, std::vector<Value> params) const override {
    std::unique_ptr<hostedConn> c = TRY(lend(ctx, *h_, m_, *g_, true));
    auto cur = c->conn.StreamArgs(ctx, sql, std::move(params));
    if (!cur) {
      giveBack(*h_, std::move(c));
      return std::unexpected(cur.error());
    }
    auto lent = std::make_shared<std::unique_ptr<hostedConn>>(std::move(c));
    cur->OnClose([h = h_, lent] { giveBack(*h, std::move(*lent)); });
    return cur;
  }

  Result<int64_t> ExecArgs(const Ctx& ctx, std::string_view sql, std::vector<Value> params) const override {
    std::unique_ptr<hostedConn> c = TRY(lend(ctx, *h_, m_, *g_, true));
    auto done = c->conn.ExecArgs(ctx, sql, std::move(params));
    giveBack(*h_, std::move(c));
    return done;
  }

 private:
  std::shared_ptr<hostedSession> h_;
  DB m_;
  std::shared_ptr<const groupsCopy> g_;
};

}  // namespace

Result<Lease> Client::Engine(const Ctx& ctx) {
  std::shared_ptr<hostedSession> h;
  {
    std::lock_guard l(mu_);
    h = eng_;
  }
  if (h) return hostedEngine(ctx);
  DB r = TRY(R(ctx));
  return Lease(std::make_shared<dbEngine>(r), [] {});
}

Result<Lease> Client::hostedEngine(const Ctx& ctx) {
  std::shared_ptr<hostedSession> h;
  {
    std::lock_guard l(mu_);
    h = eng_;
  }
  TRY(ctx.Err());
  std::shared_ptr<store::Store> st = TRY(Store());
  auto g = std::make_shared<const groupsCopy>(TRY(readGroups(ctx, *st)));
  // The first report prepares a session at once, so that a server that refuses one says so here.
  if (!h->any()) {
    std::unique_ptr<hostedConn> c = TRY(lend(ctx, *h, M, *g, false));
    h->give(std::move(c), true);
  }
  return Lease(std::make_shared<connEngine>(h, M, std::move(g)), [] {});
}

void Client::closeEngine() {
  std::shared_ptr<hostedSession> h;
  {
    std::lock_guard l(mu_);
    h = eng_;
  }
  if (h) h->close();
}

}  // namespace lumeo::kdb
