/*
 * Turns a company's books into one T-SQL script: the database, its tables, their rows and last the
 * indexes. Schema describes the tables as data, and Writer adapts that list to the company before
 * anything is written. The rows then go table by table through an Inserter, which places values by
 * column name and refuses a row with an unknown or forgotten column. Values reach it as finished
 * SQL literals, made by SqlText, SqlMoney and the small helpers beside them.
 */
#include "script.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "padded.h"
#include "strict.h"

namespace lumeo::sampledata {

namespace {

// Quantities use this type too, and unit prices need all four decimals, as money4 writes them.
const char* kMoney = "decimal(19,4)";
// Eight decimals, as many as SqlRate writes.
const char* kRate = "decimal(19,8)";

// Columns allow NULL unless told otherwise. Key columns must pass false, because SQL Server takes
// no nullable column into a primary key.
Column col(std::string name, std::string type, bool nullable = true) { return {std::move(name), std::move(type), nullable}; }

// The history table holds several years side by side, so hist puts the year's identifier in front
// of the columns that the yearly tables have.
std::vector<Column> journalColumns(bool hist) {
  std::vector<Column> c = {col("lngJourID", "int", false), col("dteJournalDate", "datetime", false),
                           col("strSource", "nvarchar(30)"), col("strCuVeGeInID", "nvarchar(30)"),
                           col("strComment", "nvarchar(200)"), col("strUserName", "nvarchar(30)")};
  if (hist) c.insert(c.begin(), col("uidYearID", "uniqueidentifier", false));
  return c;
}

// Follows journalColumns: the same line layout for the yearly tables, with the year's identifier
// in front for history.
std::vector<Column> lineColumns(bool hist) {
  std::vector<Column> c = {col("lngJourEntID", "int", false), col("lngJourID", "int", false),
                           col("intGLNumber", "int", false),  col("intDept", "int"),
                           col("strCurrency", "nvarchar(10)"), col("decDebits", kMoney, false),
                           col("decCredits", kMoney, false),  col("decDebitsF", kMoney, false),
                           col("decCreditsF", kMoney, false), col("decExchange", kRate, false),
                           col("strComment", "nvarchar(200)")};
  if (hist) c.insert(c.begin(), col("uidYearID", "uniqueidentifier", false));
  return c;
}

// Customers and suppliers share this layout; their tables differ in the names of the id and name
// columns.
std::vector<Column> partyColumns(const std::string& id, const std::string& name) {
  return {col(id, "nvarchar(20)", false), col(name, "nvarchar(100)"), col("strEmail", "nvarchar(200)"),
          col("strPhone", "nvarchar(30)"), col("strContact", "nvarchar(60)"), col("strCurrency", "nvarchar(10)"),
          col("strAddress1", "nvarchar(60)"), col("strAddress2", "nvarchar(60)"), col("strAddress3", "nvarchar(60)"),
          col("strAddress4", "nvarchar(60)"), col("intTerms", "int"), col("bitInactive", "bit", false)};
}

// Open items of customers and suppliers, told apart by the name of the party column. transSet has
// to set every column listed here, or its rows are refused.
std::vector<Column> transColumns(const std::string& id) {
  return {col("lngTransID", "int", false), col(id, "nvarchar(20)", false), col("strInvoiceNo", "nvarchar(20)", false),
          col("strReference", "nvarchar(60)"), col("dteInvDate", "datetime", false), col("dteDueDate", "datetime"),
          col("intTransType", "int", false), col("decInvAmount", kMoney, false), col("decInvAmountF", kMoney, false),
          col("decBalance", kMoney, false), col("decBalanceF", kMoney, false), col("decAmtPaid", kMoney, false),
          col("decAmtPaidF", kMoney, false), col("strCurrency", "nvarchar(10)"), col("decExchange", kRate, false),
          col("bitSettled", "bit", false), col("bitVoid", "bit", false)};
}

}  // namespace

// An entry gives a table's name, columns, primary key and indexes, in that order. An empty key
// means no primary key, as for tblCompany with its single row. The order of the list is the order
// in which the tables and later their indexes are created. A column added here also needs a Set
// call where the table is filled.
std::vector<Table> Schema(bool ownQuoteTable) {
  std::vector<Table> t;
  t.push_back({"tblCompany",
               {col("strName", "nvarchar(100)", false), col("dteYearStarts", "datetime"), col("strAddress1", "nvarchar(60)"),
                col("strAddress2", "nvarchar(60)"), col("strAddress3", "nvarchar(60)"), col("strAddress4", "nvarchar(60)"),
                col("strPhone", "nvarchar(30)"), col("strEmail", "nvarchar(100)"), col("strVATNo", "nvarchar(30)")},
               {},
               {}});
  t.push_back({"tblCurrency",
               {col("strCurrency", "nvarchar(10)", false), col("strCurrName", "nvarchar(50)"), col("bitHome", "bit", false)},
               {"strCurrency"},
               {}});
  t.push_back({"tblDepartments", {col("intDept", "int", false), col("strDesc", "nvarchar(60)")}, {"intDept"}, {}});
  t.push_back({"tblAccountClass",
               {col("intAcctClassID", "int", false), col("strDefaultLabel", "nvarchar(60)"), col("strCustomLabel", "nvarchar(60)")},
               {"intAcctClassID"},
               {}});
  t.push_back({"tblAccounts",
               {col("intGLNumber", "int", false), col("strDesc", "nvarchar(100)"), col("intAccType", "int", false),
                col("intAccClass", "int", false), col("strCurrency", "nvarchar(10)"), col("decOpenBalance", kMoney, false),
                col("decOpenBalanceF", kMoney, false), col("decLYOpenBalance", kMoney, false),
                col("decLYOpenBalanceF", kMoney, false), col("bitInactive", "bit", false)},
               {"intGLNumber"},
               {}});
  // Listed for every company; Writer takes it out again when the books have no accountsDept.
  t.push_back({"tblAccountsDept",
               {col("intGLNumber", "int", false), col("intDept", "int", false), col("decOpenBalance", kMoney, false),
                col("decOpenBalanceF", kMoney, false), col("decLYOpenBalance", kMoney, false),
                col("decLYOpenBalanceF", kMoney, false)},
               {"intGLNumber", "intDept"},
               {}});
  // The current and the last year have tables of the same shape: tblJournal and tblJournalEnt,
  // then tblJournalLY and tblJournalEntLY.
  for (const char* gen : {"", "LY"}) {
    std::string g = gen;
    t.push_back({"tblJournal" + g, journalColumns(false), {"lngJourID"}, {{"dteJournalDate"}}});
    t.push_back({"tblJournalEnt" + g, lineColumns(false), {"lngJourEntID"}, {{"lngJourID"}, {"intGLNumber"}}});
  }
  t.push_back({"tblJournalHist", journalColumns(true), {"uidYearID", "lngJourID"}, {{"dteJournalDate"}}});
  // The journal number is unique only together with the year here, so the index that leads from a
  // journal to its lines starts with the year as well.
  t.push_back({"tblJournalEntHist", lineColumns(true), {"uidYearID", "lngJourEntID"}, {{"uidYearID", "lngJourID"}, {"intGLNumber"}}});
  t.push_back({"tblUsers",
               {col("strUserName", "nvarchar(30)", false), col("strPassword", "nvarchar(200)"), col("bitInactive", "bit")},
               {"strUserName"},
               {}});
  t.push_back({"tblCustomer", partyColumns("strCustID", "strCustDesc"), {"strCustID"}, {}});
  t.push_back({"tblCustTrans", transColumns("strCustID"), {"lngTransID"}, {{"strCustID"}}});
  t.push_back({"tblVendor", partyColumns("strVendID", "strVendDesc"), {"strVendID"}, {}});
  t.push_back({"tblVendTrans", transColumns("strVendID"), {"lngTransID"}, {{"strVendID"}}});
  t.push_back({"tblInvoiceDoc",
               {col("strInvDocID", "nvarchar(20)", false), col("dteJournalDate", "datetime", false),
                col("strCustID", "nvarchar(20)"), col("strCustName", "nvarchar(100)"), col("strReference", "nvarchar(60)"),
                col("decSubTotal", kMoney, false), col("decVAT", kMoney, false), col("decTotal", kMoney, false),
                col("strCurrency", "nvarchar(10)"), col("strStatusTypeCode", "nvarchar(10)"),
                col("strCNReasonCode", "nvarchar(10)"), col("decSubTotalF", kMoney, false), col("decVATF", kMoney, false),
                col("decTotalF", kMoney, false), col("strLocation", "nvarchar(10)"), col("intDocType", "int", false),
                col("bitVoid", "bit", false), col("strSalesName", "nvarchar(30)")},
               {"strInvDocID"},
               {{"dteJournalDate"}}});
  t.push_back({"tblInvoiceDocDT",
               {col("lngLineID", "int", false), col("strInvDocID", "nvarchar(20)", false),
                col("strPartNumber", "nvarchar(30)", false), col("decQuantity", kMoney, false),
                col("decPriceEaExc", kMoney, false), col("decLineTotExc", kMoney, false), col("decCost", kMoney, false),
                col("strLocation", "nvarchar(10)")},
               {"lngLineID"},
               {{"strInvDocID"}}});
  t.push_back({"tblPurchaseDoc",
               {col("strPurchDocID", "nvarchar(20)", false), col("dteJournalDate", "datetime", false),
                col("strVendID", "nvarchar(20)"), col("strVendName", "nvarchar(100)"), col("strSuppInvNo", "nvarchar(30)"),
                col("decSubTotal", kMoney, false), col("decVAT", kMoney, false), col("decTotal", kMoney, false),
                col("strCurrency", "nvarchar(10)"), col("strCNReasonCode", "nvarchar(10)"),
                col("decSubTotalF", kMoney, false), col("decVATF", kMoney, false), col("decTotalF", kMoney, false)},
               {"strPurchDocID"},
               {{"dteJournalDate"}}});
  // strCustName is filled with the customer's id, not the name, and is as wide as the strCustID
  // columns. Names and addresses go into strSoldTo and strShipTo as several lines of text.
  t.push_back({"tblOrderDoc",
               {col("strOrdDocID", "nvarchar(20)", false), col("dteJournalDate", "datetime", false),
                col("intDocType", "int", false), col("strCustName", "nvarchar(20)"), col("strSoldTo", "nvarchar(400)"),
                col("strShipTo", "nvarchar(400)"), col("strNotes", "nvarchar(400)"), col("strEmail", "nvarchar(200)"),
                col("strPhone", "nvarchar(30)"), col("strContact", "nvarchar(60)"), col("decTotal", kMoney, false),
                col("strCurrency", "nvarchar(10)"), col("strSalesName", "nvarchar(30)"), col("bitCleared", "bit", false),
                col("bitVoid", "bit", false)},
               {"strOrdDocID"},
               {{"dteJournalDate"}}});
  // Without this table a company's quotations stand in tblOrderDoc, told apart from sales orders
  // by intDocType.
  if (ownQuoteTable) {
    t.push_back({"tblQuote",
                 {col("strQuoteNo", "nvarchar(20)", false), col("dteQuoteDate", "datetime", false),
                  col("strCustID", "nvarchar(20)"), col("strCustName", "nvarchar(100)"), col("strEmail", "nvarchar(200)"),
                  col("strPhone", "nvarchar(30)"), col("strContact", "nvarchar(60)"), col("strDelAddr1", "nvarchar(100)"),
                  col("strDelAddr2", "nvarchar(100)"), col("strDelAddr3", "nvarchar(100)"), col("strDelAddr4", "nvarchar(100)"),
                  col("decTotal", kMoney, false), col("strCurrency", "nvarchar(10)"), col("dteExpiry", "datetime"),
                  col("strSalesRep", "nvarchar(30)"), col("bitClosed", "bit", false), col("intStatus", "int", false),
                  col("bitVoid", "bit", false)},
                 {"strQuoteNo"},
                 {{"dteQuoteDate"}}});
  }
  t.push_back({"tblInv",
               {col("strPartNumber", "nvarchar(30)", false), col("strDescription", "nvarchar(100)"),
                col("strCategory", "nvarchar(30)"), col("strSellUnit", "nvarchar(10)"), col("bitService", "bit", false),
                col("decAvgCost", kMoney, false), col("decLastCost", kMoney, false), col("decQtyOnHand", kMoney, false),
                col("decQtyOnOrder", kMoney, false), col("bitInactive", "bit", false)},
               {"strPartNumber"},
               {}});
  // Stock by location; tblInv carries the sums over the locations for the same part.
  t.push_back({"tblInvExt",
               {col("strPartNumber", "nvarchar(30)", false), col("strLocation", "nvarchar(10)", false),
                col("decQtyOnHand", kMoney, false), col("decQtyOnOrder", kMoney, false), col("decAvgCost", kMoney, false)},
               {"strPartNumber", "strLocation"},
               {}});
  return t;
}

// Gives a Unicode literal, quotes included, for use as it is in a statement. An apostrophe is
// doubled, so O'Brien becomes N'O''Brien'. A text with line breaks becomes an expression of
// several literals joined by plus signs, which a VALUES list takes as well.
std::string SqlText(const std::string& s) {
  std::string out = "N'";
  bool open = true;
  for (char c : s) {
    if (c == '\r' || c == '\n') {
      // Line breaks are written as characters, so that no script line ever starts inside a text.
      if (open) out += "'";
      // A line feed between a and b gives N'a' + NCHAR(10) + N'b'. Written raw, a text with GO on
      // a line of its own would be cut there as the end of a batch.
      out += fmt::format(" + NCHAR({}) + ", c == '\r' ? 13 : 10);
      out += "N'";
      continue;
    }
    if (c == '\'') out += '\'';
    out += c;
  }
  if (open) out += "'";
  return out;
}

// The sign is written apart from the digits, because whole-number division would lose it for
// amounts under one unit: -5 becomes -0.05, and -12345 becomes -123.45.
std::string SqlMoney(Cents c) {
  Cents a = c < 0 ? -c : c;
  return fmt::format("{}{}.{:02}", c < 0 ? "-" : "", a / 100, a % 100);
}

// The rate is a whole number counted in parts of kRateOne. The remainder is padded with zeros to
// eight digits, so that a remainder of 5 is written as 00000005. Rates must not be negative, as
// the remainder would then bring its own minus sign after the point.
std::string SqlRate(int64_t rate) { return fmt::format("{}.{:08}", rate / kRateOne, rate % kRateOne); }

namespace {

// Quantities are whole units, so they go without decimals into their decimal columns.
std::string qty(int64_t q) { return fmt::format("{}", q); }
std::string num(int64_t n) { return fmt::format("{}", n); }
std::string bit(bool b) { return b ? "1" : "0"; }
std::string date(Day d) { return "'" + SqlDate(d) + "'"; }
// For columns where a missing value is NULL and not an empty text.
std::string nullableText(const std::string& s) { return s.empty() ? "NULL" : SqlText(s); }
// Lines without a department carry kNoDept in memory and NULL in the database.
std::string dept(int d) { return d == kNoDept ? "NULL" : num(d); }
// Four decimals: a unit price that does not come out even.
std::string money4(Cents total, int64_t qtyUnits) {
  // A line without quantity has no unit price and would divide by zero.
  if (qtyUnits == 0) return "0";
  // Cents times 100 are ten-thousandths, which are then shared out over the units. A total of 250
  // cents over 8 units gives 3125, written as 0.3125.
  int64_t tenThousandths = MulDivRound(total, 100, qtyUnits);
  int64_t a = tenThousandths < 0 ? -tenThousandths : tenThousandths;
  return fmt::format("{}{}.{:04}", tenThousandths < 0 ? "-" : "", a / 10000, a % 10000);
}

// One table's rows being written, at most 1000 to an INSERT, one INSERT to a batch.
class Inserter {
 public:
  // Keeps a reference to the table, which must outlive the inserter. The map leads from a column
  // name to its place in the row, so callers may set columns in any order.
  Inserter(std::FILE* out, const Table& t) : out_(out), t_(t), row_(t.columns.size()), set_(t.columns.size()) {
    for (size_t i = 0; i < t.columns.size(); i++) index_[t.columns[i].name] = i;
  }

