/*
 * Keeps config.json in a Config object while other processes may change the same file. Load reads
 * it and takes a baseline; Save reads the disk copy again, merges it against that baseline, writes
 * a temporary file and renames it into place. Both read through decode, which reports what it
 * could not use so that Save can preserve it. Passwords pass through the platform's protection and
 * Base64 before they are stored as text. The remaining functions set up the monthly log, reduce
 * host names and compare versions.
 */
#include "config/config.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>

#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace lumeo::config {
namespace fs = std::filesystem;
using base::Err;
using base::Fail;
using base::Json;

LUMEO_JSON(Config, LUMEO_FIELD("profiles", Profiles), LUMEO_FIELD("lastProfile", LastProfile),
           LUMEO_FIELD("exportDir", ExportDir), LUMEO_FIELD("agentProfile", AgentProfile),
           LUMEO_FIELD_OMIT("updateSource", UpdateSource), LUMEO_FIELD_OMIT("updateKey", UpdateKey),
           LUMEO_FIELD_OMIT("updateCheckOff", UpdateCheckOff),
           LUMEO_FIELD("lastUpdateCheck", LastUpdateCheck), LUMEO_FIELD("lastSeenVersion", LastSeenVersion),
           LUMEO_FIELD_OMIT("getStartedSeen", GetStartedSeen))

namespace {
// Serialises the reads and writes of config.json by the Config objects of this process.
std::mutex g_fileMu;

// What reading config.json gave beyond the members that could be read.
struct Decoded {
  bool json = false;                 // the text is a JSON object
  bool profilesNoList = false;       // "profiles" is there but is no list
  std::vector<Json> unreadProfiles;  // entries of the list that are no profile with a name, as written
  std::vector<std::string> problems; // what could not be read, for the log
  bool lost = true;                  // something read is not written again (the text, or a member)
};

// Reads what can be read: a member of the wrong type is skipped and the others are kept, one
// profile at a time, so that one bad field never costs the whole list.
Decoded decode(std::string_view text, Config& c) {
  Decoded d;
  auto parsed = base::ParseJson(text);
  if (!parsed) {
    // Returning here leaves json false and lost true, so Save copies the file aside and merges
    // nothing from it.
    d.problems.push_back(parsed.error().text());
    return d;
  }
  if (!parsed->is_object()) {
    d.problems.push_back("the text is no JSON object");
    return d;
  }
  d.json = true;
  d.lost = false;
  // The list is taken out before FromJson runs, so a bad connection cannot spoil the reading of
  // the other members. It is copied first because found points into rest and is no longer valid
  // after the erase.
  Json rest = *parsed;
  Json list;
  if (const Json* found = base::FindKey(rest, "profiles")) {
    list = *found;
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      if (&*it == found) {
        rest.erase(it);
        break;
      }
    }
  }
  if (auto st = base::FromJson(rest, c); !st) {
    d.problems.push_back(st.error().text() + " - skipped");
    d.lost = true;
  }
  // A missing or null list counts as an empty one, not as an unreadable one: profilesNoList stays
  // false, and a merge then treats the untouched connections as removed by another process.
  if (list.is_null()) return d;
  if (!list.is_array()) {
    d.problems.push_back(fmt::format("\"profiles\" is no list but {}", list.type_name()));
    d.profilesNoList = true;
    d.lost = true;
    return d;
  }
  for (const Json& entry : list) {
    const Json* name = base::FindKey(entry, "name");
    if (!entry.is_object() || !name || !name->is_string()) {
      // This does not set lost, because Save appends these entries to the list it writes.
      d.unreadProfiles.push_back(entry);
      d.problems.push_back("an entry of \"profiles\" without a name is kept as it is");
      continue;
    }
    Profile p;
    // A connection with a bad member still joins the list with what could be read of it; lost
    // makes Save keep a copy of the file first.
    if (auto st = base::FromJson(entry, p); !st) {
      d.problems.push_back(fmt::format("connection \"{}\": {} - skipped", p.Name, st.error().text()));
      d.lost = true;
    }
    c.Profiles.push_back(std::move(p));
  }
  return d;
}

void logProblems(const std::string& file, const Decoded& d) {
  for (const auto& p : d.problems) base::LogLine(fmt::format("{}: {}", file, p));
}

}  // namespace

bool Profile::WindowsAuth() const { return base::EqualFold(Auth, "windows"); }

