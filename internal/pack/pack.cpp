#include "pack/pack.h"

namespace lumeo::pack {

base::Result<Built> Build(const base::Ctx&, const stmt::Runner&, const kdb::Querier&, store::Store*,
                          const Progress&, const Request&) {
  return base::Err("the management pack is not part of this version yet");
}

}  // namespace lumeo::pack
