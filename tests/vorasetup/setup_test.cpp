// The installer: putting files in place, install, update over an older install, removal, and the
// start that asks for administrator rights. Install and removal are watched through the Linux
// stand-in of the registry, Task Scheduler and the Windows tools (the files under DataDir/standin).
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "config/config.h"
#include "platform/standin.h"
#include "setup.h"
#include "support/temp_env.h"
#include "update/update.h"

namespace lumeo::setup {
namespace {

using testing::TestFolders;

std::string read(const fs::path& p) { return base::ReadFile(p).value_or("<missing>"); }

struct Box {
  std::string text;
  unsigned flags;
};

// A computer with its Program Files, public desktop and Start menu in a temporary folder. Message
// boxes answer from a script (the default button once it runs out), and programs started without
// waiting are recorded instead of started.
class SetupComputer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A single quote in the folder reaches the shortcuts and the uninstall entry intact.
    f_.env.Set("ProgramW6432", TestFolders::text(f_.tmp / "Program 'Files"));
    f_.env.Set("PUBLIC", TestFolders::text(f_.tmp / "public"));
    fs::create_directories(f_.tmp / "public" / "Desktop");
    fs::create_directories(f_.tmp / "machine" / "Microsoft" / "Windows" / "Start Menu" / "Programs");
    dir_ = f_.tmp / "Program 'Files" / "VORA Lumeo";
    self_ = f_.tmp / "download" / "vorasetup.exe";
    fs::create_directories(self_.parent_path());
    ASSERT_TRUE(base::WriteFile(self_, "INSTALLER v2"));
    platform::SetMessageBoxHook([this](std::string_view, std::string_view text, unsigned flags) {
      boxes_.push_back({std::string(text), flags});
      if (answers_.empty()) return platform::defaultButton(flags);
      int a = answers_.front();
      answers_.pop_front();
      return a;
    });
    platform::SetStarter([this](const std::string& program, const std::vector<std::string>& args) -> Status {
      starts_.push_back({program, args});
      return startResult_;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHook(nullptr);
    platform::SetStarter(nullptr);
  }

  base::Json standinFile(const char* name) {
    auto j = base::ParseJson(base::ReadFile(f_.dataDir() / "standin" / name).value_or("{}"));
    return j ? *j : base::Json::object();
  }
  base::Json uninstallEntry() { return standinFile("registry.json")[base::ToUpper(kUninstallKey)]["values"]; }
  std::string toolsLog() { return read(f_.dataDir() / "standin" / "tools.log"); }
  fs::path desktop() { return f_.tmp / "public" / "Desktop"; }
  fs::path startMenu() {
    return f_.tmp / "machine" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "VORA Lumeo.lnk";
  }
  std::string p(const fs::path& path) { return base::PathText(path); }

  TestFolders f_;
  fs::path dir_, self_;
  std::deque<int> answers_;
  std::vector<Box> boxes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> starts_;
  Status startResult_;
};

// Install and removal for real, watched through the stand-in of the registry, Task Scheduler and
// the tools: the Linux body's own; on Windows put in place through the layer's hooks, so that the
// computer (wine's prefix) is not changed.
class SetupStandIn : public SetupComputer {
 protected:
  static constexpr const char* kTools[] = {"schtasks", "icacls", "taskkill", "powershell", "cmd", "explorer", "rundll32"};
  void SetUp() override {
    SetupComputer::SetUp();
    if (platform::IsStandIn()) return;
    for (const char* t : kTools) platform::SetToolRunner(t, platform::standin::tool(t));
    platform::SetRegistryHook({platform::standin::regSet, platform::standin::regDelete});
  }
  void TearDown() override {
    if (!platform::IsStandIn()) {
      for (const char* t : kTools) platform::SetToolRunner(t, nullptr);
      platform::SetRegistryHook({});
    }
    SetupComputer::TearDown();
  }
};

TEST(SetupShortcut, EverySingleQuoteIsDoubled) {
  EXPECT_EQ(shortcutScript(fs::path("D") / "Bob's.lnk", fs::path("P") / "v.exe", "W'", "-open help:quick", "it's"),
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + base::PathText(fs::path("D") / "Bob''s.lnk") +
                "');$s.TargetPath='" + base::PathText(fs::path("P") / "v.exe") +
                "';$s.Arguments='-open help:quick';$s.WorkingDirectory='W''';$s.IconLocation='" +
                base::PathText(fs::path("P") / "v.exe") + ",0';$s.Description='it''s';$s.Save()");
}

TEST_F(SetupComputer, ReplaceFileKeepsThePreviousVersionOnEveryFailure) {
  const fs::path target = f_.tmp / "voralumeo.exe";
  const fs::path fresh = f_.tmp / "voralumeo.exe.new", old = f_.tmp / "voralumeo.exe.old";
  const std::error_code busy = std::make_error_code(std::errc::permission_denied);
  struct Case {
    const char* what;
    int renameFailures;     // of the move to .old
    bool short_, lastFails;  // the write comes out short; the final rename fails
    std::string error;      // start of the error; empty for success
    int sleeps;
  };
  const Case cases[] = {
      {"the old program ends after a few seconds", 3, false, false, "", 3},
      {"the old file never lets go", 1000, false, false, "cannot replace " + p(target) + ": ", 29},
      {"a short write", 0, true, false, "the new voralumeo.exe was not written in full - nothing was changed", 0},
      {"the new file cannot take the name", 0, false, true, "cannot put the new voralumeo.exe in place: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(base::WriteFile(target, "v1"));
    int failures = 0, sleeps = 0;
    FileOps ops = realFileOps();
    FileOps real = realFileOps();
    if (c.short_) ops.write = [&](const fs::path& path, std::string_view b) { return real.write(path, b.substr(1)); };
    ops.rename = [&](const fs::path& from, const fs::path& to) {
      if (from == target && failures < c.renameFailures) {
        failures++;
        return busy;
      }
      if (from == fresh && c.lastFails) return busy;
      return real.rename(from, to);
    };
    ops.sleep = [&](std::chrono::seconds d) {
      EXPECT_EQ(d, std::chrono::seconds(1));
      sleeps++;
    };
    Status st = replaceFile(target, "v2 program", ops);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_FALSE(fs::exists(fresh));
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(read(target), "v2 program");
      EXPECT_FALSE(fs::exists(old)) << "nothing runs from the replaced file: it goes at once";
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().text().starts_with(c.error)) << st.error().text();
      EXPECT_EQ(read(target), "v1");
    }
    fs::remove(old);
  }
}

// Windows lets a file that a program runs from be renamed but neither deleted nor replaced. The
// phone server started at boot runs on from voralumeo.exe.old after an update; the next update
// moves that copy aside, and it goes when the computer restarts.
TEST_F(SetupComputer, ASecondUpdateWhileTheFirstUpdatedCopyStillRuns) {
  const fs::path target = f_.tmp / "voralumeo.exe", old = f_.tmp / "voralumeo.exe.old";
  const std::error_code busy = std::make_error_code(std::errc::permission_denied);
  std::set<fs::path> running = {target};
  std::vector<fs::path> atRestart;
  FileOps real = realFileOps(), ops = realFileOps();
  ops.rename = [&](const fs::path& from, const fs::path& to) {
    if (running.count(to) && fs::exists(to)) return busy;
    if (auto e = real.rename(from, to)) return e;
    if (running.erase(from)) running.insert(to);
    return std::error_code();
  };
  ops.remove = [&](const fs::path& p) { return running.count(p) && fs::exists(p) ? busy : real.remove(p); };
  ops.removeAtRestart = [&](const fs::path& p) { atRestart.push_back(p); };
  ops.sleep = [](std::chrono::seconds) { ADD_FAILURE() << "no rename should have to wait"; };
  ASSERT_TRUE(base::WriteFile(target, "v1"));

  ASSERT_TRUE(replaceFile(target, "v2", ops));
  EXPECT_EQ(read(target), "v2");
  EXPECT_EQ(read(old), "v1");  // the phone server runs on from it
  EXPECT_EQ(atRestart, std::vector<fs::path>{old});

  ASSERT_TRUE(replaceFile(target, "v3", ops)) << "a second update with the first updated copy still running";
  EXPECT_EQ(read(target), "v3");
  EXPECT_FALSE(fs::exists(old)) << "v2 ran no more: its copy went at once";
  const fs::path aside = f_.tmp / "voralumeo.exe.old.1";
  EXPECT_EQ(read(aside), "v1");
  EXPECT_EQ(atRestart.back(), aside);
  EXPECT_EQ(platform::LeftoverCopies(target), std::vector<fs::path>{aside});

  // Once the phone server has ended, the next update takes every copy away.
  running.clear();
  ASSERT_TRUE(replaceFile(target, "v4", ops));
  EXPECT_EQ(read(target), "v4");
  EXPECT_TRUE(platform::LeftoverCopies(target).empty());
}

TEST_F(SetupStandIn, QuietInstallOnAFreshComputer) {
  ASSERT_TRUE(base::WriteFile(desktop() / "VORA Lumeo Quick Start.lnk", "old shortcut"));
  ASSERT_TRUE(doInstall({"PROGRAM v2", self_, true}));

  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(read(dir_ / "voralumeo.exe"), "PROGRAM v2");
  EXPECT_EQ(read(dir_ / "uninstall.exe"), "INSTALLER v2");
  EXPECT_FALSE(fs::exists(dir_ / "voralumeo.exe.old"));
  EXPECT_TRUE(fs::is_directory(f_.dataDir() / "logs"));
  EXPECT_TRUE(fs::is_directory(f_.dataDir() / "hosted"));
  // Every right given to the local Users group, in the order given: none reaches what the updater
  // trusts (the machine policy in the registry and the program folder), and everything below the
  // machine data folder is one of the named things that everyday processes write.
  const std::string data = p(f_.dataDir());
  std::vector<std::string> rights = {
      platform::commandLine("icacls", {data, "/remove:g", "*S-1-5-32-545", "/T", "/Q"}),
      platform::commandLine("icacls", {data, "/grant", "*S-1-5-32-545:(RX,WD)", "/Q"}),
      platform::commandLine("icacls", {data, "/grant", "*S-1-5-32-545:(OI)(IO)M", "/Q"}),
      platform::commandLine("icacls", {p(f_.dataDir() / "logs"), "/grant", "*S-1-5-32-545:(OI)(CI)M", "/T", "/Q"}),
      platform::commandLine("icacls", {p(f_.dataDir() / "hosted"), "/grant", "*S-1-5-32-545:(OI)(CI)M", "/T", "/Q"}),
  };
  std::vector<std::string> icacls;
  for (const std::string& line : base::Split(toolsLog(), "\n"))
    if (line.starts_with("icacls ")) icacls.push_back(line);
  EXPECT_EQ(icacls, rights);
  for (const std::string& line : icacls) {
    EXPECT_EQ(line.find(p(dir_)), std::string::npos) << line;  // never the program folder
    EXPECT_EQ(line.find("(F)"), std::string::npos) << line;    // nor full control, which changes rights
  }
  // The update key lives in the machine policy, where only administrators write; config.json,
  // which every user may change, is not where the program looks for it.
  EXPECT_EQ(standinFile("registry.json")[base::ToUpper(config::kPolicyKey)]["values"],
            base::Json({{"UpdateKey", std::string(update::kDefaultKey)}}));

  const std::string program = p(dir_ / "voralumeo.exe");
  auto shortcut = [&](std::string_view args, std::string_view description) {
    return "target: " + program + "\narguments: " + std::string(args) + "\nfolder: " + p(dir_) + "\nicon: " + program +
           ",0\ndescription: " + std::string(description) + "\n";
  };
  EXPECT_EQ(read(startMenu()), shortcut("", kDescription));
  EXPECT_EQ(read(desktop() / "VORA Lumeo.lnk"), shortcut("", kDescription));
  EXPECT_EQ(read(desktop() / "VORA Lumeo Get Started.lnk"),
            shortcut("-open help:quick", "Opens the manual inside the program"));
  EXPECT_EQ(read(desktop() / "VORA Lumeo User Manual.lnk"),
            shortcut("-open help:manual", "Opens the manual inside the program"));
  EXPECT_FALSE(fs::exists(desktop() / "VORA Lumeo Quick Start.lnk"));

  base::Json want = {
      {"DisplayName", "VORA Lumeo"},
      {"DisplayVersion", "1.6.0.19"},
      {"Publisher", "Quorvane Zovovizo (VORA)"},
      {"URLInfoAbout", "https://www.voralumeo.com"},
      {"HelpLink", "mailto:support@voralumeo.com"},
      {"Comments", "Part of the Vora Suite"},
      {"DisplayIcon", program},
      {"InstallLocation", p(dir_)},
      {"UninstallString", "\"" + p(dir_ / "uninstall.exe") + "\" /uninstall"},
      {"NoModify", 1},
      {"NoRepair", 1},
  };
  EXPECT_EQ(uninstallEntry(), want);

  // A quiet run always starts the program, through the shell so that it is not elevated.
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].first, "explorer.exe");
  EXPECT_EQ(starts_[0].second, std::vector<std::string>{program});
}

