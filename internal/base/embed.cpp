/*
 * Looks up compiled-in files by scanning one table from start to end; the views returned point
 * into that table's data, so nothing is copied.
 */
#include "base/embed.h"

#include <algorithm>

namespace lumeo::base {
namespace detail {
extern const EmbeddedEntry kEmbedded[];
extern const unsigned long kEmbeddedCount;
}  // namespace detail

std::optional<std::string_view> Embedded(std::string_view name) {
  for (unsigned long i = 0; i < detail::kEmbeddedCount; i++) {
    const auto& e = detail::kEmbedded[i];
    // The length comes from the two pointers, so an empty file gives an empty view, not nullopt.
    if (name == e.name) return std::string_view(e.begin, size_t(e.end - e.begin));
  }
  return std::nullopt;
}

std::vector<std::string_view> EmbeddedNames(std::string_view prefix) {
  std::vector<std::string_view> out;
  for (unsigned long i = 0; i < detail::kEmbeddedCount; i++) {
    std::string_view n = detail::kEmbedded[i].name;
    if (n.starts_with(prefix)) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lumeo::base