Policy MachinePolicy() {
  Policy p;
  p.UpdateKey = base::Trim(platform::RegGetText(kPolicyKey, "UpdateKey").value_or(""));
  p.UpdateFeed = base::Trim(platform::RegGetText(kPolicyKey, "UpdateFeed").value_or(""));
  return p;
}

std::string path() { return base::PathText(base::PathOf(platform::DataDir()) / "config.json"); }
std::string userSecretsPath() { return base::PathText(base::PathOf(platform::UserDir()) / "secrets.json"); }

std::string DefaultExportDir() {
  return base::PathText(base::PathOf(platform::HomeDir()) / "Documents" / base::PathOf(kProduct));
}

Config::Config(const Config& o) { copyFrom(o); }

Config& Config::operator=(const Config& o) {
  if (this != &o) copyFrom(o);
  return *this;
}

void Config::copyFrom(const Config& o) {
  // Taking both mutexes together avoids a deadlock when two threads assign two objects to each
  // other. The mutex itself is not copied, but the baseline and the touched and deleted names are,
  // so saving the copy merges as saving the original would.
  std::scoped_lock both(o.mu_, mu_);
  Profiles = o.Profiles;
  LastProfile = o.LastProfile;
  ExportDir = o.ExportDir;
  AgentProfile = o.AgentProfile;
  UpdateSource = o.UpdateSource;
  UpdateKey = o.UpdateKey;
  UpdateCheckOff = o.UpdateCheckOff;
  LastUpdateCheck = o.LastUpdateCheck;
  LastSeenVersion = o.LastSeenVersion;
  GetStartedSeen = o.GetStartedSeen;
  touched_ = o.touched_;
  deleted_ = o.deleted_;
  loaded_ = o.loaded_;
  defaultExport_ = o.defaultExport_;
}

void Config::takeBaseline() {
  // Filled by position in the order of Baseline's fields, which is not Config's order. Six of them
  // are strings, so two swapped values would still compile and make mergeFrom compare the wrong
  // members.
  loaded_ = Baseline{AgentProfile, ExportDir,      LastProfile,    UpdateSource,
                     LastSeenVersion, UpdateKey, UpdateCheckOff, GetStartedSeen, LastUpdateCheck};
  touched_.clear();
  deleted_.clear();
}

namespace {
// "config.json.<pid>.tmp" of a process that no longer runs is what a save that never ended (the
// program crashed or was killed mid-write) left behind.
void removeDeadTemporaries() {
  std::error_code ec;
  fs::path dir = base::PathOf(platform::DataDir());
  // A folder that does not exist yet sets ec, and the loop never starts.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = base::PathText(it->path().filename());
    constexpr std::string_view head = "config.json.", tail = ".tmp";
    // The length test comes first because head and tail can overlap: "config.json.tmp" has 15
    // characters and matches both, but 12 + 4 is 16, and the subtraction below would wrap around.
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) continue;
    std::string_view id = std::string_view(name).substr(head.size(), name.size() - head.size() - tail.size());
    long long pid = 0;
    auto [end, bad] = std::from_chars(id.data(), id.data() + id.size(), pid);
    // The whole middle part must be a positive number that fits the int cast below; "12a" leaves
    // end short of the text and is passed over.
    if (bad != std::errc() || end != id.data() + id.size() || pid <= 0 || pid > INT32_MAX) continue;
    // A running process may be in the middle of its save, so its file stays. If another program
    // has since been given the number, the file waits for a later Load.
    if (pid == platform::ProcessId() || platform::ProcessRunning(int(pid))) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}
}  // namespace

Config Load() {
  Config c;
  {
    // Keeps a Save of another Config in this process from replacing the file during the read.
    std::lock_guard file(g_fileMu);
    removeDeadTemporaries();
    if (auto text = base::ReadFile(base::PathOf(path()))) logProblems(path(), decode(*text, c));
  }
  if (c.ExportDir.empty()) {
    // Set before takeBaseline, so the default counts as loaded and not as changed here: mergeFrom
    // can still take a folder that another process chose.
    c.ExportDir = DefaultExportDir();
    c.defaultExport_ = c.ExportDir;
  }
  c.takeBaseline();
  return c;
}

