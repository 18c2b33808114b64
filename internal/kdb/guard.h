// The read-only guard: a small T-SQL lexer and a check of each batch before it is sent over the
// guarded pool. Reads, and statements that create and fill the session's own temporary objects,
// pass; anything that could write to a permanent object, change rights or settings, or reach
// outside the server is refused and never sent.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumeo::kdb {

// Kind tag of a refusal of the guard.
inline constexpr std::string_view kErrWrite = "kdb.readonly";

// The refusal; What names what was refused. Found on an error with err.As<ErrWrite>().
struct ErrWrite : base::ErrorDetail {
  explicit ErrWrite(std::string what) : What(std::move(what)) {}
  std::string What;
};

// The error of a refusal: "VORA Lumeo only reads this server; ... (What)".
base::Error WriteRefused(std::string what);

// Checks one batch: success, or a refusal (kind kErrWrite, detail ErrWrite). A pure function of
// the text, safe on any number of threads.
base::Status CheckReadOnly(std::string_view sql);

// The lexer's tokens, exposed for tests.
enum TokKind { tokWord = 0, tokQuoted, tokTemp, tokGlobalTemp, tokVar, tokString, tokSymbol };
struct Tok {
  int k = tokSymbol;
  std::string v;
  bool doubleQuoted = false;  // a tokQuoted written in double quotes (text under QUOTED_IDENTIFIER OFF)
  bool operator==(const Tok& o) const { return k == o.k && v == o.v; }
};
std::vector<Tok> Lex(std::string_view sql);

}  // namespace lumeo::kdb
