// The Windows layer: the program's only direct contact with Windows beyond files, processes and the
// network. Both programs use it (voralumeo and vorasetup); everything above it reaches Windows only
// through these operations.
//
// Two bodies exist. platform_win32.cpp makes the real Windows calls. platform_linux.cpp is the
// stand-in on which the program is built and tested here:
//  - Folders come from the same environment variables as on Windows, so tests point them at
//    temporary folders: DataDir is $ProgramData/VORA Lumeo and UserDir $LOCALAPPDATA/VORA Lumeo.
//    When a variable is unset, DataDir is $XDG_DATA_HOME (or ~/.local/share) + "VORA Lumeo" and
//    UserDir is $XDG_STATE_HOME (or ~/.local/state) + "VORA Lumeo"; HomeDir is $HOME.
//  - Data protection is AES-256-GCM with 32-byte keys in files readable by their owner only:
//    DataDir/keys/machine.key for the machine scope and UserDir/user.key for the user scope, each
//    made on first use. Another computer or user has other key files and cannot unprotect.
//  - Message boxes are written to standard error and answer the box's default button.
//  - RunElevated starts the program only for root; anyone else gets the refusal of the prompt.
//  - The app window is chromium or google-chrome in app mode when one is on PATH, else xdg-open,
//    else the address is printed to standard error.
//  - The Windows tools (schtasks, icacls, taskkill, powershell with the shortcut maker, cmd,
//    explorer.exe, rundll32) and the registry are served by replaceable runners: by default
//    schtasks keeps its tasks in DataDir/standin/tasks.json, the registry keeps its keys in
//    DataDir/standin/registry.json and the other tools append their command line to
//    DataDir/standin/tools.log; the shortcut maker also writes the shortcut as a small text file
//    (target, arguments, folder, icon, description). Tests install their own runners and record
//    the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace lumeo::platform {

using base::Result;
using base::Status;

// --- Data protection -------------------------------------------------------------------------

// Protects bytes for this computer: any user of the same computer can unprotect them, no other
// computer can. Empty input gives empty output.
Result<std::string> Protect(std::string_view data);
// Protects bytes for the current user only.
Result<std::string> ProtectUser(std::string_view data);
// Unprotects bytes of either scope; fails on another computer or for another user.
Result<std::string> Unprotect(std::string_view data);

// --- Folders and names -----------------------------------------------------------------------

// The machine data folder (config.json, logs); not created here.
std::string DataDir();
// The per-user folder (secrets.json, running.url, update-window, the window profile); not created.
std::string UserDir();
// The current user's home folder.
std::string HomeDir();
// The computer's host name as the system gives it; empty when it cannot be read.
std::string HostName();
// The name of the user who runs the program as the system gives it, with the domain in front
// ("DOMAIN\\user") when there is one; empty when it cannot be read.
std::string UserName();
// The full path of the running program file; empty when it cannot be found.
std::string ExePath();
// A program without a console of its own (the Windows program) writes its standard output and
// error to the console of the program that started it (cmd.exe), when there is one; streams that
// already go to a file or pipe stay as they are. Nothing to do here.
void AttachParentConsole();
// The id of this process.
int ProcessId();
// The processors this process may run on (its affinity, which can be fewer than the computer
// has); at least 1.
unsigned UsableCPUs();
// Gives the memory that the allocator keeps free back to the system, so that a program that did
// large work and went idle is small again.
void ReturnFreeMemory();
// Whether a process of that id runs on this computer now (one that exists but may not be looked at
// counts as running). An id may be reused, so false is the only sure answer.
bool ProcessRunning(int pid);

// The program's command line as UTF-8 texts, the program first: argv as given here; on Windows
// the wide command line of the process, so that no code page stands between a typed argument and
// the program.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// The folders that hold the system's fonts, most general first: the Windows fonts folder and the
// user's own fonts folder there; /usr/share/fonts, /usr/local/share/fonts and ~/.local/share/fonts
// here. Folders that do not exist are left out.
std::vector<std::string> FontFolders();

// --- Text ------------------------------------------------------------------------------------

// The UTF-8 text in Unicode composed normal form (NFC): a letter followed by combining accents
// becomes the one precomposed character where there is one. Invalid UTF-8 comes back unchanged.
std::string ComposeText(std::string_view utf8);

// The code page of the narrow texts the system hands over (command line, environment, paths given
// to the C library): 65001, UTF-8, on Linux and where the programs' manifest takes effect on
// Windows (version 1903 and later).
unsigned NarrowCodePage();

// --- Programs and windows --------------------------------------------------------------------

// Opens the app window on url (a browser in app mode with its own profile folder).
Status OpenAppWindow(std::string_view url);
// Opens a file, folder or address with its default program; does not wait.
Status OpenFile(std::string_view path);

// Message box style flags and button ids of Windows.
inline constexpr unsigned kMbOk = 0x0, kMbOkCancel = 0x1, kMbYesNo = 0x4, kMbIconError = 0x10,
                          kMbIconQuestion = 0x20, kMbIconWarning = 0x30, kMbIconInfo = 0x40,
                          kMbDefButton2 = 0x100;
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;
// Shows a message box and blocks until it is closed; the id of the button pressed, 0 when no box
// could be shown.
int MessageBox(std::string_view title, std::string_view text, unsigned flags);

