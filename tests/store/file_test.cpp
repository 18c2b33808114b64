// What the hosted settings file does beyond the store contract: its layout on disk, opening and
// the one-time correction, damaged files, log caps, and the lock file.
#include <sys/stat.h>  // umask

#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "platform/platform.h"
#include "support/file_size_limit.h"
#include "support/perms.h"
#include "store/file.h"
#include "store/lock_file.h"
#include "store/temp_dir.h"

namespace lumeo::store {
namespace {

using base::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::readFile;
using testutil::TempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

// The first opening replaces this body in the fifth rule with the default one, while a body of the
// user's own stays. Neighbouring literals are joined with nothing between them, so the space that
// ends a piece is part of the text.
const char* kEarlierFinal =
    "Dear {CustomerName},<br><br>This is a final notice. Your account is 60 days overdue. Unless payment is received "
    "within 7 days, the account may be handed over for collection.<br><br>{InvoiceTable}<br>Total overdue: "
    "<b>{OverdueTotal}</b><br><br>Regards,<br>{Company} Accounts Receivable";

// Each test gets a folder of its own, and nothing exists at path until a test opens a store or
// writes there. Tests mix calls on the store with direct reads and writes of the file. That works
// because an open File reads the file again for its operations instead of keeping a copy.
class HostedFile : public ::testing::Test {
 protected:
  // Fixes the mask so that the rights expected of new files don't depend on who runs the tests:
  // 0666 without 022 gives 0644 for the file, and 0777 without 022 gives 0755 for its folder.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override {
    ::umask(oldMask_);
    // The clock is not a member of the fixture, so a fake one set by a test would otherwise still
    // be in use in the next test of the same process.
    base::SetClock(nullptr);
  }

  // Records a failure and returns null if the file can't be opened, so callers check the result
  // before they use it. The error is read only on failure, because the streamed message isn't
  // evaluated when the check holds.
  std::shared_ptr<File> open(const std::string& serverId = "SQL1|HOST1") {
    auto f = OpenFile(path, serverId);
    EXPECT_TRUE(f) << f.error().text();
    return f ? *f : nullptr;
  }
  // Parses the file directly instead of asking a store, so tests see the stored names, order and
  // letter case. Text that can't be parsed fails the test and gives a null value.
  Json onDisk() {
    auto j = base::ParseJson(readFile(path));
    EXPECT_TRUE(j) << j.error().text();
    return j ? *j : Json();
  }
  std::string folder() const { return fs::path(path).parent_path().string(); }
  // Replaces the content without taking the lock or going through a temporary file, so it belongs
  // between store operations and not beside a running one.
  void putOnDisk(const Json& j) { writeFile(path, base::DumpJson(j, 1)); }
  // A file as an earlier version left it, before any one-time correction.
  Json oldFile() {
    // There is no "fixes" member, so both one-time corrections are still due when this file is
    // opened.
    Json j = {{"version", 1}, {"serverId", "SQL1|HOST1"}, {"settings", Json::object()}};
    j["rules"] = DefaultRules();
    // DefaultRules() gives rules that already have ids. Without this step the correction that
    // hands out ids would have nothing to do.
    for (Json& r : j["rules"]) r.erase("id");
    return j;
  }
  // The fake clock starts at the real time, so that real file times and the clock agree.
  std::shared_ptr<base::FakeClock> fakeClock() {
    // Time on this clock passes only when the code under test waits on it. Ten seconds of waiting
    // for a lock therefore take almost no real time, and an unchanged Now() proves that nothing
    // waited.
    auto c = std::make_shared<base::FakeClock>(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    // The test and the store share one clock object, so the test can read afterwards how far the
    // waits moved it.
    base::SetClock(c);
    return c;
  }

  TempDir dir;
  // Members are initialised in the order they are declared, so dir has to stay above path. Two
  // folder levels are missing at first, which makes opening create more than one.
  std::string path = dir / "hosted/deep/SQL1_HOST1.json";
  base::Ctx ctx = base::Ctx::Background();

 private:
  mode_t oldMask_ = 0;
};

TEST_F(HostedFile, OpenCreatesTheFolderAndAStampedFile) {
  auto f = open();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Kind(), "settings file " + path);

  Json j = onDisk();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The members are compared in the order they stand in the file, so adding or moving one in the
  // writer means changing this list too.
  EXPECT_THAT(keys, ElementsAre("version", "serverId", "settings", "decisions", "rules", "contacts", "schemaMap",
                                "companyGroups", "departmentGroups", "reminderLog", "emailLog", "accessLog",
                                "followUpNotes", "followUpNoteSeq", "fixes"));
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["serverId"], "SQL1|HOST1");
  EXPECT_EQ(j["rules"], Json(DefaultRules()));
  EXPECT_EQ(j["rules"][0]["attachInvoices"], false);
  EXPECT_EQ(j["rules"][1]["attachInvoices"], false);
  // A new file lists both corrections as done from the start, so later openings don't alter rules
  // that the user has edited since.
  EXPECT_EQ(j["fixes"], Json::array({"ar-wording-2026-11", "reminder-step-ids"}));
  EXPECT_EQ(j["followUpNoteSeq"], 0);
  // One space per level of indentation.
  EXPECT_TRUE(readFile(path).starts_with("{\n \"version\": 1,\n \"serverId\""));

