/*
 * Answers two run modes with a fixed message on the standard error and a failure: exit code 1 for
 * the reports, an error status for the phone.
 */
#include "server/modes.h"

#include <cstdio>

#include "base/log.h"

namespace lumeo::server {

int ReportsMain() {
  constexpr const char* kText = "scheduled reports: the scheduled-report run is not built into this version yet";
  base::LogLine(kText);
  std::fprintf(stderr, "%s\n", kText);
  return 1;
}

base::Status RunPhone(std::string_view, int) {
  constexpr const char* kText = "phone access: the phone server is not built into this version yet";
  std::fprintf(stderr, "%s\n", kText);
  return base::Err(kText);
}

}  // namespace lumeo::server
