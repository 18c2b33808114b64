/*
 * Checks a typed Klipboard username and password against user tables whose names, columns and
 * password encoding differ between databases. findUserTable picks table and columns, with saved
 * overrides ahead of the built-in candidates; checkUser reads the stored text of one user;
 * passwordVariant finds an encoding that fits, and passwordMatches decides whether the mode
 * accepts it. KlipboardSignIn runs this on one central database or on each company and can log the
 * outcome. The Client methods are thin wrappers that hand the connection and the overrides to free
 * functions.
 */
#include "kdb/signin.h"

#include "kdb/client.h"
#include "kdb/names.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "kdb/utf.h"
#include "platform/platform.h"
#include "store/store.h"

namespace lumeo::kdb {

using base::Ctx;
using base::Result;

namespace {

// The area of the store's schema map that holds the overrides, read by the fields TABLE, USER,
// PASSWORD and INACTIVE.
constexpr std::string_view kArea = "KB_USER";

// Order counts: findUserTable stops at the first of these with a recognised user column. In the
// column lists below, too, the earlier name wins.
const std::vector<std::string_view> kTables = {"tblUsers",        "tblUser",         "tblSecUsers",
                                               "tblSecurityUsers", "tblUserSecurity", "tblUserLogin"};
const std::vector<std::string_view> kUserCols = {"strUserName", "strUserID",    "strUser",  "strLogin",
                                                 "strLoginName", "strUserCode", "strName"};
const std::vector<std::string_view> kPassCols = {"strPassword", "strPwd", "strUserPassword", "strPass",
                                                 "strPasswordHash"};
const std::vector<std::string_view> kInactiveCols = {"bitInactive", "bitDisabled", "bitLocked"};


// A missing field and a blank one both give an empty string, which the callers take as no
// override.
std::string override(const UserOverrides& o, std::string_view field) {
  auto it = o.find(std::string(field));
  return it == o.end() ? std::string() : base::Trim(it->second);
}

// --- digests ---

struct Algo {
  std::string_view word;
  const EVP_MD* (*md)();
};
// Each word opens the label that passwordVariant returns, and passwordMatches compares it with the
// mode, so the words and the mode names have to stay the same.
const Algo kAlgos[] = {{"md5", EVP_md5}, {"sha1", EVP_sha1}, {"sha256", EVP_sha256}, {"sha512", EVP_sha512}};

// Returns raw bytes, or an empty string when OpenSSL fails; textFormsMatch treats the empty string
// as no match.
std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &n))
    return {};
  return std::string(reinterpret_cast<char*>(out), n);
}

