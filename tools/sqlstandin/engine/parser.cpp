/*
 * Turns T-SQL text into a tree of statements, queries and expressions by recursive descent over
 * the tokens that Lex makes up front. Parse, ParseParamList and ParseTypeText each build a fresh
 * Parser and run one entry method on it. For a batch, statement() picks a rule by the first word,
 * and that rule calls down into the rules for queries, table sources and expressions, which call
 * one another again for subqueries. The rules share p_, the index of the current token, which goes
 * forward except where a rule saves it and returns to it, and depth_, which bounds the nesting.
 * There is no recovery: the first syntax error ends the parse.
 */
#include "parser.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "lexer.h"

namespace sqlstandin::engine {

// Rebuilds the dotted form. An omitted middle part is held as an empty string, so db..t comes out
// with both dots; brackets around a part are not put back.
std::string Name::Text() const {
  std::string r;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) r += '.';
    r += parts[i];
  }
  return r;
}

namespace {

// Words that cannot stand as an alias without AS, nor start an expression as a column name.
const std::set<std::string>& reserved() {
  // Entries are upper case, so a word has to go through UpperAscii before the lookup. A word added
  // here can no longer be an unquoted alias or a leading table or column name, wherever ident() or
  // atIdent() decides; in brackets it still can.
  static const std::set<std::string> r = {
      "ADD", "ALL", "ALTER", "AND", "ANY", "AS", "ASC", "BEGIN", "BETWEEN", "BREAK", "BY", "CASE",
      "CLOSE", "COMMIT", "CONTINUE", "CREATE", "CROSS", "CURSOR", "DEALLOCATE", "DECLARE", "DEFAULT",
      "DELETE", "DENY", "DESC", "DISTINCT", "DROP", "ELSE", "END", "EXCEPT", "EXEC", "EXECUTE",
      "EXISTS", "FETCH", "FOR", "FROM", "FULL", "GOTO", "GRANT", "GROUP", "HAVING", "IF", "IN", "INNER",
      "INSERT", "INTERSECT", "INTO", "IS", "JOIN", "LEFT", "LIKE", "MERGE", "NOT", "NULL", "ON", "OPEN",
      "OPTION", "OR", "ORDER", "OUTER", "OVER", "PIVOT", "PRINT", "PROC", "PROCEDURE", "RAISERROR",
      "RETURN", "REVOKE", "RIGHT", "ROLLBACK", "SAVE", "SELECT", "SET", "TABLE", "THEN", "TOP", "TRAN",
      "TRANSACTION", "TRUNCATE", "UNION", "UNPIVOT", "UPDATE", "USE", "VALUES", "WAITFOR", "WHEN",
      "WHERE", "WHILE", "WITH", "THROW", "APPLY", "OUTPUT", "WINDOW", "LIMIT", "USING", "OFFSET"};
  return r;
}

// A rule is entered with cur() on its first token and leaves cur() on the token after its last.
// Lookahead goes through peek(), so a rule that finds nothing of its own can return with the
// cursor unmoved.
class Parser {
 public:
  // src_ is a view, so the caller's text must outlive the parser. Lexing happens here in full,
  // which means an unclosed string late in the batch is reported before any statement is parsed.
  Parser(std::string_view src) : src_(src), t_(Lex(src)) {}

  // Statements need no separator: SELECT 1 SELECT 2 gives two of them. Stray semicolons are
  // skipped, so an empty batch, or one of semicolons alone, gives an empty list. The loop ends
  // because statement() either consumes tokens or raises an error.
  Batch ParseBatch() {
    Batch b;
    while (!at(Tok::End)) {
      if (op(";")) {
        next();
        continue;
      }
      b.stmts.push_back(statement());
    }
    return b;
  }

  std::vector<ProcParam> ParamList() {
    std::vector<ProcParam> ps;
    while (!at(Tok::End)) {
      ps.push_back(procParam());
      if (!accept(",")) break;
    }
    // Whatever is left after the list is an error, so text that merely starts like a parameter
    // list is refused.
    if (!at(Tok::End)) syntax();
    return ps;
  }

  SqlType TypeOnly() {
    // The type has to fill the whole text: decimal(10, 2) passes, while int x fails on the x that
    // is left over.
    auto t = dataType();
    if (!at(Tok::End)) syntax();
    return t;
  }

 private:
  std::string_view src_;
  std::vector<Token> t_;
  size_t p_ = 0;

  const Token& cur() const { return t_[p_]; }
  // Looking past the end yields the End token, so callers can test two tokens ahead without a
  // bounds check.
  const Token& peek(int k = 1) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  bool at(Tok k) const { return cur().kind == k; }
  bool is(std::string_view w) const { return cur().is(w); }
  bool op(std::string_view o) const { return cur().op(o); }
  // Returns a copy and stays put on the End token. A loop that calls next() until it meets some
  // token must therefore test for End as well, or it would never finish.
  Token next() { return t_[p_ < t_.size() - 1 ? p_++ : p_]; }

  // Picks the error number by the token under the cursor: 102 at the end of the batch, 156 for a
  // keyword, 102 for the rest. SELECT FROM t stops at FROM and so reports 156. A rule that wants
  // another token named has to move the cursor before calling this.
  [[noreturn]] void syntax() {
    const Token& c = cur();
    if (c.kind == Tok::End) Fail(102, "Incorrect syntax near the end of the batch.", true);
    std::string near = c.text;
    if (c.kind == Tok::Str || c.kind == Tok::NStr) near = c.text;
    // These words are in reserved() so that they are not swallowed as aliases, but they are
    // reported as ordinary words: error 102, spelled as written in the batch.
    static const std::set<std::string> notKeywords = {"LIMIT", "APPLY", "OUTPUT", "WINDOW", "USING", "OFFSET", "THROW"};
    if (c.kind == Tok::Ident && reserved().count(UpperAscii(c.text)) && !notKeywords.count(UpperAscii(c.text)))
      Fail(156, fmt::format("Incorrect syntax near the keyword '{}'.", UpperAscii(c.text)), true);
    Fail(102, fmt::format("Incorrect syntax near '{}'.", near), true);
  }
  bool accept(std::string_view o) {
    if (op(o)) {
      next();
      return true;
    }
    return false;
  }
  bool acceptWord(std::string_view w) {
    if (is(w)) {
      next();
      return true;
    }
    return false;
  }
  void expect(std::string_view o) {
    if (!accept(o)) syntax();
  }
  void expectWord(std::string_view w) {
    if (!acceptWord(w)) syntax();
  }
  bool isReserved(const Token& t) const { return t.kind == Tok::Ident && reserved().count(UpperAscii(t.text)); }

  std::string ident() {
    const Token& c = cur();
    // Reserved words are refused only when bare: [order] is accepted as a name, order is a syntax
    // error.
    if (c.kind == Tok::QIdent || (c.kind == Tok::Ident && !isReserved(c))) {
      std::string s = c.text;
      next();
      return s;
    }
    syntax();
  }
  // Identifier that may be a keyword (after a dot, in option lists).
  std::string anyIdent() {
    const Token& c = cur();
    if (c.kind == Tok::QIdent || c.kind == Tok::Ident) {
      std::string s = c.text;
      next();
      return s;
    }
    syntax();
  }
  bool atIdent() const { return at(Tok::QIdent) || (at(Tok::Ident) && !isReserved(cur())); }

  Name name() {
    Name n;
    if (op(".")) {
      // ..table is not valid; .table neither
      syntax();
    }
    // The first part may not be a bare keyword, but the parts after a dot may, since nothing else
    // can stand there.
    n.parts.push_back(ident());
    while (op(".")) {
      next();
      if (op(".")) {
        // Two dots in a row leave an empty part. The second dot is not consumed here; the next
        // round of the loop takes it, so db..t ends as the three parts db, empty and t.
        n.parts.push_back("");
        continue;
      }
      n.parts.push_back(anyIdent());
    }
    // Four is the longest form: server, database, schema, object.
    if (n.parts.size() > 4) syntax();
    return n;
  }

  std::string sourceFrom(size_t tokIndex) const {
    // The slice runs from the first byte of the given token to the first byte of the current one,
    // so blanks and comments between the two are part of it. With the cursor on End it reaches the
    // end of the text.
    size_t a = t_[tokIndex].pos;
    size_t b = cur().pos;
    return std::string(src_.substr(a, b - a));
  }

  // ------------------------------------------------------------ types

  SqlType dataType() {
    // Type names of two words are folded into one before MakeType sees them: DOUBLE PRECISION
    // returns at once as a float, NATIONAL CHARACTER becomes nchar and CHAR VARYING becomes
    // varchar.
    std::string n = anyIdent();
    if (UpperAscii(n) == "DOUBLE" && is("PRECISION")) {
      next();
      return FloatT();
    }
    if ((UpperAscii(n) == "NATIONAL") && (is("CHAR") || is("CHARACTER") || is("VARCHAR"))) {
      std::string w = UpperAscii(anyIdent());
      n = w == "VARCHAR" ? "nvarchar" : "nchar";
    }
    if (UpperAscii(n) == "CHAR" && is("VARYING")) {
      next();
      n = "varchar";
    }
    // decimal(10, 2) gives args 10 and 2 with max false; varchar(max) gives no args and max true.
    // Whether the numbers suit the type is left to MakeType.
    std::vector<int> args;
    bool max = false;
    if (accept("(")) {
      do {
        if (is("MAX")) {
          next();
          max = true;
        } else if (at(Tok::Int)) {
          args.push_back(std::atoi(next().text.c_str()));
        } else {
          syntax();
        }
      } while (accept(","));
      expect(")");
    }
    auto t = MakeType(n, args, max);
    if (!t) Fail(2715, fmt::format("Column, parameter, or variable #1: Cannot find data type {}.", n), true);
    return *t;
  }

  // ------------------------------------------------------------ expressions

  ExprP mk(EK k) {
    // The line is that of the token under the cursor at the time of the call, so calling this
    // before or after next() decides which token's line the node reports.
    auto e = std::make_shared<Expr>();
    e->kind = k;
    e->line = cur().line;
    return e;
  }