  EXPECT_PERMS(path, 0644);
  EXPECT_PERMS(dir / "hosted", 0755);
  EXPECT_FALSE(fs::exists(path + ".lock"));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// The file is shared by whoever may use its folder and never by more: a folder kept for one user or
// one group keeps the file so.
TEST_F(HostedFile, GetsNoWiderRightsThanItsFolder) {
  for (unsigned bits : {0700u, 0750u}) {
    SCOPED_TRACE(bits);
    // Starts each round without a file, so that its rights come from the folder made next and not
    // from the round before.
    fs::remove_all(dir / "hosted");
    fs::create_directories(folder());
    // Sets the rights explicitly, because the mask would take bits away from a folder that is
    // merely created.
    fs::permissions(folder(), fs::perms(bits));
    auto f = open();
    ASSERT_TRUE(f);
    // A change publishes a new temporary file in place of the old one, so the narrow rights have
    // to be applied again on each write and not just at creation.
    ASSERT_TRUE(f->SetSettings(ctx, {{"A", "1"}}));
    // The file gets the folder's bits without the execute ones: 0700 gives 0600, and 0750 gives
    // 0640.
    EXPECT_PERMS(path, bits & 0666);
  }
}

TEST_F(HostedFile, KeepsTheServerIdentityItWasFirstOpenedFor) {
  ASSERT_TRUE(open("SQL1|HOST1"));
  // Opening under another identity succeeds, but the stored one is not rewritten.
  ASSERT_TRUE(open("OTHER|HOST2"));
  EXPECT_EQ(onDisk()["serverId"], "SQL1|HOST1");
}

TEST_F(HostedFile, CorrectsTheReminderWordingOnce) {
  fs::create_directories(folder());
  Json j = oldFile();
  // Three cases in one file: a switch that the correction turns off again, a body the user wrote,
  // which must survive, and an earlier body that is to be replaced.
  j["rules"][0]["attachInvoices"] = true;
  j["rules"][2]["body"] = "my own words";
  j["rules"][4]["body"] = kEarlierFinal;
  putOnDisk(j);

  auto f = open();
  ASSERT_TRUE(f);
  auto rules = f->Rules(ctx);
  ASSERT_TRUE(rules);
  auto defaults = DefaultRules();
  EXPECT_FALSE((*rules)[0].AttachInvoices);
  EXPECT_EQ((*rules)[2].Body, "my own words");
  EXPECT_EQ((*rules)[4].Body, defaults[4].Body);
  // The names recorded here are what stops the corrections from running again at the next opening.
  EXPECT_EQ(onDisk()["fixes"], Json::array({"ar-wording-2026-11", "reminder-step-ids"}));

  // A user who puts the earlier wording back keeps it: the correction is not applied twice.
  Json again = onDisk();
  again["rules"][4]["body"] = kEarlierFinal;
  putOnDisk(again);
  ASSERT_TRUE(open());
  EXPECT_EQ(onDisk()["rules"][4]["body"], kEarlierFinal);
  EXPECT_EQ(onDisk()["fixes"].size(), 2u);
}

TEST_F(HostedFile, StepsAndLettersOfAnEarlierVersionGetIDsOnce) {
  fs::create_directories(folder());
  Json j = oldFile();
  // A day count set by hand shows below that the logged letter takes its days from the rule in
  // this file.
  j["rules"][2]["daysOverdue"] = 22;
  auto logged = [](const char* account, int64_t stage) {
    return Json{{"sentAt", "2026-03-01T09:00:00Z"}, {"db", "paldbA"}, {"account", account}, {"doc", "INV1"},
                {"stage", stage}, {"to", "a@b.test"}, {"status", "SENT"}, {"message", ""}};
  };
  // One row for each outcome. C1 at stage 3 finds the third rule and gets "s3" with 22 days.
  // Q:ACME gets no id although a rule has stage 2, because of the kind of account. C2 at stage 9
  // finds no rule.
  j["reminderLog"] = Json::array({logged("C1", 3), logged("Q:ACME", 2), logged("C2", 9)});
  putOnDisk(j);

  auto f = open();
  ASSERT_TRUE(f);
  auto rules = f->Rules(ctx);
  ASSERT_TRUE(rules);
  for (const Rule& r : *rules) EXPECT_EQ(r.ID, FormerStepID(r.Stage));
  auto steps = f->SentSteps(ctx, "paldbA", false);
  ASSERT_TRUE(steps);
  // Sent steps are looked up by account and document joined with a bar, here C1 and INV1.
  EXPECT_EQ(steps->at("C1|INV1").at(0).StepID, "s3");
  EXPECT_EQ(steps->at("C1|INV1").at(0).Days, 22);
  EXPECT_EQ(steps->at("Q:ACME|INV1").at(0).StepID, "") << "quotation follow-ups are no steps";
  EXPECT_EQ(steps->at("C2|INV1").at(0).StepID, "") << "a stage no rule has keeps its row as it was";

  // Once: steps saved since are not touched again.
  std::vector<Rule> more = *rules;
  // A rule put in front moves the former third one to index 3. From then on a stage number no
  // longer tells which step an old letter belonged to, so a second run of the correction could
  // link C1's letter to the wrong rule.
  more.insert(more.begin(), Rule{0, 3, "early", "b", false, false, true, ""});
  ASSERT_TRUE(f->SaveRules(ctx, more));
  ASSERT_TRUE(open());
  EXPECT_EQ(f->SentSteps(ctx, "paldbA", false)->at("C1|INV1").at(0).StepID, "s3");
  // The id moves with its rule: "s3" is now found at index 3 instead of 2.
  EXPECT_EQ(f->Rules(ctx)->at(3).ID, "s3");
}

TEST_F(HostedFile, OnlyAFileWithoutRulesStartsFromTheDefaults) {
  fs::create_directories(folder());
  struct Case {
    const char* name;
    std::optional<Json> rules;  // nullopt: the member is missing
    size_t want;
  } cases[] = {{"missing", std::nullopt, 5}, {"empty list", Json::array(), 0}, {"null", Json(nullptr), 0}};
  // A missing member means that rules were never stored, so the five defaults come in. An empty
  // list or a null counts as a stored choice of no rules and has to stay empty.
  for (const auto& c : cases) {
    Json j = oldFile();
    j.erase("rules");
    if (c.rules) j["rules"] = *c.rules;
    // Only the wording correction is marked as done, so the one for step ids still has to cope
    // with a file that has no rules.
    j["fixes"] = {"ar-wording-2026-11"};
    putOnDisk(j);
    auto f = open();
    ASSERT_TRUE(f);
    auto rules = f->Rules(ctx);
    ASSERT_TRUE(rules) << c.name;
    EXPECT_EQ(rules->size(), c.want) << c.name;
  }
}

TEST_F(HostedFile, ReadsNullsAndIgnoresUnknownMembers) {
  fs::create_directories(folder());
  putOnDisk(Json::parse(R"({"version":1,"serverId":"S","settings":null,"decisions":null,"contacts":null,
      "reminderLog":null,"accessLog":null,"followUpNotes":null,"fixes":["ar-wording-2026-11"],
      "laterVersion":{"anything":[1,2,3]},"Settings2":7})"));
  auto f = open();
  ASSERT_TRUE(f);
  // Writing has to work from a null member as well as from a missing one.
  ASSERT_TRUE(f->SetSettings(ctx, {{"AR.Enabled", "1"}}));
  auto s = f->Settings(ctx, "");
  ASSERT_TRUE(s);
  // Just the new setting is counted: the null gave no entries, and "Settings2" is not mistaken for
  // "settings".
  EXPECT_EQ(s->size(), 1u);
  auto log = f->RecentReminders(ctx, 5);
  ASSERT_TRUE(log);
  EXPECT_THAT(*log, IsEmpty());
}

TEST_F(HostedFile, ANullInsideAMemberReadsAsEmpty) {
  fs::create_directories(folder());
  putOnDisk(Json::parse(R"({"version":1,"serverId":"S","fixes":["ar-wording-2026-11"],
      "settings":{"a":null,"Keep":"me"},
      "decisions":{"PALDBA":null,"PALDBB":"Y"},
      "companyGroups":{"G":null,"H":["paldbB",null]},
      "departmentGroups":{"D":null},
      "contacts":{"DB1":null,"DB2":{"ACC1":null,"ACC2":{"email":"a@x.com","people":null}}},
      "schemaMap":{"|AR_CUST":null,"|QT_HEAD":{"DOC":null,"DATE":"dteDate"}},
      "reminderLog":[null],"fixes":["ar-wording-2026-11",null]})"));
  auto f = open();
  ASSERT_TRUE(f);
  auto s = f->Settings(ctx, "");
  ASSERT_TRUE(s) << s.error().text();
  // A null value removes its key and is not read as an empty string, so "a" is absent here.
  EXPECT_EQ(*s, (std::map<std::string, std::string>{{"Keep", "me"}}));
  EXPECT_EQ(f->Decisions(ctx), (std::map<std::string, std::string>{{"PALDBB", "Y"}}));
  auto groups = f->Groups(ctx, "company");
  ASSERT_TRUE(groups);
  // Nulls are dropped at both levels: G has no list and disappears, while H keeps its one real
  // member.
  EXPECT_THAT(*groups, ElementsAre(Group{"H", "paldbB"}));
  auto none = f->Groups(ctx, "department");
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
  auto c1 = f->Contacts(ctx, "DB1");
  ASSERT_TRUE(c1);
  EXPECT_THAT(*c1, IsEmpty());
  auto c2 = f->Contacts(ctx, "DB2");
  ASSERT_TRUE(c2);
  // ACC1 is null and is left out. ACC2 stays, since a null list of people inside a contact doesn't
  // spoil the rest of it.
  ASSERT_EQ(c2->size(), 1u);
  EXPECT_EQ(c2->at("ACC2").Email, "a@x.com");
  EXPECT_THAT(f->SchemaMap(ctx, "paldbA", "AR_CUST"), IsEmpty());
  EXPECT_EQ(f->SchemaMap(ctx, "paldbA", "QT_HEAD"), (std::map<std::string, std::string>{{"DATE", "dteDate"}}));
  auto log = f->RecentReminders(ctx, 5);
  ASSERT_TRUE(log);
  EXPECT_THAT(*log, IsEmpty());
  // The next change writes what was read.
  ASSERT_TRUE(f->SetSettings(ctx, {{"b", "2"}}));
  // The null "a" has now gone from the file too, because a change writes back the settings as they
  // were read.
  EXPECT_EQ(onDisk()["settings"], Json::parse(R"({"Keep":"me","b":"2"})"));
}

TEST_F(HostedFile, ADamagedFileIsReportedAndNeverOverwritten) {
  fs::create_directories(folder());
  // Three kinds of damage: JSON that is cut off, valid JSON with a number where an object belongs,
  // and an empty file. The last must not be taken for a new file, or the defaults would replace
  // lost settings unnoticed.
  for (const char* text : {"{\"settings\": {\"a\": \"b\"", "{\"settings\": 5}", ""}) {
    writeFile(path, text);
    auto opened = OpenFile(path, "S");
    ASSERT_FALSE(opened);
    std::string want = "the settings file " + path + " is damaged (";
    EXPECT_TRUE(opened.error().text().starts_with(want)) << opened.error().text();
    EXPECT_TRUE(opened.error().text().ends_with(") - restore it from a backup")) << opened.error().text();

    // Every operation of a value opened earlier meets the same file.
    writeFile(path, "{}");
    // The store is opened on a good file that is damaged afterwards, so the calls below fail while
    // they read and not at opening.
    auto f = open();
    ASSERT_TRUE(f);
    writeFile(path, text);
    auto set = f->SetSettings(ctx, {{"x", "y"}});
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().text().starts_with(want));
    auto claim = f->ClaimSetting(ctx, "x", "", "y");
    ASSERT_FALSE(claim);
    EXPECT_FALSE(f->Settings(ctx, ""));
    EXPECT_FALSE(f->Rules(ctx));
    EXPECT_FALSE(f->AddNote(ctx, Note{}));
    // Decisions and SchemaMap return plain maps with no room for an error, so to their callers a
    // damaged file looks the same as one without entries.
    EXPECT_THAT(f->Decisions(ctx), IsEmpty());
    EXPECT_THAT(f->SchemaMap(ctx, "paldbA", "AR_CUST"), IsEmpty());
    EXPECT_FALSE(f->LogEmail(ctx, "TEST", "a@x", "s", "SENT", "m")) << "the failed row is reported";
    // AddAccess reports nothing here, so the unchanged bytes checked next are the only sign that
    // it left the file alone.
    f->AddAccess(ctx, Access{});
    EXPECT_EQ(readFile(path), text);
    // The failing paths have to release the lock as well, or the next change would wait for it in
    // vain.
    EXPECT_FALSE(fs::exists(path + ".lock"));
  }
}

