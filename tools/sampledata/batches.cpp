/*
 * Prepares SQL scripts for running: SubstituteVariables fills in the variables of a whole text,
 * and BatchReader reads a stream line by line, handing back one batch per call until an empty
 * optional marks the end. Between calls the reader keeps only the stream and the line count, which
 * lets errors name the script line.
 */
#include "batches.h"

#include <cctype>

#include "base/strings.h"

namespace lumeo::sampledata {

namespace {

// 0: not a separator; otherwise the repeat count (or -1 for a malformed count).
int separator(std::string_view line) {
  std::string_view t = base::TrimView(line);
  if (t.size() < 2 || std::toupper(static_cast<unsigned char>(t[0])) != 'G' ||
      std::toupper(static_cast<unsigned char>(t[1])) != 'O') {
    return 0;
  }
  std::string_view rest = t.substr(2);
  if (rest.empty()) return 1;
  if (!std::isspace(static_cast<unsigned char>(rest[0]))) return 0;  // GOTO, GOAL...
  rest = base::TrimView(rest);
  int n = 0;
  for (char c : rest) {
    // Tested before multiplying, so n ends at 1000009 at most and cannot overflow.
    if (!std::isdigit(static_cast<unsigned char>(c)) || n > 100000) return -1;
    n = n * 10 + (c - '0');
  }
  return n > 0 ? n : -1;
}

bool blank(const std::string& s) {
  for (char c : s) if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

base::Result<std::string> SubstituteVariables(const std::string& sql, const std::map<std::string, std::string>& vars) {
  std::string out;
  size_t i = 0;
  while (true) {
    size_t at = sql.find("$(", i);
    if (at == std::string::npos) break;
    size_t end = sql.find(')', at + 2);
    // An opening "$(" that is never closed stays in the text as it is.
    if (end == std::string::npos) break;
    std::string name = sql.substr(at + 2, end - at - 2);
    auto it = vars.find(name);
    if (it == vars.end()) return base::Fail("the script uses $({}), which is not set (pass --var {}=...)", name, name);
    out.append(sql, i, at - i);
    out += it->second;
    // Goes on after the bracket, so a "$(" inside a value is not replaced in turn.
    i = end + 1;
  }
  out.append(sql, i, std::string::npos);
  return out;
}

base::Result<std::optional<Batch>> BatchReader::Next() {
  Batch b;
  std::string line;
  while (std::getline(in_, line)) {
    line_++;
    // A byte order mark would otherwise hide a GO on the first line.
    if (line_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int sep = separator(line);
    if (sep < 0) return base::Fail("line {}: \"{}\" is not a batch separator SQL Server's tools accept", line_, base::Trim(line));
    if (sep > 0) {
      // Nothing to run before this separator, so its count is dropped and the next line starts the
      // batch afresh.
      if (blank(b.sql)) {
        b.sql.clear();
        continue;
      }
      b.repeat = sep;
      return std::optional<Batch>(std::move(b));
    }
    if (b.sql.empty()) b.line = line_;
    b.sql += line;
    b.sql += '\n';
  }
  if (blank(b.sql)) return std::optional<Batch>();
  return std::optional<Batch>(std::move(b));
}

}  // namespace lumeo::sampledata
