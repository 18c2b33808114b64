/*
 * Runs SQL script files batch by batch over one connection, in the order given, and can count the
 * check results they return. Each batch has its variables filled in, then its collation added if
 * one is asked for, and is then executed as often as its repeat count says. The first error stops
 * the load and names the file.
 */
#include "load.h"

#include <fstream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/strings.h"
#include "batches.h"

namespace lumeo::sampledata {

CheckTally TallyChecks(const std::vector<ResultSet>& sets, std::ostream& out) {
  CheckTally t;
  for (const ResultSet& rs : sets) {
    // Stays -1 without a Result column; the rows are then printed but not counted.
    int result = -1;
    for (size_t i = 0; i < rs.columns.size(); i++) {
      if (base::EqualFold(rs.columns[i], "Result")) result = int(i);
    }
    out << base::Join(rs.columns, " | ") << "\n";
    for (const auto& row : rs.rows) {
      std::vector<std::string> cells;
      for (const auto& v : row) cells.push_back(v ? *v : "NULL");
      out << base::Join(cells, " | ") << "\n";
      if (result < 0) continue;
      // A NULL counts as failed, and so does any text other than OK once trimmed.
      const auto& v = row[size_t(result)];
      (v && base::Trim(*v) == "OK" ? t.passed : t.failed)++;
    }
    out << "\n";
  }
  return t;
}

std::string WithCollation(const std::string& batch, const std::string& collation) {
  std::vector<std::string> lines = base::Split(batch, "\n");
  for (std::string& l : lines) {
    // With collation X, "CREATE DATABASE [A];" becomes "CREATE DATABASE [A] COLLATE X;". Lines
    // that do not end in "];" are left alone.
    std::string_view t = base::TrimView(l);
    if (t.starts_with("CREATE DATABASE [") && t.ends_with("];"))
      l = std::string(t.substr(0, t.size() - 1)) + " COLLATE " + collation + ";";
  }
  return base::Join(lines, "\n");
}

base::Result<int> Load(const LoadRequest& req, std::ostream& out, std::ostream& progress) {
  auto conn = TRY(Connection::Open(req.info));
  CheckTally total;
  for (const std::string& file : req.files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return base::Fail("cannot read {}", file);
    BatchReader reader(in);
    size_t done = 0;
    while (true) {
      auto next = reader.Next();
      if (!next) return base::Err(next.error().Wrap(file));
      // A successful read without a batch marks the end of the file.
      if (!*next) break;
      const Batch& b = **next;
      auto sql = SubstituteVariables(b.sql, req.vars);
      if (!sql) return base::Fail("{}:{}: {}", file, b.line, sql.error().text());
      if (!req.collation.empty()) *sql = WithCollation(*sql, req.collation);
      for (int i = 0; i < b.repeat; i++) {
        auto res = conn->Exec(*sql);
        if (!res) return base::Fail("{}:{}: {}", file, b.line, res.error().text());
        for (const auto& m : res->messages) progress << m << "\n";
        if (req.check) {
          CheckTally t = TallyChecks(res->sets, out);
          total.passed += t.passed;
          total.failed += t.failed;
        }
      }
      // Counts batches, not repeats, and counts them in quiet mode too.
      if (++done % 500 == 0 && !req.quiet) progress << fmt::format("{}: {} batches\n", file, done);
    }
    if (!req.quiet) progress << fmt::format("{}: done, {} batches\n", file, done);
  }
  if (req.check) {
    out << fmt::format("checks: {} passed, {} failed\n", total.passed, total.failed);
    // No passed check at all is a failure too, so a script that returns no results cannot pass.
    if (total.failed > 0 || total.passed == 0) return 1;
  }
  return 0;
}

}  // namespace lumeo::sampledata
