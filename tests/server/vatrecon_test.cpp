// The monthly VAT reconciliation's steps that need no connection: what a request changes in the
// stored record, the sales, credit-note and purchase figures, opening items and the export tables.
// The figures are worked out by hand from the small document lists below.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "plan/plan.h"
#include "server/vatrecon.h"

namespace lumeo::server {
namespace {

// Builds a sales document from its total with VAT at 15% inside it: 115 gives 15 VAT and 100
// before VAT. total is in home currency; curTotal left at 0 means the own-currency amounts are the
// same. A negative total makes it a credit note without the flag.
arap::SalesInv sale(std::string id, std::string date, double total, std::string cur = "", double curTotal = 0,
                    bool cn = false) {
  arap::SalesInv s;
  s.ID = id;
  s.Date = date;
  s.Customer = "Cust " + id;
  s.Total = total;
  s.VAT = total * 0.15 / 1.15;
  s.Excl = total - s.VAT;
  s.Currency = cur;
  s.CurTotal = curTotal ? curTotal : total;
  s.CurVAT = s.CurTotal * 0.15 / 1.15;
  s.CurExcl = s.CurTotal - s.CurVAT;
  s.CreditNote = cn || total < 0;
  return s;
}

// Here the VAT is given and not worked out, so a test can have a purchase with no VAT recorded.
// Own-currency amounts equal the home ones, and a negative total alone does not set the
// credit-note flag.
arap::PurchInv purch(std::string id, std::string supplier, std::string date, double total, double vat,
                     std::string cur = "", bool cn = false) {
  arap::PurchInv p;
  p.ID = id;
  p.Supplier = supplier;
  p.Date = date;
  p.Total = p.CurTotal = total;
  p.VAT = p.CurVAT = vat;
  p.Excl = p.CurExcl = total - vat;
  p.Currency = cur;
  p.CreditNote = cn;
  return p;
}

// The fields of a mark go in this order: fiscalised, number, date, reason, who and when. A tick
// sets the first, and a reason leaves it false.
fiscalMark ticked(std::string no = "") { return fiscalMark{true, no, "", "", "", ""}; }
fiscalMark reason(std::string r) { return fiscalMark{false, "", "", r, "", ""}; }

// An answer with only its heading filled, ready for the fill steps. Ticking starts in January
// 2026, so documents of January and February can be carried into March.
reconOut answer(std::string home, std::string month = "2026-03", std::string from = "2026-03-01") {
  reconOut o;
  o.Company = "Demo";
  o.HomeCur = home;
  o.Month = month;
  o.PeriodFrom = from;
  o.TrackFrom = "2026-01";
  return o;
}

// The first day of the period: documents dated before it can only be carried, and those from it on
// count in the figures.
const base::Civil kMarch{2026, 3, 1};

// Sorts documents by period, kind and currency. Home amounts are ten times the foreign ones in the
// list, so a figure taken from the wrong column shows at once.
TEST(VatRecon, SalesSortedByCurrencyWithCarriedInvoices) {
  reconStore st;
  // Marks are looked up by the normalised number, so the keys are in capitals and have no spaces
  // round them.
  st.Marks["INV2"] = ticked("F-2");
  st.Marks["OLD2"] = ticked();
  st.Returns["2026-03|USD"] = reconReturn{500, 77.5};
  std::vector<arap::SalesInv> docs = {
      sale("OLD1", "2026-02-28", 115, "ZWG"),          // before the period, not ticked: carried
      sale("OLD2", "2026-02-10", 115),                 // before the period, ticked: nowhere
      sale(" inv1 ", "2026-03-01", 2300, "ZAR", 230),  // the first day of the period
      sale("INV2", "2026-03-02", 1150, "usd", 115),
      sale("INV3", "2026-03-05", 460, "USD", 46),
      sale("INV4", "2026-03-06", 115, ""),  // home
      sale("CN1", "2026-03-07", -230, "USD", -23),
  };
  reconOut o = answer("ZWG");
  reconFill(o, docs, kMarch, st);

  // inv1, INV2, INV3 and INV4. The two February documents and the credit note stay out of the
  // list.
  ASSERT_EQ(o.Invoices.size(), 4u);
  ASSERT_EQ(o.Carried.size(), 1u);
  EXPECT_EQ(o.Carried[0].Doc.ID, "OLD1");
  EXPECT_EQ(o.Carried[0].Month, "2026-02");
  ASSERT_EQ(o.CreditNotes.size(), 1u);
  // The list keeps the order the documents came in, so INV2 stands second.
  EXPECT_TRUE(o.Invoices[1].Mark.Fiscalised);
  EXPECT_EQ(o.Invoices[1].Mark.No, "F-2");
  // Home totals: every invoice of the period at its home amount.
  EXPECT_DOUBLE_EQ(o.A, 2300 + 1150 + 460 + 115);
  // INV2 is the only ticked invoice of the period and counts here at its home amount of 1150, not
  // its 115 in USD.
  EXPECT_DOUBLE_EQ(o.B, 1150);
  EXPECT_DOUBLE_EQ(o.Diff, o.A - o.B);
  EXPECT_DOUBLE_EQ(o.Unfiscalised, o.A - o.B);
  EXPECT_FALSE(o.ReturnSaved);
  // With no return typed, the figures offered come from the invoices: 4025 in all, split into
  // sales and VAT that add back up to it.
  EXPECT_NEAR(o.Return.Sales + o.Return.VAT, o.A, 1e-9);

  // The home currency first, then by code; usd and USD are one group, named in capitals.
  ASSERT_EQ(o.ByCurrency.size(), 3u);
  EXPECT_EQ(o.ByCurrency[0].Cur, "ZWG");
  EXPECT_EQ(o.ByCurrency[1].Cur, "USD");
  EXPECT_EQ(o.ByCurrency[2].Cur, "ZAR");
  const reconCur& usd = o.ByCurrency[1];
  EXPECT_EQ(usd.Count, 2);
  // 115 of INV2, filed under usd, and 46 of INV3, filed under USD.
  EXPECT_DOUBLE_EQ(usd.A, 161);
  EXPECT_DOUBLE_EQ(usd.B, 115);
  EXPECT_DOUBLE_EQ(usd.Unfiscalised, 46);
  // The same two invoices in home currency: 1150 + 460.
  EXPECT_DOUBLE_EQ(usd.Home, 1610);
  EXPECT_DOUBLE_EQ(usd.CreditNotes, -23);
  EXPECT_TRUE(usd.ReturnSaved);
  EXPECT_DOUBLE_EQ(usd.Return.Sales, 500);
  // The return typed is 577.50 against 115 ticked, and the sales still reconcile: only the
  // unfiscalised invoices have to equal a - b.
  EXPECT_TRUE(usd.Reconciles);
  const reconCur& zwg = o.ByCurrency[0];
  // INV4 alone. OLD1 is in ZWG as well, but a carried invoice adds to no figure of the month.
  EXPECT_EQ(zwg.Count, 1);
  EXPECT_DOUBLE_EQ(zwg.A, 115);
  EXPECT_FALSE(zwg.ReturnSaved);
  // Nothing is typed for ZWG, so its 115 is split into 100 and 15.
  EXPECT_NEAR(zwg.Return.Sales, 100, 1e-9);
  EXPECT_NEAR(zwg.Return.VAT, 15, 1e-9);
}

// A recorded VAT amount is used as it is, without its sign. One that rounds to zero is worked back
// out of the total at the rate for the date: 115 at 15% gives 15.00 for 2025, and 115.50 at 15.5%
// gives 15.50 for 2026.
TEST(VatRecon, LostVAT) {
  struct Case {
    const char* date;
    double vat, total, want;
  } cases[] = {
      {"2025-12-31", 0, 115, 15.00},      {"2026-01-05", 0, 115.5, 15.50},     {"2026-01-05", 0, 1155, 155.00},
      {"2026-03-01", 13.04, 100, 13.04},  {"2026-03-01", -13.04, -100, 13.04}, {"2025-06-30", 0.004, -115, 15.00},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(lostVAT(c.date, c.vat, c.total), c.want) << c.date << " " << c.total;
}

// Follows credit notes and purchases through ticks, reasons and returns. What a reason does to the
// VAT depends on its place in pReasons(), so moving entries in that list changes what this test
// checks.
TEST(VatRecon, CreditNotesPurchasesAndVATNotClaimed) {
  const std::vector<std::string>& R = pReasons();
  reconStore st;
  st.Marks["CN1"] = ticked("FC-1");
  st.PMarks[pKey("Supp A", "P1")] = reason(R[0]);  // lost, VAT worked back
  st.PMarks[pKey("Supp B", "P2")] = reason(R[2]);  // lost, the VAT itself
  st.PMarks[pKey("Supp C", "P3")] = reason(R[1]);  // recoverable
  st.PMarks[pKey("Supp D", "P4")] = reason(R[9]);  // neither
  st.PMarks[pKey("Supp E", "PC1")] = ticked();     // supplier credit note in TaRMS
  st.PMarks[pKey("Supp F", "P6")] = fiscalMark{true, "", "", R[0], "", ""};  // ticked: nothing lost
  st.PMarks[pKey("Supp A", "OLDP")] = reason(R[0]);
  st.PMarks[pKey("Supp G", "OLDG")] = reason(R[4]);
  // 230 in all, equal to the one ticked credit note, so the credit-note return agrees; the
  // purchases return below is 1150 for the same purpose.
  st.Returns["2026-03|USD|CN"] = reconReturn{200, 30};
  st.Returns["2026-03|USD|P"] = reconReturn{1000, 150};
  std::vector<arap::SalesInv> docs = {
      sale("OLDCN", "2026-02-20", -46),  // carried credit note
      sale("INV1", "2026-03-02", 1150),
      sale("CN1", "2026-03-03", -230),
      sale("CN2", "2026-03-04", -115),
  };
  std::vector<arap::PurchInv> ps = {
      purch("OLDP", "Supp A", "2026-02-15", 231, 0),   // carried, lost 31.00 over the window only
      purch("OLDG", "Supp G", "2026-02-16", 115, 15),  // carried, recoverable: a row with zeros
      purch("P1", "Supp A", "2026-03-05", 115.5, 0),
      purch("P2", "Supp B", "2026-03-06", 100, 13.04),
      purch("P3", "Supp C", "2026-03-07", 115, 15),
      purch("P4", "Supp D", "2026-03-08", 50, 0),
      purch("PC1", "Supp E", "2026-03-09", -115, -15, "", true),
      purch("P5", "Supp H", "2026-03-10", 20, 0),  // no tick, no reason
      purch("P6", "Supp F", "2026-03-11", 1265, 165),
      purch("Z1", "Supp Z", "2026-03-12", 57.5, 7.5, "ZAR"),  // a currency found only on purchases
  };
  reconOut o = answer("USD");
  reconFill(o, docs, kMarch, st);
  // reconFill sets up the currency groups from the sales, then this step adds the credit-note and
  // purchase figures to the same answer, with a new group for ZAR, which no sale has.
  reconFillCNP(o, docs, ps, st, kMarch);

  ASSERT_EQ(o.ByCurrency.size(), 2u);
  const reconCur& u = o.ByCurrency[0];
  EXPECT_EQ(u.Cur, "USD");
  // c is 230 + 115 as positive amounts, and d is the ticked 230, which leaves 115 unfiscalised.
  // The carried OLDCN of 46 is in none of them.
  EXPECT_DOUBLE_EQ(u.CNC, 345);
  EXPECT_DOUBLE_EQ(u.CND, 230);
  EXPECT_DOUBLE_EQ(u.CNUnfisc, 115);
  EXPECT_DOUBLE_EQ(u.CNDiff, 115);
  EXPECT_TRUE(u.CNReturnSaved);
  // 200 + 30 on the return, less d of 230.
  EXPECT_DOUBLE_EQ(u.CNReturnDiff, 0);
  EXPECT_TRUE(u.CNReconciles);
  ASSERT_EQ(o.CarriedCN.size(), 1u);
  EXPECT_EQ(o.CarriedCN[0].Doc.ID, "OLDCN");

  // f comes to 1550.50, with the supplier credit note taking 115 off. The ticked ones give g,
  // 1150, and the difference of 400.50 is what is not ticked.
  EXPECT_DOUBLE_EQ(u.PF, 115.5 + 100 + 115 + 50 - 115 + 20 + 1265);
  EXPECT_DOUBLE_EQ(u.PG, 1265 - 115);
  EXPECT_DOUBLE_EQ(u.PUnticked, 115.5 + 100 + 115 + 50 + 20);
  // Only P5 has neither tick nor reason. P4's reason counts as an answer even though it makes its
  // VAT neither lost nor recoverable.
  EXPECT_EQ(u.PNoReason, 1);
  EXPECT_FALSE(u.PReconciles) << "P5 has no reason";
  EXPECT_NEAR(u.PReturnDiff, 0, 1e-9) << "h 1150 against g 1150";
  // P1 has no VAT recorded, so 15.50 is worked back out of 115.50; P2 gives its own 13.04. P6 has
  // a losing reason as well but is ticked, so it adds nothing.
  EXPECT_NEAR(u.Lost, 15.50 + 13.04, 1e-9);
  // P3 alone: the carried OLDG is recoverable too, but belongs to an earlier month.
  EXPECT_DOUBLE_EQ(u.Recover, 15);
  // Adds the carried OLDP to the month's loss: 231 at 15.5% holds 31.00 of VAT.
  EXPECT_NEAR(u.Lost12, 15.50 + 13.04 + 31.00, 1e-9);

  const reconCur& z = o.ByCurrency[1];
  EXPECT_EQ(z.Cur, "ZAR");
  EXPECT_EQ(z.Count, 0);
  // With no sales and no credit notes in ZAR there is nothing to agree, so it does not count as
  // reconciled.
  EXPECT_FALSE(z.Reconciles);
  EXPECT_DOUBLE_EQ(z.PF, 57.5);

  // Gathered by document number, so the checks do not depend on the order of the purchases.
  std::map<std::string, double> lost;
  for (const reconPInv& p : o.Purchases) lost[p.Doc.ID] = p.Lost;
  EXPECT_DOUBLE_EQ(lost["P1"], 15.50);
  EXPECT_DOUBLE_EQ(lost["P2"], 13.04);
  EXPECT_DOUBLE_EQ(lost["P3"], 0);
  EXPECT_DOUBLE_EQ(lost["P4"], 0);
  EXPECT_DOUBLE_EQ(lost["P6"], 0);
  ASSERT_EQ(o.CarriedP.size(), 2u);
  EXPECT_EQ(o.CarriedP[0].Doc.ID, "OLDP");
  EXPECT_DOUBLE_EQ(o.CarriedP[0].Lost, 31.00);

  // Rows by the VAT lost over the window, largest first, then by supplier.
  ASSERT_EQ(o.LostBy.size(), 4u);
  // Supp A joins P1 of this month and the carried OLDP: the count and Lost take P1 alone, and
  // Lost12 is 15.50 + 31.00.
  EXPECT_EQ(o.LostBy[0].Supplier, "Supp A");
  EXPECT_EQ(o.LostBy[0].Count, 1);
  EXPECT_DOUBLE_EQ(o.LostBy[0].Lost, 15.50);
  EXPECT_DOUBLE_EQ(o.LostBy[0].Lost12, 46.50);
  EXPECT_EQ(o.LostBy[1].Supplier, "Supp B");
  // Supp C and Supp G both lost nothing, so the supplier name decides their order.
  EXPECT_EQ(o.LostBy[2].Supplier, "Supp C");
  EXPECT_DOUBLE_EQ(o.LostBy[2].Recover, 15);
  EXPECT_EQ(o.LostBy[3].Supplier, "Supp G");
  // Supp G has only a carried purchase, so it gets a row with no count for this month. Supp D and
  // Supp H have no row, since their purchases are neither lost nor recoverable.
  EXPECT_EQ(o.LostBy[3].Count, 0);
  EXPECT_FALSE(o.LostBy[3].ThisMonth);
  EXPECT_EQ(o.CNReasons.size(), 8u);
  EXPECT_EQ(o.PReasons.size(), 10u);
}

// How the month ticking starts in is chosen: a valid new month in the request is taken, and
// otherwise an earlier period moves the stored month back.
TEST(VatRecon, TrackFromOfARequest) {
  // Two cases differ only slightly. An invalid month is dropped and also stops the move back, so
  // 2026-03 stays for a January run; sending the month already stored counts as sending none, so
  // January moves it back.
  struct Case {
    const char* stored;
    const char* sent;
    base::Civil F;
    const char* want;
    bool changed;
  } cases[] = {
      {"", "", {2026, 3, 1}, "2026-03", true},                 // first run
      {"2026-03", "", {2026, 1, 1}, "2026-01", true},          // an earlier period moves it back
      {"2026-03", "", {2026, 4, 1}, "2026-03", false},
      {"2026-03", "2025-01", {2026, 3, 1}, "2025-01", true},
      {"2026-03", "2025-13", {2026, 1, 1}, "2026-03", false},  // not a month: kept, not moved back
      {"2026-03", "2026-05", {2026, 1, 1}, "2026-05", true},   // the request's own month wins
      {"2026-03", "2026-03", {2026, 1, 1}, "2026-01", true},
  };
  for (const Case& c : cases) {
    reconStore st;
    st.TrackFrom = c.stored;
    reconReq q;
    q.TrackFrom = c.sent;
    auto got = applyRecon(st, q, c.F, plan::MonthKey(c.F), "ANNA", "2026-04-01 10:00");
    ASSERT_TRUE(got);
    EXPECT_EQ(st.TrackFrom, c.want) << c.stored << " " << c.sent;
    // The result says whether the record changed, which is what tells a caller that there is
    // something to save.
    EXPECT_EQ(*got, c.changed) << c.stored << " " << c.sent;
  }
}

// One record goes through the whole test, and each step starts from what the earlier ones left in
// it. The lock at the end depends on the sales mark set further up.
TEST(VatRecon, TicksReturnsAndFinishMarks) {
  reconStore st;
  st.TrackFrom = "2026-01";
  st.Marks["INV1"] = fiscalMark{true, "F1", "2026-03-04", "", "BEN", "2026-03-05 09:00"};
  st.Marks["INV2"] = fiscalMark{false, "", "", "late", "BEN", "2026-03-05 09:00"};
  reconReq q;
  q.Marks = {{" inv1 ", fiscalMark{true, " F1 ", "2026-03-04", "", "X", "Y"}},  // the same: keeps BEN
             {"INV2", fiscalMark{}},                                           // cleared: removed
             {"  ", ticked()},                                                 // no key
             {"INV3", fiscalMark{true, "", "", "", "X", "Y"}}};
  // The first two keys are empty once tidied and are dropped. The third is trimmed at its ends and
  // put in capitals, but the spaces beside the bar stay part of the key.
  q.PMarks = {{"|", ticked()}, {"   ", ticked()}, {" supp a | p1 ", reason("Other")}};
  q.Return = reconReturn{1000, 155};
  q.Currency = "usd";
  q.Section = "cn";
  auto got = applyRecon(st, q, kMarch, "2026-03", "ANNA", "2026-04-01 10:00");
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);
  // Marks are compared after trimming and without who and when, so sending the same tick again
  // does not put it under another name.
  EXPECT_EQ(st.Marks["INV1"].By, "BEN");
  // A mark with no tick, number, date or reason means cleared, and since nothing else holds this
  // one its entry goes.
  EXPECT_EQ(st.Marks.count("INV2"), 0u);
  EXPECT_EQ(st.Marks.count(""), 0u);
  EXPECT_EQ(st.Marks["INV3"].By, "ANNA") << "who and when come from the server, not the page";
  EXPECT_EQ(st.Marks["INV3"].At, "2026-04-01 10:00");
  ASSERT_EQ(st.PMarks.size(), 1u);
  EXPECT_EQ(st.PMarks.begin()->first, "SUPP A | P1");
  // The currency and section were sent in small letters and are stored in capitals.
  EXPECT_EQ(st.Returns.count("2026-03|USD|CN"), 1u);

  // The same tick again changes nothing; without a currency the section is ignored.
  reconReq again;
  again.Marks = {{"INV1", fiscalMark{true, "F1", "2026-03-04", "", "", ""}}};
  // The later time does not count as a difference, or each repeated request would cause another
  // save.
  EXPECT_FALSE(*applyRecon(st, again, kMarch, "2026-03", "ANNA", "later"));
  reconReq ret;
  ret.Return = reconReturn{1, 2};
  ret.Section = "P";
  ASSERT_TRUE(applyRecon(st, ret, kMarch, "2026-03", "ANNA", "later"));
  // The key is the bare period, although the section said P: a section only has meaning within a
  // currency.
  EXPECT_EQ(st.Returns.count("2026-03"), 1u);

  // Finish marks: only while the reconciliation agrees; reopening what was never finished is fine.
  reconOut o = answer("USD");
  // The three flags are set by hand so that each tab can be tested by itself: sales and purchases
  // agree, credit notes do not.
  reconCur usd;
  usd.Cur = "USD";
  usd.Reconciles = true;
  usd.CNReconciles = false;
  usd.PReconciles = true;
  o.ByCurrency = {usd};
  // Takes the period and the agreement flags from the answer and writes the mark into the record;
  // currency and tab may come in small letters.
  EXPECT_TRUE(applyFinish(st, o, reconFinish{"usd", true, ""}, "JDOE", "2026-04-08 14:05"));
  EXPECT_EQ(st.Finished["2026-03|USD"].By, "JDOE");
  EXPECT_TRUE(applyFinish(st, o, reconFinish{"USD", true, "p"}, "JDOE", "2026-04-08 14:05"));
  EXPECT_EQ(st.Finished.count("2026-03|USD|P"), 1u);
  auto cn = applyFinish(st, o, reconFinish{"USD", true, "CN"}, "JDOE", "t");
  ASSERT_FALSE(cn);
  EXPECT_EQ(cn.error().text(),
            "The USD credit notes do not agree yet: the unfiscalised credit notes must equal c - d, and the credit "
            "notes on the return must equal the fiscalised ones");
  auto zwg = applyFinish(st, o, reconFinish{" zwg ", true, ""}, "JDOE", "t");
  ASSERT_FALSE(zwg);
  EXPECT_EQ(zwg.error().text(), "there are no ZWG invoices in this period");
  // Reopening does not ask whether the figures agree, otherwise a reconciliation that stopped
  // agreeing could not be opened again.
  EXPECT_TRUE(applyFinish(st, o, reconFinish{"USD", false, "CN"}, "JDOE", "t"));
  EXPECT_TRUE(applyFinish(st, o, reconFinish{"USD", false, "P"}, "JDOE", "t"));
  EXPECT_EQ(st.Finished.count("2026-03|USD|P"), 0u);
  // The sales mark set above stays in the record; these flags only decide whether a new mark is
  // accepted.
  o.ByCurrency[0].Reconciles = false;
  o.ByCurrency[0].PReconciles = false;
  EXPECT_EQ(applyFinish(st, o, reconFinish{"USD", true, ""}, "J", "t").error().text(),
            "The USD reconciliation does not agree yet: the unfiscalised USD invoices must equal a - b before it can "
            "be marked finished");
  EXPECT_FALSE(applyFinish(st, o, reconFinish{"USD", true, "X"}, "J", "t")) << "another tab is the sales one, checked";
  EXPECT_EQ(applyFinish(st, o, reconFinish{"USD", true, "P"}, "J", "t").error().text(),
            "The USD purchases do not agree yet: every purchase not in TaRMS needs a reason, and the purchases on the "
            "return must equal the ticked ones");

  // While anything is finished the opening items cannot change.
  reconReq op;
  // An empty list that was sent is different from no list at all: it would remove the opening
  // items, so it has to be refused. The lock comes from the sales mark, the only one not reopened.
  op.Opening = std::vector<openItem>{};
  auto locked = applyRecon(st, op, kMarch, "2026-03", "ANNA", "t");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text(),
            "The opening items are locked because a reconciliation has been marked finished. Reopen it first to change "
            "them");
}

// An opening item as a user would type it; the id, VAT, currency and reason stay empty unless a
// test sets them.
openItem item(std::string kind, std::string doc, std::string date, double amount, std::string party = "Acme") {
  openItem o;
  o.Kind = kind;
  o.Doc = doc;
  o.Date = date;
  o.Amount = amount;
  o.Party = party;
  return o;
}

// The record keeps its ticks in one part per document month: a save writes the months it changes,
// an earlier version's record (ticks inside it) is still read, and its ticks move out once.
TEST(VatRecon, TicksStoredByMonthBesideTheRecord) {
  const std::string db = "paldbDemo", main = "VATRECON.PALDBDEMO";
  // Tells the month of a document from its key, with an empty string when it is not known. It is a
  // std::function so that it can be replaced halfway through the test, and apply, which holds it
  // by reference, then uses the new one.
  std::function<std::string(bool, const std::string&)> month = [](bool purchase, const std::string& key) -> std::string {
    if (purchase) return key == "SUPP|P1" ? "2026-02" : "";
    return key == "INV1" || key == "OLD1" ? "2026-02" : key == "INV9" ? "2026-03" : "";
  };
  // One whole save: read the record, change its combined view, work out which settings differ and
  // lay those in. It returns the writes, so the checks can see which parts were touched.
  auto apply = [&](std::map<std::string, std::string>& settings, const reconReq& q) {
    reconStored old = readRecon(settings, db).value();
    reconStore view = old.view();
    EXPECT_TRUE(applyRecon(view, q, kMarch, "2026-03", "ANNA", "2026-04-01 10:00"));
    settingWrites w = reconWrites(settings, old, view, db, month, "2026-03");
    for (const auto& [k, v] : w) settings[k] = v;
    return w;
  };
  // Keeps the order of the writes, which is part of what is checked.
  auto keys = [](const settingWrites& w) {
    std::vector<std::string> out;
    for (const auto& [k, _] : w) out.push_back(k);
    return out;
  };

  // A record of an earlier version: every tick inside it, with a key of another company beside.
  std::map<std::string, std::string> settings = {
      {main, R"({"trackFrom":"2026-01","marks":{"OLD1":{"fiscalised":true,"no":"F0"},"OLD2":{"fiscalised":true}},)"
             R"("returns":{},"pmarks":{"SUPP|P0":{"fiscalised":true}}})"},
      {"VATRECON.PALDBDEMO2", R"({"trackFrom":"2020-01","marks":{"X":{"fiscalised":true}},"returns":{}})"}};
  reconStore before = readRecon(settings, db).value().view();
  // OLD1 and OLD2 only. The other company's key begins with this company's key, so reading by
  // prefix alone would bring in X as well.
  EXPECT_EQ(before.Marks.size(), 2u);
  EXPECT_TRUE(before.PMarks.contains("SUPP|P0"));

  // The first save moves the old ticks to "earlier" before the record drops them; the new tick
  // goes to its document's month, and clearing an old tick keeps it cleared there.
  reconReq q;
  // INV1 is new, and the empty mark clears OLD1, which so far is ticked inside the main record.
  q.Marks = {{"INV1", ticked("F1")}, {"OLD1", fiscalMark{}}};
  settingWrites w = apply(settings, q);
  // The main record is written last: if the save stopped halfway, the old ticks would still be
  // inside it and not lost.
  EXPECT_EQ(keys(w), (std::vector<std::string>{main + "|2026-02", main + "|earlier", main}));
  EXPECT_EQ(settings[main], R"({"trackFrom":"2026-01","marks":{},"returns":{}})");
  // OLD1 is still ticked in this part. The month part holds it as not fiscalised, and that
  // overrides the older tick when the view is put together.
  EXPECT_EQ(settings[main + "|earlier"],
            R"({"marks":{"OLD1":{"fiscalised":true,"no":"F0"},"OLD2":{"fiscalised":true}},"pmarks":{"SUPP|P0":{"fiscalised":true}}})");
  reconStore after = readRecon(settings, db).value().view();
  EXPECT_FALSE(after.Marks.contains("OLD1"));
  EXPECT_TRUE(after.Marks.contains("OLD2"));
  EXPECT_EQ(after.Marks["INV1"].No, "F1");
  EXPECT_EQ(after.Marks["INV1"].By, "ANNA");
  EXPECT_TRUE(after.PMarks.contains("SUPP|P0"));

  // A March tick writes March alone; the same tick again writes nothing.
  std::string feb = settings[main + "|2026-02"], earlier = settings[main + "|earlier"];
  reconReq march;
  march.Marks = {{"INV9", ticked()}};
  EXPECT_EQ(keys(apply(settings, march)), (std::vector<std::string>{main + "|2026-03"}));
  EXPECT_TRUE(apply(settings, march).empty());
  EXPECT_EQ(settings[main + "|2026-02"], feb);
  EXPECT_EQ(settings[main + "|earlier"], earlier);

  // A tick of a document whose month is not known stays in the part it is in; one in no part
  // goes to the period's month; a cleared tick leaves its part.
  reconReq moved;
  moved.Marks = {{"INV9", ticked("F9")}, {"NEW", ticked()}, {"INV1", fiscalMark{}}};
  // Copied before month is replaced: the new function calls this copy, whereas calling month
  // itself by reference would never come to an end.
  auto month2 = month;
  month = [&](bool purchase, const std::string& key) { return key == "INV9" ? std::string() : month2(purchase, key); };
  w = apply(settings, moved);
  // INV1 leaves the February part. INV9 stays in March, where it already was, and NEW goes there
  // because March is the period.
  EXPECT_EQ(keys(w), (std::vector<std::string>{main + "|2026-02", main + "|2026-03"}));
  // The false mark for OLD1 has to stay while the earlier part still holds its tick; dropping it
  // would bring the tick back. INV1 is in no other part, so it is simply removed.
  EXPECT_EQ(settings[main + "|2026-02"], R"({"marks":{"OLD1":{"fiscalised":false}}})");
  reconStore last = readRecon(settings, db).value().view();
  EXPECT_EQ(last.Marks["INV9"].No, "F9");
  EXPECT_TRUE(last.Marks.contains("NEW"));
  EXPECT_FALSE(last.Marks.contains("INV1"));

  // A part that is not JSON of ticks is an error, never read as none.
  settings[main + "|2026-04"] = "{\"marks\": 7}";
  auto bad = readRecon(settings, db);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("the stored VAT reconciliation ticks of 2026-04 cannot be read"))
      << bad.error().text();
}

