// The monthly VAT reconciliation over HTTP against the stand-in SQL Server with the sample companies
// (hosted mode, the settings file as the store): a sample month's sales, credit notes and supplier
// invoices against a query of the test's own over the raw document tables, ticks, return figures
// and finish marks stored and read back, documents carried into the next month, the exports read
// back by pdftotext and openpyxl, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/money.h"
#include "base/strings.h"
#include "harness.h"
#include "platform/platform.h"
#include "server/vatrecon.h"
#include "support/hosted_sample.h"
#include "support/sqlstandin.h"
#include "sample_session.h"
#include "support/run_command.h"

namespace lumeo::server {
namespace {

namespace fs = std::filesystem;

ApiAnswer post(const Served& s, const std::string& route, const Json& body) { return CallApi(s, route, &body, 300); }
// Amounts are compared as text rounded to two decimals, so sums of doubles added in a different
// order still match when they agree to the cent.
std::string cents(double v) { return base::Decimal::FromDouble(v).ToString(2); }
std::string cents(const Json& v) { return cents(v.get<double>()); }

// Home currency ZIG, USD and ZAR in use; February 2026 holds a credit note and a supplier credit note.
constexpr const char* kDB = "paldbDEMO2";
// Must stay in capitals: the oracle upper-cases a document's currency before comparing it with
// this.
constexpr const char* kHome = "ZIG";

// What the month's documents must give, worked out from the raw rows of the document tables.
struct Want {
  // count holds sales invoices only, with sales credit notes apart in cns; purchases counts
  // supplier invoices and supplier credit notes together.
  int count = 0, cns = 0, purchases = 0;
  // a is in the currency's own amounts and home is the same invoices in home currency. creditNotes
  // keeps the signs, cnC adds sizes only, and pF is purchases less supplier credit notes.
  double a = 0, home = 0, creditNotes = 0, cnC = 0, pF = 0;
};

// Adds up the raw rows by currency without using the server's own code, so an error there cannot
// hide in the expected figures. The range takes from and leaves out to, which keeps documents of
// the last day that carry a time of day.
std::map<std::string, Want> oracle(kdb::Client& c, const std::string& from, const std::string& to) {
  std::map<std::string, Want> out;
  // Picks the currency and amount a document counts under. A blank or home currency gives the home
  // total; another currency gives its own total, or the home total under that currency's code when
  // the row has no own-currency amounts.
  auto own = [](std::string cur, double total, double curTotal, bool noOwn) {
    cur = base::ToUpper(base::Trim(cur));
    if (cur.empty() || cur == kHome) return std::pair{std::string(kHome), total};
    return std::pair{cur, noOwn ? total : curTotal};
  };
  // The reads below go by position, so the column order matters: 0 currency, 1 reason code, 2 home
  // total, 3 to 5 the own-currency total, subtotal and VAT.
  auto sales = c.M.Query(testsupport::SampleCtx(),
                         "SELECT strCurrency, strCNReasonCode, decTotal, decTotalF, decSubTotalF, decVATF FROM "
                         "paldbDEMO2.dbo.tblInvoiceDoc WHERE dteJournalDate >= @p1 AND dteJournalDate < @p2",
                         from, to);
  EXPECT_TRUE(sales) << sales.error().text();
  // The failure is already recorded; the partly filled map goes back because this function returns
  // a value and cannot use a fatal ASSERT.
  if (!sales) return out;
  for (size_t i = 0; i < sales->size(); ++i) {
    const kdb::Row& r = (*sales)[i];
    double total = r.GetOr<double>(2, 0), totalF = r.GetOr<double>(3, 0);
    // All three own-currency amounts must be zero before the home total stands in. A zero total
    // beside a non-zero subtotal or VAT is taken as a real zero.
    bool noOwn = totalF == 0 && r.GetOr<double>(4, 0) == 0 && r.GetOr<double>(5, 0) == 0;
    auto [cur, amount] = own(r.GetOr<std::string>(0, ""), total, totalF, noOwn);
    bool cn = !base::Trim(r.GetOr<std::string>(1, "")).empty() || total < 0;
    // Looking the currency up creates its entry, so a currency with nothing but credit notes is
    // still expected in the answer, with a count of 0.
    Want& w = out[cur];
    if (cn) {
      w.cns++;
      w.creditNotes += amount;
      // A credit note of -230 takes 230 off creditNotes but adds 230 to cnC, the positive figure
      // that ticked credit notes are set against.
      w.cnC += std::fabs(amount);
    } else {
      w.count++;
      w.a += amount;
      w.home += total;
    }
  }
  auto purch = c.M.Query(testsupport::SampleCtx(),
                         "SELECT strCurrency, strCNReasonCode, decTotal, decTotalF, decSubTotalF, decVATF FROM "
                         "paldbDEMO2.dbo.tblPurchaseDoc WHERE dteJournalDate >= @p1 AND dteJournalDate < @p2",
                         from, to);
  EXPECT_TRUE(purch) << purch.error().text();
  if (!purch) return out;
  for (size_t i = 0; i < purch->size(); ++i) {
    const kdb::Row& r = (*purch)[i];
    double total = r.GetOr<double>(2, 0), totalF = r.GetOr<double>(3, 0);
    bool noOwn = totalF == 0 && r.GetOr<double>(4, 0) == 0 && r.GetOr<double>(5, 0) == 0;
    auto [cur, amount] = own(r.GetOr<std::string>(0, ""), total, totalF, noOwn);
    bool cn = !base::Trim(r.GetOr<std::string>(1, "")).empty() || total < 0;
    // This can create an entry too: a currency found only on purchases has no sales and no credit
    // notes, which is why it is later expected not to reconcile.
    out[cur].purchases++;
    // The sign comes from the kind of document and not from the stored amount: a supplier credit
    // note stored as 115 with a reason code still takes 115 off.
    out[cur].pF += cn ? -std::fabs(amount) : std::fabs(amount);
  }
  return out;
}

// Finds a currency's figures by its exact code in capitals, or null. The pointer leads into the
// answer passed in, so it must be fetched again once that answer is replaced.
const Json* curOf(const Json& a, const std::string& cur) {
  for (const Json& c : a["byCurrency"])
    if (c["cur"] == cur) return &c;
  return nullptr;
}

// Connects to the sample companies afresh for each test. The tests talk to the server through s
// and use stored() to see what was really saved, apart from what the answer says.
class VatRecon : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside ConnectSample only leaves that helper; this wrapper also stops the
    // set-up, so no test runs without a connection.
    ASSERT_NO_FATAL_FAILURE(ConnectSample(s));
    OpenNothing();
  }
  // The starter is set through a free function and not held by the fixture, so it is cleared here
  // to keep one test's starter from reaching the next.
  void TearDown() override { platform::SetStarter(nullptr); }

