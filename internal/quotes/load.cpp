// Discovery of the quotation and sales-order tables and columns, the documents read from them,
// and the contact details completed from the customer record or the delivery details.
#include <regex>

#include <fmt/format.h>

#include "base/strings.h"
#include "kdb/names.h"
#include "quotes/quotes.h"

namespace lumeo::quotes {
namespace {

using base::Ctx;
using Strings = std::vector<std::string>;
using Overrides = std::map<std::string, std::string>;

// Candidates are in order of preference: choose takes the first one the table has. ReadAs is the
// type Load casts the column to, so that columns of different types can be read in one way.
struct fieldSpec {
  std::string Field;
  Strings Candidates;
  bool Required = false;
  std::string ReadAs;  // SQL type of the read; empty for the filter-only fields
};

struct kindSpec {
  Strings own;
  std::string typeValue;  // the default type value on the shared table
};

struct tables {
  std::regex plain{R"(^[A-Za-z0-9_]+$)"};
  std::regex email{R"([A-Za-z0-9._%+\-']+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})"};
  // Needs at least nine characters from the first digit to the last, so short numbers such as a
  // house number or a postal code don't pass.
  std::regex phone{R"((\+?\d[\d\s\-]{7,}\d))"};
  // Matches whole words only: "Cash Sale" and "walk-in" count, "Cashmere" doesn't. A name such as
  // "General Supplies" counts too.
  std::regex cash{R"(\b(cash|walk[\s-]?in|counter|sundry|general|once[\s-]?off|retail customer|cod)\b)",
                  std::regex::ECMAScript | std::regex::icase};
  kindSpec quote, order;
  Strings invoiceTables = {"tblInvoice", "tblInvoices", "tblInvoiceHeader", "tblInvHeader", "tblSalesHeader"};
  std::string shared = "tblOrderDoc";
  // Keys are field names in upper case, the form choose looks up, and "-" leaves the field out.
  // Detect uses these only for the shared table and only where no choice is saved.
  Overrides sharedChoices = {{"DOC", "strOrdDocID"},   {"DATE", "dteJournalDate"}, {"CUSTOMER", "strCustName"},
                             {"NAME", "-"},             {"DEL1", "strSoldTo"},       {"DEL2", "strShipTo"},
                             {"DEL3", "-"},             {"DEL4", "strNotes"},        {"TOTAL", "decTotal"},
                             {"CURRENCY", "strCurrency"}, {"REP", "strSalesName"},   {"CLOSED", "bitCleared"},
                             {"TYPE", "intDocType"},    {"EXPIRY", "-"}};
  std::vector<fieldSpec> fields;

