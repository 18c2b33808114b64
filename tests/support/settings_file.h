// A hosted settings file of the test's own, in a temporary folder that goes with it.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "store/file.h"
#include "support/temp_env.h"

namespace lumeo::testsupport {

// The settings file settings.json in tmp, opened for the server id; null with a test failure when
// it cannot be opened.
inline std::shared_ptr<store::File> OpenSettings(const lumeo::testing::TempDir& tmp, const std::string& serverId) {
  auto f = store::OpenFile((tmp.path() / "settings.json").string(), serverId);
  EXPECT_TRUE(f) << f.error().text();
  return f ? *f : nullptr;
}

}  // namespace lumeo::testsupport
