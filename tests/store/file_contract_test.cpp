// The store contract run against the hosted settings file.
#include <memory>

#include "store/contract.h"
#include "store/file.h"
#include "store/temp_dir.h"

namespace lumeo::store {
namespace {

using contract::StoreContract;

// Keeps what a store stands on (its folder, or the first store over the same file) alive exactly
// as long as the store.
template <class Base>
std::shared_ptr<Store> holding(Base base, const std::string& path) {
  auto f = OpenFile(path, "SQL1|HOST1");
  if (!f) {
    ADD_FAILURE() << f.error().text();
    return nullptr;
  }
  struct Held {
    Base base;
    std::shared_ptr<File> file;
  };
  auto held = std::make_shared<Held>(Held{std::move(base), *f});
  return std::shared_ptr<Store>(held, held->file.get());
}

std::shared_ptr<Store> freshFile() {
  auto dir = std::make_shared<testutil::TempDir>();
  std::string path = *dir / "hosted/SQL1_HOST1.json";
  return holding(std::move(dir), path);
}

std::shared_ptr<Store> sameFile(const std::shared_ptr<Store>& s) {
  return holding(s, static_cast<const File&>(*s).Path);
}

INSTANTIATE_TEST_SUITE_P(HostedFile, StoreContract,
                         ::testing::Values(contract::Backend{"File", freshFile, sameFile}),
                         contract::BackendName);

}  // namespace
}  // namespace lumeo::store
