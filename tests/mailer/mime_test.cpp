/*
 * Builds messages through Build and Draft and checks the finished text: which headers appear and
 * in what order, how the parts nest, and what the encoded bodies decode to. The fixture sets a
 * fixed clock and zone before each of its tests, so the Date header is a known string, and holds
 * one Settings value that a test copies before changing it. The text is read back through lines
 * and headerOf, which split it at CRLF. The helper tests at the end call the encoding, wrapping
 * and address functions directly and need no fixture.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/strings.h"
#include "mailer/mailer.h"

namespace lumeo::mailer {
namespace {

// Splits at CRLF and leaves the line ends out. Text that ends with CRLF gives no extra empty
// entry, so back() is the last real line, while "a\r\n\r\n" gives "a" and "". A tail without CRLF
// fails the test and is dropped. EXPECT is used because ASSERT cannot return from a function that
// gives back a value.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "every line ends with CRLF";
    if (end == std::string::npos) break;
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// Looks only above the first empty line, so the headers of the parts inside the body are not
// found. A folded value comes back as its first line alone. "(none)" tells a missing header from
// one that is present but empty.
std::string headerOf(const std::string& text, std::string_view name) {
  for (const auto& l : lines(text)) {
    if (l.empty()) break;
    if (l.starts_with(std::string(name) + ": ")) return l.substr(name.size() + 2);
  }
  return "(none)";
}

class MimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wednesday 2025-03-05 08:04:09 UTC, shown at UTC+02:00.
    base::SetClock(std::make_shared<base::FakeClock>(base::SysTime(std::chrono::seconds(1741161849))));
    base::SetZone(std::make_shared<base::FixedZone>(2 * 3600));
  }
  // The clock and the zone are set through free functions, outside the fixture object, so they
  // have to be taken out again or they would outlast the test.
  void TearDown() override {
    base::SetClock(nullptr);
    base::SetZone(nullptr);
  }
  Settings s{.Host = "mail.example.com", .FromName = "Accounts", .FromAddr = "accounts@example.com",
             .ReplyTo = "replies@example.com"};
};

// Forty contacts of one customer: the To line is folded after commas, so that no header line
// passes 78 characters (mail servers refuse lines over 998), and unfolded it names every one.
TEST_F(MimeTest, LongAddressListsAreFolded) {
  Message m{.Subject = "Reminder", .HTML = "<p>Hi</p>"};
  // Each address is 40 or 41 characters long, so two of them cannot share a line of 78, and the
  // forty joined by ", " come to 1708 characters, well past 998.
  for (int i = 0; i < 40; i++) m.To.push_back("accounts.payable.office" + std::to_string(i) + "@customer.example");
  m.CC = m.To;
  std::string text = *Build(s, m);
  // The added 2 keeps the CRLF of the last header, without which lines would report an unfinished
  // line.
  std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
  for (const std::string& l : lines(head)) EXPECT_LE(l.size(), 78u) << l;
  // The header's value with each line break before a blank taken out.
  auto unfolded = [&](const std::string& name) {
    std::string out;
    // Searching from the CRLF before the name finds it only at the start of a line. The offset
    // then skips CR, LF, the name, the colon and the blank, which is 2 + 4 for "To".
    for (size_t i = head.find("\r\n" + name + ": ") + name.size() + 4; i < head.size(); i++) {
      // Together with the loop's own step this skips CR and LF but keeps the blank, so "a,\r\n b"
      // unfolds to "a, b" and can be compared with the joined list.
      if (head.compare(i, 3, "\r\n ") == 0) i += 1;
      else if (head.compare(i, 2, "\r\n") == 0) break;
      else out += head[i];
    }
    return out;
  };
  EXPECT_EQ(unfolded("To"), base::Join(m.To, ", "));
  EXPECT_EQ(unfolded("Cc"), base::Join(m.CC, ", "));
}

TEST_F(MimeTest, SentFormHeadersInOrder) {
  Message m{.To = {"a@x.com", "b@x.com"}, .CC = {"c@x.com"}, .Subject = "March pack", .HTML = "<p>Hi</p>"};
  std::string text = *Build(s, m);
  auto ls = lines(text);
  ASSERT_GE(ls.size(), 10u);
  EXPECT_EQ(ls[0], "From: Accounts <accounts@example.com>");
  EXPECT_EQ(ls[1], "To: a@x.com, b@x.com");
  EXPECT_EQ(ls[2], "Cc: c@x.com");
  EXPECT_EQ(ls[3], "Reply-To: replies@example.com");
  EXPECT_EQ(ls[4], "Subject: March pack");
  // 08:04:09 UTC moved by the fixture's two hours, with the offset written at the end.
  EXPECT_EQ(ls[5], "Date: Wed, 05 Mar 2025 10:04:09 +0200");
  EXPECT_EQ(ls[6], "MIME-Version: 1.0");
  EXPECT_EQ(ls[7], "X-Mailer: VORA Lumeo");
  std::smatch b;
  // The captured boundary is reused below: "--" in front opens a part, and "--" on both sides
  // closes the whole.
  ASSERT_TRUE(std::regex_match(ls[8], b, std::regex(R"re(Content-Type: multipart/mixed; boundary="(VORA[0-9a-f]{24})")re")));
  EXPECT_EQ(ls[9], "");
  EXPECT_EQ(ls[10], "--" + b[1].str());
  EXPECT_EQ(ls[11], "Content-Type: text/html; charset=utf-8");
  EXPECT_EQ(ls.back(), "--" + b[1].str() + "--");
  // The body is the fragment inside the carried html and body elements.
  std::string b64;
  // Entry 14 is the first after the part's own headers and their empty line. Base64 has no hyphen,
  // so a line starting with "--" can only be a delimiter.
  for (size_t i = 14; i < ls.size() && !ls[i].empty() && !ls[i].starts_with("--"); i++) {
    EXPECT_LE(ls[i].size(), 76u);
    b64 += ls[i];
  }
  std::string body = *base::Base64Decode(b64);
  EXPECT_EQ(body,
            "<html><body style=\"font-family:Segoe UI,Arial,sans-serif;font-size:10.5pt;color:#222\"><p>Hi</p>"
            "</body></html>");
}

TEST_F(MimeTest, ReplyToAndDraft) {
  Message m{.To = {"a@x.com"}, .ReplyTo = "  own@x.com ", .Subject = "s"};
  // The message's own address wins and is trimmed. A blank one falls back to the settings, and
  // with both blank the header is left out.
  EXPECT_EQ(headerOf(*Build(s, m), "Reply-To"), "own@x.com");
  m.ReplyTo = " ";
  EXPECT_EQ(headerOf(*Build(s, m), "Reply-To"), "replies@example.com");
  Settings none = s;
  none.ReplyTo = "";
  EXPECT_EQ(headerOf(*Build(none, m), "Reply-To"), "(none)");
  // Without a display name the address stands alone, with no angle brackets.
  none.FromName = "";
  EXPECT_EQ(headerOf(*Build(none, m), "From"), "accounts@example.com");

  m.ReplyTo = "own@x.com";
  // Draft gets no settings, so there is no From, and the message's Reply-To is left out as well.
  // X-Unsent tells mail programs that know it to open the file for editing.
  std::string d = *Draft(m);
  EXPECT_TRUE(d.starts_with("X-Unsent: 1\r\nTo: a@x.com\r\n"));
  EXPECT_EQ(headerOf(d, "From"), "(none)");
  EXPECT_EQ(headerOf(d, "Reply-To"), "(none)");
}

TEST_F(MimeTest, InlineImagesAndFiles) {
  Message m{.To = {"a@x.com"}, .Subject = "s", .HTML = "<img src=\"cid:logo\">"};
  // The image stands between the two files here, so the order checked below shows that its CID
  // moves it into the related part. The workbook has no Type and goes out as
  // application/octet-stream.
  m.Attachments = {{.Name = "pack.xlsx", .Data = "PK"},
                   {.Name = "logo.png", .Data = "\x89PNG", .CID = "logo"},
                   {.Name = "pack.pdf", .Type = "application/pdf", .Data = ""}};
  std::string text = *Build(s, m);
  auto ls = lines(text);
  std::smatch outer, inner;
  // Joined with a bare "\n" so that one search can span several lines, which is why the expected
  // texts below hold no "\r".
  std::string all = base::Join(ls, "\n");
  ASSERT_TRUE(std::regex_search(all, outer, std::regex(R"re(multipart/mixed; boundary="(VORA[0-9a-f]{24})")re")));
  ASSERT_TRUE(std::regex_search(all, inner, std::regex(R"re(multipart/related; boundary="(VORA[0-9a-f]{24})")re")));
  // With a shared boundary the end of the inner part would also end the outer one.
  EXPECT_NE(outer[1].str(), inner[1].str());
  // Order: related part first (body, then the inline image), then the files in their order.
  size_t related = all.find("multipart/related"), html = all.find("text/html"),
         png = all.find("Content-Type: image/png"), closeInner = all.find("--" + inner[1].str() + "--"),
         xlsx = all.find("Content-Type: application/octet-stream; name=\"pack.xlsx\""),
         pdf = all.find("Content-Type: application/pdf; name=\"pack.pdf\"");
  EXPECT_LT(related, html);
  EXPECT_LT(html, png);
  EXPECT_LT(png, closeInner);
  EXPECT_LT(closeInner, xlsx);
  EXPECT_LT(xlsx, pdf);
  EXPECT_NE(all.find("Content-ID: <logo>\nContent-Disposition: inline; filename=\"logo.png\""), std::string::npos);
  // The first "\n" ends the header, the second is the empty line that closes the headers, and the
  // third is the empty line of data.
  EXPECT_NE(all.find("Content-Disposition: attachment; filename=\"pack.pdf\"\n\n\n"), std::string::npos)
      << "an empty attachment is one empty line";
}

TEST_F(MimeTest, EncodedWords) {
  EXPECT_EQ(encodeWord("Plain ASCII\tsubject"), "Plain ASCII\tsubject");
  std::string e = encodeWord("Relevé de compte");
  // The accented letter is the two bytes C3 A9, and a blank is written as an underscore.
  EXPECT_EQ(e, "=?utf-8?q?Relev=C3=A9_de_compte?=");
  // A long text with many two-byte letters: every word at most 75 characters, never splitting a
  // letter, and the words decode back to the text.
  std::string longText;
  for (int i = 0; i < 40; i++) longText += "é";
  // Each word spends 12 of its 75 characters on its frame. The 63 left hold ten letters of six
  // characters, so forty letters need at least four words.
  std::string enc = encodeWord(longText);
  std::string decoded;
  for (const auto& w : base::Split(enc, " ")) {
    EXPECT_LE(w.size(), 75u);
    ASSERT_TRUE(w.starts_with("=?utf-8?q?") && w.ends_with("?="));
    std::string q = w.substr(10, w.size() - 12);
    EXPECT_EQ(q.size() % 6, 0u) << "split only between letters: " << w;
    // Each step reads one "=XX" group and skips its equals sign. This works because the text holds
    // no letter that is sent unencoded.
    for (size_t i = 0; i < q.size(); i += 3) decoded += char(std::stoi(q.substr(i + 1, 2), nullptr, 16));
  }
  EXPECT_EQ(decoded, longText);
}

TEST_F(MimeTest, NamesThatWouldBreakTheirHeader) {
  Message m{.To = {"a@x.com"}, .Subject = "line\r\nBcc: evil@x.com"};
  m.Attachments = {{.Name = "say \"hi\".pdf", .Data = "x"}, {.Name = "a\r\nb.pdf", .Data = "x"}};
  std::string text = *Build(s, m);
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(text.find("\"hi\""), std::string::npos);
  // The whole name becomes one encoded word inside the quotes, with =22 for each quote, =2E for
  // the dot and an underscore for the blank.
  EXPECT_NE(text.find("filename=\"=?utf-8?q?say_=22hi=22=2Epdf?=\""), std::string::npos);
  Settings comma = s;
  comma.FromName = "Smith, John";
  // A bare comma in an address header would start a second address, so the name is encoded.
  EXPECT_EQ(headerOf(*Build(comma, m), "From"), "=?utf-8?q?Smith=2C_John?= <accounts@example.com>");

  // Addresses with control characters are refused rather than encoded, because they also go into
  // the SMTP commands.
  for (std::string bad : {"a@x.com\r\nRCPT TO:<b@x.com>", "a@x.com\n", "a\x01@x.com"}) {
    Message mm{.To = {bad}, .Subject = "s"};
    auto r = Build(s, mm);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().text().find("control character"), std::string::npos);
  }
}

TEST(MimeHelpers, Wrap76AndBoundary) {
  EXPECT_EQ(wrap76(""), "\r\n");
  std::string b152(152, 'A');
  // 152 is exactly two lines of 76, and no empty third line may follow.
  EXPECT_EQ(wrap76(b152), std::string(76, 'A') + "\r\n" + std::string(76, 'A') + "\r\n");
  EXPECT_EQ(wrap76("QQ=="), "QQ==\r\n");
  std::string b = boundary();
  EXPECT_TRUE(std::regex_match(b, std::regex("VORA[0-9a-f]{24}")));
  EXPECT_NE(b, boundary());
  EXPECT_EQ(nonBlank("  a ", "b"), "a");
  EXPECT_EQ(nonBlank(" ", " b "), "b");
}

TEST(MimeHelpers, SplitAddrs) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"a@x.com; b@x.com,c@x.com\nd@x.com\nstray", {"a@x.com", "b@x.com", "c@x.com", "d@x.com"}},
      {"", {}},
      {"John Smith <j@x.com>", {"<j@x.com>"}},
      {"a@x.com\tb@x.com", {"a@x.com\tb@x.com"}},  // a tab does not separate
      {" ,;\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitAddrs(c.in), c.want) << c.in;
}

TEST(MimeHelpers, SettingsJsonNeverCarriesThePassword) {
  Settings s{.Host = "h", .Port = 465, .Security = "ssl", .User = "u", .Password = "secret", .FromAddr = "f@x"};
  base::Json j = s;
  EXPECT_EQ(base::DumpJson(j).find("secret"), std::string::npos);
  EXPECT_EQ(j["fromAddress"], "f@x");
  Settings back = j.get<Settings>();
  EXPECT_EQ(back.Port, 465);
  // The password does not survive the trip through JSON, so code that reads settings back has to
  // get it elsewhere.
  EXPECT_EQ(back.Password, "");
}

}  // namespace
}  // namespace lumeo::mailer
