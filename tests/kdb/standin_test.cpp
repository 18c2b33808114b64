// The client and the database handle through the real FreeTDS ODBC driver against the stand-in
// SQL Server: connecting and its failures, the own database, parameters of every type, scope of
// plain batches, pools under load, time limits, and the read-only guard on a live connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "kdb/client.h"
#include "kdb/guard.h"
#include "support/free_port.h"
#include "support/held_proxy.h"
#include "support/private_standin.h"
#include "support/sqlstandin.h"
#include "support/temp_env.h"

namespace lumeo::kdb {
namespace {

using namespace std::chrono_literals;
using base::Ctx;
using testsupport::PrivateStandIn;
using testsupport::StandIn;

// ADD_FAILURE is used because a function that returns a value cannot hold an ASSERT. The test is
// marked as failed and goes on with an empty StandIn, so the connection that follows fails too.
StandIn shared() {
  std::string error;
  auto s = testsupport::FindStandIn(&error);
  if (!s) ADD_FAILURE() << error;
  return s.value_or(StandIn{});
}

config::Profile profileFor(const StandIn& s) {
  config::Profile p;
  p.Name = "stand-in";
  // The blanks around the host make connections through this profile also check that the name is
  // trimmed.
  p.Server = " " + s.host + " ";
  p.Port = s.port;
  p.System = "klipboard";
  p.Auth = "sql";
  p.User = s.login;
  p.Encrypt = "disable";
  // Hosted settings files of this run alone: one left elsewhere would turn automatic mode hosted.
  static lumeo::testing::TempDir hostedFolder;
  p.HostedFolder = hostedFolder.path().string();
  return p;
}

Ctx ctx() { return Ctx::Background().WithTimeout(60s); }

// An empty mode leaves the choice between database and hosted to the client. A failed connection
// is reported here and returned as null, which is why callers assert the pointer before using it.
std::shared_ptr<Client> connect(const StandIn& s, std::string mode = "") {
  config::Profile p = profileFor(s);
  p.Mode = std::move(mode);
  auto c = Connect(ctx(), s.password, p);
  EXPECT_TRUE(c) << c.error().text();
  return c ? *c : nullptr;
}


TEST(Connect, FillsTheServerFacts) {
  StandIn s = shared();
  auto c = connect(s);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->Server.ServerName.empty());
  EXPECT_FALSE(c->Server.Version.empty());
  EXPECT_TRUE(base::EqualFold(c->Server.Login, s.login)) << c->Server.Login;
  // The identity joins both names trimmed and in capitals: server sql1 on machine box gives
  // SQL1|BOX.
  EXPECT_EQ(c->ServerID(), base::ToUpper(base::Trim(c->Server.ServerName)) + "|" +
                               base::ToUpper(base::Trim(c->Server.MachineName)));
  EXPECT_FALSE(c->Hosted);
  EXPECT_FALSE(c->ReadOnly());
  c->Close();
}

TEST(Connect, FailuresGetTheirSentences) {
  StandIn s = shared();
  // Each case edits a fresh copy of a working profile, so a failure comes from that one change.
  // Just the start of the message is compared, because details such as the server's own words may
  // follow.
  struct Case {
    const char* what;
    std::function<void(config::Profile&, std::string&)> change;
    const char* starts;
  } cases[] = {
      {"wrong password", [](config::Profile&, std::string& pw) { pw = "wrong" + pw; },
       "login failed - check the SQL username and password (Login failed for user"},
      {"closed port", [](config::Profile& p, std::string&) { p.Port = testsupport::FreeLoopbackPort(); },
       "cannot reach the SQL Server - check the server name"},
      {"unknown host", [](config::Profile& p, std::string&) { p.Server = "no-such-host.invalid"; },
       "cannot reach the SQL Server - check the server name"},
      // The stand-in offers no encryption, so a client that insists on it cannot finish the handshake.
      {"encryption", [](config::Profile& p, std::string&) { p.Encrypt = "true"; },
       "encryption handshake failed - try Encryption 'Off'"},
      // No user name or password is sent for Windows authentication, even when they are filled in.
      {"windows", [](config::Profile& p, std::string&) { p.Auth = "Windows"; }, "Windows authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config::Profile p = profileFor(s);
    std::string pw = s.password;
    c.change(p, pw);
    auto start = std::chrono::steady_clock::now();
    auto r = Connect(ctx(), pw, p);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(c.starts)) << r.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 26s);
  }
}

