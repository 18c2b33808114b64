// Opening statement lines into their categories and accounts, from full-detail statements kept
// for ten minutes.
#include <map>
#include <mutex>

#include "base/clock.h"
#include "stmt/stmt.h"

namespace lumeo::stmt {

namespace {

using base::Decimal;
using namespace std::chrono_literals;

constexpr base::Duration kLife = 10min;

// The stored time is set when the statement is put in and a hit does not renew it, so an entry in
// steady use still expires.
struct Entry {
  Statement full;
  base::SysTime stored;
};

// One per process; the lock is never held while the server is read.
struct OpenCache {
  std::mutex mu;
  std::map<std::string, Entry> entries;
};

OpenCache& cache() {
  static OpenCache c;
  return c;
}

// Requests that differ only in the rows they open get the same key and share one full statement.
// The connection key in front keeps the figures of different connections apart.
std::string cacheKey(std::string_view connKey, Params full) {
  full.Detail = 1;
  full.Expand.clear();
  base::Json j = full;
  return std::string(connKey) + "|" + j.dump();
}

struct Cat {
  Row row;
  std::vector<Row> accounts;
};

// This is the key a caller sends back to open the category, such as "REV|12"; a missing class
// counts as 0.
std::string catKey(const Row& r) { return r.LineCode + "|" + std::to_string(r.ClassID.value_or(0)); }

}  // namespace

void clearOpenCache() {
  std::lock_guard l(cache().mu);
  cache().entries.clear();
}

// Rows and their order come from lines; full supplies the categories and accounts under them. The
// key "*" opens everything that can be opened.
Statement Expand(const Statement& lines, const Statement& full, const std::vector<std::string>& keys) {
  bool all = false;
  for (const std::string& k : keys) all = all || k == "*";
  auto asked = [&](const std::string& key) {
    if (all) return true;
    for (const std::string& k : keys)
      if (k == key) return true;
    return false;
  };
  size_t n = lines.Columns.size();

  // Categories per line code, in the order met, each with its accounts.
  std::map<std::string, std::vector<Cat>> cats;
  // Points into a vector that may move when it grows, so it is set anew after each push_back and
  // not used in between.
  Cat* current = nullptr;
  for (const Row& r : full.Rows) {
    if (r.Type == "A") {
      // Accounts are added up only under a K heading of the same line code. Headings {100, 20} and
      // {50, 5} are summed column by column, giving {150, 25}.
      if (current && current->row.LineCode == r.LineCode && r.Values && r.Values->size() == n) {
        for (size_t i = 0; i < n; i++) (*current->row.Values)[i] = (*current->row.Values)[i] + (*r.Values)[i];
        current->accounts.push_back(r);
      }
      continue;
    }
    if (r.Type == "C" || r.Type == "K") {
      Cat c;
      c.row.Type = "C";
      c.row.LineCode = r.LineCode;
      c.row.ClassID = r.ClassID;
      c.row.Label = r.Label;
      c.row.Key = catKey(r);
      c.row.Values = (r.Type == "C" && r.Values && r.Values->size() == n) ? *r.Values : std::vector<Decimal>(n);
      auto& list = cats[r.LineCode];
      list.push_back(std::move(c));
      current = r.Type == "K" ? &list.back() : nullptr;
      continue;
    }
    // Any other row ends the category, so that later accounts cannot join it.
    current = nullptr;
  }

  Statement out = lines;
  out.Rows.clear();
  for (const Row& r : lines.Rows) {
    auto it = cats.find(r.LineCode);
    if (r.Type != "L" || !r.Values || it == cats.end() || it->second.empty()) {
      out.Rows.push_back(r);
      continue;
    }
    Row line = r;
    line.Key = r.LineCode;
    line.Openable = true;
    line.Open = asked(line.Key);
    out.Rows.push_back(line);
    if (!line.Open) continue;
    for (const Cat& c : it->second) {
      Row cr = c.row;
      // Depth follows the line: a line at indent 1 puts categories at 2 and accounts at 3.
      cr.Indent = r.Indent + 1;
      cr.Openable = !c.accounts.empty();
      cr.Open = cr.Openable && asked(cr.Key);
      out.Rows.push_back(cr);
      if (!cr.Open) continue;
      for (Row a : c.accounts) {
        a.Indent = r.Indent + 2;
        a.Bold = false;
        out.Rows.push_back(std::move(a));
      }
    }
  }
  return out;
}

base::Result<Statement> FetchOpen(const base::Ctx& ctx, const Runner& r, std::string_view connKey, const Params& p) {
  Statement s = TRY(Fetch(ctx, r, p));
  if (p.Detail == 0 && !p.Expand.empty()) {
    Params fullParams = p;
    fullParams.Detail = 1;
    fullParams.Expand.clear();
    std::string key = cacheKey(connKey, fullParams);
    std::optional<Statement> full;
    {
      std::lock_guard l(cache().mu);
      base::SysTime now = base::Now();
      // The statement is copied out under the lock, so it stays usable when another request
      // replaces or removes the entry.
      if (auto it = cache().entries.find(key); it != cache().entries.end() && now - it->second.stored <= kLife)
        full = it->second.full;
      std::erase_if(cache().entries, [&](const auto& e) { return now - e.second.stored > kLife; });
    }
    if (!full) {
      // Two requests may both miss and both read; the later one to finish replaces the entry.
      full = TRY(Fetch(ctx, r, fullParams));
      // A statement read while Klipboard kept posting may lack figures: it is shown once, never kept.
      if (!isBusy(full->Warning)) {
        std::lock_guard l(cache().mu);
        cache().entries[key] = Entry{*full, base::Now()};
      }
    }
    Statement merged = Expand(s, *full, p.Expand);
    if (isBusy(full->Warning) && merged.Warning.find(full->Warning) == std::string::npos)
      merged.Warning = merged.Warning.empty() ? full->Warning : merged.Warning + " " + full->Warning;
    s = std::move(merged);
  } else if (p.Detail == 0) {
    // Nothing is opened yet, so lines are marked as openable without the full read; a line may
    // still prove to have no categories.
    for (Row& row : s.Rows)
      if (row.Type == "L" && row.Values) {
        row.Key = row.LineCode;
        row.Openable = true;
      }
  }
  // Balancing comes after the merge and works on this copy, so the cached statement never holds
  // the added line.
  if (p.BalanceCurrencies) BalanceCurrencies(&s);
  s.Params.Expand = p.Expand;
  return s;
}

}  // namespace lumeo::stmt
