// The application object of desktop mode, one per process, and the desktop server's lifecycle.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "config/config.h"

namespace lumeo::server {

class App {
 public:
  // Loads the machine configuration and makes the access token; serves nothing by itself.
  static std::shared_ptr<App> New(std::string exe);

  // Runs the desktop server until it is closed; an error when no address could be bound.
  base::Status Serve();

  std::string StartHash;  // "#" and the page to open at start, or empty; set before Serve
  std::string Exe;        // full path of the program file; empty when unknown

 private:
  config::Config cfg_;
};

}  // namespace lumeo::server
