#include "server/app.h"

namespace lumeo::server {

Result<Json> App::taxRun(Request& r) { return notBuilt("the income tax screen")(r); }

Result<Json> App::taxExport(Request& r) { return notBuilt("the income tax screen")(r); }

}  // namespace lumeo::server
