// A loopback TCP port on which nothing listens: bound once to let the system choose it, then
// closed (for "server not reachable" cases and for servers a test starts itself).
#pragma once

#include "platform/socket.h"

namespace lumeo::testsupport {

inline int FreeLoopbackPort() { return platform::FreeLoopbackPort(); }

}  // namespace lumeo::testsupport
