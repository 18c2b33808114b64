// The monthly VAT reconciliation's credit notes, supplier invoices and input VAT not claimed, its
// opening items, and the export tables of those parts and of the rebuilt VAT return.
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/money.h"
#include "base/strings.h"
#include "plan/plan.h"
#include "server/vatrecon.h"

namespace lumeo::server {

namespace {

// Purchase reasons and what they mean for the input VAT.
enum class role { lost, recoverable, none };
// Pairs the exact text of a purchase reason with its effect on input VAT. That text is both what
// the page offers and what a tick stores, so it serves as the key.
struct pReason {
  const char* text;
  role r;
};
// The order here is the order in which pReasons offers them. Stored ticks are matched by exact
// text, so rewording an entry makes ticks holding the old wording fall to role::none, and their
// VAT leaves the lost and recoverable figures.
constexpr pReason kPReasons[] = {
    {"Supplier is not fiscalised (no fiscal device)", role::lost},
    {"Fiscal invoice not received (soft or hard copy)", role::recoverable},
    {"Supplier is not VAT registered", role::lost},
    {"Invoice is not a valid tax invoice (TIN, VAT number or buyer details missing or wrong)", role::lost},
    {"Supplier fiscalised it in another period", role::recoverable},
    {"Amount or VAT in TaRMS differs from the invoice (taken up with the supplier)", role::recoverable},
    {"Received after the return was filed: claim next period", role::recoverable},
    {"Imported goods: VAT paid at customs, claimed on the bill of entry", role::none},
    {"VAT not claimable on this purchase", role::lost},
    {"Other", role::none},
};

// Compares the whole text, letter case included. An empty or free-typed reason matches nothing and
// gets role::none, so it counts as neither lost nor recoverable.
role roleOf(std::string_view reason) {
  for (const pReason& p : kPReasons)
    if (reason == p.text) return p.r;
  return role::none;
}

// Takes the "YYYY-MM" front of an ISO date: "2026-03-15" gives "2026-03". A shorter text comes
// back whole, an empty one stays empty.
std::string monthOf(const std::string& date) { return date.substr(0, std::min<size_t>(7, date.size())); }

std::string finishedText(const std::string& by, const std::string& at) {
  if (by.empty() && at.empty()) return "Not yet";
  return base::Trim("By " + by + " on " + at);
}

// Dates are later compared as plain text, which follows the calendar only for ISO dates, so
// opening items must pass this first.
bool validDate(std::string_view s) { return base::ParseIsoDate(s).has_value(); }

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<std::string>& cnReasons() {
  static const std::vector<std::string> r = {
      "Fiscal device offline or faulty",
      "Not yet sent to the fiscal device (waiting)",
      "Original invoice not fiscalised, so the credit note cannot refer to it",
      "Original invoice in another period or currency",
      "Refused by ZIMRA (error on the device)",
      "Waiting for approval or the customer's signature",
      "Internal correction, no fiscal credit note needed",
      "Other",
  };
  return r;
}

// Derived from kPReasons rather than listed again, so each reason offered has its role and the two
// cannot drift apart.
const std::vector<std::string>& pReasons() {
  static const std::vector<std::string> r = [] {
    std::vector<std::string> out;
    for (const pReason& p : kPReasons) out.push_back(p.text);
    return out;
  }();
  return r;
}

bool lostReason(std::string_view reason) { return roleOf(reason) == role::lost; }
bool recoverableReason(std::string_view reason) { return roleOf(reason) == role::recoverable; }

// Both halves are normalised, so "Acme " with "inv1" and "ACME" with "INV1" give the same key,
// "ACME|INV1". Stored purchase ticks are looked up by this text; changing its form would orphan
// them.
std::string pKey(std::string_view supplier, std::string_view doc) { return normInv(supplier) + "|" + normInv(doc); }

// Always returns zero or more, whatever the sign of the document.
double lostVAT(std::string_view date, double vat, double total) {
  // A VAT of less than half a cent counts as not shown.
  if (std::fabs(vat) > 0.004) return std::fabs(vat);
  // The date picks the rate by text comparison, so it must be ISO. The total includes VAT, hence
  // the division by 100 + r: a total of 115.00 dated 2025 gives 15 * 115 / 115 = 15.00, and 231.00
  // dated 2026 gives 15.5 * 231 / 115.5 = 31.00.
  double r = date < std::string_view("2026-01-01") ? 15.0 : 15.5;
  return plan::cents(r * std::fabs(total) / (100 + r));
}

// Sorts each document into the period or the carried lists, adds up per currency, then compares
// the totals with the stored returns. It needs out.HomeCur, out.Month and the sales step's
// ByCurrency in place. It appends and adds to what is there, so running it twice on one answer
// would double the figures. Only the start of the period is tested, so the caller must leave out
// documents dated after its end.
void reconFillCNP(reconOut& out, const std::vector<arap::SalesInv>& docs, const std::vector<arap::PurchInv>& purchases,
                  const reconStore& st, const base::Civil& F) {
  const std::string from = base::IsoDate(F);
  const std::string& home = out.HomeCur;
  // Holds positions, not pointers, because adding a currency can move the elements of
  // out.ByCurrency.
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < out.ByCurrency.size(); ++i) index[base::ToUpper(out.ByCurrency[i].Cur)] = i;
  // Finds a currency's figures without regard to letter case and adds an entry when the sales step
  // had none, as for a currency used only in purchases. The reference holds only until the next
  // call that adds a currency, so each loop below asks for it once per document.
  auto currency = [&](const std::string& cur) -> reconCur& {
    std::string key = base::ToUpper(cur);
    auto it = index.find(key);
    if (it == index.end()) {
      reconCur c;
      c.Cur = cur;
      out.ByCurrency.push_back(std::move(c));
      it = index.emplace(key, out.ByCurrency.size() - 1).first;
    }
    return out.ByCurrency[it->second];
  };

