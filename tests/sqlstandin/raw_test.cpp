// What real clients never send: old protocol versions, integrated logins, malformed packets and
// parameters, attention with nothing running, connection resets and batched RPC calls.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.h"
#include "tds/requests.h"
#include "tds/tokens.h"
#include "tds/wire.h"

namespace sqlstandin::testing {
namespace {

using tds::Out;

// A SQL batch is the ALL_HEADERS block followed by the text in UTF-16. The packet header is not
// part of it, since Send takes the type and status separately.
std::string batch(const std::string& sql) { return AllHeaders() + tds::Utf8ToUtf16(sql); }

// An RPC call by name, or by well-known id when name is empty.
std::string rpcCall(const std::string& name, uint16_t id, const std::string& params) {
  // 0xFFFF stands where the name's length would be, and tells the server that a two-byte procedure
  // id follows instead of characters. The zero written before the parameters is the option flags.
  // ALL_HEADERS is left to the caller, because it comes once per request even when several calls
  // are joined.
  Out o;
  if (name.empty()) {
    o.U16(0xFFFF);
    o.U16(id);
  } else {
    o.UsVarChar(name);
  }
  o.U16(0);
  o.Bytes(params);
  return o.str();
}

// Builds one by-value parameter: name, status 0, type 0x26 (nullable integer), maximum length 4,
// actual length 4, then the value in four bytes. The value comes last, so trimming the end of the
// string damages only the value.
std::string intParam(const std::string& name, int32_t v) {
  Out o;
  o.BVarChar(name);
  o.U8(0);
  o.U8(0x26);
  o.U8(4);
  o.U8(4);
  o.U32(static_cast<uint32_t>(v));
  return o.str();
}

TEST(RawLogin, OldProtocolsAndIntegratedLoginsAreRefused) {
  FakeServer server;
  {
    RawClient c(server.Port());
    EXPECT_TRUE(c.Login());
  }
  {
    RawClient c(server.Port());
    EXPECT_FALSE(c.Login(0x71000001));  // TDS 7.1
    c.Receive();
    EXPECT_TRUE(c.Closed());
  }
  {
    RawClient c(server.Port());
    // The user and password are right here, so only the integrated flag, the last argument, can be
    // the cause of the refusal.
    c.Send(tds::kPktLogin7, 1, Login7Message(fake::kUser, fake::kPassword, "", 0x74000004, true));
    EXPECT_EQ(ErrorNumbers(c.Receive()), std::vector<int>{18452});
    c.Receive();
    EXPECT_TRUE(c.Closed());
  }
  {
    RawClient c(server.Port());
    c.Send(tds::kPktLogin7, 1, Login7Message(fake::kUser, "wrong", "", 0x74000004, false));
    std::string reply = c.Receive();
    EXPECT_EQ(ErrorNumbers(reply), std::vector<int>{18456});
    EXPECT_TRUE(HasDoneWith(reply, tds::kDoneError));
  }
}

// A client that has not logged in cannot make the server hold more than a login needs: a
// PRELOGIN message of 200 KB, sent in packets without the end-of-message flag, is refused.
TEST(RawLogin, AMessageBeforeTheLoginIsCappedAtWhatALoginNeeds) {
  FakeServer server;
  tds::Out pre;  // VERSION and ENCRYPTION (off), then the terminator; padding after it
  pre.U8(0);
  // PRELOGIN offsets are big-endian and count from the start of the message. Two five-byte entries
  // and the terminator make 11 bytes, so VERSION's six bytes start at 11 and ENCRYPTION's one byte
  // at 17.
  pre.U16BE(11);
  pre.U16BE(6);
  pre.U8(1);
  pre.U16BE(17);
  pre.U16BE(1);
  pre.U8(0xFF);
  pre.Bytes(std::string(6, '\0'));
  pre.U8(0);
  std::string message = pre.str() + std::string(200'000, '\0');
  RawClient c(server.Port());
  // The message is 18 + 200,000 bytes, so it would take 51 packets, the last holding 18 bytes and
  // alone carrying the end flag. The loop stops early once the server has hung up.
  for (size_t at = 0; at < message.size() && !c.Closed(); at += 4000) {
    bool last = at + 4000 >= message.size();
    c.Send(tds::kPktPrelogin, last ? 1 : 0, message.substr(at, 4000));
  }
  EXPECT_EQ(c.Receive(), "");
  EXPECT_TRUE(c.Closed());

  // A second client on the same server shows that the refusal ended one connection and not the
  // listener.
  RawClient small(server.Port());
  EXPECT_TRUE(small.Login()) << "a login of ordinary size still works";
}

TEST(RawLogin, GarbageBeforeTheLoginClosesTheConnection) {
  FakeServer server;
  {
    RawClient c(server.Port());
    c.Send(tds::kPktSqlBatch, 1, batch("SELECT TYPES"));
    c.Receive();
    EXPECT_TRUE(c.Closed());
  }
  {
    RawClient c(server.Port());
    std::string login = Login7Message(fake::kUser, fake::kPassword, "", 0x74000004, false);
    // Offset 36 is where LOGIN7's fixed part ends and its table of offsets and lengths begins.
    // Both bytes become 0x7F, giving 0x7F7F = 32639.
    login[36] = '\x7F';  // the host name's offset now points past the record
    login[37] = '\x7F';
    c.Send(tds::kPktLogin7, 1, login);
    EXPECT_EQ(ErrorNumbers(c.Receive()), std::vector<int>{17832});
  }
}

// All five requests share one connection, so each reply must be read before the next request goes
// out. The plain UPDATE at the end proves that the four errors left the session usable.
TEST(RawRequests, BadParametersGetAnErrorAndTheConnectionLivesOn) {
  FakeServer server;
  RawClient c(server.Port());
  ASSERT_TRUE(c.Login());

  Out unknown;
  unknown.BVarChar("@x");
  unknown.U8(0);
  // This byte sits where intParam writes 0x26. Nothing follows it, so the server has to reject the
  // parameter on the type alone.
  unknown.U8(0x99);
  c.Send(tds::kPktRpc, 1, AllHeaders() + rpcCall("usp_echo", 0, unknown.str()));
  std::string reply = c.Receive();
  EXPECT_EQ(ErrorNumbers(reply), std::vector<int>{8009});
  EXPECT_TRUE(HasDoneWith(reply, tds::kDoneError));

  std::string cut = intParam("@x", 5);
  // The length byte still promises four bytes of value, but only 05 00 of 05 00 00 00 remain.
  cut.resize(cut.size() - 2);
  c.Send(tds::kPktRpc, 1, AllHeaders() + rpcCall("usp_echo", 0, cut));
  EXPECT_EQ(ErrorNumbers(c.Receive()), std::vector<int>{8016});

  c.Send(tds::kPktRpc, 1, AllHeaders() + rpcCall("", 99, ""));
  EXPECT_EQ(ErrorNumbers(c.Receive()), std::vector<int>{2812});

  // 0x40 little-endian claims 64 bytes of headers in a message of four. The explicit length keeps
  // the zero bytes, which would otherwise end the string after one character.
  c.Send(tds::kPktSqlBatch, 1, std::string("\x40\x00\x00\x00", 4));  // headers longer than the message
  EXPECT_EQ(ErrorNumbers(c.Receive()), std::vector<int>{4002});

  c.Send(tds::kPktSqlBatch, 1, batch("UPDATE t"));
  reply = c.Receive();
  EXPECT_TRUE(ErrorNumbers(reply).empty());
  EXPECT_TRUE(HasDoneWith(reply, tds::kDoneCount));
}

TEST(RawRequests, PacketsShorterThanTheirHeaderEndTheConnection) {
  FakeServer server;
  RawClient c(server.Port());
  ASSERT_TRUE(c.Login());
  // Bytes three and four are the packet length, big-endian: 4, although the header itself takes 8.
  // SendRaw is needed because this header has to go out exactly as written.
  c.SendRaw(std::string("\x01\x01\x00\x04\x00\x00\x01\x00", 8));
  c.Receive();
  EXPECT_TRUE(c.Closed());
}

TEST(RawRequests, SeveralCallsInOneRequestEachEndWithDoneproc) {
  FakeServer server;
  RawClient c(server.Port());
  ASSERT_TRUE(c.Login());
  // The 0xFF byte separates two calls within one RPC message. Both use the same parameter name
  // with different values, so a parser that lost its place or repeated the first call would show
  // up below.
  std::string two = rpcCall("usp_echo", 0, intParam("@a", 1)) + std::string("\xFF", 1) +
                    rpcCall("usp_echo", 0, intParam("@a", 2));
  c.Send(tds::kPktRpc, 1, AllHeaders() + two);
  c.Receive();
  auto calls = server.Engine().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].params.at(0).value.i, 1);
  EXPECT_EQ(calls[1].params.at(0).value.i, 2);
  EXPECT_EQ(calls[1].params.at(0).name, "@a");
}

TEST(RawRequests, AnswersAreSplitAtTheNegotiatedPacketSize) {
  FakeServer server;
  for (uint32_t asked : {512u, 100u, 0u, 40000u}) {
    SCOPED_TRACE(asked);
    // The expected sizes are 512 for 512, 512 for 100, 4096 for 0 (the server's default) and 32767
    // for 40000.
    uint32_t want = asked == 0 ? 4096 : std::clamp(asked, 512u, 32767u);
    RawClient c(server.Port());
    ASSERT_TRUE(c.Login(0x74000004, false, asked));
    c.Send(tds::kPktSqlBatch, 1, batch("SELECT MANY 20000"));
    std::string reply = c.Receive();
    const auto& packets = c.Packets();
    ASSERT_GT(packets.size(), 10u);
    for (size_t k = 0; k < packets.size(); ++k) {
      EXPECT_LE(packets[k].length, want);
      if (k + 1 < packets.size()) {
        EXPECT_EQ(packets[k].length, want);  // full, but for the last
      }
      EXPECT_EQ(packets[k].status, k + 1 == packets.size() ? 1 : 0);
      // Packet ids count from 1 and are one byte wide, so they wrap: the packet at k = 255 has id
      // 0. Small packet sizes make the answer long enough for this to matter.
      EXPECT_EQ(packets[k].id, static_cast<uint8_t>(k + 1));
    }
    // The last token is the final DONE of the SELECT with its count.
    ASSERT_GE(reply.size(), 12u);
    std::string done = reply.substr(reply.size() - 13);
    // After the token byte come two bytes of status, two of command and eight of row count, all
    // little-endian: 20 4E is 0x4E20 = 20000, the number of rows asked for.
    EXPECT_EQ(done, std::string("\xFD\x10\x00\xC1\x00\x20\x4E\x00\x00\x00\x00\x00\x00", 13));
  }
}

TEST(RawAttention, IsAcknowledgedEvenWhenNothingRuns) {
  FakeServer server;
  RawClient c(server.Port());
  ASSERT_TRUE(c.Login());
  c.Send(tds::kPktAttention, 1, "");
  EXPECT_TRUE(HasDoneWith(c.Receive(), tds::kDoneAttn));
  c.Send(tds::kPktSqlBatch, 1, batch("WAITFOR"));
  // Gives the batch time to start in the engine, so that the attention finds something to cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.Send(tds::kPktAttention, 1, "");
  // the answer cut short, then the acknowledgement as a message of its own
  EXPECT_FALSE(HasDoneWith(c.Receive(), tds::kDoneAttn));
  EXPECT_TRUE(HasDoneWith(c.Receive(), tds::kDoneAttn));
  // Two attentions were sent but one cancel is counted: the idle one was acknowledged without
  // reaching the engine.
  EXPECT_EQ(server.Engine().cancels, 1);
}

TEST(RawRequests, ResetConnectionGivesAFreshSession) {
  FakeServer server;
  RawClient c(server.Port());
  ASSERT_TRUE(c.Login());
  EXPECT_EQ(server.Engine().connects, 1);
  // The reset travels as a status bit on the packet of an ordinary batch, so the server has to
  // change sessions before it runs the UPDATE.
  c.Send(tds::kPktSqlBatch, tds::kStatusEom | tds::kStatusResetConnection, batch("UPDATE t"));
  std::string reply = c.Receive();
  // ENVCHANGE type 18 acknowledges the reset.
  EXPECT_NE(reply.find(std::string("\xE3\x03\x00\x12\x00\x00", 6)), std::string::npos);
  // A second connect with one session still open means the old session was closed, not just left
  // behind.
  EXPECT_EQ(server.Engine().connects, 2);
  EXPECT_EQ(server.Engine().openSessions, 1);
}

}  // namespace
}  // namespace sqlstandin::testing
