/*
 * Exercises the settings file that several processes and users share, together with the per-user
 * secrets, version comparison, computer names and monthly logs. Most of the file tests follow one
 * path: temporary folders are set up, one or more Config objects load, change and save, and then
 * the file or a fresh Load is checked. Save is a merge with what is on disk, not a plain
 * overwrite, so the order of loads and saves decides what each test proves. Clock, zone and log
 * observer are process-wide and are reset by the tests that set them.
 */
#include <gtest/gtest.h>

#include "support/perms.h"

#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "config/config.h"
#include "platform/platform.h"
#include "support/temp_env.h"

namespace lumeo::config {
namespace {
namespace fs = std::filesystem;
using lumeo::testing::TestFolders;

Profile prof(std::string name, std::string server = "srv") {
  Profile p;
  p.Name = std::move(name);
  p.Server = std::move(server);
  p.Auth = "sql";
  return p;
}

// Keeps the order of the list, so comparisons against it check the order of the connections as
// well as their names.
std::vector<std::string> names(const Config& c) {
  std::vector<std::string> out;
  for (const auto& p : c.Profiles) out.push_back(p.Name);
  return out;
}

// Reads the file without going through Config, so a check sees what was really stored, including
// keys that were left out, and not the defaults that Load fills in.
base::Json onDisk() { return base::ParseJson(base::ReadFile(path()).value()).value(); }

// For one test: the clock at 2025-03-01 09:30:05 UTC, the zone at offset seconds, and the log's
// lines collected; all undone when it goes.
struct FixedTimeAndLog {
  std::vector<std::string> lines;
  explicit FixedTimeAndLog(int offset = 0) {
    base::SetClock(std::make_shared<base::FakeClock>(base::ParseRFC3339("2025-03-01T09:30:05Z").value().utc));
    base::SetZone(std::make_shared<base::FixedZone>(offset));
    // The callback holds a pointer to this object, so it must be removed before lines is
    // destroyed. The destructor does that first.
    base::SetLogObserver([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~FixedTimeAndLog() {
    base::SetLogObserver(nullptr);
    base::SetClock(nullptr);
    base::SetZone(nullptr);
  }
};

// Machine and user folders whose names are not ASCII: the files land in them under those names.
TEST(ConfigFile, FoldersWithNamesThatAreNotAscii) {
  TestFolders f;
  fs::path machine = f.tmp.path() / base::PathOf("José") / base::PathOf("机器");
  fs::path user = f.tmp.path() / base::PathOf("José") / base::PathOf("用户");
  // Both variables must be set before Load, which looks for its file below them. Connections go to
  // the machine folder and passwords to the user's folder, so each is checked in its own place.
  f.env.Set("ProgramData", base::PathText(machine));
  f.env.Set("LOCALAPPDATA", base::PathText(user));
  Config c = Load();
  Profile p;
  p.Name = "Zoë's server";
  p.Server = "SQL1";
  c.Put(p);
  ASSERT_TRUE(c.Save());
  EXPECT_TRUE(fs::exists(machine / "VORA Lumeo" / "config.json"));
  EXPECT_EQ(Load().Get("Zoë's server").second, true);
  ASSERT_TRUE(SaveUserSecret("Zoë's server", "pässword"));
  EXPECT_TRUE(fs::exists(user / "VORA Lumeo" / "secrets.json"));
  EXPECT_EQ(UserSecret("Zoë's server"), std::make_pair(std::string("pässword"), true));
}

TEST(ConfigFile, IsWrittenInItsFixedForm) {
  TestFolders f;
  Config c = Load();
  Profile p = prof("Head office");
  p.Port = 1433;
  c.Put(p);
  c.AgentProfile = "Head office";
  ASSERT_TRUE(c.Save());
  std::string text = base::ReadFile(path()).value();
  // The 17 characters are the brace, a line break, two spaces, the quoted key, colon, space and
  // bracket. They pin the indent and that the connections come first.
  EXPECT_EQ(text.substr(0, 17), "{\n  \"profiles\": [");
  EXPECT_NE(text.back(), '\n');
  // A time that was never set is still written, as year 1, while an empty password or update
  // source is left out altogether.
  EXPECT_NE(text.find("\"lastUpdateCheck\": \"0001-01-01T00:00:00Z\""), std::string::npos);
  EXPECT_NE(text.find("\"lastUsed\": \"0001-01-01T00:00:00Z\""), std::string::npos);
  EXPECT_EQ(text.find("passwordEnc"), std::string::npos);
  EXPECT_EQ(text.find("updateSource"), std::string::npos);
  EXPECT_PERMS(base::PathOf(path()), 0600);
  Config back = Load();
  EXPECT_EQ(back.Get("Head office").first.Port, 1433);
  EXPECT_EQ(back.AgentProfile, "Head office");
  EXPECT_FALSE(back.Get("head office").second);  // names compare exactly
}

TEST(ConfigFile, MergeKeepsWhatOtherProcessesDid) {
  TestFolders f;
  {
    Config seed = Load();
    seed.Put(prof("A"));
    seed.Put(prof("Old"));
    seed.AgentProfile = "A";
    seed.LastProfile = "A";
    seed.ExportDir = "/exports";
    ASSERT_TRUE(seed.Save());
  }
  // Both start from the same file. From here on each save has to tell what this object changed
  // since it loaded from what the other one wrote in the meantime.
  Config one = Load(), two = Load();

  // Profiles added by each survive the other's save; a delete stays deleted unless the other
  // process changed that profile itself.
  one.Put(prof("B"));
  one.Delete("Old");
  ASSERT_TRUE(one.Save());
  // two still lists Old but has not touched it, so its absence from the file counts as a deletion
  // and it goes. B is in the file but unknown to two, so it counts as added and is taken over.
  two.Put(prof("C"));
  ASSERT_TRUE(two.Save());
  // This process's list first, then what the other added.
  EXPECT_EQ(names(two), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(names(Load()), (std::vector<std::string>{"A", "C", "B"}));

  one.Delete("A");
  ASSERT_TRUE(one.Save());
  // The opposite of Old: two has changed A since its last save, so the change outweighs the
  // deletion and A comes back.
  two.Put(prof("A", "changed here"));
  ASSERT_TRUE(two.Save());
  EXPECT_EQ(Load().Get("A").first.Server, "changed here");

  // Single values: the agent profile cleared elsewhere is cleared here; export folder and last
  // profile emptied elsewhere keep this process's values.
  Config three = Load(), four = Load();
  three.AgentProfile = "";
  three.ExportDir = "";
  three.LastProfile = "";
  ASSERT_TRUE(three.Save());
  // four has changed nothing itself, so what its save leaves behind comes from the rule for each
  // field alone.
  ASSERT_TRUE(four.Save());
  auto d = onDisk();
  EXPECT_EQ(d["agentProfile"], "");
  EXPECT_EQ(d["exportDir"], "/exports");
  EXPECT_EQ(d["lastProfile"], "A");
}

TEST(ConfigFile, MachineWideChoicesOfAnotherProcessAreKept) {
  TestFolders f;
  Config desktop = Load(), background = Load();
  desktop.UpdateSource = "https://updates.example/feed";
  desktop.UpdateCheckOff = true;
  desktop.LastSeenVersion = "1.6.0.19";
  desktop.GetStartedSeen = true;
  desktop.LastUpdateCheck = base::ParseRFC3339("2025-03-01T09:30:00Z").value();
  ASSERT_TRUE(desktop.Save());
  // background loaded before desktop saved, so it still holds the old values. If its save wrote
  // them as they stand, it would wipe out the five choices just made.
  background.Put(prof("Nightly"));
  ASSERT_TRUE(background.Save());
  auto d = onDisk();
  EXPECT_EQ(d["updateSource"], "https://updates.example/feed");
  EXPECT_EQ(d["updateCheckOff"], true);
  EXPECT_EQ(d["lastSeenVersion"], "1.6.0.19");
  EXPECT_EQ(d["getStartedSeen"], true);
  EXPECT_EQ(d["lastUpdateCheck"], "2025-03-01T09:30:00Z");
  // Save also brings the merged values into memory, not just into the file.
  EXPECT_EQ(background.UpdateSource, "https://updates.example/feed");

  // A change made here wins over the copy on disk, switching off included.
  background.UpdateCheckOff = false;
  background.UpdateSource = "";
  ASSERT_TRUE(background.Save());
  d = onDisk();
  // Switched off or empty means the key is missing from the file, not that it is stored as false
  // or "".
  EXPECT_FALSE(d.contains("updateCheckOff"));
  EXPECT_FALSE(d.contains("updateSource"));
  EXPECT_EQ(d["lastSeenVersion"], "1.6.0.19");
}

TEST(ConfigFile, DefaultExportFolderBelongsToEachUser) {
  TestFolders f;
  Config ann = Load();
  EXPECT_EQ(ann.ExportDir, (f.tmp / "home" / "Documents" / "VORA Lumeo").string());
  ann.Put(prof("A"));
  ASSERT_TRUE(ann.Save());
  // The default is stored as empty and filled in at Load from the current user's home. Were ann's
  // path written out, bob would be given a folder inside her home.
  EXPECT_EQ(onDisk()["exportDir"], "");
  EXPECT_EQ(ann.ExportDir, (f.tmp / "home" / "Documents" / "VORA Lumeo").string());

  f.becomeOtherUser("bob");
  Config bob = Load();
  EXPECT_EQ(bob.ExportDir, (f.tmp / "home-bob" / "Documents" / "VORA Lumeo").string());

  // A folder chosen on the settings screen holds for every user.
  bob.ExportDir = "/srv/reports";
  ASSERT_TRUE(bob.Save());
  // ann still has her default and has not changed it, so her save must take bob's choice from the
  // file instead of clearing it. Her object in memory follows.
  ASSERT_TRUE(ann.Save());
  EXPECT_EQ(onDisk()["exportDir"], "/srv/reports");
  EXPECT_EQ(ann.ExportDir, "/srv/reports");
}

// The empty temporary file of a save that a crash cut short is removed at the next start; one of a
// process that still runs (it is saving now) is left to it.
TEST(ConfigFile, ATemporaryFileOfAProcessThatIsGoneIsRemoved) {
  TestFolders f;
  fs::create_directories(f.dataDir());
  fs::path gone = f.dataDir() / "config.json.2000000001.tmp";
  // The number in the name is the process that writes the file. This test's own process is
  // certainly running, so its file has to stay; "notapid" is no number, so that file is left alone
  // too.
  fs::path saving = f.dataDir() / ("config.json." + std::to_string(platform::ProcessId()) + ".tmp");
  fs::path other = f.dataDir() / "config.json.notapid.tmp";
  for (const fs::path& p : {gone, saving, other}) ASSERT_TRUE(base::WriteFile(p, ""));
  (void)Load();
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(saving));
  EXPECT_TRUE(fs::exists(other));
}

TEST(ConfigFile, DamagedFileIsCopiedAsideAndReplaced) {
  TestFolders f;
  FixedTimeAndLog at(7200);
  fs::create_directories(f.dataDir());
  ASSERT_TRUE(base::WriteFile(path(), "{\"profiles\": [ oops"));
  Config c = Load();
  EXPECT_TRUE(c.Profiles.empty());
  c.Put(prof("Fresh"));
  ASSERT_TRUE(c.Save());
  // The name carries local time: 09:30:05 UTC at an offset of 7200 seconds is 11:30:05.
  fs::path copy = f.dataDir() / "config.json.damaged-20250301-113005";
  EXPECT_EQ(base::ReadFile(copy).value_or("missing"), "{\"profiles\": [ oops");
  EXPECT_EQ(names(Load()), std::vector<std::string>{"Fresh"});
}

TEST(ConfigFile, ABadFieldCostsOnlyThatField) {
  TestFolders f;
  FixedTimeAndLog at;
  std::vector<std::string>& logged = at.lines;
  fs::create_directories(f.dataDir());
  // Three values cannot be read: a lastUsed without the T and the zone, a port given as text, and
  // "yesterday" as a time. Each falls back to its default while its neighbours, such as the user
  // beside the bad port, are kept.
  const std::string text = R"({"profiles": [
    {"name": "Head office", "server": "srv1", "lastUsed": "2025-03-01 10:00", "companies": ["paldbA"]},
    {"name": "Branch", "server": "srv2", "port": "1433", "user": "reports"},
    {"name": "Cloud", "server": "srv3", "port": 14330}
  ], "lastProfile": "Cloud", "lastUpdateCheck": "yesterday"})";
  ASSERT_TRUE(base::WriteFile(path(), text));