  // SQL Server refuses what nests too deeply (191); the bounds also keep the parser, and the
  // compiler and interpreter that recurse over the tree, within their stack (SQLite itself takes
  // far less nesting than either).
  static constexpr int kMaxDepth = 256;   // parentheses, subqueries, IF, BEGIN, ...
  static constexpr int kMaxChain = 1000;  // links of a chain on top of that
  // Guards one level of recursion: the constructor counts it, the destructor gives it back when
  // the rule returns. Level 256 still passes, level 257 raises the error. Any rule that can call
  // itself without going through expr(), query(), statement() or joinedTable() needs a guard of
  // its own, as notExpr() and unary() have.
  struct Deeper {
    int& depth;
    explicit Deeper(int& d) : depth(d) {
      if (++depth > kMaxDepth) {
        depth = 0;
        throw SqlError(191, "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller queries.", 15);
      }
    }
    ~Deeper() { depth--; }
  };
  // One more link of a chain (a + b + c ..., a UNION b ...): each makes the tree one deeper.
  void chained(int& links) {
    // Chains are built in a loop, so the parser's own recursion stays flat and depth_ does not see
    // them, yet the tree gets deeper with each link. The caller keeps links in a local variable.
    // At depth_ 3 a chain may have 997 links; the 998th makes 1001 and fails.
    links++;
    if (depth_ + links > kMaxChain) {
      depth_ = 0;
      throw SqlError(191, "Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller queries.", 15);
    }
  }
  int depth_ = 0;

  ExprP expr() {
    // Parentheses, arguments and the branches of CASE come back through here, so this guard counts
    // their nesting.
    Deeper d(depth_);
    return orExpr();
  }

  ExprP orExpr() {
    // Precedence lies in the call order, from the loosest binding to the tightest: OR, AND, NOT,
    // predicates, additive, multiplicative, unary, primary. a OR b AND c becomes Or(a, And(b, c)),
    // because andExpr() has taken both b and c before this loop looks for the next OR.
    auto l = andExpr();
    int links = 0;
    while (is("OR")) {
      chained(links);
      next();
      auto e = mk(EK::Or);
      e->args = {l, andExpr()};
      l = e;
    }
    return l;
  }
  ExprP andExpr() {
    auto l = notExpr();
    int links = 0;
    while (is("AND")) {
      chained(links);
      next();
      auto e = mk(EK::And);
      e->args = {l, notExpr()};
      l = e;
    }
    return l;
  }
  ExprP notExpr() {
    // NOT sits above the predicates, so NOT a = b negates the whole comparison. A run of NOTs
    // recurses right here and not through expr(), hence the guard.
    if (is("NOT")) {
      Deeper d(depth_);
      next();
      auto e = mk(EK::Not);
      e->args = {notExpr()};
      return e;
    }
    return predicate();
  }

  ExprP predicate() {
    if (is("EXISTS")) {
      next();
      auto e = mk(EK::Exists);
      expect("(");
      e->query = query();
      expect(")");
      return e;
    }
    auto l = additive();
    // Each round wraps what has been read so far as the left operand of the next test. The loop
    // ends at the first token that continues no predicate.
    for (;;) {
      if (op("=") || op("<>") || op("!=") || op("<") || op(">") || op("<=") || op(">=") || op("!<") ||
          op("!>")) {
        std::string o = cur().text;
        next();
        // Spellings with the same meaning are merged here, so Compare nodes carry just =, <>, <,
        // >, <= and >=.
        if (o == "!=") o = "<>";
        if (o == "!<") o = ">=";
        if (o == "!>") o = "<=";
        if (is("ALL") || is("ANY") || is("SOME")) Unsupported("ALL, ANY and SOME comparisons");
        auto e = mk(EK::Compare);
        e->op = o;
        e->args = {l, additive()};
        l = e;
        continue;
      }
      bool neg = false;
      // NOT is consumed on trial, since it may belong to NOT BETWEEN, NOT IN or NOT LIKE. If none
      // of these follows, the cursor goes back to this spot and the caller finds the NOT
      // untouched.
      size_t save = p_;
      if (is("NOT")) {
        next();
        neg = true;
      }
      if (is("IS") && !neg) {
        next();
        auto e = mk(EK::IsNull);
        if (acceptWord("NOT")) e->neg = true;
        expectWord("NULL");
        e->args = {l};
        l = e;
        continue;
      }
      if (is("BETWEEN")) {
        next();
        auto e = mk(EK::Between);
        e->neg = neg;
        // The bounds are read by additive(), which does not know AND, so the AND between them is
        // left for expectWord. x BETWEEN 1 AND 2 AND y = 3 thus becomes And(Between(x, 1, 2), y =
        // 3).
        auto lo = additive();
        expectWord("AND");
        auto hi = additive();
        e->args = {l, lo, hi};
        l = e;
        continue;
      }
      if (is("IN")) {
        next();
        expect("(");
        // A SELECT or WITH after the parenthesis, or a SELECT behind one more parenthesis, makes
        // this a subquery; anything else is read as a list of values.
        if (is("SELECT") || is("WITH") || (op("(") && peek().is("SELECT"))) {
          auto e = mk(EK::InQuery);
          e->neg = neg;
          e->query = query();
          e->args = {l};
          expect(")");
          l = e;
        } else {
          auto e = mk(EK::InList);
          e->neg = neg;
          // The tested value comes first and the list after it: x IN (1, 2) has the args x, 1, 2.
          e->args.push_back(l);
          do e->args.push_back(expr());
          while (accept(","));
          expect(")");
          l = e;
        }
        continue;
      }
      if (is("LIKE")) {
        next();
        auto e = mk(EK::Like);
        e->neg = neg;
        e->args = {l, additive()};
        // The escape character, if given, is the third argument; without it the node has two.
        if (acceptWord("ESCAPE")) e->args.push_back(additive());
        l = e;
        continue;
      }
      p_ = save;
      break;
    }
    return l;
  }

  ExprP additive() {
    auto l = multiplicative();
    int links = 0;
    // Plus, minus and the bit operators share one level and group to the left, as in T-SQL: a + b
    // & c means (a + b) & c.
    while (op("+") || op("-") || op("&") || op("|") || op("^")) {
      chained(links);
      // The lexer has no two-character token for a double bar, so it arrives as two single ones.
      // Stepping to the second makes the error point at it.
      if (op("|") && peek().op("|")) {
        next();
        syntax();
      }
      auto e = mk(EK::Binary);
      e->op = next().text;
      e->args = {l, multiplicative()};
      l = e;
    }
    return l;
  }
  ExprP multiplicative() {
    auto l = unary();
    int links = 0;
    // Operands come from unary(), so a sign binds tighter than these operators, and the loop
    // groups to the left: a / b * c is (a / b) * c.
    while (op("*") || op("/") || op("%")) {
      chained(links);
      auto e = mk(EK::Binary);
      e->op = next().text;
      e->args = {l, unary()};
      l = e;
    }
    return l;
  }
  ExprP unary() {
    if (op("-") || op("+") || op("~")) {
      Deeper d(depth_);
      auto e = mk(EK::Unary);
      e->op = next().text;
      auto a = unary();
      // fold a negative literal, so that -2147483648 and the like stay literals
      if (e->op == "-" && (a->kind == EK::Int || a->kind == EK::Dec || a->kind == EK::Float) &&
          a->text[0] != '-') {
        a->text = "-" + a->text;
        return a;
      }
      // A unary plus leaves no node; its operand is returned as it is.
      if (e->op == "+") return a;
      e->args = {a};
      return e;
    }
    return primary();
  }

  std::shared_ptr<OverClause> overClause() {
    auto o = std::make_shared<OverClause>();
    expect("(");
    if (acceptWord("PARTITION")) {
      expectWord("BY");
      do o->partition.push_back(expr());
      while (accept(","));
    }
    if (acceptWord("ORDER")) {
      expectWord("BY");
      o->order = orderList();
    }
    if (is("ROWS") || is("RANGE")) {
      // The frame is kept as normalized text, not as a tree: rows between 1 preceding and current
      // row is stored as ROWS BETWEEN 1 PRECEDING AND CURRENT ROW. A frame with a single bound is
      // stored without BETWEEN.
      std::string f = UpperAscii(next().text);
      // Reads one frame bound and returns it in upper case. An offset must be a whole number
      // literal; a variable or an expression here is a syntax error.
      auto bound = [&]() {
        if (acceptWord("UNBOUNDED")) {
          if (acceptWord("PRECEDING")) return std::string("UNBOUNDED PRECEDING");
          expectWord("FOLLOWING");
          return std::string("UNBOUNDED FOLLOWING");
        }
        if (acceptWord("CURRENT")) {
          expectWord("ROW");
          return std::string("CURRENT ROW");
        }
        if (at(Tok::Int)) {
          std::string n = next().text;
          if (acceptWord("PRECEDING")) return n + " PRECEDING";
          expectWord("FOLLOWING");
          return n + " FOLLOWING";
        }
        syntax();
      };
      if (acceptWord("BETWEEN")) {
        std::string a = bound();
        expectWord("AND");
        f += " BETWEEN " + a + " AND " + bound();
      } else {
        f += " " + bound();
      }
      o->frame = f;
    }
    expect(")");
    return o;
  }

  std::vector<OrderItem> orderList() {
    std::vector<OrderItem> r;
    do {
      OrderItem it;
      it.expr = expr();
      // ASC is the default, so it is consumed and leaves no mark. It is reserved, which keeps it
      // from being read as a name.
      if (acceptWord("DESC")) it.desc = true;
      else acceptWord("ASC");
      r.push_back(it);
    } while (accept(","));
    return r;
  }