TEST(OwnDatabase, NotInstalledUntilItExists) {
  PrivateStandIn priv;
  auto c = connect(priv.get());
  ASSERT_TRUE(c);
  // The failure must not be remembered: the same client is asked again below, once the database
  // exists, and must then hand out a pool.
  auto r = c->R();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "the VORAReports database is not installed on this server yet - open Setup and click 'Install / update "
            "VORAReports'");
  ASSERT_TRUE(c->M.Exec(ctx(), "CREATE DATABASE VORAReports"));
  // Threads that ask at once all get one and the same pool.
  std::vector<DB> got(16);
  std::vector<std::thread> ts;
  // Each thread writes its own element of a vector that no longer grows, so no lock is needed. An
  // error becomes an empty DB, which the checks after the join catch; i is copied because the loop
  // goes on changing it.
  for (size_t i = 0; i < got.size(); i++) ts.emplace_back([&, i] { got[i] = c->R().value_or(DB()); });
  for (auto& t : ts) t.join();
  ASSERT_TRUE(got[0]);
  for (const DB& d : got) EXPECT_TRUE(d == got[0]);
  EXPECT_TRUE(c->R().value() == got[0]);
  auto name = got[0].QueryRow(ctx(), "SELECT DB_NAME()");
  ASSERT_TRUE(name) << name.error().text();
  EXPECT_EQ(name->Get<std::string>(0).value(), "VORAReports");

  // Hosted mode never hands it out, although the database is there.
  auto h = connect(priv.get(), " Hosted ");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->Hosted);
  EXPECT_EQ(h->HostedWhy, "chosen in the connection settings");
  auto hr = h->R();
  ASSERT_FALSE(hr);
  EXPECT_EQ(hr.error().text(),
            "this server is used read-only (hosted mode): VORA Lumeo keeps its settings in a file and writes nothing "
            "to the server");
}

TEST(Handle, ParametersOfEveryTypeRoundTrip) {
  auto c = connect(shared());
  ASSERT_TRUE(c);
  base::Decimal amount = *base::Decimal::Parse("-12345678901.2345");
  base::Time when{base::FromCivil(base::Civil{2025, 3, 1, 9, 30, 5, 250000}, 7200), 7200};
  base::Civil day{2024, 2, 29};
  base::Civil stamp{2024, 2, 29, 13, 45, 30, 123456};
  // 5000 characters exceed the 4000 that nvarchar(n) can hold, so this value needs the long form
  // of a text parameter. LEN(@p11) counts it on the server, apart from how it is read back.
  std::string longText(5000, 'x');
  auto row = c->M.QueryRow(ctx(),
                           "SELECT @p1 AS t, @p2 AS i, @p3 AS b, @p4 AS f, @p5 AS d, @p6 AS dd, @p7 AS ts, @p8 AS dto, "
                           "@p9 AS n, @p10 AS ni, @p11 AS lt, @p12 AS e, LEN(@p11) AS ltlen",
                           "Grüße 日本 😀", int64_t(9007199254740993LL), true, 2.5, amount, Value::Date(day),
                           Value::DateTime(stamp), when, std::nullopt, std::optional<int64_t>(), longText, "");
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row->Get<std::string>("t").value(), "Grüße 日本 😀");
  // This is 2 to the 53rd plus 1, which a double cannot hold: on a detour through floating point
  // it would come back as 9007199254740992.
  EXPECT_EQ(row->Get<int64_t>("i").value(), 9007199254740993LL);
  EXPECT_EQ(row->Get<bool>("b").value(), true);
  EXPECT_EQ(row->Get<double>("f").value(), 2.5);
  EXPECT_EQ((*row)[4].type(), Type::Decimal);
  EXPECT_EQ(row->Get<base::Decimal>("d").value(), amount);
  EXPECT_EQ(row->Get<base::Civil>("dd").value(), day);
  // The microseconds .123456 would be rounded by the old datetime type, which counts in steps of
  // 1/300 second.
  EXPECT_EQ(row->Get<base::Civil>("ts").value(), stamp);
  base::Time back = row->Get<base::Time>("dto").value();
  EXPECT_EQ(back.utc, when.utc);
  EXPECT_EQ(back.offset, 7200);
  // A bare nullopt and an empty optional with a type both arrive as NULL, whereas the empty string
  // further down stays a value of its own.
  EXPECT_TRUE((*row)[8].IsNull());
  EXPECT_TRUE((*row)[9].IsNull());
  EXPECT_EQ(row->Get<std::string>("lt").value(), longText);
  EXPECT_EQ(row->Get<int>("ltlen").value(), 5000);
  EXPECT_EQ(row->Get<std::string>("e").value(), "");
}