  tables() {
    quote.own = {"tblQuote",     "tblQuotes",      "tblQuotation",   "tblQuotations", "tblQuoteHeader",
                 "tblQuoteHead", "tblSalesQuote",  "tblSalesQuotes", "tblQuoteHdr"};
    quote.typeValue = "2";
    order.own = {"tblSalesOrder", "tblSalesOrders", "tblSalesOrderHeader", "tblSOHeader",      "tblSOHead",
                 "tblSalesOrderHdr", "tblOrder",   "tblOrders",           "tblCustomerOrder", "tblCustomerOrders"};
    order.typeValue = "1";
    // The order matters for the delivery fields. Their candidate lists overlap, and an earlier
    // field keeps the column it took from a later one.
    fields = {
        {"Doc",
         {"strQuoteNo", "strQuoteNumber", "strQuotationNo", "strOrderNo", "strOrderNumber", "strSONo", "strSONumber",
          "strSalesOrderNo", "strInvoiceNo", "strInvNo", "strInvoiceNumber", "strDocNo", "strDocNumber", "strDocID",
          "strTransNo", "strReference", "lngQuoteID", "lngOrderID", "lngInvoiceID", "lngDocID"},
         true,
         "nvarchar(60)"},
        {"Date",
         {"dteQuoteDate", "dteOrderDate", "dteDocDate", "dteInvDate", "dteInvoiceDate", "dteDate", "dteTransDate"},
         true,
         "datetime"},
        {"Customer",
         {"strCustID", "strCustomerID", "strCustNo", "strCustCode", "strCustomerNo", "strCustomerCode", "strCustAcc",
          "strDebtorID", "strClientID", "strAccount"},
         false,
         "nvarchar(60)"},
        {"Name",
         {"strCustName", "strCustomerName", "strName", "strBillName", "strBillToName", "strSoldToName",
          "strCompanyName"},
         false,
         "nvarchar(200)"},
        {"Email",
         {"strEmail", "strEMail", "strEmailAddress", "strCustEmail", "strContactEmail", "strBillEmail", "strDelEmail",
          "strShipEmail"},
         false,
         "nvarchar(300)"},
        {"Phone",
         {"strPhone", "strTel", "strTelephone", "strCell", "strMobile", "strContactPhone", "strDelPhone",
          "strShipPhone"},
         false,
         "nvarchar(100)"},
        {"Contact",
         {"strContact", "strContactName", "strAttention", "strAttn", "strDelContact", "strShipContact"},
         false,
         "nvarchar(150)"},
        {"Del1",
         {"strDelName", "strDeliveryName", "strShipName", "strShipToName", "strDelAddr1", "strDelAddress1",
          "strShipAddr1", "strShipAddress1"},
         false,
         "nvarchar(300)"},
        {"Del2",
         {"strDelAddr1", "strDelAddress1", "strDelAddr2", "strDelAddress2", "strShipAddr2", "strShipAddress2",
          "strDeliveryAddress"},
         false,
         "nvarchar(300)"},
        {"Del3",
         {"strDelAddr3", "strDelAddress3", "strShipAddr3", "strShipAddress3", "strDelAddr2", "strDelAddress2"},
         false,
         "nvarchar(300)"},
        {"Del4",
         {"strDelAddr4", "strDelAddress4", "strShipAddr4", "strShipAddress4", "strDelAddr5", "strDelAddress5",
          "strDelivery", "strDeliveryNote", "strDelInstructions", "strNotes", "strComment", "memNotes"},
         false,
         "nvarchar(1000)"},
        {"Total",
         {"decTotal", "decDocTotal", "decInvTotal", "decTotalIncl", "decGrandTotal", "decAmount", "decTotalAmount",
          "decNetTotal"},
         false,
         "float"},
        {"Currency", {"strCurrency", "strCurrencyCode", "strCurr"}, false, "nvarchar(10)"},
        {"Expiry", {"dteExpiry", "dteExpiryDate", "dteValidUntil", "dteValidTo", "dteQuoteExpiry"}, false, "datetime"},
        {"Rep", {"strSalesRep", "strSalesRepID", "strRepCode", "strRep", "strSalesPerson", "strSalesman"}, false,
         "nvarchar(60)"},
        {"Closed",
         {"bitClosed", "bitConverted", "bitInvoiced", "bitAccepted", "bitComplete", "bitCompleted", "bitProcessed",
          "bitPosted"},
         false,
         "int"},
        {"Status", {"intStatus", "strStatus", "intQuoteStatus", "intOrderStatus"}, false, "nvarchar(30)"},
        {"Void", {"bitVoid", "bitVoided", "bitIsVoid", "bitCancelled", "bitDeleted", "bitLost"}, false, ""},
        {"Type",
         {"intTransType", "intTranType", "intDocType", "intInvType", "strTransType", "strDocType", "intType",
          "strType"},
         false,
         ""},
    };
  }

