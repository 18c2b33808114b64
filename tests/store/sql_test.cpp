// What only the own-database backend does: collation, column widths, the message cut, long
// setting names, claims across clients, transactions that undo a failed save, and databases made
// by older scripts.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "store/sql_backend.h"

namespace lumeo::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class SqlStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store = testutil::freshSql();
    ASSERT_TRUE(store);
  }
  void exec(std::string_view sql) {
    auto st = store->DB.Exec(ctx, sql);
    ASSERT_TRUE(st) << sql << ": " << st.error().text();
  }
  std::string scalar(std::string_view sql) {
    auto r = store->DB.QueryRow(ctx, sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text());
    return r && !(*r)[0].IsNull() ? (*r)[0].AsText().value_or("?") : "NULL";
  }

  std::shared_ptr<testutil::HeldSQL> store;
  base::Ctx ctx = base::Ctx::Background();
};

TEST(CutToColumn, KeepsWholeCharactersWithinTheColumnsUnits) {
  struct Case {
    std::string text;
    size_t units;
    std::string want;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"é€x", 2, "é€"},                             // two bytes and three bytes, one unit each
      {"ab\xF0\x9F\x98\x80", 3, "ab"},              // a character beyond U+FFFF takes two units
      {"ab\xF0\x9F\x98\x80", 4, "ab\xF0\x9F\x98\x80"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutToColumn(c.text, c.units), c.want) << c.text;
}

TEST(PrefixPattern, TakesEveryLikeWildcardLiterally) {
  EXPECT_EQ(PrefixPattern("a_b%c[d]\\e"), "a\\_b\\%c\\[d]\\\\e%");
  EXPECT_EQ(PrefixPattern(""), "%");
}

TEST_F(SqlStore, PrefixesAndClaimsFollowTheCollation) {
  ASSERT_TRUE(store->SetSettings(ctx, {{"Brand.PALDBDEMO1", "{}"}, {"brandx", "no"}, {"a\\b.c", "backslash"}}));
  auto got = store->Settings(ctx, "brand.");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_THAT(*got, ElementsAre(Pair("Brand.PALDBDEMO1", "{}")));
  got = store->Settings(ctx, "a\\b");
  ASSERT_TRUE(got);
  EXPECT_THAT(*got, ElementsAre(Pair("a\\b.c", "backslash")));

  // A stored NULL counts as the empty text.
  exec("INSERT INTO dbo.SuiteSettings (Name, Value) VALUES ('Sched.Host', NULL)");
  auto won = store->ClaimSetting(ctx, "Sched.Host", "", "PC1");
  ASSERT_TRUE(won) << won.error().text();
  EXPECT_TRUE(*won);
  EXPECT_EQ(scalar("SELECT Value FROM dbo.SuiteSettings WHERE Name = 'Sched.Host'"), "PC1");
  // The name is found by the collation, letter case aside; the expected value is compared exactly,
  // since a value changed only in its letter case was still changed by someone else.
  won = store->ClaimSetting(ctx, "sched.host", "pc1", "PC2");
  ASSERT_TRUE(won);
  EXPECT_FALSE(*won);
  EXPECT_EQ(scalar("SELECT Value FROM dbo.SuiteSettings WHERE Name = 'Sched.Host'"), "PC1");
  won = store->ClaimSetting(ctx, "sched.host", "PC1", "PC2");
  ASSERT_TRUE(won);
  EXPECT_TRUE(*won);
  EXPECT_EQ(scalar("SELECT Value FROM dbo.SuiteSettings WHERE Name = 'Sched.Host'"), "PC2");
}