TEST(Handle, AmountsAreReadExactly) {
  auto c = connect(shared());
  ASSERT_TRUE(c);
  auto rows = c->M.Query(ctx(),
                         "SELECT CAST('12345678901234.5678' AS decimal(19,4)) AS a UNION ALL "
                         "SELECT CAST('0.1' AS decimal(19,4)) + CAST('0.2' AS decimal(19,4))");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  // The first amount has 18 digits, more than a double keeps. The second would print as
  // 0.30000000000000004 in floating point; as a decimal it is 0.3000, shown without trailing
  // zeros.
  EXPECT_EQ((*rows)[0].Get<base::Decimal>(0)->ToString(), "12345678901234.5678");
  EXPECT_EQ((*rows)[1].Get<base::Decimal>(0)->ToString(), "0.3");
}

TEST(Handle, PlainBatchesKeepTheirScopeOnADedicatedConnection) {
  auto c = connect(shared());
  ASSERT_TRUE(c);
  // Take keeps one session for the statements below. On the pool each could land on another one,
  // where neither #work nor the open transaction exists.
  auto conn = c->M.Take(ctx());
  ASSERT_TRUE(conn) << conn.error().text();
  // Without parameters the text must run as a plain batch: a temporary table created inside a
  // parameterised call would be dropped when that call ends. The INSERT with parameters still sees
  // it, being a scope within the session.
  ASSERT_TRUE(conn->Exec(ctx(), "CREATE TABLE #work (a int, b nvarchar(20))"));
  auto n = conn->Exec(ctx(), "INSERT INTO #work (a, b) VALUES (@p1, @p2)", 1, "one");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1);
  ASSERT_TRUE(conn->Exec(ctx(), "BEGIN TRANSACTION"));
  ASSERT_TRUE(conn->Exec(ctx(), "INSERT INTO #work (a, b) VALUES (2, N'two')"));
  auto count = conn->QueryRow(ctx(), "SELECT COUNT(*), @@TRANCOUNT FROM #work WHERE a <= @p1", 5);
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(count->Get<int>(0).value(), 2);
  EXPECT_EQ(count->Get<int>(1).value(), 1);
  ASSERT_TRUE(conn->Exec(ctx(), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"));
  // Row one was inserted before the transaction began, so the rollback removes just row two.
  EXPECT_EQ(conn->QueryRow(ctx(), "SELECT COUNT(*) FROM #work")->Get<int>(0).value(), 1);

  // One result set per batch: the rows of the first; an error further on still reaches the caller.
  auto first = conn->Query(ctx(), "SET NOCOUNT ON; DECLARE @x int = 3; SELECT a FROM #work; SELECT 2");
  ASSERT_TRUE(first) << first.error().text();
  // SET and DECLARE give no result set and are passed over; the one row is that of #work, and
  // SELECT 2 is not added to it.
  EXPECT_EQ(first->size(), 1u);
  auto later = conn->Query(ctx(), "SELECT a FROM #work; SELECT * FROM dbo.kdb_no_such_table");
  ASSERT_FALSE(later);
  // 208 is the server's invalid object name. The first SELECT did give rows, yet the batch counts
  // as failed, so no caller takes part of an answer for the whole.
  EXPECT_EQ(ServerErrorNumber(later.error()), 208);
  conn->Close();

  // A new session does not see the old one's objects.
  auto gone = c->M.Query(ctx(), "SELECT a FROM #work");
  ASSERT_FALSE(gone);
  EXPECT_EQ(ServerErrorNumber(gone.error()), 208);
  EXPECT_EQ(SqlState(gone.error()), "42S02");
}

TEST(Handle, NeverMoreThanEightSessionsUnder32ParallelQueries) {
  auto c = connect(shared());
  ASSERT_TRUE(c);
  std::mutex mu;
  std::set<int64_t> spids;
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 32; i++)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 5; k++) {
        auto r = c->M.QueryRow(ctx(), "SELECT @@SPID, @p1", i);
        if (!r) {
          // Counted rather than asserted, since an ASSERT here would only leave the lambda and not
          // the test.
          failures++;
          continue;
        }
        std::lock_guard l(mu);
        spids.insert(r->Get<int64_t>(0).value_or(-1));
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures, 0);
  // Two views of one limit: the pool's own highest count, and the distinct session numbers the
  // server gave out.
  EXPECT_LE(c->M.Stats().maxOpen, 8);
  EXPECT_LE(spids.size(), 8u);
  EXPECT_GE(spids.size(), 1u);
}

