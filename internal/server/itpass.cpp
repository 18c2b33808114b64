#include "server/app.h"

namespace lumeo::server {

void App::itRoutes(const Reg& reg) {
  regNotBuilt(reg, "the IT password screen", {"it/status", "it/unlock", "it/setpassword"});
}

}  // namespace lumeo::server
