// Files carried inside the program (web/, sql/ and the Carlito faces), compiled in by the build
// and found by their names: "web/index.html", "sql/VORAReports_v2.sql", "fonts/Carlito-Bold.ttf".
// Link the library lumeo_assets to use them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace lumeo::base {

std::optional<std::string_view> Embedded(std::string_view name);
// The names that start with prefix, in name order.
std::vector<std::string_view> EmbeddedNames(std::string_view prefix = {});

namespace detail {
struct EmbeddedEntry {
  const char* name;
  const char* begin;
  const char* end;
};
}  // namespace detail

}  // namespace lumeo::base
