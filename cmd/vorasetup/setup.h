// The installer's work: install or update the main program for all users of the computer, and
// remove it again. It talks to the user through message boxes only and reaches Windows (registry,
// Task Scheduler, shortcuts, elevation) through the Windows layer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace lumeo::setup {

using base::Status;
namespace fs = std::filesystem;

inline constexpr std::string_view kTitle = "VORA Lumeo Setup";
inline constexpr std::string_view kProgramFile = "voralumeo.exe";
inline constexpr std::string_view kUninstallFile = "uninstall.exe";
// The uninstall entry, in the local machine's part of the registry.
inline constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VORALumeo";
inline constexpr std::string_view kDescription =
    "Reporting for Klipboard Manufacturing and Accounting (formerly Palladium Accounting)";

// The manual shortcuts beside the desktop shortcut.
struct ManualShortcut {
  std::string_view file, args;
};
inline constexpr ManualShortcut kManualShortcuts[] = {
    {"VORA Lumeo Get Started.lnk", "-open help:quick"},
    {"VORA Lumeo User Manual.lnk", "-open help:manual"},
};
// The scheduled tasks that go with the program (the phone-access task stays after a removal).
inline constexpr std::string_view kRemovedTasks[] = {"VORA Lumeo\\Accounts Receivable reminders",
                                                     "VORA Lumeo\\Scheduled reports"};

// Program Files (ProgramW6432, else ProgramFiles) + "VORA Lumeo".
fs::path installDir();

struct ShortcutPaths {
  fs::path startMenu;  // ProgramData\Microsoft\Windows\Start Menu\Programs\VORA Lumeo.lnk
  fs::path desktop;    // PUBLIC\Desktop\VORA Lumeo.lnk
};
ShortcutPaths shortcutPaths();

// The PowerShell script that makes one shortcut, every value single-quoted with its quotes doubled.
std::string shortcutScript(const fs::path& shortcut, const fs::path& target, const fs::path& workDir,
                           std::string_view args, std::string_view description);
// Creates or overwrites one shortcut; the error is that of the shortcut maker.
Status makeShortcutArgs(const fs::path& shortcut, const fs::path& target, const fs::path& workDir,
                        std::string_view args, std::string_view description);

// The file steps of replaceFile, replaceable so that a test can make a rename fail for a while, a
// write come out short or a file refuse to go while a program runs from it.
struct FileOps {
  std::function<Status(const fs::path&, std::string_view)> write;            // writes and flushes
  std::function<std::error_code(const fs::path&, const fs::path&)> rename;  // from, to
  std::function<void(std::chrono::seconds)> sleep;
  std::function<std::error_code(const fs::path&)> remove;  // no error when there is no such file
  std::function<void(const fs::path&)> removeAtRestart;   // best effort
};
FileOps realFileOps();

// Puts bytes in place at path: written whole to path.new first, the old file moved to path.old
// (tried for up to 30 seconds, as the program it replaces may still be ending), then path.new
// renamed to path. On any failure the previous file stays in place. A path.old that a program
// still runs from (a copy an earlier update replaced) is moved aside to path.old.N first and goes
// when the computer restarts; every copy that nothing runs from any more is deleted.
Status replaceFile(const fs::path& path, std::string_view bytes, const FileOps& ops = realFileOps());

// Writes the uninstall entry of the program installed in dir.
Status registerUninstall(const fs::path& dir, const fs::path& program);

// The local Users group, as icacls names it.
inline constexpr std::string_view kUsersSid = "*S-1-5-32-545";

// The icacls runs (arguments after the program name) that give everyday users what everyday
// processes must write in the machine data folder, and nothing more; see setup.cpp.
std::vector<std::vector<std::string>> dataFolderRights(const fs::path& data);

// Writes the machine policy's update key (the program's own) when the policy has none, so that
// an administrator finds it where only administrators can change it.
void writeMachinePolicy();

struct Install {
  std::string_view program;  // the carried main program
  fs::path self;             // the installer's own file
  bool quiet = false;
  FileOps ops = realFileOps();
};
// Installs, or updates an installed copy; a cancelled prompt is no error and changes nothing.
Status doInstall(const Install& in);

// Removes the program; every step is best effort, so it gives no error.
Status doUninstall();

// The whole run for the switches in args (the program name left out): elevated or not, install or
// removal, failures shown. Returns the exit code.
int Main(const std::vector<std::string>& args, bool admin, std::string_view program, const fs::path& self);

}  // namespace lumeo::setup
