#include "store/sql.h"

#include <algorithm>
#include <functional>

#include "base/strings.h"
#include "base/utf8.h"

namespace lumeo::store {

using base::Time;
using kdb::Row;
using kdb::Value;
using namespace std::chrono_literals;

namespace {

// The widths of the text columns that callers fill with texts of their own making.
constexpr size_t kMessageChars = 1000;


// What a query adds to read a column that the server's clock filled (a SYSDATETIME default): the
// server's offset from UTC in seconds, at the time of the query.
constexpr std::string_view kServerOffset = "DATEDIFF(second, SYSUTCDATETIME(), SYSDATETIME())";

// Such a column as a point in time, shown in this computer's zone: its wall-clock time less the
// server's offset, rounded to the quarter hour that every zone's offset is a multiple of. The
// server's zone need not be this computer's.
Time serverClockTime(const Value& v, const Value& offset) {
  auto c = v.AsCivil();
  if (!c) return {};
  auto seconds = offset.AsInt();
  long long off = seconds ? *seconds : 0;
  off = (off >= 0 ? (off + 450) / 900 : -((-off + 450) / 900)) * 900;
  return Time::Local(base::FromCivil(*c, int(off)));
}

std::string text(const Row& r, size_t i) { return r.GetOr<std::string>(i, ""); }

std::string isoDate(const Value& v) {
  auto c = v.AsCivil();
  return c ? base::IsoDate(*c) : std::string();
}

// Empty texts go in as NULL where a column keeps "nothing" so.
Value orNull(std::string_view s) { return s.empty() ? Value::Null() : Value::Text(std::string(s)); }
Value blankOrNull(std::string_view s) {
  return base::TrimView(s).empty() ? Value::Null() : Value::Text(std::string(s));
}

// Runs work inside one transaction on a connection of its own: committed when work succeeds,
// rolled back on any failure so that nothing of it stays.
Status inTransaction(const Ctx& ctx, const kdb::DB& db, const std::function<Status(const kdb::Conn&)>& work) {
  kdb::Conn conn = TRY(db.Take(ctx));
  Status st = [&]() -> Status {
    TRY(conn.Exec(ctx, "BEGIN TRANSACTION"));
    TRY(work(conn));
    TRY(conn.Exec(ctx, "COMMIT TRANSACTION"));
    return {};
  }();
  if (!st) {
    // The session ends with the connection anyway, which rolls back what the server still holds.
    (void)conn.Exec(Ctx::Background().WithTimeout(10s), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
  }
  conn.Close();
  return st;
}

// Whether ARContacts has the People column and ARNotes exists: databases made by older scripts
// lack them.
Result<bool> hasPeople(const Ctx& ctx, const kdb::DB& db) {
  Row r = TRY(db.QueryRow(ctx, "SELECT COL_LENGTH('dbo.ARContacts', 'People')"));
  return !r[0].IsNull();
}
Result<bool> hasNotes(const Ctx& ctx, const kdb::DB& db) {
  Row r = TRY(db.QueryRow(ctx, "SELECT OBJECT_ID('dbo.ARNotes')"));
  return !r[0].IsNull();
}

// What an nvarchar column of the own database holds, as its length from COL_LENGTH (bytes; -1 for
// nvarchar(max)), or nothing when the column is missing (a database installed by an older script).
struct column {
  bool present = false;
  int64_t bytes = 0;
  // text cut to what the column holds.
  std::string fit(std::string_view text) const {
    return bytes < 0 ? std::string(text) : CutToColumn(text, size_t(bytes / 2));
  }
};

// The columns of one table in one query; names are the program's own, never a caller's.
Result<std::vector<column>> columnsOf(const Ctx& ctx, const kdb::DB& db, std::string_view table,
                                      std::initializer_list<std::string_view> names) {
  std::string q = "SELECT ";
  for (std::string_view n : names) {
    if (q.size() > 7) q += ", ";
    q += "COL_LENGTH('dbo." + std::string(table) + "', '" + std::string(n) + "')";
  }
  Row r = TRY(db.QueryRow(ctx, q));
  std::vector<column> out;
  for (size_t i = 0; i < names.size(); i++) {
    column c;
    c.present = !r[i].IsNull();
    if (c.present) c.bytes = TRY(r.Get<int64_t>(i));
    out.push_back(c);
  }
  return out;
}

// Feeds every row of a result to f until the end or the first failure, for readers that keep what
// they could read.
void eachRow(Result<kdb::Cursor> cursor, const std::function<void(const Row&)>& f) {
  if (!cursor) return;
  while (true) {
    auto more = cursor->Next();
    if (!more || !*more) break;
    f(cursor->row());
  }
}

}  // namespace

std::string PrefixPattern(std::string_view prefix) {
  std::string out;
  for (char c : prefix) {
    if (c == '\\' || c == '%' || c == '_' || c == '[') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

// ---- settings ----------------------------------------------------------------------------------

Result<std::map<std::string, std::string>> SQL::Settings(const Ctx& ctx, std::string_view prefix) {
  auto rows = TRY(DB.Query(ctx, R"(SELECT Name, Value FROM dbo.SuiteSettings WHERE Name LIKE @p1 ESCAPE '\')",
                           PrefixPattern(prefix)));
  std::map<std::string, std::string> out;
  for (const Row& r : rows) {
    auto name = r.Get<std::string>(0);
    if (!name) continue;
    out[*name] = text(r, 1);
  }
  return out;
}

// Settings are written through the database's own procedures, which keep the sign-in settings for
// IT; a database made by an earlier script, which lacks them, takes the statement itself.
Status SQL::SetSettings(const Ctx& ctx, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) TRY(CheckSettingName(name));
  for (const auto& [name, value] : values) {
    TRY(DB.Exec(ctx, R"(IF OBJECT_ID('dbo.usp_SetSetting') IS NOT NULL
    EXEC dbo.usp_SetSetting @Name = @p1, @Value = @p2;
ELSE
    MERGE dbo.SuiteSettings WITH (HOLDLOCK) AS t
    USING (SELECT @p1 AS Name, @p2 AS Value) AS s ON t.Name = s.Name
    WHEN MATCHED THEN UPDATE SET Value = s.Value, UpdatedAt = SYSDATETIME(), UpdatedBy = SUSER_SNAME()
    WHEN NOT MATCHED THEN INSERT (Name, Value) VALUES (s.Name, s.Value);)",
                name, value));
  }
  return {};
}

// The guarded update changes the row only while it still holds the expected value, compared as
// bytes: the column's collation would take a text that differs in letter case or trailing blanks
// for the same, and a record changed that little by someone else would be written over. A missing name
// is inserted only for the empty expected value, its absence read under an update lock held to the
// end of the statement; an insert that loses the race to another connection (a duplicate key)
// counts as no row, and any other failure of it is the claim's error.
Result<bool> SQL::ClaimSetting(const Ctx& ctx, std::string_view name, std::string_view expected,
                               std::string_view value) {
  TRY(CheckSettingName(name));
  Row r = TRY(DB.QueryRow(ctx, R"(SET NOCOUNT ON;
IF OBJECT_ID('dbo.usp_ClaimSetting') IS NOT NULL
BEGIN
    EXEC dbo.usp_ClaimSetting @Name = @p1, @Expected = @p2, @Value = @p3;
    RETURN;
END
DECLARE @n int;
UPDATE dbo.SuiteSettings SET Value = @p3, UpdatedAt = SYSDATETIME(), UpdatedBy = SUSER_SNAME()
WHERE Name = @p1 AND CAST(ISNULL(Value, N'') AS varbinary(max)) = CAST(@p2 AS varbinary(max));
SET @n = @@ROWCOUNT;
IF @n = 0 AND @p2 = N''
BEGIN
    BEGIN TRY
        INSERT INTO dbo.SuiteSettings (Name, Value)
        SELECT @p1, @p3
        WHERE NOT EXISTS (SELECT 1 FROM dbo.SuiteSettings WITH (UPDLOCK, HOLDLOCK) WHERE Name = @p1);
        SET @n = @@ROWCOUNT;
    END TRY
    BEGIN CATCH
        IF ERROR_NUMBER() NOT IN (2601, 2627) THROW;
        SET @n = 0;
    END CATCH
END
SELECT @n;)",
                               name, expected, value));
  return TRY(r.Get<int64_t>(0)) == 1;
}

// ---- companies and column overrides ------------------------------------------------------------

std::map<std::string, std::string> SQL::Decisions(const Ctx& ctx) {
  std::map<std::string, std::string> out;
  eachRow(DB.Stream(ctx,
                    "IF OBJECT_ID('dbo.SuiteCompanies') IS NOT NULL "
                    "SELECT DatabaseName, Decision FROM dbo.SuiteCompanies"),
          [&](const Row& r) {
            auto db = r.Get<std::string>(0);
            auto decision = r.Get<std::string>(1);
            if (db && decision) out[UpperName(*db)] = base::Trim(*decision);
          });
  return out;
}

Status SQL::SetDecision(const Ctx& ctx, std::string_view db, std::string_view companyName, std::string_view decision) {
  TRY(DB.Exec(ctx, R"(MERGE dbo.SuiteCompanies WITH (HOLDLOCK) AS t
USING (SELECT @p1 AS DatabaseName, @p2 AS CompanyName, @p3 AS Decision) AS s ON t.DatabaseName = s.DatabaseName
WHEN MATCHED THEN UPDATE SET Decision = s.Decision, CompanyName = s.CompanyName
WHEN NOT MATCHED THEN INSERT (DatabaseName, CompanyName, Decision) VALUES (s.DatabaseName, s.CompanyName, s.Decision);)",
              db, companyName, decision));
  return {};
}