  ExprP primary() {
    const Token& c = cur();
    switch (c.kind) {
      case Tok::Int:
      case Tok::Dec:
      case Tok::Float:
      case Tok::Str:
      case Tok::NStr:
      case Tok::Bin:
      case Tok::Var:
      case Tok::SysVar: {
        // Both string kinds become EK::Str, and nstr records the N prefix. A literal kind added to
        // the switch labels above needs an entry here too, because at() throws for a missing key.
        static const std::map<Tok, EK> kinds = {{Tok::Int, EK::Int}, {Tok::Dec, EK::Dec}, {Tok::Float, EK::Float},
                                                 {Tok::Str, EK::Str}, {Tok::NStr, EK::Str}, {Tok::Bin, EK::Bin},
                                                 {Tok::Var, EK::Var}, {Tok::SysVar, EK::SysVar}};
        auto e = mk(kinds.at(c.kind));
        e->nstr = c.kind == Tok::NStr;
        // System variable names are put in upper case, so @@rowcount and @@ROWCOUNT reach later
        // stages alike. Other variables and literals keep their spelling.
        e->text = c.kind == Tok::SysVar ? UpperAscii(c.text) : c.text;
        next();
        return e;
      }
      case Tok::Op:
        if (op("(")) {
          next();
          // Plain parentheses leave no node, as the shape of the tree already holds the grouping.
          // Only those directly around a SELECT or WITH become a Subquery node.
          if (is("SELECT") || is("WITH")) {
            auto e = mk(EK::Subquery);
            e->query = query();
            expect(")");
            return e;
          }
          auto e = expr();
          expect(")");
          return e;
        }
        if (op("*")) {
          next();
          return mk(EK::Star);
        }
        syntax();
      default: break;
    }
    if (c.kind == Tok::Ident) {
      std::string w = UpperAscii(c.text);
      if (w == "NULL") {
        next();
        return mk(EK::Null);
      }
      if (w == "CASE") return caseExpr();
      if (w == "DEFAULT") {
        next();
        return mk(EK::Default);
      }
      // Without a parenthesis after them CAST and CONVERT are not special and go on to the name
      // branch below. The TRY_ forms build the same node and just set tryMode.
      if ((w == "CAST" || w == "TRY_CAST") && peek().op("(")) {
        next();
        next();
        auto e = mk(EK::Cast);
        e->tryMode = w == "TRY_CAST";
        e->args.push_back(expr());
        expectWord("AS");
        // This has to be read before dataType() moves the cursor: now cur() is the type name and
        // peek() the token after it. It tells varchar(30) from a plain varchar.
        e->typeHasLength = peek().op("(");
        e->type = dataType();
        expect(")");
        return e;
      }
      if ((w == "CONVERT" || w == "TRY_CONVERT") && peek().op("(")) {
        next();
        next();
        // CONVERT shares the Cast node although its operands come the other way round: the type
        // first, then the value, then an optional style. CONVERT(varchar(10), d, 120) has the args
        // d and 120.
        auto e = mk(EK::Cast);
        e->isConvert = true;
        e->tryMode = w == "TRY_CONVERT";
        e->typeHasLength = peek().op("(");
        e->type = dataType();
        expect(",");
        e->args.push_back(expr());
        if (accept(",")) e->args.push_back(expr());
        expect(")");
        return e;
      }
      // LEFT and RIGHT are reserved for joins but are also string functions, so they pass here, as
      // does IF before a parenthesis. The test after the name loop refuses LEFT or RIGHT if no
      // call follows.
      if (isReserved(c) && !(w == "LEFT" || w == "RIGHT") ) {
        if (!(peek().op("(") && (w == "IF")))
          syntax();
      }
    }
    if (c.kind != Tok::Ident && c.kind != Tok::QIdent) syntax();
    // name, column or function call
    Name n;
    n.parts.push_back(anyIdent());
    while (op(".")) {
      next();
      if (op(".")) {
        n.parts.push_back("");
        continue;
      }
      // A star after a dot ends the name: t.* becomes a Star node whose name has the one part t.
      if (op("*")) {
        next();
        auto e = mk(EK::Star);
        e->name = n;
        return e;
      }
      n.parts.push_back(anyIdent());
    }
    if (op("(")) return funcCall(n);
    // For a name of one part, t_[p_ - 1] is the name itself, as it was the last token consumed.
    // Bracketed names pass, since isReserved() looks at plain words.
    if (n.parts.size() == 1 && isReserved(t_[p_ - 1]) && t_[p_ - 1].kind == Tok::Ident) syntax();
    auto e = mk(EK::Column);
    e->name = n;
    return e;
  }

  ExprP funcCall(const Name& n) {
    auto e = mk(EK::Func);
    // The joined name goes into text in upper case for comparisons, while name keeps the original
    // spelling: dbo.Total( ) has the text DBO.TOTAL.
    std::string fname;
    for (size_t i = 0; i < n.parts.size(); i++) {
      if (i) fname += '.';
      fname += UpperAscii(n.parts[i]);
    }
    e->text = fname;
    e->name = n;
    expect("(");
    if (accept(")")) {
      // no arguments
    } else if (op("*") && (fname == "COUNT" || fname == "COUNT_BIG")) {
      next();
      e->countStar = true;
      expect(")");
    } else {
      if (acceptWord("DISTINCT")) e->distinct = true;
      else acceptWord("ALL");
      if (fname == "DATEADD" || fname == "DATEDIFF" || fname == "DATEPART" || fname == "DATENAME" ||
          fname == "DATEDIFF_BIG" || fname == "DATETRUNC") {
        // The first argument of these functions is a bare word such as day, which expr() would
        // read as a column. It is stored as a Str node in upper case, with op set to datepart to
        // tell it from a real string: DATEADD(day, 1, d) has the args DAY, 1, d.
        auto part = mk(EK::Str);
        part->text = UpperAscii(anyIdent());
        part->op = "datepart";
        e->args.push_back(part);
        if (!accept(",")) {
          expect(")");
          return e;
        }
      }
      do e->args.push_back(expr());
      while (accept(","));
      expect(")");
    }
    // WITHIN GROUP, the ordering for aggregates such as STRING_AGG, has to come before OVER; the
    // other order is not recognized.
    if (is("WITHIN")) {
      next();
      expectWord("GROUP");
      expect("(");
      expectWord("ORDER");
      expectWord("BY");
      e->withinGroup = orderList();
      expect(")");
    }
    if (is("OVER")) {
      next();
      e->over = overClause();
    }
    return e;
  }

  ExprP caseExpr() {
    auto e = mk(EK::Case);
    next();
    // All parts share one flat args list: the operand if hasOperand is set, then WHEN and THEN in
    // pairs, then the ELSE value if hasElse is set. CASE x WHEN 1 THEN 'a' ELSE 'b' END gives x,
    // 1, 'a', 'b'. Readers of the node need both flags to split the list.
    if (!is("WHEN")) {
      e->hasOperand = true;
      e->args.push_back(expr());
    }
    // At least one WHEN is needed; without this test CASE x END would pass as a node with no
    // branch.
    if (!is("WHEN")) syntax();
    while (acceptWord("WHEN")) {
      e->args.push_back(expr());
      expectWord("THEN");
      e->args.push_back(expr());
    }
    if (acceptWord("ELSE")) {
      e->hasElse = true;
      e->args.push_back(expr());
    }
    expectWord("END");
    return e;
  }

  // ------------------------------------------------------------ queries

  // name [(columns)] AS (query), ... after WITH
  std::vector<Cte> cteList() {
    std::vector<Cte> r;
    do {
      Cte c;
      c.name = ident();
      if (accept("(")) {
        do c.columns.push_back(ident());
        while (accept(","));
        expect(")");
      }
      expectWord("AS");
      expect("(");
      // Each body goes through query() again, so the nesting guard counts it.
      c.query = query();
      expect(")");
      r.push_back(std::move(c));
    } while (accept(","));
    return r;
  }

  QueryP query() {
    Deeper d(depth_);
    auto q = std::make_shared<Query>();
    q->line = cur().line;
    if (acceptWord("WITH")) q->ctes = cteList();
    // setExpr() stops before ORDER BY, so the clauses read below belong to the whole set
    // operation: in SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 the ordering lands on q and
    // not on the second SELECT.
    auto body = setExpr();
    q->spec = body->spec;
    q->setOp = body->setOp;
    q->left = body->left;
    q->right = body->right;
    if (is("ORDER")) {
      next();
      expectWord("BY");
      q->orderBy = orderList();
      // OFFSET is looked for only after an ORDER BY, and FETCH only after an OFFSET. ROW and ROWS,
      // like FIRST and NEXT, are interchangeable.
      if (is("OFFSET")) {
        next();
        q->offset = expr();
        if (!acceptWord("ROWS")) expectWord("ROW");
        if (acceptWord("FETCH")) {
          if (!acceptWord("NEXT")) expectWord("FIRST");
          q->fetch = expr();
          if (!acceptWord("ROWS")) expectWord("ROW");
          expectWord("ONLY");
        }
      }
    }
    // T-SQL has no LIMIT. The word is reserved here, so FROM t LIMIT 5 does not take it as an
    // alias of t and gets as far as this error.
    if (is("LIMIT")) syntax();
    // The word after FOR is tested and not consumed, because a cursor declaration puts its own FOR
    // READ ONLY after the query and has to find it there.
    if (is("FOR") && (peek().is("XML") || peek().is("JSON") || peek().is("BROWSE")))
      Unsupported(fmt::format("FOR {}", UpperAscii(peek().text)));
    if (is("OPTION")) {
      // query hints: accepted and ignored
      next();
      expect("(");
      // Skips to the matching parenthesis by counting: in OPTION (OPTIMIZE FOR (@a = 1)) the depth
      // goes 1, 2, 1, 0. The test for End is needed since next() does not move past it.
      int depth = 1;
      while (depth > 0 && !at(Tok::End)) {
        if (op("(")) depth++;
        if (op(")")) depth--;
        next();
      }
    }
    return q;
  }

  QueryP setExpr() {
    auto l = setTerm();
    int links = 0;
    // UNION and EXCEPT share this level and group to the left, while INTERSECT binds tighter in
    // setTerm(): a UNION b INTERSECT c is a UNION (b INTERSECT c).
    while (is("UNION") || is("EXCEPT")) {
      chained(links);
      auto q = std::make_shared<Query>();
      q->setOp = UpperAscii(next().text);
      if (q->setOp == "UNION" && acceptWord("ALL")) q->setOp = "UNION ALL";
      q->left = l;
      q->right = setTerm();
      l = q;
    }
    return l;
  }
  QueryP setTerm() {
    auto l = setPrimary();
    int links = 0;
    while (is("INTERSECT")) {
      chained(links);
      auto q = std::make_shared<Query>();
      q->setOp = "INTERSECT";
      next();
      q->left = l;
      q->right = setPrimary();
      l = q;
    }
    return l;
  }
  QueryP setPrimary() {
    if (op("(")) {
      next();
      // Parentheses regroup set operations. The call goes through query(), so its guard counts
      // nested ones.
      auto q = query();
      expect(")");
      return q;
    }
    auto q = std::make_shared<Query>();
    q->line = cur().line;
    q->spec = spec();
    return q;
  }

  std::shared_ptr<QuerySpec> spec() {
    expectWord("SELECT");
    auto s = std::make_shared<QuerySpec>();
    if (acceptWord("DISTINCT")) s->distinct = true;
    else acceptWord("ALL");
    if (acceptWord("TOP")) {
      if (accept("(")) {
        s->top = expr();
        expect(")");
      } else if (at(Tok::Int)) {
        auto e = mk(EK::Int);
        e->text = next().text;
        s->top = e;
      } else {
        syntax();
      }
      if (acceptWord("PERCENT")) s->topPercent = true;
      // WITH alone is not enough to go on, so TIES is checked before either word is consumed.
      if (is("WITH") && peek().is("TIES")) {
        next();
        next();
        s->withTies = true;
      }
    }
    // The clauses are taken in one fixed order and each after the list is optional; one out of
    // order is left over and fails in the caller. SELECT 1 simply leaves from, where and having
    // unset.
    do s->items.push_back(selectItem());
    while (accept(","));
    if (acceptWord("INTO")) {
      s->hasInto = true;
      s->into = name();
    }
    if (acceptWord("FROM")) s->from = fromList();
    if (acceptWord("WHERE")) s->where = expr();
    if (is("GROUP")) {
      next();
      expectWord("BY");
      if (is("ROLLUP") || is("CUBE") || is("GROUPING")) Unsupported("GROUP BY ROLLUP, CUBE and GROUPING SETS");
      do s->groupBy.push_back(expr());
      while (accept(","));
      if (is("WITH") && (peek().is("ROLLUP") || peek().is("CUBE"))) Unsupported("GROUP BY WITH ROLLUP");
    }
    if (acceptWord("HAVING")) s->having = expr();
    return s;
  }

