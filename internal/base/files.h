// Whole-file reads and writes. A write sets the permissions before any data goes in, so a file meant
// for its owner alone (a token, a key, a saved password) never holds its data readable by others.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumeo::base {

// The bytes of a file; the error names the path and the system's reason.
Result<std::string> ReadFile(const std::filesystem::path& path);

// Writes data to path, created with perms (or truncated and given perms) before anything is written.
Status WriteFile(const std::filesystem::path& path, std::string_view data,
                 std::filesystem::perms perms = std::filesystem::perms(0644));

// Writes data to a new file only: fails with kind kExists when path exists already.
inline constexpr std::string_view kExists = "exists";
Status WriteNewFile(const std::filesystem::path& path, std::string_view data,
                    std::filesystem::perms perms = std::filesystem::perms(0644));

// The system's text for an errno value or an error code.
std::string SystemText(int errnum);
std::string SystemText(const std::error_code& ec);

}  // namespace lumeo::base