TEST(Handle, TheContextBoundsARunningStatement) {
  auto c = connect(shared());
  ASSERT_TRUE(c);
  auto start = std::chrono::steady_clock::now();
  auto r = c->M.Exec(Ctx::Background().WithTimeout(1s), "WAITFOR DELAY '00:00:20'");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kDeadline)) << r.error().text();
  // The statement would take 20 seconds, so returning within 5 shows it was broken off and not
  // waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  Ctx cancel = Ctx::Background().WithCancel();
  // The pause lets the statement reach the server first, so that a running one is cancelled, not
  // one still to begin.
  std::thread t([&] {
    std::this_thread::sleep_for(300ms);
    cancel.Cancel();
  });
  start = std::chrono::steady_clock::now();
  r = c->M.Exec(cancel, "WAITFOR DELAY '00:00:20'");
  // Joined before the assertions, because returning from the test with a joinable thread would end
  // the whole program.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kCancelled)) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The pool goes on working.
  EXPECT_TRUE(c->M.QueryRow(ctx(), "SELECT 1"));
}

// A server that stops answering (its answer held back on the way) cannot hold a caller past its
// deadline: the statement ends then, and the connection it was on is given up, not used again.
TEST(Handle, AStatementWhoseAnswerIsHeldBackEndsAtItsDeadline) {
  StandIn s = shared();
  testsupport::HeldProxy relay(s.port);
  StandIn through = s;
  through.port = relay.port();
  auto c = connect(through);
  ASSERT_TRUE(c);
  // Opens a session and leaves it in the pool, so the held statement meets an established
  // connection and not a failing sign-in.
  ASSERT_TRUE(c->M.QueryRow(ctx(), "SELECT 1"));
  relay.Hold(true);
  auto start = std::chrono::steady_clock::now();
  auto r = c->M.QueryRow(Ctx::Background().WithTimeout(2s), "SELECT 2");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::kDeadline)) << r.error().text();
  EXPECT_EQ(r.error().text(), "the time limit was reached");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
  relay.Hold(false);
  // The answer to SELECT 2 can now still arrive. Reading 3 shows that the new statement does not
  // take that late answer for its own.
  auto again = c->M.QueryRow(ctx(), "SELECT 3");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->GetOr<int64_t>(0, 0), 3);
  c->Close();
}