  for (const arap::SalesInv& d : docs) {
    if (!d.CreditNote) continue;
    fiscalMark m;
    // A document without a stored tick keeps the default mark, which is not fiscalised and has no
    // reason.
    if (auto it = st.Marks.find(normInv(d.ID)); it != st.Marks.end()) m = it->second;
    if (d.Date >= from) {
      auto [cur, excl, vat, total] = d.OwnCurrency(home);
      reconCur& c = currency(cur);
      // Credit notes are added up as positive amounts whatever their sign in the source. Each goes
      // into CNC and into exactly one of CND or CNUnfisc, which the check on CNDiff below relies
      // on.
      double t = std::fabs(total);
      c.CNC += t;
      (m.Fiscalised ? c.CND : c.CNUnfisc) += t;
    } else if (!m.Fiscalised) {
      // An earlier credit note is carried only while it is unticked; once ticked it drops out of
      // the answer's carried list.
      out.CarriedCN.push_back(reconInv{d, monthOf(d.Date), m, false});
    }
  }

  // One row per currency, supplier and reason, so one supplier can have several rows.
  std::map<std::string, lostRow> rows;
  for (const arap::PurchInv& p : purchases) {
    reconPInv v;
    v.Doc = p;
    v.Month = monthOf(p.Date);
    v.Key = pKey(p.Supplier, p.ID);
    if (auto it = st.PMarks.find(v.Key); it != st.PMarks.end()) v.Mark = it->second;
    auto [cur, excl, vat, total] = p.OwnCurrency(home);
    bool ticked = v.Mark.Fiscalised;
    const std::string& reason = v.Mark.Reason;
    bool recoverable = !ticked && recoverableReason(reason);
    // Lost is set only for reasons that lose the VAT. Recoverable VAT is kept apart in Recover, so
    // no invoice counts in both.
    if (!ticked && lostReason(reason)) v.Lost = lostVAT(p.Date, vat, total);
    bool inPeriod = p.Date >= from;
    // Reasons with no VAT effect, such as "Other", make no row, nor does a lost reason whose VAT
    // works out at zero.
    if (!ticked && !reason.empty() && (v.Lost > 0 || recoverable)) {
      std::string key = base::ToUpper(cur) + "|" + normInv(p.Supplier) + "|" + reason;
      auto [it, added] = rows.try_emplace(key);
      lostRow& r = it->second;
      // The first invoice of a group gives the row its spelling of currency and supplier; later
      // ones may differ in case or outer spaces.
      if (added) {
        r.Cur = cur;
        r.Supplier = p.Supplier;
        r.Reason = reason;
      }
      // Added before the period test, so Lost12 covers every purchase passed in, while the figures
      // below cover the period alone. A 15.00 loss last month and 31.00 in this period give Lost12
      // 46.00 and Lost 31.00.
      r.Lost12 += v.Lost;
      if (inPeriod) {
        r.Count++;
        r.Total += std::fabs(total);
        r.Lost += v.Lost;
        r.ThisMonth = true;
        if (recoverable) r.Recover += lostVAT(p.Date, vat, total);
      }
    }
    if (inPeriod) {
      reconCur& c = currency(cur);
      // A supplier credit note reduces the journal: an invoice of 200 and a credit note of 50,
      // both ticked, leave PF and PG at 150 each.
      double g = p.CreditNote ? -std::fabs(total) : std::fabs(total);
      c.PF += g;
      if (ticked) {
        c.PG += g;
      } else {
        c.PUnticked += g;
        // Counts the unticked purchases of the period that still lack a reason; a single one keeps
        // PReconciles false.
        if (reason.empty()) c.PNoReason++;
      }
      c.Lost += v.Lost;
      if (recoverable) c.Recover += lostVAT(p.Date, vat, total);
      // The move must come last: reason refers into v, and v.Lost is read just above.
      out.Purchases.push_back(std::move(v));
    } else if (!ticked) {
      out.CarriedP.push_back(std::move(v));
    }
  }
  for (auto& [_, r] : rows) out.LostBy.push_back(r);
  std::sort(out.LostBy.begin(), out.LostBy.end(), [](const lostRow& a, const lostRow& b) {
    // Largest loss first, then supplier name. The exact comparison is deliberate in effect: a
    // tolerance here would break the consistent ordering std::sort requires.
    if (a.Lost12 != b.Lost12) return a.Lost12 > b.Lost12;
    return a.Supplier < b.Supplier;
  });