TEST_F(HostedFile, AFolderThatCannotBeMadeIsNamed) {
  // A plain file stands where a parent folder is needed, so the folder can't be made whatever
  // rights the user has.
  writeFile(dir / "plain", "not a folder");
  auto f = OpenFile(dir / "plain/hosted/S.json", "S");
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().text().starts_with("cannot use the settings folder " + (dir / "plain/hosted") + ": "))
      << f.error().text();
}

TEST_F(HostedFile, AFailedWriteLeavesTheFileAsItWas) {
  auto f = open();
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->SetSettings(ctx, {{"Keep", "me"}}));
  std::string before = readFile(path);
  // The temporary file cannot be written in full: files are limited to fewer bytes than it needs.
  testsupport::FileSizeLimit limit(512);
  if (!limit.Active()) GTEST_SKIP() << "Linux-only: needs a limit on the size of files (RLIMIT_FSIZE)";
  auto st = f->SetSettings(ctx, {{"Keep", "lost"}});
  // The limit holds for the whole process, so it is lifted before the checks, whose own output may
  // go to a file.
  limit.Lift();
  ASSERT_FALSE(st);
  std::smatch m;
  std::string text = st.error().text();
  EXPECT_TRUE(text.starts_with("could not write the settings file " + path + ".")) << text;
  // The name is the settings path, a dot, 32 hexadecimal digits and ".tmp". The digits differ
  // between writers, which keeps two of them from sharing one temporary file.
  EXPECT_TRUE(std::regex_search(text, m, std::regex(R"(\.json\.[0-9a-f]{32}\.tmp: )"))) << text;
  EXPECT_EQ(readFile(path), before);
  // Neither the lock nor the half-written temporary file is left.
  EXPECT_THAT(testutil::namesIn(folder()), ElementsAre("SQL1_HOST1.json"));
}

