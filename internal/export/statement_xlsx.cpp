#include "export/statement.h"

namespace lumeo::export_ {

base::Result<std::string> StatementXLSX(const stmt::Statement&) {
  return base::Err("the statement workbook is not available in this build");
}

base::Result<StatementRows> WriteStatementSheet(xlsx::Workbook&, std::string_view, const Styles&,
                                                const stmt::Statement&) {
  return base::Err("the statement workbook is not available in this build");
}

}  // namespace lumeo::export_