// Each case breaks one rule and expects the message for that item, counted from 1. An amount of
// 0.004 counts as none, and the last case repeats an item in different letter case and spacing.
TEST(VatRecon, OpeningItemsChecked) {
  struct Case {
    std::vector<openItem> items;
    const char* want;
  } cases[] = {
      {{item("X", "1", "2026-01-01", 5)}, "opening item 1: choose sales invoice, credit note or purchase"},
      {{item("S", " ", "2026-01-01", 5)}, "opening item 1: type the document number"},
      {{item("S", "D1", "2026-02-30", 5)}, "opening item 1 (D1): type the document date"},
      {{item("S", "D1", "2026-02-28", 5), item("S", "D2", "2026-03-01", 5)},
       "opening item 2 (D2): its date must be before 2026-03, when ticking starts; a later document is read from "
       "Klipboard"},
      {{item("S", "D1", "2026-02-28", 0.004)}, "opening item 1 (D1): type the amount"},
      {{item("S", "D1", "2026-02-28", 5, " ")}, "opening item 1 (D1): type the customer or supplier"},
      {{item("S", "inv 1", "2026-02-01", 5, "Acme"), item("s", "INV 1", "2026-02-02", 5, " ACME ")},
       "opening item 2: INV 1 is listed twice"},
  };
  for (const Case& c : cases) {
    auto got = checkOpening(c.items, "2026-03", "");
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().text(), c.want);
  }
  // The same number and party as the sales invoice beside it are allowed, because the kind is part
  // of the id.
  openItem cn = item("cn ", "INV 1", "2026-02-01", -115);
  cn.VAT = -15;
  cn.Currency = " zar ";
  auto ok = checkOpening({item("S", "INV 1", "2026-02-01", 5), cn}, "2026-03", "");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ((*ok)[1].Kind, "CN");
  EXPECT_EQ((*ok)[1].Currency, "ZAR");
  EXPECT_EQ((*ok)[1].ID, "CN|ACME|INV 1");
  EXPECT_EQ((*ok)[1].Amount, -115) << "kept as typed";
  // A blank currency is kept blank; it is read as the home currency only when the item is used.
  EXPECT_EQ((*ok)[0].Currency, "");
}

