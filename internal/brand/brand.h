// A company's letterhead override, kept in the own settings under "Brand.<DB>", and its logo under
// "Logo.<DB>". Documents fall back on the company record whenever nothing usable is saved: nothing
// here refuses a document, and nothing is cached, so every document reads the branding afresh.
//
//   arap::CompanyInfo lh = arap::Letterhead(ctx, client->M, "paldbDEMO1");
//   auto [b, logo] = brand::Load(ctx, store.get(), "paldbDEMO1");
//   lh = brand::Apply(std::move(lh), b, logo);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "arap/arap.h"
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

// The letterhead documents print is the company record's (arap::Letterhead), with Apply on top.
using arap::CompanyInfo;

std::string Key(std::string_view db);
std::string LogoKey(std::string_view db);

// The longest logo the settings take, in characters of its data URL.
inline constexpr size_t kMaxLogo = 700000;

// The saved branding (none when absent or unreadable) and the logo data URL (empty when none).
// Never fails; a missing store gives neither.
std::pair<std::optional<Brand>, std::string> Load(const base::Ctx& ctx, store::Store* st, std::string_view db);

// Stores the branding whole, with the name and address lines trimmed, empty address lines
// dropped and UpdatedAt set to now; UpdatedBy is the caller's.
base::Status Save(const base::Ctx& ctx, store::Store& st, std::string_view db, Brand b);

// Whether a logo may be saved: the empty text (no logo), or a PNG or JPEG data URL whose bytes
// are such a picture, at most kMaxLogo characters long. The error is the page's sentence.
base::Status CheckLogo(std::string_view logo);

// The letterhead with the branding laid over it: the logo is always the given one; a branding's
// name replaces the name, and its lines replace the record's lines whole once any line field is
// filled.
CompanyInfo Apply(CompanyInfo lh, const std::optional<Brand>& b, std::string logo);

}  // namespace lumeo::brand
