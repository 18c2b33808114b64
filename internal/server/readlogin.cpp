// The everyday reporting login of the Setup page: made on the server, or saved as a script.
#include <fmt/format.h>

#include "base/strings.h"
#include "kdb/readlogin.h"
#include "server/app.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

struct readLoginReq {
  std::string Name, Password;
  std::vector<std::string> DBs;
  bool Reset = false, Script = false;
};
LUMEO_JSON(readLoginReq, LUMEO_FIELD("Name", Name), LUMEO_FIELD("Password", Password), LUMEO_FIELD("DBs", DBs),
           LUMEO_FIELD("Reset", Reset), LUMEO_FIELD("Script", Script))

}  // namespace

Status checkLoginName(std::string_view name) {
  std::string n = base::Trim(name);
  if (n.size() < 4) return base::Err("choose a login name of at least 4 characters");
  static constexpr std::string_view kObvious[] = {"user",      "admin",     "reports",     "klipboard",
                                                  "palladium", "voralumeo", "vorareports", "administrator"};
  std::string lower = base::ToLower(n);
  for (std::string_view o : kObvious)
    if (lower == o) return base::Fail("choose your own login name: \"{}\" is one of the first names anybody would try", n);
  return {};
}

Result<Json> App::readLogin(Request& r) {
  readLoginReq in;
  TRY(decode(r, in));
  TRY(checkName("login name", in.Name, 128));
  TRY(checkName("password", in.Password, 128));
  TRY(checkCount("companies", in.DBs.size()));
  // A name that is no company database is named in the answer's lines and left out there.
  for (const std::string& db : in.DBs) TRY(checkName("company", db, kMaxCompanyChars));
  TRY(checkLoginName(in.Name));
  std::shared_ptr<Client> c = TRY(conn());
  if (in.Script) {
    std::string path = TRY(saveExport("Create read-only login " + in.Name + ".sql", kdb::ReportLoginScript(in.Name, in.DBs), true));
    return Json{{"path", path}};
  }
  base::Ctx cx = ctx(r, 120s);
  std::vector<std::string> lines = TRY(c->CreateReportLogin(cx, in.Name, in.Password, in.Reset, in.DBs));
  return Json{{"lines", lines}};
}

}  // namespace lumeo::server
