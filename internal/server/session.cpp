// The session of the desktop server and the company checks of every report route.
#include "base/strings.h"
#include "server/app.h"
#include "store/store.h"

namespace lumeo::server {

namespace {

// Holds the signed-in session and decides which company databases it may use. allowed() turns the
// session into an error, no limit (an empty optional) or a set of database names, and the other
// checks build on that answer. A choice is text: company or database names, ALL, or G: with a
// group name, joined by separators. sanitizeCompany narrows it to what the user may open,
// oneCompany and choiceDatabases resolve the result to databases, and choiceWithin only tells
// whether a choice stays inside a limit.
constexpr std::string_view kSignInFirst = "sign in with your Klipboard username and password first (Connection screen)";
constexpr std::string_view kChooseOne = "choose one company";

// The items of a company choice: separated by ";" or ",", runs of separators as one, empty items
// dropped.
std::vector<std::string> choiceItems(std::string_view choice) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    std::string t = base::Trim(cur);
    if (!t.empty()) out.push_back(t);
    cur.clear();
  };
  for (char ch : choice) {
    if (ch == ';' || ch == ',') flush();
    else cur += ch;
  }
  // The last item has no separator after it and is stored here; "A; B" gives "A" and "B".
  flush();
  return out;
}

}  // namespace

std::map<std::string, std::string> companyLookup(const std::vector<kdb::Company>& companies) {
  std::map<std::string, std::string> out;
  for (const kdb::Company& co : companies) out[store::UpperName(co.Name)] = co.DB;
  // Database names are entered second and win a clash: if one company is called X and another has
  // the database X, the key X leads to the database X.
  for (const kdb::Company& co : companies) out[store::UpperName(co.DB)] = co.DB;
  return out;
}

bool App::authRequired(const base::Ctx& ctx, Client& c) {
  if (!c.Hosted) {
    // Only a server that answers that the own database is missing needs no sign-in.
    auto row = c.M.QueryRow(ctx, "SELECT DB_ID('VORAReports')");
    // A failed query does not count as a missing database; it falls through to the setting.
    if (row && (*row)[0].IsNull()) return false;
  }
  auto values = c.Settings(ctx, "Auth.Required");
  // Unreadable settings mean that sign-in is required, as does a missing entry; only the exact
  // value "0" turns it off.
  if (!values) return true;
  auto it = values->find("Auth.Required");
  return it == values->end() || it->second != "0";
}

// An administrator of the server gets a session at once, before the setting is looked at. If
// neither case holds, s stays empty and replaces any earlier session, and allowed() then asks for
// a sign-in.
void App::startSession(const base::Ctx& ctx, Client& c) {
  std::optional<Session> s;
  if (c.IsSysadmin(ctx)) s = Session{"SQL administrator (" + c.Server.Login + ")", true, std::nullopt, {}};
  else if (!authRequired(ctx, c)) s = Session{c.Server.Login, false, std::nullopt, {}};
  setSession(std::move(s));
}

std::optional<Session> App::session() {
  std::lock_guard lock(mu_);
  return sess_;
}

// An empty optional and an empty set are opposites: the first sets no limit, the second opens no
// company. Callers must test the optional before they look into the set, whose names have to be in
// the form UpperName gives.
Result<std::optional<std::set<std::string>>> App::allowed() {
  std::optional<Session> s = session();
  if (!s) return base::Err(std::string(kSignInFirst));
  if (s->Admin || !s->Allowed) return std::optional<std::set<std::string>>();
  return s->Allowed;
}

Status App::checkDB(std::string_view db) {
  auto set = TRY(allowed());
  if (!set) return {};
  if (set->contains(store::UpperName(base::Trim(db)))) return {};
  return base::Fail("you are not a Klipboard user in {} - ask your Klipboard administrator to add you", db);
}

Result<std::string> App::knownCompany(const base::Ctx& ctx, Client& c, std::string_view db) {
  std::string name = base::Trim(db);
  if (name.empty()) return base::Err("choose the company");
  TRY(checkCompanyName("company", name));
  TRY(checkDB(name));
  // The permission check above comes first, so a limited user is told about the missing right
  // whether or not the database exists. The result is the server's own spelling, not the caller's.
  for (const kdb::Company& co : TRY(c.Companies(ctx)))
    if (store::EqualFoldName(co.DB, name)) return co.DB;
  return base::Fail("{} is not a company database of this server (Connection screen)", name);
}