  SelectItem selectItem() {
    SelectItem it;
    // Assignments and the alias = expr form have to be recognized before expr() runs, which would
    // read SELECT @x = 1 as a comparison.
    if (at(Tok::Var) && (peek().op("=") || peek().op("+=") || peek().op("-=") || peek().op("*=") ||
                         peek().op("/=") || peek().op("%=") || peek().op("|=") || peek().op("&="))) {
      it.assignVar = next().text;
      it.assignOp = next().text;
      it.expr = expr();
      return it;
    }
    // alias = expr
    if ((at(Tok::QIdent) || (at(Tok::Ident) && !isReserved(cur()))) && peek().op("=")) {
      // A name directly before = is an alias, since a T-SQL select list cannot hold a bare
      // comparison: total = a + b is the column a + b named total.
      it.alias = next().text;
      next();
      it.expr = expr();
      return it;
    }
    if (at(Tok::Str) && peek().op("=")) {
      it.alias = next().text;
      next();
      it.expr = expr();
      return it;
    }
    it.expr = expr();
    // After AS any word or string can be the alias. Without AS a reserved word is refused, so FROM
    // in SELECT a FROM t starts the next clause instead of naming the column.
    if (acceptWord("AS")) {
      if (at(Tok::Str) || at(Tok::NStr)) it.alias = next().text;
      else it.alias = anyIdent();
    } else if (atIdent()) {
      it.alias = next().text;
    } else if (at(Tok::Str)) {
      it.alias = next().text;
    }
    return it;
  }

  std::vector<TableRefP> fromList() {
    std::vector<TableRefP> r;
    // Sources separated by commas stay separate entries; they are not turned into cross joins
    // here.
    do r.push_back(joinedTable());
    while (accept(","));
    return r;
  }

  TableRefP joinedTable() {
    Deeper d(depth_);
    auto l = tablePrimary();
    int links = 0;
    // Joins group to the left: a JOIN b ON ... JOIN c ON ... is Join(Join(a, b), c). The words of
    // a join are consumed only after the lookahead has confirmed them, so at the break the cursor
    // still stands on whatever follows the table.
    for (;;) {
      std::string jt;
      if (is("JOIN")) jt = "INNER";
      else if (is("INNER") && peek().is("JOIN")) {
        next();
        jt = "INNER";
      } else if ((is("LEFT") || is("RIGHT") || is("FULL")) &&
                 (peek().is("JOIN") || (peek().is("OUTER") && peek(2).is("JOIN")))) {
        jt = UpperAscii(next().text);
        acceptWord("OUTER");
      } else if (is("CROSS") && peek().is("JOIN")) {
        next();
        jt = "CROSS";
      } else if ((is("CROSS") || is("OUTER")) && peek().is("APPLY")) {
        Unsupported("CROSS APPLY and OUTER APPLY");
      } else if ((is("INNER") || is("LEFT") || is("RIGHT") || is("FULL")) &&
                 (peek().is("HASH") || peek().is("LOOP") || peek().is("MERGE"))) {
        jt = UpperAscii(next().text);
        if (jt != "INNER") acceptWord("OUTER");
        // The hint is dropped: t INNER HASH JOIN u yields the same node as t INNER JOIN u.
        next();  // join hint
      } else {
        break;
      }
      expectWord("JOIN");
      chained(links);
      auto j = std::make_shared<TableRef>();
      j->kind = TableRef::Join;
      j->joinType = jt;
      j->left = l;
      j->right = tablePrimary();
      // A cross join has no condition, so its on stays unset; the other kinds must have one.
      if (jt != "CROSS") {
        expectWord("ON");
        j->on = expr();
      }
      l = j;
    }
    return l;
  }

  // Returns without consuming anything if no hints follow. WITH counts only before a parenthesis,
  // as it can also start a CTE, and a bare parenthesis only before a known hint name. That keeps
  // the column list in INSERT INTO t (a, b) from being read as hints.
  void tableHints() {
    // WITH (NOLOCK), WITH (UPDLOCK, HOLDLOCK), (NOLOCK): locking hints mean nothing over SQLite
    if (is("WITH") && peek().op("(")) next();
    else if (!(op("(") && (peek().is("NOLOCK") || peek().is("UPDLOCK") || peek().is("HOLDLOCK") ||
                           peek().is("ROWLOCK") || peek().is("READPAST") || peek().is("TABLOCK") ||
                           peek().is("TABLOCKX") || peek().is("READUNCOMMITTED") || peek().is("SERIALIZABLE") ||
                           peek().is("XLOCK") || peek().is("PAGLOCK") || peek().is("READCOMMITTED") ||
                           peek().is("REPEATABLEREAD") || peek().is("NOWAIT"))))
      return;
    expect("(");
    static const std::set<std::string> ok = {"NOLOCK", "UPDLOCK", "HOLDLOCK", "ROWLOCK", "READPAST", "TABLOCK",
                                             "TABLOCKX", "READUNCOMMITTED", "SERIALIZABLE", "XLOCK", "PAGLOCK",
                                             "READCOMMITTED", "REPEATABLEREAD", "NOWAIT", "NOEXPAND"};
    // The names are checked but stored nowhere. A word outside the set is reported instead of
    // being silently ignored.
    do {
      std::string h = UpperAscii(anyIdent());
      if (!ok.count(h)) Unsupported(fmt::format("the table hint {}", h));
    } while (accept(","));
    expect(")");
  }

  std::string optAlias() {
    // An empty result means that there is no alias. Reserved words end the table source here, so
    // WHERE, ON or INNER after a table name is not taken as its alias.
    if (acceptWord("AS")) return ident();
    if (atIdent()) return ident();
    return "";
  }

  TableRefP tablePrimary() {
    auto t = std::make_shared<TableRef>();
    t->line = cur().line;
    if (op("(")) {
      next();
      if (is("SELECT") || is("WITH") || op("(")) {
        t->kind = TableRef::Derived;
        t->query = query();
        expect(")");
      } else if (is("VALUES")) {
        next();
        t->kind = TableRef::Values;
        do {
          expect("(");
          std::vector<ExprP> row;
          do row.push_back(expr());
          while (accept(","));
          expect(")");
          t->values.push_back(std::move(row));
        } while (accept(","));
        expect(")");
      } else {
        // Parentheses around a join just group it. The inner node is returned directly, and no
        // alias is looked for.
        auto inner = joinedTable();
        expect(")");
        return inner;
      }
      t->alias = optAlias();
      // T-SQL requires a name for a derived table and for a VALUES list, so a missing one is an
      // error at this point. At the end of the batch the message names the closing parenthesis,
      // because End has no text to show.
      if (t->alias.empty() && t->kind != TableRef::Join)
        Fail(102, fmt::format("Incorrect syntax near '{}'.", cur().kind == Tok::End ? ")" : cur().text), true);
      if (accept("(")) {
        do t->columnAliases.push_back(ident());
        while (accept(","));
        expect(")");
      }
      return t;
    }
    if (at(Tok::Var)) {
      t->kind = TableRef::Named;
      // A table variable is stored as a one-part name that keeps its @ sign, which is how it can
      // be told from an ordinary table.
      t->name.parts.push_back(next().text);
      t->alias = optAlias();
      return t;
    }
    t->name = name();
    // A parenthesis right after the name makes it a table function. The argument list may be
    // empty, and the second list, after the alias, renames the result columns.
    if (op("(")) {
      t->kind = TableRef::Function;
      next();
      if (!op(")")) {
        do t->args.push_back(expr());
        while (accept(","));
      }
      expect(")");
      t->alias = optAlias();
      if (accept("(")) {
        do t->columnAliases.push_back(ident());
        while (accept(","));
        expect(")");
      }
      return t;
    }
    tableHints();
    // Hints are looked for on both sides of the alias, since FROM t WITH (NOLOCK) x and FROM t x
    // WITH (NOLOCK) are both in use.
    t->alias = optAlias();
    tableHints();
    if (is("PIVOT") || is("UNPIVOT")) Unsupported("PIVOT and UNPIVOT");
    if (is("TABLESAMPLE")) Unsupported("TABLESAMPLE");
    return t;
  }

  // ------------------------------------------------------------ statements

  StmtP mkS(SK k) {
    auto s = std::make_shared<Stmt>();
    s->kind = k;
    s->line = cur().line;
    return s;
  }

  StmtP statement() {
    Deeper d(depth_);
    size_t start = p_;
    auto s = statementInner();
    // The text is taken before the semicolon is consumed, so it does not contain it. Leaving the
    // semicolon to this method also lets mergeStmt() check that one is there.
    s->text = sourceFrom(start);
    accept(";");
    return s;
  }

