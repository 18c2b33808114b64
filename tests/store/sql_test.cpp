// What only the own-database backend does: collation, column widths, the message cut, long
// setting names, claims across clients, transactions that undo a failed save, and databases made
// by older scripts.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  // The expected value is compared by the collation, letter case aside.
  won = store->ClaimSetting(ctx, "sched.host", "pc1", "PC2");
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

TEST_F(SqlStore, TextsWiderThanTheirColumnsAreRefused) {
  LogRow r{{}, "paldbDemo", "C001", "INV1", 1, std::string(401, 'a'), "SENDING", ""};
  EXPECT_FALSE(store->AddReminder(ctx, r));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM dbo.ARReminderLog"), "0");

  store->LogEmail(ctx, "REPORT", "a@example.com", std::string(301, 's'), "SENT", "");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM dbo.EmailLog"), "0");
  store->LogEmail(ctx, "REPORT", "a@example.com", "Pack", "SENT", std::string(1500, 'm'));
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

TEST_F(SqlStore, TimesAreTheServersClockInTheLocalZone) {
  auto before = base::Time::Now();
  ASSERT_TRUE(store->AddReminder(ctx, LogRow{{}, "paldbDemo", "C001", "INV1", 1, "", "SENT", ""}));
  auto recent = store->RecentReminders(ctx, 1);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u);
  auto skew = (*recent)[0].SentAt.utc - before.utc;
  EXPECT_LT(std::chrono::abs(skew), std::chrono::minutes(1));
}

}  // namespace
}  // namespace lumeo::store