  // Anything but kOrder counts as a quotation, the same rule as in kindOf, Area and Word.
  const kindSpec& of(std::string_view kind) const { return kind == kOrder ? order : quote; }
};

// Built at program start (the first call to any operation of the module makes it at the latest)
// and only read afterwards.
const tables& spec() {
  static const tables t;
  return t;
}
[[maybe_unused]] const tables& builtAtStart = spec();

// Names typed by users pass through here before they are used as a table or column, so only
// letters, digits and underscores get into the search.
bool plainName(std::string_view s) { return !s.empty() && std::regex_match(s.begin(), s.end(), spec().plain); }

using kdb::QuoteName;

// A key that isn't there and a key with empty text look the same to the caller.
std::string lookup(const Overrides& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? std::string() : it->second;
}

std::string kindOf(std::string_view kind) { return kind == kOrder ? std::string(kOrder) : std::string(kQuote); }

// Picks a column for each field, first by the saved choice and then by the candidates. Comparison
// ignores case, but the result holds the table's own spelling. Fields without a column are left
// out of the map, and the callers test for that with count.
Overrides choose(const Strings& cols, const std::vector<fieldSpec>& fields, const Overrides& overrides) {
  Overrides out;
  std::vector<std::string> taken;
  auto isTaken = [&](const std::string& c) {
    for (const std::string& t : taken)
      if (base::EqualFold(t, c)) return true;
    return false;
  };
  for (const fieldSpec& f : fields) {
    std::string column;
    auto ov = overrides.find(base::ToUpper(f.Field));
    if (ov != overrides.end() && ov->second == "-") continue;
    // A saved name that the table doesn't have leaves column empty, so the candidates below are
    // tried after all.
    if (ov != overrides.end() && plainName(ov->second)) {
      for (const std::string& c : cols)
        if (base::EqualFold(c, ov->second)) column = c;
    }
    bool delivery = f.Field.starts_with("Del");
    for (size_t i = 0; column.empty() && i < f.Candidates.size(); i++) {
      for (const std::string& c : cols) {
        if (!base::EqualFold(c, f.Candidates[i])) continue;
        // Keeps one address line from being read twice. With only strDelAddr1 and strDelAddr2 in
        // the table, Del1 takes the first, Del2 passes over it and takes the second, and Del3
        // finds strDelAddr2 taken and stays without a column. Other fields may share a column.
        if (delivery && isTaken(c)) continue;
        column = c;
        break;
      }
    }
    if (column.empty()) continue;
    out[f.Field] = column;
    taken.push_back(column);
  }
  return out;
}

// An empty list is written as null and not as [], so readers of the JSON must expect both null and
// an array.
template <class T>
void listOrNull(base::Json& j, const char* key, const T& v) {
  if (v.empty()) j[key] = nullptr;
  else j[key] = v;
}

// The first table of the list that lists at least one column.
base::Result<std::string> firstTable(const Ctx& ctx, const Querier& q, std::string_view db, const Strings& order,
                                     Strings& cols) {
  for (const std::string& t : order) {
    // An error ends the search at once; only an empty column list moves on to the next name. When
    // no table fits, the result is empty text and cols is left as it was.
    auto c = TRY(arap::columns(ctx, q, db, t));
    if (!c.empty()) {
      cols = std::move(c);
      return t;
    }
  }
  return std::string();
}

std::string text(const kdb::Row& r, size_t i) { return base::Trim(r.GetOr<std::string>(i, "")); }

}  // namespace

// The key under which the saved table and column choices are kept. Detect and Load both read with
// it, so changing it would lose sight of the choices already saved.
std::string_view Area(std::string_view kind) { return kind == kOrder ? "SO_HEAD" : "QT_HEAD"; }
std::string_view Word(std::string_view kind) { return kind == kOrder ? "sales order" : "quotation"; }

// "-" is allowed besides plain names because it is the saved way to say that a field or table
// isn't used.
bool ValidName(std::string_view text) { return text == "-" || plainName(text); }

// Splits at commas and semicolons and drops blank pieces: "2; 3,," gives "2" and "3".
std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    std::string t = base::Trim(piece);
    if (!t.empty()) out.push_back(std::move(t));
    piece.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';') flush();
    else piece += c;
  }
  flush();
  return out;
}