TEST_F(HostedFile, EachWriterWritesATemporaryFileOfItsOwn) {
  auto f = open();
  ASSERT_TRUE(f);
  // Another writer's temporary file, half-written: this writer neither empties nor publishes it.
  const std::string other = "{\"version\": 1, \"settings\": {\"half";
  writeFile(path + ".tmp", other);
  ASSERT_TRUE(f->SetSettings(ctx, {{"Mine", "1"}}));
  EXPECT_EQ(readFile(path + ".tmp"), other);
  EXPECT_EQ(onDisk()["settings"]["Mine"], "1");
  // No lock was taken over in this change, so the other writer may still be at work and its file
  // is left in place.
  EXPECT_THAT(testutil::namesIn(folder()), ElementsAre("SQL1_HOST1.json", "SQL1_HOST1.json.tmp"));

  // Once the lock of a writer that ended is taken over, what it left is cleared away.
  writeFile(path + ".0123456789abcdef0123456789abcdef.tmp", other);
  // The temporary file of another settings file in the same folder must survive the clearing,
  // which goes by the name of this file.
  writeFile(dir / "hosted/deep/OTHER.json.tmp", other);
  testutil::writeOldFile(path + ".lock", "OTHERPC 4242 2025-03-01T09:30:00Z deadbeef", std::chrono::seconds(31));
  ASSERT_TRUE(f->SetSettings(ctx, {{"Mine", "2"}}));
  // The take-over removed both leftovers of this settings file, the one with digits in its name
  // and the one without.
  EXPECT_THAT(testutil::namesIn(folder()), ElementsAre("OTHER.json.tmp", "SQL1_HOST1.json"));
}

