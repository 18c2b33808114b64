// A hosted-mode connection to the shared stand-in with the sample companies (fixture
// "sampledata"): the carried scripts' procedures run as temporary procedures of its session, so
// tests of the report procedures need no own database on the server.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kdb/client.h"
#include "kdb/engine.h"
#include "store/store.h"
#include "support/sqlstandin.h"
#include "support/temp_env.h"

namespace lumeo::testsupport {

// The procedures that every report procedure builds on are carried.
inline bool CarriesLedgerProcedures() {
  for (const std::string& b : kdb::hostedBatches())
    if (b.find("#usp_LoadGL") != std::string::npos) return true;
  return false;
}

inline base::Ctx SampleCtx() { return base::Ctx::Background().WithTimeout(std::chrono::minutes(5)); }

// Null (with a test failure) when the shared stand-in cannot be found or refuses the connection.
inline std::shared_ptr<kdb::Client> HostedClient(const StandIn& s, const std::filesystem::path& folder);

inline std::shared_ptr<kdb::Client> HostedSampleClient(const std::filesystem::path& folder) {
  std::string error;
  auto s = FindStandIn(&error);
  if (!s) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  auto c = HostedClient(*s, folder);
  // The second run of the test command (lumeo_case_sensitive_run) must really read companies of
  // that collation.
  if (const char* want = std::getenv("LUMEO_SAMPLE_COLLATION"); c && want && *want) {
    auto row = c->M.QueryRow(SampleCtx(), "SELECT CAST(DATABASEPROPERTYEX('paldbDEMO1', 'Collation') AS nvarchar(128))");
    std::string got = row ? row->GetOr<std::string>(0, "") : row.error().text();
    if (got != want) ADD_FAILURE() << "the sample companies have the collation " << got << ", not " << want;
  }
  return c;
}

// A hosted-mode connection to any stand-in.
inline std::shared_ptr<kdb::Client> HostedClient(const StandIn& s0, const std::filesystem::path& folder) {
  const StandIn* s = &s0;
  config::Profile p;
  p.Name = "stand-in";
  p.Server = s->host;
  p.Port = s->port;
  p.System = "klipboard";
  p.Auth = "sql";
  p.User = s->login;
  p.Encrypt = "disable";
  p.Mode = "hosted";
  p.HostedFolder = folder.string();
  auto c = kdb::Connect(SampleCtx(), s->password, p);
  if (!c) {
    ADD_FAILURE() << c.error().text();
    return nullptr;
  }
  return *c;
}

// A test of the sample companies over a hosted connection of its own, the settings file in its
// folder being the store.
class HostedSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = HostedSampleClient(tmp_.path());
    ASSERT_TRUE(client_);
    auto st = client_->Store();
    ASSERT_TRUE(st) << st.error().text();
    store_ = *st;
  }
  lumeo::testing::TempDir tmp_;
  std::shared_ptr<kdb::Client> client_;
  std::shared_ptr<store::Store> store_;
};

}  // namespace lumeo::testsupport
