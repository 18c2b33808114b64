// Invoice copies: the accounting system's own invoice PDF, found by its number in the company's
// own folder of the invoice folder, or a one-page copy of the invoice details when none is found.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "arap/documents.h"
#include "base/files.h"
#include "base/money.h"
#include "base/strings.h"

namespace lumeo::arap {

namespace fs = std::filesystem;

namespace {

// The entries of a folder sorted by name; empty when it cannot be listed. Entries whose kind cannot
// be read are passed over.
struct entry {
  std::string name;
  fs::path path;
  bool dir = false;
};
std::vector<entry> listing(const fs::path& dir) {
  std::vector<entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    bool isDir = it->is_directory(kind);
    if (kind) continue;
    bool isFile = !isDir && it->is_regular_file(kind);
    if (kind || (!isDir && !isFile)) continue;
    out.push_back({base::PathText(it->path().filename()), it->path(), isDir});
  }
  std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
  return out;
}

// Whether a file name (without ".pdf", in lower case) names the wanted number: as a whole, or as one
// of its pieces between blanks, "_", "(" and ")". Hyphens and dots stay inside a piece, so INV-12
// is not found in INV-123 nor in Acme-INV-12.
bool namesNumber(std::string_view stem, std::string_view wanted) {
  if (stem == wanted) return true;
  size_t start = 0;
  for (size_t i = 0; i <= stem.size(); i++) {
    if (i == stem.size() || std::string_view(" _()").find(stem[i]) != std::string_view::npos) {
      if (stem.substr(start, i - start) == wanted) return true;
      start = i + 1;
    }
  }
  return false;
}

void collect(const fs::path& dir, int depth, std::string_view wanted, std::vector<std::string>& found) {
  for (const entry& e : listing(dir)) {
    if (e.dir) {
      // Three levels below the invoice folder at most: deeper folders are not searched.
      if (depth < 3) collect(e.path, depth + 1, wanted, found);
      continue;
    }
    size_t dot = e.name.rfind('.');
    if (dot == std::string::npos || !base::EqualFold(std::string_view(e.name).substr(dot), ".pdf")) continue;
    if (namesNumber(base::ToLower(std::string_view(e.name).substr(0, dot)), wanted))
      found.push_back(base::PathText(e.path));
  }
}

}  // namespace

std::string companyFolder(std::string_view folder, const CompanyInfo& co) {
  std::string db = base::Trim(co.DB), name = base::Trim(co.Name);
  for (const entry& e : listing(base::PathOf(folder))) {
    if (!e.dir) continue;
    std::string_view n = base::TrimView(e.name);
    if ((!db.empty() && base::EqualFold(n, db)) || (!name.empty() && base::EqualFold(n, name)))
      return base::PathText(e.path);
  }
  // The folder itself may hold other companies' invoices, under their numbers too.
  return {};
}

std::string findInvoiceFile(std::string_view folder, std::string_view doc, std::string_view account) {
  std::string wanted = base::ToLower(base::TrimView(doc));
  if (wanted.size() < 3) return {};
  std::vector<std::string> found;
  collect(base::PathOf(folder), 0, wanted, found);
  if (found.size() == 1) return found.front();
  std::string acct = base::ToLower(base::TrimView(account));
  if (acct.empty()) return {};
  std::vector<std::string> theirs;
  for (const std::string& f : found)
    if (base::ToLower(f).find(acct) != std::string::npos) theirs.push_back(f);
  return theirs.size() == 1 ? theirs.front() : std::string();
}

base::Result<InvoiceFile> InvoiceCopy(const CompanyInfo& co, const Party& p, const Item& it, std::string_view folder) {
  std::string own = folder.empty() || it.Doc.empty() ? std::string() : companyFolder(folder, co);
  if (!own.empty()) {
    std::string path = findInvoiceFile(own, it.Doc, p.Account);
    if (!path.empty()) {
      // A file that cannot be read is no reason to fail: the copy below stands in for it.
      if (auto bytes = base::ReadFile(base::PathOf(path)))
        return InvoiceFile{base::PathText(base::PathOf(path).filename()), std::move(*bytes), true};
    }
  }

  auto [docPtr, clean] = newDoc();
  pdf::Document& doc = *docPtr;
  doc.AddPage();
  letterhead(doc, clean, "INVOICE COPY", co);
  const std::pair<const char*, std::string> rows[] = {
      {"Customer", clean(p.Name) + " (" + clean(p.Account) + ")"},
      {"Invoice", clean(it.Doc)},
      {"Reference", clean(it.Ref)},
      {"Invoice date", docDate(it.Date)},
      {"Due date", docDate(it.Due)},
      {"Currency", clean(it.Currency)},
      {"Invoice amount", base::FormatAmount(it.Amount)},
      {"Balance outstanding", base::FormatAmount(it.Open)},
  };
  for (const auto& [label, value] : rows) {
    doc.SetFont("Helvetica", "", 9);
    doc.Cell(45, 6.5, label, pdf::kBottom, pdf::Next::Right, pdf::Align::Left);
    doc.SetFont("Helvetica", "B", 9);
    doc.Cell(0, 6.5, value, pdf::kBottom, pdf::Next::NewLine, pdf::Align::Left);
  }
  doc.SetY(doc.Y() + 5);
  doc.SetFont("Helvetica", "I", 8);
  doc.MultiCell(0, 4,
                "This is a copy of the invoice details held in our accounts. A full tax invoice is available on "
                "request.");
  InvoiceFile out{invoiceCopyName(it.Doc), {}, false};
  out.Bytes = TRY(doc.Output());
  return out;
}

}  // namespace lumeo::arap