  // Takes the literal as finished SQL and escapes nothing, so texts have to come through SqlText.
  // An unknown column is remembered rather than returned, which lets calls be chained; the next
  // Row reports it.
  Inserter& Set(const std::string& column, std::string literal) {
    auto it = index_.find(column);
    if (it == index_.end()) {
      // A column listed as omitted for this table is passed over without an error, so the same
      // filling code serves tables with and without it.
      if (std::find(t_.omitted.begin(), t_.omitted.end(), column) != t_.omitted.end()) return *this;
      if (error_.empty()) error_ = fmt::format("{} has no column {}", t_.name, column);
      return *this;
    }
    row_[it->second] = std::move(literal);
    set_[it->second] = true;
    return *this;
  }

  // Writes the values set since the last row. Every column of the table must have been set, with
  // NULL given explicitly where there is nothing to say.
  base::Status Row() {
    if (!error_.empty()) return base::Err(error_);
    for (size_t i = 0; i < set_.size(); i++) {
      if (!set_[i]) return base::Fail("{}: no value for {}", t_.name, t_.columns[i].name);
      // Clearing the mark makes the next row set the column again; otherwise a value left over
      // from this row could slip into it unnoticed.
      set_[i] = false;
    }
    // The INSERT starts with its first row, so a table without rows gets no statement at all. The
    // names are listed in table order, the same order in which row_ holds the values.
    if (pending_ == 0) {
      std::vector<std::string> names;
      for (const auto& c : t_.columns) names.push_back("[" + c.name + "]");
      fmt::print(out_, "INSERT INTO [dbo].[{}] ({}) VALUES\n", t_.name, base::Join(names, ", "));
    } else {
      std::fputs(",\n", out_);
    }
    fmt::print(out_, "({})", base::Join(row_, ", "));
    rows_++;
    // SQL Server takes at most 1000 rows in one VALUES list. With 2500 rows, two statements are
    // closed here after 1000 each, and Finish closes the last one with 500.
    if (++pending_ == 1000) flush();
    return {};
  }

