// The pure steps of report e-mail and the shared report helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/files.h"
#include "server/report.h"
#include "support/temp_env.h"

namespace lumeo::server {
namespace {

using base::Decimal;

TEST(HtmlEsc, EscapesOnceFromLeftToRight) {
  // The order of replacement matters: if "&" were replaced after "<", the new "&lt;" would turn
  // into "&amp;lt;".
  EXPECT_EQ(htmlEsc("a & b\n<c>"), "a &amp; b<br>&lt;c&gt;");
  // Text that already looks escaped is escaped again, so the reader sees exactly what was typed.
  // Quotes are left as they are.
  EXPECT_EQ(htmlEsc("&amp; \"q\" 'x'"), "&amp;amp; \"q\" 'x'");
}

TEST(GmailURL, KeysInOrderAndFormEncoded) {
  // The keys come in alphabetical order. The semicolon between recipients becomes a comma, and the
  // empty cc gives no key at all.
  EXPECT_EQ(gmailURL("a@x.example; b@y.example", "", "Sales & costs", "Hi there\nBye"),
            "https://mail.google.com/mail/?body=Hi+there%0ABye&fs=1&su=Sales+%26+costs"
            "&to=a%40x.example%2Cb%40y.example&view=cm");
  std::string u = gmailURL("", "Boss c@z.example", "s", "");
  EXPECT_NE(u.find("&cc=c%40z.example&"), std::string::npos) << u;
  EXPECT_NE(u.find("&to=&view=cm"), std::string::npos) << u;
}

// The message has a reply address of its own, so the tests can tell whether signedMsg replaced it
// or left it.
mailer::Message msg(std::vector<std::string> to) {
  mailer::Message m;
  m.To = std::move(to);
  m.HTML = "<p>Body</p>";
  m.ReplyTo = "desk@example.com";
  return m;
}

TEST(Signed, SenderGetsCopyLineAndReplies) {
  // The name has spaces around it and the address sits in angle brackets, so both need tidying
  // before they can appear in the signature line.
  emailReq r{.SenderName = "  Ann Lee ", .SenderEmail = " Ann <Ann.Lee@Example.com> "};
  EXPECT_EQ(r.sender(), "Ann.Lee@Example.com");

  mailer::Message m = r.signedMsg(msg({"boss@example.com"}));
  EXPECT_EQ(m.CC, std::vector<std::string>{"Ann.Lee@Example.com"});
  EXPECT_EQ(m.ReplyTo, "Ann.Lee@Example.com");
  EXPECT_TRUE(m.HTML.ends_with("<br><br><span style='color:#555;font-size:9pt'>Sent by Ann Lee (Ann.Lee@Example.com)"
                               " using VORA Lumeo. Replies go to Ann.Lee@Example.com.</span>"))
      << m.HTML;

  // Already among the recipients in other letter case: no extra copy.
  m = r.signedMsg(msg({"ann.lee@example.com"}));
  EXPECT_TRUE(m.CC.empty());
  EXPECT_EQ(m.ReplyTo, "Ann.Lee@Example.com");

  // No name: the address alone.
  emailReq bare{.SenderEmail = "a<b>@x.example"};
  EXPECT_EQ(bare.sender(), "");
  // An address that can't be read, text that is no address, and an empty request all leave the
  // message untouched: same HTML, same reply address, no copy.
  for (const emailReq& unsigned_ : {bare, emailReq{.SenderName = "Ann", .SenderEmail = "not an address"}, emailReq{}}) {
    mailer::Message u = unsigned_.signedMsg(msg({"boss@example.com"}));
    EXPECT_EQ(u.HTML, "<p>Body</p>");
    EXPECT_EQ(u.ReplyTo, "desk@example.com");
    EXPECT_TRUE(u.CC.empty());
  }
  // Without a name the address stands directly after "Sent by", with no brackets.
  emailReq noName{.SenderEmail = "me@x.example"};
  EXPECT_NE(noName.signedMsg(msg({})).HTML.find("Sent by me@x.example using"), std::string::npos);
}

stmt::Row acct(std::string code, std::string label, std::string line, std::vector<Decimal> v) {
  stmt::Row r;
  r.Type = "A";
  r.AccountCode = std::move(code);
  r.Label = std::move(label);
  r.LineCode = std::move(line);
  r.Values = std::move(v);
  return r;
}

TEST(IsAccounts, TotalColumnNamesAndSums) {
  stmt::Statement s;
  // The total column stands in the middle, so code that took the first or the last column would
  // read 1 or 0 for account 4000 in place of 100.
  s.Columns = {{1, "USD", "USD"}, {999, "~TOTAL", "Total"}, {2, "ZWG", "ZWG"}};
  stmt::Row line;
  line.Type = "L";
  line.Values = std::vector<Decimal>{Decimal::FromInt(9), Decimal::FromInt(9), Decimal::FromInt(9)};
  // The "L" row must be passed over. Account 4000 comes twice, so its amounts add up, 100 + 50 =
  // 150, and the later row's line code REV2 is kept. Account 5000 has one value and none at the
  // total's position, so two accounts remain.
  s.Rows = {line,
            acct("4000", "4000 Sales", "REV", {Decimal::FromInt(1), Decimal::FromInt(100), Decimal::FromInt(0)}),
            acct("4000", "4000 Sales", "REV2", {Decimal::FromInt(1), Decimal::FromInt(50), Decimal::FromInt(0)}),
            acct("5000", "Cost of sales", "COS", {Decimal::FromInt(3)}),  // too short for the total column
            acct("6000", "Rent", "EXP", {Decimal::FromInt(0), Decimal::FromInt(-7), Decimal::FromInt(0)})};
  auto a = isAccounts(s);
  ASSERT_EQ(a.size(), 2u);
  // The code in front of the label "4000 Sales" is taken off; "Rent" has none and stays whole.
  EXPECT_EQ(a["4000"].Name, "Sales");
  EXPECT_EQ(a["4000"].Line, "REV2");
  EXPECT_EQ(a["4000"].Month, Decimal::FromInt(150));
  EXPECT_EQ(a["6000"].Name, "Rent");
  EXPECT_EQ(a["6000"].Month, Decimal::FromInt(-7));

  // Dropping ZWG and renaming the total leaves two columns. The last one is again at position 1,
  // so the sum is the same 150.
  s.Columns.pop_back();
  s.Columns[1].Key = "ZWG";  // no total column: the last one
  EXPECT_EQ(isAccounts(s)["4000"].Month, Decimal::FromInt(150));
  s.Columns.clear();
  EXPECT_TRUE(isAccounts(s).empty());
}

base::Time utc(int y, int m, int d) { return base::Time::UTC(base::FromCivil(base::Civil{y, m, d}, 0)); }

TEST(Dates, MonthsAndAsAt) {
  EXPECT_EQ(monthEnd(utc(2024, 2, 3)), utc(2024, 2, 29));
  // A date that is already the last of its month stays where it is.
  EXPECT_EQ(monthEnd(utc(2023, 2, 28)), utc(2023, 2, 28));
  EXPECT_EQ(monthStart(utc(2025, 1, 31)), utc(2025, 1, 1));
  // The month as the time shows it in its own zone: 1 March 01:00 at +02:00 is still February in UTC.
  base::Time early{base::FromCivil(base::Civil{2025, 3, 1, 1}, 7200), 7200};
  EXPECT_EQ(monthStart(early), utc(2025, 3, 1));

  EXPECT_EQ(asAtParam("2025-06-30"), utc(2025, 6, 30));
  base::Civil now = base::LocalCivil(base::Now());
  base::Time localMidnight = base::Time::Local(base::FromLocalCivil(base::Civil{now.year, now.month, now.day}));
  // A day that doesn't exist, an empty text, another date order and a month without its leading
  // zero fall back to today at local midnight, whereas a good date is read as midnight UTC.
  for (const char* bad : {"2025-02-30", "", "30/06/2025", "2025-6-30"}) EXPECT_EQ(asAtParam(bad), localMidnight) << bad;
  // The calendar day is the local one, but it is expressed as midnight UTC so that it compares
  // with the other report dates.
  EXPECT_EQ(todayUTC(), utc(now.year, now.month, now.day));
}

TEST(ArOptions, FromStoredSettings) {
  auto o = arOptions({{"AR.MinOverdue", "25.50"}, {"AR.TestMode", "1"}, {"AR.TestTo", "t@x.example"},
                      {"AR.InvoiceFolder", "D:\\Inv"}, {"AR.StatementNote", "Thanks"}});
  EXPECT_EQ(o.MinOverdue, *Decimal::Parse("25.50"));
  EXPECT_TRUE(o.TestMode);
  EXPECT_EQ(o.TestTo, "t@x.example");
  EXPECT_EQ(o.InvoiceFolder, "D:\\Inv");
  EXPECT_EQ(o.StatementNote, "Thanks");
  EXPECT_FALSE(o.AsAt.IsZero()) << "the statement date is now";
  EXPECT_TRUE(o.Now.IsZero()) << "holds are judged by the clock";
  // An empty minimum and one that isn't a number both fall back to 1. Test mode needs exactly "1",
  // so "yes" leaves it off.
  for (const char* v : {"", "abc"}) {
    auto d = arOptions({{"AR.MinOverdue", v}, {"AR.TestMode", "yes"}});
    EXPECT_EQ(d.MinOverdue, Decimal::FromInt(1));
    EXPECT_FALSE(d.TestMode);
  }
}

}  // namespace
}  // namespace lumeo::server

