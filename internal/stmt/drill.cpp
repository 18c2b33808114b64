// Drill-down from one figure of a statement to the journal lines behind it.
#include <optional>

#include "base/strings.h"
#include "stmt/stmt.h"

namespace lumeo::stmt {

namespace {

// Columns are read by position, and 1, 9 and 10 are passed over. A NULL becomes empty text or
// zero. The fields of t are set after the last decode has succeeded, so a row that fails midway
// leaves t as it was.
base::Status readTxn(const kdb::Row& r, Txn& t) {
  // The highest index read below is 17, so 18 columns are the least that will do; a wider row is
  // accepted and its extra columns ignored.
  if (r.size() < 18) return base::Fail("the journal lines came back with {} columns, 18 were expected", r.size());
  std::optional<std::string> company, journal, source, reference, description, account, accountName, currency, user;
  std::optional<base::Civil> date;
  std::optional<int64_t> dept;
  std::optional<double> debit, credit, orig, rate;
  TRY(kdb::Decode(r[0], company));
  TRY(kdb::Decode(r[2], date));
  TRY(kdb::Decode(r[3], journal));
  TRY(kdb::Decode(r[4], source));
  TRY(kdb::Decode(r[5], reference));
  TRY(kdb::Decode(r[6], description));
  TRY(kdb::Decode(r[7], account));
  TRY(kdb::Decode(r[8], accountName));
  TRY(kdb::Decode(r[11], dept));
  TRY(kdb::Decode(r[12], currency));
  TRY(kdb::Decode(r[13], debit));
  TRY(kdb::Decode(r[14], credit));
  TRY(kdb::Decode(r[15], orig));
  TRY(kdb::Decode(r[16], rate));
  TRY(kdb::Decode(r[17], user));
  t.Company = company.value_or("");
  t.Date = date ? base::IsoDate(*date) : "";
  t.Journal = journal.value_or("");
  t.Source = base::Trim(source.value_or(""));
  t.Reference = base::Trim(reference.value_or(""));
  t.Description = description.value_or("");
  t.Account = account.value_or("");
  t.AccountName = accountName.value_or("");
  t.Dept = int(dept.value_or(0));
  t.Currency = currency.value_or("");
  t.Debit = debit.value_or(0);
  t.Credit = credit.value_or(0);
  t.Orig = orig.value_or(0);
  t.Rate = rate.value_or(0);
  t.User = user.value_or("");
  return {};
}

// Blank text goes out as NULL. Other text is passed as it stands, outer blanks included, since the
// trimmed view serves the test alone.
kdb::Value textOrNull(const std::string& s) {
  return base::TrimView(s).empty() ? kdb::Value::Null() : kdb::Value::Text(s);
}

kdb::Value promptValue(const std::string& s) { return kdb::Value::Text(base::TrimView(s).empty() ? "ALL" : s); }

// Blank text and text that is no date both give a NULL typed as a date.
kdb::Value dateOrNull(const std::string& s) {
  auto d = base::ParseIsoDate(base::TrimView(s));
  return d ? kdb::Value::Date(*d) : kdb::Value::Null(kdb::Type::Date);
}

}  // namespace

// The whole result is read before the first call of each, so a failed query never reaches the
// callback. The first error from each ends the loop.
base::Status Runner::EachRow(const base::Ctx& ctx, std::string_view sql, std::vector<kdb::Value> params,
                             const std::function<base::Status(const kdb::Row&)>& each) const {
  kdb::Rows rows = TRY(QueryContext(ctx, sql, std::move(params)));
  for (const kdb::Row& r : rows) TRY(each(r));
  return {};
}

// Rows are handed over as they arrive, so an error can come after each has already taken some of
// them. A caller that gathers rows must decide what to do with a partial set, as Drill does.
base::Status EngineRunner::EachRow(const base::Ctx& ctx, std::string_view sql, std::vector<kdb::Value> params,
                                   const std::function<base::Status(const kdb::Row&)>& each) const {
  kdb::Cursor cur = TRY(e_.StreamArgs(ctx, sql, std::move(params)));
  for (;;) {
    // Next has three outcomes: an error, false at the end of the rows, and true when cur.row()
    // holds the next one.
    auto more = cur.Next();
    if (!more) {
      (void)cur.Close();
      return base::Err(more.error());
    }
    if (!*more) break;
    // The callback's error is the one reported; the result of Close is dropped here so that it
    // cannot replace the cause.
    if (auto st = each(cur.row()); !st) {
      (void)cur.Close();
      return st;
    }
  }
  // After a full read the status of Close is the result, so a failure that shows up at closing
  // still reaches the caller.
  return cur.Close();
}

// The lines and the error come back together: a read that breaks off returns the lines received so
// far with Err set, so callers must look at both.
Drilled Drill(const base::Ctx& ctx, const Runner& r, const DrillParams& p0) {
  if (auto st = CheckParams(p0); !st) {
    Drilled refused;
    refused.Err = std::unexpected(st.error());
    return refused;
  }
  DrillParams p = p0;
  std::string col = base::Trim(p.ColKey);
  // The clicked column narrows one of the three choices. With Columns "department" and ColKey
  // "20", Department becomes "20" and the other two stay. An empty key or the total column narrows
  // nothing.
  if (!col.empty() && col != "~TOTAL") {
    std::string layout = base::ToUpper(p.Columns);
    if (layout == "COMPANY")
      p.Company = col;
    else if (layout == "DEPARTMENT")
      p.Department = col;
    else
      p.Currencies = col;
  }
  std::string code = base::ToUpper(base::Trim(p.Statement));
  if (code.empty()) code = "IS_IFRS";
  // The caller's choices travel as parameters; the joined text holds the procedure's name and a
  // numeric constant. The order of args below must follow @p1 to @p9.
  std::string sql = "EXEC " + r.Proc("usp_Transactions") +
                    " @Statement=@p1, @Company=@p2, @Department=@p3, @Currencies=@p4,\n\t\t"
                    "@StartDate=@p5, @FinishDate=@p6, @LineCode=@p7, @ClassID=@p8, @AccountCode=@p9, @MaxRows=" +
                    std::to_string(kDrillMax);
  std::vector<kdb::Value> args = {kdb::Value::Text(code),
                                  promptValue(p.Company),
                                  promptValue(p.Department),
                                  promptValue(p.Currencies),
                                  dateOrNull(p.StartDate),
                                  dateOrNull(p.FinishDate),
                                  textOrNull(p.LineCode),
                                  p.ClassID ? kdb::Value::Int(*p.ClassID) : kdb::Value::Null(kdb::Type::Int),
                                  textOrNull(p.AccountCode)};
  Drilled out;
  // Tells a row that could not be decoded from a read that broke off. The first drops the lines
  // gathered so far, the second keeps them.
  bool badRow = false;
  base::Status st = r.EachRow(ctx, sql, std::move(args), [&](const kdb::Row& row) -> base::Status {
    Txn t;
    if (auto read = readTxn(row, t); !read) {
      badRow = true;
      return read;
    }
    out.Lines.push_back(std::move(t));
    return {};
  });
  if (!st && badRow) out.Lines.clear();
  out.Err = std::move(st);
  return out;
}

void from_json(const base::Json& j, DrillParams& p) {
  // The cast picks the overload for the base part; without it this function would call itself
  // without end.
  from_json(j, static_cast<Params&>(p));
  auto get = [&](const char* key, auto& out) {
    base::ReadMemberOrThrow(j, key, out);
  };
  get("lineCode", p.LineCode);
  get("classId", p.ClassID);
  get("accountCode", p.AccountCode);
  get("colKey", p.ColKey);
}

// Writes the object straight into out without building a tree. The key texts carry the braces and
// commas, so the order of the calls matters: the company must come first because its key opens the
// object.
void AppendJson(std::string& out, const Txn& t, bool htmlSafe) {
  // The keys in the order of the tree's object.
  auto text = [&](const char* key, const std::string& v) {
    out += key;
    base::AppendJsonString(out, v, htmlSafe);
  };
  auto number = [&](const char* key, auto v) {
    out += key;
    base::AppendJsonNumber(out, v);
  };
  text("{\"company\":", t.Company);
  text(",\"date\":", t.Date);
  text(",\"journal\":", t.Journal);
  text(",\"source\":", t.Source);
  text(",\"reference\":", t.Reference);
  text(",\"description\":", t.Description);
  text(",\"account\":", t.Account);
  text(",\"accountName\":", t.AccountName);
  number(",\"dept\":", int64_t(t.Dept));
  text(",\"currency\":", t.Currency);
  number(",\"debit\":", t.Debit);
  number(",\"credit\":", t.Credit);
  number(",\"orig\":", t.Orig);
  number(",\"rate\":", t.Rate);
  text(",\"user\":", t.User);
  out += "}";
}

// Holds the same fifteen members as AppendJson; a field added to one has to be added to the other.
void to_json(base::Json& j, const Txn& t) {
  j = {{"company", t.Company},     {"date", t.Date},         {"journal", t.Journal},
       {"source", t.Source},       {"reference", t.Reference}, {"description", t.Description},
       {"account", t.Account},     {"accountName", t.AccountName}, {"dept", t.Dept},
       {"currency", t.Currency},   {"debit", t.Debit},       {"credit", t.Credit},
       {"orig", t.Orig},           {"rate", t.Rate},         {"user", t.User}};
}

}  // namespace lumeo::stmt
