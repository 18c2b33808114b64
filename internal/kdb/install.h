// The own database VORAReports is made and kept up to date from two T-SQL scripts carried inside
// the program (sql/VORAReports_v2.sql, then sql/VORAReports_v3_Suite.sql). Both may be run any
// number of times: tables are created only when missing, default rows only when absent, and
// procedures are created or replaced, so running them again is the upgrade.
//
// A script is UTF-8 text with LF line ends and an optional byte-order mark; batches are separated
// by lines that hold only GO. The same scripts are run by Install, handed to IT by Script, and
// replayed in part as temporary objects in hosted mode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumeo::kdb {

// The carried scripts, in the order they run (names under sql/).
inline constexpr std::string_view kScriptV2 = "VORAReports_v2.sql";
inline constexpr std::string_view kScriptV3 = "VORAReports_v3_Suite.sql";
// The version marker that this program needs from usp_SuiteVersion.
inline constexpr std::string_view kSchemaVersion = "3.6";

// The text of a carried script by its name under sql/; an error for a name the program does not
// carry.
base::Result<std::string_view> CarriedScript(std::string_view name);

// The batches of a script: split at lines holding only GO (any letter case, optionally followed
// by ";", blanks around), the separator lines dropped, a leading byte-order mark dropped; pieces
// that are blank once comments are removed are no batches. Pieces keep their comments.
std::vector<std::string> Batches(std::string_view script);

// The text without /* */ comments (not nested) and -- comments. String literals are not
// recognised, so the result is for tests of the text only, never for running.
std::string stripComments(std::string_view text);

// Refuses a batch that switches to a database other than VORAReports (USE, in any letter case,
// anywhere outside comments, literals included).
base::Status guardBatch(std::string_view batch);

// The batch with WITH ENCRYPTION added to its CREATE OR ALTER PROCEDURE header (before the line
// holding only AS); unchanged when there is no such header, no such AS line, or the header already
// carries it.
std::string EncryptProc(std::string_view batch);

// One carried script prepared for running by hand: every separator a bare GO, every procedure
// header WITH ENCRYPTION.
base::Result<std::string> Script(std::string_view name);
// Script's preparation of a script's text.
std::string ScriptText(std::string_view script);

}  // namespace lumeo::kdb
