// A report engine over a scripted driver: each statement takes the next answer of the script (an
// error, or columns and rows, possibly broken off by an error after its rows) and is recorded with
// its parameters. When the script runs out, the last answer repeats.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kdb/db.h"
#include "kdb/engine.h"

namespace lumeo::testsupport {

struct Answer {
  std::optional<base::Error> fail;  // the statement is refused with this error
  kdb::Columns cols;
  std::vector<std::vector<kdb::Value>> rows;
  std::optional<base::Error> after;  // the result breaks off with this error after its rows

  static Answer Error(std::string text) { return Answer{base::Error(std::move(text), kdb::kDbError), {}, {}, {}}; }
};

struct Script {
  std::mutex mu;
  std::deque<Answer> answers;
  Answer last;
  std::vector<std::string> seen;
  std::vector<std::vector<kdb::Value>> params;
  std::function<void()> onExec;  // runs before each statement is answered

  void Add(Answer a) {
    std::lock_guard l(mu);
    answers.push_back(std::move(a));
  }
  size_t Count() {
    std::lock_guard l(mu);
    return seen.size();
  }
  Answer next(std::string_view sql, const std::vector<kdb::Value>& p) {
    if (onExec) onExec();
    std::lock_guard l(mu);
    seen.emplace_back(sql);
    params.push_back(p);
    if (!answers.empty()) {
      last = std::move(answers.front());
      answers.pop_front();
    }
    return last;
  }
};

namespace scripted {

class Result : public kdb::DriverResult {
 public:
  explicit Result(Answer a) : a_(std::move(a)) {}
  const kdb::Columns& columns() const override { return a_.cols; }
  base::Result<bool> Next(std::vector<kdb::Value>& row) override {
    if (next_ < a_.rows.size()) {
      row = a_.rows[next_++];
      return true;
    }
    if (a_.after) return std::unexpected(*a_.after);
    return false;
  }
  base::Result<int64_t> Finish() override { return 0; }

 private:
  Answer a_;
  size_t next_ = 0;
};

class Conn : public kdb::DriverConn {
 public:
  explicit Conn(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  base::Result<std::unique_ptr<kdb::DriverResult>> Execute(const base::Ctx&, std::string_view sql,
                                                           const std::vector<kdb::Value>& params) override {
    Answer a = s_->next(sql, params);
    if (a.fail) return std::unexpected(*a.fail);
    return std::unique_ptr<kdb::DriverResult>(std::make_unique<Result>(std::move(a)));
  }
  bool Bad() const override { return false; }

 private:
  std::shared_ptr<Script> s_;
};

class Connector : public kdb::Connector {
 public:
  explicit Connector(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  base::Result<std::unique_ptr<kdb::DriverConn>> Connect(const base::Ctx&) override {
    return std::unique_ptr<kdb::DriverConn>(std::make_unique<Conn>(s_));
  }

 private:
  std::shared_ptr<Script> s_;
};

}  // namespace scripted

// An engine ("dbo." names) whose statements answer from the script.
inline std::shared_ptr<kdb::Engine> ScriptedEngine(std::shared_ptr<Script> s) {
  return std::make_shared<kdb::dbEngine>(kdb::DB::Open(std::make_shared<scripted::Connector>(std::move(s))));
}

}  // namespace lumeo::testsupport
