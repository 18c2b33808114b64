#include "server/app.h"

namespace lumeo::server {

void App::connRoutes(const Reg& reg) {
  regNotBuilt(reg, "the Connection screen", {"state", "connect", "disconnect", "profiles/delete", "selection", "install", "script", "companies/decision"});
}

Result<Json> App::readLogin(Request& r) { return notBuilt("the read-only reporting login")(r); }

}  // namespace lumeo::server