TEST_F(SqlStore, OneOfEightClientsClaimingAtOnceWins) {
  constexpr int kClaimers = 8, kRounds = 5;
  std::vector<std::shared_ptr<testutil::HeldSQL>> clients;
  for (int i = 0; i < kClaimers; i++) {
    clients.push_back(testutil::sameSql(store));
    ASSERT_TRUE(clients.back());
  }
  for (int round = 0; round < kRounds; round++) {
    std::string name = "Sched.Last.r" + std::to_string(round);
    std::atomic<int> ready{0}, wins{0}, failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClaimers; i++) {
      threads.emplace_back([&, i] {
        ready++;
        while (ready.load() < kClaimers) std::this_thread::yield();
        auto won = clients[i]->ClaimSetting(ctx, name, "", "C" + std::to_string(i));
        if (!won) failures++;
        else if (*won) wins++;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wins.load(), 1) << name;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dbo.SuiteSettings WHERE Name = '" + name + "'"), "1");
  }
}

TEST_F(SqlStore, SettingNamesEndingInLongDatabaseNamesAreKeptWhole) {
  std::string db(128, 'D');
  db.replace(0, 5, "paldb");
  std::string name = "Position.GroupNotes." + db + ".2026-01-01..2026-12-31";
  ASSERT_TRUE(store->SetSettings(ctx, {{name, "note"}}));
  auto got = store->Settings(ctx, "Position.GroupNotes.");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_THAT(*got, ElementsAre(Pair(name, "note")));
  auto won = store->ClaimSetting(ctx, name, "note", "claimed");
  ASSERT_TRUE(won);
  EXPECT_TRUE(*won);
  // What no column holds is refused, never cut, and a claim of it is an error, not a lost race.
  std::string tooLong(451, 'n');
  EXPECT_FALSE(store->SetSettings(ctx, {{tooLong, "x"}}));
  auto claim = store->ClaimSetting(ctx, tooLong, "", "x");
  ASSERT_FALSE(claim);
  EXPECT_THAT(claim.error().text(), HasSubstr("is longer than 450 characters"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM dbo.SuiteSettings WHERE Name LIKE 'nnn%'"), "0");
}

TEST_F(SqlStore, ALongFailureMessageClosesTheLetter) {
  LogRow r{{}, "paldbDemo", "C001", "INV1", 1, "ap@customer.example", "SENDING", ""};
  ASSERT_TRUE(store->AddReminder(ctx, r));
  // 998 characters, then one beyond U+FFFF that does not fit in the last unit, then more.
  r.Status = "FAILED";
  r.Message = std::string(999, 'm') + "\xF0\x9F\x98\x80" + std::string(500, 'x');
  auto st = store->SetReminderStatus(ctx, r);
  ASSERT_TRUE(st) << st.error().text();
  auto recent = store->RecentReminders(ctx, 1);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ((*recent)[0].Status, "FAILED");
  EXPECT_EQ((*recent)[0].Message, std::string(999, 'm'));
  auto sent = store->SentStages(ctx, "paldbDemo", false);
  ASSERT_TRUE(sent);
  EXPECT_THAT(*sent, IsEmpty()) << "a failed letter is tried again";
}

// Log rows always go in (a refused one used to stop every later letter, or leave an e-mail that
// went without its row); a decision wider than its column is refused.
TEST_F(SqlStore, LogRowsFitTheirColumnsAndWiderDecisionsAreRefused) {
  LogRow r{{}, "paldbDemo", "C001", "INV1", 1, std::string(401, 'a'), "SENDING", ""};
  EXPECT_TRUE(store->AddReminder(ctx, r));
  EXPECT_EQ(scalar("SELECT DATALENGTH(ToAddress) / 2 FROM dbo.ARReminderLog"), "401");

  EXPECT_TRUE(store->LogEmail(ctx, "REPORT", "a@example.com", std::string(301, 's'), "SENT", ""));
  EXPECT_EQ(scalar("SELECT LEN(Subject) FROM dbo.EmailLog"), "300");
  exec("DELETE FROM dbo.EmailLog");
  EXPECT_TRUE(store->LogEmail(ctx, "REPORT", "a@example.com", "Pack", "SENT", std::string(1500, 'm')));
  EXPECT_EQ(scalar("SELECT LEN(Message) FROM dbo.EmailLog"), "1000");

  EXPECT_FALSE(store->SetDecision(ctx, "paldbDemo", "Demo", "YES"));
  EXPECT_THAT(store->Decisions(ctx), IsEmpty());
}

TEST_F(SqlStore, AFailedSaveLeavesWhatWasThere) {
  std::vector<Rule> rules = DefaultRules();
  rules[2].Subject = std::string(201, 's');  // the third by days
  EXPECT_FALSE(store->SaveRules(ctx, rules));
  auto kept = store->Rules(ctx);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, DefaultRules());

  ASSERT_TRUE(store->SaveGroup(ctx, "company", "North", {"paldbA", ""}));
  auto twice = store->SaveGroup(ctx, "company", "North", {"paldbB", " paldbB "});
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().text(), HasSubstr("PRIMARY KEY"));
  auto groups = store->Groups(ctx, "company");
  ASSERT_TRUE(groups);
  EXPECT_THAT(*groups, ElementsAre(Group{"North", ""}, Group{"North", "paldbA"}));
  EXPECT_FALSE(store->SaveGroup(ctx, "department", "Ops", {" "}));
  // Departments order as numbers.
  ASSERT_TRUE(store->SaveGroup(ctx, "department", "Ops", {"100", "20", "3"}));
  groups = store->Groups(ctx, "department");
  ASSERT_TRUE(groups);
  EXPECT_THAT(*groups, ElementsAre(Group{"Ops", "3"}, Group{"Ops", "20"}, Group{"Ops", "100"}));
}

TEST_F(SqlStore, ADatabaseOfAnOlderScriptKeepsWorking) {
  exec("DROP TABLE dbo.ARNotes");
  exec("ALTER TABLE dbo.ARContacts DROP COLUMN People");
  exec("DROP TABLE dbo.AccessLog");
  exec("DROP TABLE dbo.SuiteCompanies");
  exec("DROP TABLE dbo.SchemaMap");

  auto notes = store->Notes(ctx, "paldbDemo", "");
  ASSERT_TRUE(notes) << notes.error().text();
  EXPECT_THAT(*notes, IsEmpty());
  Note n;
  n.DB = "paldbDemo";
  n.Account = "C001";
  n.Text = "called";
  auto added = store->AddNote(ctx, n);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), kNeedsUpdate);

  Contact plain{"ap@customer.example", "", true, {}};
  ASSERT_TRUE(store->SaveContact(ctx, "paldbDemo", "C001", plain));
  Contact named = plain;
  named.People = {{"Ann", "ann@customer.example", "", "accounts", "", "to"}};
  auto refused = store->SaveContact(ctx, "paldbDemo", "C002", named);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kNeedsUpdate);
  auto contacts = store->Contacts(ctx, "paldbDemo");
  ASSERT_TRUE(contacts) << contacts.error().text();
  EXPECT_THAT(*contacts, ElementsAre(Pair("C001", plain)));

  Access a;
  a.KlipUser = "ANN";
  a.Result = "OK";
  store->AddAccess(ctx, a);
  auto access = store->AccessLog(ctx, 10);
  ASSERT_TRUE(access) << access.error().text();
  EXPECT_THAT(*access, IsEmpty());
  EXPECT_THAT(store->Decisions(ctx), IsEmpty());
  EXPECT_THAT(store->SchemaMap(ctx, "paldbDemo", "AR_CUST"), IsEmpty());
  EXPECT_FALSE(store->SetDecision(ctx, "paldbDemo", "Demo", "Y"));
}

