#include "compiler.h"
#include "parser.h"

#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>

namespace sqlstandin::engine {

namespace {

// An ORDER BY position as written; out of any range when too long to be one.
size_t ordinal(const std::string& digits) {
  if (digits.empty() || digits[0] == '-' || digits.size() > 9) return 0;
  return static_cast<size_t>(std::atol(digits.c_str()));
}

std::string nullList(size_t n) {
  std::string r;
  for (size_t i = 0; i < n; i++) r += i ? ", NULL" : "NULL";
  return r;
}

// A compiled expression.
struct CE {
  std::string sql;
  SqlType t = IntT();
  bool nullLit = false;
  bool constant = false;  // cval holds its value
  Val cval;
  bool boolean = false;   // a predicate, not a value
  bool agg = false;       // contains an aggregate
  std::vector<std::string> loose;  // column references not covered by GROUP BY
  std::string colName;    // the column's own name, for result naming
  bool notNull = false;   // a column that holds no NULL
  bool intLiteral = false;  // an integer as written, which decimal arithmetic types by its digits
};

struct SrcCol {
  std::string name;
  SqlType type;
  bool nullable = true;
  std::string sql;
  bool nullLit = false;  // the bare NULL of a select list: no type of its own in a set operation
};

struct Source {
  std::string alias;        // name it is referred to by
  bool explicitAlias = false;
  Name tableName;           // for db.schema.table.col matching
  std::vector<SrcCol> cols;
  const TableDef* table = nullptr;
  std::string sqlAlias;
};

struct Scope {
  std::vector<Source> sources;
  Scope* outer = nullptr;
  bool grouped = false;
  std::set<std::string> groupKeys;
  bool allowAgg = false;
  int aggDepth = 0;
  const std::vector<std::pair<std::string, CE>>* selectAliases = nullptr;  // ORDER BY
};

struct CteInfo {
  std::string sqlName;
  std::vector<SrcCol> cols;  // names and types
};

struct QOut {
  std::string sql;
  std::vector<SrcCol> cols;
};

int intRank(TypeId t) {
  switch (t) {
    case TypeId::Bit: return 0;
    case TypeId::TinyInt: return 1;
    case TypeId::SmallInt: return 2;
    case TypeId::Int: return 3;
    case TypeId::BigInt: return 4;
    default: return 5;
  }
}

SqlType decOf(const SqlType& t) {
  switch (t.id) {
    case TypeId::Bit: return DecT(1, 0);
    case TypeId::TinyInt: return DecT(3, 0);
    case TypeId::SmallInt: return DecT(5, 0);
    case TypeId::Int: return DecT(10, 0);
    case TypeId::BigInt: return DecT(19, 0);
    case TypeId::Money: return DecT(19, 4);
    case TypeId::SmallMoney: return DecT(10, 4);
    case TypeId::Decimal: return t;
    default: return DecT(18, 0);
  }
}

// Multiplication and division past 38 digits keep the integral part and cut the scale, but not
// below 6 (or the scale there was, when less).
SqlType capDec(int p, int s) {
  if (p > 38) {
    int integral = p - s;
    s = std::min(s, std::max(38 - integral, 6));
    p = 38;
  }
  return DecT(p, s);
}

// Addition, subtraction, UNION and CASE past 38 digits keep the integral digits of the operands
// (ip) and give the scale what is left.
SqlType capAddDec(int p, int s, int ip) {
  if (p > 38) {
    s = std::max(0, std::min(s, 38 - ip));
    p = 38;
  }
  return DecT(p, s);
}

// The digits a value of an exact type may have, for a type scaled up by k decimals.
int exactDigits(const SqlType& t) {
  switch (t.id) {
    case TypeId::Money: return 19;
    case TypeId::SmallMoney: return 10;
    case TypeId::Decimal: return t.precision;
    default: return decOf(t).precision;
  }
}

// Whether every value of `from` (an integer or exact type) fits `to` (exact) once scaled to its
// scale, so that the conversion cannot fail.
bool exactFits(const SqlType& from, const SqlType& to) {
  int k = to.scale - (IsExactNum(from.id) ? from.scale : 0);
  if (k < 0) return false;
  int digits = exactDigits(from) + k;
  switch (to.id) {
    case TypeId::Decimal: return digits <= to.precision;
    case TypeId::Money: return digits <= 18 || (k == 0 && from.id == TypeId::Money) || from.id == TypeId::SmallMoney;
    case TypeId::SmallMoney: return k == 0 && from.id == TypeId::SmallMoney;
    default: return false;
  }
}

// The collation of a value made of two: a column's wins over the coercible default; of two
// different columns' the first is kept (only a comparison of the two is refused).
uint8_t mergeColl(uint8_t a, uint8_t b) { return a ? a : b; }

SqlType higher(const SqlType& a, const SqlType& b) {
  if (Precedence(a.id) != Precedence(b.id)) return Precedence(a.id) > Precedence(b.id) ? a : b;
  if (IsTextType(a.id)) {
    SqlType r = a;
    r.coll = mergeColl(a.coll, b.coll);
    if (a.length < 0 || b.length < 0) r.length = -1;
    else r.length = std::max(a.length, b.length);
    return r;
  }
  if (a.id == TypeId::Decimal) {
    int s = std::max(a.scale, b.scale);
    int ip = std::max(a.precision - a.scale, b.precision - b.scale);
    return capAddDec(ip + s, s, ip);
  }
  if (a.id == TypeId::DateTime2 || a.id == TypeId::Time) return a.scale >= b.scale ? a : b;
  return a;
}

// Types for the result of a union or CASE of two types.
SqlType unify(const SqlType& a, const SqlType& b) {
  if (IsTextType(a.id) && IsTextType(b.id)) {
    SqlType r = (IsUnicode(a.id) || IsUnicode(b.id)) ? NVarCharT(0) : VarCharT(0);
    if ((a.id == TypeId::Char || a.id == TypeId::NChar) && (b.id == TypeId::Char || b.id == TypeId::NChar))
      r.id = (IsUnicode(a.id) || IsUnicode(b.id)) ? TypeId::NChar : TypeId::Char;
    r.length = (a.length < 0 || b.length < 0) ? -1 : std::max(a.length, b.length);
    r.coll = mergeColl(a.coll, b.coll);
    return r;
  }
  if (IsExactNum(a.id) && IsExactNum(b.id) && !(a.id == b.id && a.id != TypeId::Decimal)) {
    SqlType da = decOf(a), db = decOf(b);
    int s = std::max(da.scale, db.scale);
    int ip = std::max(da.precision - da.scale, db.precision - db.scale);
    return capAddDec(ip + s, s, ip);
  }
  if (IsExactNum(a.id) && IsIntType(b.id)) return a.id == TypeId::Decimal ? unify(a, decOf(b)) : a;
  if (IsExactNum(b.id) && IsIntType(a.id)) return b.id == TypeId::Decimal ? unify(decOf(a), b) : b;
  return higher(a, b);
}

int textLen(const SqlType& t) {
  if (IsTextType(t.id)) return t.length;
  switch (t.id) {
    case TypeId::Bit: return 1;
    case TypeId::TinyInt: return 3;
    case TypeId::SmallInt: return 6;
    case TypeId::Int: return 12;
    case TypeId::BigInt: return 20;
    case TypeId::Decimal: return t.precision + 2;
    case TypeId::Money:
    case TypeId::SmallMoney: return 30;
    case TypeId::Float:
    case TypeId::Real: return 30;
    case TypeId::UniqueIdentifier: return 36;
    default: return 30;
  }
}

const std::set<std::string>& aggregateNames() {
  static const std::set<std::string> s = {"COUNT", "COUNT_BIG", "SUM", "AVG", "MIN", "MAX", "STRING_AGG",
                                          "STDEV", "STDEVP", "VAR", "VARP", "CHECKSUM_AGG"};
  return s;
}

class Compiler {
 public:
  Compiler(Host& h, Plan& p) : h_(h), plan_(p) {
    h_db_ = h.CurrentDb();
    h_cs_ = h.DatabaseCs(h_db_);
  }

  // ------------------------------------------------------------ helpers
  std::string newAlias() { return fmt::format("t{}", ++alias_); }

  std::string bindVar(const std::string& name) {
    for (size_t i = 0; i < plan_.binds.size(); i++)
      if (SameName(plan_.binds[i], name)) return fmt::format("?{}", i + 1);
    plan_.binds.push_back(name);
    return fmt::format("?{}", plan_.binds.size());
  }

  CE lit(const Val& v, const SqlType& t) {
    CE c;
    c.t = t;
    c.constant = true;
    c.cval = v;
    c.sql = SqlLiteral(v);
    c.nullLit = v.null();
    return c;
  }

  // Collations. A column's own (implicit) collation wins over the coercible default of literals and
  // variables, which is the current database's; two columns of different collations do not meet.
  bool caseSensitive(uint8_t coll) const { return coll ? coll == kCollCS : h_cs_; }
  static const char* collName(uint8_t coll) { return coll == kCollCS ? "Latin1_General_CS_AS" : "SQL_Latin1_General_CP1_CI_AS"; }
  static std::string collSql(bool cs) { return cs ? "tsql_cs" : "tsql_ci"; }
  bool caseSensitive(const CE& a, const CE& b, std::string_view operation) {
    uint8_t x = a.nullLit ? 0 : a.t.coll, y = b.nullLit ? 0 : b.t.coll;
    if (x && y && x != y)
      Fail(468, fmt::format("Cannot resolve the collation conflict between \"{}\" and \"{}\" in the {} operation.",
                            collName(x), collName(y), operation), true);
    return caseSensitive(x ? x : y);
  }
  static std::string_view operationName(std::string_view op) {
    if (op == "=") return "equal to";
    if (op == "<>" || op == "!=") return "not equal to";
    if (op == "<") return "less than";
    if (op == "<=") return "less than or equal to";
    if (op == ">") return "greater than";
    return op == ">=" ? "greater than or equal to" : "comparison";
  }

  std::string collate(const CE& c) const {
    if (IsTextType(c.t.id)) return "(" + c.sql + ") COLLATE " + collSql(caseSensitive(c.t.coll));
    return c.sql;
  }

  // What a sort orders by: text by the collation, wide decimals by their keys.
  std::string sortKey(const CE& c) const {
    if (WideDec(c.t)) return "tsql_dkey(" + c.sql + ")";
    return collate(c);
  }

  [[noreturn]] void needValue(const CE& c) {
    (void)c;
    Fail(4145, "An expression of non-boolean type specified in a context where a condition is expected.", true);
  }

  CE valueOf(CE c) {
    if (c.boolean) Fail(102, "Incorrect syntax near a condition used as a value.", true);
    return c;
  }

  // Converts c to type `to`.
  CE conv(CE c, const SqlType& to, bool explicitCast = false, int style = -1, bool tryMode = false) {
    c = valueOf(std::move(c));
    CE r = c;
    r.t = to;
    if (IsTextType(to.id) && IsTextType(c.t.id) && !to.coll) r.t.coll = c.t.coll;
    r.colName.clear();
    if (tryMode) r.notNull = false;
    if (c.nullLit) {
      r.t = to;
      // CAST(NULL AS int) has a type of its own; only the bare NULL takes its type from elsewhere
      if (explicitCast) r.nullLit = false;
      return r;
    }
    const SqlType& f = c.t;
    if (c.constant) {
      Val v = Convert(c.cval, f, to, style, tryMode);
      CE k = lit(v, to);
      k.agg = c.agg;
      return k;
    }
    bool sameStore = false;
    if (IsIntType(f.id) && IsIntType(to.id)) sameStore = intRank(to.id) >= intRank(f.id) && to.id != TypeId::Bit;
    if (IsExactNum(f.id) && IsExactNum(to.id) && f.scale == to.scale && exactFits(f, to)) sameStore = true;
    if (IsTextType(f.id) && IsTextType(to.id) && (!explicitCast || to.length < 0 || (f.length > 0 && to.length >= f.length)) &&
        to.id != TypeId::Char && to.id != TypeId::NChar)
      sameStore = true;
    if ((f.id == TypeId::Float || f.id == TypeId::Real) && to.id == TypeId::Float) sameStore = true;
    if (f.id == to.id && IsDateType(f.id) && (f.id == TypeId::Date || f.scale <= to.scale)) sameStore = true;
    if (f.id == TypeId::UniqueIdentifier && to.id == TypeId::UniqueIdentifier) sameStore = true;
    if ((f.id == TypeId::DateTime || f.id == TypeId::SmallDateTime || f.id == TypeId::DateTime2) &&
        (to.id == TypeId::DateTime2) && (f.id != TypeId::DateTime2 || f.scale <= to.scale))
      sameStore = true;
    if (sameStore) return r;
    if ((IsIntType(f.id) || IsExactNum(f.id)) && IsExactNum(to.id) && exactFits(f, to)) {
      // scaled up; SQLite's own multiplication while the result stays within 18 digits
      int k = to.scale - (IsExactNum(f.id) ? f.scale : 0);
      if (exactDigits(f) + k <= 18) r.sql = k ? fmt::format("({} * {})", c.sql, Pow10(k)) : c.sql;
      else r.sql = fmt::format("tsql_dscale({}, {}, 38)", c.sql, k);
      return r;
    }
    if (IsIntType(f.id) && to.id == TypeId::Float) {
      r.sql = fmt::format("CAST({} AS REAL)", c.sql);
      return r;
    }
    if (IsExactNum(f.id) && !WideDec(f) && to.id == TypeId::Float) {
      r.sql = fmt::format("(CAST({} AS REAL) / {}.0)", c.sql, Pow10(f.scale));
      return r;
    }
    if (f.id == TypeId::Date && (to.id == TypeId::DateTime || to.id == TypeId::DateTime2 ||
                                 to.id == TypeId::SmallDateTime)) {
      r.sql = fmt::format("({} || ' 00:00:00.0000000')", c.sql);
      return r;
    }
    if ((f.id == TypeId::DateTime || f.id == TypeId::DateTime2 || f.id == TypeId::SmallDateTime) &&
        to.id == TypeId::Date) {
      r.sql = fmt::format("substr({}, 1, 10)", c.sql);
      return r;
    }
    r.sql = fmt::format("tsql_cvt({}, {}, {}, {}, {})", c.sql, TypeCode(f), TypeCode(to), style, tryMode ? 1 : 0);
    return r;
  }

  // ------------------------------------------------------------ names
  struct Resolved {
    const SrcCol* col = nullptr;
    const Source* src = nullptr;
    bool outer = false;
  };

  bool qualifierMatches(const Source& s, const Name& n) const {
    // parts before the column
    size_t k = n.parts.size() - 1;
    if (k == 0) return true;
    const std::string& t = n.parts[k - 1];
    if (s.explicitAlias || s.tableName.parts.empty()) {
      if (k > 1) return false;
      return SameName(s.alias, t);
    }
    const auto& tp = s.tableName.parts;
    if (!SameName(tp.back(), t)) return false;
    // schema and database, when given, must match
    if (k >= 2 && !n.parts[k - 2].empty()) {
      std::string schema = tp.size() >= 2 && !tp[tp.size() - 2].empty() ? tp[tp.size() - 2] : "dbo";
      if (!SameName(schema, n.parts[k - 2])) return false;
    }
    if (k >= 3 && !n.parts[k - 3].empty()) {
      std::string db = tp.size() >= 3 && !tp[tp.size() - 3].empty() ? tp[tp.size() - 3] : h_db_;
      if (!SameName(db, n.parts[k - 3])) return false;
    }
    return true;
  }

  std::string h_db_;  // the current database, for names that leave it out
  bool h_cs_ = false;  // whether its collation is case-sensitive

  Resolved resolve(const Name& n, Scope* sc) {
    const std::string& col = n.last();
    for (Scope* s = sc; s; s = s->outer) {
      Resolved found;
      int hits = 0;
      for (auto& src : s->sources) {
        if (!qualifierMatches(src, n)) continue;
        bool exact = src.table && src.table->cs;
        for (auto& c : src.cols) {
          if (exact ? c.name == col : SameName(c.name, col)) {
            if (hits && found.src == &src) continue;
            hits++;
            found.col = &c;
            found.src = &src;
          }
        }
      }
      if (hits > 1) Fail(209, fmt::format("Ambiguous column name '{}'.", col), true);
      if (hits == 1) {
        found.outer = s != sc;
        return found;
      }
    }
    return {};
  }

  // ------------------------------------------------------------ expressions

  CE expr(const ExprP& e, Scope* sc) {
    CE c = exprInner(e, sc);
    if (sc && sc->grouped && sc->aggDepth == 0 && !c.loose.empty() && sc->groupKeys.count(c.sql)) c.loose.clear();
    return c;
  }

  CE cond(const ExprP& e, Scope* sc) {
    CE c = expr(e, sc);
    if (!c.boolean) needValue(c);
    return c;
  }