  // Has to be called after the last row, since the destructor does not do it: a started INSERT
  // would be left without its semicolon and GO, and would run into the next statement. After
  // exactly 1000 rows nothing is pending and nothing is written.
  void Finish() {
    if (pending_) flush();
  }
  size_t rows() const { return rows_; }

 private:
  void flush() {
    std::fputs(";\nGO\n", out_);
    pending_ = 0;
  }

  std::FILE* out_;
  const Table& t_;
  std::map<std::string, size_t> index_;
  std::vector<std::string> row_;
  std::vector<bool> set_;
  std::string error_;
  size_t pending_ = 0, rows_ = 0;
};

// Writes the script of one company. The table list is settled in the constructor, so that CREATE
// TABLE, the inserts and the indexes all work from the same columns.
class Writer {
 public:
  Writer(const Books& b, std::FILE* out) : b_(b), out_(out), tables_(Schema(b.ownQuoteTable)) {
    // ledger tests the same flag before it asks for this table. The two must stay in step, because
    // table() answers an unknown name with the first table.
    if (!b.accountsDept) std::erase_if(tables_, [](const Table& t) { return t.name == "tblAccountsDept"; });
    // The column changes come before Run creates the tables and work on this writer's own list.
    if (b.charCurrency) PadCurrencyColumns(tables_);
    if (b.strictColumns) StrictColumns(tables_);
  }

