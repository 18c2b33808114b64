// What the connected server holds: its Klipboard companies, the state of the own database there,
// and the entries of the report screens' drop-down lists.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/time.h"

namespace lumeo::kdb {

// One company database.
struct Company {
  std::string DB;        // database name as the server lists it
  std::string Name;      // company name, trimmed; the database name when blank
  std::string HomeCur;   // home currency code in upper case; empty when none is marked
  base::Time YearStart;  // first day of the current financial year; zero when unknown
  std::string Decision;  // IT's decision: "Y" report on it, "N" ignore it, empty when none
  bool operator==(const Company&) const = default;
};
LUMEO_JSON(Company, LUMEO_FIELD("db", DB), LUMEO_FIELD("name", Name), LUMEO_FIELD("homeCurrency", HomeCur),
           LUMEO_FIELD("yearStart", YearStart), LUMEO_FIELD("decision", Decision))

// The state of the own database on the connected server, and the mode in force.
struct ReportsStatus {
  bool Installed = false;     // VORAReports exists (always true in hosted mode)
  std::string SchemaVersion;  // what the version marker answers
  std::string InstalledFor;   // program version recorded at the last install
  bool NeedsUpdate = false;   // missing, or a marker other than kSchemaVersion (never in hosted mode)
  bool CanCreate = false;     // the login holds CREATE ANY DATABASE
  int Engine = 0;             // engine edition number (0 unknown)
  std::string ServerKind;
  std::string Edition;
  bool Hosted = false;  // the server is an Azure SQL Database (engine edition 5)
  std::string Advice;
  std::string Mode;  // "database" or "hosted"
  bool ReadOnly = false;
  std::string ModeWhy;
  std::string SettingsFile;
};
LUMEO_JSON(ReportsStatus, LUMEO_FIELD("installed", Installed), LUMEO_FIELD("schemaVersion", SchemaVersion),
           LUMEO_FIELD("installedFor", InstalledFor), LUMEO_FIELD("needsUpdate", NeedsUpdate),
           LUMEO_FIELD("canCreate", CanCreate), LUMEO_FIELD("engine", Engine), LUMEO_FIELD("serverKind", ServerKind),
           LUMEO_FIELD("edition", Edition), LUMEO_FIELD("hosted", Hosted), LUMEO_FIELD_OMIT("advice", Advice),
           LUMEO_FIELD("mode", Mode), LUMEO_FIELD("readOnly", ReadOnly), LUMEO_FIELD_OMIT("modeWhy", ModeWhy),
           LUMEO_FIELD_OMIT("settingsFile", SettingsFile))

// One entry of a drop-down list of a report screen.
struct Option {
  std::string Code;  // the value the screen sends back, trimmed
  std::string Name;  // the text shown
  int Kind = 0;      // sort group: 0 the "all" entry, 1 groups, 2 single items
  bool operator==(const Option&) const = default;
};
LUMEO_JSON(Option, LUMEO_FIELD("code", Code), LUMEO_FIELD("name", Name), LUMEO_FIELD("kind", Kind))

// The kind of server by its engine edition number.
std::string ServerKindOf(int engineEdition);

// The advice of the connection screen for a server: its engine edition, whether the connection is
// in hosted mode, whether the own database is there and whether the login may create it.
std::string adviceFor(int engineEdition, bool hostedMode, bool installed, bool canCreate);

// Engine edition of an Azure SQL Database, where one database cannot read another.
inline constexpr int kAzureSqlDatabase = 5;

// Why a server is too old for the program, from its product version ("13.0.5026.0") and engine
// edition: empty when it is SQL Server 2017 (version 14) or later, when the version cannot be read,
// and for the Azure editions (5, 8), whose version numbers do not follow the releases.
std::string ServerTooOld(std::string_view productVersion, int engineEdition);

}  // namespace lumeo::kdb
