#include "server/app.h"

namespace lumeo::server {

Result<Json> App::authTwoStep(Request& r) { return notBuilt("two-step sign-in")(r); }

}  // namespace lumeo::server