  // The stored record as a run reads it: the record with the ticks of its month parts laid in.
  Json stored() {
    auto c = s.app->conn();
    EXPECT_TRUE(c);
    // Reads the settings under the company's key, from which readRecon puts together the record
    // and its month parts.
    auto all = (*c)->Settings(testsupport::SampleCtx(), reconKey(kDB));
    EXPECT_TRUE(all) << all.error().text();
    auto rec = readRecon(all.value_or(std::map<std::string, std::string>{}), kDB);
    EXPECT_TRUE(rec) << rec.error().text();
    return rec ? Json(rec->view()) : Json();
  }

  Served s;
};

TEST_F(VatRecon, AMonthAgainstTheDocumentTablesThenTicksCarriedIntoTheNext) {
  // The spaces round the month and the small letter of the category are there on purpose: the
  // answer must give both back tidied, as 2026-02 and C.
  ApiAnswer a = post(s, "vat/recon", Json{{"db", kDB}, {"month", " 2026-02 "}, {"category", "c"}});
  ASSERT_EQ(a.status, 200) << a.error();
  // r is a reference to a.body and changes when a is assigned again, so what the later steps need
  // from this first answer is copied out before the next post.
  const Json& r = a.body;
  EXPECT_EQ(r["month"], "2026-02");
  EXPECT_EQ(r["periodFrom"], "2026-02-01");
  // The answer names the last day itself, while the oracle below is given 1 March as an end that
  // is left out.
  EXPECT_EQ(r["periodTo"], "2026-02-28");
  EXPECT_EQ(r["category"], "C");
  EXPECT_EQ(r["categoryNote"], "Category C: monthly");
  EXPECT_EQ(r["returnDue"], "2026-03-10");
  EXPECT_EQ(r["paymentDue"], "2026-03-15");
  EXPECT_EQ(r["homeCurrency"], kHome);
  EXPECT_EQ(r["trackFrom"], "2026-02") << "the first run starts ticking with its period";
  EXPECT_EQ(r["ptable"], "tblPurchaseDoc");
  EXPECT_EQ(r["pnote"], "");
  EXPECT_TRUE(r["carried"].empty());

  auto c = s.app->conn();
  ASSERT_TRUE(c);
  // Dates written as yyyymmdd are read the same by SQL Server whatever language the session uses.
  auto want = oracle(**c, "20260201", "20260301");
  ASSERT_GE(want.size(), 2u) << "the sample month has documents in more than one currency";
  // Equal sizes here, together with finding each expected currency in the loop, show that the
  // answer has no currency beyond those in the tables.
  ASSERT_EQ(r["byCurrency"].size(), want.size());
  EXPECT_EQ(r["byCurrency"][0]["cur"], kHome) << "the home currency first";
  int invoices = 0, cns = 0, purchases = 0;
  double homeA = 0;
  for (const auto& [cur, w] : want) {
    const Json* got = curOf(r, cur);
    ASSERT_TRUE(got) << cur;
    EXPECT_EQ((*got)["count"], w.count) << cur;
    EXPECT_EQ(cents((*got)["a"]), cents(w.a)) << cur;
    // Nothing has been ticked yet, so b is zero and the whole of a is still unfiscalised.
    EXPECT_EQ(cents((*got)["b"]), "0.00") << cur;
    EXPECT_EQ(cents((*got)["unfiscalised"]), cents(w.a)) << cur;
    EXPECT_EQ(cents((*got)["home"]), cents(w.home)) << cur;
    EXPECT_EQ(cents((*got)["creditNotes"]), cents(w.creditNotes)) << cur;
    EXPECT_EQ(cents((*got)["cnC"]), cents(w.cnC)) << cur;
    EXPECT_EQ(cents((*got)["pF"]), cents(w.pF)) << cur;
    EXPECT_EQ((*got)["reconciles"], w.count + w.cns > 0) << cur << ": a currency of purchases only has no sales to agree";
    EXPECT_EQ((*got)["pNoReason"], w.purchases) << cur << ": no purchase has a reason yet";
    invoices += w.count;
    cns += w.cns;
    purchases += w.purchases;
    homeA += w.home;
  }
  ASSERT_GT(cns, 0) << "the sample month should hold credit notes";
  ASSERT_GT(purchases, 0);
  EXPECT_EQ(r["invoices"].size(), size_t(invoices));
  EXPECT_EQ(r["creditNotes"].size(), size_t(cns));
  EXPECT_EQ(r["purchases"].size(), size_t(purchases));
  // The figure at the top of the answer is in home currency, so it is the sum of each currency's
  // home amounts and not of the a figures, which are in different currencies.
  EXPECT_EQ(cents(r["a"]), cents(homeA));
  EXPECT_EQ(r["notes"].back(),
            "Credit notes are recognised by a credit note reason code or a negative total. Check the list against "
            "Klipboard.");
  // The request sent no ticks, yet the run itself must have saved the month in which ticking
  // starts.
  Json rec = stored();
  EXPECT_EQ(rec["trackFrom"], "2026-02");

  // Tick the first home-currency invoice, give the second a reason, type the return, and give every
  // home-currency purchase a reason; the first purchase is ticked.
  std::vector<Json> usdInv;
  // Whatever its name suggests, usdInv gathers the home-currency invoices, ZIG here; a blank
  // currency counts as home.
  for (const Json& v : r["invoices"])
    if (base::EqualFold(v["currency"].get<std::string>(), kHome) || v["currency"] == "") usdInv.push_back(v);
  ASSERT_GE(usdInv.size(), 2u);
  std::string first = usdInv[0]["id"], second = usdInv[1]["id"];
  // The spaces in the number check that it is stored trimmed, as FX-1. Its date lies after the
  // period, which is accepted.
  Json marks = Json::array({Json{{"id", first}, {"fiscalised", true}, {"no", " FX-1 "}, {"date", "2026-03-31"}},
                            Json{{"id", second}, {"fiscalised", false}, {"reason", "Fiscal device offline"}}});
  Json pmarks = Json::array();
  std::string ticked;
  double pg = 0;
  for (const Json& p : r["purchases"]) {
    std::string cur = p["currency"];
    if (!cur.empty() && !base::EqualFold(cur, kHome)) continue;
    if (ticked.empty()) {
      ticked = p["key"];
      pmarks.push_back(Json{{"id", ticked}, {"fiscalised", true}});
      // g counts a ticked supplier credit note as a minus, so the expected amount takes its sign
      // from the document's kind.
      pg = p["creditNote"].get<bool>() ? -std::fabs(p["total"].get<double>()) : std::fabs(p["total"].get<double>());
    } else {
      // A reason on each remaining home-currency purchase brings pNoReason to 0, which the
      // purchases need before they can agree.
      pmarks.push_back(Json{{"id", p["key"]}, {"fiscalised", false}, {"reason", "Other"}});
    }
  }
  ASSERT_FALSE(ticked.empty());
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-02"}, {"marks", marks}, {"pmarks", pmarks}});
  ASSERT_EQ(a.status, 200) << a.error();
  const Json* usd = curOf(a.body, kHome);
  ASSERT_TRUE(usd);
  EXPECT_EQ(cents((*usd)["b"]), cents(usdInv[0]["total"].get<double>()));
  EXPECT_EQ(cents((*usd)["pG"]), cents(pg));
  EXPECT_EQ((*usd)["pNoReason"], 0);
  EXPECT_EQ((*usd)["pReconciles"], true);
  rec = stored();
  // Marks are stored under the normalised document number, so the id must go through normInv
  // before it is looked up.
  const Json& m = rec["marks"][normInv(first)];
  EXPECT_EQ(m["fiscalised"], true);
  EXPECT_EQ(m["no"], "FX-1");
  EXPECT_EQ(m["date"], "2026-03-31");
  EXPECT_FALSE(m["by"].get<std::string>().empty());
  // Sixteen characters is a date with hours and minutes, as in 2026-04-01 10:00. The request sent
  // neither this nor the user name, so the server filled in both.
  std::string at = m["at"];
  EXPECT_EQ(at.size(), 16u) << at;
  EXPECT_EQ(rec["pmarks"].size(), pmarks.size());

  // The USD return typed, then finished; a credit-note return that does not agree cannot be.
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-02"}, {"currency", "zig"},
                                {"return", {{"sales", 1000}, {"vat", 150}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(curOf(a.body, kHome)->at("returnSaved"), true);
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-02"}, {"currency", "ZIG"}, {"section", "cn"},
                                {"return", {{"sales", 1}, {"vat", 2}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  // The return typed for credit notes is 1 + 2 = 3, and the difference is that less d, the ticked
  // credit notes. None is ticked, so 3 is left over and the finish below is refused.
  EXPECT_EQ(cents(curOf(a.body, kHome)->at("cnReturnDiff")), cents(3 - curOf(a.body, kHome)->at("cnD").get<double>()));
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-02"}, {"finish", {{"cur", "ZIG"}, {"done", true}, {"tab", "CN"}}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("The ZIG credit notes do not agree yet")) << a.error();
  // The sales side can be finished although its credit notes cannot, because each tab is checked
  // by itself.
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-02"}, {"finish", {{"cur", "zig"}, {"done", true}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  usd = curOf(a.body, kHome);
  EXPECT_FALSE((*usd)["finishedBy"].get<std::string>().empty());
  EXPECT_EQ(a.body["openingLocked"], true);
  rec = stored();
  // Returns are stored under period and currency in capitals, with the section added for credit
  // notes, so the sales and credit-note figures do not overwrite each other.
  EXPECT_EQ(rec["returns"]["2026-02|ZIG"]["sales"], 1000);
  EXPECT_EQ(rec["returns"]["2026-02|ZIG|CN"]["vat"], 2);
  EXPECT_TRUE(rec["finished"].contains("2026-02|ZIG"));
  // An empty list is still a request to replace the opening items, so it meets the lock as well.
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-02"}, {"opening", Json::array()}});
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.error().starts_with("The opening items are locked")) << a.error();
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-02"}, {"finish", {{"cur", "ZWG"}, {"done", true}}}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.error(), "there are no ZWG invoices in this period");
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-02"}, {"finish", {{"cur", "ZIG"}, {"done", false}}}});
  ASSERT_EQ(a.status, 200) << a.error();
  // After reopening the field is gone from the answer, not left there empty.
  EXPECT_FALSE(curOf(a.body, kHome)->contains("finishedBy"));

  // March: every February document not ticked comes back as carried, the ticked one does not.
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-03"}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["trackFrom"], "2026-02");
  // Only one invoice was ticked in any currency, so all the others come forward. A reason alone
  // does not settle a document, which holds for the purchases marked Other too.
  EXPECT_EQ(a.body["carried"].size(), size_t(invoices - 1));
  EXPECT_EQ(a.body["carriedCN"].size(), size_t(cns));
  EXPECT_EQ(a.body["carriedP"].size(), size_t(purchases - 1));
  // The flag proves that the second invoice was met at all; without it the check of its reason
  // would pass unseen if the invoice were missing.
  bool secondCarried = false;
  for (const Json& v : a.body["carried"]) {
    EXPECT_NE(v["id"], first);
    EXPECT_EQ(v["month"], "2026-02");
    if (v["id"] == second) {
      secondCarried = true;
      EXPECT_EQ(v["mark"]["reason"], "Fiscal device offline");
    }
  }
  EXPECT_TRUE(secondCarried);
  for (const Json& cur : a.body["byCurrency"]) EXPECT_EQ(cur["returnSaved"], false) << "returns belong to February";
}

TEST_F(VatRecon, ExportsReadBackAndRefusals) {
  if (!platform::IsStandIn()) GTEST_SKIP() << "Linux-only: it reads the exports back with poppler-utils and openpyxl, Linux programs";
  ApiAnswer a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "  "}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.error(), "choose the month to reconcile");
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-3"}});
  EXPECT_EQ(a.error(), "choose the month to reconcile");
  // There is no 30 February, so the item is refused. Items are numbered from 1 in the message,
  // followed by the document number when there is one.
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-05"}, {"ptable", " tblNope "},
                                {"opening", Json::array({Json{{"kind", "S"}, {"doc", "OLD-1"}, {"date", "2026-02-30"}}})}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.error(), "opening item 1 (OLD-1): type the document date");

  // A supplier table that is not there: the run goes on and says why.
  Json opening = Json::array({Json{{"kind", "S"}, {"doc", "OLD-1"}, {"date", "2026-04-30"}, {"party", "Old customer"},
                                   {"amount", 115}, {"vat", 15}, {"reason", "Not yet fiscalised"}}});
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-05"}, {"ptable", " tblNope "}, {"opening", opening}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["pnote"],
            "the purchases table \"tblNope\" was not found in this company (it needs dteJournalDate and decTotal columns)");
  EXPECT_TRUE(a.body["purchases"].empty());
  ASSERT_EQ(a.body["opening"].size(), 1u);
  // An opening item's id is its kind, party and document number in capitals, joined by bars.
  EXPECT_EQ(a.body["opening"][0]["id"], "S|OLD CUSTOMER|OLD-1");
  ASSERT_FALSE(a.body["carried"].empty());
  // The suffix keeps an opening item apart from an invoice with the same number in the document
  // tables.
  EXPECT_EQ(a.body["carried"][0]["id"], "OLD-1 (opening)");
  EXPECT_EQ(a.body["carried"][0]["opening"], true);
  EXPECT_EQ(stored()["ptable"], "tblNope");
  // A blank table name goes back to the default table, so a wrong name typed earlier does not
  // stick.
  a = post(s, "vat/recon", Json{{"db", kDB}, {"month", "2026-05"}, {"ptable", ""}});
  ASSERT_EQ(a.status, 200) << a.error();
  EXPECT_EQ(a.body["ptable"], "tblPurchaseDoc");
  // The count, and the title below, are copied now because the next post replaces a.
  size_t invoices = a.body["invoices"].size();
  ASSERT_GT(invoices, 0u);
  const Json& cs = a.body["byCurrency"];
  // One currency is still treated as the multi-currency case when it is not the home currency: its
  // own return table then comes first.
  bool multi = cs.size() > 1 || (cs.size() == 1 && cs[0]["cur"] != kHome);
  std::string firstTitle = (multi ? cs[0]["cur"].get<std::string>() + " return - " : std::string("VAT reconciliation - ")) +
                           a.body["company"].get<std::string>() + " - May 2026";

  // The export shows what is stored: the ticks it carries are not saved.
  std::string id = a.body["invoices"][0]["id"];
  a = post(s, "vat/recon/export", Json{{"db", kDB}, {"month", "2026-05"}, {"format", "PDF"},
                                       {"marks", Json::array({Json{{"id", id}, {"fiscalised", true}}})}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string pdf = a.body["path"];
  EXPECT_TRUE(fs::path(pdf).filename().string().starts_with("VAT reconciliation ")) << pdf;
  EXPECT_TRUE(pdf.ends_with(" 2026-05.pdf")) << pdf;
  EXPECT_FALSE(stored()["marks"].contains(normInv(id)));

  a = post(s, "vat/recon/export", Json{{"db", kDB}, {"month", "2026-05"}, {"format", "xlsx"}});
  ASSERT_EQ(a.status, 200) << a.error();
  std::string xlsx = a.body["path"];
  // With -layout the text keeps its places on the page, so a title stays together on a line and
  // can be searched for; the dash sends the text to standard output.
  std::string text = lumeo::testing::CommandOutput("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  for (std::string want : {firstTitle, std::string("Unfiscalised invoices"), std::string("OLD-1 (opening)"),
                           std::string("VAT return reconciliation - "), std::string("Fiscalised means ticked in VORA Lumeo")})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text.substr(0, 1500);

  const fs::path py = s.folders.tmp / "sheets.py";
  // The stream is a temporary that closes at the end of this statement, so the script is
  // completely written before Python runs it.
  std::ofstream(py) << R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([{"title": ws["A1"].value, "rows": [[c.value for c in r] for r in ws.iter_rows()]} for ws in wb.worksheets], default=str))
)";
  // Error output is joined in, so a Python failure does not parse as JSON and its message shows up
  // in the check below.
  std::string out = lumeo::testing::CommandOutput("/usr/bin/python3 '" + py.string() + "' '" + xlsx + "' 2>&1");
  auto sheets = base::ParseJson(out);
  ASSERT_TRUE(sheets && sheets->is_array()) << out.substr(0, 500);
  ASSERT_GE(sheets->size(), 5u);
  EXPECT_EQ((*sheets)[0]["title"], firstTitle);
  // The sales list's total is the home-currency journal of the period.
  bool found = false;
  for (const Json& sh : *sheets) {
    if (sh["title"] != "Sales invoices - May 2026") continue;
    found = true;
    int body = 0;
    // Only invoice rows have Yes or No in the seventh column, so headings and the total row are
    // left out of the count.
    for (const Json& row : sh["rows"])
      if (row.size() > 6 && (row[6] == "Yes" || row[6] == "No")) body++;
    EXPECT_EQ(size_t(body), invoices);
    bool total = false;
    for (const Json& row : sh["rows"])
      if (!row.empty() && row[0] == "Total (a)") total = true;
    EXPECT_TRUE(total);
  }
  // Without this the test would pass if no sheet had the sales title, since the loop would then
  // check nothing.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace lumeo::server
