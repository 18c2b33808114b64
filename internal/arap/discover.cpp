// Discovery of the receivables and payables tables and columns, and the reads that build on it
// alone (account names, customer contacts, the summary by transaction type).
#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "arap/arap.h"
#include "base/strings.h"
#include "config/config.h"

namespace lumeo::arap {
namespace {

using base::Ctx;
using Strings = std::vector<std::string>;

// Matches a company's real tables and columns against fixed candidate lists and turns the result
// into SQL. Detect drives it: chooseTable settles the table, choose maps each field to a column,
// and the gaps end up in Missing, which blocks the ledger, or in Notes, which only informs. Names
// and Contacts run Detect afresh and read the master through its mapping, while TypeSummary and
// balExpr work on a mapping the caller already holds. The candidate lists and patterns live in one
// shared object that is not changed once built.
struct fieldSpec {
  std::string Field;
  Strings Candidates;
  bool Required = false;
  const std::regex* Pattern = nullptr;
};

// A name pattern and its text (std::regex has no inline flags, so "(?i)" becomes icase).
std::regex compile(std::string_view text) {
  // The four characters of "(?i)" are cut off because the ECMAScript grammar would reject them; a
  // text without them is matched with letter case respected.
  if (text.starts_with("(?i)")) return std::regex(std::string(text.substr(4)), std::regex::ECMAScript | std::regex::icase);
  return std::regex(std::string(text), std::regex::ECMAScript);
}

struct sideSpec {
  Strings masterTables, transTables;
  std::vector<fieldSpec> master, trans;
};

// The name patterns and the candidate lists of both sides. The field specs hold pointers to the
// patterns in this same object, so it must stay where it was built; a copy would still point into
// the first one.
struct tables {
  // Asks for a party word and an account-like ending: "lngVendorNumber" fits, "strVendName" does
  // not.
  std::regex account = compile(
      R"((?i)^(str|lng|int|n|s)?_?(cust|customer|client|vend|vendor|supp|supplier|cred|creditor|debtor)\w*(id|no|num|number|code|acc|account)$)");
  std::regex document = compile(R"((?i)^(str|lng|int|n|s)?_?\w*(inv|invoice|doc|document|trans|tran|ref)\w*(no|num|number|id)$)");
  // The document word is required before the ending, so "dteSuppInvDate" fits but "dteDueDate"
  // does not, and a due date is not taken for the document's date.
  std::regex date = compile(
      R"((?i)^(dte|dtm|dat|dt|d)_?\w*(inv|invoice|doc|trans|tran)\w*(date|dte)$|^(dte|dtm|dat|dt)_?(date|transdate|trandate|invdate)$|^(invoice|inv|doc|trans|tran)_?date$)");
  // The name must end in the amount word, which keeps a column such as "decAmountF", an amount in
  // the document's own currency, from being taken as the home amount.
  std::regex amount = compile(R"((?i)^dec\w*(amount|amt|total)$)");
  std::regex plain = compile(R"(^[A-Za-z0-9_]+$)");
  sideSpec ar, ap;

