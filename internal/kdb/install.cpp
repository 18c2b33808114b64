/*
 * Splits the carried T-SQL setup scripts into batches and either runs them on the server or turns
 * them into text for running by hand. Both ways start from pieces, which cuts at the separator
 * lines, and put their text through EncryptProc. Install works on Batches, which leaves out blank
 * pieces, and has guardBatch check each batch before it is sent. ScriptText keeps the blank
 * pieces, so its output has as many separators as its input.
 */
#include "kdb/install.h"

#include "base/embed.h"
#include "base/strings.h"
#include "kdb/client.h"

namespace lumeo::kdb {

using base::Ctx;
using base::Result;
using base::Status;

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool blank(char c) { return c == ' ' || c == '\t'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as word characters, so a name with UTF-8 letters in it is read whole.
bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string_view dropBOM(std::string_view s) {
  if (s.starts_with(kBOM)) s.remove_prefix(kBOM.size());
  return s;
}

// A separator line: GO in any letter case, optionally ";", blanks around. A carriage return is no
// blank, so a CRLF line never separates.
bool separator(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && blank(line[i])) i++;
  if (i + 2 > line.size() || !base::EqualFold(line.substr(i, 2), "GO")) return false;
  i += 2;
  while (i < line.size() && blank(line[i])) i++;
  if (i < line.size() && line[i] == ';') i++;
  while (i < line.size() && blank(line[i])) i++;
  // Nothing else may stand on the line: " go ; " separates, while "GO 5" and "GOTO x" stay part of
  // the batch.
  return i == line.size();
}

// Every piece between separator lines, blank ones included; each keeps its own line ends.
std::vector<std::string> pieces(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t nl = s.find('\n', pos);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::string_view line = s.substr(pos, end - pos);
    if (separator(line)) {
      // An empty piece is kept too, so two separators in a row give one between them. "a\nGO\nb"
      // gives "a\n" and "b".
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(line);
      if (nl != std::string_view::npos) cur.push_back('\n');
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // What follows the last separator. A script that ends in a GO line gets an empty last piece, and
  // through it ScriptText writes that final GO again.
  out.push_back(std::move(cur));
  return out;
}

bool isBlank(std::string_view s) {
  for (char c : s)
    if (!space(c)) return false;
  return true;
}

// "CREATE OR ALTER PROCEDURE " at the start of a line, after blanks; any letter case, any blanks
// between the words.
bool procHeader(std::string_view line) {
  size_t i = 0;
  auto skip = [&] {
    size_t from = i;
    while (i < line.size() && blank(line[i])) i++;
    return i > from;
  };
  // Moves i only on a match, and skip reports whether it passed at least one blank, so the chain
  // below demands a gap between the words.
  auto word = [&](std::string_view w) {
    if (i + w.size() > line.size() || !base::EqualFold(line.substr(i, w.size()), w)) return false;
    i += w.size();
    return true;
  };
  skip();
  // A blank must follow PROCEDURE, so a line that breaks off right there is no header, and neither
  // is a plain CREATE PROCEDURE.
  return word("CREATE") && skip() && word("OR") && skip() && word("ALTER") && skip() && word("PROCEDURE") &&
         i < line.size() && blank(line[i]);
}

// A line holding exactly AS in capitals, optionally followed by blanks and a carriage return.
bool asLine(std::string_view line) {
  if (!line.starts_with("AS")) return false;
  size_t i = 2;
  while (i < line.size() && blank(line[i])) i++;
  if (i < line.size() && line[i] == '\r') i++;
  return i == line.size();
}

}  // namespace

Result<std::string_view> CarriedScript(std::string_view name) {
  std::string path = "sql/" + std::string(name);
  auto text = base::Embedded(path);
  if (!text) return base::Fail("cannot read {}: this program does not carry it", path);
  return *text;
}

// Works in two passes: the first drops the block comments, the second drops the line comments from
// what is left. A block comment that is never closed takes the rest of the text with it.
std::string stripComments(std::string_view text) {
  std::string noBlocks;
  noBlocks.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    noBlocks.push_back(text[i++]);
  }
  std::string out;
  out.reserve(noBlocks.size());
  for (size_t i = 0; i < noBlocks.size();) {
    if (noBlocks.compare(i, 2, "--") == 0) {
      size_t nl = noBlocks.find('\n', i);
      if (nl == std::string::npos) break;
      // Goes on at the line end itself, not after it, so the newline is kept and the next line
      // does not join this one.
      i = nl;
      continue;
    }
    out.push_back(noBlocks[i++]);
  }
  return out;
}

