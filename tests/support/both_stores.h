// Both settings stores, for the tests of everything that writes a log or a record: the hosted
// settings file in a folder of the test, and the own database on a stand-in server of the test
// program's own, whose column widths and truncation errors are the real ones. The server is started
// and the own database installed by the carried scripts once per test program; each fresh store
// empties it again (the five default rules, nothing else).
//
//   class Letters : public ::testing::TestWithParam<std::string> { ... };
//   INSTANTIATE_TEST_SUITE_P(Stores, Letters, testsupport::kBothStores, testsupport::StoreName);
//   ... auto st = testsupport::FreshStore(GetParam(), tmp_.path());
//
// A test program that uses it calls lumeo_private_standins and needs FIXTURES sqlstandin.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kdb/client.h"
#include "store/file.h"
#include "store/store.h"
#include "support/own_companies.h"
#include "support/private_standin.h"

namespace lumeo::testsupport {

inline constexpr const char* kFileStore = "File";
inline constexpr const char* kOwnDatabase = "OwnDatabase";
inline const auto kBothStores = ::testing::Values(std::string(kFileStore), std::string(kOwnDatabase));
inline std::string StoreName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// The stand-in of the test program with the own database installed, connected as its
// administrator in database mode; null (with a failure) when it could not be had.
struct OwnDatabaseServer {
  std::unique_ptr<PrivateStandIn> server;
  std::shared_ptr<kdb::Client> client;

  config::Profile Profile(std::string name = "own database") const {
    config::Profile p = AdminProfile(server->get(), std::move(name));
    p.System = "klipboard";
    return p;
  }
};

inline OwnDatabaseServer& SharedOwnDatabase() {
  static OwnDatabaseServer s = [] {
    OwnDatabaseServer o;
    o.server = std::make_unique<PrivateStandIn>();
    auto ctx = base::Ctx::Background().WithTimeout(std::chrono::minutes(3));
    auto c = kdb::Connect(ctx, o.server->get().password, o.Profile());
    if (!c) {
      ADD_FAILURE() << c.error().text();
      return o;
    }
    std::vector<std::string> lines;
    if (auto st = (*c)->Install(ctx, lines); !st) {
      ADD_FAILURE() << st.error().text();
      return o;
    }
    o.client = *c;
    return o;
  }();
  return s;
}

// Empties the own database's tables of the store and puts back the default rules.
inline bool EmptyOwnDatabase(kdb::Client& c) {
  auto ctx = base::Ctx::Background().WithTimeout(std::chrono::minutes(1));
  auto r = c.R();
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return false;
  }
  for (const char* t : {"ARReminderLog", "EmailLog", "ARNotes", "ARContacts", "SuiteSettings", "SchemaMap",
                        "ARReminderRules", "AccessLog"}) {
    if (auto st = r->Exec(ctx, std::string("DELETE FROM dbo.") + t); !st) {
      ADD_FAILURE() << t << ": " << st.error().text();
      return false;
    }
  }
  auto st = c.Store();
  if (!st || !(*st)->SaveRules(ctx, store::DefaultRules())) {
    ADD_FAILURE() << "the default rules could not be put back";
    return false;
  }
  return true;
}

// A fresh store of the kind: a new settings file in folder, or the emptied own database.
inline std::shared_ptr<store::Store> FreshStore(const std::string& kind, const std::filesystem::path& folder) {
  if (kind == kFileStore) {
    static int n = 0;
    auto f = store::OpenFile((folder / ("settings" + std::to_string(n++) + ".json")).string(), "TEST|PC");
    if (!f) {
      ADD_FAILURE() << f.error().text();
      return nullptr;
    }
    return *f;
  }
  OwnDatabaseServer& own = SharedOwnDatabase();
  if (!own.client || !EmptyOwnDatabase(*own.client)) return nullptr;
  auto st = own.client->Store();
  if (!st) {
    ADD_FAILURE() << st.error().text();
    return nullptr;
  }
  return *st;
}

// The own database stamps reminder rows with its own clock: for a test on a clock of its own, every
// row of the log is dated t there (the settings file keeps the times the rows were given).
inline void DateTheLog(const std::string& kind, const base::Time& t) {
  if (kind != kOwnDatabase) return;
  auto r = SharedOwnDatabase().client->R();
  ASSERT_TRUE(r) << r.error().text();
  auto st = r->Exec(base::Ctx::Background().WithTimeout(std::chrono::minutes(1)),
                    "UPDATE dbo.ARReminderLog SET SentAt = @p1", kdb::Value::DateTime(base::LocalCivil(t.utc)));
  ASSERT_TRUE(st) << st.error().text();
}

}  // namespace lumeo::testsupport