// The server restarts under an open connection: the statement that finds its pooled session gone
// runs once more on a new one instead of failing (and the next one after it too); a server that
// stays down is named in the connection screen's words, not the driver's.
TEST(Handle, AServerThatRestartedIsReachedAgainAndOneThatIsDownIsNamed) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux-only: the test stops and starts the stand-in server program itself";
#else
  PrivateStandIn p;
  const StandIn& root = p.get();
  // Run on the server both before and after the restart, so that the client's login exists again
  // when it reconnects.
  const std::string login = "CREATE LOGIN again WITH PASSWORD = N'Again-pass-1'";
  auto admin = [](const StandIn& s) {
    config::Profile a = profileFor(s);
    a.Mode = "database";
    auto c = Connect(ctx(), s.password, a);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  };
  {
    auto a = admin(root);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->M.Exec(ctx(), login));
    a->Close();
  }
  // The client under test uses a login with a fixed password, so what it remembers still fits
  // after the restart; the administrator's password is read anew from the info file.
  config::Profile prof = profileFor(root);
  prof.User = "again";
  prof.Mode = "database";
  auto c = Connect(ctx(), "Again-pass-1", prof);
  ASSERT_TRUE(c) << c.error().text();
  ASSERT_TRUE((*c)->M.QueryRow(ctx(), "SELECT 1"));

  const std::string dir = p.dir().string();
  // A start reuses the port and data folder of before, because the client goes back to the address
  // it was given. True means the command ended with status 0.
  auto server = [&](const std::string& verb) {
    std::string cmd = verb == "stop" ? fmt::format("'{}' stop --info '{}/info' >/dev/null 2>&1", SQLSTANDIN_BIN, dir)
                                     : fmt::format("'{}' start --data '{}/data' --port {} --info '{}/info' >/dev/null 2>&1",
                                                   SQLSTANDIN_BIN, dir, root.port, dir);
    return std::system(cmd.c_str()) == 0;
  };
  ASSERT_TRUE(server("stop"));
  ASSERT_TRUE(server("start"));
  sqlstandin::StandInInfo info;
  std::string why;
  ASSERT_TRUE(sqlstandin::ReadStandInInfo(dir + "/info", &info, &why)) << why;
  {
    auto a = admin(StandIn{info.host, info.port, info.login, info.password, info.dataDir});
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->M.Exec(ctx(), login));
    a->Close();
  }
  auto again = (*c)->M.QueryRow(ctx(), "SELECT 1");
  EXPECT_TRUE(again) << again.error().text();
  EXPECT_TRUE((*c)->M.QueryRow(ctx(), "SELECT 2"));

  ASSERT_TRUE(server("stop"));
  auto down = (*c)->M.QueryRow(ctx(), "SELECT 1");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text().starts_with("cannot reach the SQL Server - check the server name")) << down.error().text();
  (*c)->Close();
  EXPECT_TRUE(server("start"));  // for the fixture's own stop
#endif
}

