#include "server/app.h"

namespace lumeo::server {

void App::schemaRoutes(const Reg& reg) {
  regNotBuilt(reg, "the Data used screen", {"schema/vat", "schema/vat/export", "schema/set", "schema/export", "schema/import"});
}

}  // namespace lumeo::server