  static void mergeFlags(CE& into, const CE& from) {
    into.agg = into.agg || from.agg;
    into.loose.insert(into.loose.end(), from.loose.begin(), from.loose.end());
  }

  CE exprInner(const ExprP& e, Scope* sc) {
    switch (e->kind) {
      case EK::Null: {
        CE c;
        c.sql = "NULL";
        c.nullLit = true;
        c.constant = true;
        c.t = IntT();
        return c;
      }
      case EK::Int: {
        const std::string& t = e->text;
        __int128 v = 0;
        bool neg = t[0] == '-';
        size_t digits = 0;
        for (size_t i = neg ? 1 : 0; i < t.size(); i++) {
          if (digits == 0 && t[i] == '0') continue;
          if (++digits > static_cast<size_t>(kMaxDecPrecision)) break;
          v = v * 10 + (t[i] - '0');
        }
        if (neg) v = -v;
        // -2147483648 is the negation of a numeric constant, as SQL Server reads it
        if (v >= -INT32_MAX && v <= INT32_MAX) {
          CE c = lit(Val::I(static_cast<int64_t>(v)), IntT());
          c.intLiteral = true;
          return c;
        }
        if (!DecFits(v, kMaxDecPrecision) || digits > kMaxDecPrecision)
          Fail(1007, fmt::format("The number '{}' is out of the range for numeric representation (maximum precision 38).", t), true);
        return lit(DecVal(v), DecT(static_cast<int>(digits), 0));
      }
      case EK::Dec: {
        const std::string& t = e->text;
        auto dot = t.find('.');
        int scale = static_cast<int>(t.size() - dot - 1);
        int digits = 0;
        bool lead = true;
        for (size_t i = 0; i < t.size(); i++) {
          if (t[i] < '0' || t[i] > '9') continue;
          if (lead && t[i] == '0' && i < dot) continue;
          lead = false;
          digits++;
        }
        int p = std::max(digits, scale);
        if (p == 0) p = 1;
        if (p > kMaxDecPrecision)
          Fail(1007, fmt::format("The number '{}' is out of the range for numeric representation (maximum precision 38).", t), true);
        auto v = ParseDecimal(t, scale);
        if (!v) Fail(102, fmt::format("Incorrect syntax near '{}'.", t), true);
        return lit(DecVal(*v), DecT(p, scale));
      }
      case EK::Float: return lit(Val::R(std::strtod(e->text.c_str(), nullptr)), FloatT());
      case EK::Str: {
        int len = static_cast<int>(e->nstr ? Utf8Length(e->text) : e->text.size());
        if (len == 0) len = 1;
        SqlType t = e->nstr ? NVarCharT(len > 4000 ? -1 : len) : VarCharT(len > 8000 ? -1 : len);
        return lit(Val::T(e->text), t);
      }
      case EK::Bin: {
        std::string bytes;
        for (size_t i = 0; i + 1 < e->text.size(); i += 2)
          bytes.push_back(static_cast<char>(std::stoi(e->text.substr(i, 2), nullptr, 16)));
        return lit(Val::B(bytes), {TypeId::VarBinary, static_cast<int>(std::max<size_t>(1, bytes.size())), 0, 0});
      }
      case EK::Var: {
        const VarInfo* v = h_.FindVar(e->text);
        if (!v) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", e->text), true);
        if (v->table) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", e->text), true);
        CE c;
        c.t = v->type;
        c.sql = bindVar(e->text);
        c.colName = "";
        return c;
      }
      case EK::SysVar: return sysVar(e->text);
      case EK::Column: return column(e, sc);
      case EK::Star: Fail(102, "Incorrect syntax near '*'.", true);
      case EK::Default: Fail(102, "Incorrect syntax near the keyword 'DEFAULT'.", true);
      case EK::Unary: {
        CE a = valueOf(expr(e->args[0], sc));
        CE r = a;
        r.constant = false;
        r.colName.clear();
        if (e->op == "-" && a.intLiteral) {
          // a negative number as written
          CE c = lit(Val::I(-a.cval.i), IntT());
          c.intLiteral = true;
          return c;
        }
        r.intLiteral = false;
        if (e->op == "-") {
          if (IsTextType(a.t.id)) a = conv(a, FloatT());
          if (a.t.id == TypeId::Bit || a.t.id == TypeId::TinyInt) a.t = IntT();
          r.t = a.t;
          r.sql = IsIntType(a.t.id) ? fmt::format("tsql_ichk(-({}), {})", a.sql, TypeCode(a.t))
                  : WideDec(a.t)    ? fmt::format("tsql_dneg({})", a.sql)
                                    : fmt::format("(-{})", a.sql);
        } else {
          r.sql = fmt::format("(~{})", a.sql);
        }
        return r;
      }
      case EK::Binary: return binary(e, sc);
      case EK::Compare: {
        CE a = valueOf(expr(e->args[0], sc)), b = valueOf(expr(e->args[1], sc));
        return compare(e->op, a, b);
      }
      case EK::And:
      case EK::Or: {
        CE a = cond(e->args[0], sc), b = cond(e->args[1], sc);
        CE r;
        r.boolean = true;
        r.sql = fmt::format("({} {} {})", a.sql, e->kind == EK::And ? "AND" : "OR", b.sql);
        mergeFlags(r, a);
        mergeFlags(r, b);
        return r;
      }
      case EK::Not: {
        CE a = cond(e->args[0], sc);
        CE r = a;
        r.sql = fmt::format("(NOT {})", a.sql);
        return r;
      }
      case EK::IsNull: {
        CE a = valueOf(expr(e->args[0], sc));
        CE r;
        r.boolean = true;
        mergeFlags(r, a);
        r.sql = fmt::format("({} IS {}NULL)", a.sql, e->neg ? "NOT " : "");
        return r;
      }
      case EK::Between: {
        CE a = valueOf(expr(e->args[0], sc)), lo = valueOf(expr(e->args[1], sc)), hi = valueOf(expr(e->args[2], sc));
        CE c1 = compare(">=", a, lo), c2 = compare("<=", a, hi);
        CE r;
        r.boolean = true;
        mergeFlags(r, c1);
        mergeFlags(r, c2);
        r.sql = fmt::format("({}({} AND {}))", e->neg ? "NOT " : "", c1.sql, c2.sql);
        return r;
      }
      case EK::InList: {
        CE a = valueOf(expr(e->args[0], sc));
        std::vector<CE> items;
        SqlType common = a.t;
        for (size_t i = 1; i < e->args.size(); i++) {
          items.push_back(valueOf(expr(e->args[i], sc)));
          if (!items.back().nullLit) common = higher(common, items.back().t);
        }
        if (a.nullLit) common = items.empty() ? common : items[0].t;
        CE r;
        r.boolean = true;
        mergeFlags(r, a);
        CE ac = sameKind(a.t, common) ? a : conv(a, common);
        std::string list;
        bool cs = caseSensitive(ac.t.coll);
        for (auto& it : items) {
          if (IsTextType(common.id)) cs = caseSensitive(ac, it, "equal to");
          mergeFlags(r, it);
          CE ic = sameKind(it.t, common) ? it : conv(it, common);
          if (IsExactNum(common.id) && IsExactNum(ac.t.id) && ic.t.scale != ac.t.scale) ic = alignScale(ic, ac.t.scale);
          else if (IsExactNum(common.id) && IsIntType(ic.t.id) && IsExactNum(ac.t.id)) ic = conv(ic, ac.t);
          if (!list.empty()) list += ", ";
          list += ic.sql;
        }
        std::string left = IsTextType(common.id) ? "(" + ac.sql + ") COLLATE " + collSql(cs) : ac.sql;
        r.sql = fmt::format("({} {}IN ({}))", left, e->neg ? "NOT " : "", list);
        return r;
      }
      case EK::InQuery: {
        CE a = valueOf(expr(e->args[0], sc));
        QOut sub = nestedQuery(*e->query, sc);
        if (sub.cols.size() != 1)
          Fail(116, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.", true);
        SqlType common = higher(a.t, sub.cols[0].type);
        CE ac = a;
        std::string subSql = sub.sql;
        if (!sameKind(a.t, common)) ac = conv(a, common);
        if (!sameKind(sub.cols[0].type, common) || (IsExactNum(common.id) && sub.cols[0].type.scale != ac.t.scale)) {
          CE inner;
          inner.t = sub.cols[0].type;
          inner.sql = "sx.column1";
          CE cv = conv(inner, ac.t);
          subSql = fmt::format("SELECT {} FROM (SELECT * FROM (VALUES(NULL)) WHERE 0 UNION ALL SELECT * FROM ({})) AS sx", cv.sql, sub.sql);
        }
        CE r;
        r.boolean = true;
        mergeFlags(r, a);
        CE subCol;
        subCol.t = sub.cols[0].type;
        std::string left =
            IsTextType(common.id) ? "(" + ac.sql + ") COLLATE " + collSql(caseSensitive(ac, subCol, "equal to")) : ac.sql;
        r.sql = fmt::format("({} {}IN ({}))", left, e->neg ? "NOT " : "", subSql);
        return r;
      }
      case EK::Exists: {
        QOut sub = nestedQuery(*e->query, sc);
        CE r;
        r.boolean = true;
        r.sql = fmt::format("(EXISTS ({}))", sub.sql);
        return r;
      }
      case EK::Like: {
        CE a = valueOf(expr(e->args[0], sc)), p = valueOf(expr(e->args[1], sc));
        if (!IsTextType(a.t.id)) a = conv(a, NVarCharT(textLen(a.t)));
        if (!IsTextType(p.t.id)) p = conv(p, NVarCharT(textLen(p.t)));
        CE r;
        r.boolean = true;
        mergeFlags(r, a);
        mergeFlags(r, p);
        std::string esc = "-1";
        if (e->args.size() > 2) {
          CE x = valueOf(expr(e->args[2], sc));
          esc = fmt::format("unicode({})", x.sql);
        }
        bool cs = caseSensitive(a, p, "like");
        r.sql = fmt::format("({}tsql_like({}, {}, {}, {}))", e->neg ? "NOT " : "", a.sql, p.sql, esc, cs ? 1 : 0);
        return r;
      }
      case EK::Case: return caseExpr(e, sc);
      case EK::Cast: {
        CE a = valueOf(expr(e->args[0], sc));
        int style = -1;
        if (e->args.size() > 1) {
          CE s = expr(e->args[1], sc);
          if (!s.constant) Fail(8116, "Argument data type is invalid for argument 3 of convert function.", true);
          style = static_cast<int>(s.cval.i);
        }
        SqlType to = e->type;
        if (IsTextType(to.id) && to.length == 1 && !e->typeHasLength) to.length = 30;
        CE r = conv(a, to, true, style, e->tryMode);
        mergeFlags(r, a);
        return r;
      }
      case EK::Subquery: {
        QOut sub = nestedQuery(*e->query, sc);
        if (sub.cols.size() != 1)
          Fail(116, "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.", true);
        CE r;
        r.t = sub.cols[0].type;
        if (singleRow(*e->query)) {
          r.sql = fmt::format("({})", sub.sql);
        } else {
          // SQLite would take the first of several rows; SQL Server refuses them
          std::string col = QuoteId(sub.cols[0].name.empty() ? "c1" : sub.cols[0].name);
          r.sql = fmt::format(
              "(SELECT CASE WHEN count(*) > 1 THEN tsql_raise(512, 'Subquery returned more than 1 value. This is not permitted "
              "when the subquery follows =, !=, <, <= , >, >= or when the subquery is used as an expression.') ELSE max(q.{}) END "
              "FROM (SELECT * FROM ({}) LIMIT 2) AS q)",
              col, sub.sql);
        }
        return r;
      }
      case EK::Func: return func(e, sc);
    }
    Unsupported("this expression");
  }

  // A query that cannot give more than one row: aggregates without GROUP BY, or TOP (1).
  static bool singleRow(const Query& q) {
    if (!q.spec) return false;
    const QuerySpec& s = *q.spec;
    if (s.top && s.top->kind == EK::Int && s.top->text == "1") return true;
    if (!s.groupBy.empty() || s.items.empty()) return false;
    for (auto& it : s.items)
      if (!it.expr || it.expr->kind != EK::Func || it.expr->over || !aggregateNames().count(it.expr->text)) return false;
    return true;
  }

  static bool sameKind(const SqlType& a, const SqlType& b) {
    if (IsTextType(a.id) && IsTextType(b.id)) return true;
    if (IsIntType(a.id) && IsIntType(b.id)) return true;
    if ((a.id == TypeId::Float || a.id == TypeId::Real) && (b.id == TypeId::Float || b.id == TypeId::Real)) return true;
    if (IsExactNum(a.id) && IsExactNum(b.id)) return a.scale == b.scale;
    if ((a.id == TypeId::DateTime || a.id == TypeId::DateTime2 || a.id == TypeId::SmallDateTime) &&
        (b.id == TypeId::DateTime || b.id == TypeId::DateTime2 || b.id == TypeId::SmallDateTime))
      return true;
    return a.id == b.id;
  }

  CE alignScale(const CE& c, int scale) {
    if (c.t.scale == scale) return c;
    SqlType t = c.t;
    t.id = TypeId::Decimal;
    t.precision = std::min(38, c.t.precision + std::max(0, scale - c.t.scale));
    t.scale = scale;
    return conv(c, t);
  }

  CE compare(const std::string& op, CE a, CE b) {
    CE r;
    r.boolean = true;
    mergeFlags(r, a);
    mergeFlags(r, b);
    if (a.nullLit || b.nullLit) {
      r.sql = "(NULL)";
      return r;
    }
    SqlType common = higher(a.t, b.t);
    if (IsTextType(a.t.id) && IsTextType(b.t.id)) {
      r.sql = fmt::format("({} {} ({}) COLLATE {})", a.sql, op, b.sql, collSql(caseSensitive(a, b, operationName(op))));
      return r;
    }
    if (IsExactNum(a.t.id) || IsExactNum(b.t.id)) {
      if (common.id != TypeId::Float && common.id != TypeId::Real && !IsDateType(common.id)) {
        // scale the side with fewer decimals up, so that a column keeps its index
        if (!IsExactNum(a.t.id)) a = conv(a, IsTextType(a.t.id) ? decOf(b.t) : decOf(a.t));
        if (!IsExactNum(b.t.id)) b = conv(b, IsTextType(b.t.id) ? decOf(a.t) : decOf(b.t));
        int s = std::max(a.t.scale, b.t.scale);
        a = alignScale(a, s);
        b = alignScale(b, s);
        // equality holds on storage as it is; order needs the values themselves when wide
        if ((WideDec(a.t) || WideDec(b.t)) && op != "=" && op != "<>" && op != "!=")
          r.sql = fmt::format("(tsql_dcmp({}, {}) {} 0)", a.sql, b.sql, op);
        else
          r.sql = fmt::format("({} {} {})", a.sql, op, b.sql);
        return r;
      }
    }
    if (!sameKind(a.t, common)) a = conv(a, common);
    if (!sameKind(b.t, common)) b = conv(b, common);
    if (common.id == TypeId::UniqueIdentifier) {
      r.sql = fmt::format("({} {} ({}) COLLATE tsql_ci)", a.sql, op, b.sql);
      return r;
    }
    r.sql = fmt::format("({} {} {})", a.sql, op, b.sql);
    return r;
  }

  CE binary(const ExprP& e, Scope* sc) {
    CE a = valueOf(expr(e->args[0], sc)), b = valueOf(expr(e->args[1], sc));
    return combine(a, e->op, b);
  }

  CE combine(CE a, const std::string& op, CE b) {
    CE r;
    mergeFlags(r, a);
    mergeFlags(r, b);
    if (a.nullLit && b.nullLit) {
      r.sql = "NULL";
      r.nullLit = true;
      r.t = IntT();
      return r;
    }
    bool at = IsTextType(a.t.id), bt = IsTextType(b.t.id);
    auto isBin = [](const CE& x) { return x.t.id == TypeId::Binary || x.t.id == TypeId::VarBinary; };
    if (op == "+" && ((isBin(a) && (isBin(b) || b.nullLit)) || (isBin(b) && a.nullLit))) {
      SqlType ta = isBin(a) ? a.t : b.t, tb = isBin(b) ? b.t : a.t;
      int len = (ta.length < 0 || tb.length < 0) ? -1 : ta.length + tb.length;
      if (len > 8000) len = -1;
      r.t = {TypeId::VarBinary, len, 0, 0};
      r.sql = fmt::format("tsql_bcat({}, {})", a.sql, b.sql);
      return r;
    }
    if (op == "+" && ((at && (bt || b.nullLit)) || (bt && a.nullLit))) {
      SqlType ta = at ? a.t : b.t, tb = bt ? b.t : a.t;
      bool uni = IsUnicode(ta.id) || IsUnicode(tb.id);
      int len = (ta.length < 0 || tb.length < 0) ? -1 : ta.length + tb.length;
      if (len > (uni ? 4000 : 8000)) len = -1;
      r.t = uni ? NVarCharT(len) : VarCharT(len);
      r.t.coll = mergeColl(ta.coll, tb.coll);
      r.sql = fmt::format("({} || {})", a.sql, b.sql);
      return r;
    }
    if (IsDateType(a.t.id) || IsDateType(b.t.id)) {
      // datetime +/- number of days
      CE d = IsDateType(a.t.id) ? a : b;
      CE n = IsDateType(a.t.id) ? b : a;
      if ((d.t.id == TypeId::DateTime || d.t.id == TypeId::SmallDateTime) && (op == "+" || op == "-") &&
          (IsNumType(n.t.id) || n.nullLit || (IsTextType(n.t.id)))) {
        if (IsTextType(n.t.id)) n = conv(n, d.t);
        if (IsDateType(n.t.id)) n = conv(n, FloatT());
        CE nf = IsNumType(n.t.id) ? conv(n, FloatT()) : n;
        r.t = d.t;
        bool minus = op == "-";
        if (minus && !IsDateType(a.t.id)) Fail(8117, "Operand data type datetime is invalid for subtract operator.", true);
        r.sql = fmt::format("tsql_dtadd({}, {}{}, {})", d.sql, minus ? "-" : "", nf.sql, TypeCode(d.t));
        return r;
      }
      Fail(206, fmt::format("Operand type clash: {} is incompatible with {}", BaseTypeName(a.t.id), BaseTypeName(b.t.id)), true);
    }
    if (op == "&" || op == "|" || op == "^") {
      if (!IsIntType(a.t.id) && !a.nullLit) a = conv(a, IntT());
      if (!IsIntType(b.t.id) && !b.nullLit) b = conv(b, IntT());
      r.t = intRank(a.t.id) >= intRank(b.t.id) ? a.t : b.t;
      if (op == "^") r.sql = fmt::format("(({0} | {1}) - ({0} & {1}))", a.sql, b.sql);
      else r.sql = fmt::format("({} {} {})", a.sql, op, b.sql);
      return r;
    }
    // numbers; text converts to the other side's type
    if (at && !bt) a = conv(a, b.nullLit ? IntT() : (IsIntType(b.t.id) ? IntT() : IsExactNum(b.t.id) ? decOf(b.t) : FloatT()));
    if (bt && !at) b = conv(b, a.nullLit ? IntT() : (IsIntType(a.t.id) ? IntT() : IsExactNum(a.t.id) ? decOf(a.t) : FloatT()));
    if (at && bt) {
      // text - text and the like: SQL Server tries to make numbers of them
      Fail(8117, fmt::format("Operand data type {} is invalid for {} operator.", BaseTypeName(a.t.id),
                             op == "-" ? "subtract" : op == "*" ? "multiply" : op == "/" ? "divide" : "modulo"), true);
    }
    if (a.nullLit) a.t = b.t;
    if (b.nullLit) b.t = a.t;
    TypeId ai = a.t.id, bi = b.t.id;
    bool af = ai == TypeId::Float || ai == TypeId::Real, bf = bi == TypeId::Float || bi == TypeId::Real;
    if (!IsNumType(ai) || !IsNumType(bi))
      Fail(8117, fmt::format("Operand data type {} is invalid for {} operator.", BaseTypeName(!IsNumType(ai) ? ai : bi),
                             op == "+" ? "add" : op == "-" ? "subtract" : op == "*" ? "multiply" : op == "/" ? "divide" : "modulo"), true);
    if (af || bf) {
      a = conv(a, FloatT());
      b = conv(b, FloatT());
      r.t = FloatT();
      if (op == "/") r.sql = fmt::format("tsql_div({}, {})", a.sql, b.sql);
      else if (op == "%") r.sql = fmt::format("tsql_mod({}, {})", a.sql, b.sql);
      else r.sql = fmt::format("({} {} {})", a.sql, op, b.sql);
      return r;
    }
    if (IsExactNum(ai) || IsExactNum(bi)) {
      bool money = (ai == TypeId::Money || ai == TypeId::SmallMoney || IsIntType(ai)) &&
                   (bi == TypeId::Money || bi == TypeId::SmallMoney || IsIntType(bi));
      // an integer constant counts with the digits it has, as SQL Server types it
      auto decOfCE = [&](const CE& c) {
        if (c.intLiteral && c.cval.k == Val::Int) {
          int64_t v = c.cval.i < 0 ? -c.cval.i : c.cval.i;
          int digits = 1;
          while (v >= 10) {
            v /= 10;
            digits++;
          }
          return DecT(digits, 0);
        }
        return decOf(c.t);
      };
      SqlType da = decOfCE(a), db = decOfCE(b);
      int p1 = da.precision, s1 = da.scale, p2 = db.precision, s2 = db.scale;
      SqlType rt;
      if (op == "+" || op == "-") {
        int s = std::max(s1, s2), ip = std::max(p1 - s1, p2 - s2);
        rt = capAddDec(ip + s + 1, s, ip);
      } else if (op == "*") {
        rt = capDec(p1 + p2 + 1, s1 + s2);
      } else if (op == "/") {
        int s = std::max(6, s1 + p2 + 1);
        rt = capDec(p1 - s1 + s2 + s, s);
      } else {
        int s = std::max(s1, s2);
        rt = DecT(std::min(p1 - s1, p2 - s2) + s, s);
      }
      if (money) rt = SqlType{TypeId::Money, 8, 19, 4};
      // an integer is stored as its decimal of scale 0 would be
      r.t = rt;
      int s = rt.scale, rp = money ? 0 : rt.precision;
      if (op == "+" || op == "-") {
        int ka = s - s1, kb = s - s2;
        auto scaled = [](const CE& x, int k) { return k > 0 ? fmt::format("({} * {})", x.sql, Pow10(k)) : x.sql; };
        if (money) {
          r.sql = fmt::format("tsql_dchk({} {} {})", scaled(a, ka), op, scaled(b, kb));
        } else if (ka >= 0 && kb >= 0 && p1 + ka <= 18 && p2 + kb <= 18) {
          // both sides stay within 18 digits: SQLite's own arithmetic cannot leave 64 bits
          r.sql = fmt::format("({} {} {})", scaled(a, ka), op, scaled(b, kb));
        } else {
          r.sql = fmt::format("tsql_d{}({}, {}, {}, {}, {})", op == "+" ? "add" : "sub", a.sql, ka, b.sql, kb, rp);
        }
      } else if (op == "*") {
        if (!money && p1 + p2 <= 18 && s1 + s2 == s) r.sql = fmt::format("({} * {})", a.sql, b.sql);
        else r.sql = fmt::format("tsql_dmul({}, {}, {}, {})", a.sql, b.sql, s1 + s2 - s, rp);
      } else if (op == "/") {
        r.sql = fmt::format("tsql_ddiv({}, {}, {}, {}, {}, {})", a.sql, s1, b.sql, s2, s, rp);
      } else {
        r.sql = fmt::format("tsql_dmod({}, {}, {}, {}, {})", a.sql, s1, b.sql, s2, s);
      }
      return r;
    }
    // integers
    SqlType rt = intRank(ai) >= intRank(bi) ? a.t : b.t;
    if (rt.id == TypeId::Bit) rt = IntT();
    r.t = rt;
    if (op == "/") r.sql = fmt::format("tsql_div({}, {})", a.sql, b.sql);
    else if (op == "%") r.sql = fmt::format("tsql_mod({}, {})", a.sql, b.sql);
    else r.sql = fmt::format("tsql_ichk(({} {} {}), {})", a.sql, op, b.sql, TypeCode(rt));
    return r;
  }

  CE caseExpr(const ExprP& e, Scope* sc) {
    size_t i = 0;
    CE operand;
    if (e->hasOperand) operand = valueOf(expr(e->args[i++], sc));
    std::vector<std::pair<CE, CE>> whens;
    size_t end = e->args.size() - (e->hasElse ? 1 : 0);
    CE r;
    for (; i + 1 < end + 1 && i < end; i += 2) {
      CE w = e->hasOperand ? compare("=", operand, valueOf(expr(e->args[i], sc))) : cond(e->args[i], sc);
      CE t = valueOf(expr(e->args[i + 1], sc));
      mergeFlags(r, w);
      mergeFlags(r, t);
      whens.emplace_back(w, t);
    }
    CE els;
    els.sql = "NULL";
    els.nullLit = true;
    if (e->hasElse) {
      els = valueOf(expr(e->args.back(), sc));
      mergeFlags(r, els);
    }
    bool any = false;
    SqlType t = IntT();
    for (auto& w : whens)
      if (!w.second.nullLit) {
        t = any ? unify(t, w.second.t) : w.second.t;
        any = true;
      }
    if (!els.nullLit) t = any ? unify(t, els.t) : els.t;
    r.t = t;
    std::string s = "CASE";
    for (auto& w : whens) s += fmt::format(" WHEN {} THEN {}", w.first.sql, convSame(w.second, t).sql);
    if (e->hasElse) s += fmt::format(" ELSE {}", convSame(els, t).sql);
    s += " END";
    r.sql = s;
    return r;
  }

  // Converts to t when the storage differs (decimal scales, numbers to text...).
  CE convSame(const CE& c, const SqlType& t) {
    if (c.nullLit) return c;
    if (IsTextType(c.t.id) && IsTextType(t.id)) return c;
    if (IsIntType(c.t.id) && IsIntType(t.id)) return c;
    if (IsExactNum(c.t.id) && IsExactNum(t.id) && c.t.scale == t.scale) return c;
    if ((c.t.id == TypeId::DateTime || c.t.id == TypeId::DateTime2) && (t.id == TypeId::DateTime || t.id == TypeId::DateTime2))
      return c;
    return conv(c, t);
  }

  CE sysVar(const std::string& name) {
    CE c;
    static const std::map<std::string, SqlType> types = {
        {"@@ROWCOUNT", IntT()}, {"@@TRANCOUNT", IntT()}, {"@@ERROR", IntT()}, {"@@FETCH_STATUS", IntT()},
        {"@@IDENTITY", DecT(38, 0)}, {"@@SPID", {TypeId::SmallInt, 2, 5, 0}}, {"@@NESTLEVEL", IntT()},
        {"@@SERVERNAME", NVarCharT(128)}, {"@@VERSION", NVarCharT(300)}, {"@@SERVICENAME", NVarCharT(128)},
        {"@@LANGUAGE", NVarCharT(128)}, {"@@DATEFIRST", {TypeId::TinyInt, 1, 3, 0}},
        {"@@MAX_PRECISION", {TypeId::TinyInt, 1, 3, 0}}, {"@@PROCID", IntT()}, {"@@OPTIONS", IntT()},
        {"@@TEXTSIZE", IntT()}, {"@@LOCK_TIMEOUT", IntT()}, {"@@DBTS", {TypeId::VarBinary, 8, 0, 0}},
        {"@@MAX_CONNECTIONS", IntT()}};
    auto it = types.find(name);
    if (it == types.end()) Fail(137, fmt::format("Must declare the scalar variable \"{}\".", name), true);
    c.t = it->second;
    c.sql = fmt::format("tsql_sf('{}')", name);
    return c;
  }

  CE column(const ExprP& e, Scope* sc) {
    const Name& n = e->name;
    Resolved r = resolve(n, sc);
    if (!r.col) {
      if (n.parts.size() == 1) {
        std::string w = UpperAscii(n.last());
        if (w == "CURRENT_TIMESTAMP") return sessionFunc("GETDATE", {}, DateTimeT());
        if (w == "SYSTEM_USER" || w == "SESSION_USER" || w == "CURRENT_USER" || w == "USER") {
          if (w == "SYSTEM_USER") return sessionFunc("SUSER_SNAME", {}, NVarCharT(128));
          return sessionFunc("USER_NAME", {}, NVarCharT(128));
        }
      }
      if (n.parts.size() > 1) {
        // a qualifier that names no table of the query
        bool anyQualifier = false;
        for (Scope* s = sc; s; s = s->outer)
          for (auto& src : s->sources)
            if (qualifierMatches(src, n)) anyQualifier = true;
        if (!anyQualifier) Fail(4104, fmt::format("The multi-part identifier \"{}\" could not be bound.", n.Text()), true);
      }
      Fail(207, fmt::format("Invalid column name '{}'.", n.last()), true);
    }
    CE c;
    c.t = r.col->type;
    c.sql = r.col->sql;
    c.colName = r.col->name;
    c.notNull = !r.col->nullable;
    if (sc && !r.outer && sc->aggDepth == 0 && !sc->groupKeys.count(c.sql))
      c.loose.push_back((r.src->alias.empty() ? "" : r.src->alias + ".") + r.col->name);
    return c;
  }

  CE sessionFunc(const std::string& name, const std::vector<CE>& args, const SqlType& t) {
    CE c;
    c.t = t;
    std::string a = "'" + name + "'";
    for (auto& x : args) {
      a += ", ";
      a += x.sql;
      mergeFlags(c, x);
    }
    c.sql = fmt::format("tsql_sf({})", a);
    return c;
  }

  CE funcArg(const ExprP& e, Scope* sc) { return valueOf(expr(e, sc)); }

  [[noreturn]] void argCount(const std::string& name) {
    Fail(174, fmt::format("The {} function requires {} argument(s).", UpperAscii(name), "a different number of"), true);
  }

  CE toText(const CE& c) {
    if (IsTextType(c.t.id) || c.nullLit) return c;
    return conv(c, NVarCharT(textLen(c.t)));
  }
  CE toInt(const CE& c) {
    if (IsIntType(c.t.id) || c.nullLit) return c;
    return conv(c, IntT());
  }
  CE toDateish(const CE& c) {
    if (IsDateType(c.t.id) || c.nullLit) return c;
    if (IsTextType(c.t.id)) return conv(c, DateTime2T(7));
    return conv(c, DateTimeT());
  }

  CE func(const ExprP& e, Scope* sc);
  CE aggregate(const ExprP& e, Scope* sc, const std::string& name);
  std::string overSql(const OverClause& o, Scope* sc);

  // ------------------------------------------------------------ queries
  QOut query(const Query& qy, Scope* outer);
  QOut nestedQuery(const Query& qy, Scope* outer);
  QOut setQuery(const Query& qy, Scope* outer, const std::vector<OrderItem>* order, ExprP offset, ExprP fetch);
  struct SpecOut {
    std::string sql;
    std::vector<SrcCol> cols;
  };
  SpecOut spec(const QuerySpec& s, Scope* outer, const std::vector<OrderItem>* order, const ExprP& offset,
               const ExprP& fetch, bool topLevel);
  std::string fromItem(const TableRefP& t, Scope& sc);
  std::string limitSql(const QuerySpec* s, const ExprP& offset, const ExprP& fetch, Scope* sc);

  Host& h_;
  Plan& plan_;
  int alias_ = 0;
  std::vector<std::map<std::string, CteInfo>> ctes_;
  bool allowAssign_ = false;

  friend Plan sqlstandin::engine::CompileQuery(Host&, const Query&, bool);
  friend Plan sqlstandin::engine::CompileScalar(Host&, const ExprP&, const SqlType*, bool);
  friend std::vector<Plan> sqlstandin::engine::CompileDml(Host&, const Stmt&);
  friend std::vector<Plan> sqlstandin::engine::CompileInsertFrom(Host&, const Stmt&, const std::string&, const std::vector<Column>&);

 public:
  // DML pieces
  std::vector<Plan> dml(const Stmt& s);
  std::vector<Plan> insert(const Stmt& s, const std::string* stagedRef, const std::vector<Column>* stagedCols);
  bool constantRows(const Stmt& s, const TableDef& td, const std::vector<int>& targetCols, std::vector<std::vector<Val>>* out);
  struct Target {
    const TableDef* table = nullptr;
    std::string alias, from;
  };
  Target target(const Stmt& s, Scope& sc);
  std::vector<Plan> update(const Stmt& s);
  std::vector<Plan> del(const Stmt& s);
  std::vector<Plan> merge(const Stmt& s);
  const TableDef* targetTable(const Name& n);
  CE defaultFor(const ColumnDef& c);
  CE forColumn(CE v, const ColumnDef& c, const TableDef& t);
  std::string withClause(const Query* q, Scope* outer);
  std::string limitFor(const ExprP& top, Scope* sc) {
    CE c = funcArg(top, sc);
    if (!IsIntType(c.t.id) && !c.nullLit) c = conv(c, BigIntT());
    return " LIMIT " + c.sql;
  }
};

// ================================================================ functions

std::string Compiler::overSql(const OverClause& o, Scope* sc) {
  std::string s = "OVER (";
  if (!o.partition.empty()) {
    s += "PARTITION BY ";
    for (size_t i = 0; i < o.partition.size(); i++) {
      if (i) s += ", ";
      CE c = funcArg(o.partition[i], sc);
      s += collate(c);
    }
  }
  if (!o.order.empty()) {
    if (!o.partition.empty()) s += " ";
    s += "ORDER BY ";
    for (size_t i = 0; i < o.order.size(); i++) {
      if (i) s += ", ";
      CE c = funcArg(o.order[i].expr, sc);
      s += sortKey(c) + (o.order[i].desc ? " DESC" : "");
    }
  }
  if (!o.frame.empty()) s += " " + o.frame;
  return s + ")";
}

CE Compiler::aggregate(const ExprP& e, Scope* sc, const std::string& name) {
  if (sc && sc->aggDepth > 0 && !e->over)
    Fail(130, "Cannot perform an aggregate function on an expression containing an aggregate or a subquery.", true);
  if (!sc || (!sc->allowAgg && !e->over))
    Fail(147, "An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause or a select list, and the column being aggregated is an outer reference.", true);
  std::string over;
  CE r;
  if (e->over) {
    over = " " + overSql(*e->over, sc);
  }
  if (!e->over) sc->aggDepth++;
  std::vector<CE> args;
  for (auto& a : e->args) args.push_back(funcArg(a, sc));
  std::vector<std::string> within;
  for (auto& w : e->withinGroup) {
    CE c = funcArg(w.expr, sc);
    within.push_back(sortKey(c) + (w.desc ? " DESC" : ""));
  }
  if (!e->over) sc->aggDepth--;
  if (!e->over) r.agg = true;
  std::string dist = e->distinct ? "DISTINCT " : "";
  if (name == "COUNT" || name == "COUNT_BIG") {
    r.t = name == "COUNT" ? IntT() : BigIntT();
    if (e->countStar) r.sql = "count(*)" + over;
    else {
      if (args.size() != 1) argCount(name);
      r.sql = fmt::format("count({}{})", dist, e->distinct ? collate(args[0]) : args[0].sql) + over;
    }
    return r;
  }
  if (args.size() < 1) argCount(name);
  CE a = args[0];
  if (name == "MIN" || name == "MAX") {
    r.t = a.t;
    if (WideDec(a.t))
      r.sql = fmt::format("tsql_dunkey({}({}{}){})", name == "MIN" ? "min" : "max", dist, sortKey(a), over);
    else
      r.sql = fmt::format("{}({}{})", name == "MIN" ? "min" : "max", dist, collate(a)) + over;
    return r;
  }
  if (name == "SUM" || name == "AVG") {
    if (IsTextType(a.t.id) || IsDateType(a.t.id))
      Fail(8117, fmt::format("Operand data type {} is invalid for {} operator.", BaseTypeName(a.t.id), name == "SUM" ? "sum" : "avg"), true);
    std::string x = dist + a.sql;
    if (a.nullLit) Fail(8117, "Operand data type NULL is invalid for sum operator.", true);
    if (IsIntType(a.t.id)) {
      SqlType t = a.t.id == TypeId::BigInt ? BigIntT() : IntT();
      if (a.t.id == TypeId::Bit) Fail(8117, "Operand data type bit is invalid for sum operator.", true);
      r.t = t;
      if (name == "SUM") r.sql = fmt::format("tsql_ichk(sum({}){}, {})", x, over, TypeCode(t));
      else r.sql = fmt::format("(sum({0}){1} / count({0}){1})", x, over);
      return r;
    }
    if (IsExactNum(a.t.id)) {
      // exact numbers add up in 128 bits; money's result keeps to 64
      bool dec = a.t.id == TypeId::Decimal;
      std::string sum = fmt::format("tsql_dsum({}){}", x, over);
      if (name == "SUM") {
        r.t = dec ? DecT(38, a.t.scale) : SqlType{TypeId::Money, 8, 19, 4};
        r.sql = dec ? sum : fmt::format("tsql_dchk({})", sum);
      } else {
        int s = dec ? std::max(6, a.t.scale) : 4;
        r.t = dec ? DecT(38, s) : SqlType{TypeId::Money, 8, 19, 4};
        r.sql = fmt::format("tsql_ddiv({0}, {1}, count({2}){3}, 0, {4}, {5})", sum, a.t.scale, x, over, s, dec ? 38 : 0);
      }
      return r;
    }
    r.t = FloatT();
    r.sql = fmt::format("{}({})", name == "SUM" ? "sum" : "avg", x) + over;
    return r;
  }
  if (name == "STRING_AGG") {
    if (args.size() != 2) argCount(name);
    if (e->over) Unsupported("STRING_AGG with OVER");
    CE v = toText(a);
    r.t = v.t.length < 0 || IsUnicode(v.t.id) ? NVarCharT(-1) : VarCharT(-1);
    if (!IsUnicode(v.t.id)) r.t = VarCharT(-1);
    if (IsUnicode(v.t.id)) r.t = NVarCharT(-1);
    std::string keys;
    for (auto& w : e->withinGroup) {
      CE k = funcArg(w.expr, sc);
      keys += fmt::format(", {}, {}, {}", WideDec(k.t) ? sortKey(k) : k.sql, w.desc ? 1 : 0, IsTextType(k.t.id) ? 1 : 0);
    }
    r.sql = fmt::format("tsql_string_agg({}, {}{})", v.sql, args[1].sql, keys);
    return r;
  }
  if (name == "STDEV" || name == "STDEVP" || name == "VAR" || name == "VARP") {
    CE f = conv(a, FloatT());
    r.t = FloatT();
    r.sql = fmt::format("tsql_{}({}{})", name == "STDEV" ? "stdev" : name == "STDEVP" ? "stdevp" : name == "VAR" ? "var" : "varp",
                        dist, f.sql) + over;
    return r;
  }
  Unsupported(fmt::format("the aggregate {}", name));
}

CE Compiler::func(const ExprP& e, Scope* sc) {
  std::string n = e->text;
  if (n.rfind("DBO.", 0) == 0 || n.rfind("SYS.", 0) == 0) {
    if (n != "SYS.FN_VARBINTOHEXSTR")
      Fail(4121, fmt::format("Cannot find either column \"{}\" or the user-defined function or aggregate \"{}\", or the name is ambiguous.",
                             e->name.parts[0], e->name.Text()), true);
  }
  if (aggregateNames().count(n)) return aggregate(e, sc, n);
  if (n == "ROW_NUMBER" || n == "RANK" || n == "DENSE_RANK" || n == "NTILE" || n == "LAG" || n == "LEAD" ||
      n == "FIRST_VALUE" || n == "LAST_VALUE") {
    if (!e->over) Fail(10753, fmt::format("The function '{}' must have an OVER clause.", Utf8Lower(n)), true);
    if (!sc || !sc->allowAgg) Fail(4108, "Windowed functions can only appear in the SELECT or ORDER BY clauses.", true);
    if ((n == "ROW_NUMBER" || n == "RANK" || n == "DENSE_RANK") && e->over->order.empty())
      Fail(4112, fmt::format("The function '{}' must have an OVER clause with ORDER BY.", Utf8Lower(n)), true);
    CE r;
    std::string args;
    SqlType t = BigIntT();
    for (size_t i = 0; i < e->args.size(); i++) {
      CE a = funcArg(e->args[i], sc);
      if (i == 0 && (n == "LAG" || n == "LEAD" || n == "FIRST_VALUE" || n == "LAST_VALUE")) t = a.t;
      if (i == 2) a = convSame(a, t);
      args += (i ? ", " : "") + a.sql;
    }
    if (n == "NTILE") t = BigIntT();
    r.t = t;
    r.sql = fmt::format("{}({}) {}", Utf8Lower(n), args, overSql(*e->over, sc));
    return r;
  }
  if (e->over) Fail(4109, fmt::format("The function '{}' is not a valid windowing function, and cannot be used with the OVER clause.", Utf8Lower(n)), true);

  std::vector<CE> a;
  auto need = [&](size_t lo, size_t hi) {
    if (e->args.size() < lo || e->args.size() > hi)
      Fail(174, fmt::format("The {} function requires {} argument(s).", Utf8Lower(n), lo == hi ? std::to_string(lo) : fmt::format("{} to {}", lo, hi)), true);
  };
  auto args = [&](size_t from = 0) {
    for (size_t i = from; i < e->args.size(); i++) a.push_back(funcArg(e->args[i], sc));
  };
  auto mk = [&](const SqlType& t, std::string sql) {
    CE r;
    r.t = t;
    r.sql = std::move(sql);
    for (auto& x : a) {
      mergeFlags(r, x);
      // Text made from text keeps its collation (UPPER(col) compares as col does).
      if (IsTextType(r.t.id) && !r.t.coll && IsTextType(x.t.id)) r.t.coll = x.t.coll;
    }
    return r;
  };
  auto textT = [&](const CE& c, int len) {
    bool uni = IsUnicode(c.t.id) || !IsTextType(c.t.id);
    return uni ? NVarCharT(len) : VarCharT(len);
  };
  // ---- null handling
  if (n == "ISNULL") {
    need(2, 2);
    args();
    SqlType t = a[0].nullLit ? a[1].t : a[0].t;
    CE b = a[1].nullLit ? a[1] : convSame(a[1], t);
    if (IsTextType(t.id) && IsTextType(b.t.id) && !b.constant) {}
    if (IsTextType(t.id) && b.constant && t.length > 0 && !b.nullLit) b = conv(b, t, true);
    return mk(t, fmt::format("ifnull({}, {})", a[0].sql, b.sql));
  }
  if (n == "COALESCE") {
    if (e->args.size() < 2) Fail(189, "The coalesce function requires 2 to 254 arguments.", true);
    args();
    bool any = false;
    SqlType t = IntT();
    for (auto& x : a)
      if (!x.nullLit) {
        t = any ? unify(t, x.t) : x.t;
        any = true;
      }
    if (!any) Fail(4127, "At least one of the arguments to COALESCE must be an expression that is not the NULL constant.", true);
    std::string s = "coalesce(";
    for (size_t i = 0; i < a.size(); i++) s += (i ? ", " : "") + convSame(a[i], t).sql;
    return mk(t, s + ")");
  }
  if (n == "NULLIF") {
    need(2, 2);
    args();
    CE c = compare("=", a[0], a[1]);
    return mk(a[0].t, fmt::format("CASE WHEN {} THEN NULL ELSE {} END", c.sql, a[0].sql));
  }
  if (n == "IIF") {
    need(3, 3);
    CE c = cond(e->args[0], sc);
    CE x = funcArg(e->args[1], sc), y = funcArg(e->args[2], sc);
    SqlType t = x.nullLit ? y.t : y.nullLit ? x.t : unify(x.t, y.t);
    a = {c, x, y};
    return mk(t, fmt::format("CASE WHEN {} THEN {} ELSE {} END", c.sql, convSame(x, t).sql, convSame(y, t).sql));
  }
  if (n == "CHOOSE") {
    if (e->args.size() < 2) argCount(n);
    args();
    SqlType t = a[1].t;
    for (size_t i = 2; i < a.size(); i++) t = unify(t, a[i].t);
    std::string s = fmt::format("CASE {}", toInt(a[0]).sql);
    for (size_t i = 1; i < a.size(); i++) s += fmt::format(" WHEN {} THEN {}", i, convSame(a[i], t).sql);
    return mk(t, s + " END");
  }
  // ---- text
  if (n == "LEN") {
    need(1, 1);
    args();
    return mk(IntT(), fmt::format("tsql_len({})", toText(a[0]).sql));
  }
  if (n == "DATALENGTH") {
    need(1, 1);
    args();
    int uni = IsUnicode(a[0].t.id) ? 1 : 0;
    if (!IsTextType(a[0].t.id) && a[0].t.id != TypeId::VarBinary && a[0].t.id != TypeId::Binary)
      return mk(IntT(), fmt::format("CASE WHEN {} IS NULL THEN NULL ELSE {} END", a[0].sql, a[0].t.length));
    return mk(IntT(), fmt::format("tsql_datalength({}, {})", a[0].sql, uni));
  }
  if (n == "LTRIM" || n == "RTRIM" || n == "TRIM" || n == "UPPER" || n == "LOWER" || n == "REVERSE") {
    need(1, n == "TRIM" || n == "LTRIM" || n == "RTRIM" ? 2 : 1);
    args();
    CE x = toText(a[0]);
    std::string extra = a.size() > 1 ? ", " + toText(a[1]).sql : "";
    return mk(x.t, fmt::format("tsql_{}({}{})", Utf8Lower(n), x.sql, extra));
  }
  if (n == "LEFT" || n == "RIGHT") {
    need(2, 2);
    args();
    CE x = toText(a[0]);
    SqlType t = x.t;
    if (a[1].constant && !a[1].nullLit && t.length > 0) t.length = std::min<int>(t.length, std::max<int64_t>(1, a[1].cval.i));
    return mk(t, fmt::format("tsql_{}({}, {})", Utf8Lower(n), x.sql, toInt(a[1]).sql));
  }
  if (n == "SUBSTRING") {
    need(3, 3);
    args();
    if (a[0].t.id == TypeId::Binary || a[0].t.id == TypeId::VarBinary) {
      SqlType t{TypeId::VarBinary, a[0].t.length, 0, 0};
      if (a[2].constant && !a[2].nullLit && t.length > 0) t.length = std::min<int>(t.length, std::max<int64_t>(1, a[2].cval.i));
      return mk(t, fmt::format("tsql_bsubstring({}, {}, {})", a[0].sql, toInt(a[1]).sql, toInt(a[2]).sql));
    }
    CE x = toText(a[0]);
    SqlType t = x.t;
    if (a[2].constant && !a[2].nullLit && t.length > 0) t.length = std::min<int>(t.length, std::max<int64_t>(1, a[2].cval.i));
    return mk(t, fmt::format("tsql_substring({}, {}, {})", x.sql, toInt(a[1]).sql, toInt(a[2]).sql));
  }
  if (n == "CHARINDEX" || n == "PATINDEX") {
    need(2, n == "CHARINDEX" ? 3 : 2);
    args();
    std::string start = a.size() > 2 ? toInt(a[2]).sql : "1";
    return mk(IntT(), fmt::format("tsql_{}({}, {}, {})", Utf8Lower(n), toText(a[0]).sql, toText(a[1]).sql, start));
  }
  if (n == "REPLACE") {
    need(3, 3);
    args();
    CE x = toText(a[0]);
    SqlType t = x.t.length < 0 ? x.t : textT(x, -1);
    if (!IsUnicode(x.t.id) && !IsUnicode(a[2].t.id)) t = VarCharT(8000);
    else t = NVarCharT(4000);
    if (x.t.length < 0) t.length = -1;
    return mk(t, fmt::format("tsql_replace({}, {}, {})", x.sql, toText(a[1]).sql, toText(a[2]).sql));
  }
  if (n == "REPLICATE") {
    need(2, 2);
    args();
    CE x = toText(a[0]);
    SqlType t = x.t;
    t.length = x.t.length < 0 ? -1 : (IsUnicode(t.id) ? 4000 : 8000);
    return mk(t, fmt::format("tsql_replicate({}, {})", x.sql, toInt(a[1]).sql));
  }
  if (n == "SPACE") {
    need(1, 1);
    args();
    return mk(VarCharT(8000), fmt::format("tsql_replicate(' ', {})", toInt(a[0]).sql));
  }
  if (n == "NCHAR" || n == "CHAR") {
    need(1, 1);
    args();
    return mk(n == "NCHAR" ? NVarCharT(1) : VarCharT(1), fmt::format("tsql_nchar({})", toInt(a[0]).sql));
  }
  if (n == "ASCII" || n == "UNICODE") {
    need(1, 1);
    args();
    return mk(IntT(), fmt::format("unicode({})", toText(a[0]).sql));
  }
  if (n == "QUOTENAME") {
    need(1, 2);
    args();
    std::string qc = a.size() > 1 ? toText(a[1]).sql : "'['";
    return mk(NVarCharT(258), fmt::format("tsql_quotename({}, {})", toText(a[0]).sql, qc));
  }
  if (n == "STUFF") {
    need(4, 4);
    args();
    CE x = toText(a[0]);
    SqlType t = x.t.length < 0 ? x.t : (IsUnicode(x.t.id) || IsUnicode(a[3].t.id) ? NVarCharT(4000) : VarCharT(8000));
    return mk(t, fmt::format("tsql_stuff({}, {}, {}, {})", x.sql, toInt(a[1]).sql, toInt(a[2]).sql, toText(a[3]).sql));
  }
  if (n == "CONCAT" || n == "CONCAT_WS") {
    if (e->args.size() < 2) Fail(189, fmt::format("The {} function requires 2 to 254 arguments.", Utf8Lower(n)), true);
    args();
    bool uni = false, mx = false;
    int len = 0;
    std::string s;
    size_t from = n == "CONCAT_WS" ? 1 : 0;
    for (size_t i = 0; i < a.size(); i++) {
      CE x = toText(a[i]);
      if (IsUnicode(x.t.id)) uni = true;
      if (x.t.length < 0) mx = true;
      else len += x.t.length;
      if (i >= from) s += (i > from ? ", " : "") + x.sql;
    }
    SqlType t = uni ? NVarCharT(mx || len > 4000 ? -1 : len) : VarCharT(mx || len > 8000 ? -1 : len);
    if (n == "CONCAT") return mk(t, fmt::format("tsql_concat({})", s));
    return mk(t, fmt::format("tsql_concat_ws({}, {})", toText(a[0]).sql, s));
  }
  if (n == "FORMAT") {
    need(2, 3);
    args();
    std::string culture = a.size() > 2 ? toText(a[2]).sql : "NULL";
    return mk(NVarCharT(4000), fmt::format("tsql_format({}, {}, {}, {})", a[0].sql, TypeCode(a[0].t), toText(a[1]).sql, culture));
  }
  if (n == "STR") {
    need(1, 3);
    args();
    std::string len = a.size() > 1 ? toInt(a[1]).sql : "10", dec = a.size() > 2 ? toInt(a[2]).sql : "0";
    return mk(VarCharT(8000), fmt::format("tsql_str({}, {}, {})", conv(a[0], FloatT()).sql, len, dec));
  }
  if (n == "ISNUMERIC") {
    need(1, 1);
    args();
    return mk(IntT(), fmt::format("tsql_isnumeric({})", toText(a[0]).sql));
  }
  if (n == "ISDATE") {
    need(1, 1);
    args();
    return mk(IntT(), fmt::format("CASE WHEN {0} IS NULL THEN 0 WHEN tsql_cvt({0}, {1}, {2}, -1, 1) IS NULL THEN 0 ELSE 1 END",
                                  toText(a[0]).sql, TypeCode(NVarCharT(4000)), TypeCode(DateTimeT())));
  }
  // ---- numbers
  if (n == "ABS" || n == "SIGN") {
    need(1, 1);
    args();
    CE x = a[0];
    if (IsTextType(x.t.id)) x = conv(x, FloatT());
    if (n == "ABS") {
      if (IsIntType(x.t.id) && x.t.id != TypeId::Bit) return mk(x.t, fmt::format("tsql_ichk(abs({}), {})", x.sql, TypeCode(x.t)));
      if (WideDec(x.t)) return mk(x.t, fmt::format("tsql_dabs({})", x.sql));
      return mk(x.t, fmt::format("abs({})", x.sql));
    }
    if (WideDec(x.t)) return mk(x.t, fmt::format("tsql_dsign({}, {})", x.sql, x.t.scale));
    if (IsExactNum(x.t.id))
      return mk(x.t, fmt::format("(CASE WHEN {0} > 0 THEN {1} WHEN {0} < 0 THEN -{1} ELSE 0 END)", x.sql, Pow10(x.t.scale)));
    return mk(x.t, fmt::format("(CASE WHEN {0} > 0 THEN 1 WHEN {0} < 0 THEN -1 ELSE 0 END)", x.sql));
  }
  if (n == "ROUND") {
    need(2, 3);
    args();
    CE x = a[0];
    if (IsTextType(x.t.id)) x = conv(x, FloatT());
    std::string trunc = a.size() > 2 ? toInt(a[2]).sql : "0";
    SqlType t = x.t;
    if (IsIntType(t.id) && t.id != TypeId::BigInt) t = IntT();
    return mk(t, fmt::format("tsql_round({}, {}, {}, {})", x.sql, TypeCode(x.t), toInt(a[1]).sql, trunc));
  }
  if (n == "FLOOR" || n == "CEILING") {
    need(1, 1);
    args();
    CE x = a[0];
    if (IsTextType(x.t.id)) x = conv(x, FloatT());
    SqlType t = x.t;
    if (IsExactNum(t.id)) {
      if (t.id == TypeId::Decimal) t = DecT(t.precision, 0);
      return mk(t, fmt::format("tsql_{}({}, {}, {})", Utf8Lower(n), x.sql, x.t.scale, t.scale));
    }
    if (IsIntType(t.id)) return mk(t, x.sql);
    return mk(t, fmt::format("tsql_{}f({})", Utf8Lower(n), x.sql));
  }
  if (n == "POWER") {
    need(2, 2);
    args();
    CE x = a[0];
    SqlType t = IsExactNum(x.t.id) ? DecT(38, x.t.scale) : IsIntType(x.t.id) ? (x.t.id == TypeId::BigInt ? BigIntT() : IntT()) : FloatT();
    CE f = conv(x, FloatT());
    CE r = mk(FloatT(), fmt::format("tsql_power({}, {})", f.sql, conv(a[1], FloatT()).sql));
    return conv(r, t, true);
  }
  if (n == "SQRT" || n == "EXP" || n == "LOG" || n == "LOG10" || n == "SQUARE" || n == "SIN" || n == "COS" ||
      n == "TAN" || n == "ATAN" || n == "ASIN" || n == "ACOS") {
    need(1, n == "LOG" ? 2 : 1);
    args();
    std::string s = fmt::format("tsql_math('{}', {}", n, conv(a[0], FloatT()).sql);
    if (a.size() > 1) s += ", " + conv(a[1], FloatT()).sql;
    return mk(FloatT(), s + ")");
  }
  if (n == "PI") {
    need(0, 0);
    return mk(FloatT(), "3.141592653589793");
  }
  if (n == "RAND") {
    need(0, 1);
    return mk(FloatT(), "((random() & 9007199254740991) / 9007199254740992.0)");
  }
  // ---- dates
  if (n == "GETDATE" || n == "CURRENT_TIMESTAMP" || n == "GETUTCDATE") {
    need(0, 0);
    return mk(DateTimeT(), fmt::format("tsql_sf('{}')", n == "GETUTCDATE" ? "GETUTCDATE" : "GETDATE"));
  }
  if (n == "SYSDATETIME" || n == "SYSUTCDATETIME") {
    need(0, 0);
    return mk(DateTime2T(7), fmt::format("tsql_sf('{}')", n));
  }
  if (n == "SYSDATETIMEOFFSET") {
    need(0, 0);
    return mk(SqlType{TypeId::DateTimeOffset, 10, 34, 7}, "tsql_sf('SYSDATETIMEOFFSET')");
  }
  if (n == "DATEADD") {
    need(3, 3);
    args(1);
    CE d = toDateish(a[1]);
    if (IsTextType(a[1].t.id)) d = conv(a[1], DateTimeT());
    return mk(d.t, fmt::format("tsql_dateadd('{}', {}, {}, {})", e->args[0]->text, toInt(a[0]).sql, d.sql, TypeCode(d.t)));
  }
  if (n == "DATEDIFF" || n == "DATEDIFF_BIG") {
    need(3, 3);
    args(1);
    CE x = toDateish(a[0]), y = toDateish(a[1]);
    return mk(n == "DATEDIFF" ? IntT() : BigIntT(),
              fmt::format("tsql_datediff('{}', {}, {}, {}, {})", e->args[0]->text, x.sql, y.sql, TypeCode(x.t), TypeCode(y.t)));
  }
  if (n == "DATEPART" || n == "DATENAME") {
    need(2, 2);
    args(1);
    CE d = toDateish(a[0]);
    return mk(n == "DATEPART" ? IntT() : NVarCharT(30),
              fmt::format("tsql_{}('{}', {}, {})", Utf8Lower(n), e->args[0]->text, d.sql, TypeCode(d.t)));
  }
  if (n == "YEAR" || n == "MONTH" || n == "DAY") {
    need(1, 1);
    args();
    CE d = toDateish(a[0]);
    if (d.t.id == TypeId::Time) Fail(9810, fmt::format("The datepart {} is not supported by date function {} for data type time.", Utf8Lower(n), Utf8Lower(n)), true);
    int from = n == "YEAR" ? 1 : n == "MONTH" ? 6 : 9, len = n == "YEAR" ? 4 : 2;
    return mk(IntT(), fmt::format("CAST(substr({}, {}, {}) AS INTEGER)", d.sql, from, len));
  }
  if (n == "EOMONTH") {
    need(1, 2);
    args();
    CE d = toDateish(a[0]);
    std::string add = a.size() > 1 ? toInt(a[1]).sql : "0";
    return mk(DateT(), fmt::format("tsql_eomonth({}, {})", d.sql, add));
  }
  if (n == "DATEFROMPARTS") {
    need(3, 3);
    args();
    return mk(DateT(), fmt::format("tsql_datefromparts({}, {}, {})", toInt(a[0]).sql, toInt(a[1]).sql, toInt(a[2]).sql));
  }
  if (n == "DATETIMEFROMPARTS" || n == "DATETIME2FROMPARTS") {
    need(7, 8);
    args();
    std::string s;
    for (size_t i = 0; i < 7; i++) s += (i ? ", " : "") + toInt(a[i]).sql;
    SqlType t = n == "DATETIMEFROMPARTS" ? DateTimeT() : DateTime2T(a.size() > 7 && a[7].constant ? static_cast<int>(a[7].cval.i) : 7);
    return mk(t, fmt::format("tsql_datetimefromparts({}, {}, {})", s, n == "DATETIMEFROMPARTS" ? 1 : 0, TypeCode(t)));
  }
  if (n == "ISJSON") {
    need(1, 1);
    args();
    return mk(IntT(), fmt::format("tsql_isjson({})", toText(a[0]).sql));
  }
  if (n == "JSON_VALUE") {
    need(2, 2);
    args();
    return mk(NVarCharT(4000), fmt::format("tsql_jsonvalue({}, {})", toText(a[0]).sql, toText(a[1]).sql));
  }
  if (n == "OPENJSON" || n == "JSON_QUERY") Unsupported(fmt::format("the function {}", n));
  // ---- identity, session, catalog
  if (n == "NEWID") {
    need(0, 0);
    return mk(GuidT(), "tsql_newid()");
  }
  if (n == "SCOPE_IDENTITY" || n == "@@IDENTITY") {
    need(0, 0);
    return mk(DecT(38, 0), "tsql_sf('SCOPE_IDENTITY')");
  }
  struct SF {
    const char* name;
    int lo, hi;
    SqlType t;
  };
  static const std::vector<SF> sfs = {
      {"DB_ID", 0, 1, {TypeId::SmallInt, 2, 5, 0}},   {"DB_NAME", 0, 1, NVarCharT(128)},
      {"OBJECT_ID", 1, 2, IntT()},                    {"OBJECT_NAME", 1, 2, NVarCharT(128)},
      {"OBJECT_SCHEMA_NAME", 1, 2, NVarCharT(128)},   {"COL_LENGTH", 2, 2, {TypeId::SmallInt, 2, 5, 0}},
      {"SCHEMA_NAME", 0, 1, NVarCharT(128)},          {"SCHEMA_ID", 0, 1, IntT()},
      {"USER_ID", 0, 1, IntT()},                      {"USER_NAME", 0, 1, NVarCharT(128)},
      {"SUSER_SNAME", 0, 1, NVarCharT(128)},          {"SUSER_NAME", 0, 1, NVarCharT(128)},
      {"SUSER_ID", 0, 1, IntT()},                     {"SUSER_SID", 0, 1, {TypeId::VarBinary, 85, 0, 0}},
      {"ORIGINAL_LOGIN", 0, 0, NVarCharT(128)},       {"IS_SRVROLEMEMBER", 1, 2, IntT()},
      {"IS_MEMBER", 1, 1, IntT()},                    {"IS_ROLEMEMBER", 1, 2, IntT()},
      {"HAS_PERMS_BY_NAME", 3, 5, IntT()},            {"HAS_DBACCESS", 1, 1, IntT()},
      {"SERVERPROPERTY", 1, 1, NVarCharT(128)},       {"DATABASEPROPERTYEX", 2, 2, NVarCharT(128)},
      {"HOST_NAME", 0, 0, NVarCharT(128)},            {"APP_NAME", 0, 0, NVarCharT(128)},
      {"ERROR_MESSAGE", 0, 0, NVarCharT(4000)},       {"ERROR_NUMBER", 0, 0, IntT()},
      {"ERROR_SEVERITY", 0, 0, IntT()},               {"ERROR_STATE", 0, 0, IntT()},
      {"ERROR_LINE", 0, 0, IntT()},                   {"ERROR_PROCEDURE", 0, 0, NVarCharT(128)},
      {"XACT_STATE", 0, 0, {TypeId::SmallInt, 2, 5, 0}}, {"TYPE_NAME", 1, 1, NVarCharT(128)},
      {"TYPE_ID", 1, 1, IntT()},                      {"IDENT_CURRENT", 1, 1, DecT(38, 0)},
      {"OBJECTPROPERTY", 2, 2, IntT()},               {"COLUMNPROPERTY", 3, 3, IntT()},
      {"DATABASE_PRINCIPAL_ID", 0, 1, IntT()},        {"SESSION_CONTEXT", 1, 1, NVarCharT(4000)},
      {"CONTEXT_INFO", 0, 0, {TypeId::VarBinary, 128, 0, 0}}, {"@@SPID", 0, 0, IntT()},
  };
  for (auto& f : sfs) {
    if (n != f.name) continue;
    need(f.lo, f.hi);
    args();
    std::vector<CE> conv_;
    for (auto& x : a) conv_.push_back(x);
    CE r = sessionFunc(n, conv_, f.t);
    if (n == "SERVERPROPERTY") {
      // EngineEdition and the like are int inside a sql_variant; callers cast them
      r.t = NVarCharT(128);
    }
    return r;
  }
  if (n == "CHECKSUM" || n == "BINARY_CHECKSUM") {
    args();
    std::string s;
    for (size_t i = 0; i < a.size(); i++) s += (i ? ", " : "") + a[i].sql;
    return mk(IntT(), fmt::format("tsql_checksum({})", s));
  }
  if (n == "HASHBYTES") {
    need(2, 2);
    args();
    bool bin = a[1].t.id == TypeId::Binary || a[1].t.id == TypeId::VarBinary;
    if (!bin && !IsTextType(a[1].t.id) && !a[1].nullLit)
      Fail(8116, fmt::format("Argument data type {} is invalid for argument 2 of hashbytes function.", BaseTypeName(a[1].t.id)), true);
    return mk({TypeId::VarBinary, 64, 0, 0}, fmt::format("tsql_hashbytes({}, {}, {})", toText(a[0]).sql, a[1].sql,
                                                        !bin && IsUnicode(a[1].t.id) ? 1 : 0));
  }
  if (n == "GROUPING" || n == "GROUPING_ID") Unsupported("GROUPING");
  Fail(195, fmt::format("'{}' is not a recognized built-in function name.", e->name.Text()), true);
}

// ================================================================ queries

std::string Compiler::withClause(const Query* qy, Scope* outer) {
  if (!qy || qy->ctes.empty()) return "";
  std::map<std::string, CteInfo> level;
  ctes_.push_back({});
  std::string s = "WITH ";
  bool recursive = false;
  std::vector<std::string> parts;
  for (auto& c : qy->ctes) {
    CteInfo info;
    info.sqlName = fmt::format("cte{}_{}", ++alias_, ctes_.size());
    // A recursive reference needs the column types of the anchor (the first branch) first.
    std::function<bool(const Query&)> refersSelf;
    std::string key = CiKey(c.name);
    QOut out;
    const Query* anchor = c.query.get();
    while (anchor && !anchor->spec && anchor->left) anchor = anchor->left.get();
    bool isRec = false;
    if (c.query->setOp == "UNION ALL" || c.query->setOp == "UNION") {
      // try compiling the anchor to learn the column types
      QOut a = query(*anchor, outer);
      info.cols = a.cols;
      if (!c.columns.empty()) {
        if (c.columns.size() != info.cols.size())
          Fail(8158, fmt::format("'{}' has more columns than were specified in the column list.", c.name), true);
        for (size_t i = 0; i < c.columns.size(); i++) info.cols[i].name = c.columns[i];
      }
      ctes_.back()[key] = info;
      isRec = true;
    }
    out = nestedQuery(*c.query, outer);
    if (!isRec) ctes_.back().erase(key);
    bool usedSelf = isRec && out.sql.find(info.sqlName) != std::string::npos;
    if (usedSelf) recursive = true;
    info.cols = out.cols;
    if (!c.columns.empty()) {
      if (c.columns.size() != out.cols.size())
        Fail(8158, fmt::format("'{}' has more columns than were specified in the column list.", c.name), true);
      for (size_t i = 0; i < c.columns.size(); i++) info.cols[i].name = c.columns[i];
    }
    for (size_t i = 0; i < info.cols.size(); i++)
      if (info.cols[i].name.empty())
        Fail(8155, fmt::format("No column name was specified for column {} of '{}'.", i + 1, c.name), true);
    std::string cols;
    for (size_t i = 0; i < info.cols.size(); i++) cols += (i ? ", " : "") + QuoteId(info.cols[i].name);
    parts.push_back(fmt::format("{}({}) AS ({})", info.sqlName, cols, out.sql));
    ctes_.back()[key] = info;
  }
  s = recursive ? "WITH RECURSIVE " : "WITH ";
  for (size_t i = 0; i < parts.size(); i++) s += (i ? ", " : "") + parts[i];
  return s + " ";
}

// A query inside another (derived table, subquery, common table expression) may only be ordered
// when TOP or OFFSET makes the order mean something.
QOut Compiler::nestedQuery(const Query& qy, Scope* outer) {
  if (!qy.orderBy.empty() && !qy.offset && !(qy.spec && qy.spec->top))
    Fail(1033, "The ORDER BY clause is invalid in views, inline functions, derived tables, subqueries, and common table expressions, unless TOP, OFFSET or FOR XML is also specified.", true);
  return query(qy, outer);
}

QOut Compiler::query(const Query& qy, Scope* outer) {
  size_t depth = ctes_.size();
  std::string with = withClause(&qy, outer);
  QOut out;
  if (qy.spec) {
    auto so = spec(*qy.spec, outer, &qy.orderBy, qy.offset, qy.fetch, false);
    out.sql = with + so.sql;
    out.cols = so.cols;
  } else {
    out = setQuery(qy, outer, &qy.orderBy, qy.offset, qy.fetch);
    out.sql = with + out.sql;
  }
  while (ctes_.size() > depth) ctes_.pop_back();
  return out;
}

QOut Compiler::setQuery(const Query& qy, Scope* outer, const std::vector<OrderItem>* order, ExprP offset, ExprP fetch) {
  // flatten the left-deep chain of set operations
  std::vector<const Query*> branches;
  std::vector<std::string> ops;
  std::function<void(const Query&, bool)> walk = [&](const Query& x, bool top) {
    if (!x.spec && x.left && (top || (x.ctes.empty() && x.orderBy.empty() && !x.offset))) {
      walk(*x.left, false);
      ops.push_back(x.setOp);
      branches.push_back(x.right.get());
    } else {
      branches.push_back(&x);
    }
  };
  walk(qy, true);
  std::vector<QOut> outs;
  for (auto* b : branches) {
    if (b->spec && b->ctes.empty() && b->orderBy.empty()) {
      auto so = spec(*b->spec, outer, nullptr, nullptr, nullptr, false);
      outs.push_back({so.sql, so.cols});
    } else {
      outs.push_back(query(*b, outer));
      outs.back().sql = "SELECT * FROM (" + outs.back().sql + ")";
    }
  }
  size_t n = outs[0].cols.size();
  for (auto& o : outs)
    if (o.cols.size() != n)
      Fail(205, "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number of expressions in their target lists.", true);
  std::vector<SrcCol> cols = outs[0].cols;
  // A bare NULL takes the type of the other branches, as in SQL Server; only NULLs give int.
  std::vector<bool> untyped(n);
  for (size_t k = 0; k < n; k++) untyped[k] = outs[0].cols[k].nullLit;
  for (size_t i = 1; i < outs.size(); i++)
    for (size_t k = 0; k < n; k++) {
      const SrcCol& o = outs[i].cols[k];
      if (!o.nullLit) {
        cols[k].type = untyped[k] ? o.type : unify(cols[k].type, o.type);
        untyped[k] = false;
      }
      cols[k].nullable = cols[k].nullable || o.nullable;
    }
  // the names of the result: the first branch's, as each branch's select list gives them
  auto colName = [&](size_t k) { return outs[0].cols[k].name.empty() ? fmt::format("c{}", k + 1) : outs[0].cols[k].name; };
  std::string sql;
  for (size_t i = 0; i < outs.size(); i++) {
    bool needConv = false;
    for (size_t k = 0; k < n; k++) {
      const SqlType& ft = outs[i].cols[k].type;
      if (!sameKind(ft, cols[k].type) || (IsTextType(cols[k].type.id) && !IsTextType(ft.id))) needConv = true;
    }
    std::string b = outs[i].sql;
    if (needConv) {
      std::string sel2;
      for (size_t k = 0; k < n; k++) {
        CE c;
        c.t = outs[i].cols[k].type;
        c.sql = fmt::format("sb.column{}", k + 1);
        CE cv = convSame(c, cols[k].type);
        std::string nm = outs[i].cols[k].name.empty() ? fmt::format("c{}", k + 1) : outs[i].cols[k].name;
        sel2 += (k ? ", " : "") + cv.sql + " AS " + QuoteId(nm);
      }
      b = fmt::format("SELECT {} FROM (SELECT * FROM (VALUES({})) WHERE 0 UNION ALL SELECT * FROM ({})) AS sb", sel2, nullList(n), outs[i].sql);
    }
    if (i) sql += " " + ops[i - 1] + " ";
    sql += b;
  }
  // ORDER BY of a set operation: output columns by name or position; a wide decimal column sorts
  // by its key, which only a query around the set operation can name
  if (order && !order->empty()) {
    bool keyed = false;
    std::string orderSql = " ORDER BY ";
    for (size_t i = 0; i < order->size(); i++) {
      const auto& it = (*order)[i];
      size_t pos = 0;
      if (it.expr->kind == EK::Int) pos = ordinal(it.expr->text);
      else if (it.expr->kind == EK::Column) {
        for (size_t k = 0; k < n; k++)
          if (SameName(cols[k].name, it.expr->name.last())) {
            pos = k + 1;
            break;
          }
        if (!pos) Fail(104, "ORDER BY items must appear in the select list if the statement contains a UNION, INTERSECT or EXCEPT operator.", true);
      } else {
        Fail(104, "ORDER BY items must appear in the select list if the statement contains a UNION, INTERSECT or EXCEPT operator.", true);
      }
      if (pos < 1 || pos > n) Fail(108, fmt::format("The ORDER BY position number {} is out of range of the number of items in the select list.", pos), true);
      std::string term =
          std::to_string(pos) + (IsTextType(cols[pos - 1].type.id) ? " COLLATE " + collSql(caseSensitive(cols[pos - 1].type.coll)) : "");
      if (WideDec(cols[pos - 1].type)) {
        term = fmt::format("tsql_dkey(so.{})", QuoteId(colName(pos - 1)));
        keyed = true;
      }
      orderSql += (i ? ", " : "") + term + (it.desc ? " DESC" : "");
    }
    sql = keyed ? "SELECT * FROM (" + sql + ") AS so" + orderSql : sql + orderSql;
  }
  sql += limitSql(nullptr, offset, fetch, outer);
  return {sql, cols};
}


std::string Compiler::limitSql(const QuerySpec* s, const ExprP& offset, const ExprP& fetch, Scope* sc) {
  std::string r;
  auto num = [&](const ExprP& e) {
    CE c = funcArg(e, sc);
    if (!IsIntType(c.t.id) && !c.nullLit) c = conv(c, BigIntT());
    return c.sql;
  };
  if (s && s->top) {
    if (s->topPercent) Unsupported("TOP ... PERCENT");
    if (s->withTies) Unsupported("TOP ... WITH TIES");
    r += " LIMIT " + num(s->top);
  }
  if (offset) {
    if (r.empty()) r += " LIMIT " + (fetch ? num(fetch) : std::string("-1"));
    r += " OFFSET " + num(offset);
  }
  return r;
}

std::string Compiler::fromItem(const TableRefP& t, Scope& sc) {
  switch (t->kind) {
    case TableRef::Join: {
      std::string l = fromItem(t->left, sc);
      size_t leftCount = sc.sources.size();
      std::string r = fromItem(t->right, sc);
      if (t->joinType == "LEFT" || t->joinType == "FULL")
        for (size_t i = leftCount; i < sc.sources.size(); i++)
          for (auto& c : sc.sources[i].cols) c.nullable = true;
      if (t->joinType == "RIGHT" || t->joinType == "FULL")
        for (size_t i = 0; i < leftCount; i++)
          for (auto& c : sc.sources[i].cols) c.nullable = true;
      if (t->joinType == "CROSS") return fmt::format("{} CROSS JOIN {}", l, r);
      bool saveAgg = sc.allowAgg;
      sc.allowAgg = false;
      CE on = cond(t->on, &sc);
      sc.allowAgg = saveAgg;
      const char* jt = t->joinType == "INNER" ? "JOIN" : t->joinType == "LEFT" ? "LEFT JOIN" :
                       t->joinType == "RIGHT" ? "RIGHT JOIN" : "FULL JOIN";
      return fmt::format("{} {} {} ON {}", l, jt, r, on.sql);
    }
    case TableRef::Derived: {
      QOut sub = nestedQuery(*t->query, sc.outer);
      Source s;
      s.alias = t->alias;
      s.explicitAlias = true;
      s.sqlAlias = newAlias();
      if (!t->columnAliases.empty()) {
        if (t->columnAliases.size() != sub.cols.size())
          Fail(8158, fmt::format("'{}' has more columns than were specified in the column list.", t->alias), true);
      }
      std::string sel;
      for (size_t i = 0; i < sub.cols.size(); i++) {
        SrcCol c = sub.cols[i];
        if (!t->columnAliases.empty()) c.name = t->columnAliases[i];
        if (c.name.empty())
          Fail(8155, fmt::format("No column name was specified for column {} of '{}'.", i + 1, t->alias), true);
        for (auto& o : s.cols)
          if (SameName(o.name, c.name))
            Fail(8156, fmt::format("The column '{}' was specified multiple times for '{}'.", c.name, t->alias), true);
        c.sql = s.sqlAlias + "." + QuoteId(c.name);
        s.cols.push_back(c);
      }
      std::string body = sub.sql;
      if (!t->columnAliases.empty()) {
        std::string renames;
        for (size_t i = 0; i < sub.cols.size(); i++)
          renames += (i ? ", " : "") + fmt::format("column{} AS {}", i + 1, QuoteId(s.cols[i].name));
        body = fmt::format("SELECT {} FROM (SELECT * FROM (VALUES({})) WHERE 0 UNION ALL SELECT * FROM ({}))", renames,
                           nullList(sub.cols.size()), sub.sql);
      }
      sc.sources.push_back(s);
      return fmt::format("({}) AS {}", body, s.sqlAlias);
    }
    case TableRef::Values: {
      Source s;
      s.alias = t->alias;
      s.explicitAlias = true;
      s.sqlAlias = newAlias();
      size_t n = t->values[0].size();
      std::vector<std::vector<CE>> rows;
      std::vector<SqlType> types(n);
      std::vector<bool> seen(n, false);
      for (auto& row : t->values) {
        if (row.size() != n) Fail(10709, "The number of columns for each row in a table value constructor must be the same.", true);
        rows.push_back({});
        for (size_t k = 0; k < n; k++) {
          rows.back().push_back(funcArg(row[k], sc.outer));
          auto& c = rows.back().back();
          if (!c.nullLit) {
            types[k] = seen[k] ? unify(types[k], c.t) : c.t;
            seen[k] = true;
          }
        }
      }
      if (t->columnAliases.size() != n)
        Fail(8158, fmt::format("'{}' has more columns than were specified in the column list.", t->alias), true);
      std::string vals;
      for (size_t r = 0; r < rows.size(); r++) {
        vals += r ? ", (" : "(";
        for (size_t k = 0; k < n; k++) vals += (k ? ", " : "") + convSame(rows[r][k], seen[k] ? types[k] : IntT()).sql;
        vals += ")";
      }
      std::string sel;
      for (size_t k = 0; k < n; k++) {
        SrcCol c;
        c.name = t->columnAliases[k];
        c.type = seen[k] ? types[k] : IntT();
        c.sql = s.sqlAlias + "." + QuoteId(c.name);
        s.cols.push_back(c);
        sel += (k ? ", " : "") + fmt::format("column{} AS {}", k + 1, QuoteId(c.name));
      }
      sc.sources.push_back(s);
      return fmt::format("(SELECT {} FROM (VALUES {})) AS {}", sel, vals, s.sqlAlias);
    }
    case TableRef::Function: {
      if (!(t->name.parts.size() == 1 && SameName(t->name.last(), "STRING_SPLIT")))
        Unsupported(fmt::format("the table-valued function {}", t->name.Text()));
      if (t->args.size() != 2) Unsupported("STRING_SPLIT with enable_ordinal");
      CE text = toText(funcArg(t->args[0], sc.outer)), sep = toText(funcArg(t->args[1], sc.outer));
      if (!sep.constant || Utf8Length(sep.cval.s) != 1)
        Fail(214, "Procedure expects parameter 'separator' of type 'nchar(1)/nvarchar(1)'.", true);
      Source src;
      src.alias = t->alias.empty() ? "STRING_SPLIT" : t->alias;
      src.explicitAlias = true;
      src.sqlAlias = newAlias();
      SqlType vt = text.t;
      src.cols.push_back({t->columnAliases.empty() ? "value" : t->columnAliases[0], vt, true, src.sqlAlias + ".\"value\""});
      sc.sources.push_back(src);
      // the pieces between separators, empty ones included, as a recursive walk along the text
      return fmt::format(
          "(WITH RECURSIVE sp(value, rest) AS (SELECT NULL, {0} || {1} UNION ALL "
          "SELECT substr(rest, 1, instr(rest, {1}) - 1), substr(rest, instr(rest, {1}) + 1) FROM sp WHERE rest <> '') "
          "SELECT value FROM sp WHERE value IS NOT NULL) AS {2}",
          text.sql, sep.sql, src.sqlAlias);
    }
    case TableRef::Named: break;
  }
  const Name& n = t->name;
  Source s;
  s.sqlAlias = newAlias();
  s.alias = t->alias.empty() ? n.last() : t->alias;
  s.explicitAlias = !t->alias.empty();
  // common table expressions
  if (n.parts.size() == 1) {
    std::string key = CiKey(n.last());
    for (auto it = ctes_.rbegin(); it != ctes_.rend(); ++it) {
      auto f = it->find(key);
      if (f == it->end()) continue;
      for (auto c : f->second.cols) {
        c.sql = s.sqlAlias + "." + QuoteId(c.name);
        s.cols.push_back(c);
      }
      sc.sources.push_back(s);
      return fmt::format("{} AS {}", f->second.sqlName, s.sqlAlias);
    }
  }
  // catalog views
  if (n.parts.size() >= 2) {
    const std::string& schema = n.parts[n.parts.size() - 2];
    if (const ViewDef* v = FindView(schema, n.last())) {
      std::string db = n.parts.size() >= 3 && !n.parts[n.parts.size() - 3].empty() ? n.parts[n.parts.size() - 3] : h_.CurrentDb();
      if (!h_.DatabaseExists(db))
        Fail(911, fmt::format("Database '{}' does not exist. Make sure that the name is entered correctly.", db), true);
      std::string ref = h_.ViewRef(db, *v);
      bool known = false;
      for (auto& pv : plan_.views)
        if (SameName(pv.first, db) && pv.second == v) known = true;
      if (!known) plan_.views.emplace_back(db, v);
      s.tableName = n;
      uint8_t coll = h_.DatabaseCs(db) ? kCollCS : kCollCI;
      for (auto& c : v->cols) {
        s.cols.push_back({c.name, c.type, true, s.sqlAlias + "." + QuoteId(c.name)});
        if (IsTextType(c.type.id)) s.cols.back().type.coll = coll;
      }
      sc.sources.push_back(s);
      return fmt::format("{} AS {}", ref, s.sqlAlias);
    }
    if (SameName(schema, "sys") || SameName(schema, "INFORMATION_SCHEMA"))
      Fail(208, fmt::format("Invalid object name '{}'.", n.Text()), true);
  }
  const TableDef* td = nullptr;
  if (n.parts.size() == 1 && n.last()[0] == '@') {
    const VarInfo* v = h_.FindVar(n.last());
    if (!v || !v->table) Fail(1087, fmt::format("Must declare the table variable \"{}\".", n.last()), true);
    td = v->table;
    if (td->lostInRollback) Unsupported(fmt::format("the table variable {} after a rollback of the transaction it was declared in", n.last()));
    if (t->alias.empty()) s.alias = n.last();
  } else {
    td = h_.FindTable(n);
  }
  if (!td) Fail(208, fmt::format("Invalid object name '{}'.", n.Text()), true);
  s.table = td;
  s.tableName = n;
  for (auto& c : td->cols) {
    s.cols.push_back({c.name, c.type, c.nullable, s.sqlAlias + "." + QuoteId(c.name)});
    SqlType& ct = s.cols.back().type;
    if (IsTextType(ct.id) && !ct.coll) ct.coll = td->cs ? kCollCS : kCollCI;
  }
  sc.sources.push_back(s);
  return fmt::format("{} AS {}", td->sqlRef, s.sqlAlias);
}


Compiler::SpecOut Compiler::spec(const QuerySpec& s, Scope* outer, const std::vector<OrderItem>* order,
                                 const ExprP& offset, const ExprP& fetch, bool topLevel) {
  Scope sc;
  sc.outer = outer;
  std::string from;
  for (size_t i = 0; i < s.from.size(); i++) {
    std::string f = fromItem(s.from[i], sc);
    from += (i ? ", " : "") + f;
  }
  std::string where;
  if (s.where) where = " WHERE " + cond(s.where, &sc).sql;
  // GROUP BY
  std::string group;
  bool hasAgg = false;
  if (!s.groupBy.empty()) {
    sc.grouped = true;
    std::string g;
    for (size_t i = 0; i < s.groupBy.size(); i++) {
      CE c = funcArg(s.groupBy[i], &sc);
      if (c.agg) Fail(144, "Cannot use an aggregate or a subquery in an expression used for the group by list of a GROUP BY clause.", true);
      sc.groupKeys.insert(c.sql);
      g += (i ? ", " : "") + collate(c);
    }
    group = " GROUP BY " + g;
  }
  sc.allowAgg = true;
  // select list
  std::vector<CE> items;
  std::vector<std::string> names;
  std::vector<bool> nullable;
  auto addStar = [&](const Source& src) {
    for (auto& c : src.cols) {
      CE ce;
      ce.t = c.type;
      ce.sql = c.sql;
      ce.colName = c.name;
      if (sc.grouped && !sc.groupKeys.count(c.sql)) ce.loose.push_back(src.alias + "." + c.name);
      items.push_back(ce);
      names.push_back(c.name);
      nullable.push_back(c.nullable);
    }
  };
  bool anyAssign = false, anyPlain = false;
  for (auto& it : s.items) {
    if (it.expr->kind == EK::Star) {
      anyPlain = true;
      if (it.expr->name.parts.empty()) {
        if (sc.sources.empty()) Fail(263, "Must specify table to select from.", true);
        for (auto& src : sc.sources) addStar(src);
      } else {
        bool found = false;
        Name probe = it.expr->name;
        probe.parts.push_back("*");
        for (auto& src : sc.sources)
          if (qualifierMatches(src, probe)) {
            addStar(src);
            found = true;
          }
        if (!found) Fail(4104, fmt::format("The multi-part identifier \"{}\" could not be bound.", it.expr->name.Text()), true);
      }
      continue;
    }
    CE c = funcArg(it.expr, &sc);
    if (!it.assignVar.empty()) {
      if (!allowAssign_) Fail(141, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.", true);
      anyAssign = true;
      plan_.assignVars.push_back(it.assignVar);
      plan_.assignOps.push_back(it.assignOp);
    } else {
      anyPlain = true;
    }
    items.push_back(c);
    names.push_back(!it.alias.empty() ? it.alias : c.colName);
    nullable.push_back(!c.notNull);
  }
  if (anyAssign && anyPlain) Fail(141, "A SELECT statement that assigns a value to a variable must not be combined with data-retrieval operations.", true);
  for (auto& c : items) hasAgg = hasAgg || c.agg;
  if (hasAgg && !sc.grouped) {
    sc.grouped = true;
    for (auto& c : items)
      if (!c.loose.empty())
        Fail(8120, fmt::format("Column '{}' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause.", c.loose[0]), true);
  }
  if (!s.groupBy.empty())
    for (auto& c : items)
      if (!c.loose.empty())
        Fail(8120, fmt::format("Column '{}' is invalid in the select list because it is not contained in either an aggregate function or the GROUP BY clause.", c.loose[0]), true);
  std::string having;
  if (s.having) {
    sc.grouped = true;
    CE h = cond(s.having, &sc);
    if (!h.loose.empty())
      Fail(8121, fmt::format("Column '{}' is invalid in the HAVING clause because it is not contained in either an aggregate function or the GROUP BY clause.", h.loose[0]), true);
    having = " HAVING " + h.sql;
  }
  // ORDER BY
  std::string orderSql;
  if (order && !order->empty()) {
    std::vector<std::string> parts;
    for (auto& it : *order) {
      std::string p;
      if (it.expr->kind == EK::Int) {
        size_t pos = ordinal(it.expr->text);
        if (pos < 1 || pos > items.size())
          Fail(108, fmt::format("The ORDER BY position number {} is out of range of the number of items in the select list.", pos), true);
        p = WideDec(items[pos - 1].t) ? sortKey(items[pos - 1])
                                       : std::to_string(pos) + (IsTextType(items[pos - 1].t.id)
                                                                    ? " COLLATE " + collSql(caseSensitive(items[pos - 1].t.coll))
                                                                    : "");
      } else {
        int alias = -1;
        if (it.expr->kind == EK::Column && it.expr->name.parts.size() == 1) {
          for (size_t k = 0; k < names.size(); k++)
            if (SameName(names[k], it.expr->name.last()) && s.items.size() > 0) {
              // an alias of the select list, unless a column of the sources has the name too and the item is that column
              alias = static_cast<int>(k);
              break;
            }
        }
        if (alias >= 0) {
          p = WideDec(items[alias].t) ? sortKey(items[alias])
                                      : std::to_string(alias + 1) + (IsTextType(items[alias].t.id)
                                                                         ? " COLLATE " + collSql(caseSensitive(items[alias].t.coll))
                                                                         : "");
        } else {
          CE c = funcArg(it.expr, &sc);
          if (sc.grouped && !c.loose.empty())
            Fail(8127, fmt::format("Column \"{}\" is invalid in the ORDER BY clause because it is not contained in either an aggregate function or the GROUP BY clause.", c.loose[0]), true);
          if (s.distinct) {
            bool inList = false;
            for (auto& x : items)
              if (x.sql == c.sql) inList = true;
            if (!inList) Fail(145, "ORDER BY items must appear in the select list if SELECT DISTINCT is specified.", true);
          }
          if (c.constant) Fail(408, "A constant expression was encountered in the ORDER BY list, position 1.", true);
          p = sortKey(c);
        }
      }
      parts.push_back(p + (it.desc ? " DESC" : ""));
    }
    orderSql = " ORDER BY ";
    for (size_t i = 0; i < parts.size(); i++) orderSql += (i ? ", " : "") + parts[i];
  }
  std::string limit = limitSql(&s, offset, fetch, &sc);
  // the select list, text with the collation so DISTINCT, UNION and sorting follow it
  std::string sel;
  SpecOut out;
  for (size_t i = 0; i < items.size(); i++) {
    std::string expr = items[i].sql;
    if (IsTextType(items[i].t.id) && (s.distinct || !topLevel))
      expr = "(" + expr + ") COLLATE " + collSql(caseSensitive(items[i].t.coll));
    std::string nm = names[i].empty() ? fmt::format("c{}", i + 1) : names[i];
    sel += (i ? ", " : "") + expr + " AS " + QuoteId(nm);
    SrcCol c;
    c.name = names[i];
    c.type = items[i].t;
    c.nullable = nullable[i];
    c.nullLit = items[i].nullLit;
    out.cols.push_back(c);
  }
  if (s.hasInto) Fail(40000, "SELECT INTO is compiled as a statement of its own.", true);
  out.sql = std::string("SELECT ") + (s.distinct ? "DISTINCT " : "") + sel + (from.empty() ? "" : " FROM " + from) + where +
            group + having + orderSql + limit;
  return out;
}

// ================================================================ DML

const TableDef* Compiler::targetTable(const Name& n) {
  if (n.parts.size() == 1 && n.last()[0] == '@') {
    const VarInfo* v = h_.FindVar(n.last());
    if (!v || !v->table) Fail(1087, fmt::format("Must declare the table variable \"{}\".", n.last()), true);
    if (v->table->lostInRollback)
      Unsupported(fmt::format("the table variable {} after a rollback of the transaction it was declared in", n.last()));
    return v->table;
  }
  if (n.parts.size() >= 2 && (FindView(n.parts[n.parts.size() - 2], n.last())))
    Fail(259, "Ad hoc updates to system catalogs are not allowed.", true);
  const TableDef* td = h_.FindTable(n);
  if (!td) Fail(208, fmt::format("Invalid object name '{}'.", n.Text()), true);
  return td;
}

CE Compiler::defaultFor(const ColumnDef& c) {
  if (c.defaultSql.empty()) return lit(Val::N(), c.type);
  Batch b = Parse("SELECT " + c.defaultSql);
  const auto& e = b.stmts[0]->query->spec->items[0].expr;
  Scope sc;
  CE v = funcArg(e, &sc);
  return v;
}

CE Compiler::forColumn(CE v, const ColumnDef& c, const TableDef& t) {
  if (v.nullLit) {
    CE r = v;
    r.t = c.type;
    if (!c.nullable) r.sql = fmt::format("tsql_notnull(NULL, {})", QuoteText(c.name + "|" + t.db + ".dbo." + t.name));
    return r;
  }
  CE r;
  bool needFit = IsTextType(c.type.id) && c.type.length > 0 &&
                 (!IsTextType(v.t.id) || v.t.length < 0 || v.t.length > c.type.length);
  if (IsTextType(v.t.id) && IsTextType(c.type.id)) {
    r = v;
    r.t = c.type;
  } else {
    r = conv(v, c.type);
    if (IsTextType(c.type.id)) {
      // numbers into text: the conversion may not fit either
      needFit = c.type.length > 0;
    }
  }
  if (needFit) {
    if (r.constant && !r.nullLit) {
      size_t len = IsUnicode(c.type.id) ? Utf8Length(r.cval.s) : Utf8Length(r.cval.s);
      std::string trimmed = r.cval.s;
      while (!trimmed.empty() && trimmed.back() == ' ' && Utf8Length(trimmed) > static_cast<size_t>(c.type.length)) trimmed.pop_back();
      if (len > static_cast<size_t>(c.type.length) && Utf8Length(trimmed) > static_cast<size_t>(c.type.length))
        Fail(2628, fmt::format("String or binary data would be truncated in table '{}', column '{}'. Truncated value: '{}'.",
                               t.db + ".dbo." + t.name, c.name, U32ToUtf8(Utf8ToU32(r.cval.s).substr(0, c.type.length))));
      if (len > static_cast<size_t>(c.type.length)) r = lit(Val::T(trimmed), c.type);
    } else {
      r.sql = fmt::format("tsql_fit({}, {}, {})", r.sql, c.type.length, QuoteText(t.db + ".dbo." + t.name + "|" + c.name));
    }
  }
  if ((c.type.id == TypeId::Char || c.type.id == TypeId::NChar) && c.type.length > 0) {
    r.sql = fmt::format("tsql_pad({}, {})", r.sql, c.type.length);
  }
  if (!c.nullable) r.sql = fmt::format("tsql_notnull({}, {})", r.sql, QuoteText(c.name + "|" + t.db + ".dbo." + t.name));
  return r;
}

// The storage values of rows made only of constants, converted and checked as the column asks;
// false when a value needs SQLite to compute it.
bool Compiler::constantRows(const Stmt& s, const TableDef& td, const std::vector<int>& targetCols,
                            std::vector<std::vector<Val>>* out) {
  std::vector<std::vector<Val>> rows;
  Scope sc;
  for (const auto& row : s.values) {
    if (row.size() != targetCols.size()) return false;
    std::vector<Val> r;
    for (size_t k = 0; k < row.size(); k++) {
      const ColumnDef& c = td.cols[targetCols[k]];
      if (row[k]->kind == EK::Default) return false;
      CE v = funcArg(row[k], &sc);
      if (!v.constant) return false;
      if (v.nullLit || v.cval.null()) {
        if (!c.nullable)
          Fail(515, fmt::format("Cannot insert the value NULL into column '{}', table '{}'; column does not allow nulls. INSERT fails.",
                                c.name, td.db + ".dbo." + td.name));
        r.push_back(Val::N());
        continue;
      }
      if (IsTextType(c.type.id) && c.type.length > 0) {
        std::string text = IsTextType(v.t.id) ? v.cval.s : Convert(v.cval, v.t, NVarCharT(-1)).s;
        size_t len = static_cast<size_t>(c.type.length);
        if (Utf8Length(text) > len) {
          std::string trimmed = text;
          while (!trimmed.empty() && trimmed.back() == ' ' && Utf8Length(trimmed) > len) trimmed.pop_back();
          if (Utf8Length(trimmed) > len)
            Fail(2628, fmt::format("String or binary data would be truncated in table '{}', column '{}'. Truncated value: '{}'.",
                                   td.db + ".dbo." + td.name, c.name, U32ToUtf8(Utf8ToU32(text).substr(0, len))));
          text = trimmed;
        }
        if ((c.type.id == TypeId::Char || c.type.id == TypeId::NChar) && Utf8Length(text) < len)
          text.append(len - Utf8Length(text), ' ');
        r.push_back(Val::T(text));
        continue;
      }
      r.push_back(Convert(v.cval, v.t, c.type));
    }
    rows.push_back(std::move(r));
  }
  *out = std::move(rows);
  return true;
}

std::vector<Plan> Compiler::insert(const Stmt& s, const std::string* stagedRef, const std::vector<Column>* stagedCols) {
  const TableDef* td = targetTable(s.target);
  std::vector<int> targetCols;
  if (!s.columns.empty()) {
    for (auto& c : s.columns) {
      int i = td->ColIndex(c);
      if (i < 0) Fail(207, fmt::format("Invalid column name '{}'.", c), true);
      for (int k : targetCols)
        if (k == i) Fail(264, fmt::format("The column name '{}' is specified more than once in the SET clause or column list of an INSERT. A column cannot be assigned more than one value in the same clause. Modify the clause to make sure that a column is updated only once. If this is not possible, use multiple statements.", c), true);
      targetCols.push_back(i);
    }
  } else {
    for (size_t i = 0; i < td->cols.size(); i++)
      if (!td->cols[i].identity) targetCols.push_back(static_cast<int>(i));
  }
  for (int i : targetCols)
    if (td->cols[i].identity)
      Fail(544, fmt::format("Cannot insert explicit value for identity column in table '{}' when IDENTITY_INSERT is set to OFF.", td->name), true);
  // columns not given: their defaults, NULL, or the identity
  std::vector<int> rest;
  for (size_t i = 0; i < td->cols.size(); i++) {
    if (std::find(targetCols.begin(), targetCols.end(), static_cast<int>(i)) != targetCols.end()) continue;
    if (td->cols[i].identity) continue;
    rest.push_back(static_cast<int>(i));
  }
  std::vector<int> all = targetCols;
  all.insert(all.end(), rest.begin(), rest.end());
  std::string colList;
  for (size_t i = 0; i < all.size(); i++) colList += (i ? ", " : "") + QuoteId(td->cols[all[i]].name);
  if (td->identityCol >= 0 && !td->rowidIdentity) {
    colList += (colList.empty() ? "" : ", ") + QuoteId(td->cols[td->identityCol].name);
  }
  auto restValues = [&]() {
    std::string r;
    for (int i : rest) {
      CE d = defaultFor(td->cols[i]);
      r += ", " + forColumn(d, td->cols[i], *td).sql;
    }
    if (td->identityCol >= 0 && !td->rowidIdentity) r += fmt::format(", tsql_nextid({}, {})", QuoteText(td->sqlRef), td->identityCol);
    return r;
  };
  auto trimLead = [](std::string r) { return r.size() >= 2 && r.substr(0, 2) == ", " ? r.substr(2) : r; };
  std::string sql = "INSERT INTO " + td->sqlRef + " (" + colList + ") ";
  Plan& pl = plan_;
  if (s.defaultValues) {
    std::string rv = trimLead(restValues());
    if (colList.empty()) sql = "INSERT INTO " + td->sqlRef + " DEFAULT VALUES";
    else sql += "VALUES (" + rv + ")";
  } else if (!s.values.empty() && !targetCols.empty() && constantRows(s, *td, targetCols, &pl.bulk)) {
    // rows of constants: one prepared statement, each row bound to it
    std::string ph;
    for (size_t k = 0; k < targetCols.size(); k++) ph += (k ? ", " : "") + fmt::format("?{}", pl.binds.size() + k + 1);
    sql += "VALUES (" + ph + restValues() + ")";
  } else if (!s.values.empty()) {
    std::string rows;
    for (size_t r = 0; r < s.values.size(); r++) {
      const auto& row = s.values[r];
      if (row.size() != targetCols.size())
        Fail(row.size() > targetCols.size() ? 110 : 109,
             row.size() > targetCols.size()
                 ? "There are more columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement."
                 : "There are fewer columns in the INSERT statement than values specified in the VALUES clause. The number of values in the VALUES clause must match the number of columns specified in the INSERT statement.",
             true);
      std::string vals;
      Scope sc;
      sc.allowAgg = false;
      for (size_t k = 0; k < row.size(); k++) {
        const ColumnDef& c = td->cols[targetCols[k]];
        CE v = row[k]->kind == EK::Default ? defaultFor(c) : funcArg(row[k], &sc);
        vals += (k ? ", " : "") + forColumn(v, c, *td).sql;
      }
      std::string rv = restValues();
      if (vals.empty()) rv = trimLead(rv);
      rows += (r ? ", (" : "(") + vals + rv + ")";
    }
    sql += "VALUES " + rows;
  } else {
    std::vector<SrcCol> cols;
    std::string src;
    if (stagedRef) {
      for (auto& c : *stagedCols) cols.push_back({c.name, c.type, true, ""});
      src = "SELECT * FROM " + *stagedRef;
    } else {
      std::string with = withClause(s.query.get(), nullptr);
      Query body = *s.query;
      body.ctes.clear();
      QOut qo = query(body, nullptr);
      cols = qo.cols;
      src = with + qo.sql;
      ctes_.clear();
    }
    if (cols.size() != targetCols.size())
      Fail(cols.size() > targetCols.size() ? 121 : 120,
           cols.size() > targetCols.size()
               ? "The select list for the INSERT statement contains more items than the insert list. The number of SELECT values must match the number of INSERT columns."
               : "The select list for the INSERT statement contains fewer items than the insert list. The number of SELECT values must match the number of INSERT columns.",
           true);
    std::string sel;
    for (size_t k = 0; k < cols.size(); k++) {
      CE v;
      v.t = cols[k].type;
      v.sql = fmt::format("src.column{}", k + 1);
      sel += (k ? ", " : "") + forColumn(v, td->cols[targetCols[k]], *td).sql;
    }
    std::string rv = restValues();
    if (sel.empty()) rv = trimLead(rv);
    sql += fmt::format("SELECT {}{} FROM (SELECT * FROM (VALUES({})) WHERE 0 UNION ALL SELECT * FROM ({})) AS src WHERE 1",
                       sel, rv, nullList(cols.size()), src);
  }
  pl.sql = sql;
  return {pl};
}

// The target of UPDATE or DELETE: the FROM item whose alias it names, the FROM item that is that
// table, or else the table itself joined to the FROM items.
Compiler::Target Compiler::target(const Stmt& s, Scope& sc) {
  Target t;
  if (s.from.empty()) {
    TableRefP tr = std::make_shared<TableRef>();
    tr->name = s.target;
    t.from = fromItem(tr, sc);
    t.table = sc.sources.back().table;
    t.alias = sc.sources.back().sqlAlias;
    return t;
  }
  for (size_t i = 0; i < s.from.size(); i++) t.from += (i ? ", " : "") + fromItem(s.from[i], sc);
  for (auto& src : sc.sources)
    if (s.target.parts.size() == 1 && src.table && SameName(src.alias, s.target.last())) {
      t.table = src.table;
      t.alias = src.sqlAlias;
      return t;
    }
  const TableDef* named = targetTable(s.target);
  for (auto& src : sc.sources)
    if (src.table == named && !src.explicitAlias) {
      t.table = named;
      t.alias = src.sqlAlias;
      return t;
    }
  TableRefP tr = std::make_shared<TableRef>();
  tr->name = s.target;
  t.from += ", " + fromItem(tr, sc);
  t.table = named;
  t.alias = sc.sources.back().sqlAlias;
  return t;
}

std::vector<Plan> Compiler::update(const Stmt& s) {
  std::string with = withClause(s.query.get(), nullptr);
  Scope sc;
  Target tg = target(s, sc);
  const TableDef* td = tg.table;
  std::string targetAlias = tg.alias, from = tg.from;
  std::string where = s.where ? " WHERE " + cond(s.where, &sc).sql : "";
  std::vector<std::pair<int, CE>> sets;
  for (auto& st : s.sets) {
    CE v = st.value->kind == EK::Default ? CE{} : funcArg(st.value, &sc);
    if (st.isVar) Unsupported("SET @variable in UPDATE");
    int ci = td->ColIndex(st.column);
    if (ci < 0) Fail(207, fmt::format("Invalid column name '{}'.", st.column), true);
    const ColumnDef& c = td->cols[ci];
    if (c.identity) Fail(8102, fmt::format("Cannot update identity column '{}'.", c.name), true);
    if (st.value->kind == EK::Default) v = defaultFor(c);
    if (st.op != "=") {
      CE cur;
      cur.t = c.type;
      cur.sql = targetAlias + "." + QuoteId(c.name);
      // compound assignment: column op value, by the rules of the operator
      v = combine(cur, st.op.substr(0, 1), v);
    }
    for (auto& o : sets)
      if (o.first == ci) Fail(264, fmt::format("The column name '{}' is specified more than once in the SET clause or column list of an INSERT. A column cannot be assigned more than one value in the same clause. Modify the clause to make sure that a column is updated only once. If this is not possible, use multiple statements.", c.name), true);
    sets.emplace_back(ci, forColumn(v, c, *td));
  }
  std::string top = s.top ? limitFor(s.top, &sc) : "";
  Plan& p = plan_;
  std::string setList, selList;
  for (size_t i = 0; i < sets.size(); i++) {
    setList += (i ? ", " : "") + fmt::format("{} = u.v{}", QuoteId(td->cols[sets[i].first].name), i);
    selList += fmt::format(", {} AS v{}", sets[i].second.sql, i);
  }
  if (with.empty() && s.from.empty() && !s.top) {
    // plain single-table update: let SQLite use the target's indexes directly
    std::string direct;
    for (size_t i = 0; i < sets.size(); i++) {
      std::string e = sets[i].second.sql;
      direct += (i ? ", " : "") + fmt::format("{} = {}", QuoteId(td->cols[sets[i].first].name), e);
    }
    p.sql = fmt::format("UPDATE {} AS {} SET {}{}", td->sqlRef, targetAlias, direct, where);
    return {p};
  }
  p.sql = fmt::format("{}UPDATE {} SET {} FROM (SELECT {}.rowid AS rid{} FROM {}{}{}) AS u WHERE {}.rowid = u.rid",
                      with, td->sqlRef, setList, targetAlias, selList, from, where, top, td->sqlRef);
  return {p};
}

std::vector<Plan> Compiler::del(const Stmt& s) {
  std::string with = withClause(s.query.get(), nullptr);
  Scope sc;
  Target tg = target(s, sc);
  const TableDef* td = tg.table;
  std::string targetAlias = tg.alias, from = tg.from;
  std::string where = s.where ? " WHERE " + cond(s.where, &sc).sql : "";
  std::string top = s.top ? limitFor(s.top, &sc) : "";
  Plan& p = plan_;
  if (with.empty() && s.from.empty() && !s.top) {
    p.sql = fmt::format("DELETE FROM {} AS {}{}", td->sqlRef, targetAlias, where);
    return {p};
  }
  p.sql = fmt::format("{}DELETE FROM {} WHERE rowid IN (SELECT {}.rowid FROM {}{}{})", with, td->sqlRef, targetAlias, from,
                      where, top);
  return {p};
}

// MERGE runs as up to three statements over a joined snapshot of target and source: the
// matched updates and deletes first, then the inserts of the source rows that matched nothing.
std::vector<Plan> Compiler::merge(const Stmt& s) {
  const TableDef* td = targetTable(s.target);
  std::string with = withClause(s.query.get(), nullptr);
  Scope sc;
  TableRefP tr = std::make_shared<TableRef>();
  tr->name = s.target;
  tr->alias = s.targetAlias;
  std::string tgt = fromItem(tr, sc);
  std::string tAlias = sc.sources.back().sqlAlias;
  std::string src = fromItem(s.mergeSource, sc);
  std::string sAlias = sc.sources.back().sqlAlias;
  CE on = cond(s.mergeOn, &sc);
  std::vector<Plan> plans;
  auto fresh = [&]() {
    Plan p;
    p.binds = plan_.binds;
    p.views = plan_.views;
    return p;
  };
  // a source column that is NULL for unmatched rows: any row of the source exists
  std::vector<std::string> matchedParts, notMatchedParts;
  std::vector<Plan> staged, inserts, drops;
  for (auto& a : s.mergeActions) {
    if (a.bySource) Unsupported("WHEN NOT MATCHED BY SOURCE");
    if (a.matched) {
      std::string c = a.cond ? cond(a.cond, &sc).sql : "1";
      std::string prior;
      for (auto& pp : matchedParts) prior += " AND NOT (" + pp + ")";
      if (a.action == "DELETE") {
        Plan p = fresh();
        p.sql = fmt::format("{}DELETE FROM {} WHERE rowid IN (SELECT {}.rowid FROM {} JOIN {} ON {} WHERE ({}){})", with,
                            td->sqlRef, tAlias, tgt, src, on.sql, c, prior);
        plans.push_back(p);
      } else {
        std::string setList, selList;
        size_t i = 0;
        for (auto& st : a.sets) {
          int ci = td->ColIndex(st.column);
          if (ci < 0) Fail(207, fmt::format("Invalid column name '{}'.", st.column), true);
          CE v = st.value->kind == EK::Default ? defaultFor(td->cols[ci]) : funcArg(st.value, &sc);
          if (st.op != "=") {
            CE cur;
            cur.t = td->cols[ci].type;
            cur.sql = tAlias + "." + QuoteId(td->cols[ci].name);
            v = combine(cur, st.op.substr(0, 1), v);
          }
          CE fv = forColumn(v, td->cols[ci], *td);
          setList += (i ? ", " : "") + fmt::format("{} = u.v{}", QuoteId(td->cols[ci].name), i);
          selList += fmt::format(", {} AS v{}", fv.sql, i);
          i++;
        }
        Plan p = fresh();
        p.sql = fmt::format("{}UPDATE {} SET {} FROM (SELECT {}.rowid AS rid{} FROM {} JOIN {} ON {} WHERE ({}){}) AS u WHERE {}.rowid = u.rid",
                            with, td->sqlRef, setList, tAlias, selList, tgt, src, on.sql, c, prior, td->sqlRef);
        plans.push_back(p);
      }
      matchedParts.push_back(c);
    } else {
      if (a.action != "INSERT") Fail(10710, "An action of type 'UPDATE' or 'DELETE' is not allowed in the 'WHEN NOT MATCHED' clause of a MERGE statement.", true);
      // source rows without a matching target row
      Scope ss;
      std::string src2 = fromItem(s.mergeSource, ss);
      std::string s2Alias = ss.sources.back().sqlAlias;
      // the ON condition again, with the target as a correlated EXISTS
      Scope inner;
      inner.outer = &ss;
      TableRefP tr2 = std::make_shared<TableRef>();
      tr2->name = s.target;
      tr2->alias = s.targetAlias;
      std::string tgt2 = fromItem(tr2, inner);
      CE on2 = cond(s.mergeOn, &inner);
      std::string c = a.cond ? cond(a.cond, &ss).sql : "1";
      std::vector<int> cols;
      if (a.insertCols.empty()) {
        for (size_t k = 0; k < td->cols.size(); k++)
          if (!td->cols[k].identity) cols.push_back(static_cast<int>(k));
      } else {
        for (auto& cn : a.insertCols) {
          int ci = td->ColIndex(cn);
          if (ci < 0) Fail(207, fmt::format("Invalid column name '{}'.", cn), true);
          if (td->cols[ci].identity) Fail(544, fmt::format("Cannot insert explicit value for identity column in table '{}' when IDENTITY_INSERT is set to OFF.", td->name), true);
          cols.push_back(ci);
        }
      }
      if (!a.insertDefault && a.insertValues.size() != cols.size())
        Fail(10711, "The insert column list used in the MERGE statement cannot contain multi-part identifiers.", true);
      std::string colList;
      std::vector<std::string> items;
      auto add = [&](const std::string& col, std::string expr) {
        colList += (colList.empty() ? "" : ", ") + QuoteId(col);
        items.push_back(std::move(expr));
      };
      std::vector<bool> given(td->cols.size(), false);
      for (size_t k = 0; k < cols.size(); k++) {
        const ColumnDef& cd = td->cols[cols[k]];
        given[cols[k]] = true;
        CE v = a.insertDefault || a.insertValues[k]->kind == EK::Default ? defaultFor(cd) : funcArg(a.insertValues[k], &ss);
        add(cd.name, forColumn(v, cd, *td).sql);
      }
      for (size_t k = 0; k < td->cols.size(); k++)
        if (!given[k] && !td->cols[k].identity) add(td->cols[k].name, forColumn(defaultFor(td->cols[k]), td->cols[k], *td).sql);
      if (td->identityCol >= 0 && !td->rowidIdentity)
        add(td->cols[td->identityCol].name, fmt::format("tsql_nextid({}, {})", QuoteText(td->sqlRef), td->identityCol));
      std::string prior;
      for (auto& pp : notMatchedParts) prior += " AND NOT (" + pp + ")";
      notMatchedParts.push_back(c);
      // the rows to insert are chosen before any action runs, on the target as it was
      std::string stage = fmt::format("temp.{}", QuoteId(fmt::format("__merge{}_{}", ++alias_, notMatchedParts.size())));
      std::string sel;
      for (size_t k = 0; k < items.size(); k++) sel += (k ? ", " : "") + items[k] + fmt::format(" AS c{}", k + 1);
      Plan p = fresh();
      p.sql = fmt::format("CREATE TEMP TABLE {} AS {}SELECT {} FROM {} WHERE NOT EXISTS (SELECT 1 FROM {} WHERE {}) AND ({}){}",
                          stage.substr(5), with, sel, src2, tgt2, on2.sql, c, prior);
      p.countsRows = false;
      staged.push_back(p);
      Plan ins = fresh();
      ins.sql = fmt::format("INSERT INTO {} ({}) SELECT * FROM {}", td->sqlRef, colList, stage);
      inserts.push_back(ins);
      Plan drop = fresh();
      drop.sql = "DROP TABLE " + stage;
      drop.countsRows = false;
      drops.push_back(drop);
      continue;
    }
  }
  // staged choices first, then the matched actions, then the inserts; the counts of the
  // staging and dropping statements are not rows of the MERGE
  std::vector<Plan> all = staged;
  all.insert(all.end(), plans.begin(), plans.end());
  all.insert(all.end(), inserts.begin(), inserts.end());
  all.insert(all.end(), drops.begin(), drops.end());
  plans = std::move(all);
  // every plan shares the binds gathered so far
  for (auto& p : plans) {
    p.binds = plan_.binds;
    p.views = plan_.views;
  }
  return plans;
}

std::vector<Plan> Compiler::dml(const Stmt& s) {
  switch (s.kind) {
    case SK::Insert: return insert(s, nullptr, nullptr);
    case SK::Update: return update(s);
    case SK::Delete: return del(s);
    case SK::Merge: return merge(s);
    default: Unsupported("this statement");
  }
}

}  // namespace

Plan CompileQuery(Host& host, const Query& qy, bool allowAssign) {
  Plan p;
  Compiler c(host, p);
  c.allowAssign_ = allowAssign;
  QOut o = c.query(qy, nullptr);
  p.sql = o.sql;
  for (auto& col : o.cols) p.columns.push_back({col.name, col.type, col.nullable});
  p.returnsRows = p.assignVars.empty();
  return p;
}

Plan CompileScalar(Host& host, const ExprP& e, const SqlType* target, bool asCondition) {
  Plan p;
  Compiler c(host, p);
  Scope sc;
  if (asCondition) {
    CE v = c.cond(e, &sc);
    p.sql = fmt::format("SELECT CASE WHEN {} THEN 1 ELSE 0 END", v.sql);
    p.columns.push_back({"", IntT(), false});
    return p;
  }
  CE v = c.funcArg(e, &sc);
  if (target) {
    if (IsTextType(target->id) && IsTextType(v.t.id)) {
      if (target->length > 0 && (v.t.length < 0 || v.t.length > target->length)) v = c.conv(v, *target, true);
      else v.t = *target;
    } else {
      v = c.conv(v, *target);
    }
  }
  p.sql = "SELECT " + v.sql;
  p.columns.push_back({"", v.t, true});
  return p;
}

std::vector<Plan> CompileDml(Host& host, const Stmt& s) {
  Plan p;
  Compiler c(host, p);
  return c.dml(s);
}

std::vector<Plan> CompileInsertFrom(Host& host, const Stmt& s, const std::string& stagedRef, const std::vector<Column>& cols) {
  Plan p;
  Compiler c(host, p);
  return c.insert(s, &stagedRef, &cols);
}

std::string SqlLiteral(const Val& v) {
  switch (v.k) {
    case Val::Null: return "NULL";
    case Val::Int: return std::to_string(v.i);
    case Val::Real: {
      std::string r = fmt::format("{:.17g}", v.f);
      if (r.find_first_of(".eEn") == std::string::npos) r += ".0";
      if (r == "inf" || r == "-inf" || r == "nan") return "NULL";
      return r;
    }
    case Val::Text: return QuoteText(v.s);
    case Val::Blob: {
      static const char* hx = "0123456789ABCDEF";
      std::string r = "X'";
      for (unsigned char c : v.s) {
        r.push_back(hx[c >> 4]);
        r.push_back(hx[c & 15]);
      }
      return r + "'";
    }
  }
  return "NULL";
}

std::string ColumnDdl(const TableDef& t) {
  std::string r;
  for (size_t i = 0; i < t.cols.size(); i++) {
    const auto& c = t.cols[i];
    r += (i ? ", " : "") + QuoteId(c.name) + " " + StorageDecl(c.type);
    if (static_cast<int>(i) == t.identityCol && t.rowidIdentity) r += " PRIMARY KEY";
    else if (IsTextType(c.type.id) || c.type.id == TypeId::UniqueIdentifier) r += " COLLATE tsql_ci";
  }
  return r;
}

}  // namespace sqlstandin::engine
