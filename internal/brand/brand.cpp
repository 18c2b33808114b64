#include "brand/brand.h"

namespace lumeo::brand {

bool Brand::HasLines() const {
  return !Address.empty() || !Phone.empty() || !Email.empty() || !Website.empty() || !TaxNo.empty();
}

bool Brand::Empty() const { return Name.empty() && !HasLines(); }

std::vector<std::string> Brand::Lines() const {
  std::vector<std::string> out = Address;
  std::string contact;
  auto add = [&](std::string part) {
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

std::string Key(std::string_view db) { return "Brand." + store::UpperName(db); }
std::string LogoKey(std::string_view db) { return "Logo." + store::UpperName(db); }

namespace {
std::string exactly(const base::Ctx& ctx, store::Store& st, const std::string& key) {
  auto all = st.Settings(ctx, key);
  if (!all) return {};
  auto it = all->find(key);
  return it == all->end() ? std::string() : it->second;
}
}  // namespace

std::pair<std::optional<Brand>, std::string> Load(const base::Ctx& ctx, store::Store* st, std::string_view db) {
  if (!st) return {std::nullopt, {}};
  std::optional<Brand> b;
  if (std::string text = exactly(ctx, *st, Key(db)); !text.empty()) {
    Brand read;
    if (auto j = base::ParseJson(text); j && base::FromJson(*j, read)) b = std::move(read);
  }
  return {std::move(b), exactly(ctx, *st, LogoKey(db))};
}

}  // namespace lumeo::brand