Result<std::string> App::sanitizeCompany(const base::Ctx& ctx, Client& c, std::string_view choice) {
  auto set = TRY(allowed());
  // Without a limit the choice goes back unresolved, so callers must still expect ALL, G: items
  // and unknown names in it.
  if (!set) return std::string(choice);
  std::vector<kdb::Company> companies = TRY(c.Companies(ctx));
  std::map<std::string, std::string> lookup = companyLookup(companies);
  auto isAllowed = [&](std::string_view db) { return set->contains(store::UpperName(db)); };

  std::vector<std::string> items = choiceItems(choice);
  if (items.empty()) items.push_back("ALL");
  std::vector<std::string> out;
  std::optional<std::vector<store::Group>> groups;
  for (const std::string& item : items) {
    std::string up = store::UpperName(item);
    if (up == "ALL") {
      // Companies that are not open are left out silently here and for groups, while one named
      // directly is an error. With A and B open out of A, B and C, "ALL" becomes "A;B" but "C" is
      // refused.
      for (const kdb::Company& co : companies)
        if (isAllowed(co.DB)) out.push_back(co.DB);
    } else if (up.starts_with("G:")) {
      // Groups are read once, at the first G: item, and not at all for choices without one.
      if (!groups) groups = TRY(c.Groups(ctx, "company"));
      std::string name = item.substr(2);
      for (const store::Group& g : *groups) {
        if (!store::EqualFoldName(g.Name, name)) continue;
        auto it = lookup.find(store::UpperName(g.Member));
        if (it != lookup.end() && isAllowed(it->second)) out.push_back(it->second);
      }
    } else {
      auto it = lookup.find(up);
      // A name the server does not list is tested as it was typed, so it passes only if the set
      // itself holds it.
      std::string db = it != lookup.end() ? it->second : item;
      if (!isAllowed(db)) return base::Fail("you are not a Klipboard user in {}", item);
      out.push_back(db);
    }
  }
  if (out.empty()) return base::Err("none of the chosen companies are open to your Klipboard user");
  return base::Join(out, ";");
}

Result<std::string> App::oneCompany(const base::Ctx& ctx, Client& c, std::string_view choice) {
  // Narrowing comes first, so "ALL" from a user with a single open company has become that one
  // database and is accepted below.
  std::string one = base::Trim(TRY(sanitizeCompany(ctx, c, choice)));
  // Every company, a group or a list stays a choice of several for a user who may open them all.
  std::string up = store::UpperName(one);
  if (one.empty() || one.find_first_of(";,") != std::string::npos || up == "ALL" || up.starts_with("G:"))
    return base::Err(std::string(kChooseOne));
  // A company name, or a database in other letters, is the database of the company list; anything
  // else names no company here and would only store settings that nothing reads.
  std::map<std::string, std::string> lookup = companyLookup(TRY(c.Companies(ctx)));
  auto it = lookup.find(up);
  if (it == lookup.end()) return base::Err(std::string(kChooseOne));
  // The check is made on the database the lookup gave, which can differ from the text when a
  // company name was chosen.
  TRY(checkDB(it->second));
  return it->second;
}

Result<std::optional<std::set<std::string>>> App::openCompanies() {
  // A successful needAdmin() means no limit, whatever set the session carries.
  if (needAdmin()) return std::optional<std::set<std::string>>();
  return allowed();
}

bool opens(const std::optional<std::set<std::string>>& open, std::string_view db) {
  return !open || open->contains(store::UpperName(base::Trim(db)));
}

bool choiceWithin(std::string_view choice, const std::vector<kdb::Company>& companies,
                  const std::vector<store::Group>& groups, const std::optional<std::set<std::string>>& open) {
  if (!open) return true;
  std::map<std::string, std::string> lookup = companyLookup(companies);
  // Resolves a company name to its database before the test; a name not in the list is tested as
  // written.
  auto member = [&](std::string_view name) {
    auto it = lookup.find(store::UpperName(base::Trim(name)));
    return opens(open, it == lookup.end() ? name : std::string_view(it->second));
  };
  std::vector<std::string> items = choiceItems(choice);
  if (items.empty()) items.push_back("ALL");
  for (const std::string& item : items) {
    std::string up = store::UpperName(item);
    if (up == "ALL") {
      // One closed company fails the whole choice here, where sanitizeCompany would drop it. An
      // empty choice counts as ALL and so meets the same test.
      for (const kdb::Company& co : companies)
        if (!opens(open, co.DB)) return false;
    } else if (up.starts_with("G:")) {
      for (const store::Group& g : groups)
        if (store::EqualFoldName(g.Name, item.substr(2)) && !member(g.Member)) return false;
    } else if (!member(item)) {
      return false;
    }
  }
  return true;
}

Result<std::vector<std::string>> App::choiceDatabases(const base::Ctx& ctx, Client& c, std::string_view choice) {
  std::string resolved = TRY(sanitizeCompany(ctx, c, choice));
  std::vector<kdb::Company> companies = TRY(c.Companies(ctx));
  std::map<std::string, std::string> lookup = companyLookup(companies);
  std::vector<std::string> out;
  std::set<std::string> seen;
  // Adds a database once, at its first mention: with companies A and B, "B;ALL" gives B, A.
  // Entries that are unknown or not open to the session are skipped without an error.
  auto add = [&](std::string_view entry) {
    auto it = lookup.find(store::UpperName(entry));
    if (it == lookup.end()) return;  // not a company of this server (a stale group member)
    if (!checkDB(it->second)) return;
    if (seen.insert(store::UpperName(it->second)).second) out.push_back(it->second);
  };
  std::optional<std::vector<store::Group>> groups;
  std::vector<std::string> items = choiceItems(resolved);
  // Only a user without a limit can arrive here with no items, since sanitizeCompany never returns
  // an empty list for a limited one.
  if (items.empty()) items.push_back("ALL");
  for (const std::string& item : items) {
    std::string up = store::UpperName(item);
    if (up == "ALL") {
      for (const kdb::Company& co : companies) add(co.DB);
    } else if (up.starts_with("G:")) {
      if (!groups) groups = TRY(c.Groups(ctx, "company"));
      for (const store::Group& g : *groups)
        if (store::EqualFoldName(g.Name, item.substr(2))) add(g.Member);
    } else {
      add(item);
    }
  }
  return out;
}

}  // namespace lumeo::server