// Writes the low byte first and no byte order mark, so "a" becomes 61 00. SQL Server keeps
// nvarchar this way, so a hash computed there over such a column can be matched.
std::string utf16le(std::string_view utf8) {
  std::u16string w = Utf16(utf8);
  std::string out;
  out.reserve(w.size() * 2);
  for (char16_t c : w) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Whether raw digest bytes, in any of their three text forms, are the stored text. Each form is
// compared over its whole length.
bool textFormsMatch(const std::string& raw, std::string_view stored) {
  // A failed digest would encode to empty text and could equal an empty stored value, so it is
  // refused first.
  if (raw.empty()) return false;
  std::string lower = base::HexEncode(raw);
  bool hit = false;
  // The |= operator does not short-circuit, so all three comparisons run even after one has
  // matched.
  hit |= base::ConstantTimeEqual(lower, stored);
  hit |= base::ConstantTimeEqual(base::ToUpper(lower), stored);
  hit |= base::ConstantTimeEqual(base::Base64Encode(raw), stored);
  return hit;
}

// Accepts one letter case per call, so mixed-case hex fails both ways. An empty string passes;
// digestShaped tests the length first.
bool isHex(std::string_view s, bool upper) {
  for (char c : s) {
    bool digit = c >= '0' && c <= '9';
    bool letter = upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace

// Tells whether text has the form of an MD5, SHA-1, SHA-256 or SHA-512 digest in hex or base64.
// For 16 bytes that is 32 hex digits or (16 + 2) / 3 * 4 = 24 base64 characters; for 32 bytes it
// is 64 or 44.
bool digestShaped(std::string_view s) {
  for (size_t bytes : {16, 20, 32, 64}) {
    if (s.size() == bytes * 2 && (isHex(s, false) || isHex(s, true))) return true;
    size_t b64 = (bytes + 2) / 3 * 4;
    if (s.size() == b64) {
      auto raw = base::Base64Decode(s);
      // The length alone would let ordinary passwords through as digests; the text must also
      // decode to the exact byte count and encode back to itself.
      if (raw && raw->size() == bytes && base::Base64Encode(*raw) == s) return true;
    }
  }
  return false;
}

// Returns a label for the first encoding that turns the typed password into the stored text, or
// nothing. Blank and plain come first, then the digests, then the HMAC forms. Stored text and
// username are trimmed, while the typed password is used exactly as given.
std::optional<std::string> passwordVariant(std::string_view storedIn, std::string_view typed, std::string_view userIn) {
  std::string stored = base::Trim(storedIn);
  std::string user = base::Trim(userIn);
  if (stored.empty()) {
    if (typed.empty()) return "blank";
    return std::nullopt;
  }
  // Text shaped like a digest is not accepted as typed, otherwise the hash read from the table
  // would itself work as the password. Mode "plain" lifts this in passwordMatches.
  if (base::ConstantTimeEqual(typed, stored) && !digestShaped(stored)) return "plain";

  struct Form {
    std::string label, text;
  };
  std::vector<Form> users;
  // A hash mixed with the username depends on the letter case used when it was made, so the name
  // is tried as given, in capitals and in small letters.
  if (!user.empty())
    users = {{"username", user}, {"USERNAME", store::UpperName(user)}, {"username(lower)", store::LowerName(user)}};
  struct Input {
    std::string name, text;
  };
  // With a username there are 1 + 3 * 2 = 7 inputs. Each algorithm hashes them in UTF-8 and UTF-16
  // and adds one double hash, 15 candidates in all; without a username it is 3.
  std::vector<Input> inputs = {{"password", std::string(typed)}};
  for (const Form& u : users) {
    inputs.push_back({u.label + "+password", u.text + std::string(typed)});
    inputs.push_back({"password+" + u.label, std::string(typed) + u.text});
  }

  for (const Algo& a : kAlgos) {
    const EVP_MD* md = a.md();
    for (const Input& in : inputs) {
      if (textFormsMatch(digest(md, in.text), stored)) return fmt::format("{} of {}, UTF-8", a.word, in.name);
      if (textFormsMatch(digest(md, utf16le(in.text)), stored)) return fmt::format("{} of {}, UTF-16", a.word, in.name);
    }
    // The second round hashes the hex text of the first digest, not its raw bytes.
    std::string once = base::HexEncode(digest(md, typed));
    if (textFormsMatch(digest(md, once), stored)) return fmt::format("{} twice, UTF-8", a.word);
  }
  for (const Form& u : users) {
    if (textFormsMatch(hmacSha256(u.text, typed), stored)) return "HMAC-SHA256 keyed by username";
    if (textFormsMatch(hmacSha256(typed, u.text), stored)) return "HMAC-SHA256 keyed by password";
  }
  return std::nullopt;
}

// Narrows what passwordVariant found to what the mode allows. A mode not named here, such as the
// "auto" that KlipboardSignIn fills in, accepts whichever variant fits.
bool passwordMatches(std::string_view stored, std::string_view typed, std::string_view user, std::string_view mode) {
  std::optional<std::string> v = passwordVariant(stored, typed, user);
  if (mode == "plain") {
    if (v && (*v == "plain" || *v == "blank")) return true;
    // IT has said the passwords are kept as typed, so a stored text that merely looks like a
    // digest is still a plain password here.
    std::string t = base::Trim(stored);
    return !t.empty() && base::ConstantTimeEqual(typed, t);
  }
  if (!v) return false;
  if (mode == "md5" || mode == "sha1" || mode == "sha256") {
    if (*v == "blank") return true;
    // The blank after the mode makes it match a whole word, as in "md5 of password, UTF-8".
    // SHA-512 has no mode of its own and passes only under a mode not named here.
    if (v->starts_with(std::string(mode) + " ")) return true;
    return mode == "sha256" && v->starts_with("HMAC-SHA256");
  }
  return true;
}

// Stands in for a column that was not found, so the query around it stays valid and yields NULL.
std::string ifCol(std::string_view column) { return column.empty() ? "NULL" : QuoteName(column); }

// Matches without regard to case but returns the table's own spelling. An override that the table
// lacks is passed over in favour of the candidates, and an empty result means none fits.
std::string pickCol(const std::vector<std::string>& columns, std::string_view ovr,
                    const std::vector<std::string_view>& candidates) {
  std::map<std::string, std::string> byLower;
  for (const std::string& c : columns) byLower[base::ToLower(c)] = c;
  if (!ovr.empty())
    if (auto it = byLower.find(base::ToLower(ovr)); it != byLower.end()) return it->second;
  for (std::string_view c : candidates)
    if (auto it = byLower.find(base::ToLower(c)); it != byLower.end()) return it->second;
  return {};
}

// Works without a store: the result is then empty and the built-in names alone decide.
UserOverrides authOverrides(const Ctx& ctx, store::Store* st) {
  if (!st) return {};
  return st->SchemaMap(ctx, "", kArea);
}

Result<std::vector<std::string>> colNames(const Ctx& ctx, const Querier& m, std::string_view db,
                                          std::string_view table) {
  return TableColumns(ctx, m, db, table);
}

// Callers must test both Table and PassCol: a table with a user column but no password column is
// still returned, with Problem set. An override for the table is tried first, and the built-in
// names follow if it does not serve.
UserTable findUserTable(const Ctx& ctx, const Querier& m, const UserOverrides& o, std::string_view db) {
  UserTable t;
  t.DB = std::string(db);
  std::vector<std::string> tables;
  if (std::string first = override(o, "TABLE"); !first.empty()) tables.push_back(first);
  for (std::string_view n : kTables) tables.emplace_back(n);

  for (const std::string& name : tables) {
    auto cols = colNames(ctx, m, db, name);
    // A table whose columns cannot be read is treated like one that does not exist, and the search
    // goes on.
    if (!cols || cols->empty()) continue;
    std::string userCol = pickCol(*cols, override(o, "USER"), kUserCols);
    if (userCol.empty()) continue;
    t.Table = name;
    t.UserCol = userCol;
    t.PassCol = pickCol(*cols, override(o, "PASSWORD"), kPassCols);
    t.Inactive = pickCol(*cols, override(o, "INACTIVE"), kInactiveCols);
    t.Columns = *cols;
    break;
  }
  if (t.Table.empty()) {
    t.Problem = "no Klipboard user table found in this database";
    return t;
  }
  if (t.PassCol.empty()) t.Problem = "user table has no recognised password column";

  // These figures only fill Users and Style. If the query fails, the table and columns already
  // found are returned all the same.
  auto row = m.QueryRow(ctx, fmt::format("SELECT COUNT(*), MAX(LEN(CAST({0} AS nvarchar(400)))), "
                                         "MIN(LEN(CAST({0} AS nvarchar(400)))) FROM {1}.dbo.{2}",
                                         ifCol(t.PassCol), QuoteName(db), QuoteName(t.Table)));
  if (!row) return t;
  t.Users = row->GetOr<int64_t>(0, 0);
  if (t.PassCol.empty()) return t;
  int64_t longest = row->GetOr<int64_t>(1, 0), shortest = row->GetOr<int64_t>(2, 0);
  // A hash is suggested only when shortest and longest agree. Lengths 8 and 32 together give "8-32
  // characters - encoded in a format the program may not know", because 32 is above 20.
  if (longest == 32 && shortest == 32) t.Style = "32 characters - looks like an MD5 hash";
  else if (longest == 40 && shortest == 40) t.Style = "40 characters - looks like a SHA-1 hash";
  else if (longest == 64 && shortest == 64) t.Style = "64 characters - looks like a SHA-256 hash";
  else if (longest > 20)
    t.Style = fmt::format("{}-{} characters - encoded in a format the program may not know", shortest, longest);
  else t.Style = fmt::format("{}-{} characters - may be plain or lightly encoded", shortest, longest);
  return t;
}

namespace {

// Blanks and letter case are evened out on the column side, so a stored " bob " is found for BOB.
// The callers trim the name and bind it as @p1; only the column name is spliced in.
std::string userWhere(const UserTable& t) {
  return fmt::format("WHERE UPPER(LTRIM(RTRIM(CAST({} AS nvarchar(200))))) = UPPER(@p1)", QuoteName(t.UserCol));
}

}  // namespace

// A problem text is returned only when the table or its password column is missing. An unknown
// user, a failed query and an inactive account all end without one.
UserCheck checkUser(const Ctx& ctx, const Querier& m, const UserOverrides& o, std::string_view db,
                    std::string_view user, std::string_view password, std::string_view mode) {
  UserTable t = findUserTable(ctx, m, o, db);
  if (t.Table.empty() || t.PassCol.empty()) return {false, std::string(db) + ": " + t.Problem};
  // A NULL flag counts as active, and a table without such a column selects the constant 0.
  std::string inactive = t.Inactive.empty() ? "0" : "CAST(ISNULL(" + QuoteName(t.Inactive) + ", 0) AS int)";
  auto row = m.QueryRow(ctx,
                        fmt::format("SELECT TOP 1 CAST({} AS nvarchar(400)), {} FROM {}.dbo.{} {}", QuoteName(t.PassCol),
                                    inactive, QuoteName(db), QuoteName(t.Table), userWhere(t)),
                        base::Trim(user));
  if (!row) return {};
  // The fallback is 1, so a flag that cannot be read as a number refuses the user.
  if (row->GetOr<int64_t>(1, 1) != 0) return {};
  std::string stored = row->GetOr<std::string>(0, "");
  return {passwordMatches(stored, password, base::Trim(user), mode), ""};
}

// Diagnoses the encoding for one user: unlike checkUser it applies no mode and does not look at
// the inactive flag. It reports the variant and the length of the stored text, never the text
// itself.
Result<base::Json> testPassword(const Ctx& ctx, const Querier& m, const UserOverrides& o, std::string_view db,
                                std::string_view userIn, std::string_view password) {
  std::string user = base::Trim(userIn);
  if (user.empty()) return base::Err("enter the Klipboard username to test");
  UserTable t = findUserTable(ctx, m, o, db);
  if (t.Table.empty() || t.PassCol.empty())
    return base::Fail("no Klipboard user list with passwords was found in this company: {}", t.Problem);
  auto row = m.QueryRow(ctx,
                        fmt::format("SELECT TOP 1 CAST({} AS nvarchar(400)) FROM {}.dbo.{} {}", QuoteName(t.PassCol),
                                    QuoteName(db), QuoteName(t.Table), userWhere(t)),
                        user);
  if (!row) {
    // No matching row is an ordinary answer to the test, while other query errors are passed on.
    if (row.error().Is(kNoRows)) return base::Json{{"userFound", false}};
    return std::unexpected(row.error());
  }
  std::string stored = base::Trim(row->GetOr<std::string>(0, ""));
  std::optional<std::string> v = passwordVariant(stored, password, user);
  return base::Json{{"userFound", true},
                    {"matched", v.has_value()},
                    {"variant", v.value_or("")},
                    {"storedLength", static_cast<int64_t>(base::RuneCount(stored))}};
}

// Either sysadmin membership or the right to alter any login is enough. Both functions give 0, 1
// or NULL, and ISNULL turns NULL into 0, so the bitwise OR is 1 when one of them holds.
bool isSysadmin(const Ctx& ctx, const Querier& m) {
  auto row = m.QueryRow(ctx,
                        "SELECT ISNULL(IS_SRVROLEMEMBER('sysadmin'), 0) | "
                        "ISNULL(HAS_PERMS_BY_NAME(NULL, NULL, 'ALTER ANY LOGIN'), 0)");
  return row && row->GetOr<int64_t>(0, 0) == 1;
}

Result<UserScan> scanUserTables(const Ctx& ctx, const Querier& m) {
  // Limits the scan to databases that are online (state 0), come after the four system ones and
  // are open to this login.
  auto dbs = TRY(m.Query(ctx,
                         "SELECT name FROM sys.databases WHERE state = 0 AND database_id > 4 AND HAS_DBACCESS(name) = 1 "
                         "ORDER BY name"));
  UserScan out;
  size_t n = 0;
  for (const Row& r : dbs) {
    // At most 80 databases are looked at, in name order, since each costs a query of its own.
    if (n++ == 80) break;
    std::string db = r.GetOr<std::string>(0, "");
    if (db.empty()) continue;
    std::string q = QuoteName(db);
    std::string words;
    for (std::string_view w : {"user", "secur", "login", "operator", "permission", "access", "role", "password"})
      words += fmt::format("{}LOWER(t.name) LIKE N'%{}%'", words.empty() ? "" : " OR ", w);
    // Index ids 0 and 1 are the heap and the clustered index, so rows are not counted again for
    // each further index. The cast to nvarchar(max) keeps STRING_AGG from failing on tables with
    // long column lists.
    auto rows = m.Query(
        ctx, fmt::format("SELECT t.name, "
                         "(SELECT SUM(p.rows) FROM {0}.sys.partitions p WHERE p.object_id = t.object_id AND "
                         "p.index_id IN (0, 1)), "
                         "(SELECT STRING_AGG(CAST(c.name AS nvarchar(max)), ', ') WITHIN GROUP (ORDER BY c.column_id) "
                         "FROM {0}.sys.columns c WHERE c.object_id = t.object_id) "
                         "FROM {0}.sys.tables t JOIN {0}.sys.schemas s ON s.schema_id = t.schema_id "
                         "WHERE s.name = N'dbo' AND ({1}) ORDER BY t.name",
                         q, words));
    if (!rows) {
      // A database that cannot be read is noted and the scan goes on with the next.
      out.Problems.push_back(db + ": " + rows.error().text());
      continue;
    }
    for (const Row& row : *rows) {
      auto table = row.Get<std::string>(0);
      if (!table) continue;
      out.Hits.push_back({db, *table, row.GetOr<int64_t>(1, 0), row.GetOr<std::string>(2, "")});
    }
  }
  return out;
}

}  // namespace lumeo::kdb

namespace lumeo::kdb {

namespace {

// st stays in scope for the whole call because authOverrides works on the raw pointer taken from
// it.
UserOverrides overridesOf(const Ctx& ctx, Client& c) {
  auto st = c.Store();
  return authOverrides(ctx, st ? st->get() : nullptr);
}

}  // namespace

UserTable Client::FindUserTable(const Ctx& ctx, std::string_view db) {
  return findUserTable(ctx, M, overridesOf(ctx, *this), db);
}

Result<base::Json> Client::TestPassword(const Ctx& ctx, std::string_view db, std::string_view user,
                                        std::string_view password) {
  return testPassword(ctx, M, overridesOf(ctx, *this), db, user, password);
}

// A result without an error does not mean the user is let in: callers have to look at Allowed,
// which is empty on refusal. Errors are returned only for an empty username or when the companies
// cannot be listed.
Result<AuthResult> Client::KlipboardSignIn(const Ctx& ctx, std::string_view userIn, std::string_view password,
                                           std::string_view modeIn, std::string_view userDB, bool record) {
  std::string user = base::Trim(userIn);
  if (user.empty()) return base::Err("enter your Klipboard username");
  std::string mode = modeIn.empty() ? "auto" : std::string(modeIn);
  std::vector<Company> companies = TRY(Companies(ctx));
  AuthResult out;
  out.User = user;
  auto st = Store();
  UserOverrides o = authOverrides(ctx, st ? st->get() : nullptr);

  std::string central = base::Trim(userDB);
  if (!central.empty()) {
    UserCheck r = checkUser(ctx, M, o, central, user, password, mode);
    // One pass in the central database opens every company. A refusal there leaves Denied empty,
    // since no company was checked by itself.
    if (r.passed) out.Allowed = companies;
    if (!r.problem.empty()) out.Problems.push_back(r.problem);
  } else {
    for (const Company& c : companies) {
      UserCheck r = checkUser(ctx, M, o, c.DB, user, password, mode);
      if (r.passed) out.Allowed.push_back(c);
      else out.Denied.push_back(c.DB);
      if (!r.problem.empty()) out.Problems.push_back(r.problem);
    }
  }

  if (st && record) {
    store::Access a;
    a.KlipUser = user;
    a.SqlLogin = Server.Login;
    a.Computer = platform::HostName();
    // One allowed company is enough for "OK", even when others were denied; Companies then lists
    // just the allowed databases, as in "A;B".
    a.Result = out.Allowed.empty() ? "DENIED" : "OK";
    std::vector<std::string> dbs;
    for (const Company& c : out.Allowed) dbs.push_back(c.DB);
    a.Companies = base::Join(dbs, ";");
    (*st)->AddAccess(ctx, a);
  }
  return out;
}

bool Client::IsSysadmin(const Ctx& ctx) const { return isSysadmin(ctx, M); }

Result<UserScan> Client::ScanUserTables(const Ctx& ctx) const { return scanUserTables(ctx, M); }

}  // namespace lumeo::kdb
