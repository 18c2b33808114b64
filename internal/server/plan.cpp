#include "server/app.h"

namespace lumeo::server {

void App::planRoutes(const Reg& reg) {
  regNotBuilt(reg, "the planning and VAT screen", {"vat/recon", "vat/recon/export", "budget/run", "budget/export", "budget/template", "budget/import", "cash13/run", "cash13/export", "vat/run", "vat/export", "consol/run", "consol/export"});
}

}  // namespace lumeo::server
