// A company's letterhead override, kept in the own settings under "Brand.<DB>", and its logo under
// "Logo.<DB>". Documents fall back on the company record whenever nothing usable is saved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/time.h"
#include "store/store.h"

namespace lumeo::brand {

struct Brand {
  std::string Name;                  // empty: the company record's name
  std::vector<std::string> Address;  // trimmed, no empty entries
  std::string Phone, Email, Website, TaxNo;
  std::string UpdatedBy;
  std::string UpdatedAt;  // RFC 3339

  // No letterhead field filled (who saved it and when do not count).
  bool Empty() const;
  // Whether any of the fields that make up the lines is filled.
  bool HasLines() const;
  // The address lines, one contact line, then the tax line.
  std::vector<std::string> Lines() const;
};
LUMEO_JSON(Brand, LUMEO_FIELD("name", Name), LUMEO_FIELD("address", Address), LUMEO_FIELD("phone", Phone),
           LUMEO_FIELD("email", Email), LUMEO_FIELD("website", Website), LUMEO_FIELD("taxNo", TaxNo),
           LUMEO_FIELD_OMIT("updatedBy", UpdatedBy), LUMEO_FIELD("updatedAt", UpdatedAt))

std::string Key(std::string_view db);
std::string LogoKey(std::string_view db);

// The saved branding (none when absent or unreadable) and the logo data URL (empty when none).
// Never fails; a missing store gives neither.
std::pair<std::optional<Brand>, std::string> Load(const base::Ctx& ctx, store::Store* st, std::string_view db);

}  // namespace lumeo::brand