namespace lumeo::server {
namespace {

stmt::Txn txn(std::string account, std::string name, double debit, double credit, std::string date = "2026-03-05") {
  stmt::Txn t;
  t.Company = "paldbDEMO1";
  t.Date = std::move(date);
  t.Account = std::move(account);
  t.AccountName = std::move(name);
  t.Debit = debit;
  t.Credit = credit;
  t.Dept = 100;
  t.Rate = 0.0123;
  return t;
}

stmt::DrillParams drillOf() {
  stmt::DrillParams p;
  p.Statement = "IS_IFRS";
  p.StartDate = "2026-03-01";
  p.FinishDate = "2026-03-31";
  p.LineCode = "REV";
  p.AccountCode = "4000";
  return p;
}

TEST(DrillTable, ByAccountSortsStablyAndSubtotalsEachAccount) {
  // Two B lines stand around an A line. By account they become A, its subtotal, both B lines and
  // their subtotal, which makes five rows. The journal texts set below show whether the B lines
  // kept their order.
  std::vector<stmt::Txn> lines = {txn("B", "Bee", 10, 0), txn("A", "Ay", 0, 5.5), txn("B", "Bee", 2.25, 1, "")};
  lines[0].Journal = "first B";
  lines[2].Journal = "second B";
  export_::Table t = drillTable(drillOf(), lines, true);
  EXPECT_EQ(t.Title, "Transactions");
  EXPECT_EQ(t.Subtitle, (std::vector<std::string>{"IS_IFRS  2026-03-01 to 2026-03-31", "Line REV  Account 4000"}));
  ASSERT_EQ(t.Headers.size(), 15u);
  EXPECT_EQ(t.Widths.size(), 15u);
  EXPECT_TRUE(t.Landscape);
  // The subtotals stand among the rows, so a formula over the debit column would count the lines
  // twice: 12.25 of lines plus 12.25 of subtotals gives 24.5.
  EXPECT_TRUE(t.TotalsAsValues);
  ASSERT_EQ(t.Rows.size(), 5u);
  // A cell of another kind gives a marker text, so a wrong kind fails the comparison and no null
  // pointer is followed.
  auto text = [](const export_::Cell& c) { return c.text() ? *c.text() : std::string("<not text>"); };
  EXPECT_EQ(text(t.Rows[0][6]), "A");
  EXPECT_EQ(text(t.Rows[1][5]), "Subtotal: 1 line");
  EXPECT_EQ(text(t.Rows[1][6]), "A");
  EXPECT_EQ(text(t.Rows[1][7]), "Ay");
  EXPECT_EQ(*t.Rows[1][11].amount(), 5.5);
  EXPECT_EQ(text(t.Rows[2][2]), "first B");
  EXPECT_EQ(text(t.Rows[3][2]), "second B");
  EXPECT_EQ(text(t.Rows[4][5]), "Subtotal: 2 lines");
  EXPECT_EQ(*t.Rows[4][10].amount(), 12.25);
  EXPECT_EQ(*t.Rows[4][11].amount(), 1);
  EXPECT_EQ(t.Rows[1].size(), 15u);
  // A journal line: its date as a date, its department as a number, its rate as a rate.
  ASSERT_NE(t.Rows[0][1].time(), nullptr);
  EXPECT_EQ(export_::dayText(*t.Rows[0][1].time()), "05 Mar 2026");
  EXPECT_TRUE(t.Rows[3][1].empty());  // no date
  EXPECT_EQ(*t.Rows[0][8].whole(), 100);
  ASSERT_NE(t.Rows[0][13].rate(), nullptr);
  // Held as a rate, 0.0123 keeps its four decimals; as an amount with two it would read 0.01.
  EXPECT_EQ(t.Rows[0][13].rate()->value, 0.0123);
  ASSERT_TRUE(t.Totals);
  // The totals row ends at the credit column, position 11, since the columns after it have nothing
  // to add up.
  ASSERT_EQ(t.Totals->size(), 12u);
  EXPECT_EQ(text((*t.Totals)[0]), "Total");
  EXPECT_EQ(text((*t.Totals)[5]), "3 lines");
  EXPECT_EQ(*(*t.Totals)[10].amount(), 12.25);
  EXPECT_EQ(*(*t.Totals)[11].amount(), 6.5);

  // Not by account: the engine's order, no subtotals, totals as formulas.
  t = drillTable(drillOf(), lines, false);
  EXPECT_FALSE(t.TotalsAsValues);
  ASSERT_EQ(t.Rows.size(), 3u);
  EXPECT_EQ(text(t.Rows[0][2]), "first B");

  // Nothing found: no rows and a totals line of nothing.
  t = drillTable(drillOf(), {}, true);
  EXPECT_TRUE(t.Rows.empty());
  EXPECT_EQ(text((*t.Totals)[5]), "0 lines");
  EXPECT_EQ(*(*t.Totals)[10].amount(), 0);
}

TEST(InsideExports, OnlyFilesInsideTheFolderLinksFollowed) {
  lumeo::testing::TempDir tmp;
  namespace fs = std::filesystem;
  fs::path root = tmp.path();
  fs::create_directories(root / "exports" / "sub");
  fs::create_directories(root / "elsewhere");
  const std::string dir = base::PathText(root / "exports");
  std::ofstream(root / "exports" / "a.pdf") << "x";
  std::ofstream(root / "elsewhere" / "secret.txt") << "x";

  struct Case {
    fs::path file;
    bool inside;
  };
  // The folder exports-old begins with the same letters as exports, so a plain comparison of text
  // would let it in. Of the two paths with "..", one comes back inside and the other leaves.
  std::vector<Case> cases = {
      {root / "exports" / "a.pdf", true},
      {root / "exports" / "sub" / ".." / "a.pdf", true},
      {root / "exports" / "gone.pdf", true},  // inside; that it is missing is the caller's answer
      {root / "secret.txt", false},
      {root / "exports" / ".." / "elsewhere" / "secret.txt", false},
      {root / "exports-old" / "a.pdf", false},
      {root, false},
      {fs::path("/etc/passwd"), false},
      {fs::path("Q:/exports/a.pdf"), false},  // on Windows another drive
  };
  // Links, where the file system lets this user make them.
  std::error_code e1, e2, e3;
  // The error codes keep a refused link from throwing; the case that needs it is then left out and
  // the others still run.
  fs::create_symlink(root / "elsewhere" / "secret.txt", root / "exports" / "link.txt", e1);
  fs::create_directory_symlink(root / "elsewhere", root / "exports" / "away", e2);
  fs::create_directory_symlink(root / "exports", root / "alias", e3);
  if (!e1) cases.push_back({root / "exports" / "link.txt", false});
  if (!e2) cases.push_back({root / "exports" / "away" / "secret.txt", false});
  if (!e3) cases.push_back({root / "alias" / "a.pdf", true});  // a link to the folder itself
  for (const Case& c : cases) {
    auto r = insideExports(dir, base::PathText(c.file));
    EXPECT_EQ(bool(r), c.inside) << c.file;
    if (!r) {
      EXPECT_EQ(r.error().text(), "that file is not in the export folder");
    }
  }
  // A relative path is taken from the current folder, like the folder itself.
  EXPECT_FALSE(insideExports(dir, "a.pdf"));
}

}  // namespace
}  // namespace lumeo::server
