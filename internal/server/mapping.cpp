// The account mapping screens of the Treasury Position: the accounts and categories behind the
// report lines, the title, the logo, and the mapping workbook.
#include "server/app.h"
#include "server/position_req.h"

namespace lumeo::server {

void App::mappingRoutes(const Reg&) {}

Result<Json> App::mappingExport(posCall&, const posReq&) {
  return base::Err("the mapping workbook is not built into this version yet");
}

}  // namespace lumeo::server
