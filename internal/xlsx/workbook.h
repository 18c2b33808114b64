// Writing XLSX workbooks: a thin owner around a libxlsxwriter workbook that produces the file's
// bytes in memory. Cells, styles, pictures and page set-up are written with libxlsxwriter's own
// functions on the sheets and formats handed out here.
//
// A new workbook has one sheet, "Sheet1", as a new workbook of a spreadsheet program does; it can
// be renamed until something is written to it or another sheet is added (libxlsxwriter fixes a
// sheet's name when it is made).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <xlsxwriter.h>

#include "base/result.h"

namespace lumeo::xlsx {

struct WorkbookOptions {
  // Rows go to a temporary file as they are written, in order, instead of staying in memory;
  // strings are then written inline. For very large sheets.
  bool constantMemory = false;
};

class Workbook {
 public:
  static base::Result<std::unique_ptr<Workbook>> New(WorkbookOptions options = {});
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  lxw_workbook* raw() { return wb_; }

  // The sheet of that name (made now if it is the still unwritten first sheet), or null.
  lxw_worksheet* Sheet(std::string_view name);
  // A new sheet after the others. Refused for a name a workbook cannot hold (longer than 31
  // characters, one of []:*?/\ in it, or already used in any letter case).
  base::Result<lxw_worksheet*> AddSheet(std::string_view name);
  // Renames the first sheet while nothing has been written to it.
  base::Status RenameSheet(std::string_view from, std::string_view to);
  std::vector<std::string> SheetNames() const;

  lxw_format* AddFormat();

  // Writes the workbook and returns its bytes; the workbook is closed afterwards, on every path.
  base::Result<std::string> Bytes();

 private:
  Workbook() = default;
  void materialiseFirst();

  lxw_workbook* wb_ = nullptr;
  std::string dir_, path_;
  std::string pendingFirst_;  // name of the first sheet while it is not yet made
  bool firstMade_ = false;
  bool closed_ = false;
  std::vector<std::string> names_;
};

// Column letters of a 1-based column number: 1 -> A, 26 -> Z, 27 -> AA.
std::string ColumnName(int col);
// A cell reference of 1-based column and row: (4, 8) -> D8.
std::string CellName(int col, int row);

}  // namespace lumeo::xlsx
