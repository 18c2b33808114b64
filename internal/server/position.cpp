#include "server/app.h"

namespace lumeo::server {

void App::positionRoutes(const Reg& reg) {
  regNotBuilt(reg, "the Treasury Position screen", {"position/period", "position/comment", "position/categories", "position/mode", "position/layout", "position/import", "position/map", "position/accounts", "position/logo", "position/newaccounts", "position/liquidity", "position/report", "position/export"});
}

}  // namespace lumeo::server
