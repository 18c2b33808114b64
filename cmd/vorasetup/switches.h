// The installer's switches: each argument is stripped of its leading "/" and "-" characters and read
// without regard to letter case; "silent" and "update" make the run quiet, "uninstall" chooses
// removal, anything else is ignored.
#pragma once

#include <string>
#include <vector>

namespace lumeo::setup {

struct Switches {
  bool quiet = false;
  bool uninstall = false;
};

Switches ReadSwitches(const std::vector<std::string>& args);

}  // namespace lumeo::setup