  StmtP statementInner() {
    const Token& c = cur();
    // A statement that starts with a parenthesis can only be a query, such as (SELECT 1) UNION
    // SELECT 2.
    if (c.kind == Tok::Op && c.text == "(") {
      auto s = mkS(SK::Select);
      s->query = query();
      return s;
    }
    if (c.kind != Tok::Ident) syntax();
    std::string w = UpperAscii(c.text);
    if (w == "SELECT" || w == "WITH") {
      if (w == "WITH") {
        // WITH cte AS (...) followed by SELECT, INSERT, UPDATE, DELETE or MERGE
        size_t save = p_;
        auto q = std::make_shared<Query>();
        next();
        // The list is read first to find out which statement it belongs to. For a SELECT the
        // cursor goes back to WITH and query() reads everything again. For the others the list is
        // moved into s->query, and a statement without a query gets an empty Query just to carry
        // it.
        std::vector<Cte> ctes = cteList();
        if (is("SELECT") || op("(")) {
          p_ = save;
          auto s = mkS(SK::Select);
          s->query = query();
          return s;
        }
        auto s = statementInner();
        if (s->kind == SK::Insert || s->kind == SK::Update || s->kind == SK::Delete || s->kind == SK::Merge) {
          if (!s->query) s->query = std::make_shared<Query>();
          s->query->ctes = std::move(ctes);
          return s;
        }
        syntax();
      }
      auto s = mkS(SK::Select);
      s->query = query();
      return s;
    }
    if (w == "INSERT") return insertStmt();
    if (w == "UPDATE") return updateStmt();
    if (w == "DELETE") return deleteStmt();
    if (w == "MERGE") return mergeStmt();
    if (w == "TRUNCATE") {
      next();
      expectWord("TABLE");
      auto s = mkS(SK::Truncate);
      s->target = name();
      return s;
    }
    if (w == "CREATE") return createStmt();
    if (w == "ALTER") return alterStmt();
    if (w == "DROP") return dropStmt();
    if (w == "USE") {
      next();
      auto s = mkS(SK::Use);
      s->target.parts.push_back(anyIdent());
      return s;
    }
    if (w == "DECLARE") return declareStmt();
    if (w == "SET") return setStmt();
    if (w == "IF") {
      next();
      auto s = mkS(SK::If);
      s->cond = expr();
      // The branch is read by statement(), which also takes its semicolon, so IF @a = 1 SELECT 1;
      // ELSE SELECT 2 still finds the ELSE. With nested IFs an ELSE goes to the innermost one that
      // is open.
      s->thenS = statement();
      if (acceptWord("ELSE")) s->elseS = statement();
      return s;
    }
    if (w == "WHILE") {
      next();
      auto s = mkS(SK::While);
      s->cond = expr();
      // The body is one statement; several have to be wrapped in BEGIN and END, which come back as
      // a single Block.
      s->thenS = statement();
      return s;
    }
    if (w == "BEGIN") return beginStmt();
    if (w == "BREAK") {
      next();
      return mkS(SK::Break);
    }
    if (w == "CONTINUE") {
      next();
      return mkS(SK::Continue);
    }
    if (w == "RETURN") {
      auto s = mkS(SK::Return);
      next();
      // The value is optional and nothing marks its absence, so the next token decides: RETURN 1
      // has a value, while in RETURN SELECT 1 the SELECT is a new statement.
      if (!at(Tok::End) && !op(";") && !startsStatement() ) s->args.push_back(expr());
      return s;
    }
    if (w == "THROW") {
      auto s = mkS(SK::Throw);
      next();
      // THROW takes either no arguments or exactly three: number, message and state.
      if (!at(Tok::End) && !op(";") && !startsStatement()) {
        s->args.push_back(expr());
        expect(",");
        s->args.push_back(expr());
        expect(",");
        s->args.push_back(expr());
      }
      return s;
    }
    if (w == "RAISERROR") {
      auto s = mkS(SK::Raiserror);
      next();
      expect("(");
      do s->args.push_back(expr());
      while (accept(","));
      expect(")");
      if (acceptWord("WITH")) {
        // The words after WITH, such as NOWAIT, are stored in upper case and not checked here.
        do s->options.push_back(UpperAscii(anyIdent()));
        while (accept(","));
      }
      return s;
    }
    if (w == "PRINT") {
      auto s = mkS(SK::Print);
      next();
      s->args.push_back(expr());
      return s;
    }
    if (w == "EXEC" || w == "EXECUTE") return execStmt();
    if (w == "COMMIT" || w == "ROLLBACK") {
      auto s = mkS(w == "COMMIT" ? SK::Commit : SK::Rollback);
      next();
      if (acceptWord("TRAN") || acceptWord("TRANSACTION") || acceptWord("WORK")) {
        // A name is looked for only after TRAN, TRANSACTION or WORK. After a bare COMMIT the next
        // word is left for the next statement.
        if (atIdent() || at(Tok::Var)) s->tranName = next().text;
      }
      return s;
    }
    if (w == "SAVE") {
      next();
      if (!acceptWord("TRAN")) expectWord("TRANSACTION");
      auto s = mkS(SK::SaveTran);
      s->tranName = anyIdent();
      return s;
    }
    if (w == "OPEN" || w == "CLOSE" || w == "DEALLOCATE") {
      next();
      auto s = mkS(w == "OPEN" ? SK::OpenCursor : w == "CLOSE" ? SK::CloseCursor : SK::Deallocate);
      acceptWord("GLOBAL");
      s->cursor = anyIdent();
      return s;
    }
    if (w == "FETCH") {
      next();
      auto s = mkS(SK::Fetch);
      if (is("NEXT") || is("PRIOR") || is("FIRST") || is("LAST")) s->fetchDir = UpperAscii(next().text);
      if (s->fetchDir != "NEXT") Unsupported(fmt::format("FETCH {}", s->fetchDir));
      acceptWord("FROM");
      acceptWord("GLOBAL");
      s->cursor = anyIdent();
      if (acceptWord("INTO")) {
        do {
          // FETCH can only fill variables, and each is stored with its @ sign in the order of the
          // columns.
          if (!at(Tok::Var)) syntax();
          s->intoVars.push_back(next().text);
        } while (accept(","));
      }
      return s;
    }
    if (w == "GRANT" || w == "DENY" || w == "REVOKE") return grantStmt();
    if (w == "WAITFOR") {
      next();
      auto s = mkS(SK::Waitfor);
      if (!acceptWord("DELAY")) Unsupported("WAITFOR TIME");
      s->args.push_back(expr());
      return s;
    }
    if (w == "GOTO") Unsupported("GOTO");
    if (w == "END") syntax();
    // a label or a bare word
    syntax();
  }

  bool startsStatement() const {
    // Tells rules with an optional operand where to stop. ELSE and END begin no statement, but an
    // operand must not run across them either. If a new statement keyword is missing from this
    // set, a RETURN or EXEC without operands right before it would try to read it as a value.
    static const std::set<std::string> w = {"SELECT", "INSERT", "UPDATE", "DELETE", "MERGE", "CREATE", "ALTER",
                                            "DROP", "EXEC", "EXECUTE", "DECLARE", "IF", "WHILE", "BEGIN", "END",
                                            "RETURN", "TRUNCATE", "PRINT", "SET", "USE", "COMMIT", "ROLLBACK",
                                            "ELSE", "FETCH", "OPEN", "CLOSE", "DEALLOCATE", "RAISERROR", "THROW",
                                            "WITH", "BREAK", "CONTINUE", "GRANT", "DENY", "REVOKE", "WAITFOR"};
    return at(Tok::Ident) && w.count(UpperAscii(cur().text));
  }

  StmtP beginStmt() {
    next();
    if (is("TRAN") || is("TRANSACTION")) {
      next();
      auto s = mkS(SK::BeginTran);
      if (atIdent() || at(Tok::Var)) s->tranName = next().text;
      if (acceptWord("WITH")) {
        expectWord("MARK");
        if (at(Tok::Str) || at(Tok::NStr)) next();
      }
      return s;
    }
    if (is("DISTRIBUTED")) Unsupported("distributed transactions");
    if (is("TRY")) {
      next();
      auto s = mkS(SK::TryCatch);
      // END and TRY are tested together. A nested block has its own END consumed by its own call
      // of beginStmt(), so the pair seen here belongs to this TRY; a lone END goes on to
      // statement(), which rejects it.
      while (!(is("END") && peek().is("TRY"))) {
        if (at(Tok::End)) syntax();
        if (accept(";")) continue;
        s->body.push_back(statement());
      }
      next();
      next();
      accept(";");
      // Apart from the one semicolon taken above, nothing may stand between END TRY and BEGIN
      // CATCH.
      if (!(is("BEGIN") && peek().is("CATCH"))) syntax();
      next();
      next();
      while (!(is("END") && peek().is("CATCH"))) {
        if (at(Tok::End)) syntax();
        if (accept(";")) continue;
        s->catchBody.push_back(statement());
      }
      next();
      next();
      return s;
    }
    auto s = mkS(SK::Block);
    // Nested blocks consume their own END, so the first END seen by this loop closes this block.
    // Reaching the end of the batch first is a syntax error.
    while (!is("END")) {
      if (at(Tok::End)) syntax();
      if (accept(";")) continue;
      s->body.push_back(statement());
    }
    next();
    return s;
  }

  StmtP insertStmt() {
    next();
    auto s = mkS(SK::Insert);
    if (is("TOP")) Unsupported("INSERT TOP");
    acceptWord("INTO");
    if (at(Tok::Var)) s->target.parts.push_back(next().text);
    else s->target = name();
    tableHints();
    // A parenthesis here opens either a column list or a parenthesized query, and the word after
    // it decides: (a, b) is a list, (SELECT ...) is left for the query branch below.
    if (op("(") && !(peek().is("SELECT") || peek().is("WITH"))) {
      next();
      do s->columns.push_back(ident());
      while (accept(","));
      expect(")");
    }
    if (is("OUTPUT")) Unsupported("the OUTPUT clause");
    if (acceptWord("VALUES")) {
      do {
        expect("(");
        // Each row is stored on its own. Its length is not compared with the column list or with
        // other rows at this stage.
        std::vector<ExprP> row;
        do row.push_back(expr());
        while (accept(","));
        expect(")");
        s->values.push_back(std::move(row));
      } while (accept(","));
    } else if (is("DEFAULT")) {
      next();
      expectWord("VALUES");
      s->defaultValues = true;
    } else if (is("EXEC") || is("EXECUTE")) {
      // The EXEC is parsed directly and not through statement(), so this inner node gets no source
      // text of its own.
      s->execSource = execStmt();
    } else if (is("SELECT") || is("WITH") || op("(")) {
      s->query = query();
    } else {
      syntax();
    }
    return s;
  }

  std::vector<SetClause> setList() {
    std::vector<SetClause> r;
    do {
      SetClause sc;
      if (at(Tok::Var)) {
        sc.isVar = true;
        sc.column = next().text;
        // Looks two tokens ahead for @v = col = expression. Without this test the part after the
        // first = would be parsed as a comparison and its result assigned.
        if (op("=") && peek().kind != Tok::End && (peek(2).op("=") && (peek().kind == Tok::Ident || peek().kind == Tok::QIdent))) {
          Unsupported("SET @variable = column = expression");
        }
      } else {
        Name n = name();
        // A qualified target keeps its last part alone: SET t.price = 1 is stored as price.
        sc.column = n.last();
      }
      if (op("=") || op("+=") || op("-=") || op("*=") || op("/=") || op("%=") || op("&=") || op("|=") || op("^=")) {
        sc.op = next().text;
      } else {
        syntax();
      }
      sc.value = expr();
      r.push_back(sc);
    } while (accept(","));
    return r;
  }

