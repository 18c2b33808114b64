// Removal of the program from the computer. Nothing on the SQL Server is touched.
#include "base/files.h"
#include "platform/platform.h"
#include "setup.h"

namespace lumeo::setup {
namespace {

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

Status doUninstall() {
  if (platform::MessageBox(kTitle,
                           "Remove VORA Lumeo from this computer?\n\nThe VORAReports database and its settings stay "
                           "on the SQL Server.",
                           platform::kMbOkCancel | platform::kMbIconQuestion) != platform::kIdOk)
    return {};

  // Every running copy, of any user, ends first: its files are deleted next.
  (void)platform::Run("taskkill", {"/F", "/IM", std::string(kProgramFile)});
  for (std::string_view task : kRemovedTasks) (void)platform::Run("schtasks", {"/Delete", "/F", "/TN", std::string(task)});

  const ShortcutPaths sc = shortcutPaths();
  removeQuietly(sc.startMenu);
  removeQuietly(sc.desktop);
  for (const ManualShortcut& m : kManualShortcuts) removeQuietly(sc.desktop.parent_path() / m.file);

  (void)platform::RegDeleteKey(kUninstallKey);

  const fs::path dir = installDir();
  removeQuietly(dir / kProgramFile);
  fs::path old = dir / kProgramFile;
  old += ".old";
  removeQuietly(old);

  const std::string data = platform::DataDir();
  if (platform::MessageBox(kTitle,
                           "VORA Lumeo has been removed.\n\nAlso remove its saved connections, passwords and logs "
                           "from this computer (" +
                               data +
                               ")?\n\nChoose No to keep them for a reinstall. Nothing on the SQL Server is touched "
                               "either way.",
                           platform::kMbYesNo | platform::kMbIconQuestion) == platform::kIdYes) {
    std::error_code ec;
    fs::remove_all(base::PathOf(data), ec);
    fs::remove_all(base::PathOf(platform::UserDir()), ec);
  }

  // uninstall.exe is this very program: a command of its own deletes the folder once it has ended,
  // trying every two seconds for about a minute. cmd reads the text after /C as it stands, so it
  // goes unquoted; the folder is in double quotes inside it.
  std::string folder = base::PathText(dir);
  folder.insert(folder.begin(), '"');
  folder.push_back('"');
  (void)platform::StartLine("cmd", "/C for /L %i in (1,1,30) do (ping 127.0.0.1 -n 3 >nul & rmdir /S /Q " + folder +
                                       " 2>nul & if not exist " + folder + " exit)");
  return {};
}

}  // namespace lumeo::setup
