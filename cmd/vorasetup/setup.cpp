// Install, update and the start of every run.
#include "setup.h"

#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "config/config.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "switches.h"
#include "update/update.h"

namespace lumeo::setup {
namespace {

using base::Fail;

std::string text(const fs::path& p) { return base::PathText(p); }

// The single-quoted PowerShell literal of a text.
std::string psQuote(std::string_view s) { return "'" + base::ReplaceAll(s, "'", "''") + "'"; }

// Whether two paths name the same file, after cleaning and without regard to letter case.
bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  auto clean = [&](const fs::path& p) {
    fs::path abs = fs::absolute(p, ec);
    return base::ToLower(text((ec ? p : abs).lexically_normal()));
  };
  return clean(a) == clean(b);
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::string welcomeText(bool update, const fs::path& dir) {
  std::string label = config::VersionLabel(config::kVersion);
  if (update)
    return "Update VORA Lumeo to version " + label +
           "\nPart of the Vora Suite\n\nYour settings, connections and mappings stay as they are.\n\nFolder: " +
           text(dir) + "\n\nClick OK to update.";
  return "Welcome to VORA Lumeo " + label +
         "\n\nReporting for Klipboard Manufacturing and Accounting (formerly Palladium Accounting),\nby Quorvane "
         "Zovovizo (VORA). Part of the Vora Suite.\n\nThe program will be installed in:\n" +
         text(dir) +
         "\n\nIt only reads the Klipboard company databases; everything it saves goes into its own VORAReports "
         "database.\n\nClick OK to install.";
}

std::string readyText() {
  return "VORA Lumeo " + config::VersionLabel(config::kVersion) +
         " is ready.\n\nShortcuts are on the desktop and in the Start menu, with Get Started and the User Manual "
         "beside them.\nIf this was an update, open Setup and groups and click Install / update VORAReports "
         "once.\n\nOpen VORA Lumeo now?";
}

}  // namespace

fs::path installDir() { return base::PathOf(platform::ProgramFilesDir()) / platform::kFolderName; }

ShortcutPaths shortcutPaths() {
  // The machine data folder is ProgramData's "VORA Lumeo"; the Start menu of all users is beside it.
  fs::path programData = base::PathOf(platform::DataDir()).parent_path();
  return {programData / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "VORA Lumeo.lnk",
          base::PathOf(platform::PublicDir()) / "Desktop" / "VORA Lumeo.lnk"};
}

std::string shortcutScript(const fs::path& shortcut, const fs::path& target, const fs::path& workDir,
                           std::string_view args, std::string_view description) {
  return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + psQuote(text(shortcut)) +
         ");$s.TargetPath=" + psQuote(text(target)) + ";$s.Arguments=" + psQuote(args) +
         ";$s.WorkingDirectory=" + psQuote(text(workDir)) + ";$s.IconLocation=" + psQuote(text(target) + ",0") +
         ";$s.Description=" + psQuote(description) + ";$s.Save()";
}

Status makeShortcutArgs(const fs::path& shortcut, const fs::path& target, const fs::path& workDir,
                        std::string_view args, std::string_view description) {
  return platform::Run("powershell", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                      shortcutScript(shortcut, target, workDir, args, description)})
      .status;
}

