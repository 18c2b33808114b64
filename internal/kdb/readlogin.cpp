/*
 * Builds the T-SQL that lets one login read company databases and keep the settings tables of
 * VORAReports, either as script text for a person to run or by running it over the client's own
 * connection. Both routes share userStatement and ownDatabaseRights, so a right changed there
 * changes in both. The login has to exist before its users, and a user before its role
 * memberships, so the statements keep that order. Names and passwords are spliced into the SQL,
 * not bound as parameters, which is why they pass through QuoteName, quoted or nlit.
 */
#include "kdb/readlogin.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "kdb/client.h"
#include "kdb/names.h"

namespace lumeo::kdb {

namespace {

std::string quoted(std::string_view text) { return base::ReplaceAll(text, "'", "''"); }
// Quoting nests: a statement that already holds N'bob' and is itself passed through here carries
// N''bob'' inside the outer literal, and the server undoes one level at each step.
std::string nlit(std::string_view text) { return "N'" + quoted(text) + "'"; }

// The statements of the own database, one per line of the script. Tables that a database made by
// an earlier script lacks are left out until it is updated.
std::vector<std::string> ownDatabaseRights(std::string_view name) {
  std::string b = QuoteName(name);
  // A db_owner could rewrite a procedure that IT runs later; the login is taken out of the role
  // should an earlier version have put it there.
  std::vector<std::string> out = {
      fmt::format("ALTER ROLE db_owner DROP MEMBER {};", b),
      fmt::format("ALTER ROLE db_datareader ADD MEMBER {};", b),
      fmt::format("GRANT EXECUTE ON SCHEMA::[dbo] TO {};", b),
  };
  // The table name stands bare inside the OBJECT_ID literal, which works because kStoreTables
  // holds constants without a quote; a name added there must keep to that.
  for (std::string_view t : kStoreTables)
    out.push_back(fmt::format("IF OBJECT_ID(N'dbo.{}') IS NOT NULL GRANT SELECT, INSERT, UPDATE, DELETE ON [dbo].{} TO {};",
                              t, QuoteName(t), b));
  // The two-step secrets, the sign-in settings and the sign-in log are reached through the
  // database's procedures only: the database denies them to every login that is not its owner.
  out.push_back("IF OBJECT_ID(N'dbo.usp_SecureEverydayUsers') IS NOT NULL EXEC dbo.usp_SecureEverydayUsers;");
  return out;
}

// USER_ID looks in the current database, so this must run after USE or through that database's
// sp_executesql. The test lets the statement be repeated where the user already exists.
std::string userStatement(std::string_view name) {
  return fmt::format("IF USER_ID({}) IS NULL CREATE USER {} FOR LOGIN {};", nlit(name), QuoteName(name), QuoteName(name));
}

bool asciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ^[A-Za-z][A-Za-z0-9_.-]{2,63}$
bool loginNameOK(std::string_view n) {
  // The length test comes first so that n[0] exists. "sa" fails on length, "1ab" on its first
  // character, and "a-1" passes.
  if (n.size() < 3 || n.size() > 64 || !asciiAlnum(n[0]) || (n[0] >= '0' && n[0] <= '9')) return false;
  for (char c : n.substr(1))
    if (!asciiAlnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

// ^[A-Za-z0-9_\-. ]+$, the names of company databases that are listed at all
bool companyNameOK(std::string_view n) {
  // The loop below would accept an empty name, so it is refused here.
  if (n.empty()) return false;
  for (char c : n)
    if (!asciiAlnum(c) && c != '_' && c != '-' && c != '.' && c != ' ') return false;
  return true;
}

}  // namespace

std::string ReportLoginScript(std::string_view name, const std::vector<std::string>& dbs) {
  std::string b = QuoteName(name), q = quoted(name);
  std::string s;
  auto line = [&](std::string_view l) {
    s += l;
    s += '\n';
  };
  line("/* VORA Lumeo - read-only reporting login. Run as sysadmin. Changes security only, no data. */");
  // q holds only the doubled quotes, because the format string supplies the N'...' around it; nlit
  // here would quote twice.
  line(fmt::format("IF SUSER_ID(N'{}') IS NULL", q));
  line(fmt::format("    CREATE LOGIN {} WITH PASSWORD = N'<type a strong password>', CHECK_POLICY = ON, CHECK_EXPIRATION = OFF;", b));
  // GO is a separator that Management Studio understands and the server does not, so the
  // statements CreateReportLogin sends itself have none.
  line("GO");
  for (const std::string& db : dbs) {
    line(fmt::format("USE {};", QuoteName(db)));
    line(userStatement(name));
    line(fmt::format("ALTER ROLE db_datareader ADD MEMBER {};", b));
    // In SQL Server a deny outweighs a grant, so membership here keeps the login from writing even
    // if another role gives it write rights.
    line(fmt::format("ALTER ROLE db_denydatawriter ADD MEMBER {};", b));
    line("GO");
  }
  line("USE [VORAReports];");
  line("/* Reads, runs the program's procedures and keeps its settings; never db_owner, which could change a procedure that IT runs later. The two-step secrets, sign-in settings and sign-in log only through the procedures. */");
  line(userStatement(name));
  for (const std::string& st : ownDatabaseRights(name)) line(st);
  line("GO");
  return s;
}

// All checks come before the first statement. Failing to create the login or set its password ends
// the call with an error; after that, a database that fails becomes a line of the result and the
// others still get their turn.
base::Result<std::vector<std::string>> Client::CreateReportLogin(const base::Ctx& ctx, std::string_view name,
                                                                 std::string_view password, bool reset,
                                                                 const std::vector<std::string>& dbs) {
  std::vector<std::string> lines;
  auto fail = [](base::Error e) -> base::Result<std::vector<std::string>> { return base::Err(std::move(e)); };
  if (!loginNameOK(name))
    return fail(base::Error("login name must start with a letter and use letters, numbers, _ . - (3-64 characters)"));
  if (password.size() < 10) return fail(base::Error("use a password of at least 10 characters"));
  if (!IsSysadmin(ctx)) return fail(base::Error("connect as an administrator (for example sa) to create logins"));

  std::string b = QuoteName(name), lit = nlit(name);
  // An existing login is left as it is, password included, and is still reported as ready; only
  // reset changes its password.
  if (auto st = M.Exec(ctx, fmt::format("IF SUSER_ID({}) IS NULL CREATE LOGIN {} WITH PASSWORD = {}, CHECK_POLICY = ON, "
                                        "CHECK_EXPIRATION = OFF, DEFAULT_DATABASE = [master]",
                                        lit, b, nlit(password)));
      !st)
    return fail(base::Error(fmt::format("create login: {}", st.error().text())));
  lines.push_back(fmt::format("Login {} ready", name));
  if (reset) {
    if (auto st = M.Exec(ctx, fmt::format("ALTER LOGIN {} WITH PASSWORD = {}", b, nlit(password))); !st)
      return fail(base::Error(fmt::format("set password: {}", st.error().text())));
    lines.push_back("Password set");
  }
  // Calling sp_executesql under a database's name runs the text inside that database, so USER_ID
  // and ALTER ROLE resolve there without a USE on the pooled session.
  auto inDatabase = [&](std::string_view db, const std::string& statements) {
    return M.Exec(ctx, fmt::format("EXEC {}.sys.sp_executesql {}", QuoteName(db), nlit(statements)));
  };
  for (const std::string& db : dbs) {
    // Databases that do not start with "paldb", in any case, or that hold other characters are
    // passed over without a line in the result.
    if (!base::ToLower(db).starts_with("paldb") || !companyNameOK(db)) continue;
    std::string st = userStatement(name) + fmt::format(" ALTER ROLE db_datareader ADD MEMBER {}; ALTER ROLE db_denydatawriter ADD MEMBER {};", b, b);
    if (auto r = inDatabase(db, st); r) lines.push_back(db + ": read-only access granted");
    else lines.push_back(db + ": FAILED " + r.error().text());
  }
  // DB_ID gives NULL for a database that does not exist, which leads to the advice to install it.
  auto own = M.QueryRow(ctx, "SELECT DB_ID('VORAReports')");
  if (own && !(*own)[0].IsNull()) {
    std::string st = userStatement(name);
    // The statements become one batch, with the user first because the role changes and grants
    // name it. Each ends in a semicolon, so a blank is enough between them.
    for (const std::string& s : ownDatabaseRights(name)) st += " " + s;
    if (auto r = inDatabase(kOwnDatabase, st); r)
      lines.push_back(
          "VORAReports: reads, runs the reports and keeps the settings (no right to change its procedures, to read "
          "the two-step secrets, or to change the sign-in settings or the sign-in log)");
    else
      lines.push_back("VORAReports: FAILED " + r.error().text());
  } else {
    lines.push_back("VORAReports is not installed yet - install it, then run this again to give the login access to it");
  }
  return lines;
}

}  // namespace lumeo::kdb