// Opening items join the carried lists of their kind until they are ticked, but add to no
// currency's figures.
TEST(VatRecon, OpeningItemsStandInTheCarriedLists) {
  reconStore st;
  // The amount is negative on purpose: the kind decides what the item is, so it is carried as an
  // invoice of 115 and not as a credit note.
  openItem s = item("S", "S1", "2025-11-30", -115);
  s.Reason = "Fiscal device offline or faulty";
  openItem done = item("S", "S2", "2025-11-01", 50);
  openItem p = item("P", "P1", "2025-06-30", 115, "Supp");
  p.Reason = "Supplier is not VAT registered";
  openItem cn = item("CN", "C1", "2025-12-01", 23);
  st.Opening = {s, done, p, cn};
  // Ticks of opening items are stored under the number with the suffix, in capitals, which keeps
  // them apart from a document of the same number.
  st.Marks["S2 (OPENING)"] = ticked();
  // One finish mark for any currency is enough to lock the opening items.
  st.Finished["2026-01|USD"] = reconDone{"A", "B"};
  reconOut o = answer("USD");
  addOpening(o, st);
  EXPECT_EQ(o.Opening.size(), 4u) << "a ticked item stays in the list";
  EXPECT_TRUE(o.OpeningLocked);
  ASSERT_EQ(o.Carried.size(), 1u);
  EXPECT_EQ(o.Carried[0].Doc.ID, "S1 (opening)");
  EXPECT_TRUE(o.Carried[0].Opening);
  EXPECT_EQ(o.Carried[0].Doc.Total, 115);
  EXPECT_EQ(o.Carried[0].Mark.Reason, "Fiscal device offline or faulty");
  EXPECT_EQ(std::get<0>(o.Carried[0].Doc.OwnCurrency("USD")), "USD") << "no currency: the home currency";
  ASSERT_EQ(o.CarriedCN.size(), 1u);
  EXPECT_TRUE(o.CarriedCN[0].Doc.CreditNote);
  ASSERT_EQ(o.CarriedP.size(), 1u);
  EXPECT_EQ(o.CarriedP[0].Key, "SUPP|P1 (OPENING)");
  // No VAT was typed, so it is worked back from the 115 at the 15% of the item's date in 2025.
  EXPECT_DOUBLE_EQ(o.CarriedP[0].Lost, 15.00);
  EXPECT_TRUE(o.ByCurrency.empty()) << "opening items count in no figure";
}

