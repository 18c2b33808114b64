// The contract that every settings store backend keeps, as one parameterised GoogleTest suite.
// A test program links the object library lumeo_store_contract and instantiates the suite for its
// backend:
//
//   INSTANTIATE_TEST_SUITE_P(File, StoreContract, ::testing::Values(fileBackend()),
//                            lumeo::store::contract::BackendName);
//
// Only what callers may rely on whichever backend is in use is checked here; what differs between
// backends (prefix letter case, log caps, blank group members...) is tested with each backend.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "store/store.h"

namespace lumeo::store::contract {

struct Backend {
  std::string name;
  // A new store holding what a fresh install holds (the five default rules and nothing else).
  std::function<std::shared_ptr<Store>()> fresh;
  // Another store value over the same data as the given one, as a second connection or process
  // opens it.
  std::function<std::shared_ptr<Store>(const std::shared_ptr<Store>&)> again;
};

std::string BackendName(const ::testing::TestParamInfo<Backend>& info);
inline void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

class StoreContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;

  std::shared_ptr<Store> store;
  base::Ctx ctx = base::Ctx::Background();
};

}  // namespace lumeo::store::contract