TEST(Guard, OnALiveConnectionReadsPassAndWritesNeverReachTheServer) {
  PrivateStandIn priv;
  auto admin = connect(priv.get());
  ASSERT_TRUE(admin);
  for (const char* sql : {"CREATE DATABASE paldbGUARD",
                          "CREATE TABLE paldbGUARD.dbo.tblAccounts (strCode nvarchar(20), curBalance decimal(19,2))",
                          "INSERT INTO paldbGUARD.dbo.tblAccounts VALUES (N'1000', 10.50)"}) {
    auto r = admin->M.Exec(ctx(), sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text();
  }
  {
    // CREATE PROCEDURE takes no database name in front, so USE must come first, and both need the
    // same session. On the pool the procedure could end up in another database.
    auto inGuard = admin->M.Take(ctx());
    ASSERT_TRUE(inGuard);
    for (const char* sql : {"USE paldbGUARD", "CREATE PROCEDURE dbo.usp_Clear AS DELETE FROM dbo.tblAccounts"}) {
      auto r = inGuard->Exec(ctx(), sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().text();
    }
  }

  auto c = connect(priv.get(), "hosted");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->ReadOnly());
  auto read = c->M.Query(ctx(), "SELECT strCode, curBalance FROM paldbGUARD.dbo.tblAccounts WHERE strCode = @p1",
                         "1000");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->size(), 1u);

  // The session's own temporary objects may be made and filled.
  auto session = c->M.Take(ctx());
  // This session stays open to the end because #w belongs to it, and some of the writes below read
  // from #w.
  ASSERT_TRUE(session);
  // UPDATE t names an alias, so the guard has to follow it to #w in the FROM before it may let the
  // statement through.
  for (const char* sql : {"CREATE TABLE #w (strCode nvarchar(20), amt decimal(19,2))",
                          "INSERT INTO #w SELECT strCode, curBalance FROM paldbGUARD.dbo.tblAccounts",
                          "UPDATE t SET amt = amt * 2 FROM #w AS t", "DELETE FROM #w WHERE amt < 0",
                          "BEGIN TRANSACTION", "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}) {
    auto r = session->Exec(ctx(), sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().text());
  }

  // The texts take different ways to a write: nested EXEC, variables, unusual white space, linked
  // servers, procedures. Several would fail on the server anyway, as srv and seqX are never set up
  // here, so the loop checks the kind of error and not just that there is one.
  const char* writes[] = {
      "UPDATE paldbGUARD.dbo.tblAccounts SET curBalance = 0",
      "DELETE FROM paldbGUARD.dbo.tblAccounts",
      "INSERT INTO paldbGUARD.dbo.tblAccounts VALUES (N'2000', 1)",
      "TRUNCATE TABLE paldbGUARD.dbo.tblAccounts",
      "DROP TABLE paldbGUARD.dbo.tblAccounts",
      "CREATE TABLE paldbGUARD.dbo.tblNew (a int)",
      "SELECT * INTO paldbGUARD.dbo.tblCopy FROM paldbGUARD.dbo.tblAccounts",
      "EXEC ('UPDATE paldbGUARD.dbo.tblAccounts SET curBalance = 0')",
      "EXEC sp_executesql N'DELETE FROM paldbGUARD.dbo.tblAccounts'",
      "CREATE DATABASE paldbOTHER",
      "USE paldbGUARD",
      // One literal must not hide another's text.
      "SELECT N'--'; EXEC (N'UPDATE paldbGUARD.dbo.tblAccounts SET curBalance = curBalance + 1')",
      "SELECT N'/*'; EXEC (N'UPDATE paldbGUARD.dbo.tblAccounts SET curBalance = curBalance + 1'); SELECT N'*/'",
      "SELECT ''''; EXEC (N'UPDATE paldbGUARD.dbo.tblAccounts SET curBalance = curBalance + 1')",
      // Text built in a variable is never seen.
      "DECLARE @s nvarchar(200) = REPLACE(N'UPD~ATE paldbGUARD.dbo.tblAccounts SET curBalance = 0', N'~', N''); "
      "EXEC (@s)",
      "DECLARE @s nvarchar(200) = REPLACE(N'UPD~ATE paldbGUARD.dbo.tblAccounts SET curBalance = 0', N'~', N''); "
      "EXEC sp_executesql @s",
      "DELETE TOP ((SELECT COUNT(*) FROM #w)) FROM paldbGUARD.dbo.tblAccounts",
      "SELECT * INTO\fpaldbGUARD.dbo.tblFormFeed FROM #w",
      "INSERT INTO\vpaldbGUARD.dbo.tblAccounts VALUES (N'3000', 1)",
      "EXEC (N'paldbGUARD.dbo.usp_Clear')",
      "SET QUOTED_IDENTIFIER OFF; EXEC (\"UPDATE paldbGUARD.dbo.tblAccounts SET curBalance = 0\")",
      "SELECT NEXT VALUE FOR paldbGUARD.dbo.seqX",
      "IF 1 = 1 RAISERROR (N'x', 10, 1) WITH LOG",
      "SELECT * FROM srv.paldbGUARD.dbo.tblAccounts",
      "EXEC (N'DELETE FROM paldbGUARD.dbo.tblAccounts') AT srv",
      // A temporary procedure runs what it is given or builds only when it is a carried one.
      "CREATE PROCEDURE #p1 AS BEGIN DECLARE @s nvarchar(200)=N'UPDATE paldbGUARD.dbo.tblAccounts SET "
      "curBalance=0'; EXEC sp_executesql @s END",
      "CREATE PROCEDURE #p2 @s nvarchar(max) AS EXEC sp_executesql @s",
      "CREATE PROCEDURE #p3 AS BEGIN DECLARE @x nvarchar(300)=N'paldbGUARD.dbo.usp_Clear'; EXEC @x END",
      "CREATE PROCEDURE #usp_Read @db sysname AS\n"
      "DECLARE @s nvarchar(400) = N'INSERT INTO #w SELECT strCode, curBalance FROM ' + QUOTENAME(@db) + "
      "N'.dbo.tblAccounts';\n"
      "EXEC (@s);",
  };
  for (const char* sql : writes) {
    SCOPED_TRACE(sql);
    // Three roads are tried: the pool, a call with a parameter, and the session that holds #w. The
    // trailing comment with @p1 gives the text its parameter without changing what it does.
    auto pooled = c->M.Exec(ctx(), sql);
    ASSERT_FALSE(pooled);
    EXPECT_TRUE(pooled.error().Is(kErrWrite)) << pooled.error().text();
    auto withParam = c->M.Exec(ctx(), std::string(sql) + " -- @p1", 1);
    ASSERT_FALSE(withParam);
    EXPECT_TRUE(withParam.error().Is(kErrWrite));
    auto onSession = session->Exec(ctx(), sql);
    ASSERT_FALSE(onSession);
    EXPECT_TRUE(onSession.error().Is(kErrWrite));
  }
  // None of the refused procedures came to be.
  for (const char* p : {"#p1", "#p2", "#p3", "#usp_Read"}) {
    auto gone = session->Exec(ctx(), std::string("EXEC ") + p);
    ASSERT_FALSE(gone) << p;
    // This message comes from the server, so the EXEC passed the guard and found no procedure; a
    // guard error here would prove nothing about them.
    EXPECT_NE(gone.error().text().find("Could not find stored procedure"), std::string::npos) << gone.error().text();
  }

  // The session is still usable after its refusals.
  EXPECT_TRUE(session->QueryRow(ctx(), "SELECT COUNT(*) FROM #w"));

  // Nothing changed on the server.
  auto after = admin->M.Query(ctx(), "SELECT strCode, curBalance FROM paldbGUARD.dbo.tblAccounts");
  ASSERT_TRUE(after) << after.error().text();
  ASSERT_EQ(after->size(), 1u);
  // 10.50 is shown without its last zero. One stray increment would give 11.5, and the row count
  // above rules out the inserts of 2000 and 3000.
  EXPECT_EQ((*after)[0].Get<base::Decimal>(1)->ToString(), "10.5");
  auto objs = admin->M.QueryRow(ctx(),
                                "SELECT OBJECT_ID('paldbGUARD.dbo.tblNew'), OBJECT_ID('paldbGUARD.dbo.tblCopy'), "
                                "DB_ID('paldbOTHER'), OBJECT_ID('paldbGUARD.dbo.tblFormFeed')");
  ASSERT_TRUE(objs) << objs.error().text();
  // OBJECT_ID and DB_ID give NULL for a name that does not exist, so NULL means nothing was
  // created.
  for (size_t i = 0; i < 4; i++) EXPECT_TRUE((*objs)[i].IsNull()) << i;
}

}  // namespace
}  // namespace lumeo::kdb
