#include "server/app.h"

namespace lumeo::server {

void App::reportRoutes(const Reg& reg) {
  regNotBuilt(reg, "the Financial Statements screen", {"options", "statement", "statement/export", "drill"});
  reg("pack", notBuilt("the management pack"));
  reg("job", [this](Request& r) -> Result<Json> {
    auto j = job(r.Query("id"));
    if (!j) return base::Err("job not found");
    return Json(*j);
  });
  reg("groups", notBuilt("the company groups screen"));
  regNotBuilt(reg, "opening saved reports", {"openexports", "openfile"});
}

}  // namespace lumeo::server
