/*
 * Folds the arguments into two flags that are only ever set, so order and repeats do not matter;
 * "--" alone matches nothing.
 */
#include "switches.h"

#include "base/strings.h"

namespace lumeo::setup {

Switches ReadSwitches(const std::vector<std::string>& args) {
  Switches s;
  for (const auto& a : args) {
    size_t i = a.find_first_not_of("/-");
    std::string w = base::ToLower(i == std::string::npos ? std::string() : a.substr(i));
    if (w == "silent" || w == "update") s.quiet = true;
    else if (w == "uninstall") s.uninstall = true;
  }
  return s;
}

}  // namespace lumeo::setup
