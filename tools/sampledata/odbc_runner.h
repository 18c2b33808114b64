// Runs T-SQL batches on a SQL Server through ODBC (the FreeTDS driver here) and gives back what
// they return as text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace lumeo::sampledata {

struct ConnectInfo {
  std::string driver = "FreeTDS";
  std::string host = "127.0.0.1";
  int port = 1433;
  std::string user, password;
  std::string database = "master";
};

// "Driver={FreeTDS};Server=...": every value braced, so that no character of a password can end
// it or add a keyword.
std::string ConnectionString(const ConnectInfo& info);

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

struct BatchResult {
  std::vector<ResultSet> sets;
  std::vector<std::string> messages;  // informational messages (PRINT and the like)
};

class Connection {
 public:
  static base::Result<std::unique_ptr<Connection>> Open(const ConnectInfo& info);
  ~Connection();
  // One batch; an error of any statement in it is the error of the batch.
  base::Result<BatchResult> Exec(const std::string& sql);

 private:
  Connection() = default;
  void* env_ = nullptr;
  void* dbc_ = nullptr;
};

}  // namespace lumeo::sampledata
