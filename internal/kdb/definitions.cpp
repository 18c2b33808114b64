// The totals inserts of the first script have one shape per statement:
//   SELECT '<code>', t, l, <c | number> FROM (VALUES ('TOT','LINE'[,coef]),...) v(t,l[,c])
// They are found by a small scanner rather than a regular expression: the text is the program's
// own, and the scan stays linear whatever its length.
#include "kdb/definitions.h"

#include <cstdlib>
#include <optional>

#include "base/strings.h"
#include "kdb/install.h"

namespace lumeo::kdb {

namespace {

bool word(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A scanner over s from position i; each step either matches and moves on, or fails and leaves i.
struct scan {
  std::string_view s;
  size_t i;
  bool lit(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  std::optional<std::string_view> run(bool (*pred)(char)) {
    size_t b = i;
    while (i < s.size() && pred(s[i])) i++;
    if (i == b) return std::nullopt;
    return s.substr(b, i - b);
  }
  // -?\d+
  std::optional<std::string_view> number() {
    size_t b = i;
    if (i < s.size() && s[i] == '-') i++;
    if (!run(digit)) {
      i = b;
      return std::nullopt;
    }
    return s.substr(b, i - b);
  }
};

// The end of a block's value rows: the first ") v(t,l)" or ") v(t,l,c)" from p; npos when none.
size_t rowsEnd(std::string_view s, size_t p) {
  for (;; p++) {
    p = s.find(") v(t,l", p);
    if (p == std::string_view::npos) return p;
    std::string_view rest = s.substr(p + 7);
    if (rest.starts_with(")") || rest.starts_with(",c)")) return p;
  }
}

void readRows(std::string_view rows, double coef, std::map<std::string, std::map<std::string, double>>& out) {
  for (size_t p = 0; (p = rows.find("('", p)) != std::string_view::npos;) {
    scan sc{rows, p + 2};
    auto total = sc.run(word);
    if (total && sc.lit("','")) {
      if (auto line = sc.run(word); line && sc.lit("'")) {
        double c = coef;
        bool ok = true;
        if (sc.lit(",")) {
          auto n = sc.number();
          ok = n.has_value();
          if (ok) c = std::strtod(std::string(*n).c_str(), nullptr);
        }
        if (ok && sc.lit(")")) {
          out[std::string(*total)][std::string(*line)] = c;
          p = sc.i;
          continue;
        }
      }
    }
    p++;
  }
}

}  // namespace

Totals defaultTotalsOf(std::string_view s, std::string_view statement) {
  Totals out;
  for (size_t p = 0; (p = s.find("SELECT '", p)) != std::string_view::npos; p++) {
    scan sc{s, p + 8};
    auto code = sc.run(word);
    if (!code || !sc.lit("', t, l, ")) continue;
    std::optional<double> coef;
    if (sc.lit("c")) {
      coef = 0;  // every row carries its own
    } else if (auto n = sc.number()) {
      coef = std::strtod(std::string(*n).c_str(), nullptr);
    }
    if (!coef || !sc.lit(" FROM (VALUES")) continue;
    size_t end = rowsEnd(s, sc.i);
    if (end == std::string_view::npos) break;
    if (base::EqualFold(*code, statement)) readRows(s.substr(sc.i, end - sc.i), *coef, out);
    p = end;
  }
  return out;
}

Totals DefaultTotals(std::string_view statement) {
  auto text = CarriedScript(kScriptV2);
  if (!text) return {};
  return defaultTotalsOf(*text, statement);
}

}  // namespace lumeo::kdb
