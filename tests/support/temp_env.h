// Test helpers: a temporary folder that is removed afterwards, and environment variables set for the
// length of a test (the Windows layer takes its folders from ProgramData and LOCALAPPDATA).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumeo::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumeo-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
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
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  // value nullopt unsets the variable.
  void Set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The machine and user folders of the Windows layer pointed at folders of a temporary one:
// <tmp>/machine (ProgramData), <tmp>/user (LOCALAPPDATA) and <tmp>/home (HOME).
struct TestFolders {
  TempDir tmp;
  ScopedEnv env;
  TestFolders() {
    env.Set("ProgramData", (tmp / "machine").string());
    env.Set("LOCALAPPDATA", (tmp / "user").string());
    env.Set("HOME", (tmp / "home").string());
  }
  std::filesystem::path dataDir() const { return tmp / "machine" / "VORA Lumeo"; }
  std::filesystem::path userDir() const { return tmp / "user" / "VORA Lumeo"; }
  // Another Windows user of the same computer: same machine folder, own user folder.
  void becomeOtherUser(const std::string& name) {
    env.Set("LOCALAPPDATA", (tmp / ("user-" + name)).string());
    env.Set("HOME", (tmp / ("home-" + name)).string());
  }
};

}  // namespace lumeo::testing
