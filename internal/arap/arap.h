// Receivables and payables: which Klipboard tables and columns hold a company's customers or
// suppliers and their documents (discovery), the open documents read from them and aged as at a
// date (the ledger), and the company's own letterhead.
//
//   arap::Mapping m = arap::Detect(ctx, client->M, store.get(), "paldbDEMO1", arap::kAR);
//   arap::Ledger l;
//   if (auto st = arap::Load(ctx, client->M, store.get(), "paldbDEMO1", "Demo Trading", "AR", asAt, l); !st)
//     show(st.error(), l.Mapping);  // the ledger read so far, with the mapping, comes back either way
//
// Klipboard's table and column names differ between versions and installations, so none is
// assumed: each logical field has an ordered list of candidate columns (some also a name
// pattern), and IT's overrides in the settings store win. Company databases are only read, with
// plain SELECTs on the master connection and three-part names; every name written into SQL comes
// from the table's own column list or from an override that is a plain name, and is bracket-quoted.
// Nothing is cached between calls, so a saved override takes effect on the next call; the only
// shared state (the candidate lists and patterns) is built once and only read, so any number of
// calls may run at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "kdb/db.h"
#include "kdb/names.h"
#include "store/store.h"

namespace lumeo::arap {

// The database handle the module reads through: the master connection M of the connected client.
using Querier = kdb::Querier;

// The side of the books: "AR" (customers) or "AP" (suppliers).
inline constexpr std::string_view kAR = "AR";
inline constexpr std::string_view kAP = "AP";
// What a page sends, as a side: "AP" in any letter case is "AP", anything else "AR".
std::string SideOf(std::string_view text);

// The override areas of the settings store (store::SchemaMap) per side and table.
std::string_view MasterArea(std::string_view side);  // "AR_CUST" / "AP_VEND"
std::string_view TransArea(std::string_view side);   // "AR_TRANS" / "AP_TRANS"

// What discovery found for one company and side.
struct Mapping {
  std::string DB;
  std::string Side;
  std::string MasterTable;                     // empty when none was found
  std::string TransTable;                      // empty when none was found
  std::map<std::string, std::string> Master;   // logical field -> column, found fields only
  std::map<std::string, std::string> Trans;
  std::vector<std::string> Missing;            // what keeps the ledger from being read
  std::vector<std::string> Notes;              // guesses and gaps, for the user
  std::map<std::string, std::vector<std::string>> Columns;  // table -> its columns in order
  std::vector<std::string> CreditTypes;        // types whose positive amounts are credits
  bool OK = false;                             // transaction table found, nothing required missing
};
// JSON: lists never filled are null, and so are master and trans when no transaction table was
// found; columns is always an object.
void to_json(base::Json& j, const Mapping& m);

// One line of the schema screen's field list.
struct FieldInfo {
  std::string Field;
  bool Required = false;
  bool operator==(const FieldInfo&) const = default;
};
LUMEO_JSON(FieldInfo, LUMEO_FIELD("field", Field), LUMEO_FIELD("required", Required))

// The master's contact data of one customer (inside the program only).
struct ContactInfo {
  std::string Name, Email, Phone, Contact;
  bool operator==(const ContactInfo&) const = default;
};

// One transaction type of the summary that confirms a mapping.
struct TypeRow {
  std::string Type;
  int64_t Count = 0;
  double Amount = 0;  // document amounts
  double Open = 0;    // open amounts, home currency
};
LUMEO_JSON(TypeRow, LUMEO_FIELD("type", Type), LUMEO_FIELD("count", Count), LUMEO_FIELD("amount", Amount),
           LUMEO_FIELD("open", Open))

// Finds the master and transaction tables of a side and the column of each field. Never fails:
// tables that cannot be listed count as absent, and what is lacking shows in Missing and OK.
// Without a store there are no overrides.
Mapping Detect(const base::Ctx& ctx, const Querier& q, store::Store* st, std::string_view db, std::string_view side);

// The logical fields in their order: "master" (12) and "trans" (16).
std::map<std::string, std::vector<FieldInfo>> FieldList(std::string_view side);

// Whether IT may save the text as a column override: exactly "-" (not used), or a plain name of
// ASCII letters, digits and underscores.
bool ValidColumn(std::string_view text);
// The override CreditTypes of a transaction area holds no column but the transaction types whose
// positive amounts are credits: one or more plain codes separated by ",", ";" or blanks ("2,3"),
// at most 128 characters in all.
bool IsCreditTypes(std::string_view field);
bool ValidCreditTypes(std::string_view text);

// Upper-case account number -> account name (as read) from the master; empty when the master or
// its ID or Name column is not found, or cannot be read.
std::map<std::string, std::string> Names(const base::Ctx& ctx, const Querier& q, store::Store* st,
                                         std::string_view db, std::string_view side);

// Upper-case customer account -> contact data from the customer master, each saved e-mail address
// of VORA Lumeo's own contacts laid over it. Returns what it could read.
std::map<std::string, ContactInfo> Contacts(const base::Ctx& ctx, const Querier& q, store::Store* st,
                                            std::string_view db);

// The columns of a company table in ordinal order; empty when the table does not exist.
inline base::Result<std::vector<std::string>> columns(const base::Ctx& ctx, const Querier& q, std::string_view db,
                                                      std::string_view table) {
  return kdb::TableColumns(ctx, q, db, table);
}

// The first candidate, in candidate order, that names one of the columns (letter case ignored),
// spelled as in the column list; empty when none does.
std::string pick(const std::vector<std::string>& cols, const std::vector<std::string>& candidates);

// The SQL expression of a transaction row's open amount (home currency, or the document's own
// with foreign), over the alias t; empty when the mapping cannot give one.
std::string balExpr(const Mapping& m, bool foreign);

// Count, document amount and open amount of every transaction type of the mapped table, ordered
// by the type's text; empty without a Type column.
base::Result<std::vector<TypeRow>> TypeSummary(const base::Ctx& ctx, const Querier& q, const Mapping& m);

// A name as SQL Server writes it in brackets (kdb::QuoteName).
inline std::string quoteName(std::string_view name) { return kdb::QuoteName(name); }

// The footer line of the receivables documents, taken from the configuration once. The documents
// themselves (statements, invoice copies, the shared page set-up) are declared in arap/documents.h.
const std::string& DocumentFooter();

// ---- open items and ageing ------------------------------------------------------------------

// Ageing buckets by days past due: current (0 or fewer), 1-30, 31-60, 61-90, 91-120, over 120.
inline constexpr int kBuckets = 6;
inline constexpr std::array<std::string_view, kBuckets> kBucketLabels = {
    "Current", "1-30 days", "31-60 days", "61-90 days", "91-120 days", "Over 120 days"};
// The bucket of a number of days past due.
int BucketOf(int64_t daysOverdue);

// One open document.
struct Item {
  std::string Account, Doc, Ref, Type;
  base::Time Date;       // the zero moment when the document has no date
  base::Time Due;
  std::string Currency;  // upper case; the home currency when the document names none
  double Amount = 0;     // in the document's currency
  double Open = 0;       // in the document's currency
  double OpenBase = 0;   // in the home currency
  int64_t DaysOver = 0;  // 0 for credits
  int Bucket = 0;
};
LUMEO_JSON(Item, LUMEO_FIELD("account", Account), LUMEO_FIELD("doc", Doc), LUMEO_FIELD("ref", Ref),
           LUMEO_FIELD("type", Type), LUMEO_FIELD("date", Date), LUMEO_FIELD("due", Due),
           LUMEO_FIELD("currency", Currency), LUMEO_FIELD("amount", Amount), LUMEO_FIELD("open", Open),
           LUMEO_FIELD("openBase", OpenBase), LUMEO_FIELD("daysOverdue", DaysOver), LUMEO_FIELD("bucket", Bucket))

// One customer or supplier with open documents.
struct Party {
  std::string Account;  // trimmed; the grouping key
  std::string Name;     // the account number when the master gives none
  std::string Email, Phone, Contact;
  std::string CC;
  std::vector<std::string> Address;  // non-empty lines 1 to 4
  bool Exclude = false;              // kept out of reminders
  std::vector<store::Person> People;
  std::array<double, kBuckets> Buckets{};  // home currency
  double Total = 0;                        // home currency
  std::map<std::string, double> ByCur;     // currency -> open amount in that currency
  double Overdue = 0;                      // home currency, documents past due
  int64_t MaxDays = 0;
  std::vector<Item> Items;  // oldest document first
};
void to_json(base::Json& j, const Party& p);

// The open items of one side of one company, aged as at a date.
struct Ledger {
  std::string DB;
  std::string Company;
  std::string Side;
  std::string HomeCur;
  std::string AsAt;  // yyyy-mm-dd in the as-at moment's own zone
  std::vector<Party> Parties;  // by name, letter case ignored
  std::array<double, kBuckets> Totals{};
  double Total = 0;
  arap::Mapping Mapping;
  std::vector<std::string> Notes;
};
void to_json(base::Json& j, const Ledger& l);

// Reads the open documents of a side into out, aged as at asAt (which sets days overdue and
// buckets, and selects nothing). On failure out holds what was read so far, always with DB,
// Company, Side, AsAt and Mapping, so that a caller can show what the mapping lacks. The store
// (may be null) gives the overrides and, for receivables, the saved contacts.
base::Status Load(const base::Ctx& ctx, const Querier& q, store::Store* st, std::string_view db,
                  std::string_view company, std::string_view side, const base::Time& asAt, Ledger& out);

// Whole days from a's calendar date to b's, each date read in its moment's own zone.
int64_t daysBetween(const base::Time& a, const base::Time& b);

// alias + "." + the bracket-quoted column of a field, or "NULL" when the field is not mapped.
std::string col(const std::map<std::string, std::string>& fields, std::string_view field, std::string_view alias);

// The letterhead of a company.
struct CompanyInfo {
  std::string DB;
  std::string Name;
  std::vector<std::string> Lines;
  std::string Logo;  // filled by the branding, not here
};
LUMEO_JSON(CompanyInfo, LUMEO_FIELD("db", DB), LUMEO_FIELD("name", Name), LUMEO_FIELD("lines", Lines))

// The company's name, address, phone, e-mail and tax number lines from its tblCompany. Never
// fails: when the table cannot be read the name is the database name and there are no lines.
CompanyInfo Letterhead(const base::Ctx& ctx, const Querier& q, std::string_view db);

// A customer's open amounts per currency ("USD 1,200.00, ZAR (50.00)"), in each document's own
// currency: over all items, or only those past due.
std::string overdueByCur(const Party& p, bool allItems);


// ---- contacts and who gets the letters --------------------------------------------------------

// One job a customer's contact can hold; the table's order is the order contacts are considered in.
struct ContactJob {
  std::string Code, Name;
};
LUMEO_JSON(ContactJob, LUMEO_FIELD("Code", Code), LUMEO_FIELD("Name", Name))
const std::vector<ContactJob>& ContactJobs();
// Whether the code is one of the table's (the empty code, "job not stated", included).
bool KnownJob(std::string_view code);

// A person's part in the letter at position (counting from 0) of count active steps: "to",
// "copy" or "never". A chase set by hand wins over the job's rule.
std::string chaseAt(int position, int count, const store::Person& p);

// The addresses in order without those in leaveOut and without repeats, letter case ignored; the
// first spelling wins.
std::vector<std::string> dedupe(const std::vector<std::string>& addrs, const std::vector<std::string>& leaveOut);

// Who one letter goes to and who is copied. Without saved people the customer's own e-mail and
// copy texts; otherwise by the people's parts. reason is empty unless nobody can be addressed.
struct Addressees {
  std::vector<std::string> To, CC;
  std::string Reason;
};
Addressees Recipients(const Party& p, int position, int count);

// ---- follow-up notes, promises and collection lists ------------------------------------------

// Note kind code -> label, in the table's order.
const std::vector<std::pair<std::string, std::string>>& NoteKinds();

// Cleans a note before it is stored and checks it; the first failing rule is the error.
base::Status ValidateNote(store::Note& n);

// What one customer's notes add up to.
struct State {
  std::optional<store::Note> Promise;           // the promise in force
  std::map<std::string, store::Note> Holds;     // document -> hold; "" holds the whole account
  std::optional<store::Note> Next;              // the last human note, when it set a next action
  std::optional<store::Note> LastPerson;        // the last note of any kind but "reminder"
  std::optional<store::Note> LastMail;          // the last "reminder" note

