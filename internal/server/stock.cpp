#include "server/app.h"

namespace lumeo::server {

void App::stockRoutes(const Reg& reg) {
  regNotBuilt(reg, "the stock screen", {"stock/report", "stock/export", "stock/data", "stock/tables", "stock/data/set"});
}

}  // namespace lumeo::server
