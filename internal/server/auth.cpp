#include "server/app.h"

namespace lumeo::server {

void App::authRoutes(const Reg& reg) {
  regNotBuilt(reg, "the sign-in screen", {"signin", "signout", "auth/settings", "auth/detect", "auth/testpw", "auth/scan", "auth/log"});
}

}  // namespace lumeo::server