std::map<std::string, std::string> SQL::SchemaMap(const Ctx& ctx, std::string_view db, std::string_view area) {
  std::map<std::string, std::string> out;
  eachRow(DB.Stream(ctx, R"(IF OBJECT_ID('dbo.SchemaMap') IS NOT NULL
SELECT Field, ColumnName FROM dbo.SchemaMap
WHERE Area = @p1 AND (DatabaseName = N'' OR DatabaseName = @p2)
ORDER BY CASE WHEN DatabaseName = N'' THEN 0 ELSE 1 END)",
                    area, db),
          [&](const Row& r) {
            auto field = r.Get<std::string>(0);
            auto column = r.Get<std::string>(1);
            if (field && column) out[UpperName(*field)] = base::Trim(*column);
          });
  return out;
}

Status SQL::SetSchemaMap(const Ctx& ctx, std::string_view db, std::string_view area, std::string_view field,
                         std::string_view column) {
  std::string a = base::ToUpper(base::Trim(area)), f = base::Trim(field), c = base::Trim(column);
  if (c.empty()) {
    TRY(DB.Exec(ctx, "DELETE FROM dbo.SchemaMap WHERE DatabaseName = @p1 AND Area = @p2 AND Field = @p3", db, a, f));
    return {};
  }
  TRY(DB.Exec(ctx, R"(MERGE dbo.SchemaMap WITH (HOLDLOCK) AS t
USING (SELECT @p1 AS DatabaseName, @p2 AS Area, @p3 AS Field, @p4 AS ColumnName) AS s
ON t.DatabaseName = s.DatabaseName AND t.Area = s.Area AND t.Field = s.Field
WHEN MATCHED THEN UPDATE SET ColumnName = s.ColumnName
WHEN NOT MATCHED THEN INSERT (DatabaseName, Area, Field, ColumnName) VALUES (s.DatabaseName, s.Area, s.Field, s.ColumnName);)",
              db, a, f, c));
  return {};
}

