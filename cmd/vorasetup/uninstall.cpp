// Removal of the program from the computer. Nothing on the SQL Server is touched.
#include "base/files.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "setup.h"

namespace lumeo::setup {
namespace {

// The machine data folder's folder of the hosted settings files.
constexpr std::string_view kHostedFolder = "hosted";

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
    // The hosted settings store is no saved connection: it holds what the program keeps for a
    // server in hosted mode, perhaps shared with other computers, so it goes only on an answer of
    // its own, and No is that question's default.
    const fs::path dataDir = base::PathOf(data);
    std::error_code ec;
    fs::path hosted;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dataDir, ec)) entries.push_back(entry.path());
    for (const fs::path& entry : entries) {
      if (base::EqualFold(base::PathText(entry.filename()), kHostedFolder)) hosted = entry;
      else fs::remove_all(entry, ec);
    }
    fs::remove_all(base::PathOf(platform::UserDir()), ec);
    if (!hosted.empty() &&
        platform::MessageBox(kTitle,
                             "Also delete the hosted settings store (" + base::PathText(hosted) +
                                 ")?\n\nIt holds what VORA Lumeo keeps for servers without the VORAReports database: "
                                 "settings, mappings, VAT ticks, budgets, notes and logs, perhaps used by other "
                                 "computers too. It cannot be recovered.\n\nChoose No to keep it.",
                             platform::kMbYesNo | platform::kMbIconWarning | platform::kMbDefButton2) == platform::kIdYes)
      fs::remove_all(hosted, ec);
    if (fs::is_empty(dataDir, ec)) fs::remove(dataDir, ec);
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
