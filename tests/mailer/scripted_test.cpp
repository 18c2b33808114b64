// The SMTP conversation against servers that differ from the test servers: each case a scripted
// server on loopback (tests/support/scripted_smtp.h) that offers what a customer's server may, and
// records what the client sent.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/encoding.h"
#include "mailer/mailer.h"
#include "support/scripted_smtp.h"

namespace lumeo::mailer {
namespace {

using testsupport::ScriptedSmtp;

constexpr const char* kUser = "mailbox";
constexpr const char* kPassword = "s3cret-pass";

// Without a login the user stays empty and the client sends no AUTH, so MAIL FROM follows EHLO
// directly. Security is "none", which keeps the conversation readable for the script.
Settings settings(const ScriptedSmtp& srv, bool login) {
  Settings s;
  s.Host = "127.0.0.1";
  s.Port = srv.Port();
  s.Security = "none";
  if (login) {
    s.User = kUser;
    s.Password = kPassword;
  }
  s.FromAddr = "accounts@example.com";
  return s;
}

Message simple() { return Message{.To = {"to@example.com"}, .Subject = "test", .HTML = "<p>x</p>"}; }

// A server that takes the message; ehlo is its greeting's reply, auth its answer to AUTH commands
// and to the answers of a challenge, quit its answer to QUIT.
ScriptedSmtp::Answer server(std::string ehlo, std::function<std::string(const std::string&)> auth = nullptr,
                            std::string quit = "221 bye") {
  // The answers are captured by value because the returned function outlives this call.
  return [=](const std::string& cmd) -> std::string {
    if (cmd.starts_with("EHLO")) return ehlo;
    if (cmd.starts_with("MAIL FROM") || cmd.starts_with("RCPT TO")) return "250 OK";
    if (cmd == "DATA") return "354 go ahead";
    if (cmd == ".") return "250 2.0.0 queued";
    if (cmd == "QUIT") return quit;
    // Reached only by what the cases above leave over, which are the AUTH commands and the answers
    // to challenges. Without an auth function these get a 500.
    if (auth) return auth(cmd);
    return "500 unexpected";
  };
}

// Compares by prefix, so a command is found whatever parameters follow it.
bool sent(const std::vector<std::string>& cmds, std::string_view prefix) {
  return std::any_of(cmds.begin(), cmds.end(), [&](const std::string& c) { return c.starts_with(prefix); });
}

TEST(ScriptedSmtp, EnvelopeCarriesTheBodyAndUtf8ParametersOnlyWhenOffered) {
  struct Case {
    std::string ehlo, mailFrom;
  } cases[] = {
      {"250-scripted\r\n250-8BITMIME\r\n250 SMTPUTF8", "MAIL FROM:<accounts@example.com> BODY=8BITMIME SMTPUTF8"},
      {"250-scripted\r\n250 8BITMIME", "MAIL FROM:<accounts@example.com> BODY=8BITMIME"},
      {"250 scripted", "MAIL FROM:<accounts@example.com>"},
  };
  for (const Case& c : cases) {
    ScriptedSmtp srv(server(c.ehlo));
    ASSERT_TRUE(Send(settings(srv, false), simple())) << c.ehlo;
    auto cmds = srv.Commands();
    ASSERT_GE(cmds.size(), 2u);
    // Entry 0 is EHLO. In its reply a hyphen after 250 means that more lines follow and a blank
    // marks the last one.
    EXPECT_EQ(cmds[1], c.mailFrom);
    EXPECT_TRUE(sent(cmds, "<data>"));
    EXPECT_EQ(cmds.back(), "QUIT");
  }
}

// The server has already answered 250 to the message itself, yet Send still reports a failure and
// passes on the server's own words.
TEST(ScriptedSmtp, AQuitRefusedAfterTheMessageIsAFailure) {
  ScriptedSmtp srv(server("250 scripted", nullptr, "554 5.3.0 transaction failed"));
  auto r = Send(settings(srv, false), simple());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the mail server took the message but refused to end the session: 554 5.3.0 transaction failed");
}

TEST(ScriptedSmtp, Logins) {
  const std::string user64 = base::Base64Encode(kUser), pass64 = base::Base64Encode(kPassword);
  // PLAIN carries an empty identity, the user and the password, split by zero bytes. They are
  // built as one-character strings because a literal would end at the zero.
  const std::string plain64 = base::Base64Encode(std::string(1, '\0') + kUser + std::string(1, '\0') + kPassword);
  // The first two cases log in and the last two fail. Where only CRAM-MD5 is offered the client
  // still tries AUTH LOGIN, and its error joins the list of offered methods with the server's
  // refusal.
  struct Case {
    std::string name, ehlo;
    std::function<std::string(const std::string&)> auth;
    std::vector<std::string> wantAuth;  // the commands of the login, in order
    std::string wantError;              // empty: sent
  } cases[] = {
      {"PLAIN goes with its initial response", "250-scripted\r\n250 AUTH LOGIN PLAIN",
       [&](const std::string& c) { return c == "AUTH PLAIN " + plain64 ? "235 ok" : "535 no"; },
       {"AUTH PLAIN " + plain64}, ""},
      {"LOGIN answers each challenge by what it asks", "250-scripted\r\n250 AUTH=LOGIN",
       [&](const std::string& c) -> std::string {
         // This server asks for the password first and the user second. A client that answered by
         // position would send the user here and be refused.
         if (c == "AUTH LOGIN") return "334 " + base::Base64Encode("Password:");
         if (c == pass64) return "334 " + base::Base64Encode("Username:");
         return c == user64 ? "235 ok" : "535 no";
       },
       {"AUTH LOGIN", pass64, user64}, ""},
      {"a LOGIN challenge that asks for neither is cancelled", "250-scripted\r\n250 AUTH LOGIN",
       [&](const std::string& c) {
         // The client answers an unknown challenge with "*", which cancels the exchange. Its error
         // quotes the decoded challenge and not the server's 501.
         return c == "AUTH LOGIN" ? "334 " + base::Base64Encode("Account number:") : std::string("501 cancelled");
       },
       {"AUTH LOGIN", "*"}, "mail login failed: unexpected server challenge \"Account number:\""},
      {"a server with only CRAM-MD5", "250-scripted\r\n250-AUTH CRAM-MD5\r\n250 SMTPUTF8",
       [&](const std::string&) { return std::string("504 5.5.4 Unrecognized authentication type"); },
       {"AUTH LOGIN"},
       "mail login failed: the mail server offers no login method that VORA Lumeo knows (it offers CRAM-MD5; VORA "
       "Lumeo uses PLAIN or LOGIN): 504 5.5.4 Unrecognized authentication type"},
  };
  for (const Case& c : cases) {
    ScriptedSmtp srv(server(c.ehlo, c.auth));
    auto r = Send(settings(srv, true), simple());
    auto cmds = srv.Commands();
    std::vector<std::string> login;
    // Skips EHLO and stops at MAIL FROM after a login that worked, or at QUIT after one that
    // failed. What is left is the login alone, so an extra or missing command shows.
    for (size_t i = 1; i < cmds.size() && !cmds[i].starts_with("MAIL FROM") && cmds[i] != "QUIT"; i++)
      login.push_back(cmds[i]);
    EXPECT_EQ(login, c.wantAuth) << c.name;
    if (c.wantError.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_TRUE(sent(cmds, "<data>")) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.wantError) << c.name;
      EXPECT_FALSE(sent(cmds, "MAIL FROM")) << c.name;
      // The password would go out as a line of its own, in base64, so a search for that form from
      // the start of a command finds it.
      EXPECT_FALSE(sent(cmds, pass64)) << c.name << ": the password went out";
    }
  }
}

}  // namespace
}  // namespace lumeo::mailer