// ---- reminder rules and log --------------------------------------------------------------------

// Rules stored by a database installed before steps had IDs read with the ID of their stage (the
// install script gives them the same when it adds the column).
Result<std::vector<Rule>> SQL::Rules(const Ctx& ctx) {
  bool ids = TRY(columnsOf(ctx, DB, "ARReminderRules", {"StepId"}))[0].present;
  auto rows = TRY(DB.Query(ctx, std::string("SELECT Stage, DaysOverdue, Subject, Body, AttachStatement, AttachInvoices, "
                                            "Active") +
                                    (ids ? ", StepId" : "") + " FROM dbo.ARReminderRules ORDER BY DaysOverdue, Stage"));
  std::vector<Rule> out;
  for (const Row& r : rows) {
    Rule rule;
    if (!r.Into(rule, &Rule::Stage, &Rule::DaysOverdue, &Rule::Subject, &Rule::Body, &Rule::AttachStatement,
                &Rule::AttachInvoices, &Rule::Active))
      continue;
    if (ids) rule.ID = base::Trim(text(r, 7));
    if (rule.ID.empty()) rule.ID = FormerStepID(rule.Stage);
    out.push_back(std::move(rule));
  }
  return out;
}

// Without the StepId column the steps would be renumbered with nothing to keep them apart, and a
// letter already sent would be planned again: such a database is updated first.
Status SQL::SaveRules(const Ctx& ctx, const std::vector<Rule>& rules) {
  std::vector<Rule> sorted = TRY(RulesToSave(rules));
  if (!TRY(columnsOf(ctx, DB, "ARReminderRules", {"StepId"}))[0].present)
    return base::Err(std::string(kNeedsUpdateSteps));
  return inTransaction(ctx, DB, [&](const kdb::Conn& conn) -> Status {
    TRY(conn.Exec(ctx, "DELETE FROM dbo.ARReminderRules"));
    for (const Rule& r : sorted)
      TRY(conn.Exec(ctx,
                    "INSERT INTO dbo.ARReminderRules (Stage, DaysOverdue, Subject, Body, AttachStatement, "
                    "AttachInvoices, Active, StepId) VALUES (@p1, @p2, @p3, @p4, @p5, @p6, @p7, @p8)",
                    r.Stage, r.DaysOverdue, r.Subject, r.Body, r.AttachStatement, r.AttachInvoices, r.Active, r.ID));
    return {};
  });
}