  // Tables come first, then rows, then indexes. The first step that fails ends the run, and what
  // was written up to then stays in the file.
  base::Status Run(const ScriptInfo& info) {
    // CREATE DATABASE has a line and a batch of its own. The loader looks for that line when a
    // collation is asked for, so its form must stay. USE follows in the next batch, once the
    // database exists, and holds for the batches after it.
    fmt::print(out_,
               "-- {}: sample Klipboard company database of {}.\n"
               "-- Size {}, seed {}, books up to {}. Made by the sample data generator; plain T-SQL\n"
               "-- for SQL Server. Texts are UTF-8 (with sqlcmd, pass -f 65001).\n"
               "CREATE DATABASE [{}];\nGO\nUSE [{}];\nGO\n",
               b_.db, b_.name, info.size, info.seed, IsoDate(b_.until), b_.db, b_.db);
    for (const Table& t : tables_) createTable(t);
    TRY(company());
    TRY(ledger());
    TRY(journals());
    TRY(parties());
    TRY(documents());
    TRY(stock());
    // With the rows already in place, each index is built once instead of being kept up to date
    // through every INSERT. The name is put together from table and columns, as in
    // IX_tblJournalEntHist_uidYearID_lngJourID.
    for (const Table& t : tables_) {
      for (const auto& ix : t.indexes) {
        std::vector<std::string> cols;
        for (const auto& c : ix) cols.push_back("[" + c + "]");
        fmt::print(out_, "CREATE INDEX [IX_{}_{}] ON [dbo].[{}] ({});\nGO\n", t.name, base::Join(ix, "_"), t.name,
                   base::Join(cols, ", "));
      }
    }
    // The stream's error flag stays set once a write has failed, so one test here covers the
    // unchecked writes before it. Text still in the stream's buffer can fail later, when the
    // caller flushes or closes the file.
    if (std::ferror(out_)) return base::Err("the script could not be written");
    return {};
  }

