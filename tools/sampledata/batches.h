// T-SQL scripts as SQL Server's own tools read them: batches separated by lines that hold only
// "GO" (in any letter case, optionally with a repeat count).
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"

namespace lumeo::sampledata {

struct Batch {
  std::string sql;
  int line = 0;     // the script line the batch starts on, from 1
  int repeat = 1;   // "GO 3" runs the batch three times
};

// Replaces every $(NAME) by its value, as sqlcmd's scripting variables do; a variable the script
// uses but nobody set is an error.
base::Result<std::string> SubstituteVariables(const std::string& sql, const std::map<std::string, std::string>& vars);

class BatchReader {
 public:
  explicit BatchReader(std::istream& in) : in_(in) {}
  // The next batch that holds more than blanks, nothing at the end of the script, or an error for
  // a separator line that cannot be read.
  base::Result<std::optional<Batch>> Next();

 private:
  std::istream& in_;
  int line_ = 0;
};

}  // namespace lumeo::sampledata
