/*
 * Stores a company's letterhead override as JSON in the settings and lays it over the company
 * record. Save tidies and writes the override, Load reads it back together with the logo, and
 * Apply merges both into the record's data. The logo has its own key, and CheckLogo judges it
 * separately from Save.
 */
#include "brand/brand.h"

#include "base/strings.h"
#include "base/time.h"
#include "logo/logo.h"
#include "pdf/image.h"

namespace lumeo::brand {

bool Brand::HasLines() const {
  return !Address.empty() || !Phone.empty() || !Email.empty() || !Website.empty() || !TaxNo.empty();
}

bool Brand::Empty() const { return Name.empty() && !HasLines(); }

std::vector<std::string> Brand::Lines() const {
  std::vector<std::string> out = Address;
  std::string contact;
  auto add = [&](std::string part) {
    // The separator goes only between parts: phone 123 and website x.com give "Tel: 123  ·
    // x.com".
    if (!contact.empty()) contact += "  \u00b7  ";
    contact += part;
  };
  if (!Phone.empty()) add("Tel: " + Phone);
  if (!Email.empty()) add("Email: " + Email);
  if (!Website.empty()) add(Website);
  if (!contact.empty()) out.push_back(contact);
  if (!TaxNo.empty()) out.push_back(TaxNo);
  return out;
}

namespace {

std::string exactly(const base::Ctx& ctx, store::Store& st, const std::string& key) {
  auto all = st.Settings(ctx, key);
  // A failed read looks the same as a missing key, which is how Load can go without an error.
  if (!all) return {};
  auto it = all->find(key);
  return it == all->end() ? std::string() : it->second;
}

}  // namespace

std::string Key(std::string_view db) { return "Brand." + store::UpperName(db); }
std::string LogoKey(std::string_view db) { return "Logo." + store::UpperName(db); }

std::pair<std::optional<Brand>, std::string> Load(const base::Ctx& ctx, store::Store* st, std::string_view db) {
  if (!st) return {std::nullopt, {}};
  std::optional<Brand> b;
  if (std::string text = exactly(ctx, *st, Key(db)); !text.empty()) {
    // Parsed into a separate object, so a half-read branding never gets out.
    Brand read;
    if (auto j = base::ParseJson(text); j && j->is_object() && base::FromJson(*j, read)) b = std::move(read);
  }
  return {std::move(b), exactly(ctx, *st, LogoKey(db))};
}

base::Status Save(const base::Ctx& ctx, store::Store& st, std::string_view db, Brand b) {
  b.Name = base::Trim(b.Name);
  std::vector<std::string> address;
  for (const std::string& l : b.Address)
    if (std::string t = base::Trim(l); !t.empty()) address.push_back(std::move(t));
  b.Address = std::move(address);
  b.UpdatedAt = base::FormatRFC3339(base::Time::Now());
  return st.SetSettings(ctx, {{Key(db), base::DumpJson(base::Json(b))}});
}

base::Status CheckLogo(std::string_view logo) {
  if (logo.empty()) return {};
  auto pic = logo::Parse(logo);
  // The head alone proves nothing: the bytes must be a picture of the kind it names.
  std::optional<pdf::ImageKind> kind = pic ? pdf::SniffImage(pic->bytes) : std::nullopt;
  // JPEG bytes under a PNG head compare false with true and are refused.
  bool matches = kind && (*kind == pdf::ImageKind::Png) == (pic->ext == ".png");
  if (!matches || !pdf::ImageSize(pic->bytes)) return base::Err("use a PNG or JPG picture");
  // The limit counts Base64 text, a third longer than the picture: 500 KB becomes about 683,000
  // characters.
  if (logo.size() > kMaxLogo) return base::Err("the picture is too large - use one under 500 KB");
  return {};
}

CompanyInfo Apply(CompanyInfo lh, const std::optional<Brand>& b, std::string logo) {
  lh.Logo = std::move(logo);
  if (!b) return lh;
  if (!b->Name.empty()) lh.Name = b->Name;
  // With only a phone filled in, the record's address is dropped too.
  if (b->HasLines()) lh.Lines = b->Lines();
  return lh;
}

}  // namespace lumeo::brand