  tables() {
    ar.masterTables = {"tblCustomer", "tblCustomers", "tblCust", "tblCustMaster", "tblDebtor", "tblDebtors",
                       "tblClient", "tblClients"};
    ap.masterTables = {"tblVendor", "tblVendors", "tblVend", "tblSupplier", "tblSuppliers", "tblSupp",
                       "tblCreditor", "tblCreditors"};
    ar.transTables = {"tblCustTrans", "tblCustomerTrans", "tblCustTran", "tblCustomerTransactions", "tblDebtorTrans",
                      "tblDebtorsTrans"};
    ap.transTables = {"tblVendTrans", "tblSuppTrans", "tblSupplierTrans", "tblSuppTran", "tblVendTran",
                      "tblSupplierTransactions", "tblCreditorTrans"};
    // Order is preference. The name column stands last, so it serves as the account only when none
    // of the account columns before it exists.
    Strings arID = {"strCustID", "strCustomerID", "strCustNo", "strCustCode", "strCustomerNo", "strCustomerCode",
                    "strCustAcc", "strCustomerAcc", "strDebtorID", "strDebtorNo", "strDebtorCode", "strClientID",
                    "strClientNo", "strAccount", "strID", "strCustName"};
    Strings apID = {"strVendID", "strVendorID", "strVendNo", "strVendCode", "strSuppID", "strSupplierID",
                    "strSuppNo", "strSuppCode", "strSupplierNo", "strSupplierCode", "strSuppAcc", "strSupplierAcc",
                    "strCreditorID", "strCredID", "strAccount", "strID", "strVendName"};
    Strings arName = {"strCustDesc", "strName", "strCustName", "strCustomerName", "strDebtorName", "strClientName",
                      "strCompanyName", "strCompany"};
    Strings apName = {"strVendDesc", "strName", "strVendName", "strVendorName", "strSuppName", "strSupplierName",
                      "strCompanyName", "strCompany"};
    // Both sides share the field lists below and differ only in their ID and Name candidates. The
    // pointers make the loop fill ar and ap themselves, not copies.
    for (auto [s, id, name] : {std::tuple{&ar, &arID, &arName}, std::tuple{&ap, &apID, &apName}}) {
      // No master field has a pattern, so a column outside these lists is found only through an
      // override.
      s->master = {
          {"ID", *id, true},
          {"Name", *name, true},
          {"Email",
           {"strEmailStat", "strStmtEmail", "strStatementEmail", "strAREmail", "strAPEmail", "strEmail", "strEMail",
            "strEmailAddress", "strEmail1", "strInvEmail"}},
          {"Phone", {"strPhone", "strPhone1", "strTel", "strTelephone", "strCell", "strMobile", "strCellPhone"}},
          {"Contact", {"strContact", "strContactName", "strAttention", "strContact1"}},
          {"Currency", {"strCurrency", "strCurrencyCode"}},
          {"Addr1", {"strAddress1", "strAddr1", "strAddress", "strBillAddress1", "strStreet1", "strStreet"}},
          {"Addr2", {"strAddress2", "strAddr2", "strBillAddress2", "strStreet2"}},
          {"Addr3", {"strAddress3", "strAddr3", "strCity", "strBillAddress3"}},
          {"Addr4", {"strAddress4", "strAddr4", "strCountry", "strState"}},
          {"Terms", {"intTerms", "intDueDays", "intNetDays", "intPayTerms", "intDays", "intTermsDays"}},
          {"Inactive", {"bitInactive", "bitInActive", "bitDisabled"}},
      };
      // Just the four required fields, ID, Doc, Date and Amount, may fall back on a pattern. The
      // optional ones need an exact candidate or an override, as a wrong guess for Paid or Void
      // would change the figures unnoticed.
      s->trans = {
          {"ID", *id, true, &account},
          {"Doc",
           {"strInvoiceNo", "strInvNo", "strInvoice", "strInvoiceID", "strSuppInvNo", "strSupplierInvNo",
            "strSuppInvoiceNo", "strSupplierInvoiceNo", "strVendInvNo", "strVendInvoiceNo", "strDocNo", "strDocID",
            "strTransNo", "strTransID", "strRefNo", "strNumber", "strReference"},
           true,
           &document},
          {"Date",
           {"dteInvDate", "dteInvoiceDate", "dteSuppInvDate", "dteSupplierInvDate", "dteVendInvDate", "dteTransDate",
            "dteDocDate", "dteDate", "dteTranDate", "dteJournalDate", "dteSystemDate"},
           true,
           &date},
          {"Due", {"dteDueDate", "dteDue", "dteDateDue", "dtePayDate"}},
          {"Type", {"intTransType", "intTranType", "intType", "intDocType", "strTransType", "strType"}},
          {"Amount", {"decInvAmount", "decAmount", "decTotal", "decInvTotal", "decTransAmount"}, true, &amount},
          {"AmountF", {"decInvAmountF", "decAmountF", "decTotalF", "decInvTotalF"}},
          {"Balance",
           {"decBalance", "decBalanceDue", "decOutstanding", "decAmountDue", "decOpenAmount", "decAmtDue",
            "decInvBalance", "decOpenBalance"}},
          {"BalanceF",
           {"decBalanceF", "decBalanceDueF", "decOutstandingF", "decAmountDueF", "decOpenAmountF", "decAmtDueF",
            "decInvBalanceF"}},
          {"Paid", {"decAmtPaid", "decAmountPaid", "decPaid", "decPaidAmount", "decPayments", "decAmtApplied",
                    "decApplied"}},
          {"PaidF", {"decAmtPaidF", "decAmountPaidF", "decPaidF", "decPaidAmountF", "decAmtAppliedF", "decAppliedF"}},
          {"Currency", {"strCurrency"}},
          {"Rate", {"decExchange", "decExchangeRate", "decRate"}},
          {"Ref",
           {"strCustPO", "strPONumber", "strPONo", "strSoNumber", "strOrderNo", "strInvDepNumber", "strReference",
            "strRef", "strDesc", "strComment", "strDescription"}},
          {"Settled", {"bitSettled", "bitIsSettled", "bitFullyPaid", "bitClosed"}},
          {"Void", {"bitVoid", "bitVoided", "bitIsVoid", "bitCancelled", "bitDeleted"}},
      };
    }
  }