  StmtP updateStmt() {
    next();
    auto s = mkS(SK::Update);
    if (acceptWord("TOP")) {
      // Unlike in SELECT, the count must be in parentheses here.
      expect("(");
      s->top = expr();
      expect(")");
    }
    if (at(Tok::Var)) s->target.parts.push_back(next().text);
    else s->target = name();
    tableHints();
    expectWord("SET");
    s->sets = setList();
    if (is("OUTPUT")) Unsupported("the OUTPUT clause");
    // With a FROM clause the target may be an alias defined further on, as in UPDATE x SET ...
    // FROM t x. It is stored as written and not resolved here.
    if (acceptWord("FROM")) s->from = fromList();
    if (acceptWord("WHERE")) {
      if (is("CURRENT")) Unsupported("WHERE CURRENT OF");
      s->where = expr();
    }
    if (is("OPTION")) syntax();
    return s;
  }

  StmtP deleteStmt() {
    next();
    auto s = mkS(SK::Delete);
    if (acceptWord("TOP")) {
      expect("(");
      s->top = expr();
      expect(")");
    }
    // The first FROM is optional and comes before the target; a second one lists further sources,
    // as in DELETE FROM x FROM t x JOIN u ON x.id = u.id.
    acceptWord("FROM");
    if (at(Tok::Var)) s->target.parts.push_back(next().text);
    else s->target = name();
    tableHints();
    if (is("OUTPUT")) Unsupported("the OUTPUT clause");
    if (acceptWord("FROM")) s->from = fromList();
    if (acceptWord("WHERE")) {
      if (is("CURRENT")) Unsupported("WHERE CURRENT OF");
      s->where = expr();
    }
    return s;
  }

  StmtP mergeStmt() {
    next();
    auto s = mkS(SK::Merge);
    if (is("TOP")) Unsupported("MERGE TOP");
    acceptWord("INTO");
    if (at(Tok::Var)) s->target.parts.push_back(next().text);
    else s->target = name();
    tableHints();
    s->targetAlias = optAlias();
    tableHints();
    expectWord("USING");
    // The source is one table, function or derived table. A join has to stand in parentheses,
    // because tablePrimary() does not look for JOIN after a name.
    s->mergeSource = tablePrimary();
    expectWord("ON");
    s->mergeOn = expr();
    while (acceptWord("WHEN")) {
      MergeAction a;
      // Three cases come out of two flags. MATCHED leaves both as they are, NOT MATCHED with or
      // without BY TARGET clears matched, and NOT MATCHED BY SOURCE also sets bySource.
      if (acceptWord("NOT")) {
        a.matched = false;
        expectWord("MATCHED");
        if (acceptWord("BY")) {
          if (acceptWord("SOURCE")) a.bySource = true;
          else expectWord("TARGET");
        }
      } else {
        expectWord("MATCHED");
      }
      if (acceptWord("AND")) a.cond = expr();
      expectWord("THEN");
      if (acceptWord("UPDATE")) {
        a.action = "UPDATE";
        expectWord("SET");
        a.sets = setList();
      } else if (acceptWord("DELETE")) {
        a.action = "DELETE";
      } else if (acceptWord("INSERT")) {
        a.action = "INSERT";
        if (accept("(")) {
          do a.insertCols.push_back(ident());
          while (accept(","));
          expect(")");
        }
        if (acceptWord("DEFAULT")) {
          expectWord("VALUES");
          a.insertDefault = true;
        } else {
          expectWord("VALUES");
          expect("(");
          do a.insertValues.push_back(expr());
          while (accept(","));
          expect(")");
        }
      } else {
        syntax();
      }
      s->mergeActions.push_back(std::move(a));
    }
    if (is("OUTPUT")) Unsupported("the OUTPUT clause");
    if (s->mergeActions.empty()) syntax();
    // The semicolon is tested but not consumed; statement() takes it after it has cut out the
    // source text.
    if (!op(";"))
      Fail(10713, "A MERGE statement must be terminated by a semi-colon (;).", true);
    return s;
  }

  ColumnSpec columnSpec() {
    ColumnSpec c;
    c.name = ident();
    if (is("AS")) Unsupported("computed columns");
    c.type = dataType();
    // Attributes may come in any order. The loop ends at the first token that starts none,
    // normally the comma or parenthesis after the column.
    for (;;) {
      if (acceptWord("NOT")) {
        expectWord("NULL");
        c.nullable = false;
      } else if (acceptWord("NULL")) {
        // Keeps a written NULL apart from a column that says nothing about nulls, since nullable
        // alone cannot show the difference.
        c.explicitNull = true;
      } else if (acceptWord("IDENTITY")) {
        // An identity column cannot hold nulls, so nullable is cleared with it. Seed and increment
        // are set here only if written, and then both are needed.
        c.identity = true;
        c.nullable = false;
        if (accept("(")) {
          c.seed = std::atoll(signedInt().c_str());
          expect(",");
          c.incr = std::atoll(signedInt().c_str());
          expect(")");
        }
      } else if (is("CONSTRAINT") || is("DEFAULT") || is("PRIMARY") || is("UNIQUE") || is("CHECK") ||
                 is("REFERENCES") || is("FOREIGN")) {
        // The name belongs to the constraint right after it: in a int CONSTRAINT df DEFAULT 0 the
        // default gets the name df. Without CONSTRAINT the name stays empty.
        std::string cname;
        if (acceptWord("CONSTRAINT")) cname = ident();
        if (acceptWord("DEFAULT")) {
          c.def = defaultValueExpr();
          c.defName = cname;
        } else if (acceptWord("PRIMARY")) {
          expectWord("KEY");
          c.primaryKey = true;
          // A primary key column is not nullable even if NOT NULL is not written.
          c.nullable = false;
          c.pkName = cname;
          if (acceptWord("NONCLUSTERED")) c.pkClustered = false;
          else acceptWord("CLUSTERED");
        } else if (acceptWord("UNIQUE")) {
          c.unique = true;
          c.uqName = cname;
          if (!acceptWord("NONCLUSTERED")) acceptWord("CLUSTERED");
        } else if (acceptWord("CHECK")) {
          Unsupported("CHECK constraints");
        } else if (is("REFERENCES") || is("FOREIGN")) {
          Unsupported("FOREIGN KEY constraints");
        } else {
          syntax();
        }
      } else if (is("COLLATE")) {
        next();
        std::string coll = anyIdent();
        (void)coll;  // the one collation of the stand-in serves every column
      } else {
        break;
      }
    }
    return c;
  }

  std::string signedInt() {
    std::string sgn;
    // The lexer yields a minus and a number as two tokens, so they are joined again here:
    // IDENTITY(-5, 1) gives -5 as the seed.
    if (accept("-")) sgn = "-";
    if (!at(Tok::Int)) syntax();
    return sgn + next().text;
  }

  // Takes a single operand, so a longer expression has to be in parentheses. primary() drops
  // those, and ((0)) ends up as the plain literal 0.
  ExprP defaultValueExpr() {
    // DEFAULT 0, DEFAULT (0), DEFAULT ((0)), DEFAULT GETDATE(), DEFAULT N'x'
    return unary();
  }

  TableConstraint tableConstraint() {
    TableConstraint tc;
    if (acceptWord("CONSTRAINT")) tc.name = ident();
    if (acceptWord("PRIMARY")) {
      expectWord("KEY");
      tc.kind = "PRIMARY KEY";
    } else if (acceptWord("UNIQUE")) {
      tc.kind = "UNIQUE";
    } else if (acceptWord("DEFAULT")) {
      tc.kind = "DEFAULT";
      tc.expr = defaultValueExpr();
      expectWord("FOR");
      tc.forColumn = ident();
      // Returns early, since a default names one column after FOR and has neither a column list
      // nor index options.
      return tc;
    } else if (is("CHECK")) {
      Unsupported("CHECK constraints");
    } else if (is("FOREIGN")) {
      Unsupported("FOREIGN KEY constraints");
    } else {
      syntax();
    }
    if (!acceptWord("CLUSTERED")) acceptWord("NONCLUSTERED");
    expect("(");
    do {
      tc.columns.push_back(ident());
      // The sort direction of a key column is read and not stored.
      if (!acceptWord("ASC")) acceptWord("DESC");
    } while (accept(","));
    expect(")");
    indexOptions();
    return tc;
  }

  void indexOptions() {
    // WITH is consumed only before a parenthesis. Otherwise it may start the next statement, a
    // query with CTEs, which has to stay intact. The options themselves are skipped by counting
    // parentheses.
    if (is("WITH") && peek().op("(")) {
      next();
      next();
      int depth = 1;
      while (depth > 0 && !at(Tok::End)) {
        if (op("(")) depth++;
        if (op(")")) depth--;
        next();
      }
    }
    if (acceptWord("ON")) {
      anyIdent();  // filegroup
      if (accept("(")) {
        anyIdent();
        expect(")");
      }
    }
  }

  void tableBody(std::vector<ColumnSpec>& cols, std::vector<TableConstraint>& cons) {
    // Serves CREATE TABLE and DECLARE @t TABLE alike. The first word tells a table constraint from
    // a column, so a column with one of those names has to be written in brackets.
    expect("(");
    do {
      if (op(")")) break;  // trailing comma is allowed by SQL Server
      if (is("CONSTRAINT") || is("PRIMARY") || is("UNIQUE") || is("CHECK") || is("FOREIGN"))
        cons.push_back(tableConstraint());
      else if (is("INDEX"))
        Unsupported("inline INDEX definitions");
      else
        cols.push_back(columnSpec());
    } while (accept(","));
    expect(")");
  }

