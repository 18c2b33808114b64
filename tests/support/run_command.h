// The standard output of a shell command, for the checks that read documents with outside tools.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace lumeo::testing {

// Standard output of a shell command.
inline std::string CommandOutput(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

}  // namespace lumeo::testing