// Every value fits its column: a refused write would stop every later letter. The recipients are
// kept whole where the column holds them (databases updated by this version's script); an older,
// narrower column keeps what it can. Several rows go in one transaction, all or none.
Status SQL::AddReminders(const Ctx& ctx, const std::vector<LogRow>& rows) {
  if (rows.empty()) return {};
  auto cols = TRY(columnsOf(ctx, DB, "ARReminderLog", {"ToAddress", "StepId", "StepDays"}));
  auto insert = [&](const kdb::Conn& conn) -> Status {
    for (const LogRow& given : rows) {
      LogRow row = LogKept(given);
      std::string to = cols[0].fit(row.To), message = CutToColumn(row.Message, kMessageChars);
      if (cols[1].present && cols[2].present)
        TRY(conn.Exec(ctx,
                      "INSERT INTO dbo.ARReminderLog (DatabaseName, CustomerID, DocNo, Stage, ToAddress, Status, "
                      "Message, StepId, StepDays) VALUES (@p1, @p2, @p3, @p4, @p5, @p6, @p7, @p8, @p9)",
                      row.DB, row.Account, row.Doc, row.Stage, to, row.Status, message, orNull(row.StepID),
                      row.StepID.empty() ? Value::Null(kdb::Type::Int) : Value::Int(row.StepDays)));
      else
        TRY(conn.Exec(ctx,
                      "INSERT INTO dbo.ARReminderLog (DatabaseName, CustomerID, DocNo, Stage, ToAddress, Status, "
                      "Message) VALUES (@p1, @p2, @p3, @p4, @p5, @p6, @p7)",
                      row.DB, row.Account, row.Doc, row.Stage, to, row.Status, message));
    }
    return {};
  };
  if (rows.size() == 1) {
    kdb::Conn conn = TRY(DB.Take(ctx));
    Status st = insert(conn);
    conn.Close();
    return st;
  }
  return inTransaction(ctx, DB, insert);
}

Status SQL::SetReminderStatus(const Ctx& ctx, const LogRow& given) {
  const LogRow row = LogKept(given);
  TRY(DB.Exec(ctx,
              "UPDATE dbo.ARReminderLog SET Status = @p5, Message = @p6 WHERE DatabaseName = @p1 AND CustomerID = @p2 "
              "AND DocNo = @p3 AND Stage = @p4 AND Status = 'SENDING'",
              row.DB, row.Account, row.Doc, row.Stage, row.Status, CutToColumn(row.Message, kMessageChars)));
  return {};
}

Result<std::map<std::string, std::vector<SentStep>>> SQL::SentSteps(const Ctx& ctx, std::string_view db,
                                                                     bool includeTest) {
  auto cols = TRY(columnsOf(ctx, DB, "ARReminderLog", {"StepId", "StepDays"}));
  std::string step = cols[0].present && cols[1].present ? "StepId, StepDays"
                                                        : "CAST(NULL AS varchar(20)), CAST(NULL AS int)";
  std::string grouped = cols[0].present && cols[1].present ? "StepId, StepDays, " : "";
  auto rows = TRY(DB.Query(ctx,
                           "SELECT CustomerID, DocNo, " + step +
                               ", Stage, MAX(SentAt), MAX(" + std::string(kServerOffset) +
                               ") FROM dbo.ARReminderLog WHERE DatabaseName = @p1 AND Stage > 0 "
                               "AND Status IN ('SENT', 'SENDING'" +
                               (includeTest ? ", 'TEST'" : "") + ") GROUP BY CustomerID, DocNo, " + grouped + "Stage",
                           db));
  std::map<std::string, std::vector<SentStep>> out;
  for (const Row& r : rows) {
    std::string account, doc;
    SentStep s;
    TRY(r.Scan(account, doc));
    s.StepID = base::Trim(text(r, 2));
    if (!r[3].IsNull()) s.Days = TRY(r.Get<int64_t>(3));
    s.Stage = TRY(r.Get<int64_t>(4));
    s.At = serverClockTime(r[5], r[6]);
    out[LogKey(account, doc)].push_back(std::move(s));
  }
  return out;
}

