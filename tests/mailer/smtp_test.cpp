// The SMTP conversation against real servers on loopback (tests/mailer/smtpd.py, on aiosmtpd),
// with a certificate authority made for the run that the client trusts through its roots file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/encoding.h"
#include "base/json.h"
#include "mailer/mailer.h"
#include "support/smtp_servers.h"

namespace lumeo::mailer {
namespace {

namespace fs = std::filesystem;
using base::Json;

constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";

// The servers start once for the whole suite and are shared by its tests. Clearing them before
// each test leaves only that test's messages in received().
class SmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.Start("lumeo-smtp", kUser, kPassword); }
  static void TearDownTestSuite() { servers_.Stop(); }
  void SetUp() override { servers_.Clear(); }

  static int port(const std::string& kind) { return servers_.Port(kind); }
  // kind picks the server by its port, while security is what the client is told to use. Keeping
  // the two apart lets a case pair a server with a policy that does not fit it.
  static Settings settings(const std::string& kind, std::string security, bool login,
                           std::string host = "localhost") {
    Settings s;
    s.Host = host;
    s.Port = port(kind);
    s.Security = std::move(security);
    if (login) {
      s.User = kUser;
      s.Password = kPassword;
    }
    s.FromName = "Accounts";
    s.FromAddr = "accounts@example.com";
    return s;
  }
  static Message simple() { return Message{.To = {"to@example.com"}, .Subject = "test", .HTML = "<p>x</p>"}; }

  static std::vector<Json> received() { return servers_.Received(); }

  // Static because SetUpTestSuite runs before any fixture object exists.
  static inline testsupport::SmtpServers servers_;
};

TEST_F(SmtpTest, WholeMessageArrivesAsBuilt) {
  Settings s = settings("starttls", "starttls", true);
  s.FromName = "Zoë Mukanya – Accounts";
  // The blind copy comes from the settings, not the message. The entry without "@" is dropped
  // without failing the send.
  s.BCC = "audit@example.com, not-an-address";
  std::string logo = "\x89PNG\r\n\x1a\n-logo-bytes-\x00\xff";
  logo.push_back('\0');
  std::string pdf(200000, '\0');
  // 7 and 251 share no factor, so the bytes run through all values from 0 to 250 before repeating.
  // A lost, doubled or shifted stretch would show in the comparison.
  for (size_t i = 0; i < pdf.size(); i++) pdf[i] = char(i * 7 % 251);
  Message m;
  m.To = {"to@example.com"};
  m.CC = {"copy@example.com"};
  m.Subject = "Relevé — état des comptes 2025 ✓";
  // In SMTP a dot at the start of a line has a special meaning, so this one has to come back
  // unchanged.
  m.HTML = "<p>Bonjour Zoë,</p>\n.a line that starts with a dot\n<img src=\"cid:logo\">";
  m.Attachments = {{.Name = "logo.png", .Data = logo, .CID = "logo"},
                   {.Name = "Relevé 2025.pdf", .Type = "application/pdf", .Data = pdf},
                   {.Name = "figures.xlsx", .Data = "PK\x03\x04 sheet"}};
  // The second Send runs only if the first failed, since the message after an assertion is
  // evaluated on failure alone. The server therefore still counts one message.
  ASSERT_TRUE(Send(s, m)) << Send(s, m).error().text();

  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  const Json& r = got[0];
  EXPECT_TRUE(r["tls"].get<bool>());
  EXPECT_EQ(r["mailFrom"], "accounts@example.com");
  // The envelope lists To, then Cc, then the one usable blind copy, which the headers must not
  // show.
  EXPECT_EQ(r["rcptTos"], Json::array({"to@example.com", "copy@example.com", "audit@example.com"}));
  EXPECT_EQ(r["subject"], m.Subject);
  EXPECT_EQ(r["from"], "Zoë Mukanya – Accounts <accounts@example.com>");
  for (const auto& h : r["headers"]) {
    EXPECT_EQ(h[1].get<std::string>().find("audit@"), std::string::npos) << "the blind copy shows in " << h[0];
  }
  // The multipart containers carry no data. Without them four parts remain: the body, the inline
  // image and the two files.
  std::vector<Json> leaves;
  for (const auto& p : r["parts"])
    if (p.contains("data")) leaves.push_back(p);
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(leaves[0]["type"], "text/html");
  std::string html = *base::Base64Decode(leaves[0]["data"].get<std::string>());
  // Searched for rather than compared, because Build puts the fragment inside its own html and
  // body elements.
  EXPECT_NE(html.find(m.HTML), std::string::npos);
  EXPECT_EQ(leaves[1]["cid"], "<logo>");
  EXPECT_EQ(leaves[1]["type"], "image/png");
  EXPECT_EQ(*base::Base64Decode(leaves[1]["data"].get<std::string>()), logo);
  EXPECT_EQ(leaves[2]["filename"], "Relevé 2025.pdf");
  EXPECT_EQ(leaves[2]["disposition"], "attachment");
  EXPECT_EQ(*base::Base64Decode(leaves[2]["data"].get<std::string>()), pdf);
  EXPECT_EQ(leaves[3]["type"], "application/octet-stream");
  EXPECT_EQ(*base::Base64Decode(leaves[3]["data"].get<std::string>()), "PK\x03\x04 sheet");
}

