// The parts of the client that need no server: wording, identity and connection settings.
#include "kdb/client.h"

#include <gtest/gtest.h>

namespace lumeo::kdb {
namespace {

// Shapes an error as the database layer does: the code kDbError plus a DbError detail with the
// SQLSTATE and the server's error number, which stays 0 for cases that have none.
base::Error dbErr(std::string text, std::string state, int number = 0) {
  auto d = std::make_shared<DbError>();
  d->SqlState = std::move(state);
  d->Number = number;
  return base::Error(std::move(text), kDbError).WithDetail(d);
}

TEST(Friendly, EachFailureGetsItsSentence) {
  const std::string login = "login failed - check the SQL username and password (";
  const std::string reach = "cannot reach the SQL Server - check the server name or IP address, the port (Klipboard "
                            "often uses 1433, or the port Palladium uses) and the firewall (";
  const std::string tls = "encryption handshake failed - try Encryption 'Off' or tick 'Trust server certificate' (";
  // Several cases fit more than one sentence, so they also fix the order of the rules. The failed
  // login also says "Unable to connect to data source" yet must get the login sentence, and the
  // certificate failure carries state 08001, like two unreachable servers, yet must get the
  // encryption one. Errors without a DbError detail are recognised by their text alone.
  struct Case {
    base::Error in;
    std::string prefix;  // empty: unchanged
  } cases[] = {
      {dbErr("Login failed for user 'sa'. Unable to connect to data source", "42000", 18456), login},
      {dbErr("Unable to connect: Adaptive Server is unavailable or does not exist. Unable to connect to data source",
             "08S01", 20009),
       reach},
      {dbErr("Unable to connect to data source. Unknown host machine name.", "08001", 20013), reach},
      {base::Error("dial tcp: lookup nosuch: no such host"), reach},
      {base::Error("read tcp 10.0.0.1:1433: i/o timeout"), reach},
      {dbErr("Adaptive Server connection failed", "08001", 20002), reach},
      {base::Error("TLS handshake failed"), tls},
      {dbErr("SSL Provider: certificate verify failed", "08001"), tls},
      {dbErr("Invalid object name 'dbo.x'.", "42S02", 208), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.text());
    base::Error out = friendly(c.in);
    // An error that fits no rule comes back word for word, without a prefix or closing bracket.
    if (c.prefix.empty()) {
      EXPECT_EQ(out.text(), c.in.text());
      continue;
    }
    EXPECT_EQ(out.text(), c.prefix + c.in.text() + ")");
    EXPECT_EQ(out.cause(), nullptr);  // the driver's words travel as text
  }
  // The rewording keeps the detail, so callers can still branch on the SQLSTATE after the text has
  // changed.
  EXPECT_EQ(SqlState(friendly(cases[0].in)), "42000");
}

TEST(ServerIdentity, TrimmedAndUpperCased) {
  // Each part is trimmed and upper-cased before being joined with a bar, so the same server typed
  // differently gives one identity. The third and fourth values play no part in it.
  EXPECT_EQ(serverID(ServerInfo{"  sql1\\Klip ", " Box-01 ", "16.0", "sa"}), "SQL1\\KLIP|BOX-01");
  // The bar stays even when both parts are empty, so the identity is never an empty string.
  EXPECT_EQ(serverID(ServerInfo{}), "|");
}

config::Profile profile(std::string server, int port) {
  config::Profile p;
  p.Server = std::move(server);
  p.Port = port;
  p.Auth = "sql";
  p.User = "reports";
  return p;
}

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

TEST(ConnectionSettings, FromTheProfile) {
  // A named instance is looked up when no port is given, and ignored when one is.
  std::string cs = connString("pw", "master", profile("  sql1\\KLIP ", 0)).value();
  EXPECT_TRUE(has(cs, "SERVER=sql1\\KLIP;")) << cs;
  EXPECT_FALSE(has(cs, "PORT="));
  cs = connString("pw", "master", profile("sql1\\KLIP", 1433)).value();
  EXPECT_TRUE(has(cs, "SERVER=sql1;PORT=1433;")) << cs;
  EXPECT_TRUE(has(cs, "DATABASE=master;APP=VORA Lumeo;"));
  EXPECT_TRUE(has(cs, "UID=reports;PWD=pw;"));
  // No encryption given means none.
  EXPECT_TRUE(has(cs, "Encryption=off;"));

  config::Profile w = profile("sql1", 1433);
  // Windows sign-in leaves out both the user and the password, although the profile has a user and
  // a password is passed in.
  w.Auth = "Windows";
  cs = connString("pw", "VORAReports", w).value();
  EXPECT_FALSE(has(cs, "UID=")) << cs;
  EXPECT_FALSE(has(cs, "PWD="));
  EXPECT_TRUE(has(cs, "DATABASE=VORAReports;"));

  // The name is trimmed before it is checked, so a single blank counts as empty.
  auto bad = connString("pw", "master", profile(" ", 0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "connection settings: the server name is empty");
  config::Profile e = profile("sql1", 0);
  // An unknown encryption word is refused, unlike an empty one, which means off. A misspelt
  // setting therefore cannot silently turn encryption off.
  e.Encrypt = "sometimes";
  EXPECT_TRUE(connString("pw", "master", e).error().text().starts_with("connection settings: "));
}

}  // namespace
}  // namespace lumeo::kdb