  StmtP createStmt() {
    // Kept before CREATE is consumed, so that procBody() can store the procedure text from that
    // word on.
    size_t start = p_;
    next();
    bool orAlter = false;
    if (is("OR")) {
      next();
      expectWord("ALTER");
      orAlter = true;
    }
    if (acceptWord("TABLE")) {
      auto s = mkS(SK::CreateTable);
      s->target = name();
      tableBody(s->columnSpecs, s->constraints);
      indexOptions();
      return s;
    }
    if (is("PROC") || is("PROCEDURE")) {
      next();
      return procBody(start, orAlter);
    }
    bool unique = false;
    if (acceptWord("UNIQUE")) unique = true;
    if (!acceptWord("CLUSTERED")) acceptWord("NONCLUSTERED");
    if (acceptWord("INDEX")) {
      auto s = mkS(SK::CreateIndex);
      s->unique = unique;
      s->principal = ident();  // index name
      expectWord("ON");
      s->target = name();
      expect("(");
      do {
        // Key columns go into columns and those after INCLUDE into includeCols. ASC and DESC are
        // read and dropped.
        s->columns.push_back(ident());
        if (!acceptWord("ASC")) acceptWord("DESC");
      } while (accept(","));
      expect(")");
      if (acceptWord("INCLUDE")) {
        expect("(");
        do s->includeCols.push_back(ident());
        while (accept(","));
        expect(")");
      }
      if (acceptWord("WHERE")) s->where = expr();
      indexOptions();
      return s;
    }
    // UNIQUE is legal only before INDEX, so having seen it without one is an error.
    if (unique) syntax();
    if (acceptWord("DATABASE")) {
      auto s = mkS(SK::CreateDatabase);
      s->target.parts.push_back(anyIdent());
      // ON/LOG ON file specifications and WITH options: accepted, nothing to do over SQLite
      while (!at(Tok::End) && !op(";") && !startsStatement()) {
        if (acceptWord("COLLATE")) s->option = anyIdent();
        else next();
      }
      return s;
    }
    if (acceptWord("LOGIN")) {
      auto s = mkS(SK::CreateLogin);
      s->principal = anyIdent();
      if (acceptWord("FROM")) Unsupported("Windows logins");
      expectWord("WITH");
      loginOptions(*s);
      return s;
    }
    if (acceptWord("USER")) {
      auto s = mkS(SK::CreateUser);
      s->principal = anyIdent();
      if (acceptWord("FOR") || acceptWord("FROM")) {
        expectWord("LOGIN");
        s->forLogin = anyIdent();
      } else if (acceptWord("WITHOUT")) {
        expectWord("LOGIN");
      } else {
        // Without a FOR, FROM or WITHOUT clause the user belongs to the login of the same name.
        // After WITHOUT LOGIN forLogin is not set.
        s->forLogin = s->principal;
      }
      if (acceptWord("WITH")) {
        do {
          // Options such as DEFAULT_SCHEMA = dbo are read and dropped.
          anyIdent();
          expect("=");
          anyIdent();
        } while (accept(","));
      }
      return s;
    }
    if (acceptWord("SCHEMA")) {
      auto s = mkS(SK::CreateSchema);
      s->target.parts.push_back(anyIdent());
      if (acceptWord("AUTHORIZATION")) s->principal = anyIdent();
      if (!at(Tok::End) && !op(";") && !startsStatement()) Unsupported("CREATE SCHEMA with objects inside it");
      return s;
    }
    if (is("VIEW") || is("FUNCTION") || is("TRIGGER") || is("TYPE") || is("SYNONYM") ||
        is("ROLE") || is("SEQUENCE") || is("STATISTICS"))
      Unsupported(fmt::format("CREATE {}", UpperAscii(cur().text)));
    syntax();
  }

  void loginOptions(Stmt& s) {
    do {
      // Shared by CREATE LOGIN and ALTER LOGIN. Each option is a name, an equals sign and a value;
      // an unknown name is a syntax error, while the two CHECK_ options are read without effect.
      std::string o = UpperAscii(anyIdent());
      expect("=");
      if (o == "PASSWORD") {
        if (!at(Tok::Str) && !at(Tok::NStr)) syntax();
        s.password = next().text;
        if (is("HASHED")) Unsupported("hashed passwords");
        while (is("MUST_CHANGE") || is("UNLOCK")) next();
        if (acceptWord("OLD_PASSWORD")) {
          expect("=");
          next();
        }
      } else if (o == "DEFAULT_DATABASE") {
        s.defaultDb = anyIdent();
      } else if (o == "DEFAULT_LANGUAGE") {
        s.language = anyIdent();
      } else if (o == "CHECK_POLICY" || o == "CHECK_EXPIRATION") {
        anyIdent();
      } else if (o == "NAME") {
        // NAME = x, the rename form of ALTER LOGIN, is stored in role, the field in which ALTER
        // ROLE keeps the name of its role.
        s.role = anyIdent();
      } else {
        syntax();
      }
    } while (accept(","));
  }

  ProcParam procParam() {
    ProcParam pp;
    if (!at(Tok::Var)) syntax();
    pp.name = next().text;
    acceptWord("AS");
    pp.type = dataType();
    if (acceptWord("VARYING")) {}
    // The default is one literal with an optional sign: = -1 becomes the literal -1 through the
    // folding in unary(). OUTPUT and READONLY have to come after it.
    if (accept("=")) pp.def = unary();
    if (acceptWord("OUTPUT") || acceptWord("OUT")) pp.output = true;
    if (acceptWord("READONLY")) pp.readonlyTable = true;
    return pp;
  }

  StmtP procBody(size_t start, bool orAlter) {
    auto s = mkS(SK::CreateProc);
    s->orAlter = orAlter;
    s->target = name();
    if (op(";")) Unsupported("numbered procedures");
    // The parentheses around the parameters are optional, but once opened they must be closed. A
    // procedure without parameters goes straight on to WITH or AS.
    bool paren = accept("(");
    if (at(Tok::Var)) {
      do s->params.push_back(procParam());
      while (accept(","));
    }
    if (paren) expect(")");
    if (acceptWord("WITH")) {
      do {
        std::string o = UpperAscii(anyIdent());
        if (o == "EXECUTE" || o == "EXEC") {
          expectWord("AS");
          anyIdent();
        } else if (o != "ENCRYPTION" && o != "RECOMPILE") {
          syntax();
        }
      } while (accept(","));
    }
    if (acceptWord("FOR")) Unsupported("FOR REPLICATION");
    expectWord("AS");
    // The body has no closing mark: it runs to the end of the batch, so statements written after
    // the procedure become part of it.
    while (!at(Tok::End)) {
      if (accept(";")) continue;
      s->body.push_back(statement());
    }
    // start is the index of the CREATE or ALTER token. The stored text runs from there to the end
    // of the batch and keeps comments and layout.
    s->procText = std::string(src_.substr(t_[start].pos));
    return s;
  }

  StmtP alterStmt() {
    size_t start = p_;
    next();
    if (is("PROC") || is("PROCEDURE")) {
      next();
      // The two flags tell the forms apart: CREATE sets neither, CREATE OR ALTER sets orAlter, and
      // ALTER sets ifExists alone. For this statement ifExists is a demand, not the tolerance that
      // IF EXISTS means in a DROP.
      auto s = procBody(start, true);
      s->ifExists = true;  // ALTER needs the procedure to exist
      s->orAlter = false;
      return s;
    }
    if (acceptWord("TABLE")) {
      auto s = mkS(SK::AlterTable);
      s->target = name();
      if (acceptWord("ADD")) {
        s->alterAction = "ADD";
        // Columns and constraints can be mixed in one ADD, and each goes to its own list. The
        // order between the two lists is not kept.
        do {
          if (is("CONSTRAINT") || is("PRIMARY") || is("UNIQUE") || is("CHECK") || is("FOREIGN"))
            s->constraints.push_back(tableConstraint());
          else
            s->columnSpecs.push_back(columnSpec());
        } while (accept(","));
        return s;
      }
      if (acceptWord("DROP")) {
        if (acceptWord("COLUMN")) {
          s->alterAction = "DROP COLUMN";
          if (acceptWord("IF")) {
            expectWord("EXISTS");
            s->ifExists = true;
          }
          do s->dropColumns.push_back(ident());
          while (accept(","));
          return s;
        }
        expectWord("CONSTRAINT");
        s->alterAction = "DROP CONSTRAINT";
        if (acceptWord("IF")) {
          expectWord("EXISTS");
          s->ifExists = true;
        }
        // The constraint name shares the dropColumns list with DROP COLUMN; alterAction tells
        // which of the two is meant.
        s->dropColumns.push_back(ident());
        return s;
      }
      if (acceptWord("ALTER")) {
        expectWord("COLUMN");
        s->alterAction = "ALTER COLUMN";
        // Built by hand instead of through columnSpec(), as this form takes just a type and
        // nullability. Defaults or keys written here are left over and fail as a syntax error.
        ColumnSpec c;
        c.name = ident();
        c.type = dataType();
        if (acceptWord("NOT")) {
          expectWord("NULL");
          c.nullable = false;
        } else {
          acceptWord("NULL");
        }
        s->columnSpecs.push_back(c);
        return s;
      }
      if (is("WITH") || is("CHECK") || is("NOCHECK")) Unsupported("ALTER TABLE constraint checking");
      syntax();
    }
    if (acceptWord("LOGIN")) {
      auto s = mkS(SK::AlterLogin);
      s->principal = anyIdent();
      if (acceptWord("ENABLE")) s->option = "ENABLE";
      else if (acceptWord("DISABLE")) s->option = "DISABLE";
      else {
        expectWord("WITH");
        loginOptions(*s);
      }
      return s;
    }
    // SERVER is consumed first, so both forms meet at ROLE. onObject is set to SERVER for a server
    // role and left alone for a database role.
    bool server = acceptWord("SERVER");
    if (server || is("ROLE")) {
      expectWord("ROLE");
      auto s = mkS(SK::AlterRole);
      s->role = anyIdent();
      if (server) s->onObject = "SERVER";
      if (acceptWord("ADD")) s->option = "ADD";
      else {
        expectWord("DROP");
        s->option = "DROP";
      }
      expectWord("MEMBER");
      s->principal = anyIdent();
      return s;
    }
    if (is("DATABASE") || is("VIEW") || is("FUNCTION") || is("USER") || is("SCHEMA") || is("INDEX"))
      Unsupported(fmt::format("ALTER {}", UpperAscii(cur().text)));
    syntax();
  }