TEST_F(SqlStore, DamagedPeopleAreReportedWithTheCustomer) {
  exec("INSERT INTO dbo.ARContacts (DatabaseName, CustomerID, Email, Exclude, People) VALUES "
       "(N'paldbDemo', N'C007 ', N'x@example.com', 0, N'[{\"name\": ')");
  auto got = store->Contacts(ctx, "paldbDemo");
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().text(), ::testing::StartsWith("the contacts kept for customer C007  are damaged: "));
}

TEST_F(SqlStore, EveryValueFitsItsColumnAndAFailedLogWriteIsReported) {
  std::string to;
  while (to.size() < 2000) to += "someone." + std::to_string(to.size()) + "@customer.example; ";
  // A database updated by this version keeps whole lists in both logs.
  EXPECT_EQ(scalar("SELECT COL_LENGTH('dbo.ARReminderLog', 'ToAddress')"), "-1");
  EXPECT_EQ(scalar("SELECT COL_LENGTH('dbo.EmailLog', 'ToAddress')"), "-1");
  ASSERT_TRUE(store->LogEmail(ctx, "SCHEDULED", to, std::string(301, 'x') + "é", "SENT", ""));
  EXPECT_EQ(scalar("SELECT DATALENGTH(ToAddress) / 2 FROM dbo.EmailLog"), std::to_string(to.size()));
  EXPECT_EQ(scalar("SELECT LEN(Subject) FROM dbo.EmailLog"), "300");

  // One not yet updated, with the narrower columns of earlier versions, keeps what they hold
  // instead of refusing the row (a refused row used to stop every later letter).
  exec("DELETE FROM dbo.EmailLog");
  exec("ALTER TABLE dbo.ARReminderLog ALTER COLUMN ToAddress nvarchar(400) NULL");
  exec("ALTER TABLE dbo.EmailLog ALTER COLUMN ToAddress nvarchar(400) NULL");
  ASSERT_TRUE(store->AddReminder(ctx, LogRow{{}, "paldbDemo", "C001", "INV1", 1, to, "SENDING", std::string(1200, 'm')}));
  EXPECT_EQ(scalar("SELECT DATALENGTH(ToAddress) / 2 FROM dbo.ARReminderLog"), "400");
  EXPECT_EQ(scalar("SELECT LEN(Message) FROM dbo.ARReminderLog"), "1000");
  ASSERT_TRUE(store->LogEmail(ctx, "REMINDER", to, "s", "SENT", ""));
  EXPECT_EQ(scalar("SELECT DATALENGTH(ToAddress) / 2 FROM dbo.EmailLog"), "400");

  // A row that cannot be written is the error, for the caller to report.
  exec("DROP TABLE dbo.EmailLog");
  EXPECT_FALSE(store->LogEmail(ctx, "REMINDER", "a@b.test", "s", "SENT", ""));
}