// An empty policy uses STARTTLS where it is offered, and case and outer blanks do not matter. A
// certificate that fails the check ends the attempt even under the empty policy, with no fallback
// to plain text.
TEST_F(SmtpTest, SecurityPolicies) {
  struct Case {
    std::string kind, security;
    bool wantTLS;
    std::string wantError;  // a part of the sentence; empty: sent
  } cases[] = {
      {"plain", "", false, ""},  // STARTTLS not offered: goes on without TLS
      {"starttls", "", true, ""},
      {"starttls", "StartTLS", true, ""},
      {"starttls", " none ", false, ""},  // never tries STARTTLS
      {"ssl", "SSL", true, ""},
      {"plain", "starttls", false, "mail server does not offer STARTTLS - try SSL (port 465) or None"},
      {"wrongCert", "starttls", false, "STARTTLS failed: "},
      {"wrongCert", "", false, "STARTTLS failed: "},
      {"starttls", "ssl", false, "cannot reach mail server localhost:"},
      {"plain", "tls1.3", false, "unknown mail security"},
  };
  for (const auto& c : cases) {
    // The framework calls SetUp once per test, not once per case, so it is called by hand to drop
    // the messages of the case before.
    SetUp();
    auto r = Send(settings(c.kind, c.security, false), simple());
    auto got = received();
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << c.kind << "/" << c.security << ": " << r.error().text();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0]["tls"].get<bool>(), c.wantTLS) << c.kind << "/" << c.security;
    } else {
      ASSERT_FALSE(r) << c.kind << "/" << c.security;
      // Only a part is compared, as the port or the TLS library's own words may follow.
      EXPECT_NE(r.error().text().find(c.wantError), std::string::npos) << r.error().text();
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(SmtpTest, LoginPolicy) {
  struct Case {
    std::string kind, security, host, wantMechanism, wantError;
  } cases[] = {
      {"plain", "", "127.0.0.1", "PLAIN", ""},  // this computer: no TLS needed
      {"loginOnly", "none", "localhost", "LOGIN", ""},
      {"starttls", "starttls", "localhost", "PLAIN", ""},
      {"ssl", "ssl", "127.0.0.1", "PLAIN", ""},
      // Elsewhere a password never travels without TLS, whichever mechanism the server offers.
      {"plainRemote", "none", "127.0.0.2", "", "mail login failed: unencrypted connection"},
      {"plainRemote", "", "127.0.0.2", "", "mail login failed: unencrypted connection"},
      {"loginOnlyRemote", "none", "127.0.0.2", "", "mail login failed: unencrypted connection"},
      {"noAuth", "", "localhost", "", "mail server does not accept a login on this port"},
  };
  for (const auto& c : cases) {
    SetUp();
    auto r = Send(settings(c.kind, c.security, true, c.host), simple());
    auto got = received();
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << c.kind << ": " << r.error().text();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0]["mechanism"], c.wantMechanism) << c.kind;
    } else {
      ASSERT_FALSE(r) << c.kind;
      EXPECT_EQ(r.error().text(), c.wantError);
      EXPECT_TRUE(got.empty()) << c.kind;
    }
  }
  Settings wrong = settings("starttls", "starttls", true);
  // The server's 535 has to show in the error, but the password that was tried must not.
  wrong.Password = "not-it";
  auto r = Send(wrong, simple());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("mail login failed: 535")) << r.error().text();
  EXPECT_EQ(r.error().text().find("not-it"), std::string::npos);
}

TEST_F(SmtpTest, RefusalsBeforeAnythingIsSent) {
  Message m = simple();
  // One refused recipient fails the whole message. The first address was accepted, yet it gets
  // nothing either.
  m.To = {"to@example.com", "refuse@example.com"};
  auto r = Send(settings("plain", "", false), m);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("recipient refuse@example.com refused: 550")) << r.error().text();
  EXPECT_TRUE(received().empty());

  m.To = {"to@example.com\r\nRCPT TO:<other@example.com>"};
  r = Send(settings("plain", "", false), m);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("control character"), std::string::npos);

  // The recipient is valid here, so the missing setup is what gets reported. The next check has
  // the settings and lacks the recipient.
  EXPECT_EQ(Send(Settings{}, simple()).error().text(),
            "email is not set up yet: IT sets the mailbox up once on the Email screen");
  EXPECT_EQ(Send(settings("plain", "", false), Message{}).error().text(), "no recipient email address");
  Settings v6 = settings("plain", "none", false, "::1");
  // The port is replaced by one where no server is expected. An IPv6 address is shown in brackets
  // so that its colons are not mixed up with the one before the port.
  v6.Port = 1;
  r = Send(v6, simple());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("cannot reach mail server [::1]:1: ")) << r.error().text();
  // The slash, question mark and at sign would change the meaning of a URL built from this host,
  // so the send has to fail and no test server may receive anything.
  Settings odd = settings("plain", "", false, "evil.example/x?@y");
  EXPECT_FALSE(Send(odd, simple()));
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace lumeo::mailer