std::vector<std::string> Batches(std::string_view script) {
  std::vector<std::string> out;
  for (std::string& p : pieces(dropBOM(script)))
    if (!isBlank(stripComments(p))) out.push_back(std::move(p));
  return out;
}

Status guardBatch(std::string_view batch) {
  std::string s = stripComments(batch);
  for (size_t i = 0; i + 3 <= s.size(); i++) {
    if (!base::EqualFold(std::string_view(s).substr(i, 3), "USE")) continue;
    // USE must be a whole word: REUSE, USER and USE_x are passed over.
    if ((i > 0 && wordChar(s[i - 1])) || (i + 3 < s.size() && wordChar(s[i + 3]))) continue;
    size_t j = i + 3;
    while (j < s.size() && space(s[j])) j++;
    if (j == i + 3 || j >= s.size()) continue;
    std::string name;
    if (s[j] == '[' || s[j] == '"') {
      char close = s[j] == '[' ? ']' : '"';
      // Reads a quoted name up to its closing mark, where a doubled mark stands for one: [a]]b] is
      // the name a]b.
      for (j++; j < s.size(); j++) {
        if (s[j] == close) {
          if (j + 1 < s.size() && s[j + 1] == close) {
            name.push_back(close);
            j++;
            continue;
          }
          break;
        }
        name.push_back(s[j]);
      }
    } else {
      while (j < s.size() && wordChar(s[j])) name.push_back(s[j++]);
    }
    if (name.empty()) continue;
    // The loop goes on after a permitted USE, so a second one in the same batch is checked as
    // well.
    if (!base::EqualFold(name, kOwnDatabase))
      return base::Fail("setup script tried to USE {} - stopped (the Suite only writes to VORAReports)", name);
  }
  return {};
}

std::string EncryptProc(std::string_view batch) {
  size_t header = std::string_view::npos, as = std::string_view::npos;
  for (size_t pos = 0; pos < batch.size();) {
    size_t nl = batch.find('\n', pos);
    size_t end = nl == std::string_view::npos ? batch.size() : nl;
    std::string_view line = batch.substr(pos, end - pos);
    if (header == std::string_view::npos) {
      // The search for the AS line begins after the header line, and the first one found ends it.
      // So at most one procedure of a batch is changed.
      if (procHeader(line)) header = pos;
    } else if (asLine(line)) {
      as = pos;
      break;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (header == std::string_view::npos || as == std::string_view::npos) return std::string(batch);
  // Looks only between the header and AS, so the same words in the body do not count as the
  // option.
  if (base::ToUpper(batch.substr(header, as - header)).find("WITH ENCRYPTION") != std::string::npos)
    return std::string(batch);
  // as is the start of the AS line, so the option gets a line of its own: "... PROCEDURE p\nAS\n"
  // becomes "... PROCEDURE p\nWITH ENCRYPTION\nAS\n".
  std::string out(batch.substr(0, as));
  out += "WITH ENCRYPTION\n";
  out += batch.substr(as);
  return out;
}

Result<std::string> Script(std::string_view name) { return ScriptText(TRY(CarriedScript(name))); }

std::string ScriptText(std::string_view script) {
  std::string out;
  bool first = true;
  for (const std::string& p : pieces(dropBOM(script))) {
    if (!first) out += "GO\n";
    first = false;
    out += EncryptProc(p);
  }
  return out;
}

Status Client::Install(const Ctx& ctx, std::vector<std::string>& lines) const {
  // One connection serves both scripts, so settings that a batch makes for its session hold for
  // the batches after it.
  Conn conn = TRY(M.Take(ctx));
  for (std::string_view name : {kScriptV2, kScriptV3}) {
    std::string_view text = TRY(CarriedScript(name));
    std::vector<std::string> batches = Batches(text);
    for (size_t k = 0; k < batches.size(); k++) {
      // Runs before the batch is sent. A refusal or a failed batch ends the install at once, and
      // no transaction is opened here, so the batches before it stay in effect.
      TRY(guardBatch(batches[k]));
      // The number counts from 1 over the batches that Batches kept; blank pieces of the script
      // are not counted.
      if (auto st = conn.Exec(ctx, EncryptProc(batches[k])); !st)
        return base::Fail("sql/{} batch {}: {}", name, k + 1, st.error());
    }
    // Added only when the whole script went through, so after a failure in the second script the
    // caller still has the line of the first.
    lines.push_back(fmt::format("{}: {} batches run", name, batches.size()));
  }
  conn.Close();
  openR(ctx);
  return {};
}

}  // namespace lumeo::kdb