  // A promise is active up to and including the promised day (at local midnight) and due after it.
  bool PromiseActive(const base::Time& t) const;
  bool PromiseDue(const base::Time& t) const;
};
void to_json(base::Json& j, const State& s);

// Folds notes into states keyed by the account trimmed and in upper case; sorts notes by Seq
// (stable) in place.
std::map<std::string, State> States(std::vector<store::Note>& notes);

// Why a customer (doc empty) or one of its documents is held back at t; empty when not held.
std::string heldReason(const State* s, std::string_view doc, const base::Time& t);

// One customer in one collection list.
struct FollowRow {
  std::string Account, Name, Overdue;
  int64_t MaxDays = 0;
  double Base = 0;
  std::string Standing, LastSpoke;
  int64_t Index = 0;
};
LUMEO_JSON(FollowRow, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD("overdue", Overdue),
           LUMEO_FIELD("maxDays", MaxDays), LUMEO_FIELD("base", Base), LUMEO_FIELD("standing", Standing),
           LUMEO_FIELD("lastSpoke", LastSpoke), LUMEO_FIELD("index", Index))

struct FollowList {
  std::vector<FollowRow> CallToday, PromisesDue, Promised, OnHold, NeverSpoken;
};
void to_json(base::Json& j, const FollowList& f);

// The daily collection lists of a receivables ledger, judged at today (the start of the day).
FollowList FollowUps(const Ledger& l, const std::map<std::string, State>& states, const base::Time& today);

// Runs of white space as one blank, ends trimmed, and at most n characters ("…" ends a cut text).
std::string clip(std::string_view text, size_t n);
// A yyyy-mm-dd text (trimmed) as that day at local midnight; false when it is not a date.
std::pair<base::Time, bool> parseDay(std::string_view text);
// "05 Mar 2026" of a yyyy-mm-dd text; the text as it is when it is not a date.
std::string fmtDay(std::string_view text);
// "USD 1,500.00 on 05 Mar 2026 (invoice INV-12)", or "on 05 Mar 2026".
std::string promiseText(const store::Note& promise);
// "<author or someone>, 05 Mar".
std::string shortNote(const store::Note& n);

// ---- sales and purchase invoice registers ------------------------------------------------------

// One sales document of the register; amounts in the home currency and in the document's own.
struct SalesInv {
  std::string ID, Date, Customer, Reference;
  double Excl = 0, VAT = 0, Total = 0;
  std::string Currency;
  double CurExcl = 0, CurVAT = 0, CurTotal = 0;
  std::string Status;
  bool CreditNote = false;
  // The document's currency and its amounts in it; the home currency (as given) and the home
  // amounts when the document names none or names the home currency.
  std::tuple<std::string, double, double, double> OwnCurrency(std::string_view home) const;
};
LUMEO_JSON(SalesInv, LUMEO_FIELD("id", ID), LUMEO_FIELD("date", Date), LUMEO_FIELD("customer", Customer),
           LUMEO_FIELD("reference", Reference), LUMEO_FIELD("excl", Excl), LUMEO_FIELD("vat", VAT),
           LUMEO_FIELD("total", Total), LUMEO_FIELD("currency", Currency), LUMEO_FIELD("curExcl", CurExcl),
           LUMEO_FIELD("curVat", CurVAT), LUMEO_FIELD("curTotal", CurTotal), LUMEO_FIELD("status", Status),
           LUMEO_FIELD("creditNote", CreditNote))

// One purchase document of the register.
struct PurchInv {
  std::string ID, Date, Supplier, Reference;
  double Excl = 0, VAT = 0, Total = 0;
  std::string Currency;
  double CurExcl = 0, CurVAT = 0, CurTotal = 0;
  bool CreditNote = false;
  std::tuple<std::string, double, double, double> OwnCurrency(std::string_view home) const;
};
LUMEO_JSON(PurchInv, LUMEO_FIELD("id", ID), LUMEO_FIELD("date", Date), LUMEO_FIELD("supplier", Supplier),
           LUMEO_FIELD("reference", Reference), LUMEO_FIELD("excl", Excl), LUMEO_FIELD("vat", VAT),
           LUMEO_FIELD("total", Total), LUMEO_FIELD("currency", Currency), LUMEO_FIELD("curExcl", CurExcl),
           LUMEO_FIELD("curVat", CurVAT), LUMEO_FIELD("curTotal", CurTotal), LUMEO_FIELD("creditNote", CreditNote))

// The sales documents journalled from the first to the last day (whole days), by journal date and
// number. An error at the end of the rows comes back with the rows read before it.
base::Result<std::vector<SalesInv>> SalesInvoices(const base::Ctx& ctx, const Querier& q, std::string_view db,
                                                  const base::Time& first, const base::Time& last,
                                                  base::Status* endError = nullptr);

// The company's purchase document table: the given one (any letter case) or the best guess;
// empty without error when none fits.
base::Result<std::string> FindPurchaseTable(const base::Ctx& ctx, const Querier& q, std::string_view db,
                                            std::string_view table);

// The purchase documents of a table journalled from the first to the last day, by journal date.
base::Result<std::vector<PurchInv>> PurchaseInvoices(const base::Ctx& ctx, const Querier& q, std::string_view db,
                                                     std::string_view table, const base::Time& first,
                                                     const base::Time& last, base::Status* endError = nullptr);

// One VAT- or tax-named column of an invoice-like table.
struct VATCol {
  std::string Table, Column, Type;
  int64_t Rows = 0;
};
LUMEO_JSON(VATCol, LUMEO_FIELD("table", Table), LUMEO_FIELD("column", Column), LUMEO_FIELD("type", Type),
           LUMEO_FIELD("rows", Rows))

// The VAT and tax columns of the invoice-like tables, busiest tables first, and all the columns of
// the first 20 of those tables.
struct VATScan {
  std::vector<VATCol> Columns;
  std::map<std::string, std::vector<std::string>> Tables;
};
base::Result<VATScan> VATTableScan(const base::Ctx& ctx, const Querier& q, std::string_view db);

// ---- supplier payment plan -------------------------------------------------------------------

// The timing buckets of the payment plan, by index.
inline constexpr int kPayBuckets = 5;
inline constexpr std::array<std::string_view, kPayBuckets> kPayBucketNames = {
    "Overdue", "This week", "Next week", "Later this month", "Later"};

// One open supplier document in the plan; Due is the date the plan works with (the document date
// when the ledger has no due date), Days counts from it to the as-at day (positive when overdue).
struct PayItem {
  std::string Doc, Ref;
  base::Time Date, Due;
  std::string Currency;
  double Open = 0;  // in the document's own currency; negative for a credit
  int Bucket = 0;
  int64_t Days = 0;
};
LUMEO_JSON(PayItem, LUMEO_FIELD("doc", Doc), LUMEO_FIELD("ref", Ref), LUMEO_FIELD("date", Date),
           LUMEO_FIELD("due", Due), LUMEO_FIELD("currency", Currency), LUMEO_FIELD("open", Open),
           LUMEO_FIELD("bucket", Bucket), LUMEO_FIELD("days", Days))

using PayAmounts = std::array<double, kPayBuckets>;

struct PaySupplier {
  std::string Account, Name, Email;
  std::vector<PayItem> Items;                  // earliest due first
  std::map<std::string, PayAmounts> ByCur;     // currency -> open amount per bucket
  std::map<std::string, double> Total;         // currency -> open amount
};
LUMEO_JSON(PaySupplier, LUMEO_FIELD("account", Account), LUMEO_FIELD("name", Name), LUMEO_FIELD("email", Email),
           LUMEO_FIELD("items", Items), LUMEO_FIELD("byCurrency", ByCur), LUMEO_FIELD("total", Total))

struct PayPlan {
  std::string DB, Company;
  std::string AsAt;  // yyyy-mm-dd
  std::vector<std::string> Buckets;
  std::vector<PaySupplier> Suppliers;  // most overdue first
  std::map<std::string, PayAmounts> Totals;
  std::vector<std::string> Notes;
};
// JSON: an empty supplier list is null.
void to_json(base::Json& j, const PayPlan& p);

// The timing bucket (0 to 4) of a due date as at a day; both are taken as calendar dates.
int payBucket(const base::Time& due, const base::Time& asAt);

// The payment plan of a payables ledger as at a day. The ledger is only read.
PayPlan PlanPayments(const Ledger& l, const base::Time& asAt);

// ---- remittance advices ------------------------------------------------------------------------

// One invoice on a remittance advice.
struct Paid {
  std::string Doc, Ref;
  base::Time Date;
  std::string Currency;
  double Open = 0;    // what was open before this payment
  double Amount = 0;  // what is paid now
};
LUMEO_JSON(Paid, LUMEO_FIELD("doc", Doc), LUMEO_FIELD("ref", Ref), LUMEO_FIELD("date", Date),
           LUMEO_FIELD("currency", Currency), LUMEO_FIELD("open", Open), LUMEO_FIELD("amount", Amount))

// The remittance advice to one supplier: the paying company's letterhead, the supplier's name and
// account, the invoices paid (one section per currency, ascending), the payment date, reference
// and note (each left out when blank). The PDF bytes, or the writer's error.
base::Result<std::string> RemittancePDF(const CompanyInfo& co, std::string_view supplier, std::string_view account,
                                        const std::vector<Paid>& paid, const base::Time& payDate,
                                        std::string_view reference, std::string_view note);

}  // namespace lumeo::arap