TEST_F(SetupStandIn, UpdateOverAnOlderInstallAsksTwiceAndLeavesNoCopies) {
  fs::create_directories(dir_);
  ASSERT_TRUE(base::WriteFile(dir_ / "voralumeo.exe", "PROGRAM v1"));
  ASSERT_TRUE(base::WriteFile(dir_ / "uninstall.exe", "INSTALLER v1"));
  ASSERT_TRUE(platform::RegSetValues(kUninstallKey, {{"DisplayVersion", "1.5.2.7"}, {"Extra", "kept"}}));
  answers_ = {platform::kIdOk, platform::kIdNo};
  ASSERT_TRUE(doInstall({"PROGRAM v2", self_, false}));

  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].flags, 33u);
  EXPECT_EQ(boxes_[0].text,
            "Update VORA Lumeo to version 1.6.0 (build 19)\nPart of the Vora Suite\n\nYour settings, connections and "
            "mappings stay as they are.\n\nFolder: " +
                p(dir_) + "\n\nClick OK to update.");
  EXPECT_EQ(boxes_[1].flags, 68u);
  EXPECT_TRUE(boxes_[1].text.starts_with("VORA Lumeo 1.6.0 (build 19) is ready.\n\n")) << boxes_[1].text;
  EXPECT_EQ(read(dir_ / "voralumeo.exe"), "PROGRAM v2");
  EXPECT_EQ(read(dir_ / "uninstall.exe"), "INSTALLER v2");
  // Nothing runs from the replaced files, so no leftovers stay (27 MB of uninstall.exe.old each).
  EXPECT_FALSE(fs::exists(dir_ / "voralumeo.exe.old"));
  EXPECT_FALSE(fs::exists(dir_ / "uninstall.exe.old"));
  EXPECT_EQ(uninstallEntry()["DisplayVersion"], "1.6.0.19");
  EXPECT_TRUE(starts_.empty());  // "No" to opening it now
}

