// The liquidity statement screen of the Treasury Position.
#include "server/app.h"

namespace lumeo::server {

void App::liquidityRoutes(const Reg&) {}

}  // namespace lumeo::server
