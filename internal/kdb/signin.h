// Klipboard sign-in: finding a company's Klipboard user table and its columns, recognising the form
// in which Klipboard stored a password, the password-mode decision, and the tools of the sign-in
// settings screen (describe a user table, test one password, scan the server for user tables).
// Everything here only reads; every name built into SQL text is bracket-quoted and the username
// always travels as @p1.
//
// The functions take the server handle and the column overrides so that Client's methods (and
// the tests) can hand them in; Client adds the company list and the access log around them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "kdb/db.h"
#include "kdb/status.h"

namespace lumeo::store {
class Store;
}

namespace lumeo::kdb {

// One company's Klipboard user table.
struct UserTable {
  std::string DB;
  std::string Table;     // empty when none was found
  std::string UserCol;
  std::string PassCol;   // empty when none was recognised
  std::string Inactive;  // empty when the table has no inactive flag
  int64_t Users = 0;
  std::string Style;     // a sentence describing the stored passwords
  std::vector<std::string> Columns;
  std::string Problem;   // why the table cannot be used
};
LUMEO_JSON(UserTable, LUMEO_FIELD("db", DB), LUMEO_FIELD("table", Table), LUMEO_FIELD("userCol", UserCol),
           LUMEO_FIELD("passCol", PassCol), LUMEO_FIELD("inactiveCol", Inactive), LUMEO_FIELD("users", Users),
           LUMEO_FIELD("passwordStyle", Style), LUMEO_FIELD("columns", Columns),
           LUMEO_FIELD_OMIT("problem", Problem))

// One table of a server scan that may hold users: names and counts only, never values.
struct UserScanHit {
  std::string DB;
  std::string Table;
  int64_t Rows = 0;
  std::string Columns;  // joined by ", " in column order
};
LUMEO_JSON(UserScanHit, LUMEO_FIELD("db", DB), LUMEO_FIELD("table", Table), LUMEO_FIELD("rows", Rows),
           LUMEO_FIELD("columns", Columns))

// A Klipboard sign-in across the companies of the server.
struct AuthResult {
  std::string User;                   // the trimmed username
  std::vector<Company> Allowed;       // in the order of the company list
  std::vector<std::string> Denied;    // database names where the user was refused
  std::vector<std::string> Problems;  // "<database>: <problem>"
};
LUMEO_JSON(AuthResult, LUMEO_FIELD("user", User), LUMEO_FIELD("allowed", Allowed), LUMEO_FIELD("denied", Denied),
           LUMEO_FIELD("problems", Problems))

struct UserScan {
  std::vector<UserScanHit> Hits;
  std::vector<std::string> Problems;  // one per database whose tables could not be listed
};

// The KB_USER column overrides: upper-case field (TABLE, USER, PASSWORD, INACTIVE) to column.
using UserOverrides = std::map<std::string, std::string>;
// The general KB_USER overrides of a store; empty when there is no store.
UserOverrides authOverrides(const base::Ctx& ctx, store::Store* st);

// The name of the first recognised form in which stored holds typed for this username, or none.
// A typed text equal to a stored value that has the form of a digest is not a plain password:
// whoever can read the user table must not be able to sign in with what it holds.
std::optional<std::string> passwordVariant(std::string_view stored, std::string_view typed, std::string_view user);
// Whether the stored value (trimmed) is written as one of the digests passwordVariant knows:
// hexadecimal of 32, 40, 64 or 128 digits in one letter case, or Base64 of 16, 20, 32 or 64 bytes.
bool digestShaped(std::string_view trimmedStored);
// The decision under a password mode ("plain", "md5", "sha1", "sha256"; anything else accepts
// every recognised form).
bool passwordMatches(std::string_view stored, std::string_view typed, std::string_view user, std::string_view mode);

// The bracket-quoted column, or the text NULL when there is none.
std::string ifCol(std::string_view column);
// Chooses a column of a table: the override when the table has it, else the first candidate it
// has (names compared without regard to letter case); empty when none.
std::string pickCol(const std::vector<std::string>& columns, std::string_view override,
                    const std::vector<std::string_view>& candidates);
// The column names of a table, in column order.
base::Result<std::vector<std::string>> colNames(const base::Ctx& ctx, const Querier& m, std::string_view db,
                                                std::string_view table);

// The user table of a database; never an error (problems go into Problem).
UserTable findUserTable(const base::Ctx& ctx, const Querier& m, const UserOverrides& o, std::string_view db);

// The check of one database during a sign-in: passed, or not with a problem text (empty when the
// user was simply not accepted there).
struct UserCheck {
  bool passed = false;
  std::string problem;
};
UserCheck checkUser(const base::Ctx& ctx, const Querier& m, const UserOverrides& o, std::string_view db,
                    std::string_view user, std::string_view password, std::string_view mode);

// The answer of the password test route: userFound, and when found matched, variant, storedLength.
base::Result<base::Json> testPassword(const base::Ctx& ctx, const Querier& m, const UserOverrides& o,
                                      std::string_view db, std::string_view user, std::string_view password);

// Whether the login is a member of sysadmin or holds ALTER ANY LOGIN; a failed query is false.
bool isSysadmin(const base::Ctx& ctx, const Querier& m);

// The tables of the first 80 user databases whose names suggest they hold users.
base::Result<UserScan> scanUserTables(const base::Ctx& ctx, const Querier& m);

}  // namespace lumeo::kdb
