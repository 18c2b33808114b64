#include "export/statement.h"

namespace lumeo::export_ {

base::Result<std::string> StatementPDF(const stmt::Statement&) {
  return base::Err("the statement PDF is not available in this build");
}

}  // namespace lumeo::export_