Result<std::vector<LogRow>> SQL::RecentReminders(const Ctx& ctx, int64_t n) {
  std::vector<LogRow> out;
  if (n <= 0) return out;
  auto cols = TRY(columnsOf(ctx, DB, "ARReminderLog", {"StepId", "StepDays"}));
  bool ids = cols[0].present && cols[1].present;
  auto rows = TRY(DB.Query(ctx,
                           "SELECT TOP (@p1) SentAt, DatabaseName, CustomerID, DocNo, Stage, ToAddress, Status, Message, " +
                               std::string(kServerOffset) + (ids ? ", StepId, StepDays" : "") +
                               " FROM dbo.ARReminderLog ORDER BY Id DESC",
                           n));
  for (const Row& r : rows) {
    LogRow row;
    if (r.size() < 9 || r[0].IsNull()) continue;
    row.SentAt = serverClockTime(r[0], r[8]);
    auto db = r.Get<std::string>(1), account = r.Get<std::string>(2), doc = r.Get<std::string>(3),
         status = r.Get<std::string>(6);
    auto stage = r.Get<int64_t>(4);
    if (!db || !account || !doc || !status || !stage) continue;
    row.DB = *db;
    row.Account = *account;
    row.Doc = *doc;
    row.Stage = *stage;
    row.To = text(r, 5);
    row.Status = *status;
    row.Message = text(r, 7);
    if (ids) {
      row.StepID = base::Trim(text(r, 9));
      row.StepDays = r.size() > 10 && !r[10].IsNull() ? r.GetOr<int64_t>(10, 0) : 0;
    }
    out.push_back(std::move(row));
  }
  return out;
}

// ---- contacts and notes ------------------------------------------------------------------------

Result<std::map<std::string, Contact>> SQL::Contacts(const Ctx& ctx, std::string_view db) {
  bool people = TRY(hasPeople(ctx, DB));
  auto rows = TRY(DB.Query(ctx,
                           people ? "SELECT CustomerID, Email, CC, Exclude, People FROM dbo.ARContacts WHERE "
                                    "DatabaseName = @p1"
                                  : "SELECT CustomerID, Email, CC, Exclude FROM dbo.ARContacts WHERE DatabaseName = @p1",
                           db));
  std::map<std::string, Contact> out;
  for (const Row& r : rows) {
    std::string account = TRY(r.Get<std::string>(0));
    Contact c;
    c.Email = text(r, 1);
    c.CC = text(r, 2);
    c.Exclude = TRY(r.Get<bool>(3));
    std::string list = people ? text(r, 4) : "";
    if (!base::TrimView(list).empty()) {
      if (auto st = base::DecodeJson(list, c.People); !st)
        return base::Fail("the contacts kept for customer {} are damaged: {}", account, st.error());
    }
    out[base::Trim(account)] = std::move(c);
  }
  return out;
}

