// The uninstall entry that lists the program under the installed programs of Windows.
#include "base/files.h"
#include "config/config.h"
#include "platform/platform.h"
#include "setup.h"

namespace lumeo::setup {

Status registerUninstall(const fs::path& dir, const fs::path& program) {
  const std::string uninstaller = base::PathText(dir / kUninstallFile);
  TRY(platform::RegSetValues(kUninstallKey, {
                                                {"DisplayName", "VORA Lumeo"},
                                                {"DisplayVersion", std::string(config::kVersion)},
                                                {"Publisher", "Quorvane Zovovizo (VORA)"},
                                                {"URLInfoAbout", "https://www.voralumeo.com"},
                                                {"HelpLink", "mailto:support@voralumeo.com"},
                                                {"Comments", "Part of the Vora Suite"},
                                                {"DisplayIcon", base::PathText(program)},
                                                {"InstallLocation", base::PathText(dir)},
                                                {"UninstallString", "\"" + uninstaller + "\" /uninstall"},
                                            }));
  // Without these two the entry only loses its greyed-out Modify and Repair buttons.
  (void)platform::RegSetValues(kUninstallKey, {{"NoModify", uint32_t(1)}, {"NoRepair", uint32_t(1)}});
  return {};
}

}  // namespace lumeo::setup
