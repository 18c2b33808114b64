/*
 * Finds report lines for ledger accounts that a layout does not map yet. Suggest proposes a line
 * from the accounts already mapped; PlaceNew picks out the accounts missing from the stored seen
 * list, writes their suggestions into the Map and Pending of the layout it is given, and records
 * them as seen. It does not save the layout itself but reports through Changed that it was
 * altered. ApplyPlacement repeats the result on another copy of the layout, and PendingList joins
 * the run's accounts with earlier unconfirmed ones for display.
 */
#include <algorithm>
#include <set>

#include "base/strings.h"
#include "position/position.h"

namespace lumeo::position {

using base::ToLower;
using base::ToUpper;

// Searched in this order, which is also the order of preference when a name names two.
const std::vector<std::string_view> countryWords = {
    "Botswana", "Zambia", "Rwanda", "Nigeria", "Dubai",  "Mauritius", "America",      "Kenya", "Tanzania", "Malawi",
    "Mozambique", "Namibia", "Uganda", "Ghana", "China", "UK",        "South Africa", "SA",    "Zimbabwe"};

namespace {

constexpr std::string_view kIncomeReason = "income/expense - same line as the other income and expense accounts";
constexpr uint64_t kMaxDigits = uint64_t(1) << 40;  // reading a code's digits stops past this
// A nearest neighbour this far away or farther gives no suggestion.
constexpr uint64_t kMaxDistance = uint64_t(1) << 30;

// Plain ASCII letters; digits, blanks and punctuation all end a word for findWord.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isProfitType(int type) { return type == 4 || type == 5; }

// Where the word stands in s on its own (no letter right before or after), from pos on, without
// regard to case; npos when nowhere.
size_t findWord(const std::string& upper, const std::string& word, size_t pos = 0) {
  // Both texts must be in upper case already, as the search itself compares exactly.
  while (pos <= upper.size()) {
    size_t at = upper.find(word, pos);
    if (at == std::string::npos) return at;
    size_t end = at + word.size();
    if ((at == 0 || !isLetter(upper[at - 1])) && (end >= upper.size() || !isLetter(upper[end]))) return at;
    // A hit inside a longer word is passed over by one character: for SA in "USAGE SA" the hit at
    // 1 is rejected and the one at 6 is returned.
    pos = at + 1;
  }
  return std::string::npos;
}

// s with every stand-alone occurrence of word (any case) replaced by with.
std::string replaceWord(const std::string& s, std::string_view word, std::string_view with) {
  // Positions found in the upper-case copy are used to cut s, so the two must have the same
  // length.
  std::string upper = ToUpper(s), w = ToUpper(word), out;
  size_t from = 0;
  for (size_t at = findWord(upper, w); at != std::string::npos; at = findWord(upper, w, from)) {
    out.append(s, from, at - from);
    out += with;
    // The search goes on behind the replaced word in the original text, so inserted text is never
    // searched again.
    from = at + w.size();
  }
  out.append(s, from);
  return out;
}

// The spellings of a currency that a line of its own may use: the code itself first.
std::vector<std::string> spellingsFirst(const std::string& code) {
  std::vector<std::string> out = {code};
  for (std::string_view w : currencySpellings(code))
    if (w != code) out.emplace_back(w);
  return out;
}

// The line of the layout named like the neighbour's line but for the account's currency, or empty.
std::string sisterLine(const Layout& l, const std::string& line, const std::string& lineCur,
                       const std::string& accCur) {
  std::map<std::string, std::string> byLower;
  // Of line names that differ in case alone, the first in the layout is kept.
  for (const Line& x : l.Lines) byLower.try_emplace(ToLower(x.Name), x.Name);
  for (const std::string& to : spellingsFirst(accCur)) {
    std::string name = line;
    // Each spelling of the old currency is replaced, whichever one the line uses. With USD to EUR,
    // "Bank USD" is looked up as "Bank EUR" first and then under the other spellings of EUR.
    for (std::string_view from : currencySpellings(lineCur)) name = replaceWord(name, from, to);
    if (auto it = byLower.find(ToLower(name)); it != byLower.end()) return it->second;
  }
  return {};
}

}  // namespace

std::string countryOf(std::string_view name) {
  std::string upper = ToUpper(name);
  for (std::string_view w : countryWords) {
    // The order of the list decides, not the order in the name: "Kenya Zambia" gives Zambia.
    if (findWord(upper, ToUpper(w)) == std::string::npos) continue;
    return w == "SA" ? "South Africa" : std::string(w);
  }
  return {};
}

uint64_t numDist(std::string_view a, std::string_view b) {
  auto number = [](std::string_view s) {
    uint64_t n = 0;
    for (char c : s) {
      // Separators and letters are skipped, so 1200-010 and 1200-025 become 1200010 and 1200025, a
      // distance of 15.
      if (c < '0' || c > '9') continue;
      n = n * 10 + uint64_t(c - '0');
      // Stopping here keeps a very long code from overflowing the 64 bits; its remaining digits do
      // not count.
      if (n > kMaxDigits) break;
    }
    return n;
  };
  uint64_t x = number(a), y = number(b);
  // The values are unsigned, so the smaller has to be taken from the larger.
  return x > y ? x - y : y - x;
}

std::map<std::string, Suggestion> Suggest(const Layout* l, const std::vector<Balance>& balances) {
  std::map<std::string, Suggestion> out;
  if (!l) return out;
  std::map<std::string, std::string> names;
  std::map<std::string, int> types;
  for (const Balance& b : balances) {
    // If an account has several balance rows, the name and type of the last one stand.
    names[b.Account] = b.Name;
    types[b.Account] = b.TypeID;
  }
  std::vector<std::string> mapped;
  mapped.reserve(l->Map.size());
  for (const auto& [code, line] : l->Map) mapped.push_back(code);  // the map keeps plain text order

  // The line most mapped income and expense accounts sit on; ties go to the first line name.
  std::map<std::string, int> profitCount;
  for (const auto& [code, line] : l->Map) {
    auto t = types.find(code);
    if (t != types.end() && isProfitType(t->second)) profitCount[line]++;
  }
  std::string majority;
  int most = 0;
  for (const auto& [line, n] : profitCount)
    if (n > most) most = n, majority = line;

  for (const Balance& b : balances) {
    const std::string& code = b.Account;
    if (l->Map.contains(code)) continue;
    // While no income or expense account is mapped there is no majority line, and the account goes
    // through the search by series below like any other.
    if (isProfitType(b.TypeID) && !majority.empty()) {
      out[code] = Suggestion{majority, std::string(kIncomeReason)};
      continue;
    }

    // The nearest mapped code of the same series, among the codes on either side of where this
    // one would stand.
    long at = long(std::lower_bound(mapped.begin(), mapped.end(), code) - mapped.begin());
    const std::string* near = nullptr;
    uint64_t best = 0;
    // The direct neighbours are tried first, the lower one before the upper, and a later candidate
    // must be strictly nearer. For 1200-015 between 1200-010 and 1200-020 both distances are 5, so
    // 1200-010 wins.
    for (long i : {at - 1, at, at - 2, at + 1}) {
      if (i < 0 || i >= long(mapped.size())) continue;
      const std::string& m = mapped[size_t(i)];
      // Both codes need at least four characters, and the first four must agree; otherwise they
      // are not of one series.
      if (m.size() <= 3 || code.size() <= 3 || m.compare(0, 4, code, 0, 4) != 0) continue;
      uint64_t d = numDist(code, m);
      if (!near || d < best) near = &m, best = d;
    }
    if (!near || best >= kMaxDistance) continue;

    std::string line = l->Map.at(*near);
    std::string accCur = currencyOf(b.Name), lineCur = currencyOf(line);
    bool switched = false;
    // A switch needs a currency named on both sides; when either name has none, the neighbour's
    // line is taken as it is.
    if (!accCur.empty() && !lineCur.empty() && accCur != lineCur) {
      if (std::string sister = sisterLine(*l, line, lineCur, accCur); !sister.empty()) {
        line = sister;
        switched = true;
      }
    }
    auto nearName = names.find(*near);
    std::string reason = "same series as " + *near + " " + (nearName == names.end() ? "" : nearName->second);
    if (switched) {
      reason += ", switched to the " + accCur + " line";
    } else if (!accCur.empty() && !lineCur.empty() && accCur != lineCur) {
      reason += " - CHECK: account is " + accCur + " but the line is " + lineCur;
    }
    // Read after a possible switch, so the country compared is that of the line finally proposed.
    std::string accCountry = countryOf(b.Name), lineCountry = countryOf(line);
    // When both names give a country, a difference is remarked. When the line gives none, the
    // remark is made for bank lines alone, and not for a Zimbabwe account.
    if (!accCountry.empty() && !lineCountry.empty()) {
      if (accCountry != lineCountry)
        reason += " - CHECK: account is " + accCountry + " but the line is " + lineCountry + " (add a " + accCountry +
                  " line?)";
    } else if (!accCountry.empty() && base::ContainsFold(line, "bank") && accCountry != "Zimbabwe") {
      reason += " - CHECK: account is " + accCountry;
    }
    out[code] = Suggestion{std::move(line), std::move(reason)};
  }
  return out;
}

namespace {

// The seen list's text: valid when it is stored and parses.
std::optional<seenList> parseSeen(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto j = base::ParseJson(text);
  seenList list;
  if (!j || !j->is_object() || !base::FromJson(*j, list)) return std::nullopt;
  return list;
}

}  // namespace

base::Result<Placement> PlaceNew(const base::Ctx& ctx, Settings& s, Layout& l, const std::vector<Balance>& balances) {
  Placement p;
  const std::string key = SeenKey(l.Database);
  std::set<std::string> seen;
  bool valid = false;
  {
    // GetSettings works by prefix and may return other keys too, hence the exact lookup that
    // follows. A failed read returns before the layout is touched.
    std::map<std::string, std::string> all = TRY_WRAP(s.GetSettings(ctx, key), "could not read the accounts seen before");
    auto it = all.find(key);
    if (auto list = parseSeen(it == all.end() ? std::string() : it->second)) {
      valid = true;
      seen.insert(list->Accounts.begin(), list->Accounts.end());
    }
  }

  std::map<std::string, std::string> names;
  std::vector<std::string> fresh;
  for (const Balance& b : balances) {
    names[b.Account] = b.Name;
    // insert reports true the first time a code is met, so an account with several balance rows is
    // listed once. It also adds the code to the set that is stored at the end.
    if (seen.insert(b.Account).second) fresh.push_back(b.Account);
  }
  std::sort(fresh.begin(), fresh.end());

  // Without a valid seen list every account would look new, so nothing is placed or reported.
  if (valid && !fresh.empty()) {
    // Worked out once, before the loop changes the map, so one new account's placement does not
    // influence another's.
    std::map<std::string, Suggestion> sug = Suggest(&l, balances);
    for (const std::string& code : fresh) {
      NewAcc a;
      a.Account = code;
      a.Name = names[code];
      a.New = true;
      // An account mapped before it was first seen is reported with its line but not marked
      // pending.
      if (auto m = l.Map.find(code); m != l.Map.end()) {
        a.Line = m->second;
        a.Reason = "already mapped";
      } else if (auto it = sug.find(code); it != sug.end() && !it->second.Line.empty()) {
        l.Map[code] = it->second.Line;
        l.Pending[code] = it->second.Line;
        a.Line = it->second.Line;
        a.Reason = it->second.Reason;
        p.Changed = true;
      }
      // An account without a suggestion is reported too, with an empty line.
      p.Accounts.push_back(std::move(a));
    }
  }

  if (!valid || !fresh.empty()) {
    // Merged with the accounts another run recorded meanwhile: the list only grows. Not fatal:
    // the next run then finds the same accounts new again.
    (void)UpdateSetting(ctx, s, key, "the accounts seen", [&](const std::string& text) -> base::Result<std::optional<std::string>> {
      // The callback can run several times when others write in between, so each try starts from a
      // fresh copy of seen and adds what is stored at that moment. A damaged text adds nothing and
      // is replaced.
      std::set<std::string> all = seen;
      if (auto list = parseSeen(text)) all.insert(list->Accounts.begin(), list->Accounts.end());
      base::Json j = seenList{base::Time::Now(), std::vector<std::string>(all.begin(), all.end())};
      return std::optional<std::string>(base::DumpJson(j));
    });
  }
  return p;
}

bool ApplyPlacement(Layout& l, const Placement& p) {
  bool changed = false;
  for (const NewAcc& a : p.Accounts) {
    // The text must match the reason PlaceNew sets, as that is how accounts it found mapped are
    // told from those it placed. An account this copy maps already keeps its line.
    if (!a.New || a.Line.empty() || a.Reason == "already mapped" || l.Map.contains(a.Account)) continue;
    l.Map[a.Account] = a.Line;
    l.Pending[a.Account] = a.Line;
    changed = true;
  }
  return changed;
}

std::vector<NewAcc> PendingList(const Layout& l, const std::vector<NewAcc>& fresh,
                                const std::map<std::string, std::string>& names) {
  std::vector<NewAcc> out = fresh;
  std::set<std::string> listed;
  // PlaceNew has put this run's placements into Pending as well; without this set they would be
  // listed twice.
  for (const NewAcc& a : fresh) listed.insert(a.Account);
  for (const auto& [code, line] : l.Pending) {
    if (listed.contains(code)) continue;
    auto n = names.find(code);
    out.push_back(NewAcc{code, n == names.end() ? "" : n->second, line, "placed automatically", false});
  }
  return out;
}

}  // namespace lumeo::position