// An update key that an administrator put into the machine policy stays there on every update.
TEST_F(SetupStandIn, AnAdministratorsUpdateKeyStays) {
  ASSERT_TRUE(platform::RegSetValues(config::kPolicyKey, {{"UpdateKey", "QWRtaW5pc3RyYXRvcnMgb3duIGtleSwgMzIgYnl0ZXM="}}));
  ASSERT_TRUE(doInstall({"PROGRAM v2", self_, true}));
  EXPECT_EQ(platform::RegGetText(config::kPolicyKey, "UpdateKey"), "QWRtaW5pc3RyYXRvcnMgb3duIGtleSwgMzIgYnl0ZXM=");
}

TEST_F(SetupStandIn, CancellingTheWelcomeChangesNothing) {
  answers_ = {platform::kIdCancel};
  ASSERT_TRUE(doInstall({"PROGRAM v2", self_, false}));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].text.starts_with("Welcome to VORA Lumeo 1.6.0 (build 19)\n\n")) << boxes_[0].text;
  EXPECT_NE(boxes_[0].text.find("The program will be installed in:\n" + p(dir_) + "\n\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_));
  EXPECT_FALSE(fs::exists(f_.dataDir() / "standin"));
  EXPECT_TRUE(starts_.empty());
}

TEST_F(SetupStandIn, TheInstalledUninstallerInstallingDoesNotCopyItselfOverItself) {
  fs::create_directories(dir_);
  ASSERT_TRUE(base::WriteFile(dir_ / "uninstall.exe", "INSTALLER v1"));
  ASSERT_TRUE(doInstall({"PROGRAM v2", dir_ / "." / "uninstall.exe", true}));
  EXPECT_EQ(read(dir_ / "voralumeo.exe"), "PROGRAM v2");
  EXPECT_EQ(read(dir_ / "uninstall.exe"), "INSTALLER v1");
  EXPECT_FALSE(fs::exists(dir_ / "uninstall.exe.old"));
}

TEST_F(SetupStandIn, UninstallRemovesTheProgramAndItsTwoTasksButNotPhoneAccess) {
  ASSERT_TRUE(doInstall({"PROGRAM v2", self_, true}));
  ASSERT_TRUE(base::WriteFile(dir_ / "voralumeo.exe.old", "PROGRAM v1"));
  for (const char* task :
       {"VORA Lumeo\\Accounts Receivable reminders", "VORA Lumeo\\Scheduled reports", "VORA Lumeo phone access"})
    ASSERT_TRUE(platform::Run("schtasks", {"/Create", "/F", "/TN", task, "/SC", "MINUTE", "/TR", "x"}));
  ASSERT_TRUE(base::WriteFile(f_.dataDir() / "config.json", "{}"));
  fs::create_directories(f_.userDir());
  boxes_.clear();
  starts_.clear();
  answers_ = {platform::kIdOk, platform::kIdNo};

  ASSERT_TRUE(doUninstall());

  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].flags, 33u);
  EXPECT_TRUE(boxes_[0].text.starts_with("Remove VORA Lumeo from this computer?\n\n"));
  EXPECT_EQ(boxes_[1].flags, 36u);
  EXPECT_NE(boxes_[1].text.find("(" + p(f_.dataDir()) + ")?"), std::string::npos) << boxes_[1].text;
  // The running programs end before their files go.
  EXPECT_NE(toolsLog().find("taskkill /F /IM voralumeo.exe\n"), std::string::npos) << toolsLog();
  base::Json tasks = standinFile("tasks.json");
  EXPECT_EQ(tasks.size(), 1u) << tasks.dump();
  EXPECT_TRUE(tasks.contains("VORA LUMEO PHONE ACCESS")) << tasks.dump();
  for (const fs::path& gone : {startMenu(), desktop() / "VORA Lumeo.lnk", desktop() / "VORA Lumeo Get Started.lnk",
                               desktop() / "VORA Lumeo User Manual.lnk", dir_ / "voralumeo.exe",
                               dir_ / "voralumeo.exe.old"})
    EXPECT_FALSE(fs::exists(gone)) << p(gone);
  EXPECT_TRUE(uninstallEntry().is_null());
  // "No" keeps the saved connections for a reinstall.
  EXPECT_TRUE(fs::exists(f_.dataDir() / "config.json"));
  EXPECT_TRUE(fs::exists(f_.userDir()));
  // The running uninstall.exe stays for the command that deletes the folder once setup has ended.
  EXPECT_TRUE(fs::exists(dir_ / "uninstall.exe"));
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].first, "cmd");
  const std::string quoted = "\"" + p(dir_) + "\"";
  EXPECT_EQ(starts_[0].second, platform::splitCommandLine("/C for /L %i in (1,1,30) do (ping 127.0.0.1 -n 3 >nul & "
                                                          "rmdir /S /Q " + quoted + " 2>nul & if not exist " + quoted +
                                                          " exit)"));
}

