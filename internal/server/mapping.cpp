// The "Mapping and title" tab of the Treasury Position screen: the saved layout and logo, the
// automatic layout's categories and its section choices, the account list with the line each
// account is on, changes account by account, the mapping workbook out and back in, and the logo.
#include <algorithm>
#include <charconv>
#include <set>

#include "base/encoding.h"
#include "base/strings.h"
#include "brand/brand.h"
#include "export/liquidity.h"
#include "logo/logo.h"
#include "server/app.h"
#include "server/position_req.h"

namespace lumeo::server {

namespace {

Json sectionNames() {
  Json names = Json::object();
  for (const auto& [code, name] : position::SectionNames) names[code] = name;
  return names;
}

// The saved layout, or a new one for the company with an empty map.
Result<position::Layout> layoutOrNew(const posCall& call, position::Settings& s, const std::string& db) {
  // The outer TRY passes on a failed read, so a broken store is never taken for a company without
  // a layout. The new layout lives in memory only; nothing is saved here.
  auto saved = TRY(position::Load(call.ctx, s, db));
  if (saved) return std::move(*saved);
  position::Layout l;
  l.Database = db;
  return l;
}

// Every account balance of the company now, read with an engine held only for the read.
Result<std::vector<position::Balance>> balancesNow(const posCall& call, const std::string& db) {
  // The engine goes back when lease leaves scope at the return, before the caller matches or
  // exports anything. A failure to get an engine or to read the balances is answered as an error,
  // not as an empty list.
  kdb::Lease lease = TRY(call.client->Engine(call.ctx));
  position::EngineRunner run(*lease);
  return position::Balances(call.ctx, run, db, posToday());
}

// The page gets null rather than an empty array when there are no warnings; the lists in the other
// answers of this screen do the same.
Json warningsJson(const std::vector<std::string>& w) { return w.empty() ? Json(nullptr) : Json(w); }

// Applies a change of the mapping screen to the saved layout (a new one for the company when none
// is saved) by compare-and-set, so that what another session saved meanwhile stays; stamped with
// the signed-in user.
Status changeLayout(const posCall& call, position::Settings& s, const std::string& db,
                    const std::function<Status(position::Layout&)>& change) {
  // The edit runs inside the update, on the layout that Update hands over, and not on a copy
  // loaded earlier by the caller. A change must therefore work from the layout it is given and
  // carry over nothing read before.
  TRY(position::Update(call.ctx, s, db, [&](std::optional<position::Layout> saved) -> Result<std::optional<position::Layout>> {
    position::Layout l;
    if (saved) l = std::move(*saved);
    else l.Database = db;
    // An error from change leaves here in place of a layout, so a half-made edit is not handed
    // back for saving.
    TRY(change(l));
    l.UpdatedBy = posEditor(call.user);
    return std::optional<position::Layout>(std::move(l));
  }));
  return {};
}

}  // namespace

Result<Json> App::mappingExport(posCall& call, const posReq& q) {
  auto st = TRY(call.client->Store());
  posSettings s(*st);
  position::Layout l = TRY(layoutOrNew(call, s, q.Database));
  auto balances = TRY(balancesNow(call, q.Database));
  std::map<std::string, std::string> names;
  // emplace keeps the first name seen for an account, so a second balance row of the same account
  // does not replace it.
  for (const auto& b : balances) names.emplace(b.Account, b.Name);
  std::string bytes = TRY(export_::MappingXLSX(l, names));
  std::string path = TRY(saveExport("Treasury Position mapping - " + q.Database + ".xlsx", bytes, true));
  return Json{{"path", path}};
}

void App::mappingRoutes(const Reg& reg) {
  reg("position/categories", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    auto st = TRY(call.client->Store());
    posSettings s(*st);
    auto saved = TRY(position::Load(call.ctx, s, q.Database));
    // l points into saved and is null when the company has no layout; the category functions are
    // given that null, and hasCustom below tests it before looking at the lines. saved must
    // outlive every use of l.
    const position::Layout* l = saved ? &*saved : nullptr;
    std::vector<position::Balance> balances;
    std::map<int, std::string> names;
    {
      // The inner block gives the engine back before the categories are worked out. The names and
      // the balances are read with the same engine; only a failure of the balances ends the
      // request here.
      kdb::Lease lease = TRY(call.client->Engine(call.ctx));
      position::EngineRunner run(*lease);
      names = posCatNames(call.ctx, run, q.Database);
      balances = TRY(position::Balances(call.ctx, run, q.Database, posToday()));
    }
    auto cats = position::Categories(l, names, balances);
    return Json{{"mode", position::UsesCategories(l) ? "categories" : "custom"},
                {"hasCustom", l && !l->Lines.empty()},
                {"categories", cats.empty() ? Json(nullptr) : Json(cats)},
                {"sections", position::Sections},
                {"sectionNames", sectionNames()}};
  });