  StmtP dropStmt() {
    next();
    if (acceptWord("TABLE")) {
      auto s = mkS(SK::DropTable);
      if (acceptWord("IF")) {
        expectWord("EXISTS");
        s->ifExists = true;
      }
      do {
        s->principals.push_back("");
        // Each name is stored twice: as dotted text in principals and, with its parts intact, as a
        // Column node in a row of values. target ends up as the last name. DROP TABLE a, dbo.b
        // gives principals a and dbo.b, two rows, and the target dbo.b.
        Name n = at(Tok::Var) ? Name{{next().text}} : name();
        s->principals.back() = n.Text();
        s->target = n;
        s->values.push_back({});
        auto e = mk(EK::Column);
        e->name = n;
        s->values.back().push_back(e);
      } while (accept(","));
      return s;
    }
    if (is("PROC") || is("PROCEDURE")) {
      next();
      auto s = mkS(SK::DropProc);
      if (acceptWord("IF")) {
        expectWord("EXISTS");
        s->ifExists = true;
      }
      do {
        Name n = name();
        auto e = mk(EK::Column);
        e->name = n;
        // Each procedure is a row with one Column node, as for tables, but principals and target
        // are not filled here.
        s->values.push_back({e});
      } while (accept(","));
      return s;
    }
    if (acceptWord("INDEX")) {
      auto s = mkS(SK::DropIndex);
      if (acceptWord("IF")) {
        expectWord("EXISTS");
        s->ifExists = true;
      }
      Name n = name();
      if (acceptWord("ON")) {
        s->principal = n.last();
        s->target = name();
      } else {
        // The older form without ON puts the index after its table: dbo.t.ix splits into the index
        // ix and the table dbo.t. A single part would name no table and is refused.
        if (n.parts.size() < 2) syntax();
        s->principal = n.last();
        n.parts.pop_back();
        s->target = n;
      }
      return s;
    }
    if (acceptWord("DATABASE")) {
      auto s = mkS(SK::DropDatabase);
      if (acceptWord("IF")) {
        expectWord("EXISTS");
        s->ifExists = true;
      }
      s->target.parts.push_back(anyIdent());
      return s;
    }
    if (acceptWord("LOGIN")) {
      auto s = mkS(SK::DropLogin);
      s->principal = anyIdent();
      return s;
    }
    if (acceptWord("USER")) {
      auto s = mkS(SK::DropUser);
      if (acceptWord("IF")) {
        expectWord("EXISTS");
        s->ifExists = true;
      }
      s->principal = anyIdent();
      return s;
    }
    if (is("VIEW") || is("FUNCTION") || is("TRIGGER") || is("SCHEMA") || is("TYPE") || is("ROLE"))
      Unsupported(fmt::format("DROP {}", UpperAscii(cur().text)));
    syntax();
  }

  StmtP declareStmt() {
    next();
    // Variables start with @, so a plain name after DECLARE can only be a cursor.
    if ((at(Tok::Ident) || at(Tok::QIdent)) && !isReserved(cur())) {
      // cursor
      auto s = mkS(SK::DeclareCursor);
      s->cursor = anyIdent();
      if (acceptWord("INSENSITIVE") || acceptWord("SCROLL")) {}
      expectWord("CURSOR");
      while (is("LOCAL") || is("GLOBAL") || is("FORWARD_ONLY") || is("FAST_FORWARD") || is("STATIC") ||
             is("READ_ONLY") || is("KEYSET") || is("DYNAMIC") || is("SCROLL") || is("OPTIMISTIC") ||
             is("SCROLL_LOCKS") || is("TYPE_WARNING")) {
        std::string o = UpperAscii(next().text);
        // The kinds listed here are refused. The remaining option words, such as LOCAL or
        // FAST_FORWARD, are read and leave no mark on the statement.
        if (o == "KEYSET" || o == "DYNAMIC" || o == "SCROLL" || o == "SCROLL_LOCKS" || o == "OPTIMISTIC")
          Unsupported(fmt::format("{} cursors", o));
      }
      expectWord("FOR");
      s->query = query();
      if (acceptWord("FOR")) {
        if (acceptWord("READ")) expectWord("ONLY");
        else Unsupported("updatable cursors");
      }
      return s;
    }
    auto s = mkS(SK::Declare);
    do {
      Declaration d;
      if (!at(Tok::Var)) syntax();
      d.name = next().text;
      acceptWord("AS");
      if (acceptWord("TABLE")) {
        // The column list of a table variable goes through the same tableBody() as CREATE TABLE,
        // so both accept the same columns and constraints.
        d.isTable = true;
        tableBody(d.columns, d.constraints);
      } else if (is("CURSOR")) {
        Unsupported("cursor variables");
      } else {
        d.type = dataType();
        // Each variable has its own type and may have its own initial value: DECLARE @a int = 1,
        // @b int sets init for the first alone.
        if (accept("=")) d.init = expr();
      }
      s->decls.push_back(std::move(d));
    } while (accept(","));
    return s;
  }

  StmtP setStmt() {
    next();
    if (at(Tok::Var)) {
      auto s = mkS(SK::SetVar);
      // Stored as a list with one SetClause, the same shape that UPDATE uses, so @n += 1 keeps its
      // operator += and its value 1 apart.
      SetClause sc;
      sc.isVar = true;
      sc.column = next().text;
      if (op("=") || op("+=") || op("-=") || op("*=") || op("/=") || op("%=") || op("&=") || op("|=") || op("^="))
        sc.op = next().text;
      else
        syntax();
      if (is("CURSOR")) Unsupported("cursor variables");
      sc.value = expr();
      s->sets.push_back(sc);
      return s;
    }
    auto s = mkS(SK::SetOption);
    std::string o = UpperAscii(anyIdent());
    if (o == "TRANSACTION") {
      expectWord("ISOLATION");
      expectWord("LEVEL");
      std::string lvl;
      while (at(Tok::Ident) && !startsStatement()) lvl += UpperAscii(next().text) + " ";
      s->option = o;
      // Each word is followed by a blank, the last one included: the level READ COMMITTED is
      // stored as READ COMMITTED plus a space. Code that compares this value has to allow for
      // that.
      s->optionValue = lvl;
      return s;
    }
    s->option = o;
    // SET a, b, c ON
    while (accept(",")) o += "," + UpperAscii(anyIdent());
    // Several options in one statement are kept as one string: SET ANSI_NULLS, QUOTED_IDENTIFIER
    // ON has the option ANSI_NULLS,QUOTED_IDENTIFIER and the value ON.
    s->option = o;
    if (at(Tok::Ident) || at(Tok::Int) || at(Tok::Str) || op("-")) {
      std::string v;
      // The sign is a token of its own, so SET LOCK_TIMEOUT -1 has to be put together to the value
      // -1.
      if (accept("-")) v = "-";
      v += next().text;
      s->optionValue = UpperAscii(v);
    } else if (at(Tok::Var)) {
      s->optionValue = next().text;
    } else {
      syntax();
    }
    return s;
  }

  ExprP execArgValue() {
    if (at(Tok::Var)) {
      auto e = mk(EK::Var);
      e->text = next().text;
      return e;
    }
    if (is("DEFAULT")) {
      next();
      // DEFAULT gives a null pointer and not a Default node, so users of execArgs must test value
      // before following it.
      return nullptr;
    }
    if (at(Tok::Ident) && !isReserved(cur())) {
      // a bare word passed as text
      auto e = mk(EK::Str);
      // EXEC sp_help orders passes the text orders: T-SQL reads an unquoted word here as a string
      // and not as a column.
      e->text = next().text;
      return e;
    }
    // Arguments are literals with an optional sign, not expressions. Something like 1 + 2 stops
    // after the 1 and fails on what is left.
    if (at(Tok::Str) || at(Tok::NStr) || at(Tok::Int) || at(Tok::Dec) || at(Tok::Float) || at(Tok::Bin) ||
        op("-") || op("+") || is("NULL"))
      return unary();
    syntax();
  }

  StmtP execStmt() {
    next();
    if (op("(")) {
      next();
      auto s = mkS(SK::ExecString);
      // Only string literals and variables joined by "+": SQL Server refuses any other expression
      // (a function call, a cast) here.
      auto term = [&]() -> ExprP {
        if (!at(Tok::Str) && !at(Tok::NStr) && !at(Tok::Var)) syntax();
        return primary();
      };
      s->execString = term();
      while (op("+")) {
        auto e = mk(EK::Binary);
        e->op = next().text;
        e->args = {s->execString, term()};
        s->execString = e;
      }
      expect(")");
      if (is("AS") || is("AT")) Unsupported("EXEC AS and EXEC AT");
      return s;
    }
    auto s = mkS(SK::Exec);
    // A variable before = receives the return code, as in EXEC @rc = p. Without the = the variable
    // holds the name of the procedure to run.
    if (at(Tok::Var) && peek().op("=")) {
      s->returnVar = next().text;
      next();
    }
    if (at(Tok::Var)) s->procVar = next().text;
    else s->proc = name();
    if (acceptWord("WITH")) {
      expectWord("RECOMPILE");
    }
    // An argument list has no opening mark, so its absence has to be read from what follows: the
    // end of the batch, a semicolon or a word that starts another statement.
    if (!at(Tok::End) && !op(";") && !startsStatement() && !is("ELSE") && !is("END")) {
      do {
        ExecArg a;
        // Tells a named argument, @id = 5, from a positional one, @id. The name stays empty for
        // positional arguments.
        if (at(Tok::Var) && peek().op("=")) {
          a.name = next().text;
          next();
        }
        a.value = execArgValue();
        if (acceptWord("OUTPUT") || acceptWord("OUT")) a.output = true;
        s->execArgs.push_back(a);
      } while (accept(","));
    }
    return s;
  }

  StmtP grantStmt() {
    std::string w = UpperAscii(next().text);
    auto s = mkS(SK::Grant);
    // GRANT, DENY and REVOKE share one statement kind, and option tells them apart.
    s->option = w;
    std::string perm;
    while (!is("ON") && !is("TO") && !is("FROM") && !at(Tok::End)) {
      if (accept(",")) {
        perm += ",";
        continue;
      }
      // Words of one permission are joined by blanks and permissions by bare commas: VIEW
      // DEFINITION, SELECT becomes VIEW DEFINITION,SELECT. After a comma no blank is added,
      // because the last character is then the comma.
      if (!perm.empty() && perm.back() != ',') perm += " ";
      perm += UpperAscii(anyIdent());
    }
    s->permission = perm;
    if (acceptWord("ON")) {
      std::string obj;
      // The lexer makes the double colon one token. ON SCHEMA::dbo is stored as SCHEMA::dbo and ON
      // dbo.t, which has no class, as dbo.t.
      if (at(Tok::Ident) && peek().op("::")) {
        obj = UpperAscii(next().text) + "::";
        next();
      }
      obj += name().Text();
      s->onObject = obj;
    }
    // TO and FROM are accepted for all three statements; which one was written is not kept.
    if (!acceptWord("TO")) expectWord("FROM");
    do s->principals.push_back(anyIdent());
    while (accept(","));
    if (acceptWord("WITH")) {
      expectWord("GRANT");
      expectWord("OPTION");
    }
    if (acceptWord("CASCADE")) {}
    return s;
  }
};

}  // namespace

Batch Parse(std::string_view sql) {
  Parser p(sql);
  return p.ParseBatch();
}

// Takes the list as it stands in a procedure header, without parentheses around it: @a int, @b
// varchar(10) OUTPUT gives two parameters, the second with output set. Empty text gives an empty
// list.
std::vector<ProcParam> ParseParamList(std::string_view text) {
  Parser p(text);
  return p.ParamList();
}

// Uses the same dataType() rule as columns and variables, so a type such as varchar(30) is read
// here exactly as in a batch.
SqlType ParseTypeText(std::string_view text) {
  Parser p(text);
  return p.TypeOnly();
}

}  // namespace sqlstandin::engine
