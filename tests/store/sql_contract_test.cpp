// The store contract run against the own database on a stand-in SQL Server.
#include "store/contract.h"
#include "store/sql_backend.h"

namespace lumeo::store {
namespace {

using contract::StoreContract;

INSTANTIATE_TEST_SUITE_P(OwnDatabase, StoreContract,
                         ::testing::Values(contract::Backend{"SQL", [] { return std::shared_ptr<Store>(testutil::freshSql()); },
                                                             [](const std::shared_ptr<Store>& s) {
                                                               return std::shared_ptr<Store>(testutil::sameSql(s));
                                                             }}),
                         contract::BackendName);

}  // namespace
}  // namespace lumeo::store