  const sideSpec& of(std::string_view side) const { return side == kAP ? ap : ar; }
};

// Built once, at first use (which the program's start makes), and only read afterwards.
const tables& spec() {
  // C++ lets one thread build a local static while others wait, so simultaneous first calls get
  // the same finished object.
  static const tables t;
  return t;
}

// The gate for override names before they reach SQL: blanks, dots, brackets and "-" all fail, and
// so does empty text.
bool plainName(std::string_view s) { return !s.empty() && std::regex_match(s.begin(), s.end(), spec().plain); }

std::string upper(std::string_view s) { return base::ToUpper(s); }

// Gives empty text for an absent key without adding it, which operator[] would do.
std::string lookup(const std::map<std::string, std::string>& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? std::string() : it->second;
}

// The first table that lists at least one column: IT's choice first, then the candidates.
std::string chooseTable(const Ctx& ctx, const Querier& q, std::string_view db, const Strings& candidates,
                        const std::map<std::string, std::string>& overrides, Strings& cols) {
  Strings order;
  std::string forced = lookup(overrides, "TABLE");
  // A forced table is only tried first. If it lists no columns, or the override is not a plain
  // name, the candidates still get their turn.
  if (plainName(forced)) order.push_back(forced);
  order.insert(order.end(), candidates.begin(), candidates.end());
  for (const std::string& t : order) {
    auto c = columns(ctx, q, db, t);
    // A failed listing is passed over like an absent table; cols is filled only for the table that
    // is returned.
    if (c && !c->empty()) {
      cols = std::move(*c);
      return t;
    }
  }
  return {};
}

struct chosen {
  std::map<std::string, std::string> fields;
  Strings missing, patternNotes;
};

// Settles each field in the order override, candidates, pattern. Overrides are looked up by the
// field name in upper case, so the keys of the map must be upper case too.
chosen choose(const Strings& cols, const std::vector<fieldSpec>& fields,
              const std::map<std::string, std::string>& overrides) {
  chosen out;
  for (const fieldSpec& f : fields) {
    std::string column;
    auto ov = overrides.find(upper(f.Field));
    // "-" switches the field off at once: no candidate or pattern is tried, and even a required
    // field is not reported as missing.
    if (ov != overrides.end() && ov->second == "-") continue;
    if (ov != overrides.end() && plainName(ov->second)) {
      // An override counts only if the table has that column; otherwise column stays empty and the
      // search goes on as if there were none.
      for (const std::string& c : cols)
        if (base::EqualFold(c, ov->second)) column = ov->second;
    }
    if (column.empty()) column = pick(cols, f.Candidates);
    // The last resort takes the first matching column in table order. Several may fit, so the
    // guess is recorded for the user to check.
    if (column.empty() && f.Pattern) {
      for (const std::string& c : cols) {
        if (std::regex_match(c, *f.Pattern)) {
          column = c;
          out.patternNotes.push_back(f.Field + " = " + c);
          break;
        }
      }
    }
    if (!column.empty()) out.fields[f.Field] = column;
    else if (f.Required) out.missing.push_back(f.Field);
  }
  return out;
}

bool mapped(const std::map<std::string, std::string>& fields, std::string_view f) {
  return fields.count(std::string(f)) > 0;
}

// A null amount counts as 0; without ISNULL, one null side would make a whole subtraction null.
// The field must be mapped, or the quoted name would be empty.
std::string term(const Mapping& m, std::string_view field) {
  return "ISNULL(t." + quoteName(lookup(m.Trans, field)) + ", 0)";
}

template <class J, class T>
void listOrNull(J& j, const char* key, const T& v) {
  if (v.empty()) j[key] = nullptr;
  else j[key] = v;
}

}  // namespace

std::string SideOf(std::string_view text) { return base::EqualFold(text, kAP) ? std::string(kAP) : std::string(kAR); }

// The comparison is exact, so side must already have been through SideOf: "ap" would select the
// receivables area.
std::string_view MasterArea(std::string_view side) { return side == kAP ? "AP_VEND" : "AR_CUST"; }
std::string_view TransArea(std::string_view side) { return side == kAP ? "AP_TRANS" : "AR_TRANS"; }


const std::string& DocumentFooter() {
  static const std::string footer = config::Footer();
  return footer;
}

bool ValidColumn(std::string_view text) { return text == "-" || plainName(text); }

// Accepts the text only if Detect's split of it gives plain codes. Empty pieces are passed over,
// so "2,,3" holds two codes, while " , " holds none and is refused.
bool ValidCreditTypes(std::string_view text) {
  // The store keeps an override in 128 characters, the length of a column name.
  if (text.size() > 128) return false;
  int pieces = 0;
  std::string piece;
  // The added blank closes the last piece inside the loop: in "2,3" the comma ends "2" and the
  // blank ends "3".
  for (char ch : std::string(text) + " ") {
    if (ch == ',' || ch == ';' || ch == ' ' || ch == '\t') {
      if (!piece.empty() && !plainName(piece)) return false;
      pieces += !piece.empty();
      piece.clear();
    } else {
      piece += ch;
    }
  }
  return pieces > 0;
}

bool IsCreditTypes(std::string_view field) { return base::EqualFold(base::TrimView(field), "CreditTypes"); }

// The candidates form the outer loop, so their order beats the table's: with columns strEmail and
// strStmtEmail, the Email list yields strStmtEmail, which it names earlier.
std::string pick(const Strings& cols, const Strings& candidates) {
  for (const std::string& cand : candidates)
    for (const std::string& c : cols)
      if (base::EqualFold(c, cand)) return c;
  return {};
}

Mapping Detect(const Ctx& ctx, const Querier& q, store::Store* st, std::string_view db, std::string_view side0) {
  std::string side = SideOf(side0);
  const sideSpec& s = spec().of(side);
  Mapping m;
  m.DB = std::string(db);
  m.Side = side;
  std::map<std::string, std::string> masterOv, transOv;
  if (st) {
    masterOv = st->SchemaMap(ctx, db, MasterArea(side));
    transOv = st->SchemaMap(ctx, db, TransArea(side));
  }

  Strings masterCols, transCols;
  m.MasterTable = chooseTable(ctx, q, db, s.masterTables, masterOv, masterCols);
  m.TransTable = chooseTable(ctx, q, db, s.transTables, transOv, transCols);
  // This early return leaves Master and Columns empty even when a master table was found. Names
  // then returns nothing, and Contacts only what the store holds.
  if (m.TransTable.empty()) {
    m.Missing.push_back("transaction table (" + base::Join(s.transTables, "/") + ")");
    return m;
  }

  m.Columns[m.TransTable] = transCols;
  chosen t = choose(transCols, s.trans, transOv);
  m.Trans = std::move(t.fields);
  // A required transaction field that was not found goes into Missing and so makes OK false.
  for (const std::string& f : t.missing) m.Missing.push_back(m.TransTable + "." + f);
  for (const std::string& n : t.patternNotes)
    m.Notes.push_back(m.TransTable + ": " + n + " (recognised by its name pattern - check the figures once)");

  if (!m.MasterTable.empty()) {
    m.Columns[m.MasterTable] = masterCols;
    chosen c = choose(masterCols, s.master, masterOv);
    m.Master = std::move(c.fields);
    // Master gaps are notes only, since the open documents can be read without names or addresses.
    for (const std::string& f : c.missing) m.Notes.push_back(m.MasterTable + "." + f + " not found");
  } else {
    m.Notes.push_back(
        "no master table found - names and email addresses come from the customer contacts saved in VORA Lumeo only");
  }

  // Tells the user how open amounts come about when neither a balance nor a paid column exists. By
  // the settled flag, an invoice of 1,000 with 400 paid shows as 1,000 and a separate credit of
  // 400, so the account still totals 600.
  if (!mapped(m.Trans, "Balance") && !mapped(m.Trans, "Paid")) {
    if (mapped(m.Trans, "Settled")) {
      m.Notes.push_back("no balance column - open items are the documents not yet marked settled (" +
                        m.Trans["Settled"] +
                        "); a part-paid invoice shows in full with its payment as a separate credit, so each "
                        "account's total is correct");
    } else {
      m.Notes.push_back(
          "no balance or amount-paid column found - ageing shows full document amounts. Choose a Balance, Paid or "
          "Settled column above.");
    }
  }

  // Splits as ValidCreditTypes does, but without checking the codes again: "2,3" gives "2" and
  // "3", and no override gives an empty list.
  std::string credit = lookup(transOv, "CREDITTYPES");
  std::string piece;
  for (char ch : credit + " ") {
    if (ch == ',' || ch == ';' || ch == ' ' || ch == '\t') {
      if (!piece.empty()) m.CreditTypes.push_back(piece);
      piece.clear();
    } else {
      piece += ch;
    }
  }
  // Must stay after the last addition to Missing.
  m.OK = m.Missing.empty();
  return m;
}

std::map<std::string, std::vector<FieldInfo>> FieldList(std::string_view side) {
  const sideSpec& s = spec().of(SideOf(side));
  std::map<std::string, std::vector<FieldInfo>> out;
  for (const fieldSpec& f : s.master) out["master"].push_back({f.Field, f.Required});
  for (const fieldSpec& f : s.trans) out["trans"].push_back({f.Field, f.Required});
  return out;
}

std::string balExpr(const Mapping& m, bool foreign) {
  auto has = [&](std::string_view f) { return mapped(m.Trans, f); };
  if (!foreign) {
    // The best source wins: the stored balance, then amount less paid (1,000 - 400 = 600), then
    // the full amount.
    if (has("Balance")) return term(m, "Balance");
    if (has("Paid")) return "(" + (has("Amount") ? term(m, "Amount") : std::string("0")) + " - " + term(m, "Paid") + ")";
    if (has("Amount")) return term(m, "Amount");
    return {};
  }
  if (has("BalanceF")) return term(m, "BalanceF");
  // Needs both columns. AmountF alone gives no expression, because a full amount would pass for an
  // open one after a part payment.
  if (has("AmountF") && has("PaidF")) return "(" + term(m, "AmountF") + " - " + term(m, "PaidF") + ")";
  return {};
}

// Groups by the raw type column and returns its text, so types sort as text: "10" comes before
// "2". Unlike Names and Contacts, it hands a failed query's error to the caller.
base::Result<std::vector<TypeRow>> TypeSummary(const Ctx& ctx, const Querier& q, const Mapping& m) {
  if (!mapped(m.Trans, "Type") || m.TransTable.empty()) return std::vector<TypeRow>{};
  std::string type = col(m.Trans, "Type", "t");
  std::string open = balExpr(m, false);
  // Keeps the statement valid with four columns; the sum is then null and is read as 0.
  if (open.empty()) open = "NULL";
  std::string sql = fmt::format(
      "SELECT CAST({} AS nvarchar(20)), COUNT(*), SUM(CAST({} AS float)), SUM(CAST({} AS float)) "
      "FROM {}.dbo.{} t GROUP BY {} ORDER BY 1",
      type, col(m.Trans, "Amount", "t"), open, quoteName(m.DB), quoteName(m.TransTable), type);
  kdb::Rows rows = TRY(q.Query(ctx, sql));
  std::vector<TypeRow> out;
  for (const kdb::Row& r : rows) {
    TypeRow t;
    auto count = r.Get<int64_t>(1);
    if (!count) continue;
    t.Type = r.GetOr<std::string>(0, "");
    t.Count = *count;
    t.Amount = r.GetOr<double>(2, 0);
    t.Open = r.GetOr<double>(3, 0);
    out.push_back(std::move(t));
  }
  // By text, byte for byte, whatever order the server's collation gave.
  std::stable_sort(out.begin(), out.end(), [](const TypeRow& a, const TypeRow& b) { return a.Type < b.Type; });
  return out;
}

std::map<std::string, std::string> Names(const Ctx& ctx, const Querier& q, store::Store* st, std::string_view db,
                                         std::string_view side) {
  std::map<std::string, std::string> out;
  Mapping m = Detect(ctx, q, st, db, side);
  if (m.MasterTable.empty() || !mapped(m.Master, "ID") || !mapped(m.Master, "Name")) return out;
  // The cast lets a numeric account column be read as text, and trimming in SQL gives keys without
  // padding blanks.
  std::string sql = fmt::format("SELECT LTRIM(RTRIM(CAST({} AS nvarchar(100)))), CAST({} AS nvarchar(200)) FROM {}.dbo.{}",
                                quoteName(m.Master["ID"]), quoteName(m.Master["Name"]), quoteName(db),
                                quoteName(m.MasterTable));
  auto rows = q.Query(ctx, sql);
  // A failed read yields an empty map, so callers cannot tell it from a master without accounts.
  if (!rows) return out;
  for (const kdb::Row& r : *rows) {
    auto id = r.Get<std::string>(0);
    if (!id || id->empty()) continue;
    // Accounts that differ only in letter case share one key, and the last row read wins.
    out[upper(*id)] = r.GetOr<std::string>(1, "");
  }
  return out;
}

std::map<std::string, ContactInfo> Contacts(const Ctx& ctx, const Querier& q, store::Store* st, std::string_view db) {
  std::map<std::string, ContactInfo> out;
  Mapping m = Detect(ctx, q, st, db, kAR);
  if (!m.MasterTable.empty() && mapped(m.Master, "ID")) {
    auto field = [&](std::string_view f) {
      // An unmapped field is selected as NULL, so the others keep their positions and it reads as
      // empty text.
      return mapped(m.Master, f) ? "CAST(" + quoteName(m.Master[std::string(f)]) + " AS nvarchar(300))"
                                 : std::string("NULL");
    };
    std::string sql = fmt::format("SELECT LTRIM(RTRIM(CAST({} AS nvarchar(100)))), {}, {}, {}, {} FROM {}.dbo.{}",
                                  quoteName(m.Master["ID"]), field("Name"), field("Email"), field("Phone"),
                                  field("Contact"), quoteName(db), quoteName(m.MasterTable));
    if (auto rows = q.Query(ctx, sql)) {
      for (const kdb::Row& r : *rows) {
        auto id = r.Get<std::string>(0);
        if (!id || id->empty()) continue;
        auto text = [&](size_t i) { return base::Trim(r.GetOr<std::string>(i, "")); };
        // The SELECT's order, Name, Email, Phone, Contact, must match the order of ContactInfo's
        // members.
        out[upper(*id)] = ContactInfo{text(1), text(2), text(3), text(4)};
      }
    }
  }
  if (st) {
    auto saved = st->Contacts(ctx, db);
    // If the saved contacts cannot be read, the master's data is still returned.
    if (!saved) return out;
    for (const auto& [account, c] : *saved) {
      // Adds an entry when the master lacks the account, so saved contacts work without any master
      // table.
      ContactInfo& info = out[upper(account)];
      // A blank saved address leaves the master's in place; name, phone and contact are not
      // touched.
      if (!c.Email.empty()) info.Email = c.Email;
    }
  }
  return out;
}

void to_json(base::Json& j, const Mapping& m) {
  j = base::Json::object();
  j["db"] = m.DB;
  j["side"] = m.Side;
  j["masterTable"] = m.MasterTable;
  j["transTable"] = m.TransTable;
  if (m.TransTable.empty()) {
    j["master"] = nullptr;
    j["trans"] = nullptr;
  } else {
    j["master"] = m.Master;
    j["trans"] = m.Trans;
  }
  listOrNull(j, "missing", m.Missing);
  listOrNull(j, "notes", m.Notes);
  // Set before the loop, so that a mapping without tables still writes an empty object.
  j["columns"] = base::Json::object();
  for (const auto& [t, c] : m.Columns) j["columns"][t] = c;
  listOrNull(j, "creditTypes", m.CreditTypes);
  j["ok"] = m.OK;
}

}  // namespace lumeo::arap
