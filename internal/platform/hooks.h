// The replaceable parts of the layer, shared by both bodies (not part of the module's interface).
#pragma once

#include "platform/platform.h"

namespace lumeo::platform::detail {

// The starter set by SetStarter, or null.
Starter starter();
// The tool runner for program (by its bare name, or the catch-all one), or null.
ToolRunner toolRunner(std::string_view program);
MessageBoxHook messageBoxHook();
RegistryHook registryHook();

// The bare lower-case name of a program: no folder, no ".exe".
std::string toolName(std::string_view program);

// Run's error text: "%s: %v: %s" from the program, the cause and the collected output.
base::Error runError(std::string_view program, std::string_view cause, std::string_view output);

}  // namespace lumeo::platform::detail
