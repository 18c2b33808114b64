// The run modes of the program that live in the server module.
#pragma once

#include <string_view>

#include "base/result.h"

namespace lumeo::server {

// The scheduled-report run (--reports); the caller has opened the monthly log "reports". Returns the
// process exit code: 0 done, 1 the background connection could not be opened or the run failed.
int ReportsMain();

// The phone server (--phone) on 127.0.0.1 at port (0 or less: 8790); returns only with an error.
base::Status RunPhone(std::string_view exe, int port);

}  // namespace lumeo::server
