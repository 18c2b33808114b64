#include "server/app.h"

namespace lumeo::server {

void App::brandRoutes(const Reg& reg) {
  regNotBuilt(reg, "the company branding screen", {"brand/get", "brand/save"});
}

}  // namespace lumeo::server
