// Running script files through a connection: the loader behind sampleload, also used by tests.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "odbc_runner.h"

namespace lumeo::sampledata {

struct LoadRequest {
  ConnectInfo info;
  std::vector<std::string> files;
  std::map<std::string, std::string> vars;  // $(NAME) in the scripts
  bool check = false;  // print what comes back, and fail on check rows that are not OK
  bool quiet = false;
  // Creates the databases of the sample scripts with this collation (COLLATE at their CREATE
  // DATABASE); empty: the server's.
  std::string collation;
};

// What the rows of a check script said.
struct CheckTally {
  int passed = 0, failed = 0;
};

// Adds up the rows of result sets that have a Result column; prints every set to out.
CheckTally TallyChecks(const std::vector<ResultSet>& sets, std::ostream& out);

// A batch of a sample script with its line "CREATE DATABASE [x];" given the collation; a batch
// without that line as it is.
std::string WithCollation(const std::string& batch, const std::string& collation);

// Runs every file; the exit code (0, or 1 when a check failed), or the first error with its file
// and line.
base::Result<int> Load(const LoadRequest& req, std::ostream& out, std::ostream& progress);

}  // namespace lumeo::sampledata