 private:
  // The reference points into tables_ and is kept by an Inserter, so the list must not change
  // while rows are written.
  const Table& table(const std::string& name) const {
    for (const auto& t : tables_) if (t.name == name) return t;
    return tables_.front();  // never: every name below is in the schema
  }

  // The key becomes one more part after the columns. Joining the parts puts commas between them
  // only, whether or not the table has a key.
  void createTable(const Table& t) {
    std::vector<std::string> parts;
    for (const auto& c : t.columns) parts.push_back(fmt::format("  [{}] {} {}", c.name, c.type, c.nullable ? "NULL" : "NOT NULL"));
    if (!t.key.empty()) {
      std::vector<std::string> k;
      for (const auto& c : t.key) k.push_back("[" + c + "]");
      parts.push_back(fmt::format("  CONSTRAINT [PK_{}] PRIMARY KEY ({})", t.name, base::Join(k, ", ")));
    }
    fmt::print(out_, "CREATE TABLE [dbo].[{}] (\n{}\n);\nGO\n", t.name, base::Join(parts, ",\n"));
  }

  // Writes the company's single row and the small lists that other tables refer to: currencies,
  // departments, account classes and users.
  base::Status company() {
    Inserter co(out_, table("tblCompany"));
    // The year start is that of the last entry in years, which therefore must not be empty.
    co.Set("strName", SqlText(b_.name)).Set("dteYearStarts", date(b_.years.back().start));
    for (int i = 0; i < 4; i++) co.Set(fmt::format("strAddress{}", i + 1), nullableText(b_.address[i]));
    co.Set("strPhone", SqlText(b_.phone)).Set("strEmail", SqlText(b_.email)).Set("strVATNo", SqlText(b_.vatNo));
    TRY(co.Row());
    co.Finish();
    Inserter cur(out_, table("tblCurrency"));
    for (const auto& c : b_.currencies) {
      cur.Set("strCurrency", SqlText(c.code)).Set("strCurrName", SqlText(c.name)).Set("bitHome", bit(c.home));
      TRY(cur.Row());
    }
    cur.Finish();
    Inserter dep(out_, table("tblDepartments"));
    for (const auto& d : b_.departments) {
      dep.Set("intDept", num(d.number)).Set("strDesc", SqlText(d.name));
      TRY(dep.Row());
    }
    dep.Finish();
    Inserter cls(out_, table("tblAccountClass"));
    for (const auto& c : b_.classes) {
      cls.Set("intAcctClassID", num(c.id)).Set("strDefaultLabel", SqlText(c.defaultLabel))
          .Set("strCustomLabel", c.customLabel.empty() ? "N''" : SqlText(c.customLabel));
      TRY(cls.Row());
    }
    cls.Finish();
    Inserter users(out_, table("tblUsers"));
    for (const auto& u : b_.users) {
      // Password and inactive mark are optional in the books. A missing one is written as NULL,
      // which keeps an unset mark apart from 0.
      users.Set("strUserName", SqlText(u.name)).Set("strPassword", u.password ? SqlText(*u.password) : "NULL")
          .Set("bitInactive", u.inactive ? bit(*u.inactive) : "NULL");
      TRY(users.Row());
    }
    users.Finish();
    return {};
  }

  // Klipboard keeps openings of liability and equity accounts credit-positive.
  static Amount stored(const Account& a, Amount v) {
    // An opening of -50000 cents on a liability account is written as 500.00. Other types keep
    // their sign, and both the home and the foreign amount are turned.
    if (a.type == kLiability || a.type == kEquity) return {-v.home, -v.foreign};
    return v;
  }

