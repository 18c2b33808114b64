#include "server/app.h"

namespace lumeo::server {

void App::quoteRoutes(const Reg& reg) {
  regNotBuilt(reg, "the quotation follow-up screen", {"quotes/list", "quotes/send", "quotes/decision", "quotes/templates", "quotes/export", "quotes/data/set"});
}

}  // namespace lumeo::server
