#include "kdb/guard.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_set>

#include "base/strings.h"
#include "base/utf8.h"
#include "kdb/engine.h"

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

// Whether the text is, byte for byte, one of the batches the program carries for the hosted
// session.
bool isCarried(std::string_view sql) {
  static const std::unordered_set<std::string_view> carried = [] {
    std::unordered_set<std::string_view> out;
    for (const std::string& b : hostedBatches()) out.insert(b);
    return out;
  }();
  return carried.contains(sql);
}

bool wordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

// The length in bytes of the white space character at s[i], 0 when there is none. SQL Server reads
// every control character up to the blank as white space, and so must the guard: a form feed that
// it took for a symbol would hide the name after INTO. Unicode spaces count too; splitting a name
// that the server would keep whole can only make the guard refuse more.
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c >= 0x01 && c <= 0x20) return 1;
  if (c < 0x80) return 0;
  size_t j = i;
  char32_t r = base::NextRune(s, j);
  bool space = r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200B) || r == 0x2028 ||
               r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000 || r == 0xFEFF;
  return space ? j - i : 0;
}

using Toks = std::vector<Tok>;

bool isWord(const Toks& t, size_t p, std::string_view w) {
  return p < t.size() && t[p].k == tokWord && t[p].v == w;
}
bool isSym(const Toks& t, size_t p, std::string_view s) {
  return p < t.size() && t[p].k == tokSymbol && t[p].v == s;
}
bool isNamePart(const Toks& t, size_t p) {
  if (p >= t.size()) return false;
  int k = t[p].k;
  return k == tokWord || k == tokQuoted || k == tokTemp || k == tokGlobalTemp || k == tokVar;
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
  while (isNamePart(t, p)) {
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

// The position of the ")" that closes the "(" at position open; the end when it is not closed.
size_t closeOf(const Toks& t, size_t open) {
  int level = 0;
  for (size_t p = open; p < t.size(); p++) {
    if (isSym(t, p, "(")) level++;
    else if (isSym(t, p, ")") && --level == 0) return p;
  }
  return t.size();
}
size_t afterParens(const Toks& t, size_t open) { return std::min(closeOf(t, open) + 1, t.size()); }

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

// What one round of checking knows about the text it reads.
struct Scope {
  // From here on the text defines one of the carried report procedures, whose body runs SQL it
  // builds in variables for each company database. Only the carried text, byte for byte, gets
  // this: text held in a variable is never seen, so any other procedure running it is refused.
  size_t bodyFrom = SIZE_MAX;
  // SET QUOTED_IDENTIFIER OFF was read: double-quoted text is a string literal now.
  bool quotedIdentOff = false;
  bool inBody(size_t p) const { return p >= bodyFrom; }
};

Status checkTokens(const Toks& t, Scope scope);

// One dynamic text (an EXEC argument, the statement of sp_executesql) as the batch it becomes.
Status checkDynamic(std::string_view text, const Scope& outer);

Status checkUpdateDelete(const Toks& t, size_t i) {
  const std::string& word = t[i].v;
  size_t p = i + 1;
  if (word == "UPDATE" && isWord(t, p, "STATISTICS")) return std::unexpected(WriteRefused("UPDATE STATISTICS"));
  if (isWord(t, p, "FROM")) p++;
  if (isWord(t, p, "TOP")) {
    p++;
    if (isSym(t, p, "(")) p = afterParens(t, p);
    else if (p < t.size()) p++;
    if (isWord(t, p, "PERCENT")) p++;
    if (isWord(t, p, "FROM")) p++;
  }
  ObjName o = objName(t, p);
  if (o.harmless) return {};
  if (o.parts.size() == 1 && aliasOfTemp(t, i + 1, stmtEnd(t, i), o.parts[0])) return {};
  return std::unexpected(WriteRefused(word + " " + o.name()));
}

// EXEC ( ... ): the text is the literals joined by "+"; anything else but a variable is no text
// SQL Server would run.
Status checkExecText(const Toks& t, size_t open, size_t close, const Scope& scope) {
  std::string text;
  const Tok* variable = nullptr;
  for (size_t p = open + 1; p < close; p++) {
    const Tok& tok = t[p];
    if (tok.k == tokString) text += tok.v;
    else if (tok.k == tokVar) variable = variable ? variable : &tok;
    else if (!(tok.k == tokSymbol && (tok.v == "+" || tok.v == "(" || tok.v == ")")))
      return std::unexpected(WriteRefused("EXEC (" + tok.v + ")"));
  }
  if (variable) {
    if (scope.inBody(open)) return {};
    return std::unexpected(WriteRefused("EXEC (" + variable->v + ")"));
  }
  return checkDynamic(text, scope);
}

Status checkExec(const Toks& t, size_t i, const Scope& scope) {
  size_t p = i + 1;
  if (p < t.size() && t[p].k == tokVar && isSym(t, p + 1, "=")) p += 2;
  if (p >= t.size()) return {};
  if (isSym(t, p, "(")) {
    size_t close = closeOf(t, p);
    TRY(checkExecText(t, p, close, scope));
    size_t after = std::min(close + 1, t.size());
    // EXEC (...) AT server runs the text on a linked server.
    if (isWord(t, after, "AT")) return std::unexpected(WriteRefused("EXEC AT " + objName(t, after + 1).name()));
    return {};
  }
  if (isWord(t, p, "AS")) return std::unexpected(WriteRefused("EXECUTE AS"));
  if (t[p].k == tokVar) {
    if (scope.inBody(p)) return {};
    return std::unexpected(WriteRefused("EXEC " + t[p].v));
  }
  ObjName o = objName(t, p);
  size_t end = stmtEnd(t, i);
  if (o.harmless) {
    // The procedure may run what it is given: each literal argument is read on its own.
    for (size_t a = o.end; a < end; a++) {
      if (t[a].k != tokString) continue;
      Scope inner;
      inner.quotedIdentOff = scope.quotedIdentOff;
      TRY(checkTokens(Lex(t[a].v), inner));
    }
    return {};
  }
  std::string proc = o.parts.empty() ? "" : base::ToUpper(o.parts.back());
  if (!kAllowedProcs.contains(proc)) return std::unexpected(WriteRefused("EXEC " + o.name()));
  // The statement is the first argument, also when it is named (@stmt = ...).
  size_t a = o.end;
  if (a < end && t[a].k == tokVar && isSym(t, a + 1, "=")) a += 2;
  if (a >= end || isSym(t, a, ",")) return {};
  const Tok& arg = t[a];
  if (arg.k == tokString) return checkDynamic(arg.v, scope);
  if (arg.k == tokVar) {
    // A described statement is not run; an executed one must be seen.
    if (proc != "SP_EXECUTESQL" || scope.inBody(a)) return {};
    return std::unexpected(WriteRefused(proc + " " + arg.v));
  }
  return std::unexpected(WriteRefused(proc + " " + arg.v));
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

// A name of four parts (server.database.schema.object, parts may be empty) reaches a linked server.
Status checkFourPart(const Toks& t, size_t i) {
  if (i > 0 && isSym(t, i - 1, ".")) return {};
  std::vector<std::string> parts;
  size_t dots = 0, p = i;
  while (isNamePart(t, p)) {
    parts.push_back(t[p].v);
    p++;
    size_t d = 0;
    while (isSym(t, p, ".")) d++, p++;
    if (d == 0) break;
    dots += d;
  }
  if (dots < 3) return {};
  return std::unexpected(WriteRefused("four-part name " + base::Join(parts, ".")));
}

// SET QUOTED_IDENTIFIER OFF (alone or in a list of options) and back ON.
void readSetOption(const Toks& t, size_t i, Scope& scope) {
  bool named = false;
  size_t p = i + 1;
  while (p < t.size() && t[p].k == tokWord) {
    if (t[p].v == "QUOTED_IDENTIFIER") named = true;
    if (!isSym(t, p + 1, ",")) break;
    p += 2;
  }
  if (!named) return;
  if (isWord(t, p + 1, "OFF")) scope.quotedIdentOff = true;
  else if (isWord(t, p + 1, "ON")) scope.quotedIdentOff = false;
}

// RAISERROR (...) WITH LOG writes to the server's error log.
Status checkRaiserror(const Toks& t, size_t i) {
  size_t p = i + 1;
  if (isSym(t, p, "(")) p = afterParens(t, p);
  if (!isWord(t, p, "WITH")) return {};
  for (p++; p < t.size() && t[p].k == tokWord; p += 2) {
    if (t[p].v == "LOG") return std::unexpected(WriteRefused("RAISERROR WITH LOG"));
    if (!isSym(t, p + 1, ",")) break;
  }
  return {};
}

Status checkTokens(const Toks& t, Scope scope) {
  for (size_t i = 0; i < t.size(); i++) {
    const Tok& tok = t[i];
    if (tok.k == tokGlobalTemp) return std::unexpected(WriteRefused("global temporary object " + tok.v));
    if (tok.k == tokQuoted && tok.doubleQuoted && scope.quotedIdentOff)
      return std::unexpected(WriteRefused("text in double quotes while QUOTED_IDENTIFIER is OFF"));
    if (isNamePart(t, i)) TRY(checkFourPart(t, i));
    if (tok.k != tokWord) continue;
    const std::string& w = tok.v;
    if (kForbiddenWords.contains(w)) return std::unexpected(WriteRefused(w));
    if (w == "INTO") {
      ObjName o = objName(t, i + 1);
      if (!o.harmless) return std::unexpected(WriteRefused("INTO " + o.name()));
    } else if (w == "INSERT" || w == "MERGE") {
      if (i + 1 < t.size() && !isWord(t, i + 1, "INTO")) {
        ObjName o = objName(t, i + 1);
        if (!o.harmless) return std::unexpected(WriteRefused(w + " " + o.name()));
      }
    } else if (w == "UPDATE" || w == "DELETE") {
      TRY(checkUpdateDelete(t, i));
    } else if (w == "EXEC" || w == "EXECUTE") {
      TRY(checkExec(t, i, scope));
    } else if (w == "TRUNCATE") {
      if (isWord(t, i + 1, "TABLE")) {
        ObjName o = objName(t, i + 2);
        if (!o.harmless) return std::unexpected(WriteRefused("TRUNCATE " + o.name()));
      }
    } else if (w == "CREATE" || w == "DROP" || (w == "ALTER" && !isWord(t, i - 1, "OR"))) {
      TRY(checkCreateAlterDrop(t, i));
    } else if (w == "NEXT" && isWord(t, i + 1, "VALUE") && isWord(t, i + 2, "FOR")) {
      // Taking a sequence's next value moves the sequence on.
      return std::unexpected(WriteRefused("NEXT VALUE FOR"));
    } else if (w == "RAISERROR") {
      TRY(checkRaiserror(t, i));
    } else if (w == "SET") {
      readSetOption(t, i, scope);
    }
  }
  return {};
}

// A batch that executes something or defines a procedure may carry statements in its literals
// however they are cut and put together again: all of them joined, in their order and with nothing
// between, are read as statements too.
Status checkJoinedLiterals(const Toks& toks, const Scope& scope) {
  bool executes = false;
  for (const Tok& t : toks)
    if (t.k == tokWord && (t.v == "EXEC" || t.v == "EXECUTE" || t.v == "SP_EXECUTESQL" || t.v == "PROC" ||
                           t.v == "PROCEDURE"))
      executes = true;
  if (!executes) return {};
  std::string joined;
  for (const Tok& t : toks)
    if (t.k == tokString) joined += t.v;
  if (joined.empty()) return {};
  Scope inner;
  inner.quotedIdentOff = scope.quotedIdentOff;
  return checkTokens(Lex(joined), inner);
}

// A batch (or a dynamic text, which the server runs as a batch of its own): it must begin with a
// statement, as a procedure name at the start would be executed. carried: the batch is one that
// the program itself carries for the hosted session.
Status checkBatch(const Toks& toks, Scope scope, bool carried = false) {
  if (toks.empty()) return {};
  const Tok& first = toks[0];
  bool startOk = (first.k == tokWord && kStatementStarts.contains(first.v)) || isSym(toks, 0, ";") ||
                 isSym(toks, 0, "(");
  if (!startOk) return std::unexpected(WriteRefused("a batch must start with a statement, not " + first.v));
  // A procedure definition must be the batch's first statement and runs to the batch's end.
  size_t p = 0;
  while (isSym(toks, p, ";")) p++;
  size_t k = p + 1;
  if (isWord(toks, p, "CREATE") && isWord(toks, k, "OR") && isWord(toks, k + 1, "ALTER")) k += 2;
  if (carried && (isWord(toks, p, "CREATE") || isWord(toks, p, "ALTER")) &&
      (isWord(toks, k, "PROC") || isWord(toks, k, "PROCEDURE")))
    scope.bodyFrom = k + 1;
  else
    scope.bodyFrom = SIZE_MAX;
  TRY(checkTokens(toks, scope));
  return checkJoinedLiterals(toks, scope);
}

Status checkDynamic(std::string_view text, const Scope& outer) {
  Scope inner;
  inner.quotedIdentOff = outer.quotedIdentOff;
  return checkBatch(Lex(text), inner);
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
      out.back().doubleQuoted = true;
    } else if (c == '[') {
      quoted(i, ']', tokQuoted);
    } else if (c == '#' || c == '@') {
      size_t j = i;
      while (j < n && (s[j] == '#' || s[j] == '@')) j++;
      std::string_view run = s.substr(i, j - i);
      while (j < n && wordChar(s[j]) && !spaceAt(s, j)) j++;
      int kind = run == "#" ? tokTemp : run.starts_with("##") ? tokGlobalTemp : tokVar;
      out.push_back({kind, std::string(s.substr(i, j - i))});
      i = j;
    } else if (size_t space = spaceAt(s, i)) {
      i += space;
    } else if (wordChar(c)) {
      size_t j = i;
      while (j < n && wordChar(s[j]) && !spaceAt(s, j)) j++;
      out.push_back({tokWord, base::ToUpper(s.substr(i, j - i))});
      i = j;
    } else {
      out.push_back({tokSymbol, std::string(1, char(c))});
      i++;
    }
  }
  return out;
}

Status CheckReadOnly(std::string_view sql) { return checkBatch(Lex(sql), Scope{}, isCarried(sql)); }

}  // namespace lumeo::kdb
