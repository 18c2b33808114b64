// The installer: installs, updates and removes the main program that it carries.
#include <string>
#include <vector>

#include "base/files.h"
#include "carried.h"
#include "platform/platform.h"
#include "setup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = lumeo::platform::CommandLineArgs(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return lumeo::setup::Main(args, lumeo::platform::IsAdmin(), lumeo::setup::CarriedProgram(),
                            lumeo::base::PathOf(lumeo::platform::ExePath()));
}