std::vector<std::string> titles(const std::vector<export_::Table>& ts) {
  std::vector<std::string> out;
  for (const export_::Table& t : ts) out.push_back(t.Title);
  return out;
}

// Gives null when there is no such title, so callers check it before use; the pointer is good only
// as long as the list of tables is.
const export_::Table* find(const std::vector<export_::Table>& ts, std::string_view title) {
  for (const export_::Table& t : ts)
    if (t.Title == title) return &t;
  return nullptr;
}

// Gives a cell as a reader sees it: text as it is, an amount with two decimals and an empty cell
// as an empty string.
std::string text(const export_::Cell& c) {
  if (c.text()) return *c.text();
  if (c.amount()) return fmt::format("{:.2f}", *c.amount());
  return "";
}

TEST(VatRecon, PeriodLabels) {
  // A period that starts in an earlier month names both months but only the year of the last one,
  // so December 2025 to January 2026 reads December - January 2026.
  struct Case {
    const char* month;
    const char* from;
    const char* want;
  } cases[] = {{"2026-03", "2026-03-01", "March 2026"},
               {"2026-03", "2026-02-01", "February - March 2026"},
               {"2026-01", "2025-12-01", "December - January 2026"}};
  for (const Case& c : cases) EXPECT_EQ(periodLabel(answer("USD", c.month, c.from)), c.want);
}

