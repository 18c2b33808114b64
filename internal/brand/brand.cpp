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

std::string quoteName(std::string_view name) { return "[" + base::ReplaceAll(name, "]", "]]") + "]"; }

// The first candidate that the table has, in the table's own spelling; empty when none.
std::string pick(const std::vector<std::string>& cols, std::initializer_list<std::string_view> candidates) {
  for (std::string_view cand : candidates)
    for (const std::string& c : cols)
      if (base::EqualFold(c, cand)) return c;
  return {};
}

std::string exactly(const base::Ctx& ctx, store::Store& st, const std::string& key) {
  auto all = st.Settings(ctx, key);
  if (!all) return {};
  auto it = all->find(key);
  return it == all->end() ? std::string() : it->second;
}

}  // namespace

CompanyInfo Letterhead(const base::Ctx& ctx, const kdb::Querier& q, std::string_view db) {
  CompanyInfo info{std::string(db), std::string(db), {}, {}};
  struct line {
    std::initializer_list<std::string_view> candidates;
    std::string_view prefix;
  };
  static const line lines[] = {
      {{"strAddress1", "strAddr1", "strAddress"}, ""},
      {{"strAddress2", "strAddr2"}, ""},
      {{"strAddress3", "strAddr3", "strCity"}, ""},
      {{"strAddress4", "strCountry"}, ""},
      {{"strPhone", "strPhone1", "strTel"}, "Tel: "},
      {{"strEmail", "strEMail"}, "Email: "},
      {{"strVATNo", "strVatNo", "strTaxNo", "strTaxID", "strBPNo"}, "VAT/BP: "},
  };
  auto rows = q.Query(ctx,
                      "SELECT COLUMN_NAME FROM " + quoteName(db) +
                          ".INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = @p1 ORDER BY ORDINAL_POSITION",
                      std::string("tblCompany"));
  if (!rows) return info;
  std::vector<std::string> cols;
  for (const kdb::Row& r : *rows)
    if (auto name = r.Get<std::string>(0)) cols.push_back(std::move(*name));
  // Column names come from the table's own list, so they are safe to quote into the statement.
  std::vector<std::string> sel = {"CAST(strName AS nvarchar(200))"};
  std::vector<std::string_view> prefixes;
  for (const line& l : lines) {
    std::string c = pick(cols, l.candidates);
    if (c.empty()) continue;
    sel.push_back("CAST(" + quoteName(c) + " AS nvarchar(200))");
    prefixes.push_back(l.prefix);
  }
  auto row = q.QueryRow(ctx, "SELECT TOP 1 " + base::Join(sel, ", ") + " FROM " + quoteName(db) + ".dbo.tblCompany");
  if (!row) return info;
  auto text = [&](size_t i) { return base::Trim(row->GetOr<std::string>(i, "")); };
  if (std::string name = text(0); !name.empty()) info.Name = name;
  for (size_t i = 0; i < prefixes.size(); i++) {
    if (base::Trim(row->GetOr<std::string>(i + 1, "")).empty()) continue;
    // Address lines print as the record has them; the labelled lines carry the trimmed value.
    if (prefixes[i].empty()) info.Lines.push_back(row->GetOr<std::string>(i + 1, ""));
    else info.Lines.push_back(std::string(prefixes[i]) + text(i + 1));
  }
  return info;
}

std::string Key(std::string_view db) { return "Brand." + store::UpperName(db); }
std::string LogoKey(std::string_view db) { return "Logo." + store::UpperName(db); }

std::pair<std::optional<Brand>, std::string> Load(const base::Ctx& ctx, store::Store* st, std::string_view db) {
  if (!st) return {std::nullopt, {}};
  std::optional<Brand> b;
  if (std::string text = exactly(ctx, *st, Key(db)); !text.empty()) {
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
  bool matches = kind && (*kind == pdf::ImageKind::Png) == (pic->ext == ".png");
  if (!matches || !pdf::ImageSize(pic->bytes)) return base::Err("use a PNG or JPG picture");
  if (logo.size() > kMaxLogo) return base::Err("the picture is too large - use one under 500 KB");
  return {};
}

CompanyInfo Apply(CompanyInfo lh, const std::optional<Brand>& b, std::string logo) {
  lh.Logo = std::move(logo);
  if (!b) return lh;
  if (!b->Name.empty()) lh.Name = b->Name;
  if (b->HasLines()) lh.Lines = b->Lines();
  return lh;
}

}  // namespace lumeo::brand