  // Runs after both document loops, so currencies they added get their stored returns and checks
  // as well.
  for (reconCur& c : out.ByCurrency) {
    std::string cur = base::ToUpper(c.Cur);
    c.Lost12 = 0;
    for (const lostRow& r : out.LostBy)
      if (base::SameCurrency(r.Cur, c.Cur)) c.Lost12 += r.Lost12;
    // Credit-note and purchase returns share the Returns map and are told apart by the suffix:
    // month, upper-case currency, then "CN" or "P".
    if (auto r = st.Returns.find(out.Month + "|" + cur + "|CN"); r != st.Returns.end()) {
      c.CNReturn = r->second;
      c.CNReturnSaved = true;
    }
    if (auto r = st.Returns.find(out.Month + "|" + cur + "|P"); r != st.Returns.end()) {
      c.PReturn = r->second;
      c.PReturnSaved = true;
    }
    c.CNDiff = c.CNC - c.CND;
    // With no saved return this is simply minus CND, which is why the checks below look at it only
    // when a return was saved.
    c.CNReturnDiff = c.CNReturn.Sales + c.CNReturn.VAT - c.CND;
    // The small margins absorb floating-point residue. Journal 300, fiscalised 250 and
    // unfiscalised 50 pass the first test; a saved return of 217.39 plus 32.61 makes 250.00 and
    // passes the second.
    c.CNReconciles = std::fabs(c.CNDiff - c.CNUnfisc) < 0.005 && (!c.CNReturnSaved || std::fabs(c.CNReturnDiff) < 0.01);
    c.PDiff = c.PF - c.PG;
    c.PReturnDiff = c.PReturn.Sales + c.PReturn.VAT - c.PG;
    // Purchases need not all be ticked: f and g may differ as long as each unticked purchase has a
    // reason. Any non-empty text counts as one.
    c.PReconciles = c.PNoReason == 0 && (!c.PReturnSaved || std::fabs(c.PReturnDiff) < 0.01);
  }
  // Generic so that it serves both carried types. The stable sort keeps documents of the same date
  // in the order they were read.
  auto byDate = [](const auto& a, const auto& b) { return a.Doc.Date < b.Doc.Date; };
  std::stable_sort(out.CarriedCN.begin(), out.CarriedCN.end(), byDate);
  std::stable_sort(out.CarriedP.begin(), out.CarriedP.end(), byDate);
  out.CNReasons = cnReasons();
  out.PReasons = pReasons();
}

// ---- opening items ---------------------------------------------------------------------------

Result<std::vector<openItem>> checkOpening(const std::vector<openItem>& items, std::string_view trackFrom,
                                           std::string_view defaultCurrency) {
  // The result is returned only when every item passes; the first problem ends the check and
  // nothing is kept. Each item is copied, so the caller's list stays as typed.
  std::vector<openItem> out;
  std::set<std::string> keys;
  int n = 0;
  for (openItem it : items) {
    // Counts from 1, for the position named in the messages.
    ++n;
    it.Kind = base::ToUpper(base::TrimView(it.Kind));
    it.Doc = base::Trim(it.Doc);
    it.Party = base::Trim(it.Party);
    it.Ref = base::Trim(it.Ref);
    it.Reason = base::Trim(it.Reason);
    it.Date = base::Trim(it.Date);
    it.Currency = base::ToUpper(base::TrimView(it.Currency));
    // The default is filled in here, so a passed item lacks a currency only if the default is
    // empty too.
    if (it.Currency.empty()) it.Currency = base::ToUpper(defaultCurrency);
    if (it.Kind != "S" && it.Kind != "CN" && it.Kind != "P")
      return base::Fail("opening item {}: choose sales invoice, credit note or purchase", n);
    if (it.Doc.empty()) return base::Fail("opening item {}: type the document number", n);
    if (!validDate(it.Date)) return base::Fail("opening item {} ({}): type the document date", n, it.Doc);
    // Compares ISO text, so trackFrom must be "YYYY-MM": with "2026-01" the limit is "2026-01-01",
    // and "2025-12-31" passes while the first of January is refused. An empty trackFrom sets no
    // limit.
    if (!trackFrom.empty() && it.Date >= std::string(trackFrom) + "-01")
      return base::Fail("opening item {} ({}): its date must be before {}, when ticking starts; a later document is "
                        "read from Klipboard",
                        n, it.Doc, trackFrom);
    // Only the size matters, so a negative amount passes; addOpening drops the sign.
    if (std::fabs(it.Amount) < 0.005) return base::Fail("opening item {} ({}): type the amount", n, it.Doc);
    if (it.Party.empty()) return base::Fail("opening item {} ({}): type the customer or supplier", n, it.Doc);
    // The same number is allowed for another party or another kind, but "inv1" and "INV1 " from
    // one party are duplicates.
    std::string key = it.Kind + "|" + normInv(it.Party) + "|" + normInv(it.Doc);
    if (!keys.insert(key).second) return base::Fail("opening item {}: {} is listed twice", n, it.Doc);
    // An ID that came with the item is kept, even when its document number was changed since.
    if (it.ID.empty()) it.ID = key;
    out.push_back(std::move(it));
  }
  return out;
}

// Turns each unticked item into a document like those from Klipboard and appends it to the
// matching carried list. It leaves ByCurrency and LostBy untouched, so opening items appear in the
// lists without altering the period's figures.
void addOpening(reconOut& out, const reconStore& st) {
  out.Opening = st.Opening;
  // One finish mark of any month or currency is enough to lock the opening items.
  out.OpeningLocked = !st.Finished.empty();
  for (const openItem& it : st.Opening) {
    // The suffix keeps an item's tick apart from that of a Klipboard document with the same
    // number. It is part of the key under which the tick is stored, so changing it would lose
    // existing ticks.
    std::string number = base::Trim(it.Doc) + " (opening)";
    double amount = std::fabs(it.Amount), vat = std::fabs(it.VAT);
    if (it.Kind == "S" || it.Kind == "CN") {
      arap::SalesInv d;
      d.ID = number;
      d.Date = it.Date;
      d.Customer = it.Party;
      d.Reference = it.Ref;
      d.Currency = it.Currency;
      // The typed amount goes into both the home and the own-currency field, with no conversion.
      d.Total = d.CurTotal = amount;
      d.VAT = d.CurVAT = vat;
      d.CreditNote = it.Kind == "CN";
      fiscalMark m;
      if (auto f = st.Marks.find(normInv(number)); f != st.Marks.end()) m = f->second;
      if (m.Fiscalised) continue;
      // A reason typed with the tick wins; the one given with the item only fills the gap.
      if (m.Reason.empty()) m.Reason = it.Reason;
      reconInv v{d, monthOf(d.Date), m, true};
      (d.CreditNote ? out.CarriedCN : out.Carried).push_back(std::move(v));
    } else if (it.Kind == "P") {
      arap::PurchInv p;
      p.ID = number;
      p.Date = it.Date;
      p.Supplier = it.Party;
      p.Reference = it.Ref;
      p.Currency = it.Currency;
      p.Total = p.CurTotal = amount;
      p.VAT = p.CurVAT = vat;
      reconPInv v;
      v.Doc = p;
      v.Month = monthOf(p.Date);
      // Built from the suffixed number, so the tick is found under the same number the list shows.
      v.Key = pKey(it.Party, number);
      if (auto f = st.PMarks.find(v.Key); f != st.PMarks.end()) v.Mark = f->second;
      if (v.Mark.Fiscalised) continue;
      if (v.Mark.Reason.empty()) v.Mark.Reason = it.Reason;
      // Uses the reason settled just above, so the item's own reason can also mark its VAT as
      // lost.
      if (lostReason(v.Mark.Reason)) v.Lost = lostVAT(p.Date, vat, amount);
      v.Opening = true;
      out.CarriedP.push_back(std::move(v));
    }
  }
}

// ---- the export's credit-note, purchase and return tables -----------------------------------

std::vector<export_::Table> reconCNPTables(const reconOut& o, const std::string& label) {
  // Tables come out currency by currency, credit notes before purchases, followed by the table of
  // VAT not claimed and last the rebuilt return, which is added in every case.
  std::vector<export_::Table> out;
  // Gives text rather than a number because its cell may instead read "not entered", and both
  // choices must have one type.
  auto twoDec = [](const reconReturn& r) { return fmt::format("{:.2f}", plan::cents(r.Sales + r.VAT)); };
  for (const reconCur& c : o.ByCurrency) {
    auto mine = [&](const std::string& cur) { return base::SameCurrency(cur, c.Cur); };
    std::vector<const reconInv*> cns;
    for (const reconInv& v : o.CreditNotes)
      if (mine(std::get<0>(v.Doc.OwnCurrency(o.HomeCur)))) cns.push_back(&v);
    std::vector<const reconInv*> carriedCN;
    for (const reconInv& v : o.CarriedCN)
      if (mine(std::get<0>(v.Doc.OwnCurrency(o.HomeCur)))) carriedCN.push_back(&v);
    // A currency with neither figures nor documents gets no credit-note tables; carried ones alone
    // are enough to bring them in.
    if (c.CNC != 0 || !cns.empty() || !carriedCN.empty()) {
      export_::Table s;
      s.Title = c.Cur + " credit notes - " + o.Company + " - " + label;
      s.Headers = {"", c.Cur};
      s.TotalsAsValues = true;
      s.Rows = {{"Return: credit notes (excl. VAT)", c.CNReturn.Sales},
                {"Return: VAT on credit notes", c.CNReturn.VAT},
                {"Credit notes journal (c)", c.CNC},
                {"Fiscalised credit notes (d)", c.CND},
                {"Difference c - d", c.CNDiff},
                {"Unfiscalised credit notes (must equal c - d)", c.CNUnfisc},
                {"On the return, incl. VAT (e)", c.CNReturnSaved ? twoDec(c.CNReturn) : std::string("not entered")},
                {"Return against fiscalised (e - d)", c.CNReturnDiff},
                {"Reconciles", c.CNReconciles ? "Yes" : "No"},
                {"Finished", finishedText(c.CNFinishedBy, c.CNFinishedAt)}};
      out.push_back(std::move(s));
      export_::Table l;
      l.Title = "Unfiscalised " + c.Cur + " credit notes";
      l.Landscape = true;
      l.Headers = {"Month", "Credit note", "Date", "Customer", "Amount " + c.Cur, "Date fiscalised", "Reason not fiscalised"};
      // The cells must follow the order of the headers above. The amount is shown without its
      // sign, in the document's own currency.
      auto add = [&](const reconInv& v) {
        l.Rows.push_back({v.Month, v.Doc.ID, v.Doc.Date, v.Doc.Customer,
                          std::fabs(std::get<3>(v.Doc.OwnCurrency(o.HomeCur))), v.Mark.Date, v.Mark.Reason});
      };
      // The period's documents include ticked ones, so they are filtered here; they come before
      // those carried from earlier months.
      for (const reconInv* v : cns)
        if (!v->Mark.Fiscalised) add(*v);
      for (const reconInv* v : carriedCN)
        if (!v->Mark.Fiscalised) add(*v);
      // Keeps an empty table from looking as if the list had been left out.
      if (l.Rows.empty()) l.Notes.push_back("None: every " + c.Cur + " credit note is fiscalised.");
      out.push_back(std::move(l));
    }

    std::vector<const reconPInv*> ps;
    for (const reconPInv& v : o.Purchases)
      if (mine(std::get<0>(v.Doc.OwnCurrency(o.HomeCur)))) ps.push_back(&v);
    std::vector<const reconPInv*> carriedP;
    for (const reconPInv& v : o.CarriedP)
      if (mine(std::get<0>(v.Doc.OwnCurrency(o.HomeCur)))) carriedP.push_back(&v);
    if (!ps.empty() || !carriedP.empty()) {
      export_::Table s;
      s.Title = c.Cur + " purchases - " + o.Company + " - " + label;
      s.Headers = {"", c.Cur};
      s.TotalsAsValues = true;
      s.Rows = {{"TaRMS: purchases (excl. VAT)", c.PReturn.Sales},
                {"TaRMS: input VAT", c.PReturn.VAT},
                {"Purchases journal (f)", c.PF},
                {"In TaRMS, ticked (g)", c.PG},
                {"Difference f - g", c.PDiff},
                {"Not in TaRMS, each with a reason", c.PUnticked},
                {"On the return, incl. VAT (h)", c.PReturnSaved ? twoDec(c.PReturn) : std::string("not entered")},
                {"Return against ticked (h - g)", c.PReturnDiff},
                {"VAT not claimed this period (estimate)", c.Lost},
                {"Reconciles", c.PReconciles ? "Yes" : "No"},
                {"Finished", finishedText(c.PFinishedBy, c.PFinishedAt)}};
      out.push_back(std::move(s));
      export_::Table l;
      l.Title = c.Cur + " purchases not in TaRMS";
      l.Landscape = true;
      l.Headers = {"Month", "Document", "Date", "Supplier", "Supplier's ref", "Amount " + c.Cur, "Reason", "VAT not claimed"};
      // VAT not claimed stays 0 here for recoverable reasons, since v.Lost is set for lost reasons
      // alone.
      auto add = [&](const reconPInv& v) {
        l.Rows.push_back({v.Month, v.Doc.ID, v.Doc.Date, v.Doc.Supplier, v.Doc.Reference,
                          std::fabs(std::get<3>(v.Doc.OwnCurrency(o.HomeCur))), v.Mark.Reason, v.Lost});
      };
      for (const reconPInv* v : ps)
        if (!v->Mark.Fiscalised) add(*v);
      for (const reconPInv* v : carriedP)
        if (!v->Mark.Fiscalised) add(*v);
      if (l.Rows.empty()) l.Notes.push_back("None: every " + c.Cur + " purchase is in TaRMS.");
      out.push_back(std::move(l));
    }
  }

  // Stands outside the currency loop: the rows of all currencies share one table, with the
  // currency in the first column.
  if (!o.LostBy.empty()) {
    export_::Table l;
    l.Title = "Input VAT not claimed";
    l.Landscape = true;
    l.Subtitle = {"The VAT on the invoice, or where it shows none, the standard rate worked back out of the total. An "
                  "estimate."};
    l.Headers = {"Currency",        "Supplier",          "Reason",          "Invoices",
                 "Purchases",       "VAT not claimed",   "Still recoverable", "Since " + o.TrackFrom};
    // A row made only of earlier invoices shows 0 in the period columns and its amount in the last
    // one, which holds Lost12.
    for (const lostRow& r : o.LostBy)
      l.Rows.push_back({r.Cur, r.Supplier, r.Reason, r.Count, r.Total, r.Lost, r.Recover, r.Lost12});
    out.push_back(std::move(l));
  }

  export_::Table v;
  v.Title = "VAT return reconciliation - " + o.Company + " - " + label;
  v.Subtitle = {"The VAT return rebuilt from the sales, credit notes and purchases reconciliations, each currency in its "
                "own figures. Nothing is converted."};
  v.TotalsAsValues = true;
  v.Headers = {""};
  for (const reconCur& c : o.ByCurrency) v.Headers.push_back(c.Cur);
  // Adds one line with a cell per currency. It walks ByCurrency in the same order as the headers
  // above, which keeps each figure under its currency.
  auto row = [&](const char* name, auto value) {
    export_::CellRow r{name};
    for (const reconCur& c : o.ByCurrency) r.push_back(value(c));
    v.Rows.push_back(std::move(r));
  };
  using export_::Cell;
  // Each lambda returns a Cell, so figures and the "Yes" or "No" lines further down go through the
  // same helper.
  row("Sales on the return (excl. VAT)", [](const reconCur& c) { return Cell(c.Return.Sales); });
  row("Output VAT on the return", [](const reconCur& c) { return Cell(c.Return.VAT); });
  row("Sales journal (a)", [](const reconCur& c) { return Cell(c.A); });
  row("Fiscalised (b)", [](const reconCur& c) { return Cell(c.B); });
  row("Credit notes journal (c)", [](const reconCur& c) { return Cell(c.CNC); });
  row("Credit notes fiscalised (d)", [](const reconCur& c) { return Cell(c.CND); });
  row("VAT on credit notes (return)", [](const reconCur& c) { return Cell(c.CNReturn.VAT); });
  row("Purchases journal (f)", [](const reconCur& c) { return Cell(c.PF); });
  row("Purchases in TaRMS (g)", [](const reconCur& c) { return Cell(c.PG); });
  row("Input VAT on the return", [](const reconCur& c) { return Cell(c.PReturn.VAT); });
  // Uses the return figures, not the journals; a return not entered counts as zero. Output VAT
  // 310.00, credit notes 15.50 and input VAT 100.00 give 194.50 payable; a negative result means
  // input VAT exceeds the rest.
  row("VAT payable per the return", [](const reconCur& c) { return Cell(c.Return.VAT - c.CNReturn.VAT - c.PReturn.VAT); });
  row("Input VAT not claimed (estimate)", [](const reconCur& c) { return Cell(c.Lost); });
  row("Sales", [](const reconCur& c) { return Cell(c.Reconciles ? "Yes" : "No"); });
  row("Credit notes", [](const reconCur& c) { return Cell(c.CNReconciles ? "Yes" : "No"); });
  row("Purchases", [](const reconCur& c) { return Cell(c.PReconciles ? "Yes" : "No"); });
  out.push_back(std::move(v));
  return out;
}

}  // namespace lumeo::server