Status SQL::SaveContact(const Ctx& ctx, std::string_view db, std::string_view account, const Contact& c) {
  bool people = TRY(hasPeople(ctx, DB));
  if (!people) {
    if (!c.People.empty()) return base::Err(std::string(kNeedsUpdate));
    TRY(DB.Exec(ctx, R"(MERGE dbo.ARContacts WITH (HOLDLOCK) AS t
USING (SELECT @p1 AS DatabaseName, @p2 AS CustomerID) AS s ON t.DatabaseName = s.DatabaseName AND t.CustomerID = s.CustomerID
WHEN MATCHED THEN UPDATE SET Email = @p3, CC = @p4, Exclude = @p5
WHEN NOT MATCHED THEN INSERT (DatabaseName, CustomerID, Email, CC, Exclude) VALUES (@p1, @p2, @p3, @p4, @p5);)",
                db, account, c.Email, c.CC, c.Exclude));
    return {};
  }
  std::string list;
  if (!c.People.empty()) {
    base::Json j = c.People;
    list = base::DumpJson(j);
  }
  TRY(DB.Exec(ctx, R"(MERGE dbo.ARContacts WITH (HOLDLOCK) AS t
USING (SELECT @p1 AS DatabaseName, @p2 AS CustomerID) AS s ON t.DatabaseName = s.DatabaseName AND t.CustomerID = s.CustomerID
WHEN MATCHED THEN UPDATE SET Email = @p3, CC = @p4, Exclude = @p5, People = @p6
WHEN NOT MATCHED THEN INSERT (DatabaseName, CustomerID, Email, CC, Exclude, People) VALUES (@p1, @p2, @p3, @p4, @p5, @p6);)",
              db, account, c.Email, c.CC, c.Exclude, orNull(list)));
  return {};
}

Result<std::vector<Note>> SQL::Notes(const Ctx& ctx, std::string_view db, std::string_view account) {
  std::vector<Note> out;
  if (!TRY(hasNotes(ctx, DB))) return out;
  std::string acct = base::Trim(account);
  const std::string cols =
      "SELECT Id, DatabaseName, CustomerID, At, ByUser, Kind, DocNo, Body, PromiseDate, PromiseAmount, "
      "PromiseCurrency, NextAction, NextDate, " + std::string(kServerOffset) + " FROM dbo.ARNotes WHERE DatabaseName = @p1";
  auto rows = acct.empty() ? TRY(DB.Query(ctx, std::string(cols) + " ORDER BY Id", db))
                           : TRY(DB.Query(ctx, std::string(cols) + " AND CustomerID = @p2 ORDER BY Id", db, acct));
  for (const Row& r : rows) {
    Note n;
    std::string customer;
    TRY(r.Scan(n.Seq, n.DB, customer));
    n.Account = base::Trim(customer);
    n.At = serverClockTime(r[3], r[13]);
    n.By = text(r, 4);
    n.Kind = text(r, 5);
    n.Doc = text(r, 6);
    n.Text = text(r, 7);
    n.PromiseDate = isoDate(r[8]);
    if (!r[9].IsNull()) n.PromiseAmount = TRY(r.Get<double>(9));
    n.PromiseCurrency = text(r, 10);
    n.NextAction = text(r, 11);
    n.NextDate = isoDate(r[12]);
    out.push_back(std::move(n));
  }
  return out;
}

Result<Note> SQL::AddNote(const Ctx& ctx, const Note& note) {
  if (!TRY(hasNotes(ctx, DB))) return base::Err(std::string(kNeedsUpdate));
  Note n = note;
  if (n.At.IsZero()) n.At = Time::Now();
  Row r = TRY(DB.QueryRow(ctx, R"(SET NOCOUNT ON;
INSERT INTO dbo.ARNotes (DatabaseName, CustomerID, At, ByUser, Kind, DocNo, Body, PromiseDate, PromiseAmount,
                         PromiseCurrency, NextAction, NextDate)
VALUES (@p1, @p2, DATEADD(second, DATEDIFF(second, SYSUTCDATETIME(), SYSDATETIME()), @p3), @p4, @p5, @p6, @p7, @p8,
        @p9, @p10, @p11, @p12);
SELECT CAST(SCOPE_IDENTITY() AS bigint);)",
                           n.DB, n.Account, Value::DateTime(base::ToCivil(n.At.utc, 0)), n.By, n.Kind, orNull(n.Doc), n.Text,
                           blankOrNull(n.PromiseDate),
                           n.PromiseAmount == 0 ? Value::Null(kdb::Type::Float) : Value::Float(n.PromiseAmount),
                           orNull(n.PromiseCurrency), orNull(n.NextAction), blankOrNull(n.NextDate)));
  n.Seq = TRY(r.Get<int64_t>(0));
  return n;
}

// ---- e-mail and sign-in logs -------------------------------------------------------------------

