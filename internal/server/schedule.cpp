#include <cstdio>

#include "base/log.h"
#include "server/app.h"
#include "server/modes.h"

namespace lumeo::server {

void App::schedRoutes(const Reg& reg) {
  regNotBuilt(reg, "the Scheduled Reports screen", {"sched", "sched/recipients", "sched/save", "sched/send", "sched/task"});
}

int ReportsMain() {
  constexpr const char* kText = "scheduled reports: the scheduled-report run is not built into this version yet";
  base::LogLine(kText);
  std::fprintf(stderr, "%s\n", kText);
  return 1;
}

}  // namespace lumeo::server
