// A fresh folder under the system's temporary folder, made by name (no mkdtemp on every system).
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace lumeo::testsupport {

// Gives the path of a folder that this call has made itself, or an empty path once 100 names have
// failed. The parent must already exist, because create_directory makes only the last level.
inline std::filesystem::path MakeTempFolder(const std::filesystem::path& parent, const std::string& prefix) {
  static thread_local std::mt19937_64 rng(
      std::random_device{}() ^ static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = prefix;
    for (int i = 0; i < 10; i++) name += digits[rng() % 36];
    std::error_code ec;
    std::filesystem::path p = parent / name;
    // A name already taken gives false without an error, so the loop draws another and an existing
    // folder is not handed out.
    if (std::filesystem::create_directory(p, ec)) return p;
  }
  return {};
}

inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
  return MakeTempFolder(std::filesystem::temp_directory_path(), prefix);
}

}  // namespace lumeo::testsupport
