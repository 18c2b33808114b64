// The statement definitions as the program carries them: the default totals of each statement,
// read from the text of the first install script, without the database. Consolidation uses them
// to add totals up again after eliminations.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace lumeo::kdb {

// Total code -> fed line code -> coefficient.
using Totals = std::map<std::string, std::map<std::string, double>>;

// The default totals of one statement (code compared without regard to letter case), as the
// carried first script inserts them; empty for a code it does not carry, or when the script
// cannot be read. Rows that later scripts or IT add are not included.
Totals DefaultTotals(std::string_view statement);

// DefaultTotals over a script's text.
Totals defaultTotalsOf(std::string_view script, std::string_view statement);

}  // namespace lumeo::kdb
