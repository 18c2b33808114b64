// A local HTTP server of the test that serves fixed files (an update feed, an installer) and
// records the paths asked for.
#pragma once

#include "platform/httplib.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumeo::testing {

class FileServer {
 public:
  FileServer() {
    srv_.set_default_headers({});
    srv_.Get(".*", [this](const httplib::Request& q, httplib::Response& s) {
      std::lock_guard lock(mu_);
      asked_.push_back(q.path);
      auto it = files_.find(q.path);
      if (it == files_.end()) {
        s.status = 404;
        s.set_content("not here", "text/plain");
        return;
      }
      s.status = it->second.first;
      s.set_content(it->second.second, "application/octet-stream");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot listen");
    loop_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FileServer() {
    srv_.stop();
    loop_.join();
  }
  // Serves body at path (as it is on the wire, e.g. "/My%20Setup.exe" arrives as "/My Setup.exe").
  void put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    files_[path] = {status, std::move(body)};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  size_t count(const std::string& path) {
    size_t n = 0;
    for (const auto& p : asked()) n += p == path;
    return n;
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread loop_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> files_;
  std::vector<std::string> asked_;
};

}  // namespace lumeo::testing
