// The own-database backend over an own database installed by the carried scripts on a stand-in
// server of its own.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "kdb/client.h"
#include "store/sql.h"
#include "support/hosted_sample.h"
#include "support/private_standin.h"

namespace lumeo::store::testutil {

using namespace std::chrono_literals;

inline std::shared_ptr<kdb::Client> connectTo(const testsupport::StandIn& s) {
  auto c = kdb::Connect(base::Ctx::Background().WithTimeout(60s), s.password, testsupport::AdminProfile(s, "stand-in"));
  EXPECT_TRUE(c) << c.error().text();
  return c ? *c : nullptr;
}

// A store with what it stands on (the server, the client whose pool it uses), kept alive exactly as
// long as the store.
struct HeldSQL : SQL {
  HeldSQL(kdb::DB db, std::shared_ptr<testsupport::PrivateStandIn> s, std::shared_ptr<kdb::Client> c)
      : SQL(std::move(db)), server(std::move(s)), client(std::move(c)) {}
  ~HeldSQL() override {
    DB = kdb::DB();
    client.reset();
  }
  std::shared_ptr<testsupport::PrivateStandIn> server;
  std::shared_ptr<kdb::Client> client;
};

inline std::shared_ptr<HeldSQL> holding(std::shared_ptr<testsupport::PrivateStandIn> server) {
  auto client = connectTo(server->get());
  if (!client) return nullptr;
  auto r = client->R();
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return nullptr;
  }
  return std::make_shared<HeldSQL>(*r, std::move(server), client);
}

// A server with the own database freshly installed: the five default rules and no settings (the
// wording marker that the install leaves is taken away, so that the store starts empty).
inline std::shared_ptr<HeldSQL> freshSql() {
  auto server = std::make_shared<testsupport::PrivateStandIn>();
  auto installer = connectTo(server->get());
  if (!installer) return nullptr;
  std::vector<std::string> lines;
  auto ctx = base::Ctx::Background().WithTimeout(120s);
  if (auto st = installer->Install(ctx, lines); !st) {
    ADD_FAILURE() << st.error().text();
    return nullptr;
  }
  if (auto st = installer->R().value().Exec(ctx, "DELETE FROM dbo.SuiteSettings"); !st) {
    ADD_FAILURE() << st.error().text();
    return nullptr;
  }
  installer->Close();
  return holding(std::move(server));
}

// Another store over the same own database, through a client (and so a pool) of its own.
inline std::shared_ptr<HeldSQL> sameSql(const std::shared_ptr<Store>& s) {
  return holding(dynamic_cast<HeldSQL&>(*s).server);
}

}  // namespace lumeo::store::testutil
