// The installer. Until install, update and removal are written it says so and ends with code 1, so
// that nothing (the main program's update step included) takes its run for a success.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "switches.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = lumeo::platform::CommandLineArgs(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  auto sw = lumeo::setup::ReadSwitches(args);
  const char* what = sw.uninstall ? "Removing VORA Lumeo" : sw.quiet ? "Updating VORA Lumeo" : "Installing VORA Lumeo";
  lumeo::platform::MessageBox("VORA Lumeo Setup",
                              std::string(what) + " is not possible yet: the installer is not built into this version.",
                              lumeo::platform::kMbOk | lumeo::platform::kMbIconError);
  return 1;
}
