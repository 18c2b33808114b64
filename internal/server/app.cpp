#include "server/app.h"

namespace lumeo::server {

std::shared_ptr<App> App::New(std::string exe) {
  auto a = std::make_shared<App>();
  a->cfg_ = config::Load();
  a->Exe = std::move(exe);
  return a;
}

base::Status App::Serve() { return base::Err("the desktop server is not built into this version yet"); }

}  // namespace lumeo::server
