// Company discovery and the status of the own database.
#include "kdb/status.h"

#include <algorithm>

#include "base/strings.h"
#include "kdb/client.h"
#include "kdb/install.h"
#include "kdb/names.h"

namespace lumeo::kdb {

using base::Ctx;
using base::Result;

namespace {

// The maker's support address, named in the advice for Azure SQL Databases.
constexpr std::string_view kSupportEmail = "support@voralumeo.com";

// Companies puts each name inside an N'...' literal as well as using it as an identifier, so a
// name holding a quote or a bracket must not pass. "paldb_Test 2" is accepted; "paldb'x" and the
// empty name are refused.
bool safeDatabaseName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Explicit ASCII ranges keep the test independent of the locale; the bytes of an accented
    // letter in UTF-8 fall outside them, so such a name is refused.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.' || c == ' ';
    if (!ok) return false;
  }
  return true;
}


}  // namespace

// The order of the tests decides the answer. Hosted mode comes first, so a hosted connection is
// never told to install a database. Engine edition 5 comes before the permission test, so a login
// there without create rights is pointed to hosted mode rather than to its IT. An empty text means
// there is nothing to advise.
std::string adviceFor(int engineEdition, bool hostedMode, bool installed, bool canCreate) {
  if (hostedMode) {
    if (engineEdition != kAzureSqlDatabase) return "";
    return "Azure SQL Database: each Klipboard company is a separate database that others cannot read, so VORA Lumeo "
           "cannot report from it yet. Contact VORA (" +
           std::string(kSupportEmail) + ").";
  }
  if (engineEdition == kAzureSqlDatabase)
    return "This is an Azure SQL Database: one database cannot read another here. Use hosted mode (Connection > Where "
           "VORA Lumeo keeps its settings > Hosted).";
  // Both must be false: a login without the right to create databases needs no advice once the
  // database exists.
  if (!installed && !canCreate)
    return "This login cannot create databases. On the client's own server, ask their IT to install VORAReports while "
           "connected as an administrator. On Klipboard's cloud (shared by several clients), Kerridge must agree to add "
           "a database - or simply use hosted mode, which needs no database (Connection screen).";
  return "";
}

// 0 is what Status passes when the edition query fails or answers NULL. Numbers not listed, such
// as 2 or 3, take the default text.
std::string ServerKindOf(int engineEdition) {
  switch (engineEdition) {
    case 0: return "unknown";
    case 4: return "SQL Server Express";
    case 5: return "Azure SQL Database (cloud-hosted)";
    case 8: return "Azure SQL Managed Instance";
    default: return "SQL Server (on a local server or a virtual machine)";
  }
}

// Reads the leading number of the version and compares it with 14. "13.0.5026.0" stops at the
// first dot with major 13 and yields the refusal naming SQL Server 2016; "16.0.1000.6" yields an
// empty text.
std::string ServerTooOld(std::string_view productVersion, int engineEdition) {
  if (engineEdition == kAzureSqlDatabase || engineEdition == 8) return "";
  std::string_view v = base::TrimView(productVersion);
  int major = 0;
  // Stopping after three digits keeps major from overflowing. A longer number such as "1300.1"
  // then meets a digit where a dot is expected and counts as unreadable.
  size_t digits = 0;
  while (digits < v.size() && digits < 3 && v[digits] >= '0' && v[digits] <= '9') major = major * 10 + (v[digits++] - '0');
  if (digits == 0 || (digits < v.size() && v[digits] != '.')) return "";
  // STRING_AGG, TRIM and CONCAT_WS came with 2017; the scripts and reports use them throughout.
  if (major >= 14) return "";
  // Only adds a release name to the message; a version not in the table, such as 8, is still
  // refused, just without the name in brackets.
  static const std::pair<int, const char*> kReleases[] = {{13, "SQL Server 2016"}, {12, "SQL Server 2014"},
                                                          {11, "SQL Server 2012"}, {10, "SQL Server 2008"},
                                                          {9, "SQL Server 2005"}};
  std::string release;
  for (const auto& [m, name] : kReleases)
    if (m == major) release = std::string(" (") + name + ")";
  return fmt::format(
      "this SQL Server is version {}{}: VORA Lumeo needs SQL Server 2017 (version 14) or later, as its reports use "
      "STRING_AGG and STRING_SPLIT - nothing was installed; upgrade the server or connect to a newer one",
      v, release);
}

