#include "server/app.h"

namespace lumeo::server {

Result<Json> App::apPlan(Request& r) { return notBuilt("the supplier payment plan screen")(r); }

Result<Json> App::apRemit(Request& r) { return notBuilt("the supplier payment plan screen")(r); }

}  // namespace lumeo::server
