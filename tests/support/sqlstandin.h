// Finds the stand-in SQL Server that the CTest fixture "sqlstandin" runs for the tests of every
// module (a test asks for it with FIXTURES sqlstandin in its lumeo_test call). The fixture starts
// it on a fresh data folder with a generated sysadmin login and leaves the details in
// <build>/sqlstandin/standin.info; SQLSTANDIN_INFO names another details file, for example one
// that tools/sqlstandin/standin start wrote.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "../../tools/sqlstandin/tds/standin_info.h"

namespace lumeo::testsupport {

struct StandIn {
  std::string host;
  int port = 0;
  std::string login;
  std::string password;
  std::string dataDir;

  // A DSN-less connection string for the FreeTDS ODBC driver. The generated password is letters
  // and digits only, so it needs no quoting.
  std::string OdbcConnectionString(std::string_view database = "master") const {
    return "Driver=FreeTDS;Server=" + host + ";Port=" + std::to_string(port) + ";UID=" + login +
           ";PWD=" + password + ";Database=" + std::string(database) + ";TDS_Version=7.4;ClientCharset=UTF-8";
  }
};

namespace detail {
// A file of the fixture's folder: sqlstandin/<name> in the working folder, the test program's folder
// or one above them (tests run in the build folder or below it).
inline std::string buildFilePath(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::path start : {fs::current_path(ec), fs::read_symlink("/proc/self/exe", ec).parent_path()}) {
    for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
      fs::path candidate = dir / "sqlstandin" / name;
      if (fs::exists(candidate, ec)) return candidate.string();
      if (dir == dir.root_path()) break;
    }
  }
  return "sqlstandin/" + name;
}

// The details file: SQLSTANDIN_INFO, or the fixture's standin.info.
inline std::string standInInfoPath() {
  if (const char* env = std::getenv("SQLSTANDIN_INFO"); env && *env) return env;
  return buildFilePath("standin.info");
}
}  // namespace detail

// The running stand-in, or nothing with *error saying why.
inline std::optional<StandIn> FindStandIn(std::string* error = nullptr) {
  sqlstandin::StandInInfo info;
  std::string why;
  if (!sqlstandin::ReadStandInInfo(detail::standInInfoPath(), &info, &why)) {
    if (error) *error = why + " (is the test missing FIXTURES sqlstandin?)";
    return std::nullopt;
  }
  return StandIn{info.host, info.port, info.login, info.password, info.dataDir};
}

}  // namespace lumeo::testsupport