TEST_F(SetupStandIn, UninstallAnsweredYesAlsoRemovesThisUsersSavedData) {
  fs::create_directories(f_.dataDir());
  ASSERT_TRUE(base::WriteFile(f_.dataDir() / "config.json", "{}"));
  fs::create_directories(f_.userDir());
  const fs::path other = f_.tmp / "user-other" / "VORA Lumeo";
  fs::create_directories(other);
  answers_ = {platform::kIdOk, platform::kIdYes};
  ASSERT_TRUE(doUninstall());
  EXPECT_FALSE(fs::exists(f_.dataDir() / "config.json"));
  EXPECT_FALSE(fs::exists(f_.userDir()));
  EXPECT_TRUE(fs::exists(other));
}

// The hosted settings store is no saved connection: with the default answers it stays, and only an
// answer to the question that names it removes it.
TEST_F(SetupStandIn, UninstallKeepsTheHostedStoreUnlessItsOwnQuestionIsAnsweredYes) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "defaults");
    const fs::path hosted = f_.dataDir() / "hosted";
    fs::create_directories(hosted / "nested");
    ASSERT_TRUE(base::WriteFile(hosted / "SERVER-1.json", "{\"settings\":{}}"));
    ASSERT_TRUE(base::WriteFile(f_.dataDir() / "config.json", "{}"));
    fs::create_directories(f_.dataDir() / "logs");
    fs::create_directories(f_.userDir());
    boxes_.clear();
    answers_.clear();
    if (yes) answers_ = {platform::kIdOk, platform::kIdYes, platform::kIdYes};
    ASSERT_TRUE(doUninstall());
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[2].flags, platform::kMbYesNo | platform::kMbIconWarning | platform::kMbDefButton2);
    EXPECT_NE(boxes_[2].text.find("(" + p(hosted) + ")?"), std::string::npos) << boxes_[2].text;
    EXPECT_FALSE(fs::exists(f_.dataDir() / "config.json"));
    EXPECT_FALSE(fs::exists(f_.dataDir() / "logs"));
    EXPECT_FALSE(fs::exists(f_.userDir()));
    EXPECT_EQ(fs::exists(hosted / "SERVER-1.json"), !yes);
    EXPECT_EQ(fs::exists(f_.dataDir()), !yes) << "an empty data folder goes";
  }
}

