// A stand-in SQL Server of one test alone, on a fresh data folder, for tests that create databases
// or need an empty server; it is stopped and its folder removed when the value goes. The test
// program is built with SQLSTANDIN_BIN naming the server program.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sqlstandin.h"

namespace lumeo::testsupport {

class PrivateStandIn {
 public:
  PrivateStandIn() {
    static std::atomic<int> seq{0};
    dir_ = std::filesystem::temp_directory_path() / fmt::format("lumeo-standin-{}-{}", ::getpid(), seq++);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::string cmd = fmt::format("'{}' start --data '{}/data' --info '{}/info' >'{}/start.log' 2>&1", SQLSTANDIN_BIN,
                                  dir_.string(), dir_.string(), dir_.string());
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "the private stand-in did not start";
    sqlstandin::StandInInfo info;
    std::string why;
    if (!sqlstandin::ReadStandInInfo((dir_ / "info").string(), &info, &why)) ADD_FAILURE() << why;
    s_ = StandIn{info.host, info.port, info.login, info.password, info.dataDir};
  }
  ~PrivateStandIn() {
    std::string cmd = fmt::format("'{}' stop --info '{}/info' >/dev/null 2>&1", SQLSTANDIN_BIN, dir_.string());
    (void)std::system(cmd.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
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
  std::filesystem::path dir_;
  StandIn s_;
};

}  // namespace lumeo::testsupport