TEST_F(HostedFile, SettingsPrefixesAreCaseSensitiveAndMapsAreWrittenInKeyOrder) {
  auto f = open();
  ASSERT_TRUE(f);
  // Only names that start with exactly "AR." match the prefix below. An empty value is still a
  // stored setting and is returned.
  ASSERT_TRUE(f->SetSettings(ctx, {{"ar.lower", "1"}, {"Ar.mixed", "2"}, {"AR.Upper", "3"}, {"AR.Empty", ""}}));
  auto got = f->Settings(ctx, "AR.");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::map<std::string, std::string>{{"AR.Empty", ""}, {"AR.Upper", "3"}}));

  ASSERT_TRUE(f->SetDecision(ctx, "paldbé", "Café Ltd", "N"));
  ASSERT_TRUE(f->SetDecision(ctx, "paldbA", "", "Y"));
  Json j = onDisk();
  std::vector<std::string> keys;
  for (auto it = j["settings"].begin(); it != j["settings"].end(); ++it) keys.push_back(it.key());
  // Keys are ordered by byte value, where capitals come before small letters: "AR" is before "Ar",
  // and "Ar" before "ar".
  EXPECT_THAT(keys, ElementsAre("AR.Empty", "AR.Upper", "Ar.mixed", "ar.lower"));
  // Database names are stored in capitals, accented letters included. PALDBA comes first although
  // it was set second, and the company name given with the first decision is not stored in this
  // member.
  EXPECT_EQ(j["decisions"], Json::parse(R"({"PALDBA":"Y","PALDBÉ":"N"})"));
}

