// What the program remembers on one computer outside the SQL Server: the machine configuration
// config.json (shared by every Windows user and every process of the program, merged with the copy on
// disk on every save), the per-user secrets.json, the text forms of protected passwords, the
// computer name, the monthly log files and the version helpers.
#pragma once

#include <array>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"

namespace lumeo::config {

using base::Result;
using base::Status;

inline constexpr std::string_view kProduct = "VORA Lumeo";
inline constexpr std::string_view kVersion = LUMEO_VERSION_TEXT;

// One saved connection to a SQL Server.
struct Profile {
  std::string Name;
  std::string Server;
  int Port = 0;
  std::string System;
  std::string Auth;         // "sql" or "windows" (compared without regard to letter case)
  std::string User;
  std::string PasswordEnc;  // machine-protected password (EncryptSecret); background profile only
  bool SavePass = false;
  std::string Encrypt;      // "disable", "true" or "strict"
  bool TrustCert = false;
  std::vector<std::string> Companies;
  std::string Mode;          // "database", "hosted", anything else = automatic
  std::string HostedFolder;
  base::Time LastUsed;

  bool WindowsAuth() const;
};
LUMEO_JSON(Profile, LUMEO_FIELD("name", Name), LUMEO_FIELD("server", Server), LUMEO_FIELD("port", Port),
           LUMEO_FIELD("system", System), LUMEO_FIELD("auth", Auth), LUMEO_FIELD("user", User),
           LUMEO_FIELD_OMIT("passwordEnc", PasswordEnc), LUMEO_FIELD("savePassword", SavePass),
           LUMEO_FIELD("encrypt", Encrypt), LUMEO_FIELD("trustServerCertificate", TrustCert),
           LUMEO_FIELD_OMIT("companies", Companies), LUMEO_FIELD_OMIT("mode", Mode),
           LUMEO_FIELD_OMIT("hostedFolder", HostedFolder), LUMEO_FIELD("lastUsed", LastUsed))

// The machine configuration.
//
// One lock guards every member: code that reads or changes members holds Lock() while it does, and
// Get, Put, Delete and Save take it themselves (it is recursive, so they may be called while it is
// held). Save merges with the copy on disk, so processes need no common lock: a member that another
// process changed is kept unless this process changed it too.
class Config {
 public:
  std::vector<Profile> Profiles;
  std::string LastProfile;
  // The export folder. When no folder was chosen it is the current user's own default, which is
  // never written to the shared file.
  std::string ExportDir;
  std::string AgentProfile;
  std::string UpdateSource;
  // An update key that an earlier version read from this file. Every user of the computer may
  // change config.json, so it is never used (updates are checked with the key of the machine
  // policy or the program's own); it is kept as it stands and the update check logs that it is
  // ignored.
  std::string UpdateKey;
  bool UpdateCheckOff = false;
  base::Time LastUpdateCheck;
  std::string LastSeenVersion;
  bool GetStartedSeen = false;

  Config() = default;
  Config(const Config& o);
  Config& operator=(const Config& o);

  [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mu_); }

  // Writes config.json after merging the copy on disk.
  Status Save();
  // The first profile of that name (exact comparison); a zero profile and false when there is none.
  std::pair<Profile, bool> Get(std::string_view name) const;
  // Replaces the first profile of the same name in place, or appends it.
  void Put(const Profile& p);
  // Removes every profile of that name.
  void Delete(std::string_view name);

 private:
  friend Config Load();
  friend struct ConfigAccess;  // tests
  struct Baseline {
    std::string agent, exportDir, last, updateSource, lastSeen, updateKey;
    bool updateCheckOff = false, getStarted = false;
    base::Time lastUpdateCheck;
  };
  void copyFrom(const Config& o);
  void takeBaseline();
  // diskProfiles: the copy on disk had a readable list of connections.
  void mergeFrom(const Config& disk, bool diskProfiles = true);
  base::Json encode() const;

  mutable std::recursive_mutex mu_;
  std::set<std::string> touched_, deleted_;
  Baseline loaded_;
  std::string defaultExport_;  // the default ExportDir was set to at load; empty when one was chosen
};

// Reads config.json; a missing or damaged file gives the defaults. Never fails.
Config Load();

// The machine policy: what only an administrator may set for the computer, written by the
// installer (which runs with administrator rights) into the local machine's part of the registry,
// where everyday users can read but not write. It holds what the program trusts for updates.
inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\VORA Lumeo";
struct Policy {
  std::string UpdateKey;   // value "UpdateKey": the public key of update files, standard base64
  std::string UpdateFeed;  // value "UpdateFeed": the feed read when no other source is chosen
};
// The policy as it stands; a value that is missing is empty.
Policy MachinePolicy();

// The default export folder of the current user: home + "Documents" + "VORA Lumeo".
std::string DefaultExportDir();

// Creates the per-user folder with its parents when it is missing, for its owner only (it holds
// secrets.json and the address with the token of the running program); an existing one is made
// owner-only again (platform::MakeOwnFolder). A failure is ignored.
void MakeUserDir();

// Passwords of the current Windows user's own profiles, kept in secrets.json protected for that user.
Status SaveUserSecret(std::string_view name, std::string_view password);
std::pair<std::string, bool> UserSecret(std::string_view name);

// Machine-protected text forms (Base64) for the configuration and the settings store.
Result<std::string> EncryptSecret(std::string_view plain);
Result<std::string> DecryptSecret(std::string_view text);

// The host name in upper case, cut before its first ".", reduced to A-Z, 0-9, "-" and "_"; "UNKNOWN"
// when nothing is left.
std::string ComputerName();
// ComputerName of a given host name.
std::string computerNameOf(std::string_view host);

// Prunes log files older than a year and points the process log at logs/<mode>-YYYY-MM.log;
// null (and the log stays on standard error) when the file cannot be opened.
std::FILE* SetupLog(std::string_view mode);
// The file name of a mode's log for a local date ("app-2025-03.log").
std::string logName(std::string_view mode, const base::Civil& local);

// "1.6.0.19" -> "1.6.0 (build 19)"; "1.6.0.0" -> "1.6.0"; other forms unchanged.
std::string VersionLabel(std::string_view version);
// Whether version a is newer than b, comparing four whole-number parts.
bool Newer(std::string_view a, std::string_view b);
// The four parts of a version ("v1.7" -> 1, 7, 0, 0; reading stops at the first other character).
std::array<long long, 4> splitVer(std::string_view version);
// The footer line of documents and scheduled e-mails: "Generated by VORA Lumeo 2025".
std::string Footer();

// The paths of the files.
std::string path();
std::string userSecretsPath();

}  // namespace lumeo::config
