// The strict company: books whose tables hold only the columns that the program is documented to
// read, nothing more (no surrogate keys of lines or documents), so that a read of any other column
// shows as an error in the tests instead of passing on the richer sample books.
#pragma once

#include <vector>

#include "books.h"
#include "script.h"

namespace lumeo::sampledata {

inline constexpr const char* kStrictDB = "paldbSTRICT";

// Turns a new company (one that takes after paldbDEMO1) into the strict company: its name and
// flags; like the extra companies it has no sister company.
void MakeStrict(Books& b);

// Drops from the tables every column the program does not read, with the keys and indexes that
// name them; the writer's values for a dropped column are left out of the inserts.
void StrictColumns(std::vector<Table>& tables);

}  // namespace lumeo::sampledata
