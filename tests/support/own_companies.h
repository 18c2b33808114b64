// A stand-in SQL Server of one test suite alone, with the small companies the suite makes on it
// for its edge cases: started once for the suite, connected as the server's administrator in
// database mode, and the suite's statements run in order.
//
//   class Edge : public testsupport::OwnCompaniesTest<Edge> {
//    public:
//     static constexpr const char* kProfile = "edge";
//     static std::vector<std::string> Companies() { return {"CREATE DATABASE paldbEdge", kEdge}; }
//   };
//
// The tests reach the server through client_ (server_ is the stand-in itself).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kdb/client.h"
#include "support/hosted_sample.h"
#include "support/private_standin.h"

namespace lumeo::testsupport {

template <class Suite>
class OwnCompaniesTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    server_ = std::make_unique<PrivateStandIn>();
    const StandIn& s = server_->get();
    auto c = kdb::Connect(SampleCtx(), s.password, AdminProfile(s, Suite::kProfile));
    ASSERT_TRUE(c) << c.error().text();
    client_ = *c;
    for (const std::string& sql : Suite::Companies()) {
      auto st = client_->M.Exec(SampleCtx(), sql);
      ASSERT_TRUE(st) << sql.substr(0, 200) << ": " << st.error().text();
    }
  }
  static void TearDownTestSuite() {
    client_.reset();
    server_.reset();
  }

 protected:
  static inline std::unique_ptr<PrivateStandIn> server_;
  static inline std::shared_ptr<kdb::Client> client_;
};

}  // namespace lumeo::testsupport