TEST_F(SetupStandIn, UninstallCancelledChangesNothing) {
  ASSERT_TRUE(doInstall({"PROGRAM v2", self_, true}));
  boxes_.clear();
  starts_.clear();
  answers_ = {platform::kIdCancel};
  ASSERT_TRUE(doUninstall());
  EXPECT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(read(dir_ / "voralumeo.exe"), "PROGRAM v2");
  EXPECT_EQ(uninstallEntry()["DisplayVersion"], "1.6.0.19");
  EXPECT_TRUE(starts_.empty());
}

TEST_F(SetupComputer, WithoutAdministratorRightsItStartsItselfElevated) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> again;
  };
  const Case cases[] = {{{"/silent"}, {"/update"}}, {{"-Update"}, {"/update"}}, {{"/Uninstall"}, {"/uninstall"}}, {{}, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    starts_.clear();
    EXPECT_EQ(Main(c.args, false, "PROGRAM", self_), 0);
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].first, p(self_));
    EXPECT_EQ(starts_[0].second, c.again);
  }
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(fs::exists(dir_));

  // Refusing the elevation prompt is said, and is no failure of the run.
  startResult_ = base::Err("the operation was cancelled by the user");
  EXPECT_EQ(Main({"/silent"}, false, "PROGRAM", self_), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Setup needs administrator permission.\n\nthe operation was cancelled by the user");
  EXPECT_EQ(boxes_[0].flags, 16u);
}

TEST_F(SetupComputer, AFailedInstallIsShownAndEndsWithCodeOne) {
  // Program Files is a file, so the install folder cannot be made.
  ASSERT_TRUE(base::WriteFile(f_.tmp / "Program 'Files", "not a folder"));
  EXPECT_EQ(Main({"/update"}, true, "PROGRAM", self_), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].text.starts_with("cannot create " + p(dir_) + ": ")) << boxes_[0].text;
  EXPECT_EQ(boxes_[0].flags, 16u);
  EXPECT_TRUE(starts_.empty());
}

}  // namespace
}  // namespace lumeo::setup