// Starts a program with administrator rights (parameters as one command-line text); does not wait.
Status RunElevated(std::string_view program, std::string_view params);

// Output and outcome of a command-line tool.
struct RunResult {
  std::string output;  // standard output and standard error together, in the order written
  Status status;       // "%s: %v: %s" (program, cause, output) when it failed or exited non-zero
  explicit operator bool() const { return status.has_value(); }
};
// Runs a command-line tool without a window and waits for it. A program given without a folder is
// looked up along the search path.
RunResult Run(std::string_view program, const std::vector<std::string>& args);

// Whether the user runs with administrator rights.
bool IsAdmin();

// Whether this body is the stand-in of Windows (Linux) rather than Windows itself. Only tests ask:
// what the stand-in simulates (other users by their folders, message boxes on standard error, the
// Linux tools beside the program) is not there on Windows.
bool IsStandIn();

// --- The installer's folders and starts ------------------------------------------------------

// The folder of programs for all users: ProgramW6432, else ProgramFiles, else C:\Program Files. The
// stand-in reads the same variables and falls back on /opt.
std::string ProgramFilesDir();
// The folder that all users of the computer share (its Desktop holds the desktop shortcuts of all
// users): PUBLIC, else C:\Users\Public; the stand-in falls back on the home folder.
std::string PublicDir();
// Starts a program in a window of its own and does not wait. The argument text reaches the program
// as it stands, unquoted, for the programs that read their command line themselves (cmd /C). The
// stand-in serves the Windows tools as Run does.
Status StartLine(std::string_view program, std::string_view argsLine);

// --- Registry (the installer's uninstall entry and machine policy, in the local machine's part) --

using RegData = std::variant<std::string, uint32_t>;  // REG_SZ or REG_DWORD
struct RegValue {
  std::string name;
  RegData data;
};
// Creates the key when missing and sets the values.
Status RegSetValues(std::string_view key, const std::vector<RegValue>& values);
// Deletes the key and its values; a missing key is no error.
Status RegDeleteKey(std::string_view key);
// The text (REG_SZ) stored under name in the key; nullopt when the key or the value is missing or
// holds no text.
std::optional<std::string> RegGetText(std::string_view key, std::string_view name);

// --- Replaceable parts (tests; the Linux stand-in) -------------------------------------------

// Starts a program without waiting for it (the app window, OpenFile, RunElevated). The default
// starts the real program; null restores it.
using Starter = std::function<Status(const std::string& program, const std::vector<std::string>& args)>;
void SetStarter(Starter s);

// Serves Run for one tool, matched by its name without folder, letter case or ".exe" ("schtasks");
// an empty name serves every program. Null removes it.
using ToolRunner = std::function<RunResult(const std::string& program, const std::vector<std::string>& args)>;
void SetToolRunner(std::string_view tool, ToolRunner r);

// Replaces message boxes; null restores the real ones.
using MessageBoxHook = std::function<int(std::string_view title, std::string_view text, unsigned flags)>;
void SetMessageBoxHook(MessageBoxHook h);

// Replaces the registry; null restores the real one (on Linux: the stand-in file).
struct RegistryHook {
  std::function<Status(std::string_view key, const std::vector<RegValue>& values)> set;
  std::function<Status(std::string_view key)> remove;
  std::function<std::optional<std::string>(std::string_view key, std::string_view name)> get;
};
void SetRegistryHook(RegistryHook h);

// --- Rules of Windows, plain functions so that they can be tested anywhere -------------------

// One argument as the Windows command line carries it: enclosed in double quotes when it is empty or
// holds a blank, tab or double quote; a double quote inside is preceded by a backslash and the
// backslashes before a double quote (or before the closing quote) are doubled.
std::string quoteArg(std::string_view arg);
// The program and its arguments joined into one command line with quoteArg.
std::string commandLine(std::string_view program, const std::vector<std::string>& args);
// The arguments a program's standard parsing takes from a command line (the inverse of commandLine).
std::vector<std::string> splitCommandLine(std::string_view line);

// A lookup of environment variables; empty when unset.
using Env = std::function<std::string(std::string_view name)>;
// a joined with b by a backslash (none added when a ends with one).
std::string joinWin(std::string_view a, std::string_view b);
// The Windows folders: ProgramData (or C:\ProgramData) + "VORA Lumeo"; LOCALAPPDATA (or the
// temporary folder) + "VORA Lumeo".
std::string windowsDataDir(const Env& env);
std::string windowsUserDir(const Env& env, std::string_view tempDir);
// The Windows folders of the installer (no "VORA Lumeo" added): ProgramW6432, else ProgramFiles,
// else C:\Program Files; PUBLIC, else C:\Users\Public.
std::string windowsProgramFiles(const Env& env);
std::string windowsPublicDir(const Env& env);
// The browser programs to try for the app window on Windows, in order (not checked here).
std::vector<std::string> browserCandidates(const Env& env);
// The six arguments of the browser for the app window.
std::vector<std::string> appWindowArgs(std::string_view url, std::string_view profileDir);
// The id of the default button of a box with these flags (the Linux stand-in answers it).
int defaultButton(unsigned flags);

// The product's folder name under the system folders.
inline constexpr std::string_view kFolderName = "VORA Lumeo";

}  // namespace lumeo::platform