  reg("position/mode", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    auto st = TRY(call.client->Store());
    posSettings s(*st);
    TRY(changeLayout(call, s, q.Database, [&](position::Layout& l) -> Status {
      // A mode other than these two, or none, leaves the saved mode alone, so the page can send
      // section choices without switching. Custom needs at least one line, because that layout
      // consists of the imported lines; the refusal also drops any section choices sent with it.
      if (q.Mode == "custom") {
        if (l.Lines.empty())
          return base::Fail("there is no imported mapping for this company - import the mapping workbook first");
        l.Mode = "custom";
      } else if (q.Mode == "categories") {
        l.Mode = "categories";
      }
      // When the request carries no choices the saved ones stay. When it carries them they replace
      // the whole set, so an empty object clears every choice and a category left out loses its
      // own.
      if (q.CatSections) {
        l.CatSections.clear();
        for (const auto& [key, value] : *q.CatSections) {
          int id = 0;
          // The whole key must be a number: "12" is taken, while "12a", " 12" and an empty key are
          // passed over without an error. The number is written back as text below, so "007" is
          // stored as "7" and one category cannot sit under two spellings.
          auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
          if (ec != std::errc() || p != key.data() + key.size() || key.empty()) continue;
          std::string code = base::ToUpper(base::Trim(value));
          // An unknown section code is skipped, and since the set was cleared above, that category
          // ends with no choice of its own.
          if (std::find(position::Sections.begin(), position::Sections.end(), code) == position::Sections.end()) continue;
          l.CatSections[std::to_string(id)] = code;
        }
      }
      return {};
    }));
    return Json{{"ok", true}};
  });

  reg("position/layout", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    auto st = TRY(call.client->Store());
    posSettings s(*st);
    auto saved = TRY(position::Load(call.ctx, s, q.Database));
    auto [brand, logo] = brand::Load(call.ctx, st.get(), q.Database);
    Json out{{"database", q.Database}, {"sections", position::Sections}, {"sectionNames", sectionNames()},
             {"logo", logo}};
    // The layout key is left out when nothing is saved, which lets the page tell a new company
    // from one whose layout is empty.
    if (saved) out["layout"] = *saved;
    return out;
  });

  reg("position/import", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    auto bytes = base::Base64Decode(q.File);
    if (!bytes || bytes->empty()) return base::Fail("could not read the file");
    auto st = TRY(call.client->Store());
    posSettings s(*st);
    position::ImportResult im = position::Import(*bytes, q.Database);
    // The error is tested before the layout is taken out of the result; im.layout is read only
    // when the import reported none.
    if (im.error) return std::unexpected(std::move(*im.error));
    // The workbook replaces the mapping; a title saved meanwhile stays when it brings none.
    position::Layout l = std::move(*im.layout);
    TRY(position::Update(call.ctx, s, q.Database,
                         [&](std::optional<position::Layout> saved) -> Result<std::optional<position::Layout>> {
                           // l is copied and not moved, because the answer after the update still
                           // counts its lines and accounts.
                           position::Layout next = l;
                           if (next.Title.empty() && saved) next.Title = saved->Title;
                           next.UpdatedBy = posEditor(call.user);
                           return std::optional<position::Layout>(std::move(next));
                         }));
    std::vector<std::string> w = std::move(im.warnings);
    // At most 31 entries are answered: with 45 warnings the first 30 stay and the last one reads
    // "... and 15 more". The surplus is counted before the resize, which would lose it.
    if (w.size() > 30) {
      size_t more = w.size() - 30;
      w.resize(30);
      w.push_back(fmt::format("... and {} more", more));
    }
    return Json{{"lines", l.Lines.size()}, {"accounts", l.Map.size()}, {"warnings", warningsJson(w)}};
  });

  reg("position/map", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    auto st = TRY(call.client->Store());
    posSettings s(*st);
    std::vector<std::string> warnings;
    TRY(changeLayout(call, s, q.Database, [&](position::Layout& l) -> Status {
      // An empty title means that the request does not touch it, so mapping an account cannot wipe
      // the saved title.
      if (!q.Title.empty()) l.Title = base::Trim(q.Title);
      std::string line = base::Trim(q.Line);
      if (!line.empty() && !q.Section.empty()) {
        // A line is added only when a section comes with it, and names are compared without regard
        // to case, so "bank" does not create a second line beside "Bank". The section of a line
        // already there is not changed by this request.
        bool known = std::any_of(l.Lines.begin(), l.Lines.end(),
                                 [&](const position::Line& x) { return base::EqualFold(x.Name, line); });
        if (!known) l.Lines.push_back({line, base::ToUpper(q.Section)});
      }
      // Pairs carry a line each, and an empty line takes the account off the map. The account list
      // further down gives one line to several accounts and runs second, so it wins when an
      // account is in both.
      for (const auto& p : q.Pairs) {
        std::string acct = base::Trim(p.Account), to = base::Trim(p.Line);
        if (acct.empty()) continue;
        if (to.empty()) l.Map.erase(acct);
        else l.Map[acct] = to;
      }
      if (std::string accts = base::Trim(q.Account); !accts.empty()) {
        // With the accounts "1000, 1010" and the line "Bank" both go to Bank; with an empty line
        // both are unmapped. Blank parts, such as the one after a trailing comma, are skipped.
        for (const auto& part : base::Split(accts, ",")) {
          std::string acct = base::Trim(part);
          if (acct.empty()) continue;
          if (line.empty()) l.Map.erase(acct);
          else l.Map[acct] = line;
        }
      }
      // Runs after all the edits, so that it sees the finished map and lines; its warnings go into
      // the answer.
      warnings = position::Normalise(l);
      return {};
    }));
    return Json{{"ok", true}, {"warnings", warningsJson(warnings)}};
  });

  reg("position/accounts", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    auto st = TRY(call.client->Store());
    posSettings s(*st);
    position::Layout l = TRY(layoutOrNew(call, s, q.Database));
    auto balances = TRY(balancesNow(call, q.Database));
    auto suggestions = position::Suggest(&l, balances);
    Json rows = Json::array();
    int unmapped = 0, unmappedLive = 0;
    std::set<std::string> inLedger;
    for (const auto& b : balances) {
      inLedger.insert(b.Account);
      Json row{{"account", b.Account}, {"name", b.Name}, {"type", b.TypeID}, {"balance", b.Amount}};
      auto m = l.Map.find(b.Account);
      row["line"] = m == l.Map.end() ? std::string() : m->second;
      if (m == l.Map.end()) {
        unmapped++;
        // Less than half a cent either way counts as zero, so rounding residue such as 0.004 is
        // not reported as live while 0.01 is. Such an account still counts in unmapped.
        if (b.Amount > 0.005 || b.Amount < -0.005) unmappedLive++;
        if (auto sg = suggestions.find(b.Account); sg != suggestions.end()) {
          if (!sg->second.Line.empty()) row["suggest"] = sg->second.Line;
          if (!sg->second.Reason.empty()) row["reason"] = sg->second.Reason;
        }
      }
      rows.push_back(std::move(row));
    }
    std::vector<std::string> gone;
    // Accounts on the map that today's balances no longer contain; they have no row above, so the
    // page can show them only from this list.
    for (const auto& [acct, _] : l.Map)
      if (!inLedger.count(acct)) gone.push_back(acct);
    return Json{{"accounts", rows.empty() ? Json(nullptr) : rows},
                {"lines", l.Lines.empty() ? Json(nullptr) : Json(l.Lines)},
                {"unmapped", unmapped},
                {"unmappedLive", unmappedLive},
                {"gone", gone.empty() ? Json(nullptr) : Json(gone)}};
  });

  reg("position/logo", [this](Request& r) -> Result<Json> {
    posReq q;
    posCall call = TRY(posClient(r, q));
    // The logo is the company's branding, kept by whoever may change that.
    TRY(canBrand());
    // An empty logo skips both checks and is stored as it is, replacing the earlier one. The limit
    // is on the length of the text as sent: 700000 characters pass and 700001 do not.
    if (!q.Logo.empty()) {
      if (!logo::Parse(q.Logo)) return base::Fail("use a PNG or JPG picture");
      if (q.Logo.size() > 700000) return base::Fail("the picture is too large - use one under 500 KB");
    }
    TRY(call.client->SetSettings(call.ctx, {{brand::LogoKey(q.Database), q.Logo}}));
    return Json{{"ok", true}};
  });
}

}  // namespace lumeo::server
