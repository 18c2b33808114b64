#include "kdb/guard.h"

#include <set>

#include "base/strings.h"

namespace lumeo::kdb {
namespace {

using base::Status;

// Words a batch may begin with (USE is deliberately missing: a session must stay in master).
const std::set<std::string, std::less<>> kStatementStarts = {
    "SELECT", "WITH",   "DECLARE", "SET",   "IF",       "BEGIN", "CREATE",
    "ALTER",  "DROP",   "INSERT",  "UPDATE", "DELETE",  "EXEC",  "EXECUTE",
    "TRUNCATE", "MERGE", "WHILE",  "PRINT", "RETURN"};

const std::set<std::string, std::less<>> kForbiddenWords = {
    "GRANT",        "REVOKE",     "DENY",       "BACKUP",        "RESTORE",  "DBCC",
    "SHUTDOWN",     "KILL",       "RECONFIGURE", "BULK",         "OPENROWSET", "OPENDATASOURCE",
    "OPENQUERY",    "XP_CMDSHELL", "SP_CONFIGURE", "WRITETEXT",  "UPDATETEXT", "CHECKPOINT",
    "SETUSER",      "COMMIT",     "DISABLE",    "ENABLE",        "SP_RENAME"};

// Words that begin a new statement, for finding where one ends.
const std::set<std::string, std::less<>> kStatementWords = {
    "SELECT", "INSERT", "UPDATE", "DELETE", "MERGE", "CREATE", "ALTER", "DROP",     "EXEC",
    "EXECUTE", "DECLARE", "IF",   "WHILE",  "BEGIN", "END",    "RETURN", "TRUNCATE", "PRINT"};

const std::set<std::string, std::less<>> kAllowedProcs = {"SP_EXECUTESQL", "SP_DESCRIBE_FIRST_RESULT_SET"};

// Words that may carry SQL inside string literals (dynamic SQL, procedure bodies given as text).
const std::set<std::string, std::less<>> kDynamicWords = {"EXEC", "EXECUTE", "SP_EXECUTESQL", "PROC",
                                                         "PROCEDURE"};

bool wordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

using Toks = std::vector<Tok>;

bool isWord(const Toks& t, size_t p, std::string_view w) {
  return p < t.size() && t[p].k == tokWord && t[p].v == w;
}
bool isSym(const Toks& t, size_t p, std::string_view s) {
  return p < t.size() && t[p].k == tokSymbol && t[p].v == s;
}

struct ObjName {
  std::vector<std::string> parts;
  bool harmless = false;
  size_t end = 0;
  std::string name() const { return base::Join(parts, "."); }
};

// A dotted name from position a; db..table gives db.table.
ObjName objName(const Toks& t, size_t a) {
  ObjName o;
  size_t p = a;
  const Tok* last = nullptr;
  while (p < t.size()) {
    int k = t[p].k;
    if (k != tokWord && k != tokQuoted && k != tokTemp && k != tokGlobalTemp && k != tokVar) break;
    last = &t[p];
    o.parts.push_back(t[p].v);
    p++;
    size_t dots = 0;
    while (isSym(t, p, ".")) dots++, p++;
    if (dots == 0) break;
  }
  o.end = p;
  if (!last) {
    o.harmless = a >= t.size();
    return o;
  }
  switch (last->k) {
    case tokTemp: o.harmless = true; break;
    case tokQuoted: o.harmless = last->v.starts_with("#") && !last->v.starts_with("##"); break;
    case tokVar: o.harmless = o.parts.size() == 1 && !last->v.starts_with("@@"); break;
    default: break;
  }
  return o;
}

// Where the statement that starts at position first ends (exclusive).
size_t stmtEnd(const Toks& t, size_t first) {
  int level = 0;
  for (size_t p = first + 1; p < t.size(); p++) {
    if (isSym(t, p, "(")) {
      level++;
    } else if (isSym(t, p, ")")) {
      if (level == 0) return p;
      level--;
    } else if (level == 0 && (isSym(t, p, ";") || (t[p].k == tokWord && kStatementWords.contains(t[p].v)))) {
      return p;
    }
  }
  return t.size();
}

// Whether name is the alias of a temporary table named after FROM or JOIN in [from, to).
bool aliasOfTemp(const Toks& t, size_t from, size_t to, std::string_view name) {
  int level = 0;
  for (size_t p = from; p < to; p++) {
    if (isSym(t, p, "(")) {
      level++;
      continue;
    }
    if (isSym(t, p, ")")) {
      level--;
      continue;
    }
    if (level != 0 || !(isWord(t, p, "FROM") || isWord(t, p, "JOIN"))) continue;
    ObjName o = objName(t, p + 1);
    if (!o.harmless || o.end >= to) continue;
    size_t q = o.end;
    if (isWord(t, q, "AS")) q++;
    if (q < to && (t[q].k == tokWord || t[q].k == tokQuoted) && base::EqualFold(t[q].v, name)) return true;
  }
  return false;
}

Status checkUpdateDelete(const Toks& t, size_t i) {
  const std::string& word = t[i].v;
  size_t p = i + 1;
  if (word == "UPDATE" && isWord(t, p, "STATISTICS")) return std::unexpected(WriteRefused("UPDATE STATISTICS"));
  if (isWord(t, p, "FROM")) p++;
  if (isWord(t, p, "TOP")) {
    while (p < t.size() && !isSym(t, p, ")")) p++;
    if (p < t.size()) p++;
    if (isWord(t, p, "FROM")) p++;
  }
  ObjName o = objName(t, p);
  if (o.harmless) return {};
  if (o.parts.size() == 1 && aliasOfTemp(t, i + 1, stmtEnd(t, i), o.parts[0])) return {};
  return std::unexpected(WriteRefused(word + " " + o.name()));
}

Status checkExec(const Toks& t, size_t i) {
  size_t p = i + 1;
  if (p < t.size() && t[p].k == tokVar && isSym(t, p + 1, "=")) p += 2;
  if (p >= t.size() || isSym(t, p, "(")) return {};
  if (isWord(t, p, "AS")) return std::unexpected(WriteRefused("EXECUTE AS"));
  if (t[p].k == tokVar) return std::unexpected(WriteRefused("EXEC " + t[p].v));
  ObjName o = objName(t, p);
  if (o.harmless || (!o.parts.empty() && kAllowedProcs.contains(base::ToUpper(o.parts.back())))) return {};
  return std::unexpected(WriteRefused("EXEC " + o.name()));
}

Status checkCreateAlterDrop(const Toks& t, size_t i) {
  const std::string& word = t[i].v;
  size_t k = i + 1;
  if (word == "CREATE" && isWord(t, k, "OR") && isWord(t, k + 1, "ALTER")) k += 2;
  if (k >= t.size()) return std::unexpected(WriteRefused(word + " "));
  const std::string& kind = t[k].v;
  bool w = t[k].k == tokWord;
  if (w && (kind == "PROC" || kind == "PROCEDURE" || kind == "TABLE")) {
    size_t p = k + 1;
    if (isWord(t, p, "IF") && isWord(t, p + 1, "EXISTS")) p += 2;
    for (;;) {
      ObjName o = objName(t, p);
      if (!o.harmless) return std::unexpected(WriteRefused(word + " " + kind + " " + o.name()));
      // DROP takes a list of names; every one of them must be harmless.
      if (word != "DROP" || !isSym(t, o.end, ",")) return {};
      p = o.end + 1;
    }
  }
  if (w && (kind == "INDEX" || kind == "UNIQUE" || kind == "CLUSTERED" || kind == "NONCLUSTERED")) {
    // The ON of this statement only: an ON further on belongs to another statement.
    size_t end = stmtEnd(t, i);
    size_t p = k + 1;
    for (;;) {
      while (p < end && !isWord(t, p, "ON")) p++;
      if (p >= end) return std::unexpected(WriteRefused(word + " INDEX"));
      ObjName o = objName(t, p + 1);
      if (!o.harmless) return std::unexpected(WriteRefused(word + " INDEX ON " + o.name()));
      // DROP INDEX a ON x, b ON y: each table named must be harmless.
      if (word != "DROP" || !isSym(t, o.end, ",")) return {};
      p = o.end + 1;
    }
  }
  return std::unexpected(WriteRefused(word + " " + kind));
}

Status checkTokens(const Toks& t) {
  for (size_t i = 0; i < t.size(); i++) {
    const Tok& tok = t[i];
    if (tok.k == tokGlobalTemp) return std::unexpected(WriteRefused("global temporary object " + tok.v));
    if (tok.k != tokWord) continue;
    const std::string& w = tok.v;
    if (kForbiddenWords.contains(w)) return std::unexpected(WriteRefused(w));
    if (w == "INTO") {
      ObjName o = objName(t, i + 1);
      if (!o.parts.empty() && !o.harmless) return std::unexpected(WriteRefused("INTO " + o.name()));
    } else if (w == "INSERT" || w == "MERGE") {
      if (i + 1 < t.size() && !isWord(t, i + 1, "INTO")) {
        ObjName o = objName(t, i + 1);
        if (!o.harmless) return std::unexpected(WriteRefused(w + " " + o.name()));
      }
    } else if (w == "UPDATE" || w == "DELETE") {
      TRY(checkUpdateDelete(t, i));
    } else if (w == "EXEC" || w == "EXECUTE") {
      TRY(checkExec(t, i));
    } else if (w == "TRUNCATE") {
      if (isWord(t, i + 1, "TABLE")) {
        ObjName o = objName(t, i + 2);
        if (!o.harmless) return std::unexpected(WriteRefused("TRUNCATE " + o.name()));
      }
    } else if (w == "CREATE" || w == "DROP" || (w == "ALTER" && !isWord(t, i - 1, "OR"))) {
      TRY(checkCreateAlterDrop(t, i));
    }
  }
  return {};
}

bool namesDynamicSql(const Toks& t) {
  for (const Tok& tok : t)
    if (tok.k == tokWord && kDynamicWords.contains(tok.v)) return true;
  return false;
}

}  // namespace

base::Error WriteRefused(std::string what) {
  std::string text =
      "VORA Lumeo only reads this server; it refused to send a statement that would change it (" + what + ")";
  return base::Error(std::move(text), kErrWrite).WithDetail(std::make_shared<ErrWrite>(std::move(what)));
}

std::vector<Tok> Lex(std::string_view s) {
  std::vector<Tok> out;
  size_t n = s.size(), i = 0;
  auto quoted = [&](size_t open, char close, int kind) {
    std::string v;
    size_t j = open + 1;
    while (j < n) {
      if (s[j] == close) {
        if (j + 1 < n && s[j + 1] == close) {
          v += close;
          j += 2;
          continue;
        }
        j++;
        break;
      }
      v += s[j++];
    }
    out.push_back({kind, std::move(v)});
    i = j;
  };
  while (i < n) {
    unsigned char c = s[i];
    char next = i + 1 < n ? s[i + 1] : '\0';
    if (c == '-' && next == '-') {
      while (i < n && s[i] != '\n') i++;
    } else if (c == '/' && next == '*') {
      int depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
          depth++;
          i += 2;
        } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
          depth--;
          i += 2;
        } else {
          i++;
        }
      }
    } else if ((c == 'N' || c == 'n') && next == '\'') {
      quoted(i + 1, '\'', tokString);
    } else if (c == '\'') {
      quoted(i, '\'', tokString);
    } else if (c == '"') {
      quoted(i, '"', tokQuoted);
    } else if (c == '[') {
      quoted(i, ']', tokQuoted);
    } else if (c == '#' || c == '@') {
      size_t j = i;
      while (j < n && (s[j] == '#' || s[j] == '@')) j++;
      std::string_view run = s.substr(i, j - i);
      while (j < n && wordChar(s[j])) j++;
      int kind = run == "#" ? tokTemp : run.starts_with("##") ? tokGlobalTemp : tokVar;
      out.push_back({kind, std::string(s.substr(i, j - i))});
      i = j;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      i++;
    } else if (wordChar(c)) {
      size_t j = i;
      while (j < n && wordChar(s[j])) j++;
      out.push_back({tokWord, base::ToUpper(s.substr(i, j - i))});
      i = j;
    } else {
      out.push_back({tokSymbol, std::string(1, char(c))});
      i++;
    }
  }
  return out;
}

Status CheckReadOnly(std::string_view sql) {
  Toks toks = Lex(sql);
  if (toks.empty()) return {};
  const Tok& first = toks[0];
  bool startOk = (first.k == tokWord && kStatementStarts.contains(first.v)) || isSym(toks, 0, ";") ||
                 isSym(toks, 0, "(");
  if (!startOk) return std::unexpected(WriteRefused("a batch must start with a statement, not " + first.v));
  TRY(checkTokens(toks));
  // Dynamic SQL and procedure bodies given as text: the literals joined with nothing between them
  // (so that text split over several literals is seen whole) are checked as well, and again for
  // dynamic SQL nested inside that text. Each round is shorter than the one before.
  while (namesDynamicSql(toks)) {
    std::string joined;
    for (const Tok& t : toks)
      if (t.k == tokString) joined += t.v;
    if (joined.empty()) break;
    toks = Lex(joined);
    TRY(checkTokens(toks));
  }
  return {};
}

}  // namespace lumeo::kdb