// Lists the candidate databases, probes each for its company row, adds the stored decisions and
// sorts by company name. Failure of the first query is an error, while a database whose probe
// fails is left out without a report.
Result<std::vector<Company>> Client::Companies(const Ctx& ctx) {
  // State 0 means online, and HAS_DBACCESS drops databases this login cannot enter. The ORDER BY
  // still matters after the later sort, which keeps this order among companies of equal name.
  Rows names = TRY(M.Query(ctx,
                           "SELECT name FROM sys.databases WHERE name LIKE 'paldb%' AND state = 0 "
                           "AND HAS_DBACCESS(name) = 1 ORDER BY name"));
  std::vector<Company> out;
  for (const Row& row : names) {
    auto name = row.Get<std::string>(0);
    if (!name || !safeDatabaseName(*name)) continue;
    std::string db = QuoteName(*name);
    // The literal names the database between brackets; the allowed characters hold no quote.
    std::string sql =
        "IF OBJECT_ID(N'" + db + ".dbo.tblCompany') IS NOT NULL AND OBJECT_ID(N'" + db +
        ".dbo.tblJournalEnt') IS NOT NULL SELECT TOP (1) CAST(c.strName AS nvarchar(120)), "
        "CAST(c.dteYearStarts AS datetime), (SELECT TOP (1) CAST(cu.strCurrency AS nvarchar(10)) FROM " +
        db + ".dbo.tblCurrency cu WHERE cu.bitHome = 1) FROM " + db + ".dbo.tblCompany c";
    // The IF guards the SELECT, so a database lacking tblCompany or tblJournalEnt produces no
    // result set.
    auto info = M.QueryRow(ctx, sql);
    if (!info) {
      // A cancelled or timed-out call would leave every later company out as well.
      if (ctx.Done()) return std::unexpected(ctx.Err().error());
      continue;
    }
    Company c;
    c.DB = *name;
    c.Name = base::Trim(info->GetOr<std::string>(0, ""));
    if (c.Name.empty()) c.Name = c.DB;
    if (!(*info)[1].IsNull()) c.YearStart = info->GetOr<base::Time>(1, base::Time{});
    c.HomeCur = base::ToUpper(base::Trim(info->GetOr<std::string>(2, "")));
    out.push_back(std::move(c));
  }
  // Decisions are optional: without a store the companies are still returned, with Decision empty.
  // The map is searched by store::UpperName of the database name, so its keys must be in that
  // form.
  if (auto st = Store()) {
    std::map<std::string, std::string> decisions = (*st)->Decisions(ctx);
    for (Company& c : out)
      if (auto it = decisions.find(store::UpperName(c.DB)); it != decisions.end()) c.Decision = it->second;
  }
  // Comparing in lower case puts "alpha" before "Beta"; a plain comparison would put the capital
  // first.
  std::stable_sort(out.begin(), out.end(),
                   [](const Company& a, const Company& b) { return base::ToLower(a.Name) < base::ToLower(b.Name); });
  return out;
}

// Lists already returned by Companies keep their old Decision, since it is copied in during each
// call.
base::Status Client::SetCompanyDecision(const Ctx& ctx, std::string_view db, std::string_view companyName,
                                        std::string_view decision) {
  std::shared_ptr<store::Store> st = TRY(Store());
  return st->SetDecision(ctx, db, companyName, decision);
}

// Never fails: a query without an answer leaves its field at the default, so an unreachable server
// reads as edition 0, "unknown" and not installed.
ReportsStatus Client::Status(const Ctx& ctx) {
  ReportsStatus s;
  if (auto row = M.QueryRow(ctx,
                            "SELECT CAST(SERVERPROPERTY('EngineEdition') AS int), "
                            "CAST(SERVERPROPERTY('Edition') AS nvarchar(128))")) {
    s.Engine = row->GetOr<int>(0, 0);
    s.Edition = row->GetOr<std::string>(1, "");
  }
  s.ServerKind = ServerKindOf(s.Engine);
  s.Hosted = s.Engine == kAzureSqlDatabase;
  if (auto row = M.QueryRow(ctx, "SELECT DB_ID('VORAReports')")) s.Installed = !(*row)[0].IsNull();
  if (auto row = M.QueryRow(ctx, "SELECT HAS_PERMS_BY_NAME(NULL, NULL, 'CREATE ANY DATABASE')"))
    s.CanCreate = row->GetOr<int>(0, 0) == 1;

  // This is the mode the connection runs in, whereas s.Hosted tells the kind of server; the two
  // can differ. It is copied under the lock so that the queries run without holding mu_ and every
  // later test sees one value.
  bool hosted;
  {
    std::lock_guard l(mu_);
    hosted = Hosted;
  }
  // In hosted mode the own-database pool stays closed, even when the database is there.
  if (s.Installed && !hosted) {
    // openR has to come before R(ctx). If R(ctx) gives nothing, both texts stay empty.
    openR(ctx);
    if (auto r = R(ctx)) {
      if (auto v = r->QueryRow(ctx, "IF OBJECT_ID('dbo.usp_SuiteVersion') IS NOT NULL EXEC dbo.usp_SuiteVersion"))
        s.SchemaVersion = v->GetOr<std::string>(0, "");
      if (auto v = r->QueryRow(ctx,
                               "IF OBJECT_ID('dbo.SuiteSettings') IS NOT NULL "
                               "SELECT Value FROM dbo.SuiteSettings WHERE Name = 'Suite.InstalledFor'"))
        s.InstalledFor = v->GetOr<std::string>(0, "");
    }
  }
  // Tests for equality, not order, so a newer marker also counts as needing an update.
  s.NeedsUpdate = !(s.Installed && s.SchemaVersion == kSchemaVersion);
  s.Mode = "database";

  // Must follow the NeedsUpdate line: the version was not read in this mode, so the values worked
  // out above are overwritten here.
  if (hosted) {
    s.Mode = "hosted";
    {
      std::lock_guard l(mu_);
      s.ModeWhy = HostedWhy;
    }
    s.SettingsFile = HostedPath();
    s.ReadOnly = ReadOnly();
    s.Installed = true;
    s.NeedsUpdate = false;
  }
  s.Advice = adviceFor(s.Engine, hosted, s.Installed, s.CanCreate);
  return s;
}

