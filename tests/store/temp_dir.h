// A folder of its own for one test, removed with everything in it at the end.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_path.h"

namespace lumeo::store::testutil {

class TempDir {
 public:
  TempDir() {
    path_ = testsupport::MakeTempFolder(std::filesystem::path(::testing::TempDir()), "lumeo-store-").string();
    EXPECT_FALSE(path_.empty()) << "could not make a temporary folder";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file as a process that died long ago left it.
inline void writeOldFile(const std::string& path, const std::string& text, std::chrono::seconds age) {
  writeFile(path, text);
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lumeo::store::testutil
