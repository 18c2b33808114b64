// The main program file that the installer writes out on every install or update.
#pragma once

#include <string_view>

namespace lumeo::setup {

// The bytes of the carried program, as the build made it.
std::string_view CarriedProgram();

}  // namespace lumeo::setup