// Merges connections by name, keeping this process's order and appending new ones from disk. Say A
// and B were loaded, B was changed here with Put, and the disk now holds B and C: A is dropped,
// this process's B is kept and C is added.
void Config::mergeFrom(const Config& d, bool diskProfiles) {
  std::set<std::string> before;
  for (const auto& p : Profiles) before.insert(p.Name);
  std::vector<Profile> merged;
  for (const auto& p : Profiles) {
    if (touched_.contains(p.Name)) {
      merged.push_back(p);
      continue;
    }
    auto [theirs, found] = d.Get(p.Name);
    if (found) merged.push_back(theirs);  // else another process removed it
  }
  // Without deleted_, a connection deleted here would look like one that another process had
  // added, and it would come back.
  for (const auto& p : d.Profiles)
    if (!before.contains(p.Name) && !deleted_.contains(p.Name)) merged.push_back(p);
  // A list on disk that could not be read says nothing of what other processes removed.
  if (diskProfiles) Profiles = std::move(merged);

  // A member equal to its baseline was not changed here, so the disk's value is taken; otherwise
  // this process's value stays. With baseline "A" and "B" on disk, "A" here becomes "B", but "C"
  // here stays "C".
  if (AgentProfile == loaded_.agent) AgentProfile = d.AgentProfile;
  // An empty folder on disk means that none was chosen, so it must not wipe this user's default.
  // An empty last connection is passed over in the same way.
  if (ExportDir == loaded_.exportDir && !d.ExportDir.empty()) ExportDir = d.ExportDir;
  if (LastProfile == loaded_.last && !d.LastProfile.empty()) LastProfile = d.LastProfile;
  // Machine-wide choices that another process made stay, unless this process changed them too.
  if (UpdateSource == loaded_.updateSource) UpdateSource = d.UpdateSource;
  if (UpdateKey == loaded_.updateKey) UpdateKey = d.UpdateKey;
  if (UpdateCheckOff == loaded_.updateCheckOff) UpdateCheckOff = d.UpdateCheckOff;
  if (LastUpdateCheck == loaded_.lastUpdateCheck) LastUpdateCheck = d.LastUpdateCheck;
  if (LastSeenVersion == loaded_.lastSeen) LastSeenVersion = d.LastSeenVersion;
  if (GetStartedSeen == loaded_.getStarted) GetStartedSeen = d.GetStartedSeen;
}

// An empty folder in the file makes the next Load fill in its own user's default. The comparison
// is by value, so picking the default folder by hand is also written as empty.
Json Config::encode() const {
  Json j = *this;
  // The default belongs to the user who loaded it; other users resolve their own.
  if (!defaultExport_.empty() && ExportDir == defaultExport_) j["exportDir"] = "";
  return j;
}

Status Config::Save() {
  // The object's lock is taken before the file's; code that needs both must keep this order or
  // risk a deadlock. The file's lock spans reading, merging and writing, so another Config in this
  // process cannot save in between and have its changes overwritten.
  auto lock = Lock();
  std::lock_guard file(g_fileMu);
  std::error_code ec;
  fs::path dir = base::PathOf(platform::DataDir());
  fs::create_directories(dir, ec);
  if (ec) return Fail("could not create {}: {}", base::PathText(dir), base::SystemText(ec));
  fs::path target = base::PathOf(path());
  std::vector<Json> unread;
  if (auto text = base::ReadFile(target)) {
    Config disk;
    Decoded d = decode(*text, disk);
    if (d.lost) {
      // What is skipped now is not written again: the file as it was is kept beside it.
      base::Civil now = base::LocalCivil(base::Now());
      fs::path copy = base::PathOf(fmt::format("{}.damaged-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", base::PathText(target),
                                               now.year, now.month, now.day, now.hour, now.minute, now.second));
      auto kept = base::WriteFile(copy, *text, fs::perms::owner_read | fs::perms::owner_write);
      base::LogLine(fmt::format("{} could not be read in full ({}); {} and it is written again with what could be read",
                                base::PathText(target), base::Join(d.problems, "; "),
                                kept ? "the file as it was is kept as " + base::PathText(copy)
                                     : "the file as it was could not be kept (" + kept.error().text() + ")"));
    }
    // When the text is no JSON object, or there is no file, this process's members are written as
    // they stand.
    if (d.json) {
      mergeFrom(disk, !d.profilesNoList);
      unread = std::move(d.unreadProfiles);
    }
  }
  Json j = encode();
  // These entries never enter Profiles, so Get does not find them; they only travel from the old
  // file to the new one.
  for (auto& entry : unread) j["profiles"].push_back(std::move(entry));
  // The process number keeps two processes from writing the same temporary file and lets
  // removeDeadTemporaries tell whose it was. It lies beside the target, so the rename stays within
  // one folder.
  fs::path tmp = base::PathOf(fmt::format("{}.{}.tmp", base::PathText(target), platform::ProcessId()));
  TRY(base::WriteFile(tmp, base::DumpJson(j, 2), fs::perms::owner_read | fs::perms::owner_write));
  if (auto st = platform::RenameOver(tmp, target); !st) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return Fail("could not replace {}: {}", base::PathText(target), st.error());
  }
  // Reached only when the new file is in place. After a failed save touched_ and deleted_ remain,
  // so the next attempt still applies them.
  takeBaseline();
  return {};
}