// With only the home currency the tables use the plain titles and no return table of a single
// currency is made. Rows are checked by position, so adding a row to a table moves the numbers
// used here.
TEST(VatRecon, TablesOfAOneCurrencyAnswer) {
  reconStore st;
  st.Returns["2026-03|ZWG|CN"] = reconReturn{200, 30};
  st.Marks["INV1"] = ticked("F1");
  reconOut o = answer("ZWG");
  std::vector<arap::SalesInv> docs = {sale("INV1", "2026-03-02", 1150), sale("INV2", "2026-03-03", 230),
                                      sale("OLD", "2026-02-01", 115), sale("CN1", "2026-03-04", -230)};
  reconFill(o, docs, kMarch, st);
  // The empty list stands for a company with no supplier invoices, which leaves out the purchase
  // tables.
  reconFillCNP(o, docs, {}, st, kMarch);
  o.Notes = {"Invoices more than twelve months before this month are not carried forward."};
  auto ts = reconTables(o);
  EXPECT_EQ(titles(ts), (std::vector<std::string>{"VAT reconciliation - Demo - March 2026", "Unfiscalised invoices",
                                                   "Sales invoices - March 2026", "ZWG credit notes - Demo - March 2026",
                                                   "Unfiscalised ZWG credit notes",
                                                   "VAT return reconciliation - Demo - March 2026"}))
      << "no purchase tables without supplier invoices, no unclaimed-VAT table without lost VAT";
  EXPECT_TRUE(ts[0].TotalsAsValues);
  EXPECT_EQ(text(ts[0].Rows[2][0]), "Sales invoices journal (a)");
  // 1150 + 230. The credit note and the carried invoice are not in the journal figure.
  EXPECT_EQ(text(ts[0].Rows[2][1]), "1380.00");
  EXPECT_EQ(ts[1].Rows.size(), 2u) << "INV2 of the period and the carried OLD";
  // A category note that ends with its own full stop is not given a second one.
  for (const char* note : {"VAT category not set: treated as monthly. Choose the company's category.",
                           "Category C: monthly"}) {
    // Works on a copy, so the changed note and dates do not reach the tables already built or the
    // checks after the loop.
    reconOut c = o;
    c.CategoryNote = note;
    c.ReturnDue = "2026-04-25";
    c.PaymentDue = "2026-04-25";
    const std::string line = reconTables(c)[0].Subtitle.back();
    EXPECT_EQ(line.find(".."), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(". Return due 2026-04-25, payment due 2026-04-25.")) << line;
  }
  EXPECT_TRUE(ts[1].Landscape);
  ASSERT_TRUE(ts[2].Totals);
  // The sixth column of the totals row must agree with figure a of the first table.
  EXPECT_EQ(text((*ts[2].Totals)[5]), "1380.00");
  EXPECT_EQ(text(ts[3].Rows[6][1]), "230.00") << "e typed as 200 and 30";
  EXPECT_EQ(text(ts[3].Rows[7][1]), "230.00") << "e - d with nothing fiscalised";
  // The answer's own notes come first and the meaning of fiscalised is added after them, on the
  // last table only.
  const auto& notes = ts.back().Notes;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "Invoices more than twelve months before this month are not carried forward.");
  EXPECT_TRUE(notes[1].starts_with("Fiscalised means ticked in VORA Lumeo by the company"));

  // Nothing typed for the credit notes: e reads not entered and e - d is -d.
  st.Returns.clear();
  st.Marks["CN1"] = ticked();
  // A new answer is filled from the changed record, so nothing from the first filling is mixed in.
  reconOut o2 = answer("ZWG");
  reconFill(o2, docs, kMarch, st);
  reconFillCNP(o2, docs, {}, st, kMarch);
  auto ts2 = reconTables(o2);
  const export_::Table* cn = find(ts2, "ZWG credit notes - Demo - March 2026");
  ASSERT_TRUE(cn);
  EXPECT_EQ(text(cn->Rows[6][1]), "not entered");
  // CN1 is now ticked, so d is 230, and with no return typed the difference is 0 - 230.
  EXPECT_EQ(text(cn->Rows[7][1]), "-230.00");
}