  // Openings are kept by account and department. tblAccounts gets their sum for an account, and
  // tblAccountsDept the single departments. With 300 in department 1, 200 in department 2 and 100
  // without one, the account shows 600 and the department rows add up to 500.
  base::Status ledger() {
    std::map<int, Amount> cur, last;
    // Collects the departments of both years, so that one with an opening in a single year still
    // gets its row, with an empty amount for the other year.
    std::set<std::pair<int, int>> deptKeys;
    for (const auto& [key, a] : b_.openCurrent) {
      cur[key.first].home += a.home;
      cur[key.first].foreign += a.foreign;
      if (key.second != kNoDept) deptKeys.insert(key);
    }
    for (const auto& [key, a] : b_.openLast) {
      last[key.first].home += a.home;
      last[key.first].foreign += a.foreign;
      if (key.second != kNoDept) deptKeys.insert(key);
    }
    Inserter acc(out_, table("tblAccounts"));
    for (const auto& a : b_.accounts) {
      // An account without openings has no entry in the sums; the lookup then adds an empty
      // amount. The sign is turned after summing, once for the account.
      Amount c = stored(a, cur[a.code]), l = stored(a, last[a.code]);
      acc.Set("intGLNumber", num(a.code)).Set("strDesc", SqlText(a.name)).Set("intAccType", num(a.type))
          .Set("intAccClass", num(a.cls)).Set("strCurrency", SqlText(a.currency))
          .Set("decOpenBalance", SqlMoney(c.home)).Set("decOpenBalanceF", SqlMoney(c.foreign))
          .Set("decLYOpenBalance", SqlMoney(l.home)).Set("decLYOpenBalanceF", SqlMoney(l.foreign))
          .Set("bitInactive", bit(a.inactive));
      TRY(acc.Row());
    }
    acc.Finish();
    // The table was left out of the list for such a company, so there is nowhere to put these
    // rows.
    if (!b_.accountsDept) return {};
    Inserter dep(out_, table("tblAccountsDept"));
    for (const auto& key : deptKeys) {
      // Every account with a department opening must be among the books' accounts, as the result
      // is used without a test.
      const Account& a = *b_.FindAccount(key.first);
      // The openings are constant here, so the lookup uses find, where square brackets would have
      // to insert a missing key.
      auto get = [](const Openings& o, std::pair<int, int> k) {
        auto it = o.find(k);
        return it == o.end() ? Amount{} : it->second;
      };
      Amount c = stored(a, get(b_.openCurrent, key)), l = stored(a, get(b_.openLast, key));
      dep.Set("intGLNumber", num(key.first)).Set("intDept", num(key.second))
          .Set("decOpenBalance", SqlMoney(c.home)).Set("decOpenBalanceF", SqlMoney(c.foreign))
          .Set("decLYOpenBalance", SqlMoney(l.home)).Set("decLYOpenBalanceF", SqlMoney(l.foreign));
      TRY(dep.Row());
    }
    dep.Finish();
    return {};
  }

  // Writes the journals of the given years, first all headers and then all lines. The suffix picks
  // the pair of tables, and the years are positions in the books' list of years. Journals of other
  // years are passed over.
  base::Status journalSet(const std::string& suffix, const std::vector<int>& years) {
    bool hist = suffix == "Hist";
    Inserter head(out_, table("tblJournal" + suffix));
    for (int y : years) {
      for (const Journal& j : b_.journals) {
        if (j.year != y) continue;
        // The yearly tables have no uidYearID, so setting it there would make Row fail.
        if (hist) head.Set("uidYearID", "'" + b_.years[size_t(y)].uid + "'");
        head.Set("lngJourID", num(j.id)).Set("dteJournalDate", date(j.date)).Set("strSource", SqlText(j.source))
            .Set("strCuVeGeInID", SqlText(j.ref)).Set("strComment", SqlText(j.comment)).Set("strUserName", SqlText(j.user));
        TRY(head.Row());
      }
    }
    head.Finish();
    Inserter lines(out_, table("tblJournalEnt" + suffix));
    // Lines are numbered from 1 in each table and the count runs on from year to year, so in the
    // history tables a number does not repeat either.
    int64_t lineId = 0;
    for (int y : years) {
      for (const Journal& j : b_.journals) {
        if (j.year != y) continue;
        for (const Line& l : j.lines) {
          if (hist) lines.Set("uidYearID", "'" + b_.years[size_t(y)].uid + "'");
          lines.Set("lngJourEntID", num(++lineId)).Set("lngJourID", num(j.id)).Set("intGLNumber", num(l.account))
              .Set("intDept", dept(l.dept)).Set("strCurrency", SqlText(l.currency))
              .Set("decDebits", SqlMoney(l.debit)).Set("decCredits", SqlMoney(l.credit))
              .Set("decDebitsF", SqlMoney(l.debitF)).Set("decCreditsF", SqlMoney(l.creditF))
              .Set("decExchange", SqlRate(l.rate)).Set("strComment", SqlText(l.comment));
          TRY(lines.Row());
        }
      }
    }
    lines.Finish();
    return {};
  }

  // Shares the years out over three pairs of tables. If the current year is number 4, it goes to
  // tblJournal, year 3 to tblJournalLY, and years 0 to 2 to tblJournalHist.
  base::Status journals() {
    int cy = b_.CurrentYear();
    TRY(journalSet("", {cy}));
    TRY(journalSet("LY", {cy - 1}));
    std::vector<int> hist;
    for (int y = 0; y < cy - 1; y++) hist.push_back(y);
    // Some companies keep last year in the history as well. Its journals then stand in both places
    // with the same numbers, and a reader that adds up both would count them twice.
    if (b_.histKeepsLastYear) hist.push_back(cy - 1);
    return journalSet("Hist", hist);
  }

  // Fills the customer or the supplier table; the names of the two columns must match those given
  // to partyColumns in Schema.
  base::Status partySet(const std::string& name, const std::string& idCol, const std::string& nameCol,
                        const std::vector<Party>& parties) {
    Inserter ins(out_, table(name));
    for (const auto& p : parties) {
      // An empty e-mail, phone or contact becomes NULL, while the currency is written as text in
      // any case.
      ins.Set(idCol, SqlText(p.id)).Set(nameCol, SqlText(p.name)).Set("strEmail", nullableText(p.email))
          .Set("strPhone", nullableText(p.phone)).Set("strContact", nullableText(p.contact))
          .Set("strCurrency", SqlText(p.currency)).Set("intTerms", num(p.terms)).Set("bitInactive", bit(p.inactive));
      for (int i = 0; i < 4; i++) ins.Set(fmt::format("strAddress{}", i + 1), nullableText(p.address[i]));
      TRY(ins.Row());
    }
    ins.Finish();
    return {};
  }

