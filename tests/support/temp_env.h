// Test helpers: a temporary folder that is removed afterwards, and environment variables set for the
// length of a test (the Windows layer takes its folders from ProgramData and LOCALAPPDATA).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "support/temp_path.h"

namespace lumeo::testing {

class TempDir {
 public:
  TempDir() {
    path_ = testsupport::MakeTempFolder("lumeo-test-");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      platform::SetEnv(it->first, it->second);
    }
  }
  // value nullopt unsets the variable.
  void Set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    platform::SetEnv(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The machine and user folders of the Windows layer pointed at folders of a temporary one:
// <tmp>/machine (ProgramData), <tmp>/user (LOCALAPPDATA) and <tmp>/home (HOME, USERPROFILE).
struct TestFolders {
  TempDir tmp;
  ScopedEnv env;
  TestFolders() {
    env.Set("ProgramData", text(tmp / "machine"));
    env.Set("LOCALAPPDATA", text(tmp / "user"));
    env.Set("HOME", text(tmp / "home"));
    env.Set("USERPROFILE", text(tmp / "home"));  // the home folder on Windows
  }
  std::filesystem::path dataDir() const { return tmp / "machine" / "VORA Lumeo"; }
  std::filesystem::path userDir() const { return tmp / "user" / "VORA Lumeo"; }
  // Another Windows user of the same computer: same machine folder, own user folder.
  void becomeOtherUser(const std::string& name) {
    env.Set("LOCALAPPDATA", text(tmp / ("user-" + name)));
    env.Set("HOME", text(tmp / ("home-" + name)));
    env.Set("USERPROFILE", text(tmp / ("home-" + name)));
  }
  static std::string text(const std::filesystem::path& p) {
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  }
};

}  // namespace lumeo::testing
