// The Klipboard tables of a sample company database and the T-SQL script that creates and fills
// them: CREATE DATABASE, CREATE TABLE, INSERT in batches of at most 1000 rows separated by "GO"
// lines, then the indexes. Nothing in it is particular to any one server.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/result.h"
#include "books.h"

namespace lumeo::sampledata {

struct Column {
  std::string name, type;
  bool nullable = true;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> key;                    // primary key columns
  std::vector<std::vector<std::string>> indexes;  // further indexes
  std::vector<std::string> omitted;               // columns left out: their values are not written
};

// The tables of a company database; the quotation table only where quotations have their own.
std::vector<Table> Schema(bool ownQuoteTable);

// Literals as the script writes them.
std::string SqlText(const std::string& s);  // N'...', quotes doubled, line breaks as NCHAR(13)/NCHAR(10)
std::string SqlMoney(Cents c);              // 1234.56
std::string SqlRate(int64_t rate);          // 0.03731343

struct ScriptInfo {
  std::string size;
  uint64_t seed = 0;
};

// Writes the whole script of one company.
base::Status WriteScript(const Books& b, const ScriptInfo& info, std::FILE* out);

}  // namespace lumeo::sampledata
