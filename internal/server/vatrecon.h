// The monthly VAT reconciliation: the company's stored ticks, return figures, finish marks and
// opening items, the request and answer of its two routes, and the steps that build the answer
// from Klipboard's sales documents and supplier invoices. The steps here need no connection; the
// run that reads Klipboard and the store is runRecon in vatrecon.cpp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arap/arap.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "export/table.h"
#include "server/http.h"
#include "server/report.h"

namespace lumeo::server {

// One tick of a document: sales invoices and credit notes fiscalised, supplier invoices found in
// TaRMS.
struct fiscalMark {
  bool Fiscalised = false;
  std::string No, Date, Reason, By, At;
  bool operator==(const fiscalMark&) const = default;
  // Not ticked and nothing typed: no tick at all.
  bool cleared() const { return !Fiscalised && No.empty() && Date.empty() && Reason.empty(); }
};
LUMEO_JSON(fiscalMark, LUMEO_FIELD("fiscalised", Fiscalised), LUMEO_FIELD_OMIT("no", No),
           LUMEO_FIELD_OMIT("date", Date), LUMEO_FIELD_OMIT("reason", Reason), LUMEO_FIELD_OMIT("by", By),
           LUMEO_FIELD_OMIT("at", At))

struct reconReturn {
  double Sales = 0, VAT = 0;
};
LUMEO_JSON(reconReturn, LUMEO_FIELD("sales", Sales), LUMEO_FIELD("vat", VAT))

struct reconDone {
  std::string By, At;
};
LUMEO_JSON(reconDone, LUMEO_FIELD("by", By), LUMEO_FIELD("at", At))

// A document from before ticking started that Klipboard no longer holds, typed once.
struct openItem {
  std::string ID, Kind, Doc, Date, Party, Ref, Currency;
  double Amount = 0, VAT = 0;
  std::string Reason, By, At;
};
LUMEO_JSON(openItem, LUMEO_FIELD("id", ID), LUMEO_FIELD("kind", Kind), LUMEO_FIELD("doc", Doc),
           LUMEO_FIELD("date", Date), LUMEO_FIELD("party", Party), LUMEO_FIELD_OMIT("ref", Ref),
           LUMEO_FIELD("currency", Currency), LUMEO_FIELD("amount", Amount), LUMEO_FIELD("vat", VAT),
           LUMEO_FIELD_OMIT("reason", Reason), LUMEO_FIELD_OMIT("by", By), LUMEO_FIELD_OMIT("at", At))

// The stored state of one company (settings key reconKey). Its ticks are stored by month beside it
// (reconTicks); a record of an earlier version holds them itself and is read as it is.
struct reconStore {
  std::string TrackFrom, Category;
  std::map<std::string, fiscalMark> Marks;
  std::map<std::string, reconReturn> Returns;
  std::map<std::string, reconDone> Finished;
  std::map<std::string, fiscalMark> PMarks;
  std::string PTable;
  std::vector<openItem> Opening;
};
LUMEO_JSON(reconStore, LUMEO_FIELD("trackFrom", TrackFrom), LUMEO_FIELD_OMIT("category", Category),
           LUMEO_FIELD("marks", Marks), LUMEO_FIELD("returns", Returns), LUMEO_FIELD_OMIT("finished", Finished),
           LUMEO_FIELD_OMIT("pmarks", PMarks), LUMEO_FIELD_OMIT("ptable", PTable),
           LUMEO_FIELD_OMIT("opening", Opening))

// The ticks of the documents dated in one month, kept under a key of their own beside the record
// (reconPartKey) so that a save writes the months it changes and no more. Under the part "earlier"
// lie the ticks that a record of an earlier version held itself, moved out once and never written
// again: a tick of theirs that is cleared later is kept cleared in its month's part.
struct reconTicks {
  std::map<std::string, fiscalMark> Marks, PMarks;
};
LUMEO_JSON(reconTicks, LUMEO_FIELD_OMIT("marks", Marks), LUMEO_FIELD_OMIT("pmarks", PMarks))

inline constexpr std::string_view kEarlierTicks = "earlier";

// What is stored of one company: the record under reconKey (the ticks included when an earlier
// version wrote it) and the tick parts beside it.
struct reconStored {
  reconStore main;
  std::map<std::string, reconTicks> parts;  // "YYYY-MM" or "earlier"
  // The record with the ticks of every part laid over its own: those of "earlier" first, then the
  // months in order; a cleared tick takes the tick away.
  reconStore view() const;
};
// The settings under reconKey(db) as stored; a record or part that cannot be read is an error.
Result<reconStored> readRecon(const std::map<std::string, std::string>& settings, std::string_view db);
// reconKey(db), "|" and the part.
std::string reconPartKey(std::string_view db, std::string_view part);
// The writes that store a changed view over what is stored (old, read from settings): the record
// without ticks, and each changed tick in the part of its document's month (monthOf of the tick's
// key, purchase or not; when it gives none, the part the tick is in, else fallback). Tick parts go
// first, so that the ticks of an earlier version's record are in "earlier" before the record drops
// them. Settings that already hold their text are left out.
settingWrites reconWrites(const std::map<std::string, std::string>& settings, const reconStored& old,
                          const reconStore& view, std::string_view db,
                          const std::function<std::string(bool purchase, const std::string& key)>& monthOf,
                          const std::string& fallback);

struct reconMarkQ {
  std::string ID;
  fiscalMark Mark;
};
struct reconFinish {
  std::string Cur;
  bool Done = false;
  std::string Tab;
};
LUMEO_JSON(reconFinish, LUMEO_FIELD("cur", Cur), LUMEO_FIELD("done", Done), LUMEO_FIELD("tab", Tab))

// The request of both routes.
struct reconReq {
  std::string DB, Month, TrackFrom, Category, Currency;
  std::vector<reconMarkQ> Marks, PMarks;
  std::optional<reconReturn> Return;
  std::optional<reconFinish> Finish;
  std::string Section;
  std::optional<std::string> PTable;
  std::optional<std::vector<openItem>> Opening;
  std::string Format;
  std::optional<emailReq> Email;
};
// Reads a request body; keys match without regard to letter case.
Status readReconReq(std::string_view body, reconReq& q);

// One sales invoice or credit note of the answer.
struct reconInv {
  arap::SalesInv Doc;
  std::string Month;
  fiscalMark Mark;
  bool Opening = false;
};
void to_json(base::Json& j, const reconInv& v);

// One supplier invoice of the answer.
struct reconPInv {
  arap::PurchInv Doc;
  std::string Month, Key;
  fiscalMark Mark;
  double Lost = 0;
  bool Opening = false;
};
void to_json(base::Json& j, const reconPInv& v);

// The figures of one currency, in that currency.
struct reconCur {
  std::string Cur;
  int Count = 0;
  reconReturn Return;
  bool ReturnSaved = false;
  double Excl = 0, VAT = 0, A = 0, B = 0, Diff = 0, Unfiscalised = 0, Home = 0, CreditNotes = 0;
  bool Reconciles = false;
  std::string FinishedBy, FinishedAt;
  double CNC = 0, CND = 0, CNDiff = 0, CNUnfisc = 0;
  reconReturn CNReturn;
  bool CNReturnSaved = false;
  double CNReturnDiff = 0;
  bool CNReconciles = false;
  std::string CNFinishedBy, CNFinishedAt;
  double PF = 0, PG = 0, PDiff = 0, PUnticked = 0;
  int PNoReason = 0;
  reconReturn PReturn;
  bool PReturnSaved = false;
  double PReturnDiff = 0;
  bool PReconciles = false;
  std::string PFinishedBy, PFinishedAt;
  double Lost = 0, Lost12 = 0, Recover = 0;
};
void to_json(base::Json& j, const reconCur& v);

// Input VAT not claimed from one supplier for one reason in one currency.
struct lostRow {
  std::string Cur, Supplier, Reason;
  int Count = 0;
  double Total = 0, Lost = 0, Lost12 = 0, Recover = 0;
  bool ThisMonth = false;
};
LUMEO_JSON(lostRow, LUMEO_FIELD("cur", Cur), LUMEO_FIELD("supplier", Supplier), LUMEO_FIELD("reason", Reason),
           LUMEO_FIELD("count", Count), LUMEO_FIELD("total", Total), LUMEO_FIELD("lost", Lost),
           LUMEO_FIELD("lost12", Lost12), LUMEO_FIELD("recover", Recover), LUMEO_FIELD("thisMonth", ThisMonth))

// The answer of both routes.
struct reconOut {
  std::string Company, DB, HomeCur, Month, PeriodFrom, PeriodTo, Category, CategoryNote, ReturnDue, PaymentDue;
  std::vector<reconCur> ByCurrency;
  std::string TrackFrom;
  reconReturn Return;
  bool ReturnSaved = false;
  double A = 0, B = 0, Diff = 0, Unfiscalised = 0;
  std::vector<reconInv> Invoices, Carried, CreditNotes;
  std::vector<std::string> Notes;
  std::vector<reconInv> CarriedCN;
  std::vector<reconPInv> Purchases, CarriedP;
  std::vector<lostRow> LostBy;
  std::string PTable, PNote;
  std::vector<std::string> CNReasons, PReasons;
  std::vector<openItem> Opening;
  bool OpeningLocked = false;
};
void to_json(base::Json& j, const reconOut& v);

// "VATRECON." and the database trimmed and in upper case.
std::string reconKey(std::string_view db);
// A document number as documents are matched: trimmed and in upper case.
std::string normInv(std::string_view text);
// The key of a supplier invoice: supplier and number, each normalised, joined by "|".
std::string pKey(std::string_view supplier, std::string_view doc);
// The input VAT lost on one supplier invoice: its VAT, or where it shows none the standard rate of
// its date worked back out of the total, to the cent.
double lostVAT(std::string_view date, double vat, double total);
// The sentence on a VAT category.
std::string categoryNote(std::string_view category);

// The credit-note and purchase reasons offered by the page.
const std::vector<std::string>& cnReasons();
const std::vector<std::string>& pReasons();
bool lostReason(std::string_view reason);
bool recoverableReason(std::string_view reason);

// The sales step: the period's invoices and credit notes, the carried invoices and the sales
// figures in the home currency and per currency. F is the first day of the period.
void reconFill(reconOut& out, const std::vector<arap::SalesInv>& docs, const base::Civil& F, const reconStore& st);
// The credit-note and purchase step, after the sales step.
void reconFillCNP(reconOut& out, const std::vector<arap::SalesInv>& docs, const std::vector<arap::PurchInv>& purchases,
                  const reconStore& st, const base::Civil& F);
// The opening items checked and normalised, or the first problem.
Result<std::vector<openItem>> checkOpening(const std::vector<openItem>& items, std::string_view trackFrom,
                                           std::string_view defaultCurrency);
// The stored opening items into the carried lists.
void addOpening(reconOut& out, const reconStore& st);

// The label of the period: "March 2026", "February - March 2026".
std::string periodLabel(const reconOut& o);
// The tables of the export, in order.
std::vector<export_::Table> reconTables(const reconOut& o);
std::vector<export_::Table> reconByCurrencyTables(const reconOut& o, const std::string& label);
std::vector<export_::Table> reconCNPTables(const reconOut& o, const std::string& label);

// What a request changes in the stored record before Klipboard is read (ticks, returns, track-from,
// supplier-invoice table, opening items), given the period and who changes it at what time.
// Whether anything changed, or the refusal of the opening items.
Result<bool> applyRecon(reconStore& st, const reconReq& q, const base::Civil& F, const std::string& M,
                        const std::string& by, const std::string& at);
// The finish or reopen of a request, on the answer already built; stores into st.
Status applyFinish(reconStore& st, const reconOut& o, const reconFinish& f, const std::string& by,
                   const std::string& at);

}  // namespace lumeo::server
