/*
 * Decides which report line and section each ledger account belongs to, and stores that mapping as
 * JSON in the settings. A layout is made from the ledger's categories by AutoLayout or from a
 * workbook by Import, and both pass it through Normalise, which makes lines and account map agree.
 * Stored layouts are changed through Update, which rereads and tries again when another writer
 * came first, while Save writes without comparing. Lines are matched by trimmed, lower-cased name
 * throughout, so two lines can't differ in case alone.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "position/position.h"
#include "xlsx/reader.h"

namespace lumeo::position {

using base::ToLower;
using base::ToUpper;
using base::Trim;

// AutoLayout creates its lines in this order. The codes must be the same as the keys of
// SectionNames, which is what isSection checks: a code missing here would leave its categories
// without a line.
const std::vector<std::string> Sections = {"CASH", "RECV", "LIAB", "SEMI", "NONWC"};

const std::map<std::string, std::string> SectionNames = {
    {"CASH", "Liquid Assets - Cash & Bank"},
    {"RECV", "Liquid Assets - Receivables and other assets"},
    {"LIAB", "Current Liabilities"},
    {"SEMI", "Semi-Liquid Assets and Liabilities"},
    {"NONWC", "Non Working Capital Items"},
};

// Finds a section by its code or its full name, in lower case, so a workbook may use either. It
// must stay below SectionNames, since objects at namespace scope in one file are built in the
// order they are written.
const std::map<std::string, std::string> sectionLookup = [] {
  std::map<std::string, std::string> m;
  for (const auto& [code, name] : SectionNames) {
    m[ToLower(code)] = code;
    m[ToLower(name)] = code;
  }
  return m;
}();

namespace {

bool isSection(std::string_view code) { return SectionNames.contains(std::string(code)); }

// A text in double quotes with quotes, backslashes and control characters escaped, as warnings
// show names the user typed.
std::string quote(std::string_view s) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up,
  // pass through unchanged; as signed values they would be below 0x20 and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
        else out += char(c);
    }
  }
  return out + "\"";
}

std::string dateText(const base::Civil& d) { return fmt::format("{:04d}-{:02d}-{:02d}", d.year, d.month, d.day); }

// The database name is upper-cased, so "acme" and "ACME" share one setting: both give
// "Position.Layout.ACME" for the family "Layout".
std::string key(std::string_view family, std::string_view db) {
  return fmt::format("Position.{}.{}", family, ToUpper(db));
}

// Accounts of these two types don't form categories; AutoLayout puts them all on the profit line.
bool isProfitType(int type) { return type == 4 || type == 5; }

}  // namespace

std::string SettingsKey(std::string_view db) { return key("Layout", db); }
std::string SeenKey(std::string_view db) { return key("Seen", db); }
// One setting per database and day, for example "Position.GroupNotes.ACME.2024-02-02".
std::string GroupNotesKey(std::string_view db, const base::Civil& day) {
  return key("GroupNotes", db) + "." + dateText(day);
}
std::string LiqSettingsKey(std::string_view db) { return key("Liquidity", db); }
std::string AdjustKey(std::string_view db, const base::Civil& day) { return key("Adjust", db) + "." + dateText(day); }
std::string ThresholdKey(std::string_view db) { return key("Threshold", db); }
std::string CommentKey(std::string_view db, std::string_view period) {
  return key("Comment", db) + "." + std::string(period);
}
std::string NewAcctToKey(std::string_view db) { return key("NewAcctTo", db); }

// A layout without lines can't place an account, so it counts as category mode whatever its Mode
// says; so does having no layout.
bool UsesCategories(const Layout* l) { return !l || l->Mode == "categories" || l->Lines.empty(); }

// The class decides first, and the type counts only for classes outside 0 to 28. Class 7 with type
// 1 is NONWC, while class 40 with type 1 is RECV.
std::string DefaultCatSection(int classID, int typeID) {
  switch (classID) {
    case 0: case 3: case 4: return "RECV";
    case 1: case 2: return "CASH";
    case 5: return "SEMI";
    default: break;
  }
  if (classID >= 6 && classID <= 9) return "NONWC";
  if (classID >= 10 && classID <= 19) return "LIAB";
  if (classID >= 20 && classID <= 28) return "NONWC";
  if (typeID == 1) return "RECV";
  if (typeID == 2) return "LIAB";
  return "NONWC";
}

// A class without a name, or with a blank one, still gets a usable label such as "Category 12".
std::string catName(const std::map<int, std::string>& names, int classID) {
  auto it = names.find(classID);
  std::string n = it == names.end() ? std::string() : Trim(it->second);
  if (n.empty()) return fmt::format("Category {}", classID);
  return n;
}

// Groups the balances by class, in ascending class order. The first balance of a class sets its
// type and default section. Accounts counts rows, so a list pooled from several days counts an
// account once per day.
std::vector<Category> Categories(const Layout* l, const std::map<int, std::string>& names,
                                 const std::vector<Balance>& balances) {
  std::map<int, Category> byClass;
  for (const Balance& b : balances) {
    if (isProfitType(b.TypeID)) continue;
    auto [it, fresh] = byClass.try_emplace(b.ClassID);
    Category& c = it->second;
    if (fresh) {
      c.ID = b.ClassID;
      c.Name = catName(names, b.ClassID);
      c.Type = b.TypeID;
      c.Default = DefaultCatSection(b.ClassID, b.TypeID);
    }
    c.Accounts++;
    c.Balance += b.Amount;
  }
  std::vector<Category> out;
  out.reserve(byClass.size());
  for (auto& [id, c] : byClass) {
    c.Section = c.Default;
    if (l) {
      auto it = l->CatSections.find(std::to_string(id));
      // A saved choice overrides the default only if it is a known section code, written exactly
      // as in SectionNames; otherwise the default stands.
      if (it != l->CatSections.end() && isSection(it->second)) c.Section = it->second;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Builds a full line layout from the categories. From prev, which may be null, it keeps the title,
// section choices and update stamp, but not the lines or the account map. Several balance lists
// can be given, so an account found in just one of them is mapped too.
Layout AutoLayout(const Layout* prev, std::string_view db, const std::map<int, std::string>& names,
                  const std::vector<std::vector<Balance>>& balances) {
  Layout l;
  l.Database = std::string(db);
  l.Mode = "categories";
  if (prev) {
    l.Title = prev->Title;
    l.CatSections = prev->CatSections;
    l.UpdatedAt = prev->UpdatedAt;
    l.UpdatedBy = prev->UpdatedBy;
  }
  std::vector<Balance> all;
  for (const auto& list : balances) all.insert(all.end(), list.begin(), list.end());
  std::vector<Category> cats = Categories(&l, names, all);

  bool profit = std::any_of(all.begin(), all.end(), [](const Balance& b) { return isProfitType(b.TypeID); });
  // Names that a category line must not take: the clean-up drops the unmapped line, and the profit
  // line comes last; a category named like either would otherwise lose its accounts or appear twice.
  std::set<std::string> made = {ToLower(kUnmappedLine)};
  if (profit) made.insert(ToLower(kProfitLine));

  std::map<int, std::string> lineOf;
  for (const std::string& sec : Sections) {
    for (const Category& c : cats) {
      if (c.Section != sec) continue;
      std::string name = c.Name;
      // Normalise keeps only the first of two lines with the same name, so every name must be
      // unique here. If classes 1 and 2 are both called "Bank", the second becomes "Bank (2)", and
      // "Bank (2-2)" if that is taken as well.
      if (made.contains(ToLower(name))) name = fmt::format("{} ({})", c.Name, c.ID);
      // "Bank (2)" may itself be the name of another category.
      for (int n = 2; made.contains(ToLower(name)); n++) name = fmt::format("{} ({}-{})", c.Name, c.ID, n);
      made.insert(ToLower(name));
      l.Lines.push_back(Line{name, sec});
      lineOf[c.ID] = name;
    }
  }
  // Each other class has an entry in lineOf, because Categories gives every class one of the codes
  // in Sections. An account that occurs in several lists takes the line of its last occurrence.
  for (const Balance& b : all) {
    if (isProfitType(b.TypeID)) l.Map[b.Account] = std::string(kProfitLine);
    else l.Map[b.Account] = lineOf[b.ClassID];
  }
  if (profit) l.Lines.push_back(Line{std::string(kProfitLine), "NONWC"});
  Normalise(l);
  return l;
}

// Positions by normalised name. With duplicate names the last one would win, so Normalise calls
// this after removing them.
std::map<std::string, size_t> lineIndex(const Layout& l) {
  std::map<std::string, size_t> idx;
  for (size_t i = 0; i < l.Lines.size(); i++) idx[ToLower(Trim(l.Lines[i].Name))] = i;
  return idx;
}

// Repairs a layout in place and returns what the user should know. The order matters: lines are
// settled first, accounts are then checked against the lines that remain, and pending entries
// against the finished map.
std::vector<std::string> Normalise(Layout& l) {
  std::vector<std::string> warnings;
  std::vector<Line> lines;
  std::set<std::string> kept;
  for (const Line& in : l.Lines) {
    std::string name = Trim(in.Name);
    std::string sec = ToUpper(Trim(in.Section));
    if (name.empty() || base::EqualFold(name, kUnmappedLine)) continue;
    if (!isSection(sec)) {
      warnings.push_back(fmt::format("line {}: unknown section {}, put under Non Working Capital Items", quote(name),
                                     quote(sec)));
      sec = "NONWC";
    }
    // The first line of a name wins together with its section; later ones go without a warning,
    // and accounts that name them end up on the first.
    if (!kept.insert(ToLower(name)).second) continue;
    lines.push_back(Line{std::move(name), std::move(sec)});
  }
  l.Lines = std::move(lines);

  std::map<std::string, size_t> idx = lineIndex(l);
  std::map<std::string, std::string> map;
  for (const auto& [acct, line] : l.Map) {
    std::string code = Trim(acct);
    if (code.empty()) continue;
    auto it = idx.find(ToLower(Trim(line)));
    if (it == idx.end()) {
      warnings.push_back(fmt::format("account {}: line {} does not exist - left unmapped", code, quote(line)));
      continue;
    }
    // Stores the line's own spelling, so an account mapped to " bank " points to "Bank" and later
    // comparisons can be exact.
    map[code] = l.Lines[it->second].Name;
  }
  l.Map = std::move(map);

  // A pending entry lasts only while its account is still mapped to the line it names; remapping
  // or unmapping the account removes it.
  std::erase_if(l.Pending, [&](const auto& e) {
    auto it = l.Map.find(e.first);
    return it == l.Map.end() || it->second != e.second;
  });
  return warnings;
}

// Nothing saved gives an empty optional, while text that can't be decoded is an error, so a
// damaged mapping isn't taken for a missing one and replaced.
base::Result<std::optional<Layout>> Load(const base::Ctx& ctx, Settings& s, std::string_view db) {
  std::string k = SettingsKey(db);
  std::map<std::string, std::string> all = TRY(s.GetSettings(ctx, k));
  auto it = all.find(k);
  if (it == all.end() || it->second.empty()) return std::optional<Layout>();
  Layout l;
  if (auto st = base::DecodeJson(it->second, l); !st)
    return base::Fail("treasury position mapping for {} is damaged: {}", db, st.error());
  return std::optional<Layout>(std::move(l));
}

// Replaces whatever is stored without looking at it, and stamps the caller's layout as well. For a
// change based on the stored state use Update.
base::Status Save(const base::Ctx& ctx, Settings& s, Layout& l) {
  l.UpdatedAt = base::Time::Now();
  base::Json j = l;
  return s.SetSettings(ctx, {{SettingsKey(l.Database), base::DumpJson(j)}});
}

// Reads the setting, lets change compute the new text and claims it against the text that was
// read; a refused claim starts over with a fresh read. So change may run up to ten times and must
// work from its argument alone. A missing setting reaches it as empty text.
base::Status UpdateSetting(const base::Ctx& ctx, Settings& s, const std::string& key, std::string_view what,
                           const std::function<base::Result<std::optional<std::string>>(const std::string&)>& change) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::map<std::string, std::string> all = TRY(s.GetSettings(ctx, key));
    auto it = all.find(key);
    std::string before = it == all.end() ? std::string() : it->second;
    std::optional<std::string> after = TRY(change(before));
    // No answer from change, or the same text, means there is nothing to write and counts as
    // success.
    if (!after || *after == before) return {};
    if (TRY(s.ClaimSetting(ctx, key, before, *after))) return {};
  }
  return base::Fail("could not save {}: someone else kept changing it at the same time - try again", what);
}

// Wraps UpdateSetting for layouts and returns the layout now in force. To leave the setting alone,
// change returns nothing; any layout it does return gets a new time stamp.
base::Result<std::optional<Layout>> Update(
    const base::Ctx& ctx, Settings& s, std::string_view db,
    const std::function<base::Result<std::optional<Layout>>(std::optional<Layout>)>& change) {
  std::optional<Layout> result;
  TRY(UpdateSetting(ctx, s, SettingsKey(db), "the Treasury Position mapping",
                    [&](const std::string& text) -> base::Result<std::optional<std::string>> {
                      std::optional<Layout> saved;
                      if (!text.empty()) {
                        Layout l;
                        if (auto st = base::DecodeJson(text, l); !st)
                          return base::Fail("treasury position mapping for {} is damaged: {}", db, st.error());
                        saved = std::move(l);
                      }
                      // Set anew on each attempt, so that a change that declines returns the
                      // layout just read, not one from an attempt that lost.
                      result = saved;
                      std::optional<Layout> next = TRY(change(std::move(saved)));
                      if (!next) return std::optional<std::string>();
                      next->UpdatedAt = base::Time::Now();
                      result = next;
                      return std::optional<std::string>(base::DumpJson(base::Json(*next)));
                    }));
  return result;
}

// Returns the leftmost column whose trimmed heading is one of names, or -1. The names must be
// given in lower case.
int header(const std::vector<std::string>& row, std::initializer_list<std::string_view> names) {
  for (size_t i = 0; i < row.size(); i++) {
    std::string t = ToLower(Trim(row[i]));
    for (std::string_view n : names)
      if (t == n) return int(i);
  }
  return -1;
}

// A column of -1 and a row that ends early both read as an empty cell, so callers needn't check
// the width of each row.
std::string cell(const std::vector<std::string>& row, int i) {
  if (i < 0 || size_t(i) >= row.size()) return {};
  return Trim(row[size_t(i)]);
}

// Turns a workbook into a layout. The result has either error or layout set, with warnings
// possible beside both. The "Lines" sheet may be absent or empty, but if it has rows its two
// columns are required; "Mapping" is always needed.
ImportResult Import(std::string_view bytes, std::string_view db) {
  ImportResult r;
  // The reader holds the workbook in memory only; it is released when book goes out of scope.
  auto book = xlsx::Book::Open(bytes);
  if (!book) {
    r.error = base::Errorf("not an Excel workbook (.xlsx): {}", book.error());
    return r;
  }
  Layout l;
  l.Database = std::string(db);

  std::set<std::string> names;  // lower-cased trimmed names of the lines so far
  auto lines = book->Rows("Lines");
  if (lines && !lines->empty()) {
    const xlsx::Row& head = lines->front();
    int secCol = header(head, {"section"});
    int lineCol = header(head, {"report line", "line"});
    if (secCol < 0 || lineCol < 0) {
      r.error = base::Errorf("sheet \"Lines\" needs the columns Section and Report line");
      return r;
    }
    for (size_t i = 1; i < lines->size(); i++) {
      const xlsx::Row& row = (*lines)[i];
      std::string name = cell(row, lineCol), sec = cell(row, secCol);
      if (name.empty()) continue;
      auto it = sectionLookup.find(ToLower(sec));
      std::string code;
      if (it == sectionLookup.end()) {
        r.warnings.push_back(fmt::format("line {}: section {} not recognised, put under Non Working Capital Items",
                                         quote(name), quote(sec)));
        code = "NONWC";
      } else {
        code = it->second;
      }
      names.insert(ToLower(name));
      l.Lines.push_back(Line{name, code});
    }
  }

  auto mapping = book->Rows("Mapping");
  if (!mapping || mapping->empty()) {
    r.error = base::Errorf("the workbook needs a sheet called \"Mapping\" (GL Number, Description, Report line)");
    return r;
  }
  // The headings may stand below a title, within the first ten rows. If none is found, headRow
  // stays 0 and the column check below reports the problem.
  size_t headRow = 0;
  for (size_t i = 0; i < std::min<size_t>(10, mapping->size()); i++) {
    if (header((*mapping)[i], {"gl number", "account", "account number"}) >= 0) {
      headRow = i;
      break;
    }
  }
  int acctCol = header((*mapping)[headRow], {"gl number", "account", "account number"});
  int lineCol = header((*mapping)[headRow], {"report line", "line"});
  if (acctCol < 0 || lineCol < 0) {
    r.error = base::Errorf("sheet \"Mapping\" needs the columns GL Number and Report line");
    return r;
  }
  for (size_t i = headRow + 1; i < mapping->size(); i++) {
    const xlsx::Row& row = (*mapping)[i];
    std::string code = cell(row, acctCol), line = cell(row, lineCol);
    if (code.empty() || line.empty()) continue;
    // The insert succeeds only for a line not seen before, so an unlisted line is added, and
    // warned about, once however many accounts use it.
    if (names.insert(ToLower(line)).second) {
      r.warnings.push_back(fmt::format(
          "line {} is used in Mapping but not listed on Lines - added under Non Working Capital Items", quote(line)));
      l.Lines.push_back(Line{line, "NONWC"});
    }
    // If an account is listed twice, the later row wins.
    l.Map[code] = line;
  }

  // Must come before the check for an empty map, because Normalise can itself drop mappings.
  for (std::string& w : Normalise(l)) r.warnings.push_back(std::move(w));
  if (l.Map.empty()) {
    r.error = base::Errorf("no accounts were mapped - check the Mapping sheet");
    return r;
  }
  r.layout = std::move(l);
  return r;
}

}  // namespace lumeo::position
