// The position engine's settings view over a map in memory, for the engine's tests: reads and
// writes can be made to fail, all of them or the next few.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "position/position.h"

namespace lumeo::position {

class MemSettings : public Settings {
 public:
  std::map<std::string, std::string> values;
  bool failRead = false, failWrite = false;
  int readFailures = 0;  // this many reads fail before they answer again
  int writes = 0;        // writes tried, failed ones included
  // Run before each compare-and-set, as another writer coming in between.
  std::function<void()> beforeClaim;

  base::Result<std::map<std::string, std::string>> GetSettings(const base::Ctx&, std::string_view prefix) override {
    if (failRead) return base::Err("the store is closed");
    if (readFailures > 0) {
      readFailures--;
      return base::Err("the read timed out");
    }
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : values)
      if (k.starts_with(prefix)) out[k] = v;
    return out;
  }
  base::Status SetSettings(const base::Ctx&, const std::map<std::string, std::string>& v) override {
    writes++;
    if (failWrite) return base::Err("the store is closed");
    for (const auto& [k, x] : v) values[k] = x;
    return {};
  }
  base::Result<bool> ClaimSetting(const base::Ctx&, std::string_view name, std::string_view expected,
                                  std::string_view value) override {
    writes++;
    if (failWrite) return base::Err("the store is closed");
    if (beforeClaim) beforeClaim();
    auto it = values.find(std::string(name));
    if ((it == values.end() ? std::string_view() : std::string_view(it->second)) != expected) return false;
    values[std::string(name)] = std::string(value);
    return true;
  }
};

}  // namespace lumeo::position