std::pair<Profile, bool> Config::Get(std::string_view name) const {
  auto lock = Lock();
  for (const auto& p : Profiles)
    if (p.Name == name) return {p, true};
  return {Profile{}, false};
}

void Config::Put(const Profile& p) {
  auto lock = Lock();
  // Marks the name as changed here, so that mergeFrom prefers this copy to the one on disk, and
  // takes back an earlier Delete of it.
  touched_.insert(p.Name);
  deleted_.erase(p.Name);
  for (auto& q : Profiles) {
    if (q.Name == p.Name) {
      q = p;
      return;
    }
  }
  Profiles.push_back(p);
}

void Config::Delete(std::string_view name) {
  auto lock = Lock();
  // Recorded even when the list has no such name, since the copy on disk may have gained one since
  // the load.
  deleted_.insert(std::string(name));
  std::erase_if(Profiles, [&](const Profile& p) { return p.Name == name; });
}

// --- secrets ---

void MakeUserDir() { (void)platform::MakeOwnFolder(base::PathOf(platform::UserDir())); }

namespace {

// A missing or damaged file gives an empty map, and values that are not text are left out.
std::map<std::string, std::string> readUserSecrets() {
  std::map<std::string, std::string> out;
  auto text = base::ReadFile(base::PathOf(userSecretsPath()));
  if (!text) return out;
  auto j = base::ParseJson(*text);
  if (!j || !j->is_object()) return out;
  for (auto& [k, v] : j->items())
    if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

Status writeUserSecrets(const std::map<std::string, std::string>& m) {
  (void)platform::MakeOwnFolder(base::PathOf(platform::UserDir()));
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  fs::path target = base::PathOf(userSecretsPath());
  // Written in full beside the target and then renamed over it, so a write that breaks off leaves
  // the old secrets in place.
  fs::path tmp = base::PathOf(base::PathText(target) + ".tmp");
  TRY(base::WriteFile(tmp, base::DumpJson(j, 1), fs::perms::owner_read | fs::perms::owner_write));
  if (auto st = platform::RenameOver(tmp, target); !st)
    return Fail("could not replace {}: {}", base::PathText(target), st.error());
  return {};
}

}  // namespace

Status SaveUserSecret(std::string_view name, std::string_view password) {
  auto m = readUserSecrets();
  // An empty password removes the entry. A failure to protect a password returns before the file
  // is touched.
  if (!password.empty()) {
    auto sealed = platform::ProtectUser(password);
    if (!sealed) return Err(sealed.error());
    m[std::string(name)] = base::Base64Encode(*sealed);
  } else {
    m.erase(std::string(name));
  }
  return writeUserSecrets(m);
}

std::pair<std::string, bool> UserSecret(std::string_view name) {
  auto m = readUserSecrets();
  auto it = m.find(std::string(name));
  if (it == m.end() || it->second.empty()) return {"", false};
  // The same decoding serves user-protected and machine-protected text. Its error is dropped, so a
  // secret that cannot be decrypted looks like one that was never saved.
  auto plain = DecryptSecret(it->second);
  if (!plain || plain->empty()) return {"", false};
  return {*plain, true};
}

Result<std::string> EncryptSecret(std::string_view plain) {
  // Empty text stays empty in both directions, so "no password" needs no protection call. Anything
  // else becomes Base64, because the protected bytes are not valid JSON text.
  if (plain.empty()) return std::string();
  auto sealed = platform::Protect(plain);
  if (!sealed) return Err(sealed.error());
  return base::Base64Encode(*sealed);
}

Result<std::string> DecryptSecret(std::string_view text) {
  if (text.empty()) return std::string();
  std::string bytes = TRY(base::Base64Decode(text));
  auto plain = platform::Unprotect(bytes);
  if (!plain) return Err("the saved password was encrypted on another computer - enter it again here");
  return plain;
}

// --- computer name ---

std::string computerNameOf(std::string_view host) {
  std::string h = base::ToUpper(base::TrimView(host));
  size_t dot = h.find('.');
  // "pc-7.corp.local" gives "PC-7". A dot in first place does not cut, as nothing would be left;
  // the filter below drops it instead, so ".corp" gives "CORP".
  if (dot != std::string::npos && dot > 0) h.resize(dot);
  std::string out;
  for (char c : h)
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
  return out.empty() ? "UNKNOWN" : out;
}

std::string ComputerName() { return computerNameOf(platform::HostName()); }

// --- logs ---

std::string logName(std::string_view mode, const base::Civil& local) {
  return fmt::format("{}-{:04d}-{:02d}.log", mode, local.year, local.month);
}

namespace {

// The same local date and time one calendar year earlier (29 February becomes 1 March).
base::SysTime oneYearBefore(base::SysTime now) {
  base::Civil c = base::LocalCivil(now);
  c.year--;
  if (c.month == 2 && c.day == 29 && base::DaysInMonth(c.year, 2) == 28) {
    c.month = 3;
    c.day = 1;
  }
  return base::FromLocalCivil(c);
}

// Goes by the last write, not by the month in the file name, so a log still being written to is
// kept. A file whose type or time cannot be read is skipped, and a failed removal does not stop
// the rest.
void pruneLogs(const fs::path& dir, base::SysTime cutoff) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_directory(e) || e) continue;
    if (!base::PathText(it->path().filename()).ends_with(".log")) continue;
    auto mtime = it->last_write_time(e);
    if (e) continue;
    auto changed = std::chrono::file_clock::to_sys(mtime);
    if (changed < cutoff) fs::remove(it->path(), e);
  }
}

}  // namespace

