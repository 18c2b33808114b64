// T-SQL parser: a batch of text to a syntax tree. Syntax errors are raised as SqlError 102
// "Incorrect syntax near '%s'." (and the like), before any statement of the batch runs.
#pragma once

#include <string_view>

#include "ast.h"

namespace sqlstandin::engine {

Batch Parse(std::string_view sql);
// Parses the declaration list of sp_executesql's @params ("@a int, @b nvarchar(50) OUTPUT").
std::vector<ProcParam> ParseParamList(std::string_view text);
// Parses a type name ("decimal(19,4)").
SqlType ParseTypeText(std::string_view text);

}  // namespace sqlstandin::engine
