// The records' JSON keys, the default reminder rules and the text rules shared by the backends.
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/store.h"

namespace lumeo::store {
namespace {

// Holds the store's records and text helpers to exact results, so that a change in wording, key
// order or parsing shows up as a failed comparison. The reminder bodies are spelled out here
// instead of being taken from the library, and both DefaultRules tests compare against them. The
// record tests turn structs into JSON text and compare whole strings, then take one note through
// text and back. The tests share nothing but these unchanging texts, so they can run in any order.
const char* kStage1 =
    "Dear {CustomerName},<br><br>This is a friendly reminder that the invoices below are now past their due date. "
    "If you have already paid, thank you, and please ignore this message.<br><br>{InvoiceTable}<br>Total overdue: "
    "<b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable";
const char* kStage2 =
    "Dear {CustomerName},<br><br>Our records show the invoices below are still unpaid two weeks after their due "
    "date. Please arrange payment or let us know if there is a query.<br><br>{InvoiceTable}<br>Total overdue: "
    "<b>{OverdueTotal}</b><br><br>Kind regards,<br>{Company} Accounts Receivable";
const char* kStage3 =
    "Dear {CustomerName},<br><br>The invoices below are now three weeks overdue. Please settle the balance this week "
    "or contact us to agree a payment date.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>"
    "Kind regards,<br>{Company} Accounts Receivable";
const char* kStage4 =
    "Dear {CustomerName},<br><br>Your account is now 30 days overdue. Further supplies may be placed on hold until "
    "the balance below is cleared.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Regards,"
    "<br>{Company} Accounts Receivable";
// Serves twice: as the expected default for step 5, and as the text that must take the place of
// kEarlierFinal.
const char* kStage5 =
    "Dear {CustomerName},<br><br>This is a final notice. Your account is 60 days overdue. The account is now being "
    "referred out of our accounts department to management for a decision. Please contact us today if there is a "
    "reason we should know about.<br><br>{InvoiceTable}<br>Total overdue: <b>{OverdueTotal}</b><br><br>Regards,<br>"
    "{Company} Accounts Receivable";
// Differs from kStage5 only in the sentences between "60 days overdue" and the invoice table. It
// is input for the correction test and must stay byte for byte as it is, because the match is on
// the exact text.
const char* kEarlierFinal =
    "Dear {CustomerName},<br><br>This is a final notice. Your account is 60 days overdue. Unless payment is received "
    "within 7 days, the account may be handed over for collection.<br><br>{InvoiceTable}<br>Total overdue: "
    "<b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable";

TEST(DefaultRules, AreTheFiveStepsWithTheirExactTexts) {
  // The three flags are attachStatement, attachInvoices and active, in that order. Steps 1 and 2
  // send the statement alone; invoices are attached from step 3 on.
  std::vector<Rule> want = {
      {1, 7, "Friendly reminder: {Company} account {CustomerID}", kStage1, true, false, true, "s1"},
      {2, 14, "Second reminder: overdue invoices - {Company}", kStage2, true, false, true, "s2"},
      {3, 21, "Third reminder: payment required - {Company}", kStage3, true, true, true, "s3"},
      {4, 30, "Account 30 days overdue - {Company}", kStage4, true, true, true, "s4"},
      {5, 60, "Final notice: account 60 days overdue - {Company}", kStage5, true, true, true, "s5"},
  };
  EXPECT_EQ(DefaultRules(), want);
  // Every call gives a list of its own.
  auto a = DefaultRules();
  a[0].Subject = "changed";
  EXPECT_EQ(DefaultRules()[0].Subject, want[0].Subject);
}

TEST(DefaultRules, WordingCorrectionTouchesOnlyUnchangedDefaultBodies) {
  // Steps 1 to 3 carry the default bodies with invoices switched on. Step 4 has the earlier final
  // text plus one trailing space, which is enough to count as edited. Step 5 has that text
  // exactly, but is inactive.
  std::vector<Rule> rules = {
      {1, 7, "s1", kStage1, true, true, true},
      {2, 14, "s2", kStage2, true, true, true},
      {3, 21, "s3", kStage3, true, true, true},
      {4, 45, "edited", std::string(kEarlierFinal) + " ", true, true, true},
      {5, 60, "s5", kEarlierFinal, false, true, false},
  };
  CorrectReminderWording(rules);
  EXPECT_FALSE(rules[0].AttachInvoices);
  EXPECT_FALSE(rules[1].AttachInvoices);
  // Step 3 attaches invoices by default, so its flag stays on while those of steps 1 and 2 are
  // cleared.
  EXPECT_TRUE(rules[2].AttachInvoices);
  EXPECT_EQ(rules[3].Body, std::string(kEarlierFinal) + " ");
  // Comparing the whole rule shows that only the body was replaced: the subject and flags are
  // kept, and being inactive does not exempt a rule.
  EXPECT_EQ(rules[4], (Rule{5, 60, "s5", kStage5, false, true, false}));
}

TEST(Rules, RenumberedSortsByDaysAndCountsFromOne) {
  // The incoming stage numbers are all 9 and carry no weight: days 30, 7, 14 come back as 7, 14,
  // 30 with stages 1, 2, 3.
  auto r = Renumbered({{9, 30, "c", "", false, false, false}, {9, 7, "a", "", false, false, false},
                       {9, 14, "b", "", false, false, false}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Subject, "a");
  EXPECT_EQ(r[1].Subject, "b");
  EXPECT_EQ(r[2].Subject, "c");
  for (int i = 0; i < 3; i++) EXPECT_EQ(r[i].Stage, i + 1);
  EXPECT_TRUE(Renumbered({}).empty());

  // A step keeps a well-formed ID of its own; a missing, malformed or repeated one is replaced.
  auto ids = Renumbered({{1, 7, "a", "", false, false, false, "s1"}, {2, 8, "b", "", false, false, false, "s1"},
                         {3, 9, "c", "", false, false, false, "Bad ID"}, {4, 10, "d", "", false, false, false, ""}});
  EXPECT_EQ(ids[0].ID, "s1");
  std::set<std::string> seen;
  for (const Rule& x : ids) seen.insert(x.ID);
  // Four different IDs mean that the three replacements clash neither with each other nor with the
  // "s1" that was kept.
  EXPECT_EQ(seen.size(), 4u);
  // A replacement ID is "r" followed by 12 more characters, 13 in all.
  for (size_t i = 1; i < 4; i++) EXPECT_TRUE(ids[i].ID.starts_with("r") && ids[i].ID.size() == 13) << ids[i].ID;
}

TEST(Records, WriteTheirFixedKeysAndLeaveOutEmptyOptionalOnes) {
  Note n;
  n.Seq = 3;
  n.DB = "paldbDemo";
  n.Account = "C001";
  // The offset of 7200 seconds is given twice: once to turn the local time into an instant, once
  // to be kept for printing. The text therefore shows 09:30 with +02:00, and the 250000
  // microseconds shorten to ".25".
  n.At = base::Time{base::FromCivil(base::Civil{2025, 3, 1, 9, 30, 0, 250000}, 7200), 7200};
  n.By = "ANN";
  n.Kind = "call";
  n.Text = "hello";
  EXPECT_EQ(base::DumpJson(base::Json(n)),
            R"({"seq":3,"db":"paldbDemo","account":"C001","at":"2025-03-01T09:30:00.25+02:00","by":"ANN",)"
            R"("kind":"call","text":"hello"})");
  // Doc is filled in last yet is written between "kind" and "text": the key order belongs to the
  // record, not to the order of assignment.
  n.Doc = "INV1";
  n.PromiseDate = "2025-04-30";
  n.PromiseAmount = 12.5;
  n.PromiseCurrency = "USD";
  n.NextAction = "call";
  n.NextDate = "2025-05-01";
  EXPECT_EQ(base::DumpJson(base::Json(n)),
            R"({"seq":3,"db":"paldbDemo","account":"C001","at":"2025-03-01T09:30:00.25+02:00","by":"ANN",)"
            R"("kind":"call","doc":"INV1","text":"hello","promiseDate":"2025-04-30","promiseAmount":12.5,)"
            R"("promiseCurrency":"USD","nextAction":"call","nextDate":"2025-05-01"})");

  Contact c{"a@x", "b@x", true, {}};
  EXPECT_EQ(base::DumpJson(base::Json(c)), R"({"email":"a@x","cc":"b@x","exclude":true})");
  // Ann's empty phone and role are left out, while Bob has all six keys.
  c.People = {{"Ann", "ann@x", "", "accounts", "", "to"}, {"Bob", "bob@x", "077", "boss", "owner", "never"}};
  EXPECT_EQ(base::DumpJson(base::Json(c)),
            R"({"email":"a@x","cc":"b@x","exclude":true,"people":[{"name":"Ann","email":"ann@x","job":"accounts",)"
            R"("chase":"to"},{"name":"Bob","email":"bob@x","phone":"077","job":"boss","role":"owner","chase":"never"}]})");

  // An unset time is still written, as the first instant of year 1, unlike the empty optional
  // texts.
  EXPECT_EQ(base::DumpJson(base::Json(LogRow{{}, "d", "a", "x", 2, "t", "SENT", "m"})),
            R"({"sentAt":"0001-01-01T00:00:00Z","db":"d","account":"a","doc":"x","stage":2,"to":"t",)"
            R"("status":"SENT","message":"m"})");
  EXPECT_EQ(base::DumpJson(base::Json(Access{{}, "ANN", "sa", "PC1", "OK", "a;b"})),
            R"({"at":"0001-01-01T00:00:00Z","user":"ANN","login":"sa","computer":"PC1","result":"OK",)"
            R"("companies":"a;b"})");
  EXPECT_EQ(base::DumpJson(base::Json(Group{"North", "paldbA"})), R"({"group":"North","member":"paldbA"})");
  // A false flag is written out, not dropped, but a rule without an ID gets no key for it.
  EXPECT_EQ(base::DumpJson(base::Json(Rule{1, 7, "s", "b", true, false, true})),
            R"({"stage":1,"daysOverdue":7,"subject":"s","body":"b","attachStatement":true,)"
            R"("attachInvoices":false,"active":true})");
}

TEST(Records, ReadBackWhatTheyWrite) {
  Note n;
  n.Seq = 7;
  n.At = base::Time{base::FromCivil(base::Civil{2025, 3, 1, 9, 30, 0}, -18000), -18000};
  n.PromiseAmount = 99.95;
  // Covers a character beyond ASCII and quotes that JSON has to escape.
  n.Text = "é \"quoted\"";
  Note back;
  ASSERT_TRUE(base::DecodeJson(base::DumpJson(base::Json(n)), back));
  EXPECT_EQ(back, n);
  // Checked by itself, so that the test does not depend on whether comparing two times takes the
  // offset into account.
  EXPECT_EQ(back.At.offset, -18000);
}

TEST(Text, CutLogMessageKeepsAtMostAThousandBytesOfWholeCharacters) {
  EXPECT_EQ(CutLogMessage(std::string(1500, 'x')), std::string(1000, 'x'));
  EXPECT_EQ(CutLogMessage("short"), "short");
  // A two-byte character straddling the limit is left out rather than split.
  std::string s = std::string(999, 'x') + "é" + "tail";
  // 999 bytes plus the two of "é" make 1001, so the cut falls back to 999.
  EXPECT_EQ(CutLogMessage(s), std::string(999, 'x'));
  // Here 998 plus 2 is exactly 1000, so the character stays.
  std::string exact = std::string(998, 'x') + "é";
  EXPECT_EQ(CutLogMessage(exact + "more"), exact);
}

// Outer spaces and a single sign are accepted; an inner space, a trailing letter or a second sign
// is not. The 20-digit number is beyond int64_t and must be an error, not a wrapped value.
TEST(Text, DepartmentNumbers) {
  struct Case {
    const char* member;
    bool ok;
    int64_t value;
  } cases[] = {
      {"2000", true, 2000}, {" 2100 ", true, 2100}, {"-5", true, -5}, {"+7", true, 7},
      {"x", false, 0},      {"", false, 0},         {"12a", false, 0}, {"1 2", false, 0},
      {"+-3", false, 0},    {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    auto got = DepartmentNumber(c.member);
    EXPECT_EQ(got.has_value(), c.ok) << c.member;
    if (got) {
      EXPECT_EQ(*got, c.value) << c.member;
    }
  }
  // The message quotes the input and escapes the quote inside it.
  EXPECT_EQ(DepartmentNumber("a\"b").error().text(), "department \"a\\\"b\" is not a number");
}

TEST(Text, DatabaseNamesFoldByUnicodeRules) {
  EXPECT_EQ(UpperName("paldbDemo"), "PALDBDEMO");
  EXPECT_EQ(UpperName("paldbé_ñ"), "PALDBÉ_Ñ");
  // The byte 0xff can never occur in UTF-8; it passes through unchanged while the letters before
  // it are still raised.
  EXPECT_EQ(UpperName("bad\xff"), "BAD\xff");
  EXPECT_TRUE(EqualFoldName("paldbÉcole", "PALDBécole"));
  EXPECT_FALSE(EqualFoldName("paldbA", "paldbB"));
  // A name that is only the beginning of the other does not match.
  EXPECT_FALSE(EqualFoldName("paldbA", "paldbAA"));
}

}  // namespace
}  // namespace lumeo::store