  // Fills the open items of customers or suppliers. The books give them no number, so they are
  // counted from 1 in list order, and a changed order changes the numbers.
  base::Status transSet(const std::string& name, const std::string& idCol, const std::vector<OpenItem>& items) {
    Inserter ins(out_, table(name));
    int64_t id = 0;
    for (const auto& it : items) {
      // The paid part is not stored in the books but is the amount less the balance: 12000 cents
      // with 4500 open gives 75.00 paid. An item counts as settled when its home balance is zero;
      // the foreign balance is not looked at.
      ins.Set("lngTransID", num(++id)).Set(idCol, SqlText(it.party)).Set("strInvoiceNo", SqlText(it.doc))
          .Set("strReference", nullableText(it.ref)).Set("dteInvDate", date(it.date))
          .Set("dteDueDate", it.due ? date(*it.due) : "NULL").Set("intTransType", num(it.type))
          .Set("decInvAmount", SqlMoney(it.amount)).Set("decInvAmountF", SqlMoney(it.amountF))
          .Set("decBalance", SqlMoney(it.balance)).Set("decBalanceF", SqlMoney(it.balanceF))
          .Set("decAmtPaid", SqlMoney(it.amount - it.balance)).Set("decAmtPaidF", SqlMoney(it.amountF - it.balanceF))
          .Set("strCurrency", SqlText(it.currency)).Set("decExchange", SqlRate(it.rate))
          .Set("bitSettled", bit(it.balance == 0)).Set("bitVoid", bit(it.isVoid));
      TRY(ins.Row());
    }
    ins.Finish();
    return {};
  }

  base::Status parties() {
    TRY(partySet("tblCustomer", "strCustID", "strCustDesc", b_.customers));
    TRY(transSet("tblCustTrans", "strCustID", b_.receivables));
    TRY(partySet("tblVendor", "strVendID", "strVendDesc", b_.suppliers));
    return transSet("tblVendTrans", "strVendID", b_.payables);
  }

  // Address lines are joined with CR and LF, which SqlText then writes as NCHAR(13) and NCHAR(10).
  static std::string joinLines(const std::vector<std::string>& lines) { return base::Join(lines, "\r\n"); }

  base::Status documents() {
    // A sale carries the customer's id alone, so the name for strCustName is looked up here. An id
    // that is not among the customers gives an empty name.
    std::map<std::string, std::string> names;
    for (const auto& c : b_.customers) names[c.id] = c.name;
    Inserter docs(out_, table("tblInvoiceDoc"));
    for (const auto& s : b_.sales) {
      docs.Set("strInvDocID", SqlText(s.id)).Set("dteJournalDate", date(s.date)).Set("strCustID", SqlText(s.customer))
          .Set("strCustName", SqlText(names[s.customer])).Set("strReference", nullableText(s.reference))
          .Set("decSubTotal", SqlMoney(s.sub)).Set("decVAT", SqlMoney(s.vat)).Set("decTotal", SqlMoney(s.total))
          .Set("strCurrency", SqlText(s.currency)).Set("strStatusTypeCode", SqlText(s.status))
          .Set("strCNReasonCode", nullableText(s.cnReason)).Set("decSubTotalF", SqlMoney(s.subF))
          .Set("decVATF", SqlMoney(s.vatF)).Set("decTotalF", SqlMoney(s.totalF)).Set("strLocation", SqlText(s.location))
          .Set("intDocType", num(s.docType)).Set("bitVoid", "0").Set("strSalesName", SqlText(s.rep));
      TRY(docs.Row());
    }
    docs.Finish();
    Inserter lines(out_, table("tblInvoiceDocDT"));
    // The line number runs on over all documents, because it is the table's whole key.
    int64_t id = 0;
    for (const auto& s : b_.sales) {
      for (const auto& l : s.lines) {
        // The unit price is worked back from the line total, so that the total stays exact and any
        // rounding falls on the price. The cost is already per unit and is written as it is.
        lines.Set("lngLineID", num(++id)).Set("strInvDocID", SqlText(s.id)).Set("strPartNumber", SqlText(l.item))
            .Set("decQuantity", qty(l.qty)).Set("decPriceEaExc", money4(l.lineTotal, l.qty))
            .Set("decLineTotExc", SqlMoney(l.lineTotal)).Set("decCost", SqlMoney(l.unitCost))
            .Set("strLocation", SqlText(l.location));
        TRY(lines.Row());
      }
    }
    lines.Finish();
    Inserter purch(out_, table("tblPurchaseDoc"));
    for (const auto& p : b_.purchases) {
      purch.Set("strPurchDocID", SqlText(p.id)).Set("dteJournalDate", date(p.date)).Set("strVendID", SqlText(p.supplierId))
          .Set("strVendName", SqlText(p.supplier)).Set("strSuppInvNo", SqlText(p.suppInvNo))
          .Set("decSubTotal", SqlMoney(p.sub)).Set("decVAT", SqlMoney(p.vat)).Set("decTotal", SqlMoney(p.total))
          .Set("strCurrency", SqlText(p.currency)).Set("strCNReasonCode", nullableText(p.cnReason))
          .Set("decSubTotalF", SqlMoney(p.subF)).Set("decVATF", SqlMoney(p.vatF)).Set("decTotalF", SqlMoney(p.totalF));
      TRY(purch.Row());
    }
    purch.Finish();
    Inserter orders(out_, table("tblOrderDoc"));
    for (const auto& o : b_.orders) {
      // The order's notes, e-mail, phone and contact become NULL when empty. Sold-to and ship-to
      // are written as text even when they have no lines.
      orders.Set("strOrdDocID", SqlText(o.id)).Set("dteJournalDate", date(o.date)).Set("intDocType", num(o.docType))
          .Set("strCustName", SqlText(o.customer)).Set("strSoldTo", SqlText(joinLines(o.soldTo)))
          .Set("strShipTo", SqlText(joinLines(o.shipTo))).Set("strNotes", nullableText(o.notes))
          .Set("strEmail", nullableText(o.email)).Set("strPhone", nullableText(o.phone))
          .Set("strContact", nullableText(o.contact)).Set("decTotal", SqlMoney(o.total))
          .Set("strCurrency", SqlText(o.currency)).Set("strSalesName", SqlText(o.rep)).Set("bitCleared", bit(o.closed))
          .Set("bitVoid", bit(o.isVoid));
      TRY(orders.Row());
    }
    orders.Finish();
    // Quotations of such a company are already among the orders written above.
    if (!b_.ownQuoteTable) return {};
    Inserter quotes(out_, table("tblQuote"));
    for (const auto& q : b_.quotes) {
      quotes.Set("strQuoteNo", SqlText(q.id)).Set("dteQuoteDate", date(q.date)).Set("strCustID", SqlText(q.customer))
          .Set("strCustName", SqlText(q.customerName)).Set("strEmail", nullableText(q.email))
          .Set("strPhone", nullableText(q.phone)).Set("strContact", nullableText(q.contact));
      // The delivery block: for a walk-in buyer the buyer's own details.
      const std::vector<std::string>& del = q.customer == "CASH" ? q.shipTo : q.soldTo;
      // All four columns are set, as Row demands a value for each. An address of two lines leaves
      // strDelAddr3 and strDelAddr4 NULL, and lines after the fourth are not written.
      for (size_t i = 0; i < 4; i++) {
        quotes.Set(fmt::format("strDelAddr{}", i + 1), i < del.size() ? nullableText(del[i]) : "NULL");
      }
      // A quotation without an expiry date gets NULL.
      quotes.Set("decTotal", SqlMoney(q.total)).Set("strCurrency", SqlText(q.currency))
          .Set("dteExpiry", q.expiry ? date(*q.expiry) : "NULL").Set("strSalesRep", SqlText(q.rep))
          .Set("bitClosed", bit(q.closed)).Set("intStatus", num(q.status)).Set("bitVoid", bit(q.isVoid));
      TRY(quotes.Row());
    }
    quotes.Finish();
    return {};
  }

