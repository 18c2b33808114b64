// The pure steps of report e-mail and the shared report helpers.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "server/report.h"

namespace lumeo::server {
namespace {

using base::Decimal;

TEST(HtmlEsc, EscapesOnceFromLeftToRight) {
  EXPECT_EQ(htmlEsc("a & b\n<c>"), "a &amp; b<br>&lt;c&gt;");
  EXPECT_EQ(htmlEsc("&amp; \"q\" 'x'"), "&amp;amp; \"q\" 'x'");
}

TEST(GmailURL, KeysInOrderAndFormEncoded) {
  EXPECT_EQ(gmailURL("a@x.example; b@y.example", "", "Sales & costs", "Hi there\nBye"),
            "https://mail.google.com/mail/?body=Hi+there%0ABye&fs=1&su=Sales+%26+costs"
            "&to=a%40x.example%2Cb%40y.example&view=cm");
  std::string u = gmailURL("", "Boss c@z.example", "s", "");
  EXPECT_NE(u.find("&cc=c%40z.example&"), std::string::npos) << u;
  EXPECT_NE(u.find("&to=&view=cm"), std::string::npos) << u;
}

mailer::Message msg(std::vector<std::string> to) {
  mailer::Message m;
  m.To = std::move(to);
  m.HTML = "<p>Body</p>";
  m.ReplyTo = "desk@example.com";
  return m;
}

TEST(Signed, SenderGetsCopyLineAndReplies) {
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
  for (const emailReq& unsigned_ : {bare, emailReq{.SenderName = "Ann", .SenderEmail = "not an address"}, emailReq{}}) {
    mailer::Message u = unsigned_.signedMsg(msg({"boss@example.com"}));
    EXPECT_EQ(u.HTML, "<p>Body</p>");
    EXPECT_EQ(u.ReplyTo, "desk@example.com");
    EXPECT_TRUE(u.CC.empty());
  }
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
  s.Columns = {{1, "USD", "USD"}, {999, "~TOTAL", "Total"}, {2, "ZWG", "ZWG"}};
  stmt::Row line;
  line.Type = "L";
  line.Values = std::vector<Decimal>{Decimal::FromInt(9), Decimal::FromInt(9), Decimal::FromInt(9)};
  s.Rows = {line,
            acct("4000", "4000 Sales", "REV", {Decimal::FromInt(1), Decimal::FromInt(100), Decimal::FromInt(0)}),
            acct("4000", "4000 Sales", "REV2", {Decimal::FromInt(1), Decimal::FromInt(50), Decimal::FromInt(0)}),
            acct("5000", "Cost of sales", "COS", {Decimal::FromInt(3)}),  // too short for the total column
            acct("6000", "Rent", "EXP", {Decimal::FromInt(0), Decimal::FromInt(-7), Decimal::FromInt(0)})};
  auto a = isAccounts(s);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a["4000"].Name, "Sales");
  EXPECT_EQ(a["4000"].Line, "REV2");
  EXPECT_EQ(a["4000"].Month, Decimal::FromInt(150));
  EXPECT_EQ(a["6000"].Name, "Rent");
  EXPECT_EQ(a["6000"].Month, Decimal::FromInt(-7));

  s.Columns.pop_back();
  s.Columns[1].Key = "ZWG";  // no total column: the last one
  EXPECT_EQ(isAccounts(s)["4000"].Month, Decimal::FromInt(150));
  s.Columns.clear();
  EXPECT_TRUE(isAccounts(s).empty());
}

base::Time utc(int y, int m, int d) { return base::Time::UTC(base::FromCivil(base::Civil{y, m, d}, 0)); }

TEST(Dates, MonthsAndAsAt) {
  EXPECT_EQ(monthEnd(utc(2024, 2, 3)), utc(2024, 2, 29));
  EXPECT_EQ(monthEnd(utc(2023, 2, 28)), utc(2023, 2, 28));
  EXPECT_EQ(monthStart(utc(2025, 1, 31)), utc(2025, 1, 1));
  // The month as the time shows it in its own zone: 1 March 01:00 at +02:00 is still February in UTC.
  base::Time early{base::FromCivil(base::Civil{2025, 3, 1, 1}, 7200), 7200};
  EXPECT_EQ(monthStart(early), utc(2025, 3, 1));

  EXPECT_EQ(asAtParam("2025-06-30"), utc(2025, 6, 30));
  base::Civil now = base::LocalCivil(base::Now());
  base::Time localMidnight = base::Time::Local(base::FromLocalCivil(base::Civil{now.year, now.month, now.day}));
  for (const char* bad : {"2025-02-30", "", "30/06/2025", "2025-6-30"}) EXPECT_EQ(asAtParam(bad), localMidnight) << bad;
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
  EXPECT_FALSE(o.Now.IsZero());
  for (const char* v : {"", "abc"}) {
    auto d = arOptions({{"AR.MinOverdue", v}, {"AR.TestMode", "yes"}});
    EXPECT_EQ(d.MinOverdue, Decimal::FromInt(1));
    EXPECT_FALSE(d.TestMode);
  }
}

}  // namespace
}  // namespace lumeo::server
