// What stands in on Linux for the Windows tools and the registry (see platform.h).
#pragma once

#include "platform/platform.h"

namespace lumeo::platform::standin {

// The stand-in for a Windows tool (schtasks, icacls, taskkill, powershell, cmd, explorer,
// rundll32), or null for any other program, which then runs for real.
ToolRunner tool(std::string_view program);

Status regSet(std::string_view key, const std::vector<RegValue>& values);
Status regDelete(std::string_view key);
std::optional<std::string> regGet(std::string_view key, std::string_view name);

}  // namespace lumeo::platform::standin