  Config c = Load();
  EXPECT_EQ(names(c), (std::vector<std::string>{"Head office", "Branch", "Cloud"}));
  EXPECT_EQ(c.Get("Head office").first.Companies, std::vector<std::string>{"paldbA"});
  EXPECT_TRUE(c.Get("Head office").first.LastUsed.IsZero());
  EXPECT_EQ(c.Get("Branch").first.User, "reports");
  EXPECT_EQ(c.Get("Branch").first.Port, 0);
  EXPECT_EQ(c.Get("Cloud").first.Port, 14330);
  EXPECT_EQ(c.LastProfile, "Cloud");
  // One log line for each bad value. The first is not looked at further; the second must name the
  // connection and the third the field.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[1].find("connection \"Head office\""), std::string::npos) << logged[1];
  EXPECT_NE(logged[2].find("\"port\""), std::string::npos) << logged[2];

  // Saving keeps every connection; the file as it was stays beside it.
  c.Put(prof("New"));
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(names(Load()), (std::vector<std::string>{"Head office", "Branch", "Cloud", "New"}));
  EXPECT_EQ(base::ReadFile(f.dataDir() / "config.json.damaged-20250301-093005").value_or("missing"), text);
  // Branch keeps its second place and its server, though its port was unreadable.
  EXPECT_EQ(onDisk()["profiles"][1]["server"], "srv2");
}

// Entries of the list that are no named connection are kept as they stand.
TEST(ConfigFile, EntriesThatAreNoConnectionAreKept) {
  TestFolders f;
  fs::create_directories(f.dataDir());
  ASSERT_TRUE(base::WriteFile(path(), R"({"profiles": [7, {"server": "nameless"}, {"name": "A"}]})"));
  Config c = Load();
  EXPECT_EQ(names(c), std::vector<std::string>{"A"});
  c.Put(prof("B"));
  ASSERT_TRUE(c.Save());
  // The connections come first, then the foreign entries in their old order, though those stood
  // ahead of A before. A had only a name, so its other fields are written with their defaults.
  EXPECT_EQ(onDisk()["profiles"], base::Json::parse(R"([{"name": "A", "server": "", "port": 0, "system": "",
      "auth": "", "user": "", "savePassword": false, "encrypt": "", "trustServerCertificate": false,
      "lastUsed": "0001-01-01T00:00:00Z"}, )" + base::DumpJson(base::Json(prof("B"))) + R"(, 7, {"server": "nameless"}])"));
  EXPECT_EQ(names(Load()), (std::vector<std::string>{"A", "B"}));
  // Nothing was lost in reading, so no copy may be put aside.
  for (const auto& e : fs::directory_iterator(f.dataDir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("config.json.damaged")) << e.path();
}

// A list of connections that is no list at all: the file as it was is kept aside, a fresh one is
// written with what could be read and the change, and the log says so. A process that held
// connections before the file was damaged keeps them.
TEST(ConfigFile, ProfilesThatAreNoListAreKeptAsideAndWrittenAfresh) {
  TestFolders f;
  FixedTimeAndLog at;
  std::vector<std::string>& logged = at.lines;
  fs::create_directories(f.dataDir());
  Config before = Load();
  before.Put(prof("Kept"));
  ASSERT_TRUE(before.Save());

  const std::string notAList = R"({"profiles": {"oops": 1}, "lastProfile": "A", "agentProfile": "A"})";
  ASSERT_TRUE(base::WriteFile(path(), notAList));
  Config d = Load();
  EXPECT_TRUE(d.Profiles.empty());
  // The unreadable list does not stop the other fields from being read.
  EXPECT_EQ(d.LastProfile, "A");
  d.Put(prof("NewConn"));
  // Drops what Load logged, so the count below covers the save alone.
  logged.clear();
  ASSERT_TRUE(d.Save());
  EXPECT_EQ(base::ReadFile(f.dataDir() / "config.json.damaged-20250301-093005").value_or("missing"), notAList);
  Config fresh = Load();
  EXPECT_EQ(names(fresh), std::vector<std::string>{"NewConn"});
  EXPECT_EQ(fresh.AgentProfile, "A");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("\"profiles\" is no list but object"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("kept as " + path() + ".damaged-20250301-093005"), std::string::npos) << logged[0];
  // Every later save works as usual.
  fresh.Put(prof("Third"));
  ASSERT_TRUE(fresh.Save());
  EXPECT_EQ(names(Load()), (std::vector<std::string>{"NewConn", "Third"}));

  ASSERT_TRUE(base::WriteFile(path(), R"({"profiles": "gone"})"));
  // before has Kept from its earlier save. Since the file now holds no readable list, the absence
  // of Kept is not taken as a deletion, unlike that of Old in the merge test.
  before.Put(prof("Other"));
  ASSERT_TRUE(before.Save());
  EXPECT_EQ(names(Load()), (std::vector<std::string>{"Kept", "Other"}));
}

TEST(ConfigFile, OneLockGuardsEveryMember) {
  TestFolders f;
  Config c = Load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 25; i++) {
        // The thread and round numbers make each name unique, so 8 threads with 25 rounds must end
        // with 200 connections; a lost update shows as a smaller count.
        c.Put(prof("P" + std::to_string(t) + "-" + std::to_string(i)));
        {
          // LastProfile is a plain member written directly, so the caller has to hold the lock for
          // it. The inner braces release it again before Save is called.
          auto lock = c.Lock();
          c.LastProfile = "P" + std::to_string(t);
        }
        // Five saves per thread, 40 in all, run among the other threads' changes, so merging with
        // the file is tested under load too.
        if (i % 5 == 0) {
          ASSERT_TRUE(c.Save());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // The last save inside the loop is in round 20, so connections added after it may not be on disk
  // until this one.
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(c.Profiles.size(), 200u);
  EXPECT_EQ(Load().Profiles.size(), 200u);
}

// A fourth part becomes the build number unless its text is exactly "0", so "00" is still shown.
// Shorter versions pass through unchanged.
TEST(Versions, LabelSplitAndNewer) {
  struct {
    std::string in, label;
  } labels[] = {{"1.6.0.19", "1.6.0 (build 19)"}, {"1.6.0.0", "1.6.0"}, {"1.6.0", "1.6.0"},
                {"1.6.0.00", "1.6.0 (build 00)"}, {"1.6", "1.6"}};
  for (const auto& c : labels) EXPECT_EQ(VersionLabel(c.in), c.label) << c.in;

  // Parts compare as numbers, so 1.10 is newer than 1.9.9. Missing parts count as 0, a leading v,
  // spaces and a suffix such as -beta are ignored, and text without a number reads as 0. Equal
  // versions are not newer.
  struct {
    std::string a, b;
    bool newer;
  } cmp[] = {{"1.6.0.19", "", true},        {"1.6.0.19", "1.6.0.19", false}, {"v1.7", "1.6.9.9", true},
             {"1.6.0.19", "1.6.1", false},  {"1.6.0.20", "1.6.0.19", true},  {"1.10", "1.9.9", true},
             {" 1.6.0-beta ", "1.6", false}, {"x", "0", false}};
  for (const auto& c : cmp) EXPECT_EQ(Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  EXPECT_EQ(splitVer("1.6.0-beta"), (std::array<long long, 4>{1, 6, 0, 0}));
  EXPECT_EQ(splitVer("1.2.3.4.5"), (std::array<long long, 4>{1, 2, 3, 4}));
}

// The name ends at the first dot that has something before it, is put in upper case and loses
// characters outside a small set: "été" keeps just its T, while hyphen and underscore stay. If
// nothing is left it becomes UNKNOWN.
TEST(ComputerNames, AreCutAndCleaned) {
  struct {
    std::string host, name;
  } cases[] = {{"ws-01.corp.local", "WS-01"}, {".hidden", "HIDDEN"}, {"  pc_7 ", "PC_7"}, {"été", "T"},
               {"%%%", "UNKNOWN"},          {"", "UNKNOWN"}};
  for (const auto& c : cases) EXPECT_EQ(computerNameOf(c.host), c.name) << c.host;
  // The real name differs from machine to machine, so the check is merely that there is one.
  EXPECT_FALSE(ComputerName().empty());
}

TEST(Logs, MonthlyFilesAndPruningAtOneYear) {
  TestFolders f;
  auto now = base::ParseRFC3339("2025-03-15T10:00:00+02:00").value().utc;
  base::SetClock(std::make_shared<base::FakeClock>(now));
  base::SetZone(std::make_shared<base::FixedZone>(7200));
  EXPECT_EQ(logName("app", base::LocalCivil(now)), "app-2025-03.log");
  EXPECT_EQ(Footer(), "Generated by VORA Lumeo 2025");

  fs::path logs = f.dataDir() / "logs";
  // It ends in .log and is made old below, so only being a folder can keep it.
  fs::create_directories(logs / "old.log");  // a folder: never deleted
  auto yearAgo = base::ParseRFC3339("2024-03-15T10:00:00+02:00").value().utc;
  auto setTime = [](const fs::path& p, base::SysTime t) {
    fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
  };
  // The limit is the same local time one year back: a file of exactly that age stays and one a
  // second older goes. The other two are far older but stay, as notes.txt is no log and the ending
  // .LOG in capitals does not match.
  struct {
    std::string name;
    base::SysTime changed;
    bool kept;
  } files[] = {{"app-2024-03.log", yearAgo, true},
               {"agent-2024-03.log", yearAgo - std::chrono::seconds(1), false},
               {"notes.txt", yearAgo - std::chrono::hours(24 * 400), true},
               {"ARCHIVE.LOG", yearAgo - std::chrono::hours(24 * 400), true}};
  for (const auto& file : files) {
    ASSERT_TRUE(base::WriteFile(logs / file.name, "x\n"));
    setTime(logs / file.name, file.changed);
  }
  // (Windows' C library cannot set the time of a folder; the folder stays all the same.)
  std::error_code folderTime;
  // The form with an error code does not throw where the time of a folder cannot be set, and the
  // result is ignored on purpose.
  fs::last_write_time(logs / "old.log", std::chrono::file_clock::from_sys(yearAgo - std::chrono::hours(24 * 400)),
                      folderTime);

  // The pruning happens in here, so the old files must exist and have their times set before this
  // call.
  std::FILE* log = SetupLog("reports");
  ASSERT_NE(log, nullptr);
  base::LogLine("scheduled reports: nothing due");
  // The log must let go of the file before it is closed, or a later line would be written to a
  // closed file.
  base::SetLogFile(nullptr);
  std::fclose(log);
  for (const auto& file : files) EXPECT_EQ(fs::exists(logs / file.name), file.kept) << file.name;
  EXPECT_TRUE(fs::is_directory(logs / "old.log"));
  // The stamp is local time from the fake clock, 08:00 UTC plus two hours, and the file is named
  // after the same local month.
  EXPECT_EQ(base::ReadFile(logs / "reports-2025-03.log").value_or(""), "2025/03/15 10:00:00 scheduled reports: nothing due\n");
  base::SetClock(nullptr);
  base::SetZone(nullptr);
}

}  // namespace
}  // namespace lumeo::config
