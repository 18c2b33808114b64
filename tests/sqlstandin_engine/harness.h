// Drives an engine Session directly and records what it reports, as text a test can compare.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sqlstandin/session.h"

namespace sqlstandin::testing {

// One Sink event per line: "cols a:int,b:nvarchar(10)", "row 1|x", "end 2", "done 3", "error 208: ...",
// "info ...", "use db", "return 0", "out @x=5".
class RecordingSink : public Sink {
 public:
  void BeginResult(const std::vector<Column>& columns) override;
  void Row(const std::vector<Value>& values) override;
  void EndResult(int64_t rowCount) override;
  void StatementDone(int64_t rowCount) override;
  void Info(const Message& m) override;
  void Error(const Message& m) override;
  void DatabaseChanged(const std::string& newDb, const std::string& oldDb) override;
  void TransactionBegan(uint64_t) override { events.push_back("begin tran"); }
  void TransactionEnded(bool committed) override { events.push_back(committed ? "commit" : "rollback"); }
  void ReturnStatus(int32_t status) override;
  void ReturnValue(const Param& p) override;

  std::vector<std::string> events;
  std::vector<Column> lastColumns;
  std::vector<std::vector<std::string>> rows;  // of the last result set
  std::vector<Message> errors;
};

// Text of a value as a test writes it: NULL, 12, 1.50, 2024-01-31, 2024-01-31 10:00:00.000, abc.
std::string ValueText(const Value& v, const SqlType& t);

// An engine over a fresh temporary data folder with a sysadmin login "sa".
class TestServer {
 public:
  TestServer();
  ~TestServer();
  std::unique_ptr<Session> Connect(const std::string& user = "sa", const std::string& password = "Secret-123",
                                   const std::string& db = "", Message* err = nullptr);
  Engine& engine() { return *engine_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::unique_ptr<Engine> engine_;
};

// Runs a batch; returns the rows of the last result set, each row's values joined with "|".
std::vector<std::string> Rows(Session& s, const std::string& sql);
// Runs a batch and returns the single value of its last result set ("" when none).
std::string Scalar(Session& s, const std::string& sql);
// Runs a batch and returns its first error as "number: text" ("" when none).
std::string ErrorOf(Session& s, const std::string& sql);

}  // namespace sqlstandin::testing