// The recipients are kept whole where the column holds them (databases updated by this version's
// script), else as many as an older, narrower column holds.
Status SQL::LogEmail(const Ctx& ctx, std::string_view kind, std::string_view to, std::string_view subject,
                     std::string_view status, std::string_view message) {
  auto cols = TRY(columnsOf(ctx, DB, "EmailLog", {"ToAddress"}));
  TRY(DB.Exec(ctx,
              "INSERT INTO dbo.EmailLog (Kind, ToAddress, Subject, Status, Message) VALUES (@p1, @p2, @p3, @p4, @p5)",
              kind, cols[0].fit(to), CutEmailSubject(subject), status, CutLogMessage(message)));
  return {};
}

// The log is appended to through the database's procedure, which the everyday login may run while
// it may not change the table itself; the typed user name and the computer are cut to their
// columns, so that no attempt goes unrecorded for a long name.
void SQL::AddAccess(const Ctx& ctx, const Access& a) {
  (void)DB.Exec(ctx,
                "IF OBJECT_ID('dbo.usp_AccessLogAdd') IS NOT NULL EXEC dbo.usp_AccessLogAdd @p1, @p2, @p3, @p4; "
                "ELSE IF OBJECT_ID('dbo.AccessLog') IS NOT NULL INSERT INTO dbo.AccessLog (KlipUser, Computer, Result, "
                "Companies) VALUES (@p1, @p2, @p3, @p4)",
                CutToColumn(a.KlipUser, 100), CutToColumn(a.Computer, 128), CutToColumn(a.Result, 40), a.Companies);
}

Result<std::vector<Access>> SQL::AccessLog(const Ctx& ctx, int64_t n) {
  std::vector<Access> out;
  if (n <= 0) return out;
  auto rows = TRY(DB.Query(ctx,
                           "IF OBJECT_ID('dbo.AccessLog') IS NOT NULL SELECT TOP (@p1) At, KlipUser, SqlLogin, Computer, "
                           "Result, Companies, " +
                               std::string(kServerOffset) + " FROM dbo.AccessLog ORDER BY Id DESC",
                           n));
  for (const Row& r : rows) {
    Access a;
    if (r.size() < 7 || r[0].IsNull()) continue;
    a.At = serverClockTime(r[0], r[6]);
    auto user = r.Get<std::string>(1), login = r.Get<std::string>(2), result = r.Get<std::string>(4);
    if (!user || !login || !result) continue;
    a.KlipUser = *user;
    a.SqlLogin = *login;
    a.Computer = text(r, 3);
    a.Result = *result;
    a.Companies = text(r, 5);
    out.push_back(std::move(a));
  }
  return out;
}

// ---- groups ------------------------------------------------------------------------------------

Result<std::vector<Group>> SQL::Groups(const Ctx& ctx, std::string_view kind) {
  auto rows = TRY(DB.Query(ctx, kind == kDepartmentGroups
                                    ? "SELECT GroupName, CAST(Department AS nvarchar(20)) FROM dbo.DepartmentGroups "
                                      "ORDER BY GroupName, Department"
                                    : "SELECT GroupName, Company FROM dbo.CompanyGroups ORDER BY GroupName, Company"));
  std::vector<Group> out;
  for (const Row& r : rows) {
    Group g;
    if (r.Into(g, &Group::Name, &Group::Member)) out.push_back(std::move(g));
  }
  return out;
}

Status SQL::SaveGroup(const Ctx& ctx, std::string_view kind, std::string_view name,
                      const std::vector<std::string>& members) {
  TRY(CheckGroup(kind, name, members));
  bool departments = kind == kDepartmentGroups;
  std::vector<int64_t> numbers;
  if (departments)
    for (const std::string& m : members) numbers.push_back(TRY(DepartmentNumber(m)));
  return inTransaction(ctx, DB, [&](const kdb::Conn& conn) -> Status {
    if (departments) {
      TRY(conn.Exec(ctx, "DELETE FROM dbo.DepartmentGroups WHERE GroupName = @p1", name));
      for (int64_t d : numbers)
        TRY(conn.Exec(ctx, "INSERT INTO dbo.DepartmentGroups (GroupName, Department) VALUES (@p1, @p2)", name, d));
    } else {
      TRY(conn.Exec(ctx, "DELETE FROM dbo.CompanyGroups WHERE GroupName = @p1", name));
      for (const std::string& m : members)
        TRY(conn.Exec(ctx, "INSERT INTO dbo.CompanyGroups (GroupName, Company) VALUES (@p1, @p2)", name,
                      base::Trim(m)));
    }
    return {};
  });
}

}  // namespace lumeo::store
