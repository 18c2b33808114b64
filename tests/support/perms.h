// The permission bits of a file in tests. Windows has no such bits (only "read-only"), so the
// checks of them are Linux-only by nature and hold only where the system has them.
#pragma once

#include <filesystem>

#include "platform/files.h"

namespace lumeo::testsupport {

inline unsigned PermBits(const std::filesystem::path& p) {
  std::error_code ec;
  return static_cast<unsigned>(std::filesystem::status(p, ec).permissions() & std::filesystem::perms::mask);
}

}  // namespace lumeo::testsupport

// EXPECT_PERMS(path, 0600): the file's bits, checked where files carry them.
#define EXPECT_PERMS(path, bits)                                                           \
  do {                                                                                     \
    if (::lumeo::platform::HasPermissionBits()) {                                          \
      EXPECT_EQ(::lumeo::testsupport::PermBits(path), static_cast<unsigned>(bits)) << (path); \
    }                                                                                      \
  } while (0)
