// How the connection settings of a profile reach the ODBC driver: which driver serves, and the
// keywords of its connection string. Everything that differs between drivers sits in this file
// and settings.cpp: FreeTDS here, Microsoft's ODBC Driver for SQL Server where it is installed.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace lumeo::kdb {

enum class Dialect { FreeTDS, Microsoft };

struct Driver {
  std::string name;  // the driver's registered name, or the path of its library
  Dialect dialect = Dialect::FreeTDS;
};

// The settings of one pool.
struct ConnSettings {
  std::string host;
  std::string instance;  // looked up by name when port is 0 or less
  int port = 0;
  std::string database;
  std::string app = "VORA Lumeo";
  std::chrono::seconds dial{15};
  std::string encrypt = "disable";  // "disable", "true" or "strict"
  bool trustCert = false;
  bool windowsAuth = false;  // integrated authentication: no user name or password is sent
  std::string user;
  std::string password;
};

// The dialect of a driver from its name.
Dialect DialectOf(std::string_view driverName);

// The driver's connection string for the settings; an error when a setting cannot be expressed
// (a character a connection string cannot carry, an encryption the driver does not offer).
base::Result<std::string> OdbcConnString(const ConnSettings& s, const Driver& d);

}  // namespace lumeo::kdb