// Gives the first line that isn't blank. The empty line between the two characters of a Windows
// line end is passed over like other blank lines. When the last line is blank, start goes past the
// end and the loop stops before substr is called again.
std::string FirstLine(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = base::Trim(text.substr(start, end - start));
    if (!line.empty()) return line;
    start = end + 1;
  }
  return {};
}

std::string FindEmail(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    std::smatch m;
    if (!std::regex_search(t, m, spec().email)) continue;
    // The pattern lets the part before the @ begin with dots, as happens after running text, and
    // these are taken off here.
    std::string_view a(t.data() + m.position(0), size_t(m.length(0)));
    while (!a.empty() && a.front() == '.') a.remove_prefix(1);
    while (!a.empty() && a.back() == '.') a.remove_suffix(1);
    return std::string(a);
  }
  return {};
}

// The texts are searched in the order given, and the first number found in the first text that has
// one is returned.
std::string FindPhone(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    std::smatch m;
    if (std::regex_search(t, m, spec().phone)) return base::Trim(m.str(1));
  }
  return {};
}

bool LooksCash(std::string_view text) { return std::regex_search(text.begin(), text.end(), spec().cash); }

// Looks for a table of the kind's own, then for the shared order table, then for an invoice table.
// What isn't found is reported in Missing with a normal result; an error is returned only when
// reading the columns fails. Without a store the built-in names alone are used.
base::Result<Mapping> Detect(const Ctx& ctx, const Querier& q, store::Store* st, std::string_view db,
                             std::string_view kind0) {
  std::string kind = kindOf(kind0);
  std::string word(Word(kind));
  const kindSpec& ks = spec().of(kind);
  Mapping m;
  m.DB = std::string(db);
  m.Kind = kind;
  Overrides ov;
  if (st) ov = st->SchemaMap(ctx, db, Area(kind));
  // Read before the table search, because saved type values decide below whether the invoice
  // tables may be tried.
  m.TypeValues = splitList(lookup(ov, "TYPEVALUES"));

  std::string forced = lookup(ov, "TABLE");
  if (forced == "-") {
    m.Missing.push_back(word + "s are switched off for this company");
    return m;
  }

  Strings cols;
  Strings own;
  // The saved table goes to the front of the list but doesn't replace it: if it has no columns,
  // the usual names are still tried.
  if (plainName(forced)) own.push_back(forced);
  own.insert(own.end(), ks.own.begin(), ks.own.end());
  std::string table = TRY(firstTable(ctx, q, db, own, cols));
  if (table.empty()) {
    table = TRY(firstTable(ctx, q, db, {spec().shared}, cols));
    if (!table.empty()) {
      m.Shared = true;
      // Saved values win. Otherwise the shared table gets "2" for quotations and "1" for sales
      // orders.
      if (m.TypeValues.empty()) m.TypeValues = {ks.typeValue};
      // Fills only the gaps: a saved NAME stays, while a DATE that isn't saved becomes
      // dteJournalDate.
      for (const auto& [k, v] : spec().sharedChoices)
        if (!ov.count(k)) ov[k] = v;
    }
  }
  // An invoice table is used only when type values were saved, as nothing else would tell these
  // documents from invoices. The default type value can't get here, since it is set only once the
  // shared table has been found.
  if (table.empty() && !m.TypeValues.empty()) {
    table = TRY(firstTable(ctx, q, db, spec().invoiceTables, cols));
    if (!table.empty()) m.Shared = true;
  }
  if (table.empty()) {
    // Both lists of own tables must keep at least four names for this range to be valid.
    Strings first(ks.own.begin(), ks.own.begin() + 4);
    m.Missing.push_back("no " + word + " table found (" + base::Join(first, "/") +
                        "...). If they are kept in the invoice table, enter the type values that mean a " + word +
                        " under Data used.");
    return m;
  }

  m.Table = table;
  m.Columns[table] = cols;
  m.Cols = choose(cols, spec().fields, ov);
  // Missing entries stop the loading, whereas Notes only inform. A table without Date or Doc is
  // therefore refused, but one without an e-mail column isn't.
  for (const fieldSpec& f : spec().fields)
    if (f.Required && !m.Cols.count(f.Field)) m.Missing.push_back(table + "." + f.Field);
  // On a shared table Type is as necessary as the required fields, because Load builds its filter
  // from it.
  if (m.Shared && !m.Cols.count("Type"))
    m.Missing.push_back(table + ".Type (needed to tell " + word + "s from invoices)");
  if (!m.Cols.count("Closed") && !m.Cols.count("Status"))
    m.Notes.push_back("no column says whether a " + word +
                      " is closed or converted - mark decisions on the screen so follow-ups stop");
  if (!m.Cols.count("Email"))
    m.Notes.push_back("no email column on the " + word +
                      " - the customer's email from the customer record, or an address in the delivery details, is "
                      "used");
  std::string closed = lookup(ov, "CLOSEDVALUES");
  if (!closed.empty()) m.Notes.push_back("status values meaning closed: " + closed);
  m.OK = m.Missing.empty();
  return m;
}

