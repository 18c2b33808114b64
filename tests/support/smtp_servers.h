// The test SMTP servers of tests/mailer/smtpd.py (aiosmtpd on loopback: plain, STARTTLS, implicit
// TLS, a certificate for another name, LOGIN only, no login), started once for a test suite with a
// certificate authority of their own that the mailer is told to trust. Linux only: it starts
// Debian's Python, so on Windows the tests that need them skip. The test program is built with
// SMTPD_SCRIPT naming the script.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "mailer/mailer.h"
#include "platform/platform.h"

namespace lumeo::testsupport {

class SmtpServers {
 public:
  // Starts the servers with one mailbox login; an assertion failure when they do not come up.
  void Start(const std::string& name, const std::string& user, const std::string& password) {
    namespace fs = std::filesystem;
    if (!platform::IsStandIn()) return;  // each test skips in Clear
    dir_ = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string cmd = "/usr/bin/python3 " SMTPD_SCRIPT " " + dir_.string() + " " + user + " " + password;
    server_ = ::popen(cmd.c_str(), "w");  // the servers run until their standard input closes
    ASSERT_NE(server_, nullptr);
    fs::path info = dir_ / "servers.json";
    for (int i = 0; i < 300 && !fs::exists(info); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(info)) << "the test SMTP servers did not start";
    std::ifstream f(info);
    info_ = base::Json::parse(f);
    mailer::SetExtraRoots(info_["ca"].get<std::string>());
  }
  void Stop() {
    mailer::SetExtraRoots("");
    if (server_) ::pclose(server_);
    server_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  int Port(const std::string& kind) const { return info_["ports"][kind].get<int>(); }
  const base::Json& Info() const { return info_; }

  // The messages accepted since the last Clear, parsed back by the server.
  std::vector<base::Json> Received() const {
    std::vector<base::Json> out;
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
      auto name = e.path().filename().string();
      if (name.starts_with("msg-") && name.ends_with(".json")) {
        std::ifstream f(e.path());
        out.push_back(base::Json::parse(f));
      }
    }
    return out;
  }
  // Called from each test's SetUp: where the servers cannot run, the test skips here.
  void Clear() const {
    if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: the test SMTP servers are Debian's Python (aiosmtpd)";
    for (auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("msg-")) std::filesystem::remove(e.path());
  }

 private:
  std::filesystem::path dir_;
  FILE* server_ = nullptr;
  base::Json info_;
};

}  // namespace lumeo::testsupport
