// A made-up server for the discovery tests: the column listing (INFORMATION_SCHEMA.COLUMNS)
// answers from a catalogue of tables, an unknown table having no columns; every other statement
// is recorded and answered with the columns and rows given. CatalogueTest is a fixture over it with a
// settings file for the column choices.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kdb/db.h"
#include "support/scripted_engine.h"
#include "support/settings_file.h"

namespace lumeo::testsupport {

using Catalogue = std::map<std::string, std::vector<std::string>>;  // table -> columns

struct CatalogueServer {
  std::mutex mu;
  Catalogue tables;
  std::vector<std::string> seen;
  kdb::Columns cols;
  std::vector<std::vector<kdb::Value>> rows;

  // Every other statement is answered with this one row (none when it is empty) under unnamed
  // columns.
  void AnswerRow(std::vector<kdb::Value> row) {
    std::lock_guard l(mu);
    cols = kdb::Columns(row.size());
    rows.clear();
    if (!row.empty()) rows.push_back(std::move(row));
  }
};

namespace catalogue {

class Conn : public kdb::DriverConn {
 public:
  explicit Conn(std::shared_ptr<CatalogueServer> s) : s_(std::move(s)) {}
  base::Result<std::unique_ptr<kdb::DriverResult>> Execute(const base::Ctx&, std::string_view sql,
                                                           const std::vector<kdb::Value>& params) override {
    std::lock_guard l(s_->mu);
    Answer a;
    if (sql.find("INFORMATION_SCHEMA.COLUMNS") != std::string_view::npos) {
      a.cols = {{"COLUMN_NAME"}};
      auto it = s_->tables.find(params.at(0).str());
      if (it != s_->tables.end())
        for (const auto& c : it->second) a.rows.push_back({kdb::Value::Text(c)});
    } else {
      s_->seen.emplace_back(sql);
      a.cols = s_->cols;
      a.rows = s_->rows;
    }
    return std::unique_ptr<kdb::DriverResult>(std::make_unique<scripted::Result>(std::move(a)));
  }
  bool Bad() const override { return false; }

 private:
  std::shared_ptr<CatalogueServer> s_;
};

class Connector : public kdb::Connector {
 public:
  explicit Connector(std::shared_ptr<CatalogueServer> s) : s_(std::move(s)) {}
  base::Result<std::unique_ptr<kdb::DriverConn>> Connect(const base::Ctx&) override {
    return std::unique_ptr<kdb::DriverConn>(std::make_unique<Conn>(s_));
  }

 private:
  std::shared_ptr<CatalogueServer> s_;
};

}  // namespace catalogue

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = OpenSettings(tmp_, "TEST|TEST");
    ASSERT_TRUE(store_);
    db_ = kdb::DB::Open(std::make_shared<catalogue::Connector>(server_));
  }

  base::Ctx ctx_ = base::Ctx::Background();
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<store::File> store_;
  std::shared_ptr<CatalogueServer> server_ = std::make_shared<CatalogueServer>();
  kdb::DB db_;
};

}  // namespace lumeo::testsupport
