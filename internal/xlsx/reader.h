// Reading XLSX workbooks that users send back (mapping, schema-check and budget workbooks): the
// sheet names and the rows of one sheet as texts.
//
// Cells come back as the text they hold: shared and inline strings as written (rich-text runs
// joined, phonetic guides left out), numbers as the digits stored in the file (dates are numbers
// there), TRUE or FALSE for flags, the cached text of formulas; FirstCells also tells which cells
// are dates, percentages or formulas without a value. Rows are numbered as in the sheet:
// row i of the result is sheet row i + 1, with empty rows where the sheet has none; each row ends
// at its last cell that holds something, and the list ends at the last such row.
//
// The file is untrusted: what is unpacked, parsed and kept is capped (ReadLimits; every cell's copy
// of a shared text counts), DTDs and XML tokens over 1 MiB are refused, and every failure, memory
// running out included, is an error that says what is wrong, never a crash.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumeo::xlsx {

struct ReadLimits {
  size_t maxFileBytes = 100u << 20;      // the workbook file itself
  size_t maxPartBytes = 200u << 20;      // one part (sheet, string table) once unpacked
  size_t maxCellSlots = 5'000'000;       // cells kept, empty ones inside rows included
  size_t maxTextBytes = 128u << 20;      // text kept in cells and the string table
  size_t maxSharedStrings = 2'000'000;
};

using Row = std::vector<std::string>;

// What a cell holds beyond its text, for readers that want amounts and must not take a date, a
// percentage or a formula nobody calculated for one.
enum class CellKind : unsigned char {
  Plain,    // a text, a number shown as a number, a flag, an error
  Date,     // a number shown as a date or a time (its text is the serial number)
  Percent,  // a number shown as a percentage (its text is the fraction: 0.25 for 25%)
  NoValue,  // a formula saved without its value (its text is empty)
};
struct Cell {
  std::string text;
  CellKind kind = CellKind::Plain;
};
using CellRow = std::vector<Cell>;

class Book {
 public:
  // Opens a workbook from its bytes (which are copied) and reads its sheet list and strings.
  static base::Result<Book> Open(std::string_view bytes, ReadLimits limits = {});

  // Sheet names in workbook order.
  const std::vector<std::string>& Sheets() const;
  // Whether a sheet of that name exists (compared exactly, then in any letter case).
  bool Has(std::string_view sheet) const;
  // The rows of a sheet; "the workbook has no sheet \"...\"" when it is missing.
  base::Result<std::vector<Row>> Rows(std::string_view sheet) const;
  // The rows of the first sheet.
  base::Result<std::vector<Row>> FirstRows() const;
  // The rows of the first sheet with what each cell holds; a formula without a value counts as a
  // cell that holds something.
  base::Result<std::vector<CellRow>> FirstCells() const;

  struct State;

 private:
  static base::Result<Book> open(std::string_view bytes, ReadLimits limits);
  base::Result<std::vector<CellRow>> cells(std::string_view sheet) const;
  std::shared_ptr<State> s_;
};

}  // namespace lumeo::xlsx
