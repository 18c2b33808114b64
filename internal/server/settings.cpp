#include "server/app.h"

namespace lumeo::server {

void App::settingsRoutes(const Reg& reg) {
  regNotBuilt(reg, "the Settings screen", {"email/settings", "email/test", "ar/settings", "ar/schedule", "exportdir"});
}

}  // namespace lumeo::server