// ---- the store, whichever backend is in use -----------------------------------------------------

Result<std::map<std::string, std::string>> Client::Settings(const Ctx& ctx, std::string_view prefix) {
  // The local shared_ptr keeps the store alive until the call returns.
  std::shared_ptr<store::Store> st = TRY(Store());
  return st->Settings(ctx, prefix);
}

// Passes the full name as the prefix, then picks the exact key, as longer names may match too. A
// missing setting, an empty one and a failed read all give "".
std::string Client::Setting(const Ctx& ctx, std::string_view name) {
  auto all = Settings(ctx, name);
  if (!all) return "";
  auto it = all->find(std::string(name));
  return it == all->end() ? "" : it->second;
}

base::Status Client::SetSettings(const Ctx& ctx, const std::map<std::string, std::string>& values) {
  std::shared_ptr<store::Store> st = TRY(Store());
  return st->SetSettings(ctx, values);
}

Result<bool> Client::ClaimSetting(const Ctx& ctx, std::string_view name, std::string_view expected,
                                  std::string_view value) {
  std::shared_ptr<store::Store> st = TRY(Store());
  return st->ClaimSetting(ctx, name, expected, value);
}

Result<std::vector<store::Group>> Client::Groups(const Ctx& ctx, std::string_view kind) {
  std::shared_ptr<store::Store> st = TRY(Store());
  return st->Groups(ctx, kind);
}

base::Status Client::SaveGroup(const Ctx& ctx, std::string_view kind, std::string_view name,
                               const std::vector<std::string>& members) {
  std::shared_ptr<store::Store> st = TRY(Store());
  return st->SaveGroup(ctx, kind, name, members);
}

base::Status Client::LogEmail(const Ctx& ctx, std::string_view kind, std::string_view to, std::string_view subject,
                              std::string_view status, std::string_view message) {
  std::shared_ptr<store::Store> st = TRY(Store());
  return st->LogEmail(ctx, kind, to, subject, status, message);
}

// ---- option lists -------------------------------------------------------------------------------

Result<std::vector<Option>> Client::options(const Ctx& ctx, std::string_view proc) {
  // Declared before the cursor, so it is destroyed after it.
  Lease lease = TRY(Engine(ctx));
  Cursor rows = TRY(lease->Stream(ctx, "EXEC " + lease->Proc(proc)));
  std::vector<Option> out;
  while (true) {
    // An error midway discards the entries read so far, so callers never get a partial list.
    auto more = rows.Next();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const Row& r = rows.row();
    auto code = r.Get<std::string>(0);
    auto name = r.Get<std::string>(1);
    auto kind = r.Get<int>(2);
    // A row with no value in one of its three columns is skipped.
    if (!code || !name || !kind) continue;
    out.push_back(Option{base::Trim(*code), *name, *kind});
  }
  TRY(rows.Close());
  return out;
}

// Columns are read by position, so each procedure must return code, name and kind in that order.
Result<std::vector<Option>> Client::Departments(const Ctx& ctx) { return options(ctx, "usp_Departments"); }
Result<std::vector<Option>> Client::Currencies(const Ctx& ctx) { return options(ctx, "usp_Currencies"); }
Result<std::vector<Option>> Client::CompanyOptions(const Ctx& ctx) { return options(ctx, "usp_Companies"); }

}  // namespace lumeo::kdb
