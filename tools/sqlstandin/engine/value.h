// Values and types of the engine: SQL Server types, the form each takes in SQLite storage, and the
// conversions between them (CAST/CONVERT semantics).
//
// Storage forms: integers and bit as INTEGER; real/float as REAL; decimal, numeric, money and
// smallmoney as the value scaled by 10^scale, an INTEGER when it fits 64 bits and else the 16-byte
// form of decimal.h; text and
// uniqueidentifier as TEXT; binary as BLOB; date as 'YYYY-MM-DD'; time as 'HH:MM:SS.fffffff';
// the date-time types as 'YYYY-MM-DD HH:MM:SS.fffffff' (one width, so text order is time order),
// datetimeoffset with ' +hh:mm' after it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "decimal.h"
#include "sqlstandin/session.h"

namespace sqlstandin::engine {

// A SQL Server error raised anywhere inside the engine; caught where a statement is run.
struct SqlError : std::exception {
  Message msg;
  bool abortsBatch = false;  // compile errors and most conversion errors end the batch
  SqlError(int number, std::string text, int severity = 16, int state = 1, bool batch = false) {
    msg.number = number;
    msg.text = std::move(text);
    msg.severity = severity;
    msg.state = state;
    abortsBatch = batch;
  }
  const char* what() const noexcept override { return msg.text.c_str(); }
};

[[noreturn]] void Fail(int number, std::string text, bool batch = false);
[[noreturn]] void Unsupported(std::string_view construct);

// A value in storage form.
struct Val {
  enum Kind : uint8_t { Null, Int, Real, Text, Blob } k = Null;
  int64_t i = 0;
  double f = 0;
  std::string s;
  static Val N() { return {}; }
  static Val I(int64_t v) { Val x; x.k = Int; x.i = v; return x; }
  static Val R(double v) { Val x; x.k = Real; x.f = v; return x; }
  static Val T(std::string v) { Val x; x.k = Text; x.s = std::move(v); return x; }
  static Val B(std::string v) { Val x; x.k = Blob; x.s = std::move(v); return x; }
  bool null() const { return k == Null; }
};

// ---- types ----
bool IsTextType(TypeId t);
bool IsIntType(TypeId t);       // bit included
bool IsExactNum(TypeId t);      // decimal, numeric, money, smallmoney
bool IsNumType(TypeId t);       // every number type, bit included
bool IsDateType(TypeId t);      // date, time and the date-time types
bool IsUnicode(TypeId t);
int Precedence(TypeId t);       // higher wins in implicit conversion
std::string TypeName(const SqlType& t);   // "nvarchar(50)", "decimal(19,4)"
std::string BaseTypeName(TypeId t);       // "nvarchar", "decimal"
// Parses a type name with its arguments (already split); nullopt for an unknown name.
std::optional<SqlType> MakeType(std::string_view name, const std::vector<int>& args, bool max);
SqlType IntT();
SqlType BigIntT();
SqlType BitT();
SqlType FloatT();
SqlType DecT(int p, int s);
SqlType NVarCharT(int len);
SqlType VarCharT(int len);
SqlType DateT();
SqlType DateTimeT();
SqlType DateTime2T(int scale = 7);
SqlType GuidT();
// The SQLite column type that stores t.
const char* StorageDecl(const SqlType& t);
// Compact integer form of a type, passed to the SQLite conversion functions.
int64_t TypeCode(const SqlType& t);
SqlType TypeFromCode(int64_t code);

// ---- exact numbers in storage ----
// A type whose values may pass 64 bits (decimal of precision above 18), so that SQLite's own
// arithmetic, ordering and aggregates do not serve it.
bool WideDec(const SqlType& t);
// The storage form of a scaled exact number, and back (false for a value of no such form).
Val DecVal(Int128 x);
bool DecOf(const Val& v, Int128* out);
Int128 DecOf(const Val& v);  // 0 for NULL; throws 8115 for a value of no such form

// ---- conversions ----
int64_t Pow10(int n);
// Converts v, stored as type from, to type to. style is CONVERT's style (-1 none). Throws
// SqlError (245, 241, 8114, 8115, ...) when SQL Server would refuse; with tryMode gives NULL.
Val Convert(const Val& v, const SqlType& from, const SqlType& to, int style = -1, bool tryMode = false);
// Text forms used in messages and conversions.
std::string DecimalText(__int128 unscaled, int scale);
std::optional<__int128> ParseDecimal(std::string_view text, int scale, bool* overflow = nullptr);
std::string FloatText(double f);  // SQL Server's default float to text (style 0)

// ---- dates ----
int32_t DaysFromCivil(int y, int m, int d);  // days since 0001-01-01
void CivilFromDays(int32_t days, int* y, int* m, int* d);
struct DateTimeParts {
  int32_t days = 0;
  int64_t nanos = 0;
  int offset = 0;  // minutes
  bool hasDate = false, hasTime = false;
};
std::optional<DateTimeParts> ParseDateTimeText(std::string_view s);
// Storage form to parts (any date type); false when the text is not in storage form.
bool StoredToParts(const std::string& s, TypeId t, DateTimeParts* out);
std::string PartsToStored(const DateTimeParts& p, TypeId t);
int64_t RoundNanosForType(int64_t nanos, const SqlType& t);

// ---- languages ----
// A session language (SET LANGUAGE, a login's DEFAULT_LANGUAGE): the month and day names of date
// texts and DATENAME, the first day of the week, and whether typed dates put the day first (dmy).
struct Language {
  const char* name;  // as @@LANGUAGE answers
  bool dmy;
  int dateFirst;
  const char* months[12];
  const char* shortMonths[12];
  const char* days[7];  // from Sunday
};
// us_english (also "English"), Deutsch (also "German"); null for any other.
const Language* FindLanguage(std::string_view name);
// The language of the session whose statement runs on this thread (us_english when none is set).
const Language& SessionLanguage();
void SetSessionLanguage(const Language* l);

// ---- text ----
// SQL Server's default collation: case-insensitive, accent-sensitive, trailing blanks ignored.
int CiCompare(std::string_view a, std::string_view b);
std::string CiKey(std::string_view s);  // folded, trailing blanks removed
// The order of a case-sensitive collation (Latin1_General_CS_AS): letters in case-blind order,
// a word in small letters before the same word in capitals; trailing blanks ignored.
int CsCompare(std::string_view a, std::string_view b);
std::u32string Utf8ToU32(std::string_view s);
std::string U32ToUtf8(std::u32string_view s);
size_t Utf8Length(std::string_view s);
std::string Utf8Upper(std::string_view s);
std::string Utf8Lower(std::string_view s);
// T-SQL LIKE with [] classes, % and _; case-insensitive.
bool LikeMatch(std::string_view value, std::string_view pattern, int escape = -1, bool caseSensitive = false);

// ---- names and literals ----
std::string UpperAscii(std::string_view s);
// An identifier as printed SQL names it ("a""b").
std::string QuoteId(std::string_view id);
// A text literal of printed SQL ('it''s').
std::string QuoteText(std::string_view s);
// Two names are the same name (letter case ignored, as the default collation does).
bool SameName(std::string_view a, std::string_view b);

// ---- the session's view ----
// Storage value of type t to the front end's Value, and back.
Value ToWire(const Val& v, const SqlType& t);
Val FromWire(const Value& v, const SqlType& t);

}  // namespace sqlstandin::engine
