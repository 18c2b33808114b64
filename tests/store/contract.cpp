/*
 * Holds the store backends to one common behaviour: the same tests run once for each backend given
 * as the parameter. Every test starts from a fresh store, writes through the store's own methods
 * and checks what the matching readers return, so the tests do not depend on each other's data.
 * Where two processes matter, the backend's again function supplies a second store value over the
 * same data. Much of what is checked is how keys are treated (upper case, trimming, cutting to a
 * length) and that a refused write changes nothing.
 */
#include "store/contract.h"

#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "base/clock.h"
#include "store/claim.h"

namespace lumeo::store::contract {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using SettingMap = std::map<std::string, std::string>;

// GoogleTest can use this to name the parameterised tests, so a failure shows its backend. Such
// names must be unique and may hold only letters, digits and underscores.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

// A fatal failure in SetUp keeps the test body from running, so the tests can use store without
// checking the pointer.
void StoreContract::SetUp() {
  store = GetParam().fresh();
  ASSERT_TRUE(store) << "the backend could not make a fresh store";
}

namespace {

// The value stored under exactly name, or nullopt when the name is not stored.
std::optional<std::string> stored(Store& s, const base::Ctx& ctx, const std::string& name) {
  // Settings reads by prefix, so asking for "Counter" would also bring a longer name that begins
  // with it. The exact name is therefore looked up in the result. A stored empty text comes back
  // as "", not as nullopt, and the claim tests rely on that difference.
  auto all = s.Settings(ctx, name);
  EXPECT_TRUE(all) << all.error().text();
  // A failed read gives the same value as a name that is not stored, but the EXPECT above has
  // already failed the test by then.
  if (!all) return std::nullopt;
  auto it = all->find(name);
  if (it == all->end()) return std::nullopt;
  return it->second;
}

// Builds a log row with a fixed recipient. The time, message and step fields stay at their
// defaults, so tests that need them set them afterwards.
LogRow row(std::string db, std::string account, std::string doc, int64_t stage, std::string status) {
  LogRow r;
  r.DB = std::move(db);
  r.Account = std::move(account);
  r.Doc = std::move(doc);
  r.Stage = stage;
  r.To = "accounts@customer.example";
  r.Status = std::move(status);
  return r;
}

// A log row as compared across backends: the time is the store's to set.
LogRow withoutTime(LogRow r) {
  r.SentAt = {};
  return r;
}

}  // namespace

TEST_P(StoreContract, SettingsArePrefixReadsOfUpsertedNames) {
  // The names come in pairs that only a literal comparison can tell apart. If the underscore acted
  // as a wildcard, the prefix "A_B." would also return AXB.x. The cleared setting checks that an
  // empty value is stored rather than dropped, and the JSON text that quotes and non-ASCII letters
  // survive.
  ASSERT_TRUE(store->SetSettings(ctx, {{"AR.Enabled", "1"},
                                       {"AR.MinAmount", "50"},
                                       {"Email.Host", "smtp.example.com"},
                                       {"Brand.Cleared", ""},
                                       {"A_B.x", "underscore"},
                                       {"AXB.x", "letter"},
                                       {"50%.x", "percent"},
                                       {"50X.x", "letter"},
                                       {"[x].a", "bracket"},
                                       {"x].a", "plain"},
                                       {"Json.Value", R"({"lines":[1,2],"note":"é <b>"})"}}));

  struct Case {
    const char* prefix;
    SettingMap want;
  } cases[] = {
      {"AR.", {{"AR.Enabled", "1"}, {"AR.MinAmount", "50"}}},
      {"Brand.", {{"Brand.Cleared", ""}}},
      // The wildcard characters of a LIKE pattern match only themselves.
      {"A_B.", {{"A_B.x", "underscore"}}},
      {"50%", {{"50%.x", "percent"}}},
      {"[x]", {{"[x].a", "bracket"}}},
      {"Json.Value", {{"Json.Value", R"({"lines":[1,2],"note":"é <b>"})"}}},
      {"Nothing.", {}},
  };
  for (const auto& c : cases) {
    auto got = store->Settings(ctx, c.prefix);
    ASSERT_TRUE(got) << got.error().text();
    // The whole map is compared, so a name too many fails as surely as one too few. An unknown
    // prefix gives an empty map and no error.
    EXPECT_EQ(*got, c.want) << "prefix " << c.prefix;
  }
  // The empty prefix matches every name, and 11 is the number of settings written above.
  auto all = store->Settings(ctx, "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 11u);

  // An upsert replaces the names it gives and leaves the others as they were.
  ASSERT_TRUE(store->SetSettings(ctx, {{"AR.Enabled", "0"}, {"AR.New", "n"}}));
  auto ar = store->Settings(ctx, "AR.");
  ASSERT_TRUE(ar);
  EXPECT_EQ(*ar, (SettingMap{{"AR.Enabled", "0"}, {"AR.MinAmount", "50"}, {"AR.New", "n"}}));
}

TEST_P(StoreContract, ClaimSettingIsACompareAndSet) {
  // before is what is stored at the start, with nullopt for a name that does not exist, and after
  // is what must be stored at the end. An expected empty text matches both a missing name and a
  // stored empty one, as Sched.Host and Sched.Cleared show. A lost claim leaves things as they
  // were: Sched.Never is not created.
  struct Case {
    const char* name;
    std::optional<std::string> before;
    const char* expected;
    const char* value;
    bool won;
    std::optional<std::string> after;
  } cases[] = {
      {"Sched.Host", std::nullopt, "", "PC1", true, "PC1"},
      {"Sched.Never", std::nullopt, "old", "new", false, std::nullopt},
      {"Sched.Last.a", "2025-03-01", "2025-03-01", "2025-03-02", true, "2025-03-02"},
      {"Sched.Last.b", "2025-03-01", "2025-02-28", "2025-03-02", false, "2025-03-01"},
      {"Sched.Cleared", "", "", "PC2", true, "PC2"},
      {"Sched.Release", "PC1", "PC1", "", true, ""},
      // Texts are compared exactly: a record read in order to be changed that differs from the
      // stored one only in letter case or trailing blanks was changed by someone else.
      {"Rec.Case", R"({"reason":"late"})", R"({"reason":"Late"})", "x", false, R"({"reason":"late"})"},
      {"Rec.Blank", "a", "a ", "x", false, "a"},
  };
  for (const auto& c : cases) {
    // A missing name must really be missing. Writing an empty text for it would test the
    // Sched.Cleared case a second time.
    if (c.before) {
      ASSERT_TRUE(store->SetSettings(ctx, {{c.name, *c.before}}));
    }
    auto won = store->ClaimSetting(ctx, c.name, c.expected, c.value);
    // Two answers are nested here: the outer one says whether the store could be asked at all, the
    // inner one whether the claim was won.
    ASSERT_TRUE(won) << won.error().text();
    EXPECT_EQ(*won, c.won) << c.name;
    EXPECT_EQ(stored(*store, ctx, c.name), c.after) << c.name;
  }
  // The first claim's winner keeps it: claiming the same name again with the empty text fails.
  auto again = store->ClaimSetting(ctx, "Sched.Host", "", "PC9");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(stored(*store, ctx, "Sched.Host"), "PC1");
}

TEST_P(StoreContract, ConcurrentClaimsAreWonOnceAndNoIncrementIsLost) {
  constexpr int kThreads = 8, kIncrements = 6, kNames = 5;
  std::vector<std::shared_ptr<Store>> stores;
  // Odd threads share the one store value and even threads get their own over the same data, so
  // the claims compete both inside one value and between several.
  for (int i = 0; i < kThreads; i++) stores.push_back(i % 2 ? store : GetParam().again(store));

  std::atomic<int> failures{0};
  // Each thread writes only to its own inner vector, so no lock is needed. The main thread reads
  // them after the join.
  std::vector<std::vector<int>> wins(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // The thread number is captured by value because the loop goes on changing it while the
    // threads run.
    threads.emplace_back([&, t] {
      Store& s = *stores[t];
      for (int k = 0; k < kNames; k++) {
        // All eight threads try all five names with the empty text expected, so just the first to
        // arrive can win a name.
        auto won = s.ClaimSetting(ctx, "Once." + std::to_string(k), "", "T" + std::to_string(t));
        if (!won) failures++;
        else if (*won) wins[t].push_back(k);
      }
      // The step count moves on only when a claim is won. A thread that loses has worked from an
      // outdated value, so it reads the counter again and retries.
      for (int i = 0; i < kIncrements;) {
        auto cur = s.Settings(ctx, "Counter");
        if (!cur) {
          failures++;
          return;
        }
        // Before the first increment the counter does not exist. The empty text then serves as the
        // expected value, and the number counts from 0.
        std::string before = cur->count("Counter") ? cur->at("Counter") : "";
        std::string next = std::to_string((before.empty() ? 0 : std::stoi(before)) + 1);
        auto won = s.ClaimSetting(ctx, "Counter", before, next);
        if (!won) {
          failures++;
          return;
        }
        if (*won) i++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  std::vector<int> winners(kNames, 0);
  for (int t = 0; t < kThreads; t++) {
    for (int k : wins[t]) {
      winners[k]++;
      // The text left in the store must be the winner's own. A loser that was told it lost but
      // still wrote would show up here.
      EXPECT_EQ(stored(*store, ctx, "Once." + std::to_string(k)), "T" + std::to_string(t));
    }
  }
  EXPECT_EQ(winners, std::vector<int>(kNames, 1));
  // 8 threads with 6 increments each must end at 48. If two threads could both replace the same
  // value, the total would be lower.
  EXPECT_EQ(stored(*store, ctx, "Counter"), std::to_string(kThreads * kIncrements));
}

TEST_P(StoreContract, DecisionsAreKeyedByTheUpperCaseDatabase) {
  EXPECT_THAT(store->Decisions(ctx), IsEmpty());
  ASSERT_TRUE(store->SetDecision(ctx, "paldbDemo1", "Demo One Ltd", "Y"));
  ASSERT_TRUE(store->SetDecision(ctx, "PALDBDEMO2", "Demo Two Ltd", "N"));
  // Differs from the first call only in letter case, so it replaces that decision instead of
  // adding another. Two keys remain, both N.
  ASSERT_TRUE(store->SetDecision(ctx, "paldbdemo1", "Demo One Ltd", "N"));
  EXPECT_EQ(store->Decisions(ctx), (SettingMap{{"PALDBDEMO1", "N"}, {"PALDBDEMO2", "N"}}));
}

TEST_P(StoreContract, DatabaseOverridesWinOverGeneralOnes) {
  // An empty database name stores a general override that applies to every database. Field names
  // are kept in upper case, so "email" here and "EMAIL" below are the same field.
  ASSERT_TRUE(store->SetSchemaMap(ctx, "", "AR_CUST", "email", "EMail_Col"));
  ASSERT_TRUE(store->SetSchemaMap(ctx, "", "AR_CUST", "NAME", "CustName"));
  ASSERT_TRUE(store->SetSchemaMap(ctx, "paldbA", "AR_CUST", "EMAIL", "  AltMail  "));
  ASSERT_TRUE(store->SetSchemaMap(ctx, "paldbA", "ST_ITEM", "COST", "AvgCost"));

  // The two levels are merged field by field: paldbA has its own EMAIL, trimmed of its blanks, and
  // still takes NAME from the general ones. paldbB sees the general values only.
  EXPECT_EQ(store->SchemaMap(ctx, "paldbA", "AR_CUST"), (SettingMap{{"EMAIL", "AltMail"}, {"NAME", "CustName"}}));
  EXPECT_EQ(store->SchemaMap(ctx, "paldbB", "AR_CUST"), (SettingMap{{"EMAIL", "EMail_Col"}, {"NAME", "CustName"}}));
  EXPECT_EQ(store->SchemaMap(ctx, "paldbA", "ST_ITEM"), (SettingMap{{"COST", "AvgCost"}}));
  EXPECT_THAT(store->SchemaMap(ctx, "paldbB", "ST_ITEM"), IsEmpty());
  EXPECT_THAT(store->SchemaMap(ctx, "paldbA", "QT_HEAD"), IsEmpty());
  // The credit types are a list, as long as the screens let it be.
  const std::string types = "2,3;" + std::string(124, '9');
  // The list is 128 characters long, 4 plus 124, and must come back without being cut.
  ASSERT_TRUE(store->SetSchemaMap(ctx, "paldbA", "AR_TRANS", "CreditTypes", types));
  EXPECT_EQ(store->SchemaMap(ctx, "paldbA", "AR_TRANS"), (SettingMap{{"CREDITTYPES", types}}));

  // An empty column removes the database's own override, and the general one shows again.
  ASSERT_TRUE(store->SetSchemaMap(ctx, "paldbA", "AR_CUST", "EMAIL", ""));
  EXPECT_EQ(store->SchemaMap(ctx, "paldbA", "AR_CUST"), (SettingMap{{"EMAIL", "EMail_Col"}, {"NAME", "CustName"}}));
  ASSERT_TRUE(store->SetSchemaMap(ctx, "", "AR_CUST", "NAME", ""));
  EXPECT_EQ(store->SchemaMap(ctx, "paldbB", "AR_CUST"), (SettingMap{{"EMAIL", "EMail_Col"}}));
}

TEST_P(StoreContract, RulesAreSortedAndRenumberedOnSave) {
  auto fresh = store->Rules(ctx);
  ASSERT_TRUE(fresh) << fresh.error().text();
  // A store in which no rules were ever saved answers with the defaults. That is a different state
  // from an empty list saved on purpose, which is checked at the end.
  EXPECT_EQ(*fresh, DefaultRules());

  auto rule = [](int64_t days, std::string subject, bool invoices, bool active) {
    // The stage of 99 and the empty ID are placeholders that saving must replace: the stage with
    // the position after sorting by days, the ID with a new one.
    return Rule{99, days, std::move(subject), "<p>Dear {CustomerName}, é</p>", true, invoices, active, ""};
  };
  ASSERT_TRUE(store->SaveRules(ctx, {rule(30, "late", true, true), rule(7, "soon", false, false),
                                     rule(14, "overdue", true, true)}));
  auto saved = store->Rules(ctx);
  ASSERT_TRUE(saved);
  std::vector<Rule> want = {rule(7, "soon", false, false), rule(14, "overdue", true, true),
                            rule(30, "late", true, true)};
  for (size_t i = 0; i < want.size(); i++) {
    want[i].Stage = static_cast<int64_t>(i + 1);
    // New IDs cannot be predicted, so the expected rules borrow them from the answer. Their form
    // and uniqueness are checked separately below.
    want[i].ID = (*saved)[i].ID;
  }
  EXPECT_EQ(*saved, want);

  // Every step has an ID of its own, and keeps it when steps are added, removed or moved.
  std::set<std::string> ids;
  for (const Rule& r : *saved) {
    // An ID is the letter r followed by 12 lower-case hexadecimal digits, 13 characters in all.
    EXPECT_TRUE(r.ID.size() == 13 && r.ID[0] == 'r' &&
                r.ID.find_first_not_of("0123456789abcdef", 1) == std::string::npos)
        << r.ID;
    ids.insert(r.ID);
  }
  EXPECT_EQ(ids.size(), 3u);
  std::vector<Rule> changed = *saved;
  changed[2].DaysOverdue = 5;                     // "late" moves to the front
  changed.erase(changed.begin());                 // "soon" goes
  changed.push_back(rule(60, "final", true, true));  // a new one
  changed.push_back(changed[0]);                  // a copy of "overdue": a new ID of its own
  changed.back().DaysOverdue = 90;
  // The list handed in is overdue (14 days), late (5), final (60) and the copy of overdue (90).
  // Sorted by days it becomes late, overdue, final, copy. The first two keep their IDs; final had
  // none, and the copy repeats one already in use, so both get new ones.
  ASSERT_TRUE(store->SaveRules(ctx, changed));
  auto moved = store->Rules(ctx);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 4u);
  EXPECT_EQ((*moved)[0].Subject, "late");
  EXPECT_EQ((*moved)[0].ID, (*saved)[2].ID);
  EXPECT_EQ((*moved)[0].Stage, 1);
  EXPECT_EQ((*moved)[1].ID, (*saved)[1].ID);
  EXPECT_FALSE(ids.contains((*moved)[2].ID));
  EXPECT_FALSE(ids.contains((*moved)[3].ID));
  EXPECT_NE((*moved)[2].ID, (*moved)[3].ID);

  // A subject longer than its column is refused whole, and nothing changes.
  std::vector<Rule> tooLong = *moved;
  // One character over the limit of 200. The error names the step by its place in the list,
  // counted from 1.
  tooLong[3].Subject = std::string(201, 's');
  auto refused = store->SaveRules(ctx, tooLong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the subject of step 4 is longer than 200 characters");
  // Compares the IDs too, so a refused save must not hand out new ones either.
  EXPECT_EQ(*store->Rules(ctx), *moved);

  // No rules stays no rules: nothing falls back to the defaults.
  ASSERT_TRUE(store->SaveRules(ctx, {}));
  auto none = store->Rules(ctx);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

TEST_P(StoreContract, ReminderLogIsReadNewestFirstAndClosedBySetReminderStatus) {
  // The rows are written one straight after another and may carry nearly the same time. Newest
  // first has to follow the order in which they were added.
  ASSERT_TRUE(store->AddReminder(ctx, row("paldbDemo", "C001", "INV1", 1, "SENDING")));
  ASSERT_TRUE(store->AddReminder(ctx, row("paldbDemo", "C001", "INV1", 2, "SENDING")));
  ASSERT_TRUE(store->AddReminder(ctx, row("paldbOther", "C001", "INV1", 1, "SENDING")));
  ASSERT_TRUE(store->AddReminder(ctx, row("paldbDemo", "C002", "INV9", 1, "SENT")));

  // The database is written in another letter case than the stored row, and the row must still be
  // found.
  LogRow done = row("PALDBDEMO", "C001", "INV1", 1, "SENT");
  done.Message = "delivered";
  ASSERT_TRUE(store->SetReminderStatus(ctx, done));
  // Closing a row that is no longer SENDING, or that does not exist, changes nothing.
  ASSERT_TRUE(store->SetReminderStatus(ctx, row("paldbDemo", "C002", "INV9", 1, "FAILED")));
  ASSERT_TRUE(store->SetReminderStatus(ctx, row("paldbDemo", "C404", "INV0", 1, "FAILED")));

  auto recent = store->RecentReminders(ctx, 10);
  ASSERT_TRUE(recent) << recent.error().text();
  ASSERT_EQ(recent->size(), 4u);
  for (const auto& r : *recent) EXPECT_FALSE(r.SentAt.IsZero());
  // The closed row keeps the database name as it was first written and takes only the status and
  // message from the update.
  LogRow closed = row("paldbDemo", "C001", "INV1", 1, "SENT");
  closed.Message = "delivered";
  std::vector<LogRow> got;
  for (const auto& r : *recent) got.push_back(withoutTime(r));
  // INV9 is still SENT although FAILED was asked for above, and no row was created for C404. The
  // closed row stays in its old place, so an update does not make it newer.
  EXPECT_THAT(got, ElementsAre(row("paldbDemo", "C002", "INV9", 1, "SENT"),
                               row("paldbOther", "C001", "INV1", 1, "SENDING"),
                               row("paldbDemo", "C001", "INV1", 2, "SENDING"), closed));

  auto two = store->RecentReminders(ctx, 2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].Account, "C002");
  // A count of zero or below means no rows; it is neither an error nor a request for everything.
  for (int64_t n : {0, -1}) {
    auto none = store->RecentReminders(ctx, n);
    ASSERT_TRUE(none);
    EXPECT_THAT(*none, IsEmpty());
  }
}

TEST_P(StoreContract, SentStagesCountSentAndInterruptedLettersButNotFailedOnes) {
  const char* db = "paldbDemo";
  // The highest stage counts for each account and document. INV1 has 1 sent, 2 failed and 3 in
  // progress, which gives 3. INV2 only failed, so it has no entry and can start from the first
  // stage again. Stage 5 belongs to another database.
  for (const LogRow& r : {row(db, "C001", "INV1", 1, "SENT"), row(db, "C001", "INV1", 2, "FAILED"),
                          row(db, "C001", "INV1", 3, "SENDING"), row(db, "C001", "INV2", 1, "FAILED"),
                          row(db, "C002", "INV3", 1, "SENT"), row(db, "C002", "INV3", 4, "TEST"),
                          row("paldbOther", "C001", "INV1", 5, "SENT")})
    ASSERT_TRUE(store->AddReminder(ctx, r));

  auto live = store->SentStages(ctx, "PALDBDEMO", false);
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_THAT(*live, UnorderedElementsAre(Pair("C001|INV1", 3), Pair("C002|INV3", 1)));
  // The last argument lets TEST rows count as well. INV3 rises from 1 to 4 with it, while INV1
  // stays at 3.
  auto test = store->SentStages(ctx, db, true);
  ASSERT_TRUE(test);
  EXPECT_THAT(*test, UnorderedElementsAre(Pair("C001|INV1", 3), Pair("C002|INV3", 4)));
  auto none = store->SentStages(ctx, "paldbNone", true);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

TEST_P(StoreContract, ALettersRowsAreWrittenTogetherWithTheirStepsAndWholeRecipients) {
  // A recipient list of 2,000 characters and an account longer than the log's key column.
  std::string to;
  while (to.size() < 2000) to += "accounts.payable." + std::to_string(to.size()) + "@customer.example; ";
  // The loop stops only after passing 2000 characters, so the text is cut to exactly that length.
  to.resize(2000);
  // The é is the 50th character and takes two bytes in UTF-8. A cut after 50 bytes would split it,
  // so the kept key shows that characters are counted.
  const std::string account = std::string(49, 'C') + "é-and-more";
  LogRow a = row("paldbDemo", account, "INV1", 2, "SENDING");
  a.To = to;
  a.StepID = "s2";
  a.StepDays = 14;
  LogRow b = a;
  b.Doc = "INV2";
  b.Stage = 4;
  b.StepID = "r0123456789ab";
  b.StepDays = 30;
  ASSERT_TRUE(store->AddReminders(ctx, {a, b}));
  // An empty list of rows is accepted and writes nothing, as the count of 2 below confirms.
  ASSERT_TRUE(store->AddReminders(ctx, {}));

  auto recent = store->RecentReminders(ctx, 5);
  ASSERT_TRUE(recent) << recent.error().text();
  ASSERT_EQ(recent->size(), 2u);
  // Index 1 is the first letter row, since the list is newest first and the row for INV2 was added
  // after it.
  EXPECT_EQ((*recent)[1].To, to) << "the whole list is kept";
  // LogKept gives the row as the log keeps it. The next check spells out the same account, so a
  // mistake shared by LogKept and the store would still be noticed.
  EXPECT_EQ((*recent)[1].Account, LogKept(a).Account);
  EXPECT_EQ((*recent)[1].Account, std::string(49, 'C') + "é");
  EXPECT_EQ((*recent)[1].StepID, "s2");
  EXPECT_EQ((*recent)[1].StepDays, 14);

  // Closed by the account as the caller has it: the key is cut the same way on both sides.
  LogRow sent = a;
  sent.Status = "SENT";
  ASSERT_TRUE(store->SetReminderStatus(ctx, sent));
  // Only the row for INV1 was closed. INV2 is still SENDING and is nevertheless among the steps,
  // so an interrupted letter counts as sent.
  auto steps = store->SentSteps(ctx, "PALDBDEMO", false);
  ASSERT_TRUE(steps) << steps.error().text();
  ASSERT_EQ(steps->size(), 2u);
  // LogKey is given the full account and still finds the entry stored under the cut one. A key put
  // together by hand from the full account would miss it.
  auto one = steps->at(LogKey(account, "INV1"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].StepID, "s2");
  EXPECT_EQ(one[0].Days, 14);
  EXPECT_EQ(one[0].Stage, 2);
  EXPECT_FALSE(one[0].At.IsZero());
  EXPECT_EQ(steps->at(LogKey(account, "INV2")).at(0).StepID, "r0123456789ab");
  EXPECT_EQ(store->SentStages(ctx, "paldbDemo", false)->at(LogKey(account, "INV2")), 4);

  // The e-mail log takes the whole list and a subject longer than its column without complaint.
  EXPECT_TRUE(store->LogEmail(ctx, "REMINDER", to, std::string(400, 's'), "SENT", std::string(2000, 'm')));
}

TEST_P(StoreContract, OneRunClaimsAtATimeUntilItGivesItBackOrItLapses) {
  base::Ctx run = ctx.WithTimeout(std::chrono::minutes(30));
  auto first = RunClaim::Take(run, *store, RunClaim::Name("Reminders", "paldbDemo"), "PC1 (background run)");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->Held());
  // The company part of the name is trimmed and put in upper case, so runs that spell the database
  // differently compete for the same claim.
  EXPECT_EQ(RunClaim::Name("Reminders", " paldbDemo "), "Claim.Reminders.PALDBDEMO");

  // Another process (another store value) finds it taken and learns by whom.
  auto other = GetParam().again(store);
  auto second = RunClaim::Take(run, *other, RunClaim::Name("Reminders", "PALDBDEMO"), "PC2 (Send now, ann)");
  // Finding the claim taken is a normal answer, not an error. Take succeeds, Held is false, and
  // Other tells who has it.
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(second->Held());
  EXPECT_EQ(second->Other().By, "PC1 (background run)");
  EXPECT_THAT(second->OtherText(), ::testing::StartsWith("PC1 (background run) (since "));
  // Another company is free.
  auto elsewhere = RunClaim::Take(run, *other, RunClaim::Name("Reminders", "paldbOther"), "PC2");
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->Held());

  first->Release();
  // The release was made through the first store value and must be visible through the second one
  // straight away.
  auto third = RunClaim::Take(run, *other, RunClaim::Name("Reminders", "paldbDemo"), "PC2 (Send now, ann)");
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->Held());

  // A claim whose holder stopped without giving it back lapses at its time; one that cannot be
  // read is no claim.
  ASSERT_TRUE(store->SetSettings(ctx, {{"Claim.Quotes.PALDBDEMO", R"({"by":"PC9","at":"2026-01-01T08:00:00Z",)"
                                                                  R"("until":"2026-01-01T09:00:00Z","token":"x"})"},
                                       {"Claim.Remittances.PALDBDEMO", "{broken"}}));
  // Neither record was given back properly, yet both must be replaced by the new claim. Otherwise
  // one stopped run or one damaged text would block the company for good.
  for (const char* name : {"Claim.Quotes.PALDBDEMO", "Claim.Remittances.PALDBDEMO"}) {
    auto late = RunClaim::Take(run, *store, name, "PC1");
    ASSERT_TRUE(late) << late.error().text();
    EXPECT_TRUE(late->Held()) << name;
  }
}

TEST_P(StoreContract, OfRunsClaimingAtOnceOneWinsAndTheClaimIsFreeAfterwards) {
  constexpr int kRuns = 6;
  std::vector<std::shared_ptr<Store>> stores;
  for (int i = 0; i < kRuns; i++) stores.push_back(i % 2 ? store : GetParam().again(store));
  // ready works as a starting line: every thread counts itself in and waits until all six have
  // arrived, so the calls to Take really overlap.
  std::atomic<int> ready{0}, held{0}, failures{0};
  std::vector<std::thread> threads;
  // The claims are kept here beyond the end of their threads because a claim is given back when it
  // is destroyed. If the winner's ended with its thread, a slower thread could win after it and
  // held would reach 2.
  std::vector<std::optional<RunClaim>> claims(kRuns);
  for (int i = 0; i < kRuns; i++) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < kRuns) std::this_thread::yield();
      auto c = RunClaim::Take(ctx, *stores[size_t(i)], "Claim.Race", "run " + std::to_string(i));
      if (!c) {
        failures++;
        return;
      }
      if (c->Held()) held++;
      // Each thread fills only its own slot of a vector that already has its full size, so no lock
      // is needed.
      claims[size_t(i)].emplace(std::move(*c));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(held.load(), 1);
  claims.clear();  // the holder gives it back
  // Giving back writes the empty text and does not remove the name, and the next claim accepts the
  // empty text as free.
  EXPECT_EQ(stored(*store, ctx, "Claim.Race"), "");
}

TEST_P(StoreContract, ContactsAreReplacedWholeAndKeyedByTheTrimmedAccount) {
  Contact c;
  c.Email = "ap@customer.example; boss@customer.example";
  c.CC = "rep@us.example";
  c.Exclude = true;
  c.People = {{"Ann Smith", "ann@customer.example", "+263 77 123 4567", "accounts", "pays on Fridays", "to"},
              {"Bob Moyo", "bob@customer.example", "", "director", "", "copy"}};
  // The account ends in a blank, but the contact is listed below under "C001".
  ASSERT_TRUE(store->SaveContact(ctx, "paldbDemo", "C001 ", c));
  ASSERT_TRUE(store->SaveContact(ctx, "paldbDemo", "C002", Contact{"c2@customer.example", "", false, {}}));

  auto got = store->Contacts(ctx, "PALDBDEMO");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_THAT(*got, UnorderedElementsAre(Pair("C001", c), Pair("C002", Contact{"c2@customer.example", "", false, {}})));

  Contact plain{"new@customer.example", "", false, {}};
  // A save replaces the whole contact: the copy address, the exclusion and both people are gone,
  // as the comparison with plain shows. The size of 2 confirms that no second entry was made.
  ASSERT_TRUE(store->SaveContact(ctx, "paldbDemo", "C001", plain));
  got = store->Contacts(ctx, "paldbDemo");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("C001"), plain);
  EXPECT_EQ(got->size(), 2u);

  auto other = store->Contacts(ctx, "paldbOther");
  ASSERT_TRUE(other);
  EXPECT_THAT(*other, IsEmpty());
}

TEST_P(StoreContract, NotesAreAddedInOrderAndFilteredByDatabaseAndCustomer) {
  Note first;
  first.DB = "paldbDemo";
  first.Account = "C001";
  first.By = "ANN";
  first.Kind = "call";
  first.Text = "Promised to pay on Friday.";
  first.Doc = "INV1";
  first.PromiseDate = "2025-04-30";
  first.PromiseAmount = 1234.5;
  first.PromiseCurrency = "USD";
  first.NextAction = "check the bank";
  first.NextDate = "2025-05-02";
  // AddNote returns the note as stored, with its sequence number and, since none was given, the
  // time set by the store.
  auto a = store->AddNote(ctx, first);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_GT(a->Seq, 0);
  EXPECT_FALSE(a->At.IsZero());

  Note second;
  second.DB = "paldbDemo";
  second.Account = "C002";
  second.By = "BOB";
  second.Kind = "email";
  second.Text = "Statement sent.";
  // A time that is given is kept. This one lies before the time of the first note, which lets the
  // list below show that notes are ordered by when they were added and not by their time.
  second.At = base::Time::UTC(base::FromCivil(base::Civil{2025, 3, 1, 9, 30, 0}, 0));
  auto b = store->AddNote(ctx, second);
  ASSERT_TRUE(b);
  EXPECT_GT(b->Seq, a->Seq);
  EXPECT_EQ(b->At, second.At);

  Note third = first;
  third.DB = "paldbOther";
  third.At = {};
  ASSERT_TRUE(store->AddNote(ctx, third));
  Note fourth = second;
  // The same customer as the first note in another letter case; the query for " C001 " has to find
  // both.
  fourth.Account = "c001";
  fourth.Text = "Second call.";
  auto d = store->AddNote(ctx, fourth);
  ASSERT_TRUE(d);

  auto all = store->Notes(ctx, "PALDBDEMO", "");
  ASSERT_TRUE(all) << all.error().text();
  // Four notes were written, and the one for paldbOther must not appear.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].Text, first.Text);
  EXPECT_EQ((*all)[1].Text, second.Text);
  EXPECT_EQ((*all)[2].Text, fourth.Text);

  auto one = store->Notes(ctx, "paldbDemo", " C001 ");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 2u);
  // Starts from what was sent, so every text field is compared. Only the sequence number and the
  // time come from the store.
  Note want = first;
  want.Seq = a->Seq;
  // Taken from the answer only so that the whole notes can be compared; the check of At below ties
  // it to the time AddNote returned.
  want.At = (*one)[0].At;
  EXPECT_EQ((*one)[0], want);
  EXPECT_EQ((*one)[0].At, a->At);
  EXPECT_EQ((*one)[1].Seq, d->Seq);

  auto none = store->Notes(ctx, "paldbNone", "");
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

TEST_P(StoreContract, GroupsAreReplacedWholeAndListedAsSortedPairs) {
  // Members are trimmed on saving. Reading gives one pair for each member, sorted by group and
  // then by member, so the order given here does not matter.
  ASSERT_TRUE(store->SaveGroup(ctx, "company", "North", {"paldbB", " paldbA "}));
  ASSERT_TRUE(store->SaveGroup(ctx, "company", "East", {"Demo Trading"}));
  ASSERT_TRUE(store->SaveGroup(ctx, "department", "Ops", {"2000", " 2100 "}));

  auto companies = store->Groups(ctx, "company");
  ASSERT_TRUE(companies) << companies.error().text();
  EXPECT_THAT(*companies, ElementsAre(Group{"East", "Demo Trading"}, Group{"North", "paldbA"},
                                      Group{"North", "paldbB"}));
  auto departments = store->Groups(ctx, "department");
  ASSERT_TRUE(departments);
  EXPECT_THAT(*departments, ElementsAre(Group{"Ops", "2000"}, Group{"Ops", "2100"}));

  // A member that is not a number refuses the whole save and leaves the group as it was.
  auto bad = store->SaveGroup(ctx, "department", "Ops", {"2000", "2200", "x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "department \"x\" is not a number");
  departments = store->Groups(ctx, "department");
  ASSERT_TRUE(departments);
  EXPECT_THAT(*departments, ElementsAre(Group{"Ops", "2000"}, Group{"Ops", "2100"}));

  // North now has only the new member. Saving East with no members removes the group altogether,
  // since a group exists only through its pairs.
  ASSERT_TRUE(store->SaveGroup(ctx, "company", "North", {"paldbC"}));
  ASSERT_TRUE(store->SaveGroup(ctx, "company", "East", {}));
  companies = store->Groups(ctx, "company");
  ASSERT_TRUE(companies);
  EXPECT_THAT(*companies, ElementsAre(Group{"North", "paldbC"}));
}

TEST_P(StoreContract, AccessLogIsReadNewestFirst) {
  auto access = [](std::string user, std::string result) {
    Access a;
    a.KlipUser = std::move(user);
    a.SqlLogin = "reports";
    a.Computer = "PC1";
    a.Result = std::move(result);
    a.Companies = "paldbDemo1;paldbDemo2";
    return a;
  };
  // The outcome of these writes is not looked at here; reading the log back is what proves that
  // the rows are there.
  store->AddAccess(ctx, access("ANN", "OK"));
  store->AddAccess(ctx, access("BOB", "DENIED"));
  store->AddAccess(ctx, access("ANN", "signed in on a phone"));

  auto got = store->AccessLog(ctx, 2);
  ASSERT_TRUE(got) << got.error().text();
  // The limit of 2 drops the oldest row, ANN's first sign-in, and keeps the two newest.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Result, "signed in on a phone");
  EXPECT_EQ((*got)[1].KlipUser, "BOB");
  EXPECT_EQ((*got)[1].Result, "DENIED");
  EXPECT_EQ((*got)[1].Computer, "PC1");
  EXPECT_EQ((*got)[1].Companies, "paldbDemo1;paldbDemo2");
  EXPECT_FALSE((*got)[1].At.IsZero());
  auto none = store->AccessLog(ctx, 0);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());

  // A typed name or result longer than the own database's columns still leaves its row (cut to
  // them there), so that nobody's attempts go unlogged for the length of what they type.
  std::string longName;
  for (int i = 0; i < 150; i++) longName += i % 2 ? "x" : "\xc3\xa9";  // 150 characters, 225 bytes
  store->AddAccess(ctx, access(longName, "DENIED: " + std::string(60, 'r')));
  auto cut = store->AccessLog(ctx, 1);
  ASSERT_TRUE(cut) << cut.error().text();
  ASSERT_EQ(cut->size(), 1u);
  // Only a prefix is asked for, because a backend may keep more than the column's length.
  EXPECT_TRUE(longName.starts_with((*cut)[0].KlipUser));
  // The first 100 characters are 50 of two bytes and 50 of one, which makes 150 bytes. A cut after
  // 100 bytes would fail here.
  EXPECT_GE((*cut)[0].KlipUser.size(), 150u);  // at least the column's 100 characters
  EXPECT_TRUE((*cut)[0].Result.starts_with("DENIED: rrr"));

  // The e-mail log is written for IT and never read back; writing it must not disturb the store.
  store->LogEmail(ctx, "REPORT", "a@example.com", "Pack", "SENT", std::string(1500, 'm'));
  EXPECT_FALSE(store->Kind().empty());
  auto after = store->AccessLog(ctx, 10);
  ASSERT_TRUE(after);
  // Three sign-ins and the one with the long name. The e-mail entry must not turn up in the access
  // log.
  EXPECT_EQ(after->size(), 4u);
}

// Both stores take what the own database's columns take, and nothing more: a name longer than its
// column is refused before anything changes (the hosted session's group tables have the same
// columns); a sign-in row is kept with the name typed cut to its column.
TEST_P(StoreContract, NamesLongerThanTheirColumnsAreRefusedAndLogRowsCut) {
  ASSERT_TRUE(store->SetSettings(ctx, {{"Keep", "1"}}));
  // Fine is valid by itself but shares the call with a name of 455 characters, so it must not be
  // stored either.
  auto bad = store->SetSettings(ctx, {{"Fine", "2"}, {"Long." + std::string(450, 'x'), "3"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().ends_with("is longer than 450 characters")) << bad.error().text();
  // The outer answer is what is false here: a name of 451 characters is an error, not merely a
  // claim that was lost.
  EXPECT_FALSE(store->ClaimSetting(ctx, std::string(451, 'c'), "", "v"));
  auto all = store->Settings(ctx, "");
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->contains("Fine"));
  EXPECT_EQ(all->at("Keep"), "1");
  // Exactly 450 characters still fit, which fixes the limit from the other side.
  ASSERT_TRUE(store->SetSettings(ctx, {{std::string(450, 'n'), "fits"}}));

  // Both the group name and the member are at their limits, 80 and 128 characters, and are
  // accepted. One character more is refused in the checks that follow.
  ASSERT_TRUE(store->SaveGroup(ctx, "company", std::string(80, 'g'), {std::string(128, 'p')}));
  EXPECT_EQ(store->SaveGroup(ctx, "company", std::string(81, 'g'), {"paldbA"}).error().text(),
            "a group name can be at most 80 characters");
  EXPECT_EQ(store->SaveGroup(ctx, "department", std::string(81, 'g'), {"1"}).error().text(),
            "a group name can be at most 80 characters");
  EXPECT_EQ(store->SaveGroup(ctx, "company", "North", {"paldbA", std::string(129, 'p')}).error().text(),
            "a company of a group can be at most 128 characters");
  // A control character in the name is a reason for refusal as well, whatever its length.
  EXPECT_FALSE(store->SaveGroup(ctx, "company", "No\x01rth", {"paldbA"}));
  auto groups = store->Groups(ctx, "company");
  ASSERT_TRUE(groups);
  // Only the group with the 80-character name is there, so none of the refused saves left a part
  // behind, not even the valid member paldbA.
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].Name, std::string(80, 'g'));

  Access a;
  a.KlipUser = std::string(5000, 'u');
  a.Computer = "PC1";
  a.Result = "DENIED";
  store->AddAccess(ctx, a);
  auto log = store->AccessLog(ctx, 1);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  // A sign-in row is cut where a group would be refused: of 5000 characters exactly 100 are kept,
  // in every backend.
  EXPECT_EQ((*log)[0].KlipUser, std::string(100, 'u'));
}

}  // namespace lumeo::store::contract
