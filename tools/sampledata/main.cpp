// sampledata: writes the T-SQL scripts of the two sample Klipboard company databases.
//
//   sampledata --out DIR [--size small|large] [--seed N] [--until yyyy-mm-dd] [--extra N]
//
// The books are built in memory from the seed, checked, and only then written, one script per
// company (DIR/paldbDEMO1.sql, DIR/paldbDEMO2.sql, and DIR/paldbEX01.sql ... for N extra small
// companies).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "generate.h"

namespace {

int usage() {
  std::fputs("usage: sampledata --out DIR [--size small|large] [--seed N] [--until yyyy-mm-dd] [--extra N]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumeo::sampledata;
  Request req;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--out" && (v = value())) req.out = v;
    else if (a == "--size" && (v = value())) req.size = v;
    else if (a == "--seed" && (v = value())) req.seed = v;
    else if (a == "--until" && (v = value())) req.until = v;
    else if (a == "--extra" && (v = value())) req.extra = v;
    else return usage();
  }
  if (req.out.empty()) return usage();
  auto summary = GenerateScripts(req);
  if (!summary) {
    fmt::print(stderr, "sampledata: {}\n", summary.error().text());
    return 1;
  }
  for (const auto& line : *summary) fmt::print("{}\n", line);
  return 0;
}
