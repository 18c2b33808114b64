#include "base/strings.h"
#include "position/position.h"

namespace lumeo::position {

// ZIG is how the ledgers write the Zimbabwe Gold; ZWG is its international code. Both are read.
const std::vector<std::string_view> currencyPattern = {"USD", "ZAR", "ZWG", "ZIG", "ZWL", "BWP", "ZMW",
                                                       "EUR", "EURO", "MKW", "RWF", "NGN", "GBP", "KES",
                                                       "TZS", "MZN", "NAD", "CNY", "AED"};

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The one code a currency word stands for.
std::string_view canonical(std::string_view word) {
  if (word == "EURO") return "EUR";
  if (word == "ZWG") return "ZIG";
  return word;
}

}  // namespace

std::vector<std::string_view> currencySpellings(std::string_view code) {
  std::string c = base::ToUpper(code);
  std::vector<std::string_view> out;
  for (std::string_view w : currencyPattern)
    if (canonical(w) == canonical(c)) out.push_back(w);
  return out;
}

// A word counts only with no letter right before or after it, and a match takes the separators on
// both sides with it: in "Bank USD ZAR" the blank between the words belongs to USD, so ZAR is not
// a word of its own there and USD is the currency.
std::string currencyOf(std::string_view name) {
  std::string s = base::ToUpper(name);
  std::string_view last;
  size_t i = 0;
  while (i < s.size()) {
    // A match starts at the text's start or at one separator before the word.
    size_t wordAt;
    if (i == 0 && isLetter(s[0])) wordAt = 0;
    else if (!isLetter(s[i])) wordAt = i + 1;
    else {
      i++;
      continue;
    }
    std::string_view found;
    for (std::string_view w : currencyPattern) {
      if (s.compare(wordAt, w.size(), w) != 0) continue;
      size_t after = wordAt + w.size();
      if (after < s.size() && isLetter(s[after])) continue;
      found = w;
      break;
    }
    if (found.empty()) {
      i++;
      continue;
    }
    last = found;
    size_t after = wordAt + found.size();
    i = after < s.size() ? after + 1 : after;
  }
  return std::string(canonical(last));
}

}  // namespace lumeo::position
