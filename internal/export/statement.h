// The documents of a financial statement: the executive PDF, and a worksheet in which every amount
// is a number, section and total lines are banded and the column headings repeat on every page.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "export/styles.h"
#include "stmt/stmt.h"
#include "xlsx/workbook.h"

namespace lumeo::export_ {

// The statement as an executive PDF (landscape above four columns).
base::Result<std::string> StatementPDF(const stmt::Statement& s);

// A workbook whose only sheet, "Statement", holds the statement.
base::Result<std::string> StatementXLSX(const stmt::Statement& s);

// Where a statement landed on a sheet: the first free row below it (1-based) and the sheet row of
// each line code that carries amounts.
struct StatementRows {
  int next = 0;
  std::map<std::string, int> lines;
};

// Writes the statement into an existing sheet of an open workbook.
base::Result<StatementRows> WriteStatementSheet(xlsx::Workbook& wb, std::string_view sheet,
                                                const Styles& st, const stmt::Statement& s);

}  // namespace lumeo::export_