TEST_F(HostedFile, LogsKeepOnlyTheirNewestRows) {
  auto f = open();
  ASSERT_TRUE(f);
  Json j = onDisk();
  auto fill = [](size_t n, auto make) {
    Json rows = Json::array();
    for (size_t i = 0; i < n; i++) rows.push_back(make(i));
    return rows;
  };
  // The logs are filled to their caps directly in the file, so that one more row each through the
  // store is enough to push the oldest out.
  j["emailLog"] = fill(2000, [](size_t i) {
    return Json{{"at", "2025-01-01T00:00:00Z"}, {"kind", "REPORT"}, {"to", "a@x"},
                {"subject", "s" + std::to_string(i)}, {"status", "SENT"}, {"message", ""}};
  });
  j["reminderLog"] = fill(20000, [](size_t i) {
    return Json(LogRow{base::Time{}, "paldbA", "C" + std::to_string(i), "INV", 1, "a@x", "SENT", ""});
  });
  j["accessLog"] = fill(2000, [](size_t i) { return Json(Access{{}, "U" + std::to_string(i), "", "", "OK", ""}); });
  putOnDisk(j);

  f->LogEmail(ctx, "REMINDER", "b@x", "newest", "FAILED", std::string(1500, 'e'));
  ASSERT_TRUE(f->AddReminder(ctx, LogRow{{}, "paldbA", "NEW", "INV", 1, "a@x", "SENDING", ""}));
  f->AddAccess(ctx, Access{{}, "NEWEST", "sa", "PC1", "OK", ""});

  j = onDisk();
  ASSERT_EQ(j["emailLog"].size(), 2000u);
  // With 2000 rows present, the new one makes 2001, so "s0" is dropped and "s1" becomes the first.
  EXPECT_EQ(j["emailLog"][0]["subject"], "s1");
  const Json& email = j["emailLog"][1999];
  EXPECT_EQ(email["kind"], "REMINDER");
  EXPECT_EQ(email["subject"], "newest");
  EXPECT_EQ(email["status"], "FAILED");
  // The message had 1500 characters and is cut to its first 1000.
  EXPECT_EQ(email["message"].get<std::string>(), std::string(1000, 'e'));
  // This is how an unset time is written. LogEmail takes no time from its caller, so it has to
  // stamp the row itself.
  EXPECT_NE(email["at"], "0001-01-01T00:00:00Z");
  ASSERT_EQ(j["reminderLog"].size(), 20000u);
  EXPECT_EQ(j["reminderLog"][0]["account"], "C1");
  EXPECT_EQ(j["reminderLog"][19999]["account"], "NEW");
  ASSERT_EQ(j["accessLog"].size(), 2000u);
  EXPECT_EQ(j["accessLog"][0]["user"], "U1");
  EXPECT_EQ(j["accessLog"][1999]["login"], "sa");
}

TEST_F(HostedFile, KeepsTheTimesAndLoginItIsGiven) {
  auto f = open();
  ASSERT_TRUE(f);
  // Half past nine on a clock two hours (7200 seconds) ahead of UTC. The log must keep that offset
  // and not turn the time into 07:30Z.
  base::Time at{base::FromCivil(base::Civil{2025, 3, 1, 9, 30, 0}, 7200), 7200};
  f->AddAccess(ctx, Access{at, "ANN", "reports", "phone", "signed in on a phone", ""});
  ASSERT_TRUE(f->AddReminder(ctx, LogRow{at, "paldbA", "C1", "INV1", 1, "", "SENT", ""}));
  Json j = onDisk();
  EXPECT_EQ(j["accessLog"][0]["at"], "2025-03-01T09:30:00+02:00");
  EXPECT_EQ(j["accessLog"][0]["login"], "reports");
  EXPECT_EQ(j["reminderLog"][0]["sentAt"], "2025-03-01T09:30:00+02:00");
}

TEST_F(HostedFile, KeysOfOverridesContactsAndNotes) {
  auto f = open();
  ASSERT_TRUE(f);
  // An empty database name leaves nothing before the bar in the key. Table and field names are
  // stored in capitals, but the column name keeps its case, since it is a value and not a key.
  ASSERT_TRUE(f->SetSchemaMap(ctx, "", "ar_cust", "email", "MailCol"));
  ASSERT_TRUE(f->SetSchemaMap(ctx, "paldbA", "AR_CUST", "Name", "CustName"));
  // The account is stored without the blanks around it, so that padded and unpadded forms lead to
  // the same contact.
  ASSERT_TRUE(f->SaveContact(ctx, "paldbA", "  C001  ", Contact{"a@x", "", false, {}}));
  Note n;
  n.DB = "paldbMixed";
  n.Account = "C001";
  ASSERT_TRUE(f->AddNote(ctx, n));
  Json j = onDisk();
  EXPECT_EQ(j["schemaMap"], Json::parse(R"({"PALDBA|AR_CUST":{"NAME":"CustName"},"|AR_CUST":{"EMAIL":"MailCol"}})"));
  EXPECT_EQ(j["contacts"], Json::parse(R"({"PALDBA":{"C001":{"email":"a@x","cc":"","exclude":false}}})"));
  // Unlike the keys above, the database name in a note is stored as it was given.
  EXPECT_EQ(j["followUpNotes"][0]["db"], "paldbMixed");
}

