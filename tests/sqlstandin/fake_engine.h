// A canned engine behind the TDS front end: it answers a handful of fixed commands with result
// sets of every type, messages, errors, transactions and a slow statement, echoes RPC parameters
// (OUTPUT ones changed so that the round trip shows), and records what reached it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sqlstandin/session.h"

namespace sqlstandin::fake {

inline constexpr const char* kUser = "tester";
inline constexpr const char* kPassword = "Pa55-wörd;{x}";

struct RpcRecord {
  std::string name;
  std::vector<Param> params;
};

// The columns and two rows (values, then all NULL) of "SELECT TYPES".
std::vector<Column> TypeColumns();
std::vector<Value> TypeValues();

class FakeEngine final : public Engine {
 public:
  FakeEngine();
  bool CreateLogin(const std::string& name, const std::string& password, bool sysadmin,
                   std::string* error) override;
  std::unique_ptr<Session> Connect(const LoginRequest& req, Message* error) override;
  std::string ServerName() const override { return "STANDIN"; }
  std::string ProductVersion() const override { return "16.0.1000.6"; }

  // What sessions saw.
  std::vector<std::string> Batches();
  std::vector<RpcRecord> Calls();
  LoginRequest LastLogin();
  void Forget();
  std::atomic<int> cancels{0};
  std::atomic<int> connects{0};
  std::atomic<int> openSessions{0};

  // Called by the sessions.
  void record(std::string batch);
  void record(RpcRecord call);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> logins_;
  std::vector<std::string> batches_;
  std::vector<RpcRecord> calls_;
  LoginRequest lastLogin_;
};

}  // namespace sqlstandin::fake
