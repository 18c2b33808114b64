#include "server/app.h"

namespace lumeo::server {

Result<Json> App::meSender(Request& r) { return notBuilt("the sender settings")(r); }

Result<Json> App::meLook(Request& r) { return notBuilt("the colour scheme setting")(r); }

}  // namespace lumeo::server