TEST_F(SqlStore, StepsAndLettersOfAnEarlierVersionGetIDsWithoutLosingWhatWasSent) {
  // The database as an earlier version left it: no step IDs, and letters logged by stage.
  exec("ALTER TABLE dbo.ARReminderRules DROP COLUMN StepId");
  exec("ALTER TABLE dbo.ARReminderLog DROP COLUMN StepId");
  exec("ALTER TABLE dbo.ARReminderLog DROP COLUMN StepDays");
  exec("UPDATE dbo.ARReminderRules SET DaysOverdue = DaysOverdue + 1 WHERE Stage = 3");
  exec("INSERT INTO dbo.ARReminderLog (DatabaseName, CustomerID, DocNo, Stage, ToAddress, Status) VALUES "
       "(N'paldbDemo', N'C001', N'INV1', 3, N'a@b.test', 'SENT'), (N'paldbDemo', N'Q:ACME', N'QT1', 2, N'', 'SENT')");

  // Until it is updated it is read as before, and the steps cannot be changed.
  auto rules = store->Rules(ctx);
  ASSERT_TRUE(rules) << rules.error().text();
  EXPECT_EQ(rules->at(2).ID, "s3");
  auto steps = store->SentSteps(ctx, "paldbDemo", false);
  ASSERT_TRUE(steps) << steps.error().text();
  EXPECT_EQ(steps->at("C001|INV1").at(0), (SentStep{"", 0, 3, steps->at("C001|INV1").at(0).At}));
  auto refused = store->SaveRules(ctx, *rules);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kNeedsUpdateSteps);

  // The update gives each rule the ID of its stage and each letter the step that had its stage,
  // with that step's days; quotation follow-ups are no steps.
  std::vector<std::string> lines;
  ASSERT_TRUE(store->client->Install(base::Ctx::Background().WithTimeout(std::chrono::minutes(3)), lines));
  rules = store->Rules(ctx);
  ASSERT_TRUE(rules);
  for (const Rule& r : *rules) EXPECT_EQ(r.ID, FormerStepID(r.Stage));
  steps = store->SentSteps(ctx, "paldbDemo", false);
  ASSERT_TRUE(steps);
  const SentStep& s = steps->at("C001|INV1").at(0);
  EXPECT_EQ(s.StepID, "s3");
  EXPECT_EQ(s.Days, 22);
  EXPECT_EQ(steps->at("Q:ACME|QT1").at(0).StepID, "");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM dbo.ARReminderLog WHERE StepId IS NULL"), "1");

  // Now a step added before it keeps the letter with its step.
  std::vector<Rule> more = *rules;
  more.push_back(Rule{0, 3, "early", "b", false, false, true, ""});
  ASSERT_TRUE(store->SaveRules(ctx, more));
  rules = store->Rules(ctx);
  ASSERT_TRUE(rules);
  EXPECT_EQ(rules->at(0).Subject, "early");
  EXPECT_EQ(rules->at(3).ID, "s3") << "the third step is fourth now and still itself";
}

// The server's clock fills the log times, and the server need not keep this computer's zone: here
// the program runs two hours east of the server, and every time still reads as the moment it was.
TEST_F(SqlStore, TimesAreTheServersClockReadThroughItsOwnZone) {
  const int server = base::zone().OffsetAt(base::Now());
  base::SetZone(std::make_shared<base::FixedZone>(server + 7200));
  auto aboutNow = [](const base::Time& t) {
    EXPECT_LT(std::chrono::abs(t.utc - base::Now()), std::chrono::minutes(1)) << base::FormatRFC3339(t);
    EXPECT_EQ(t.offset, base::zone().OffsetAt(t.utc)) << "shown in this computer's zone";
  };
  ASSERT_TRUE(store->AddReminder(ctx, LogRow{{}, "paldbDemo", "C001", "INV1", 1, "", "SENT", ""}));
  store->AddAccess(ctx, Access{{}, "ANNA", "", "PC1", "OK", "paldbDemo"});
  Note n;
  n.DB = "paldbDemo";
  n.Account = "C001";
  n.By = "ANNA";
  n.Kind = "call";
  n.Text = "rang";
  auto added = store->AddNote(ctx, n);
  auto recent = store->RecentReminders(ctx, 1);
  auto access = store->AccessLog(ctx, 1);
  auto notes = store->Notes(ctx, "paldbDemo", "C001");
  base::SetZone(nullptr);
  ASSERT_TRUE(recent && access && notes && added);
  ASSERT_EQ(recent->size(), 1u);
  ASSERT_EQ(access->size(), 1u);
  ASSERT_EQ(notes->size(), 1u);
  base::SetZone(std::make_shared<base::FixedZone>(server + 7200));
  aboutNow((*recent)[0].SentAt);
  aboutNow((*access)[0].At);
  aboutNow((*notes)[0].At);
  EXPECT_LT(std::chrono::abs((*notes)[0].At.utc - added->At.utc), std::chrono::seconds(2));
  base::SetZone(nullptr);
}

}  // namespace
}  // namespace lumeo::store
