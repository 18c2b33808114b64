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

// The kind of the error of a write that refused to replace an existing file (platform's
// WriteNewFile makes new files).
inline constexpr std::string_view kExists = "exists";

// The path that UTF-8 text names, and the UTF-8 text of a path. Every path made from text goes
// through PathOf: a path made straight from a std::string is read in the system's narrow code
// page on Windows, which garbles every name that is not ASCII.
std::filesystem::path PathOf(std::string_view utf8);
std::string PathText(const std::filesystem::path& path);

// The system's text for an errno value or an error code.
std::string SystemText(int errnum);
std::string SystemText(const std::error_code& ec);

}  // namespace lumeo::base
