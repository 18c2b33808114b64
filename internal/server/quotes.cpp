// The Quotations and Sales orders tabs: a company's quotations with where each follow-up stands,
// or its open sales orders; sending the approved first follow-ups, the customers' decisions, the
// wording of the two follow-ups, the lists saved or e-mailed, and IT's table overrides.
#include <cctype>
#include <cstring>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "agent/agent.h"
#include "arap/arap.h"
#include "arap/remind_send.h"
#include "base/clock.h"
#include "base/strings.h"
#include "brand/brand.h"
#include "export/table.h"
#include "mailer/mailer.h"
#include "quotes/quotes.h"
#include "server/app.h"
#include "server/report.h"
#include "store/claim.h"

namespace lumeo::server {
using namespace std::chrono_literals;

namespace {

// An absent or zero Days falls back to 90 days in sinceOf, and an absent Kind reads as quotations
// in kindOf, so a body with just DB is a complete request.
struct listBody {
  std::string DB, Kind;
  int64_t Days = 0;
};
LUMEO_JSON(listBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("Kind", Kind), LUMEO_FIELD("Days", Days))

struct sendBody {
  std::string DB;
  // Should match the window of the list the user ticked in: the plan is built again from it, and a
  // ticked number the plan does not hold is passed over without a line in the answer.
  int64_t Days = 0;
  std::vector<std::string> Docs;
};
LUMEO_JSON(sendBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("Days", Days), LUMEO_FIELD("Docs", Docs))

struct decisionBody {
  std::string DB, Doc, Decision, Note;
};
LUMEO_JSON(decisionBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("Doc", Doc), LUMEO_FIELD("Decision", Decision),
           LUMEO_FIELD("Note", Note))

struct templatesBody {
  std::vector<quotes::Template> Templates;
};
LUMEO_JSON(templatesBody, LUMEO_FIELD("Templates", Templates))

struct exportBody {
  std::string DB, Kind, Format;
  int64_t Days = 0;
};
LUMEO_JSON(exportBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("Kind", Kind), LUMEO_FIELD("Format", Format),
           LUMEO_FIELD("Days", Days))

struct dataSetBody {
  std::string DB, Area, Field, Value;
  // Stores the override under an empty company name instead of under DB; DB must still name a
  // company the user may open.
  bool All = false;
};
LUMEO_JSON(dataSetBody, LUMEO_FIELD("DB", DB), LUMEO_FIELD("Area", Area), LUMEO_FIELD("Field", Field),
           LUMEO_FIELD("Value", Value), LUMEO_FIELD("All", All))

// The answer of the list.
struct quoteOut {
  // Which members are filled depends on Kind: Plans for quotations, Orders for sales orders, and
  // neither when Mapping is not OK. loadQuotes leaves Company empty; the list route fills it in
  // afterwards.
  std::string DB, Company, Kind, Since;
  std::vector<quotes::Plan> Plans;
  std::vector<quotes::Doc> Orders;
  quotes::Mapping Mapping;
  std::vector<quotes::Template> Templates;
  std::map<std::string, int64_t> Counts;
  bool Test = false;
};

Json toJson(const quoteOut& q) {
  Json j = Json::object();
  j["db"] = q.DB;
  j["company"] = q.Company;
  j["kind"] = q.Kind;
  j["since"] = q.Since;
  // An empty list leaves its key out altogether, so a reader must take a missing "plans" or
  // "orders" as none.
  if (!q.Plans.empty()) j["plans"] = q.Plans;
  if (!q.Orders.empty()) j["orders"] = q.Orders;
  j["mapping"] = q.Mapping;
  j["templates"] = q.Templates;
  // Set to an object first, so that a list with no counts still answers {} and not null.
  j["counts"] = Json::object();
  for (const auto& [k, n] : q.Counts) j["counts"][k] = n;
  j["test"] = q.Test;
  return j;
}

std::string ymd(const base::Time& t) {
  base::Civil c = t.ToCivil();
  return base::IsoDate(base::Civil{c.year, c.month, c.day});
}

// The first day of the day window: a value below 1 or above 730 days reads as 90.
base::Time sinceOf(int64_t days) {
  // For example 0 (the field was absent) and 731 both become 90, while 1 and 730 are kept.
  if (days < 1 || days > 730) days = 90;
  base::Time t = todayUTC();
  // Whole 24-hour steps in UTC, where no clock change shifts the day: 90 days before 2025-03-31 is
  // 2024-12-31.
  return base::Time::UTC(t.utc - std::chrono::hours(24) * days);
}

// Anything but the order word, in whatever letter case, reads as quotations, so a misspelt kind is
// no error. The constant's own spelling is returned because the code further down compares the
// kind exactly.
std::string kindOf(std::string_view kind) {
  return base::EqualFold(kind, quotes::kOrder) ? std::string(quotes::kOrder) : std::string(quotes::kQuote);
}

// Reading and saving both build the key here, so a decision saved under one spelling of the
// company is found again by the next list.
std::string decKey(std::string_view db) { return "QD." + store::UpperName(base::Trim(db)); }

// Only a saved set of exactly two is used, one for each follow-up; a set that is missing,
// unreadable or of another size gives way to the built-in wording, not to an error.
std::vector<quotes::Template> loadTemplates(const base::Ctx& ctx, Client& c) {
  std::vector<quotes::Template> saved;
  if (loadJSON(ctx, c, "QT.Templates", saved) && saved.size() == 2) return saved;
  return quotes::BuiltinTemplates();
}

// The text stored under exactly key, blank when it is not stored; the store's error when it
// cannot be read.
Result<std::string> storedText(const base::Ctx& ctx, Client& c, const std::string& key) {
  // Settings selects by prefix, so asking for "QD.ABC" can bring "QD.ABCD" as well; the exact
  // lookup below keeps one company from getting another's text.
  auto all = TRY(c.Settings(ctx, key));
  auto it = all.find(key);
  return it == all.end() ? std::string() : it->second;
}

// The company's decisions, each entry read on its own. A store that cannot be read is the error,
// never "no decisions": a stopped quotation would be followed up again.
Result<quotes::Decisions> loadDecisions(const base::Ctx& ctx, Client& c, std::string_view db) {
  auto text = storedText(ctx, c, decKey(db));
  if (!text) return base::Fail("could not read the quotation decisions: {}", text.error());
  return quotes::ReadDecisions(*text);
}

// The wording of the export's Status column. A state without a phrase here is shown as its raw
// word, so a new state still appears in the sheet.
std::string stateWord(const quotes::Plan& p) {
  if (p.State == "due")
    return p.NeedsApproval ? fmt::format("Follow-up {} due - needs approval", p.Stage)
                           : fmt::format("Follow-up {} due - goes automatically", p.Stage);
  if (p.State == "open") return "Sent recently";
  if (p.State == "waiting") return "Waiting for reply";
  if (p.State == "no-answer") return "No answer";
  if (p.State == "decided") return "Decided";
  if (p.State == "closed") return "Closed in Klipboard";
  return p.State;
}

// Shared by the list, the sending and the export, so that they agree on what is due. The flag test
// chooses which follow-ups count as already sent: those of test mode or the real ones.
Result<quoteOut> loadQuotes(const base::Ctx& ctx, Client& c, std::string_view db, std::string_view kind, bool test,
                            const base::Time& since) {
  auto st = TRY(c.Store());
  quoteOut out;
  // Load also fills out.Mapping, which is why the mapping can be tested and answered below even
  // when no document was read.
  auto docs = TRY(quotes::Load(ctx, c.M, st.get(), db, kind, since, out.Mapping));
  out.DB = std::string(db);
  out.Kind = std::string(kind);
  out.Since = ymd(since);
  out.Templates = loadTemplates(ctx, c);
  out.Test = test;
  // An unusable mapping is a successful answer without rows, not an error: the caller still gets
  // the mapping itself. The sending route then finds no plans and answers 0 sent.
  if (!out.Mapping.OK) return out;

  auto contacts = arap::Contacts(ctx, c.M, st.get(), db);
  for (quotes::Doc& d : docs) {
    // The contacts are looked up by the customer code in capitals. A customer without an entry is
    // still resolved, with an empty contact.
    auto it = contacts.find(base::ToUpper(d.Customer));
    quotes::Resolve(d, it == contacts.end() ? arap::ContactInfo{} : it->second);
  }
  if (kind == quotes::kOrder) {
    // Orders end here, before the follow-up log and the decisions are read, as those concern
    // quotations only. The documents are moved out, so docs must not be used after this loop.
    for (quotes::Doc& d : docs)
      if (!d.Closed) out.Orders.push_back(std::move(d));
    out.Counts["open"] = int64_t(out.Orders.size());
    return out;
  }
  // An unreadable log has to be an error: taken as "nothing sent", it would make follow-ups that
  // already went look due again.
  auto sent = st->SentSteps(ctx, db, test);
  if (!sent) return base::Fail("could not read the follow-up log: {}", sent.error().text());
  quotes::Decisions decisions = TRY(loadDecisions(ctx, c, db));
  out.Plans = quotes::FollowUps(docs, *sent, decisions, todayUTC());
  // A state that no plan has gets no key: three due and one waiting give {"due": 3, "waiting": 1}.
  for (const quotes::Plan& p : out.Plans) out.Counts[p.State]++;
  return out;
}

// Test mode of the reminders and its addresses; a failed read counts as off.
std::pair<bool, std::string> testMode(const base::Ctx& ctx, Client& c) {
  auto ar = c.Settings(ctx, "AR.");
  if (!ar) return {false, ""};
  auto get = [&](const char* k) {
    auto it = ar->find(k);
    return it == ar->end() ? std::string() : it->second;
  };
  // Only the exact text "1" turns test mode on. The address is returned even when the mode is off,
  // so callers must look at the flag first.
  return {get("AR.TestMode") == "1", get("AR.TestTo")};
}

// The company's letterhead with its saved branding laid over it.
arap::CompanyInfo letterhead(const base::Ctx& ctx, Client& c, std::string_view db) {
  arap::CompanyInfo info = arap::Letterhead(ctx, c.M, db);
  auto st = c.Store();
  if (!st) return info;
  auto [b, logo] = brand::Load(ctx, st->get(), db);
  // The logo is taken even when no branding record came with it; the name and the lines replace
  // the ledger's only where the branding has them.
  info.Logo = logo;
  if (b) {
    if (!b->Name.empty()) info.Name = b->Name;
    if (b->HasLines()) info.Lines = b->Lines();
  }
  return info;
}

bool blank(std::string_view s) { return base::TrimView(s).empty(); }

}  // namespace

// No value means the orders could not be determined (no store, a failed read or an unusable
// mapping), which a caller must keep apart from an empty map, meaning that no open orders were
// found.
std::optional<std::map<std::string, std::vector<arap::OpenOrder>>> openOrders(const base::Ctx& ctx, Client& c,
                                                                              std::string_view db) {
  auto st = c.Store();
  if (!st) return std::nullopt;
  // A fixed window of 365 days, whatever window the screen shows.
  base::Time since = base::Time::UTC(todayUTC().utc - std::chrono::hours(24) * 365);
  quotes::Mapping m;
  auto docs = quotes::Load(ctx, c.M, st->get(), db, quotes::kOrder, since, m);
  if (!docs || !m.OK) return std::nullopt;
  return quotes::OpenOrders(*docs);
}

void App::quoteRoutes(const Reg& reg) {
  // The quotation guard: a connection, somebody signed in, and the company open to them.
  auto guard = [this](std::string_view db) -> Result<std::shared_ptr<Client>> {
    TRY(checkCompanyName("company", db));
    auto c = TRY(need());
    // The lookup has a deadline of its own, as the guard is given just the name and not the
    // request.
    base::Ctx lookup = base::Ctx::Background().WithTimeout(std::chrono::seconds(60));
    // Only checks; the name it returns is dropped. The routes that store something under the
    // company call knownCompany again to use the returned name.
    TRY(knownCompany(lookup, *c, db));
    return c;
  };

  // The guard is copied into each handler, since it is a local of quoteRoutes and the handlers run
  // after that has returned.
  reg("quotes/list", [this, guard](Request& r) -> Result<Json> {
    listBody b;
    TRY(decode(r, b));
    auto c = TRY(guard(b.DB));
    base::Ctx cx = ctx(r, 300s);
    std::string kind = kindOf(b.Kind);
    bool test = testMode(cx, *c).first;
    auto out = loadQuotes(cx, *c, b.DB, kind, test, sinceOf(b.Days));
    // Cancelled before the result is looked at, so success and failure both release the deadline.
    cx.Cancel();
    if (!out) return std::unexpected(out.error());
    out->Company = companyName(r, *c, b.DB);
    return toJson(*out);
  });

  reg("quotes/send", [this, guard](Request& r) -> Result<Json> {
    sendBody b;
    TRY(decode(r, b));
    TRY(checkCount("quotations", b.Docs.size(), 20000));
    for (const std::string& d : b.Docs) TRY(checkName("quotation", d, 60));
    auto c = TRY(guard(b.DB));
    if (b.Docs.empty()) return base::Err("tick the quotations to follow up first");
    // Twenty minutes for the whole batch. The 1.2 second pause after each letter alone would use
    // that up at 1000 letters.
    base::Ctx cx = ctx(r, 1200s);
    auto [test, testTo] = testMode(cx, *c);
    std::string testAddrs;
    if (test) {
      // Send is given these addresses but not the test flag, so an empty list would look just like
      // test mode being off. A setting that holds no address is therefore refused here.
      testAddrs = base::Join(mailer::SplitAddrs(testTo), ", ");
      if (testAddrs.empty())
        return base::Err("test mode is on but no test email address is set (Accounts Receivable > Reminders)");
    }
    auto st = TRY(c->Store());
    // Claimed before the plan is read and held until the last follow-up has gone, so that the
    // background run (or another desk) does not send the same steps meanwhile.
    auto claim = TRY(store::RunClaim::Take(cx, *st, store::RunClaim::Name("Quotes", b.DB),
                                           claimHolder("Send ticked follow-ups")));
    // Take can succeed without getting the claim: an error means it could not be tried, while a
    // claim not held means that somebody else is sending.
    if (!claim.Held())
      return base::Fail("quotation follow-ups of {} are being sent by {} - try again when that has finished",
                        companyName(r, *c, b.DB), claim.OtherText());
    // Planned afresh under the claim instead of relying on the page's ticks: a follow-up that went
    // out since the page was loaded is no longer due and is reported as not sent.
    quoteOut q = TRY(loadQuotes(cx, *c, b.DB, quotes::kQuote, test, sinceOf(b.Days)));
    // Read before the first letter, so that unusable mail settings end the request with nothing
    // sent.
    auto mail = agent::MailSettings(cx, *c);
    if (!mail.status) return std::unexpected(mail.status.error());
    arap::CompanyInfo company = letterhead(cx, *c, b.DB);

    // As a set of trimmed capitals, so " q100" and "Q100" count as one tick and the quotation is
    // handled once.
    std::set<std::string> ticked;
    for (const std::string& d : b.Docs) ticked.insert(base::ToUpper(base::Trim(d)));
    int sent = 0;
    std::vector<std::string> lines;
    // A stop part-way answers what went before it: a retry plans from the log, so what went is no
    // longer due.
    auto answer = [&](const base::Error* stopped) -> Result<Json> {
      // Even a stop is answered as a result, with "error" beside the count and the lines; a plain
      // error would hide from the user which letters had already gone.
      cx.Cancel();
      Json out{{"sent", sent}, {"lines", lines}};
      if (stopped) out["error"] = stopped->text();
      return out;
    };
    for (const quotes::Plan& p : q.Plans) {
      if (!ticked.count(base::ToUpper(p.Number))) continue;
      // A due follow-up can still carry a reason to skip it. That reason goes into the line when
      // there is one, otherwise the line says that nothing is due.
      if (p.State != "due" || !p.Skip.empty()) {
        lines.push_back(p.Number + ": not sent - " + (blank(p.Skip) ? std::string("no follow-up is due") : p.Skip));
        continue;
      }
      const mailer::Settings& settings = mail.settings;
      auto res = quotes::Send(cx, *st, q.Templates, testAddrs, company, p,
                              [&](const mailer::Message& m) { return mailer::Send(settings, m, cx); });
      // Unlike a failed letter, a failed follow-up log ends the run, because the next plan is made
      // from that log. This quotation is not counted in sent.
      if (!res && arap::IsErrLog(res.error())) {
        lines.push_back(p.Number + ": " + res.error().text() + " - stopped so that nothing is sent twice");
        return answer(&res.error());
      }
      if (!res) {
        // One failed letter does not hold up the others: it is logged as FAILED below and the loop
        // goes on.
        lines.push_back(p.Number + ": FAILED - " + res.error().text());
      } else {
        lines.push_back(fmt::format("{}: follow-up {} sent to {}", p.Number, p.Stage,
                                    test ? testAddrs + " (test)" : p.Email));
        sent++;
      }
      // Written even when the request's time ran out; a follow-up without its row stops here.
      base::Ctx logCtx = base::Ctx::Background().WithTimeout(30s);
      // Failure is tested first, so a failed test letter is logged as FAILED and not as TEST. The
      // row names the customer's address even when the letter went to the test addresses.
      auto logged = c->LogEmail(logCtx, "QUOTE", p.Email, "Quotation follow-up " + p.Number,
                                !res ? "FAILED" : test ? "TEST" : "SENT", res ? std::string() : res.error().text());
      logCtx.Cancel();
      if (!logged) {
        base::Error e = base::Error::WithCause("could not write the e-mail log: " + logged.error().text(), logged.error());
        lines.push_back(p.Number + ": " + e.text() + " - stopped");
        return answer(&e);
      }
      // Spaces out the letters that went; skipped and failed ones cost no wait. Three sent letters
      // add 3.6 seconds.
      if (res) base::Sleep(1200ms);
    }
    return answer(nullptr);
  });

  reg("quotes/decision", [this, guard](Request& r) -> Result<Json> {
    decisionBody b;
    TRY(decode(r, b));
    TRY(checkName("quotation", b.Doc, 60));
    TRY(checkName("decision", b.Decision, 40));
    TRY(checkText("note", b.Note, 4000));
    auto c = TRY(guard(b.DB));
    std::string decision = base::ToLower(base::Trim(b.Decision));
    // The empty word is allowed too: it leaves d without a value, and that is what gets merged for
    // this quotation.
    static const std::set<std::string> kWords = {"accepted", "declined", "revised", "deciding", "stop", ""};
    if (!kWords.count(decision) || blank(b.Doc) || b.Note.size() > 1000)
      return base::Err("choose accepted, declined, revised, still deciding or stop follow-ups");
    base::Ctx cx = ctx(r, 60s);
    // Cancels the deadline on whichever return is taken, including those hidden in TRY. It refers
    // to cx and so must be declared after it.
    struct cancelAtEnd {
      base::Ctx& cx;
      ~cancelAtEnd() { cx.Cancel(); }
    } cancel{cx};
    b.DB = TRY(knownCompany(cx, *c, b.DB));
    std::string key = base::ToUpper(base::Trim(b.Doc));
    std::optional<quotes::Decision> d;
    if (!decision.empty()) {
      // Without a session the decision is kept with a blank user name.
      auto s = session();
      d = quotes::Decision{decision, base::Trim(b.Note), base::Time::Now(), s ? s->User : std::string()};
    }
    // Merged into what is stored, every other entry kept as it stands (also one that cannot be
    // read), by a compare-and-set: a save from another desk meanwhile is read again, never lost.
    for (int attempt = 0; attempt < 5; attempt++) {
      // Read again in each round, as the text serves both as the base of the merge and as the
      // expected value of the claim. A company without decisions reads as blank.
      auto stored = storedText(cx, *c, decKey(b.DB));
      if (!stored) return base::Fail("could not read the quotation decisions: {}", stored.error());
      std::string merged = TRY(quotes::MergeDecision(*stored, key, d));
      // False means the text changed since it was read. If two desks both read X and the first
      // stores XA, the second's claim on X fails; it then reads XA and merges into that. A store
      // error leaves at once, without another round.
      if (TRY(c->ClaimSetting(cx, decKey(b.DB), *stored, merged))) return Json{{"ok", true}};
    }
    return base::Err("the decisions of this company were being changed at the same time - try again");
  });

  reg("quotes/templates", [this](Request& r) -> Result<Json> {
    auto c = TRY(need());
    templatesBody b;
    // One route both reads and saves: an empty body, or one without templates, asks for the
    // current wording.
    if (!blank(r.body)) TRY(decode(r, b));
    // The wording goes out for every company.
    if (!b.Templates.empty()) TRY(needAdmin());
    base::Ctx cx = ctx(r, 60s);
    if (b.Templates.empty()) {
      auto t = loadTemplates(cx, *c);
      cx.Cancel();
      return Json{{"templates", t}};
    }
    // loadTemplates ignores a saved set of any other size, so storing one would bring back the
    // built-in wording.
    if (b.Templates.size() != 2) {
      cx.Cancel();
      return base::Err("give the wording for both follow-ups");
    }
    for (const quotes::Template& t : b.Templates)
      if (blank(t.Subject) || blank(t.Body) || t.Subject.size() > 300 || t.Body.size() > 4000)
        return base::Err("each follow-up needs a subject and a message (up to 4000 characters)");
    auto w = saveJSON(cx, *c, "QT.Templates", Json(b.Templates));
    cx.Cancel();
    if (!w) return std::unexpected(w.error());
    return Json{{"templates", b.Templates}};
  });

  reg("quotes/export", [this, guard](Request& r) -> Result<Json> {
    exportBody b;
    std::optional<emailReq> email;
    TRY(decodeWithEmail(r, b, email));
    auto c = TRY(guard(b.DB));
    base::Ctx cx = ctx(r, 300s);
    std::string kind = kindOf(b.Kind);
    // Only follow-ups that really went count here, whatever the test mode.
    quoteOut q = TRY(loadQuotes(cx, *c, b.DB, kind, false, sinceOf(b.Days)));
    cx.Cancel();
    std::string company = companyName(r, *c, b.DB);
    export_::Table t;
    t.Landscape = true;
    if (kind == quotes::kOrder) {
      t.Title = "Open sales orders - " + company;
      t.Subtitle = {"Orders dated from " + q.Since + " and not yet invoiced."};
      t.Headers = {"Order", "Date", "Customer", "Name", "Currency", "Amount", "Email", "Delivery"};
      // The cells must stay in the order of the headers above; a column is added or moved in both
      // places.
      for (const quotes::Doc& d : q.Orders)
        t.Rows.push_back({d.Number, ymd(d.Date), d.Customer, d.Name, d.Currency, d.Total, d.Email,
                          base::Join(d.Delivery, ", ")});
    } else {
      t.Title = "Quotations and follow-ups - " + company;
      t.Subtitle = {"Quotations dated from " + q.Since + "."};
      t.Headers = {"Quotation", "Date",      "Days",            "Customer", "Name",     "Currency", "Amount",
                   "Email",     "Email from", "Follow-ups sent", "Status",   "Decision", "Note"};
      // Quotations without a decision leave the last two columns blank.
      for (const quotes::Plan& p : q.Plans)
        t.Rows.push_back({p.Number, ymd(p.Date), (long long)p.Days, p.Customer, p.Name, p.Currency, p.Total, p.Email,
                          p.EmailFrom, (long long)p.Sent, stateWord(p), p.Decided ? p.Decided->Value : "",
                          p.Decided ? p.Decided->Note : ""});
    }
    std::string name = t.Title + " " + ymd(todayUTC());
    // A null pointer stands for "no e-mail asked for".
    return exportTables({t}, name, b.Format, email ? &*email : nullptr);
  });

  reg("quotes/data/set", [this, guard](Request& r) -> Result<Json> {
    dataSetBody b;
    TRY(decode(r, b));
    TRY(checkName("area", b.Area, 20));
    TRY(checkName("field", b.Field, 40));
    TRY(checkName("value", b.Value, 128));
    if (auto s = session(); s && !s->Admin)
      return base::Err("only a SQL administrator (e.g. sa) can change which tables and columns are read");
    auto c = TRY(guard(b.DB));
    std::string area = base::ToUpper(b.Area);
    std::string field = base::ToUpper(base::Trim(b.Field));
    std::string value = base::Trim(b.Value);
    if (area != "QT_HEAD" && area != "SO_HEAD") return base::Fail("unknown area \"{}\"", b.Area);
    // These two fields hold a list of values, not a table or column name, so commas, blanks and
    // dashes are allowed; an empty value passes as well.
    if (field == "TYPEVALUES" || field == "CLOSEDVALUES") {
      for (unsigned char ch : value)
        if (!std::isalnum(ch) && !std::strchr(" _,;.-", ch)) return base::Err("use letters, digits and commas only");
    } else {
      // A field name starts with a letter and goes on with letters and digits only: "DOCNO"
      // passes, "DOC_NO" and "1DOC" do not.
      bool fieldOK = !field.empty() && field[0] >= 'A' && field[0] <= 'Z';
      for (unsigned char ch : field)
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) fieldOK = false;
      // An empty value skips the name check and is stored as it is.
      if (!fieldOK || (!value.empty() && !quotes::ValidName(value)))
        return base::Fail("\"{}\" is not a table or column name", value);
    }
    base::Ctx cx = ctx(r, 60s);
    auto st = TRY(c->Store());
    if (!b.All) b.DB = TRY(knownCompany(cx, *c, b.DB));
    // The area and the field are in capitals by now, so the letter case of the request makes no
    // difference to the entry that is written.
    auto w = st->SetSchemaMap(cx, b.All ? std::string() : b.DB, area, field, value);
    cx.Cancel();
    if (!w) return std::unexpected(w.error());
    return Json{{"ok", true}};
  });
}

}  // namespace lumeo::server
