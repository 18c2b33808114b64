/*
 * Cuts a batch of T-SQL text into a flat vector of tokens closed by an End token. Lex makes one
 * pass from left to right: at each position it tests the possible token forms in a fixed order,
 * and the first that fits consumes its characters and moves i on. Comments and white space yield
 * no token, but newlines inside them, and inside quoted text, still count, so that line numbers
 * stay right. Quoted strings and quoted names share quotedRun, which moves the caller's index and
 * line counter by reference. Text that fits no form, or a quote or comment left open, ends the run
 * with an error.
 */
#include "lexer.h"

#include <cctype>

#include <fmt/format.h>

#include "value.h"

namespace sqlstandin::engine {

bool Token::is(std::string_view w) const {
  // A name in brackets or double quotes has kind QIdent and so matches no keyword: [from] can be a
  // column where from cannot. The length test also keeps w[i] in the loop within bounds.
  if (kind != Tok::Ident || text.size() != w.size()) return false;
  // The casts matter: std::toupper is undefined for negative values, which a plain char can hold
  // for bytes from 0x80 up.
  for (size_t i = 0; i < w.size(); i++)
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(w[i])))
      return false;
  return true;
}

// Bytes from 0x80 up count as letters, so a multibyte UTF-8 character in a name stays in one
// token.
static bool identStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
static bool identPart(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c == '@' || c >= 0x80;
}

// The text up to the closing quote at s[i...], a doubled quote standing for one; i ends past it.
static std::string quotedRun(std::string_view s, size_t& i, char close, int& line) {
  std::string v;
  while (i < s.size()) {
    // Doubling is tested before the end of the run: 'it''s' gives it's, and with ] as the closing
    // character [a]]b] gives a]b.
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        v.push_back(close);
        i += 2;
        continue;
      }
      i++;
      return v;
    }
    if (s[i] == '\n') line++;
    v.push_back(s[i++]);
  }
  // Reached when the text runs out before a lone closing character; v then holds all that was read
  // since the opening one.
  Fail(105, fmt::format("Unclosed quotation mark after the character string '{}'.", v), true);
}

std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  int line = 1;
  auto push = [&](Tok k, std::string text, size_t pos, int ln) {
    Token t;
    t.kind = k;
    t.text = std::move(text);
    t.pos = pos;
    t.line = ln;
    out.push_back(std::move(t));
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      line++;
      i++;
      continue;
    }
    if (std::isspace(c)) {
      i++;
      continue;
    }
    size_t start = i;
    // Line and offset are kept before anything is consumed, so a string that spans lines reports
    // the line it starts on.
    int ln = line;
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') i++;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      int depth = 0;
      while (i < s.size()) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          depth++;
          i += 2;
        } else if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          depth--;
          i += 2;
          if (depth == 0) break;
        } else {
          if (s[i] == '\n') line++;
          i++;
        }
      }
      if (depth != 0) Fail(113, "Missing end comment mark '*/'.", true);
      continue;
    }
    // This has to come before the identifier branch, which would otherwise take the N of N'text'
    // as a name and leave a plain string behind it.
    if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'')) {
      bool national = c != '\'';
      i += national ? 2 : 1;
      push(national ? Tok::NStr : Tok::Str, quotedRun(s, i, '\'', line), start, ln);
      continue;
    }
    if (c == '[' || c == '"') {
      char close = c == '[' ? ']' : '"';
      i++;
      push(Tok::QIdent, quotedRun(s, i, close, line), start, ln);
      continue;
    }
    if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      i += 2;
      while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) i++;
      // The 0x prefix is left out of the text, so 0xAF is stored as AF and a bare 0x as an empty
      // string.
      push(Tok::Bin, std::string(s.substr(start + 2, i - start - 2)), start, ln);
      continue;
    }
    if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      bool dot = false, exp = false;
      while (i < s.size()) {
        char d = s[i];
        if (std::isdigit(static_cast<unsigned char>(d))) {
          i++;
        } else if (d == '.' && !dot && !exp) {
          dot = true;
          i++;
        } else if ((d == 'e' || d == 'E') && !exp) {
          // An e belongs to the number only if a digit follows it, after an optional sign. 1e5 is
          // one Float, while 1em gives the Int 1 and then the identifier em.
          size_t j = i + 1;
          if (j < s.size() && (s[j] == '+' || s[j] == '-')) j++;
          if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            exp = true;
            i = j;
          } else {
            break;
          }
        } else {
          break;
        }
      }
      push(exp ? Tok::Float : dot ? Tok::Dec : Tok::Int, std::string(s.substr(start, i - start)), start, ln);
      continue;
    }
    if (c == '@') {
      bool sys = i + 1 < s.size() && s[i + 1] == '@';
      i += sys ? 2 : 1;
      while (i < s.size() && identPart(static_cast<unsigned char>(s[i]))) i++;
      push(sys ? Tok::SysVar : Tok::Var, std::string(s.substr(start, i - start)), start, ln);
      continue;
    }
    if (identStart(c) || c == '#') {
      i++;
      while (i < s.size() && identPart(static_cast<unsigned char>(s[i]))) i++;
      push(Tok::Ident, std::string(s.substr(start, i - start)), start, ln);
      continue;
    }
    // Pairs are tried before single characters; otherwise <= would come out as < followed by =.
    static const char* two[] = {"<>", "!=", "<=", ">=", "!<", "!>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::"};
    bool done = false;
    for (const char* t : two) {
      if (s.substr(i, 2) == t) {
        push(Tok::Op, t, start, ln);
        i += 2;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (std::string_view("(),.;=<>+-*/%&|^~!:").find(static_cast<char>(c)) != std::string_view::npos) {
      push(Tok::Op, std::string(1, static_cast<char>(c)), start, ln);
      i++;
      continue;
    }
    Fail(102, fmt::format("Incorrect syntax near '{}'.", static_cast<char>(c)), true);
  }
  // The closing End token lets the parser read a current token at any time, and its offset, the
  // length of the text, lets a source slice run to the very end.
  Token end;
  end.kind = Tok::End;
  end.line = line;
  end.pos = s.size();
  out.push_back(end);
  return out;
}

}  // namespace sqlstandin::engine
