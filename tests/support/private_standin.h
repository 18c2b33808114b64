// A stand-in SQL Server of one test alone, on a fresh data folder, for tests that create databases
// or need an empty server; it is stopped and its folder removed when the value goes.
//
// On Linux the test starts the server program itself (the test program is built with
// SQLSTANDIN_BIN naming it). The Windows tests run under wine and ask the Linux side instead: the
// Windows build's fixture "sqlstandin" also runs tests/support/private_standins.py, which starts
// and ends the servers for them and leaves its address in <build>/sqlstandin/private.info. Its
// folders are Unix paths, which wine shows on drive Z:.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sqlstandin.h"
#ifdef _WIN32
#include "base/files.h"
#include "platform/httplib.h"
#else
#include <unistd.h>
#endif

namespace lumeo::testsupport {

// Variables of a private server's own environment (the stand-in's SQLSTANDIN_* switches).
using StandInEnv = std::vector<std::pair<std::string, std::string>>;

class PrivateStandIn {
 public:
  explicit PrivateStandIn(const StandInEnv& env = {}) {
    sqlstandin::StandInInfo info;
#ifdef _WIN32
    std::string where = detail::buildFilePath("private.info");
    std::ifstream details(base::PathOf(where));
    sqlstandin::ParseStandInInfo(details, &launcher_);  // an address alone, without a login
    if (launcher_.host.empty() || launcher_.port <= 0) {
      ADD_FAILURE() << "no private stand-in server at " << where << " (is the test missing FIXTURES sqlstandin?)";
      return;
    }
    httplib::Params form(env.begin(), env.end());
    auto r = client().Post("/start", form);
    if (!r || r->status != 200) {
      ADD_FAILURE() << "the private stand-in did not start: "
                    << (r ? r->body : "no answer from " + launcher_.host + ":" + std::to_string(launcher_.port));
      return;
    }
    std::istringstream in(r->body);
    sqlstandin::ParseStandInInfo(in, &info);
    std::string line;
    for (std::istringstream again(r->body); std::getline(again, line);) {
      if (line.starts_with("dir=")) unixDir_ = line.substr(4);
    }
    dir_ = "Z:" + unixDir_;
    info.dataDir = "Z:" + info.dataDir;
#else
    static std::atomic<int> seq{0};
    dir_ = std::filesystem::temp_directory_path() / fmt::format("lumeo-standin-{}-{}", ::getpid(), seq++);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::string vars;
    for (const auto& [name, value] : env) vars += fmt::format("{}='{}' ", name, value);
    std::string cmd = fmt::format("{}'{}' start --data '{}/data' --info '{}/info' >'{}/start.log' 2>&1", vars,
                                  SQLSTANDIN_BIN, dir_.string(), dir_.string(), dir_.string());
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "the private stand-in did not start";
    std::string why;
    if (!sqlstandin::ReadStandInInfo((dir_ / "info").string(), &info, &why)) ADD_FAILURE() << why;
#endif
    s_ = StandIn{info.host, info.port, info.login, info.password, info.dataDir};
  }
  ~PrivateStandIn() {
#ifdef _WIN32
    if (unixDir_.empty()) return;
    auto r = client().Post("/stop?dir=" + unixDir_);
    if (!r || r->status != 200) ADD_FAILURE() << "the private stand-in at " << unixDir_ << " did not stop";
#else
    std::string cmd = fmt::format("'{}' stop --info '{}/info' >/dev/null 2>&1", SQLSTANDIN_BIN, dir_.string());
    (void)std::system(cmd.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
#endif
  }
  PrivateStandIn(const PrivateStandIn&) = delete;
  PrivateStandIn& operator=(const PrivateStandIn&) = delete;

  const StandIn& get() const { return s_; }
  // A folder of this server's own, for files a test writes.
  const std::filesystem::path& dir() const { return dir_; }
  // The same server under another login.
  StandIn as(const std::string& login, const std::string& password) const {
    StandIn o = s_;
    o.login = login;
    o.password = password;
    return o;
  }

 private:
#ifdef _WIN32
  httplib::Client client() const {
    httplib::Client c(launcher_.host, launcher_.port);
    c.set_read_timeout(120, 0);  // a start waits until the server listens
    return c;
  }
  sqlstandin::StandInInfo launcher_;
  std::string unixDir_;
#endif
  std::filesystem::path dir_;
  StandIn s_;
};

}  // namespace lumeo::testsupport