TEST_F(HostedFile, NoteNumbersContinueFromTheStoredCounter) {
  auto f = open();
  ASSERT_TRUE(f);
  Json j = onDisk();
  // The file holds no notes, so a number of 42 can come only from the counter and not from
  // counting the rows. Numbers therefore aren't used again when notes are gone.
  j["followUpNoteSeq"] = 41;
  putOnDisk(j);
  Note note;
  note.DB = "paldbA";
  note.Text = "hi";
  auto n = f->AddNote(ctx, note);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Seq, 42);
  EXPECT_EQ(onDisk()["followUpNoteSeq"], 42);
}

TEST_F(HostedFile, BlankGroupMembersAreDropped) {
  auto f = open();
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->SaveGroup(ctx, "company", "G", {"paldbA", "  ", "paldbC"}));
  ASSERT_TRUE(f->SaveGroup(ctx, "department", "D", {"10", "", "9"}));
  // Once its blank members are dropped this group has none left, so it gets no entry at all.
  ASSERT_TRUE(f->SaveGroup(ctx, "company", "Blank", {" ", ""}));
  Json j = onDisk();
  EXPECT_EQ(j["companyGroups"], Json::parse(R"({"G":["paldbA","paldbC"]})"));
  EXPECT_EQ(j["departmentGroups"], Json::parse(R"({"D":["10","9"]})"));
  // Members sort as text here.
  auto d = f->Groups(ctx, "department");
  ASSERT_TRUE(d);
  // As text "10" comes before "9", because the first characters are compared first.
  EXPECT_THAT(*d, ElementsAre(Group{"D", "10"}, Group{"D", "9"}));
}

// --- the lock file ---

TEST_F(HostedFile, AStaleLockIsTakenOverAtOnce) {
  auto f = open();
  ASSERT_TRUE(f);
  // The age is that of the file, here 31 seconds, and not the time in its text:
  // ALiveLockMakesTheChangeBusyAfterAboutTenSeconds uses the same text in a new file, and that
  // lock is waited for.
  testutil::writeOldFile(path + ".lock", "OTHERPC 4242 2025-03-01T09:30:00Z deadbeef", std::chrono::seconds(31));
  auto clock = fakeClock();
  auto start = clock->Now();
  ASSERT_TRUE(f->SetSettings(ctx, {{"After", "takeover"}}));
  EXPECT_EQ(clock->Now(), start) << "the change waited";
  EXPECT_FALSE(fs::exists(path + ".lock"));
  EXPECT_EQ(onDisk()["settings"]["After"], "takeover");
  // Nothing is left beside the file.
  EXPECT_THAT(testutil::namesIn(folder()), ElementsAre("SQL1_HOST1.json"));
}

// After a crash the lock names a process of this computer that no longer runs: it is taken over at
// once, however fresh, with the crashed writer's temporary file.
TEST_F(HostedFile, ALockOfAProcessThatIsGoneIsTakenOverAtOnce) {
  auto f = open();
  ASSERT_TRUE(f);
  std::string host = platform::HostName();
  // Without a host name a lock can't be recognised as one of this computer, so the case can't be
  // set up.
  if (host.empty()) GTEST_SKIP() << "this computer has no host name";
  // Higher than any process id of Linux (at most 2^22) and odd, which no Windows process id is.
  const long gone = 2000000001;
  // Checks the assumption the test rests on: the made-up id must count as gone and this process as
  // running.
  ASSERT_FALSE(platform::ProcessRunning(int(gone)));
  ASSERT_TRUE(platform::ProcessRunning(platform::ProcessId()));
  writeFile(path + ".lock", fmt::format("{} {} 2025-03-01T09:30:00Z deadbeefdeadbeefdeadbeefdeadbeef", host, gone));
  // The digits in this name are those at the end of the lock, which ties the temporary file to the
  // writer that crashed.
  writeFile(path + ".deadbeefdeadbeefdeadbeefdeadbeef.tmp", "");
  auto clock = fakeClock();
  auto start = clock->Now();
  ASSERT_TRUE(f->SetSettings(ctx, {{"After", "crash"}}));
  EXPECT_EQ(clock->Now(), start) << "the change waited";
  EXPECT_EQ(onDisk()["settings"]["After"], "crash");
  EXPECT_THAT(testutil::namesIn(folder()), ElementsAre("SQL1_HOST1.json"));

  // A lock of a process that runs (this one's), of another computer, or one read while its writer
  // had written only part of it (the process id may be cut short) is waited for.
  for (const std::string& live :
       {fmt::format("{} {} 2025-03-01T09:30:00Z 0123456789abcdef0123456789abcdef", host, platform::ProcessId()),
        fmt::format("OTHERPC {} 2025-03-01T09:30:00Z 0123456789abcdef0123456789abcdef", gone),
        fmt::format("{} {} 2025-03-01T09:30:00Z 0123", host, gone), fmt::format("{} {} 20", host, gone)}) {
    writeFile(path + ".lock", live);
    clock = fakeClock();  // the lock is fresh: only its owner counts
    start = clock->Now();
    EXPECT_FALSE(f->SetSettings(ctx, {{"x", "y"}})) << live;
    // The change must use up its whole waiting time, just under ten seconds on the fake clock,
    // before it gives up.
    EXPECT_GE(clock->Now() - start, std::chrono::milliseconds(9900)) << live;
    EXPECT_EQ(readFile(path + ".lock"), live);
  }
}

