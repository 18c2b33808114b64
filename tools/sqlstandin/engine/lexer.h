// T-SQL tokens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sqlstandin::engine {

enum class Tok {
  Ident,        // plain word (keywords included), #temp and ##global names
  QIdent,       // [bracketed] or "double-quoted" identifier
  Var,          // @name
  SysVar,       // @@name
  Int,          // whole number literal
  Dec,          // number with a decimal point
  Float,        // number with an exponent
  Str,          // 'text'
  NStr,         // N'text'
  Bin,          // 0x...
  Op,           // punctuation and operators
  End,
};

struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier without brackets, string without quotes, operator as written
  int line = 1;
  size_t pos = 0;    // byte offset in the batch
  bool is(std::string_view word) const;  // Ident equal to word, letter case ignored
  bool op(std::string_view o) const { return kind == Tok::Op && text == o; }
};

// Splits a batch into tokens; throws SqlError for an unclosed string, comment or bracket.
std::vector<Token> Lex(std::string_view sql);

}  // namespace sqlstandin::engine
