// The file in which a running stand-in leaves its connection details, one "key=value" a line
// (host, port, login, password, data, pid). Header-only: tests of every module read it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace sqlstandin {

struct StandInInfo {
  std::string host;
  int port = 0;
  std::string login;
  std::string password;
  std::string dataDir;
  int pid = 0;
};

inline std::string FormatStandInInfo(const StandInInfo& i) {
  std::ostringstream o;
  o << "host=" << i.host << "\nport=" << i.port << "\nlogin=" << i.login << "\npassword=" << i.password
    << "\ndata=" << i.dataDir << "\npid=" << i.pid << "\n";
  return o.str();
}

// The details read from a stream; false when they lack an address or login.
inline bool ParseStandInInfo(std::istream& in, StandInInfo* info) {
  *info = StandInInfo{};
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "host") info->host = value;
    else if (key == "port") info->port = std::atoi(value.c_str());
    else if (key == "login") info->login = value;
    else if (key == "password") info->password = value;
    else if (key == "data") info->dataDir = value;
    else if (key == "pid") info->pid = std::atoi(value.c_str());
  }
  return !info->host.empty() && info->port > 0 && !info->login.empty();
}

// False with *error when the file is missing or lacks an address or login.
inline bool ReadStandInInfo(const std::string& path, StandInInfo* info, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "no stand-in details at " + path;
    return false;
  }
  if (!ParseStandInInfo(in, info)) {
    *error = "the stand-in details at " + path + " are incomplete";
    return false;
  }
  return true;
}

}  // namespace sqlstandin
