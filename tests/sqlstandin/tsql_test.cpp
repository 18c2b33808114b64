// The protocol through FreeTDS's tsql, the outside client of the stand-in.
#include <gtest/gtest.h>

#include "harness.h"

namespace sqlstandin::testing {
namespace {

// The tests hand the tsql program a script of batches parted by go, then search its printed text
// for fragments, so other output around them does not matter. What reached the server is read
// afterwards from the fake engine's own record.
TEST(Tsql, LogsInRunsBatchesAndShowsMessagesAsSqlServerSends) {
  FakeServer server;
  std::string out = RunTsql(server.Port(), fake::kUser, fake::kPassword,
                            "SELECT NAMED Größe\ngo\nUSE master\ngo\nRAISE IN PROC\ngo\nPRINT said\ngo\n"
                            "SELECT TYPES\ngo\nexit\n",
                            "Demo");
  EXPECT_NE(out.find("Größe\n7\n(1 row affected)"), std::string::npos) << out;
  EXPECT_NE(out.find("Msg 50001 (severity 11, state 3) from STANDIN, Procedure usp_thing Line 42:\n"
                     "\t\"Something went wrong in here.\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("said"), std::string::npos);
  EXPECT_NE(out.find("6F9619FF-8B86-D011-B42D-00C04FC964FF\n"), std::string::npos);
  EXPECT_NE(out.find("(2 rows affected)"), std::string::npos);
  EXPECT_EQ(server.Engine().LastLogin().database, "Demo");
  // Entries count from 0 in the order sent: SELECT NAMED is entry 0, so the second batch is entry
  // 1.
  EXPECT_EQ(server.Engine().Batches().at(1), "USE master");
}

TEST(Tsql, AWrongPasswordIsRefusedWith18456) {
  FakeServer server;
  std::string out = RunTsql(server.Port(), fake::kUser, "not-it", "SELECT NAMED x\ngo\nexit\n");
  EXPECT_NE(out.find("Msg 18456 (severity 14, state 1)"), std::string::npos) << out;
  EXPECT_NE(out.find("Login failed for user 'tester'."), std::string::npos) << out;
  // The script's SELECT must not reach the engine once the login has failed.
  EXPECT_TRUE(server.Engine().Batches().empty());
}

}  // namespace
}  // namespace sqlstandin::testing
