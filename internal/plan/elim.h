// Consolidation: a statement with one column per company and the consolidated total, with the
// intercompany amounts taken out. Pure calculation over a statement the engine computed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "stmt/stmt.h"

namespace lumeo::plan {

// The ticked intercompany accounts: company database (upper case) -> its ticked account codes.
// One value for the whole program database.
using IC = std::map<std::string, std::vector<std::string>>;

// The settings key of the ticks.
inline constexpr std::string_view kICKey = "IC.ACCOUNTS";

// One amount taken out of the group figure.
struct ICLine {
  std::string Company;  // the company column's name
  std::string DB;       // the company column's key
  std::string Account, Name, Line;
  double Amount = 0;  // as the statement shows it in that company's column
};
LUMEO_JSON(ICLine, LUMEO_FIELD("company", Company), LUMEO_FIELD("db", DB), LUMEO_FIELD("account", Account),
           LUMEO_FIELD("name", Name), LUMEO_FIELD("line", Line), LUMEO_FIELD("amount", Amount))

struct ElimResult {
  std::vector<ICLine> Lines;  // by account code, then company name
  double Imbalance = 0;       // the eliminations' net effect on the check line, to cents
  std::string CheckLine;      // empty for a statement without one
  int Ticked = 0;             // ticked accounts over every company of the ticks
};
LUMEO_JSON(ElimResult, LUMEO_FIELD("lines", Lines), LUMEO_FIELD("imbalance", Imbalance),
           LUMEO_FIELD("checkLine", CheckLine), LUMEO_FIELD("ticked", Ticked))

// Keys and names of the two columns added after the statement's own.
inline constexpr std::string_view kElimKey = "~ELIM", kAfterKey = "~AFTER";

// The line whose eliminations must net to nothing: NA, PAT or PFY; empty for another code (any
// letter case).
std::string CheckLineOf(std::string_view statement);

// Total-line code -> fed line code -> coefficient.
using TotalFormulas = std::map<std::string, std::map<std::string, double>>;

// Takes the ticked accounts' amounts of each company column out of the group figure: appends the
// columns "Eliminations" and "After eliminations" and their values to every row with values (but
// category rows), re-adding lines and totals by the formulas, and lists what was taken out. A
// statement without a total column (companies in different home currencies) gets no columns and
// no imbalance, only the list and a note in its warning: nothing adds amounts of two currencies.
ElimResult Eliminate(stmt::Statement& s, const IC& ticks, const TotalFormulas& totals);

}  // namespace lumeo::plan