FileOps realFileOps() {
  return {
      [](const fs::path& p, std::string_view b) { return platform::WriteSynced(p, b); },
      [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      },
      [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
      [](const fs::path& p) {
        std::error_code ec;
        fs::remove(p, ec);
        return ec;
      },
      [](const fs::path& p) { (void)platform::RemoveAtRestart(p); },
  };
}

Status replaceFile(const fs::path& path, std::string_view bytes, const FileOps& ops) {
  fs::path fresh = path, old = path;
  fresh += ".new";
  old += ".old";
  const std::string name = text(path.filename());
  if (auto w = ops.write(fresh, bytes); !w) {
    removeQuietly(fresh);
    return Fail("cannot write {}: {}", text(fresh), w.error());
  }
  std::error_code ec;
  uintmax_t size = fs::file_size(fresh, ec);
  if (ec || size != bytes.size()) {
    removeQuietly(fresh);
    return Fail("the new {} was not written in full - nothing was changed", name);
  }
  // The program files are started from here on this system too.
  if (platform::HasPermissionBits())
    fs::permissions(fresh, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  // The copies earlier updates left, and the way clear for this one's: a copy a program still runs
  // from cannot be deleted, but it can be moved aside, and goes when the computer restarts.
  for (const fs::path& left : platform::LeftoverCopies(path))
    if (left != old) (void)ops.remove(left);
  if (ops.remove(old)) {
    for (int n = 1; n < 1000; n++) {
      fs::path aside = old;
      aside += "." + std::to_string(n);
      if (fs::exists(aside, ec)) continue;
      if (!ops.rename(old, aside)) ops.removeAtRestart(aside);
      break;
    }
  }
  bool moved = false;
  if (fs::exists(path, ec)) {
    std::error_code last;
    for (int attempt = 1; attempt <= 30; attempt++) {
      last = ops.rename(path, old);
      if (!last) break;
      if (attempt < 30) ops.sleep(std::chrono::seconds(1));
    }
    if (last) {
      removeQuietly(fresh);
      return Fail("cannot replace {}: {}", text(path), base::SystemText(last));
    }
    moved = true;
  }
  if (std::error_code e = ops.rename(fresh, path)) {
    if (moved) (void)ops.rename(old, path);
    removeQuietly(fresh);
    return Fail("cannot put the new {} in place: {} - the previous version was kept", name, base::SystemText(e));
  }
  // The replaced file goes now when nothing runs from it; else at the program's next start, or
  // when the computer restarts.
  if (moved && ops.remove(old)) ops.removeAtRestart(old);
  return {};
}

Status doInstall(const Install& in) {
  const fs::path dir = installDir();
  const fs::path program = dir / kProgramFile;
  std::error_code ec;
  const bool update = fs::exists(program, ec);
  if (!in.quiet &&
      platform::MessageBox(kTitle, welcomeText(update, dir), platform::kMbOkCancel | platform::kMbIconQuestion) !=
          platform::kIdOk)
    return {};

  if (auto m = platform::MakeFolders(dir); !m) return Fail("cannot create {}: {}", text(dir), m.error());
  TRY(replaceFile(program, in.program, in.ops));

  // The uninstall entry starts this copy; when this run is that copy, it stays as it is.
  const fs::path uninstaller = dir / kUninstallFile;
  if (!samePath(in.self, uninstaller))
    if (auto self = base::ReadFile(in.self)) (void)replaceFile(uninstaller, *self, in.ops);

  // Every Windows user of the computer writes the configuration, the logs and the hosted settings
  // files of the machine data folder; nothing there is trusted for updates.
  const fs::path data = base::PathOf(platform::DataDir());
  (void)platform::MakeFolders(data / "logs");
  (void)platform::MakeFolders(data / "hosted");
  for (const auto& args : dataFolderRights(data)) (void)platform::Run("icacls", args);
  writeMachinePolicy();

  const ShortcutPaths sc = shortcutPaths();
  (void)makeShortcutArgs(sc.startMenu, program, dir, "", kDescription);
  (void)makeShortcutArgs(sc.desktop, program, dir, "", kDescription);
  const fs::path desktop = sc.desktop.parent_path();
  removeQuietly(desktop / "VORA Lumeo Quick Start.lnk");
  for (const ManualShortcut& m : kManualShortcuts)
    (void)makeShortcutArgs(desktop / m.file, program, dir, m.args, "Opens the manual inside the program");

  TRY(registerUninstall(dir, program));

  if (in.quiet ||
      platform::MessageBox(kTitle, readyText(), platform::kMbYesNo | platform::kMbIconInfo) == platform::kIdYes)
    // Through the shell, so that the program runs with the signed-in user's rights, not elevated.
    (void)platform::StartLine("explorer.exe", platform::quoteArg(text(program)));
  return {};
}

std::vector<std::vector<std::string>> dataFolderRights(const fs::path& data) {
  const std::string users(kUsersSid);
  return {
      // An earlier version let Users change everything in the folder and below: that goes first.
      {text(data), "/remove:g", users, "/T", "/Q"},
      // The folder itself: list it and make files in it (config.json is written as a temporary
      // file renamed over it, and a damaged one is kept beside it), but no folders.
      {text(data), "/grant", users + ":(RX,WD)", "/Q"},
      // Every file made in the folder itself (config.json, its temporary and damaged copies): the
      // desktop program of every user, its background runs and the phone server save it.
      {text(data), "/grant", users + ":(OI)(IO)M", "/Q"},
      // The monthly logs of every run mode, made by whoever runs it.
      {text(data / "logs"), "/grant", users + ":(OI)(CI)M", "/T", "/Q"},
      // The hosted settings files kept on this computer (the default folder of hosted mode), with
      // their lock and temporary files.
      {text(data / "hosted"), "/grant", users + ":(OI)(CI)M", "/T", "/Q"},
  };
}

void writeMachinePolicy() {
  if (platform::RegGetText(config::kPolicyKey, "UpdateKey")) return;
  (void)platform::RegSetValues(config::kPolicyKey, {{"UpdateKey", std::string(update::kDefaultKey)}});
}

int Main(const std::vector<std::string>& args, bool admin, std::string_view program, const fs::path& self) {
  const Switches sw = ReadSwitches(args);
  if (admin) {
    Status st = sw.uninstall ? doUninstall() : doInstall({program, self, sw.quiet});
    if (st) return 0;
    platform::MessageBox(kTitle, st.error().text(), platform::kMbIconError);
    return 1;
  }
  const char* again = sw.uninstall ? "/uninstall" : sw.quiet ? "/update" : "";
  if (auto st = platform::RunElevated(text(self), again); !st)
    platform::MessageBox(kTitle, "Setup needs administrator permission.\n\n" + st.error().text(),
                         platform::kMbIconError);
  return 0;
}

}  // namespace lumeo::setup
