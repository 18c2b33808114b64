// sampleload: runs T-SQL scripts on a SQL Server batch by batch, as SQL Server's own tools do
// ("GO" lines end a batch), through the ODBC driver.
//
//   sampleload [--standin FILE | --host H --port P --user U --password-file F] [--database DB]
//              [--var NAME=VALUE]... [--collation NAME] [--check] FILE...
//
// The password comes from the stand-in's details file or the password file, or else from the
// environment variable LUMEO_SQL_PASSWORD, never from the command line where other users of the
// machine could read it. With --check the
// rows that the scripts return are printed, and the run fails when any row has a column named
// Result that does not say OK. $(NAME) in a script stands for the value given with --var, as with
// sqlcmd -v, so that the check script runs unchanged under SQL Server's own tools. --collation
// creates the sample companies' databases with that collation (a case-sensitive one, say).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "base/strings.h"
#include "load.h"
#if __has_include("sqlstandin/tds/standin_info.h")
#include "sqlstandin/tds/standin_info.h"
#define SAMPLELOAD_STANDIN 1
#endif

namespace {

int usage() {
  std::fputs(
      "usage: sampleload [--standin FILE | --host H --port P --user U --password-file F] [--database DB]\n"
      "                  [--var NAME=VALUE]... [--collation NAME] [--check] FILE...\n"
      "       (the password is read from --password-file, or else from LUMEO_SQL_PASSWORD)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumeo::sampledata;
  LoadRequest req;
  std::string passwordFile;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--host" && (v = value())) req.info.host = v;
    else if (a == "--port" && (v = value())) req.info.port = std::atoi(v);
    else if (a == "--user" && (v = value())) req.info.user = v;
    else if (a == "--password-file" && (v = value())) passwordFile = v;
    else if (a == "--standin" && (v = value())) {
#ifdef SAMPLELOAD_STANDIN
      // A running stand-in leaves its address, login and password in its details file.
      sqlstandin::StandInInfo info;
      std::string why;
      if (!sqlstandin::ReadStandInInfo(v, &info, &why)) {
        fmt::print(stderr, "sampleload: {}\n", why);
        return 1;
      }
      req.info.host = info.host;
      req.info.port = info.port;
      req.info.user = info.login;
      req.info.password = info.password;
#else
      fmt::print(stderr, "sampleload: this build has no stand-in SQL Server\n");
      return 1;
#endif
    }
    else if (a == "--database" && (v = value())) req.info.database = v;
    else if (a == "--var" && (v = value())) {
      std::string kv = v;
      size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) return usage();
      req.vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else if (a == "--check") req.check = true;
    else if (a == "--quiet") req.quiet = true;
    else if (a == "--collation" && (v = value())) req.collation = v;
    else if (a.rfind("--", 0) == 0) return usage();
    else req.files.push_back(a);
  }
  if (req.files.empty() || req.info.user.empty() || req.info.port <= 0) return usage();
  if (!passwordFile.empty()) {
    std::ifstream f(passwordFile);
    if (!f) {
      fmt::print(stderr, "sampleload: cannot read the password file {}\n", passwordFile);
      return 1;
    }
    std::getline(f, req.info.password);
    if (!req.info.password.empty() && req.info.password.back() == '\r') req.info.password.pop_back();
  } else if (const char* env = std::getenv("LUMEO_SQL_PASSWORD")) {
    req.info.password = env;
  }
  auto res = Load(req, std::cout, std::cerr);
  if (!res) {
    fmt::print(stderr, "sampleload: {}\n", res.error().text());
    return 1;
  }
  return *res;
}