// The home currency has no documents here, so USD is the only group, and being foreign it still
// gets the multi-currency set of tables.
TEST(VatRecon, TablesOfAMultiCurrencyAnswer) {
  reconStore st;
  st.Returns["2026-03|USD"] = reconReturn{10000, 1550};
  st.Returns["2026-03|USD|CN"] = reconReturn{1000, 155};
  st.Returns["2026-03|USD|P"] = reconReturn{4000, 620};
  st.PMarks[pKey("S", "P1")] = reason("Supplier is not VAT registered");
  reconOut o = answer("ZWG");
  std::vector<arap::SalesInv> docs = {sale("INV1", "2026-03-02", 11500, "USD", 115),
                                      sale("OLDZAR", "2026-02-02", 11500, "ZAR", 115)};
  std::vector<arap::PurchInv> ps = {purch("P1", "S", "2026-03-03", 115.5, 0, "USD")};
  reconFill(o, docs, kMarch, st);
  reconFillCNP(o, docs, ps, st, kMarch);
  // The finish mark is put straight into the answer, because this test is about how the tables
  // show it and not about how it is stored.
  o.ByCurrency[0].FinishedBy = "JDOE";
  o.ByCurrency[0].FinishedAt = "2026-04-08 14:05";
  auto ts = reconTables(o);
  EXPECT_EQ(titles(ts),
            (std::vector<std::string>{"USD return - Demo - March 2026", "Unfiscalised USD invoices",
                                      "Final reconciliation - both currencies", "Unfiscalised invoices",
                                      "Sales invoices - March 2026", "USD purchases - Demo - March 2026",
                                      "USD purchases not in TaRMS", "Input VAT not claimed",
                                      "VAT return reconciliation - Demo - March 2026"}))
      << "the carried ZAR invoice brings no ZAR tables";
  EXPECT_EQ(text(ts[0].Rows[8][1]), "By JDOE on 2026-04-08 14:05");
  const export_::Table* v = find(ts, "VAT return reconciliation - Demo - March 2026");
  ASSERT_TRUE(v);
  // One column for each currency with figures in the month: ZWG has no documents and ZAR only a
  // carried one, so USD stands alone.
  EXPECT_EQ(v->Headers, (std::vector<std::string>{"", "USD"}));
  // The VAT of the three returns together: 1550 on sales less 155 on credit notes less 620 on
  // purchases.
  EXPECT_EQ(text(v->Rows[10][1]), "775.00");
  EXPECT_EQ(text(v->Rows[11][1]), "15.50") << "15.5% worked back out of 115.50";
  const export_::Table* l = find(ts, "Input VAT not claimed");
  ASSERT_TRUE(l);
  // The last column covers the time since ticking began, so its heading takes the month from the
  // answer's TrackFrom.
  EXPECT_EQ(l->Headers.back(), "Since 2026-01");
}

}  // namespace
}  // namespace lumeo::server
