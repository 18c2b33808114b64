#include "agent/agent.h"

#include <cstdio>

#include "base/log.h"
#include "config/config.h"

namespace lumeo::agent {

int Main() {
  std::FILE* log = config::SetupLog("agent");
  constexpr const char* kText = "agent: the background reminder run is not built into this version yet";
  base::LogLine(kText);
  if (log) std::fprintf(stderr, "%s\n", kText);
  base::SetLogFile(nullptr);
  if (log) std::fclose(log);
  return 1;
}

}  // namespace lumeo::agent