  // Stock is kept by part and location. tblInv gets the sum over the locations and tblInvExt the
  // single ones: 5 in one place and 7 in another show as 12 on the part.
  base::Status stock() {
    std::map<std::string, StockLevel> total;
    for (const auto& [key, lvl] : b_.stock) {
      total[key.first].onHand += lvl.onHand;
      total[key.first].onOrder += lvl.onOrder;
    }
    Inserter items(out_, table("tblInv"));
    for (const auto& it : b_.items) {
      // A part without any stock entry gets an empty level here and still has its row.
      StockLevel t = total[it.code];
      items.Set("strPartNumber", SqlText(it.code)).Set("strDescription", SqlText(it.desc))
          .Set("strCategory", SqlText(it.category)).Set("strSellUnit", SqlText(it.unit)).Set("bitService", bit(it.service))
          .Set("decAvgCost", SqlMoney(it.cost)).Set("decLastCost", SqlMoney(it.lastCost))
          .Set("decQtyOnHand", qty(t.onHand)).Set("decQtyOnOrder", qty(t.onOrder)).Set("bitInactive", bit(it.inactive));
      TRY(items.Row());
    }
    items.Finish();
    // The cost is known by part and not by location, so the rows of a part in tblInvExt all carry
    // the same average cost.
    std::map<std::string, Cents> cost;
    for (const auto& it : b_.items) cost[it.code] = it.cost;
    Inserter loc(out_, table("tblInvExt"));
    for (const auto& [key, lvl] : b_.stock) {
      loc.Set("strPartNumber", SqlText(key.first)).Set("strLocation", SqlText(key.second))
          .Set("decQtyOnHand", qty(lvl.onHand)).Set("decQtyOnOrder", qty(lvl.onOrder))
          .Set("decAvgCost", SqlMoney(cost[key.first]));
      TRY(loc.Row());
    }
    loc.Finish();
    return {};
  }

  // Books and file belong to the caller. The books are read only, and the file is left open.
  const Books& b_;
  std::FILE* out_;
  // This writer's own copy of the schema, left alone after the constructor because inserters hold
  // references into it.
  std::vector<Table> tables_;
};

}  // namespace

// The temporary Writer lives until Run has returned, long enough for the references that its
// inserters hold.
base::Status WriteScript(const Books& b, const ScriptInfo& info, std::FILE* out) { return Writer(b, out).Run(info); }

}  // namespace lumeo::sampledata