std::FILE* SetupLog(std::string_view mode) {
  fs::path dir = base::PathOf(platform::DataDir()) / "logs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  base::SysTime now = base::Now();
  pruneLogs(dir, oneYearBefore(now));
  // The month is fixed at this call: a process that runs on into the next month keeps writing to
  // the same file.
  fs::path file = dir / logName(mode, base::LocalCivil(now));
  // Created ahead of the open so that it gets these permissions. A failure is ignored because the
  // open below decides; its append mode continues a log begun earlier in the month.
  if (!fs::exists(file, ec)) (void)platform::WriteNewFile(file, "", fs::perms(0644));
  std::FILE* f = platform::OpenCFile(file, "ab");
  if (!f) return nullptr;
  base::SetLogFile(f);
  return f;
}

// --- versions ---

std::string VersionLabel(std::string_view version) {
  auto parts = base::Split(version, ".");
  if (parts.size() != 4) return std::string(version);
  std::string head = parts[0] + "." + parts[1] + "." + parts[2];
  if (parts[3] == "0") return head;
  return head + " (build " + parts[3] + ")";
}

// "1.10.2-rc1" gives 1, 10, 2, 0: the "-" ends the reading and parts not reached stay 0. Parts
// after the fourth are ignored.
std::array<long long, 4> splitVer(std::string_view version) {
  std::array<long long, 4> parts{0, 0, 0, 0};
  std::string_view v = base::TrimView(version);
  if (v.starts_with('v')) v.remove_prefix(1);
  long long cur = 0;
  size_t idx = 0;
  bool digits = false;
  for (char c : v) {
    if (c >= '0' && c <= '9') {
      // Once the value reaches 15 digits further digits are dropped, so a long run of them cannot
      // overflow.
      if (cur < 100000000000000LL) cur = cur * 10 + (c - '0');  // far beyond any real version
      digits = true;
    } else if (c == '.') {
      if (idx < 4) parts[idx] = cur;
      idx++;
      cur = 0;
      digits = false;
    } else {
      if (digits && idx < 4) parts[idx] = cur;
      return parts;
    }
  }
  if (idx < 4) parts[idx] = cur;
  return parts;
}

bool Newer(std::string_view a, std::string_view b) { return splitVer(a) > splitVer(b); }

std::string Footer() { return fmt::format("Generated by {} {}", kProduct, base::LocalCivil(base::Now()).year); }

}  // namespace lumeo::config