// The mapping is handed back even when it can't be used, so the caller can tell an empty list
// caused by missing tables or columns from one where no document matched. The documents come as
// the table has them; Resolve fills the gaps in the contact details.
base::Result<std::vector<Doc>> Load(const Ctx& ctx, const Querier& q, store::Store* st, std::string_view db,
                                    std::string_view kind0, const base::Time& since, Mapping& mapping) {
  std::string kind = kindOf(kind0);
  mapping = TRY(Detect(ctx, q, st, db, kind));
  const Mapping& m = mapping;
  if (!m.OK) return std::vector<Doc>{};

  // at() throws for a field without a column, so this may be called only for Date, for Type on a
  // shared table, or after a count check.
  auto column = [&](std::string_view f) { return "t." + QuoteName(m.Cols.at(std::string(f))); };
  Strings exprs;
  // The order here fixes the positions read below, from 0 for Doc to 16 for Status. A new field
  // belongs at the end, or the indexes must change with it.
  for (const char* f : {"Doc", "Date", "Expiry", "Customer", "Name", "Email", "Phone", "Contact", "Del1", "Del2",
                        "Del3", "Del4", "Total", "Currency", "Rep", "Closed", "Status"}) {
    std::string readAs;
    for (const fieldSpec& s : spec().fields)
      if (s.Field == f) readAs = s.ReadAs;
    // A missing column is selected as NULL, which keeps the later positions where they are.
    exprs.push_back(m.Cols.count(f) ? "CAST(" + column(f) + " AS " + readAs + ")" : std::string("NULL"));
  }
  std::string where = column("Date") + " >= @p1";
  // A NULL in the void column counts as not void; without ISNULL such rows would drop out of the
  // result.
  if (m.Cols.count("Void")) where += " AND ISNULL(CAST(" + column("Void") + " AS int), 0) = 0";
  std::vector<kdb::Value> params;
  base::Civil s = since.ToCivil();
  params.push_back(kdb::Value::DateTime(s));
  if (m.Shared) {
    Strings marks;
    for (size_t i = 0; i < m.TypeValues.size(); i++) {
      // @p1 is the start date, so type values begin at @p2: the values "2" and "3" give IN
      // (@p2,@p3). The column is compared as trimmed text, so number and text columns both work.
      marks.push_back(fmt::format("@p{}", i + 2));
      params.push_back(kdb::ToValue(m.TypeValues[i]));
    }
    where += " AND LTRIM(RTRIM(CAST(" + column("Type") + " AS nvarchar(30)))) IN (" + base::Join(marks, ",") + ")";
  }
  // Names can't be passed as parameters and are quoted instead, while values go in as parameters.
  // With more than 5000 matches the newest are kept, because of the descending order.
  std::string sql = "SELECT TOP 5000 " + base::Join(exprs, ", ") + "\n\t\tFROM " + QuoteName(db) + ".dbo." +
                    QuoteName(m.Table) + " t WHERE " + where + " ORDER BY " + column("Date") + " DESC";
  auto rows = q.QueryArgs(ctx, sql, std::move(params));
  if (!rows) return base::Fail("reading {}: {}", m.Table, rows.error());

  // Held in upper case and compared with the status in upper case, so the saved values match
  // whatever their case.
  std::vector<std::string> closedValues;
  if (st)
    for (const std::string& v : splitList(lookup(st->SchemaMap(ctx, db, Area(kind)), "CLOSEDVALUES")))
      closedValues.push_back(base::ToUpper(v));

  std::vector<Doc> out;
  out.reserve(rows->size());
  for (const kdb::Row& r : *rows) {
    Doc d;
    d.Kind = kind;
    d.DB = std::string(db);
    d.Number = text(r, 0);
    // A NULL leaves the time at its default, but a value that can't be read fails the whole load
    // instead of dropping one document unnoticed.
    for (auto [i, target] : {std::pair{size_t(1), &d.Date}, std::pair{size_t(2), &d.Expiry}}) {
      if (r[i].IsNull()) continue;
      auto t = r.Get<base::Time>(i);
      if (!t) return std::unexpected(t.error());
      *target = *t;
    }
    d.Customer = text(r, 3);
    d.Name = text(r, 4);
    std::string email = r.GetOr<std::string>(5, "");
    d.Phone = text(r, 6);
    d.Contact = text(r, 7);
    // Blank parts are left out, so Delivery[0] is the first part with text and not necessarily
    // Del1.
    for (size_t i = 8; i <= 11; i++) {
      std::string del = text(r, i);
      if (!del.empty()) d.Delivery.push_back(std::move(del));
    }
    if (!r[12].IsNull()) {
      auto v = r.Get<double>(12);
      if (!v) return std::unexpected(v.error());
      d.Total = *v;
    }
    d.Currency = base::ToUpper(text(r, 13));
    d.Rep = text(r, 14);
    int64_t closed = 0;
    if (!r[15].IsNull()) {
      auto v = r.Get<int64_t>(15);
      if (!v) return std::unexpected(v.error());
      closed = *v;
    }
    d.Status = text(r, 16);
    // Uses the first delivery line as the name, which Resolve may later replace when it turns out
    // to be a cash account.
    if (d.Name.empty() && !d.Delivery.empty()) d.Name = FirstLine(d.Delivery[0]);
    d.Closed = closed != 0;
    // Two signs close a document: a non-zero Closed column, or a status among the saved closed
    // values. The status is looked at only if the first didn't settle it.
    if (!d.Closed && !d.Status.empty()) {
      std::string up = base::ToUpper(d.Status);
      for (const std::string& v : closedValues)
        if (v == up) d.Closed = true;
    }
    if (!email.empty()) {
      // The column may hold more than an address, so only the address found in it is kept. If
      // there is none, Email stays empty and Resolve looks elsewhere.
      d.Email = FindEmail({email});
      if (!d.Email.empty()) d.EmailFrom = "quotation";
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Fills what the document itself lacks. Whether this is a cash sale is settled first, because the
// contact details on a cash account aren't those of the buyer and must not be used for the steps
// below.
void Resolve(Doc& d, const arap::ContactInfo& record0) {
  arap::ContactInfo record = record0;
  bool cashSale = false;
  // With the name "Cash Sale" and the delivery parts "Cash customer" and "Main Street School", the
  // school becomes the name. If the second part looks like cash too, the name is left alone here.
  if (LooksCash(d.Name) && d.Delivery.size() >= 2 && LooksCash(FirstLine(d.Delivery[0]))) {
    std::string buyer = FirstLine(d.Delivery[1]);
    if (!buyer.empty() && !LooksCash(buyer)) {
      d.Name = buyer;
      cashSale = true;
      // Emptied so that nothing of the cash account's record can reach the buyer's document.
      record = {};
    }
  }
  // A document without a customer code has no record of its own to rely on, so it is treated like
  // a cash sale.
  if (LooksCash(record.Name) || d.Customer.empty()) cashSale = true;

  // The document's own address comes first, then the customer record, and last an address found in
  // the delivery text. EmailFrom notes which one was used.
  if (d.Email.empty() && !cashSale && !record.Email.empty()) {
    d.Email = record.Email;
    d.EmailFrom = "customer";
  }
  if (d.Email.empty()) {
    std::vector<std::string> texts = d.Delivery;
    // An address is sometimes typed into the contact or phone field, so these are searched after
    // the delivery parts.
    texts.push_back(d.Contact);
    texts.push_back(d.Phone);
    d.Email = FindEmail(texts);
    if (!d.Email.empty()) d.EmailFrom = "delivery";
  }
  if (d.Phone.empty() && !cashSale) d.Phone = record.Phone;
  if (d.Phone.empty()) d.Phone = FindPhone(d.Delivery);
  if (d.Contact.empty() && !cashSale) d.Contact = record.Contact;
  if (d.Name.empty() || (LooksCash(d.Name) && !d.Delivery.empty())) {
    // A cash sale with no better name takes the whole first delivery part: "Counter" without a
    // customer code, delivered to "Main Street School", gets the school's name. A name that looks
    // like cash on an ordinary account is kept.
    if (cashSale && !d.Delivery.empty()) d.Name = d.Delivery[0];
    else if (d.Name.empty()) d.Name = record.Name;
  }
}

// Groups by customer code in upper case, so a lookup must use upper case too. Closed orders and
// those without a code are left out, and each customer's orders keep the order of the input.
std::map<std::string, std::vector<arap::OpenOrder>> OpenOrders(const std::vector<Doc>& orders) {
  std::map<std::string, std::vector<arap::OpenOrder>> out;
  for (const Doc& d : orders) {
    if (d.Closed || d.Customer.empty()) continue;
    out[base::ToUpper(d.Customer)].push_back({d.Number, d.Date, base::Join(d.Delivery, ", "), d.Currency, d.Total});
  }
  return out;
}

void to_json(base::Json& j, const Mapping& m) {
  j = base::Json::object();
  j["db"] = m.DB;
  j["kind"] = m.Kind;
  j["table"] = m.Table;
  j["shared"] = m.Shared;
  listOrNull(j, "typeValues", m.TypeValues);
  // Set to an empty object first, so a mapping without a table gives {} here, unlike the lists,
  // which become null.
  j["cols"] = base::Json::object();
  for (const auto& [f, c] : m.Cols) j["cols"][f] = c;
  j["columns"] = base::Json::object();
  for (const auto& [t, c] : m.Columns) j["columns"][t] = c;
  listOrNull(j, "missing", m.Missing);
  listOrNull(j, "notes", m.Notes);
  j["ok"] = m.OK;
}

void to_json(base::Json& j, const Doc& d) {
  // Starts a new object and drops what j held, so a type that adds to these fields has to call
  // this before setting its own.
  j = base::Json::object();
  j["kind"] = d.Kind;
  j["db"] = d.DB;
  j["doc"] = d.Number;
  j["date"] = d.Date;
  j["expiry"] = d.Expiry;
  j["customer"] = d.Customer;
  j["name"] = d.Name;
  j["email"] = d.Email;
  j["phone"] = d.Phone;
  j["contact"] = d.Contact;
  listOrNull(j, "delivery", d.Delivery);
  j["total"] = d.Total;
  j["currency"] = d.Currency;
  j["rep"] = d.Rep;
  j["closed"] = d.Closed;
  j["status"] = d.Status;
  j["emailFrom"] = d.EmailFrom;
}

}  // namespace lumeo::quotes
