#include "server/app.h"

namespace lumeo::server {

void App::arRoutes(const Reg& reg) {
  regNotBuilt(reg, "the Accounts Receivable screen", {"ledger", "ledger/export", "ar/statement", "ar/invoice", "ar/contact", "ar/notes", "ar/followups", "ar/rules", "ar/preview", "ar/run", "ar/log", "schema"});
}

}  // namespace lumeo::server
