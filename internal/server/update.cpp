#include "server/app.h"

namespace lumeo::server {

void App::updateRoutes(const Reg& reg) {
  regNotBuilt(reg, "the program update screen", {"update/check", "update/settings", "update/install", "whatsnew"});
}

}  // namespace lumeo::server
