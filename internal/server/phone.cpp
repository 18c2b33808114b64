#include <cstdio>

#include "server/app.h"
#include "server/modes.h"

namespace lumeo::server {

Result<Json> App::phoneSettings(Request& r) { return notBuilt("the phone access screen")(r); }
Result<Json> App::phoneTask(Request& r) { return notBuilt("the phone access screen")(r); }

base::Status RunPhone(std::string_view, int) {
  constexpr const char* kText = "phone access: the phone server is not built into this version yet";
  std::fprintf(stderr, "%s\n", kText);
  return base::Err(kText);
}

}  // namespace lumeo::server
