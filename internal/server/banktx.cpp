#include "server/app.h"

namespace lumeo::server {

void App::bankRoutes(const Reg& reg) {
  regNotBuilt(reg, "the Bank Transfers screen", {"bank/balances", "bank/balances/export", "bank/transfers", "bank/transfers/export"});
}

}  // namespace lumeo::server