TEST_F(HostedFile, AWaiterThatDiedWhileTakingOverDoesNotBlockTheNextOne) {
  auto f = open();
  ASSERT_TRUE(f);
  testutil::writeOldFile(path + ".lock", "OTHERPC 4242 2025-03-01T09:30:00Z deadbeef", std::chrono::seconds(31));
  // The second file belongs to the take-over itself. A waiter that died in the middle leaves it
  // behind, so it has to go stale as well, or the old lock could never be removed.
  testutil::writeOldFile(path + ".lock.break", "cafe", std::chrono::seconds(31));
  auto clock = fakeClock();
  auto start = clock->Now();
  ASSERT_TRUE(f->SetSettings(ctx, {{"After", "both"}}));
  // Unlike a plain take-over, this one may include a short wait, as two leftovers have to be
  // cleared one after the other.
  EXPECT_LE(clock->Now() - start, std::chrono::milliseconds(100));
  EXPECT_THAT(testutil::namesIn(folder()), ElementsAre("SQL1_HOST1.json"));
}

TEST_F(HostedFile, ALiveLockMakesTheChangeBusyAfterAboutTenSeconds) {
  auto f = open();
  ASSERT_TRUE(f);
  std::string before = readFile(path);
  const std::string other = "OTHERPC 4242 2025-03-01T09:30:00Z deadbeef";
  writeFile(path + ".lock", other);
  auto clock = fakeClock();
  auto start = clock->Now();
  auto st = f->SetSettings(ctx, {{"x", "y"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "the settings file is busy (" + path + ".lock exists) - try again");
  auto waited = clock->Now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(9900));
  EXPECT_LE(waited, std::chrono::milliseconds(10000));
  // A writer that gives up must leave the other's lock alone, or the next one would walk into a
  // change still under way.
  EXPECT_EQ(readFile(path + ".lock"), other);
  EXPECT_EQ(readFile(path), before);
  // Readers do not wait for the lock file.
  EXPECT_TRUE(f->Settings(ctx, ""));
  // The clock has not moved since the failed change, so the read went through without waiting
  // although the lock is still there.
  EXPECT_EQ(clock->Now() - start, waited);
}

TEST_F(HostedFile, ALockCarriesItsOwnerAndIsReleasedOnlyByIt) {
  fs::create_directories(folder());
  LockFile lock(path + ".lock");
  ASSERT_TRUE(lock.Acquire());
  std::string content = readFile(path + ".lock");
  std::smatch m;
  // Host, process id, time and 32 digits that mark this one taking. The host may be empty, as a
  // computer may have no name.
  ASSERT_TRUE(std::regex_match(content, m, std::regex(R"((\S*) (\d+) (\S+) ([0-9a-f]{32}))"))) << content;
  EXPECT_EQ(std::stol(m[2]), static_cast<long>(platform::ProcessId()));
  EXPECT_TRUE(base::ParseRFC3339(m[3].str()));
  EXPECT_TRUE(lock.Held());

  // Another taking of the lock (as after a take-over) is not this one's to remove.
  LockFile second(path + ".lock");
  writeFile(path + ".lock", "OTHERPC 1 2025-03-01T09:30:00Z 0123456789abcdef0123456789abcdef");
  // Held() goes by what the file says now, so an owner finds out that its lock was taken over
  // without being told.
  EXPECT_FALSE(lock.Held());
  lock.Release();
  EXPECT_EQ(readFile(path + ".lock"), "OTHERPC 1 2025-03-01T09:30:00Z 0123456789abcdef0123456789abcdef");

  // Neither object owns the lock written above, so the test removes it by hand before the second
  // one can acquire it.
  fs::remove(path + ".lock");
  ASSERT_TRUE(second.Acquire());
  second.Release();
  // Releasing again does nothing, so a release on an early path and another at the end don't
  // clash.
  second.Release();
  EXPECT_FALSE(fs::exists(path + ".lock"));
  EXPECT_THAT(testutil::namesIn(folder()), IsEmpty());
}

}  // namespace
}  // namespace lumeo::store
