/*
 * Serves SQL Server's TDS protocol over TCP and hands batches and procedure calls to sessions of
 * an Engine. An accepting thread gives an accepted client a Connection with its own thread, which
 * does the login and then queues incoming messages while a second thread executes them in order,
 * so a cancel is noticed during a long query. The session reports its results to a Response, which
 * buffers them as tokens and sends packets as they fill. The connection's mutex guards the queue,
 * the running mark and replacement of the session, and together with that mark it keeps the two
 * threads from sending at once.
 */
#include "tds/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/strings.h"
#include "tds/requests.h"
#include "tds/tokens.h"
#include "tds/types.h"
#include "tds/wire.h"

namespace sqlstandin::tds {

namespace {

// A packet's length field counts these 8 bytes too: a packet of 4096 bytes carries 4088 bytes of
// payload.
constexpr size_t kHeaderSize = 8;
constexpr uint32_t kDefaultPacketSize = 4096;
// A batch or call larger than this is refused (the connection is dropped) rather than held.
constexpr size_t kMaxRequest = 256u << 20;
// Before the login a client has only PRELOGIN and LOGIN7 to send, each far smaller than this
// (a LOGIN7 is at most 128 KiB); a client that has not logged in holds no more than that.
constexpr size_t kMaxLoginMessage = 128u << 10;
// Versions are compared as plain numbers: login() refuses one below kTds73A and answers one above
// kTds74 with kTds74.
constexpr uint32_t kTds74 = 0x74000004;
constexpr uint32_t kTds73A = 0x730A0003;

// One whole message, its packets joined and their headers removed.
struct Request {
  uint8_t type = 0;
  uint8_t status = 0;  // of the first packet: it carries the reset flags
  std::string payload;
};

class Connection;

// The token stream of one answer, sent in packets as it fills. As a Sink it turns what the
// session reports into tokens; the DONE of each statement is held back until the next token
// shows whether more follow.
class Response final : public Sink {
 public:
  explicit Response(Connection& c);

  // Statements inside an RPC call end with DONEINPROC, the call itself with DONEPROC.
  void SetInProc(bool inProc) { inProc_ = inProc; }

  void BeginResult(const std::vector<Column>& columns) override;
  void Row(const std::vector<Value>& values) override;
  void EndResult(int64_t rowCount) override;
  void StatementDone(int64_t rowCount) override;
  void Info(const Message& m) override;
  void Error(const Message& m) override;
  void DatabaseChanged(const std::string& newDb, const std::string& oldDb) override;
  void TransactionBegan(uint64_t descriptor) override;
  void TransactionEnded(bool committed) override;
  void ReturnStatus(int32_t status) override;
  void ReturnValue(const Param& p) override;

  // Tokens the connection adds itself.
  void ResetAck();
  void LoginTokens(uint32_t tdsVersion, const std::string& database, uint32_t packetSize,
                   std::string_view productVersion);
  // An RPC call starts: its parameters give the ordinals of the OUTPUT values it returns.
  void BeginProc(const std::vector<Param>& params);
  // Ends the current call with DONEPROC.
  void EndProc(bool more);
  // Ends the answer: the last DONE, or the acknowledgement of an attention; then sends the
  // rest with the end-of-message flag.
  void Finish(bool attention);

 private:
  bool skip() const;
  void spill();
  void flushPending(bool more);
  void holdDone(uint16_t status, uint16_t cmd, int64_t count);
  void closeFailedStatement();
  Token stmtToken() const { return inProc_ ? kTokDoneInProc : kTokDone; }
  void message(const Message& m);

  Connection& c_;
  Out out_;
  // The part of out_ before this offset is gone to the client but stays in the buffer until
  // spill() or Finish() drops it.
  size_t sent_ = 0;  // bytes of out_ already sent
  uint8_t packetId_ = 1;
  bool inProc_ = false;
  bool wroteDone_ = false;
  bool lastWasDone_ = false;  // nothing but a DONE since the last DONE: the answer may end there
  // A DONE that is known but not yet written, because its "more" flag depends on what comes next.
  // The four fields below hold its contents.
  bool pending_ = false;
  Token pendingToken_ = kTokDone;
  uint16_t pendingStatus_ = 0, pendingCmd_ = 0;
  uint64_t pendingCount_ = 0;
  // Set by Error() and cleared when the next DONE is held, which then carries the error flag.
  // errorInCall_ lasts longer, until EndProc(), so that the DONEPROC reports an error from any
  // statement of the call.
  bool errorSinceDone_ = false;
  bool errorInCall_ = false;
  // After a row that cannot be sent, the remaining rows of the same result are dropped; the next
  // BeginResult() clears it.
  bool badRow_ = false;
  std::vector<Column> columns_;
  struct CallParam {
    std::string name;
    bool output;
    bool returned;
  };
  // The parameters of the current call in the order sent. ReturnValue() marks entries as returned
  // so that two values do not take the same ordinal.
  std::vector<CallParam> callParams_;
};

class Connection {
 public:
  Connection(Engine& engine, int fd, uint16_t spid, const ServerOptions& options)
      : engine_(engine), fd_(fd), spid_(spid), options_(options) {}
  // The descriptor is closed here and nowhere else, after reap() has joined the thread. Until then
  // its number cannot be reused, so Kill() cannot hit another socket.
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  void Run();
  // Unblocks the connection's reads so that its thread ends.
  void Kill() { ::shutdown(fd_, SHUT_RDWR); }
  bool Finished() const { return finished_; }
  std::thread thread;

  // Used by Response.
  bool Attention() const { return attention_; }
  bool Dead() const { return dead_; }
  // login() keeps packetSize_ at 512 or more, so the subtraction cannot wrap below zero.
  uint32_t PayloadSize() const { return packetSize_ - kHeaderSize; }
  void SendPacket(uint8_t status, uint8_t id, std::string_view payload);
  const std::string& ServerName() const { return serverName_; }
  uint64_t& TransactionDescriptor() { return transaction_; }
  std::mutex& WriteLock() { return mu_; }

 private:
  void log(std::string_view text) {
    if (options_.log) options_.log(fmt::format("[{}] {}", spid_, text));
  }
  bool readPacket(uint8_t* type, uint8_t* status, std::string* payload);
  bool readRequest(Request* r, bool watchAttention, size_t maxBytes = kMaxRequest);
  bool login();
  void refuseLogin(const Message& m);
  void readLoop();
  void executeLoop();
  void execute(Request& r);
  void runBatch(Request& r, Response& resp);
  void runRpc(Request& r, Response& resp);
  void resetSession(Response& resp);
  void onAttention();

  Engine& engine_;
  int fd_;
  uint16_t spid_;
  ServerOptions options_;
  std::string serverName_;
  uint32_t packetSize_ = kDefaultPacketSize;
  // Kept after the login so that resetSession() can open a new session with the same credentials
  // and database.
  LoginRequest loginRequest_;
  std::unique_ptr<Session> session_;
  // Descriptor of the open transaction, 0 at first. Response stores it when a transaction begins
  // and needs it again as the old value when the transaction ends.
  uint64_t transaction_ = 0;

  // Shared by the reading and the executing thread.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  // True from the moment a request leaves the queue until its answer has been sent completely.
  // While it is true only the executing thread may send.
  bool running_ = false;
  bool closed_ = false;
  // Atomic because the executing thread polls it through Response::skip() and in runRpc() without
  // holding mu_.
  std::atomic<bool> attention_{false};
  // Set once a send fails; later packets are then discarded instead of tried.
  std::atomic<bool> dead_{false};
  std::atomic<bool> finished_{false};
};

// ---- Response ----

// Why a value cannot be sent in its type (see FitsType).
Message doesNotFit(const SqlType& t) {
  if (t.id == TypeId::Decimal)
    return Message{8115, 2, 16, "Arithmetic overflow error converting numeric to data type numeric.", "", 1};
  return Message{8152, 10, 16, "String or binary data would be truncated.", "", 1};
}

Response::Response(Connection& c) : c_(c) {}

// After a cancel or a failed send the session may go on reporting for a while; its tokens are
// dropped here rather than buffered.
bool Response::skip() const { return c_.Attention() || c_.Dead(); }

// Sends full packets and keeps the rest. With a payload size of 4088 and 10000 bytes waiting, two
// packets go out and 1824 bytes stay; exactly 4088 waiting bytes all stay. It also clears
// lastWasDone_, as the callers have just added a token, so a caller that wrote a DONE must set the
// flag after calling this.
void Response::spill() {
  size_t max = c_.PayloadSize();
  // Keep at least one byte back: the last packet must carry the end-of-message flag.
  lastWasDone_ = false;
  while (out_.size() - sent_ > max) {
    c_.SendPacket(0, packetId_++, std::string_view(out_.str()).substr(sent_, max));
    sent_ += max;
  }
  // The sent prefix is cut off only once it exceeds 1 MiB, which saves moving the unsent tail
  // after every packet.
  if (sent_ > (1u << 20)) {
    out_.str().erase(0, sent_);
    sent_ = 0;
  }
}

// Writes the held DONE, if there is one. Callers about to add another token pass true; Finish()
// passes false, which makes this the last DONE of the answer.
void Response::flushPending(bool more) {
  if (!pending_) return;
  pending_ = false;
  WriteDone(out_, pendingToken_, static_cast<uint16_t>(pendingStatus_ | (more ? kDoneMore : 0)),
            pendingCmd_, pendingCount_);
  wroteDone_ = true;
  lastWasDone_ = true;
}

// Holds a new DONE after writing the previous one, which now certainly has a successor. A negative
// count means "no count" and is stored as 0.
void Response::holdDone(uint16_t status, uint16_t cmd, int64_t count) {
  flushPending(true);
  if (errorSinceDone_) status |= kDoneError;
  errorSinceDone_ = false;
  pending_ = true;
  pendingToken_ = stmtToken();
  pendingStatus_ = status;
  pendingCmd_ = cmd;
  pendingCount_ = count < 0 ? 0 : static_cast<uint64_t>(count);
}

// A statement that failed without a DONE of its own gets one, so that the client can tell
// the error from the statements after it.
void Response::closeFailedStatement() {
  if (errorSinceDone_) holdDone(0, 0, 0);
}

void Response::BeginResult(const std::vector<Column>& columns) {
  if (skip()) return;
  // The order matters: closing a failed statement only holds its DONE, and the flush then writes
  // it. An error followed by a SELECT thus gives the error, a DONE with the error and more flags,
  // and then the column metadata.
  closeFailedStatement();
  flushPending(true);
  columns_ = columns;
  badRow_ = false;
  WriteColMetadata(out_, columns_);
  spill();
}

void Response::Row(const std::vector<Value>& values) {
  if (skip() || badRow_) return;
  // A row has no length of its own on the wire; the client splits it by the column metadata, so a
  // wrong number of values would shift everything after it.
  if (values.size() != columns_.size()) {
    badRow_ = true;
    Error(Message{50000, 1, 16,
                  fmt::format("The stand-in produced a row of {} values for {} columns.",
                              values.size(), columns_.size()),
                  "", 1});
    return;
  }
  // All values are checked before any is written, so a bad value in the last column leaves no half
  // row in the buffer. The error also marks the DONE that EndResult() holds later.
  for (size_t k = 0; k < values.size(); ++k) {
    if (!FitsType(columns_[k].type, values[k])) {
      badRow_ = true;
      Error(doesNotFit(columns_[k].type));
      return;
    }
  }
  WriteRow(out_, columns_, values);
  spill();
}

void Response::EndResult(int64_t rowCount) {
  if (skip()) return;
  holdDone(kDoneCount, kCmdSelect, rowCount);
}

void Response::StatementDone(int64_t rowCount) {
  if (skip()) return;
  // A count of 0 is a real count and gets the count flag; -1, for a statement that counts no rows,
  // is sent without it.
  holdDone(rowCount >= 0 ? kDoneCount : 0, 0, rowCount);
}

void Response::message(const Message& m) {
  // The previous statement's DONE goes out first, so that the client does not take this message as
  // part of that statement. A SELECT followed by a message gives rows, DONE with more, the
  // message, and a closing DONE from Finish().
  flushPending(true);
  WriteMessage(out_, m, c_.ServerName());
  spill();
}

void Response::Info(const Message& m) {
  if (skip()) return;
  Message info = m;
  // Severity 10 is the highest that counts as information in SQL Server; Error() does the reverse
  // and lifts 10 or less to 16.
  if (info.severity > 10) info.severity = 10;
  message(info);
}

void Response::Error(const Message& m) {
  if (skip()) return;
  Message err = m;
  if (err.severity <= 10) err.severity = 16;
  message(err);
  // Set after message(), whose flush may write the DONE of the statement before, which did not
  // fail.
  errorSinceDone_ = true;
  errorInCall_ = true;
}

void Response::DatabaseChanged(const std::string& newDb, const std::string& oldDb) {
  if (skip()) return;
  flushPending(true);
  WriteEnvText(out_, kEnvDatabase, newDb, oldDb);
  spill();
}

namespace {
std::string descriptorBytes(uint64_t d) {
  Out o;
  o.U64(d);
  return o.str();
}
}  // namespace

void Response::TransactionBegan(uint64_t descriptor) {
  if (skip()) return;
  flushPending(true);
  c_.TransactionDescriptor() = descriptor;
  WriteEnvBytes(out_, kEnvBeginTran, descriptorBytes(descriptor), {});
  spill();
}

void Response::TransactionEnded(bool committed) {
  if (skip()) return;
  flushPending(true);
  // A reference, because the old descriptor must be written into the token before it is set to 0.
  uint64_t& d = c_.TransactionDescriptor();
  WriteEnvBytes(out_, committed ? kEnvCommitTran : kEnvRollbackTran, {}, descriptorBytes(d));
  d = 0;
  spill();
}

void Response::ReturnStatus(int32_t status) {
  if (skip()) return;
  closeFailedStatement();
  flushPending(true);
  WriteReturnStatus(out_, status);
  spill();
}

void Response::ReturnValue(const Param& p) {
  if (skip()) return;
  closeFailedStatement();
  flushPending(true);
  // The ordinal is the parameter's place in the call: found by name, or for an unnamed value
  // the first OUTPUT parameter not yet returned.
  size_t ordinal = callParams_.size();
  // For a call with @a, @b OUTPUT and @c OUTPUT, two unnamed values get the ordinals 1 and 2. A
  // value whose name matches no open parameter takes the same fallback; if no OUTPUT parameter is
  // left, the ordinal is the number of parameters.
  if (!p.name.empty()) {
    for (size_t k = 0; k < callParams_.size(); ++k)
      if (!callParams_[k].returned && lumeo::base::EqualFold(callParams_[k].name, p.name)) {
        ordinal = k;
        break;
      }
  }
  if (ordinal == callParams_.size()) {
    for (size_t k = 0; k < callParams_.size(); ++k)
      if (!callParams_[k].returned && callParams_[k].output) {
        ordinal = k;
        break;
      }
  }
  if (ordinal < callParams_.size()) callParams_[ordinal].returned = true;
  if (!FitsType(p.type, p.value)) {
    Error(doesNotFit(p.type));
    return;
  }
  Param named = p;
  // An unnamed value goes out under the name the client used for the parameter, so that it can be
  // matched by name as well.
  if (named.name.empty() && ordinal < callParams_.size()) named.name = callParams_[ordinal].name;
  WriteReturnValue(out_, static_cast<uint16_t>(ordinal), named);
  spill();
}

void Response::ResetAck() { WriteEnvBytes(out_, kEnvResetAck, {}, {}); }

// Writes its messages directly rather than through Info(), and holds no DONE. Finish() must
// follow: it finds nothing pending, adds the closing DONE and sends everything.
void Response::LoginTokens(uint32_t tdsVersion, const std::string& database, uint32_t packetSize,
                           std::string_view productVersion) {
  WriteEnvText(out_, kEnvDatabase, database, "master");
  WriteMessage(out_, Message{5701, 2, 0, fmt::format("Changed database context to '{}'.", database), "", 1},
               c_.ServerName());
  WriteEnvBytes(out_, kEnvCollation, kServerCollation, {});
  WriteEnvText(out_, kEnvLanguage, "us_english", "");
  WriteMessage(out_, Message{5703, 1, 0, "Changed language setting to us_english.", "", 1},
               c_.ServerName());
  WriteLoginAck(out_, tdsVersion, productVersion);
  std::string size = std::to_string(packetSize);
  WriteEnvText(out_, kEnvPacketSize, size, size);
}

// Must run before the session executes the call, since ReturnValue() looks its ordinals up in this
// list.
void Response::BeginProc(const std::vector<Param>& params) {
  callParams_.clear();
  for (const Param& p : params) callParams_.push_back({p.name, p.output, false});
}

// A call that failed without a DONE first gets a DONEINPROC with the error flag, then the
// DONEPROC, which repeats the flag for the call as a whole.
void Response::EndProc(bool more) {
  closeFailedStatement();
  flushPending(true);
  if (!skip()) {
    uint16_t status = static_cast<uint16_t>((more ? kDoneMore : 0) | (errorInCall_ ? kDoneError : 0));
    WriteDone(out_, kTokDoneProc, status, 0, 0);
    wroteDone_ = true;
  }
  errorInCall_ = false;
  callParams_.clear();
  spill();
  // Set after spill(), which clears it. Finish() then sees that the answer already ends in a DONE
  // and adds no second one.
  if (!skip()) lastWasDone_ = true;
}

// Closes the answer in one of three ways: the held DONE goes out without the more flag, an answer
// that already ends in a DONE stays as it is, or a plain final DONE is added, as for a batch that
// reported nothing.
void Response::Finish(bool attention) {
  closeFailedStatement();
  if (pending_) {
    flushPending(false);
  } else if (!lastWasDone_) {
    // messages or a change of database came after the last statement's DONE
    WriteDone(out_, stmtToken(), kDoneFinal, 0, 0);
  }
  size_t max = c_.PayloadSize();
  while (out_.size() - sent_ > max) {
    c_.SendPacket(0, packetId_++, std::string_view(out_.str()).substr(sent_, max));
    sent_ += max;
  }
  c_.SendPacket(kStatusEom, packetId_++, std::string_view(out_.str()).substr(sent_));
  out_.str().clear();
  sent_ = 0;
  if (attention) {
    // The acknowledgement is a message of its own after the cut-short answer: tedious reads it
    // so, and FreeTDS skips all before it.
    Out ack;
    WriteDone(ack, kTokDone, kDoneAttn, 0, 0);
    c_.SendPacket(kStatusEom, 1, ack.str());
  }
}

// ---- Connection ----

void Connection::SendPacket(uint8_t status, uint8_t id, std::string_view payload) {
  if (dead_) return;
  std::string packet;
  packet.reserve(kHeaderSize + payload.size());
  size_t len = kHeaderSize + payload.size();
  packet.push_back(static_cast<char>(kPktReply));
  packet.push_back(static_cast<char>(status));
  // Length and process id go high byte first: a packet of 4096 bytes has the length bytes 0x10 and
  // 0x00.
  packet.push_back(static_cast<char>(len >> 8));
  packet.push_back(static_cast<char>(len & 0xFF));
  packet.push_back(static_cast<char>(spid_ >> 8));
  packet.push_back(static_cast<char>(spid_ & 0xFF));
  packet.push_back(static_cast<char>(id));
  packet.push_back(0);
  packet.append(payload);
  size_t off = 0;
  // send() may accept only part of the packet, so the loop continues from the offset reached.
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // process.
  while (off < packet.size()) {
    ssize_t n = ::send(fd_, packet.data() + off, packet.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      dead_ = true;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

bool Connection::readPacket(uint8_t* type, uint8_t* status, std::string* payload) {
  // recv() may return fewer bytes than asked for. A close by the peer, a timeout and an error all
  // end the read with false.
  auto readAll = [&](char* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  unsigned char h[kHeaderSize];
  if (!readAll(reinterpret_cast<char*>(h), kHeaderSize)) return false;
  size_t len = (static_cast<size_t>(h[2]) << 8) | h[3];
  // Without this check the subtraction below would wrap around to a huge size. A length of exactly
  // 8 is valid and gives an empty payload.
  if (len < kHeaderSize) {
    log("a packet with a length below its header; closing");
    return false;
  }
  *type = h[0];
  *status = h[1];
  payload->resize(len - kHeaderSize);
  return readAll(payload->data(), payload->size());
}

// Reads one whole message. When watchAttention is set an attention packet is handled on the
// spot, and a message it interrupts is dropped.
bool Connection::readRequest(Request* r, bool watchAttention, size_t maxBytes) {
  r->payload.clear();
  bool first = true;
  for (;;) {
    uint8_t type, status;
    std::string payload;
    if (!readPacket(&type, &status, &payload)) return false;
    // An attention may arrive between the packets of another message, so it is tested before the
    // check that all packets have one type.
    if (watchAttention && type == kPktAttention) {
      onAttention();
      r->payload.clear();
      first = true;
      continue;
    }
    if (first) {
      r->type = type;
      r->status = status;
      first = false;
    } else if (type != r->type) {
      log(fmt::format("a packet of type {} inside a message of type {}; closing", type, r->type));
      return false;
    }
    // Checked before the append, so the joined message never grows past the limit.
    if (r->payload.size() + payload.size() > maxBytes) {
      log(maxBytes == kMaxRequest ? "a request larger than the server accepts; closing"
                                  : "a message before the login larger than a login; closing");
      return false;
    }
    r->payload.append(payload);
    if (status & kStatusEom) {
      if (status & kStatusIgnore) {  // the client abandoned the message
        r->payload.clear();
        first = true;
        continue;
      }
      return true;
    }
  }
}

void Connection::refuseLogin(const Message& m) {
  Message err = m;
  // At severity 10 or below the client would read the refusal as mere information.
  if (err.severity <= 10) err.severity = 14;
  Out o;
  WriteMessage(o, err, serverName_);
  WriteDone(o, kTokDone, kDoneError, 0, 0);
  SendPacket(kStatusEom, 1, o.str());
}

bool Connection::login() {
  serverName_ = engine_.ServerName();
  std::string product = engine_.ProductVersion();
  bool preloginDone = false;
  // Runs at most twice with success: an optional PRELOGIN, then the LOGIN7. A second PRELOGIN
  // falls through to the type check and ends the connection.
  for (;;) {
    Request r;
    if (!readRequest(&r, false, kMaxLoginMessage)) return false;
    if (r.type == kPktPrelogin && !preloginDone) {
      std::string answer;
      if (!AnswerPrelogin(r.payload, product, &answer)) {
        log("a malformed PRELOGIN; closing");
        return false;
      }
      SendPacket(kStatusEom, 1, answer);
      preloginDone = true;
      continue;
    }
    if (r.type != kPktLogin7) {
      log(fmt::format("a message of type {} before the login; closing", r.type));
      return false;
    }
    Login7 l;
    std::string error;
    if (!ParseLogin7(r.payload, &l, &error)) {
      refuseLogin(Message{17832, 1, 20, error, "", 1});
      log(error);
      return false;
    }
    if (l.tdsVersion < kTds73A) {
      refuseLogin(Message{50000, 1, 14,
                          fmt::format("This server speaks TDS 7.3 and 7.4; the client asked for TDS "
                                      "version 0x{:08X}.", l.tdsVersion),
                          "", 1});
      log(fmt::format("a login with TDS version 0x{:08X} refused", l.tdsVersion));
      return false;
    }
    if (l.integratedSecurity) {
      refuseLogin(Message{18452, 1, 14,
                          "Login failed. The login is from an untrusted domain and cannot be used "
                          "with Integrated authentication.",
                          "", 1});
      log("an integrated-security login refused");
      return false;
    }
    uint32_t tds = l.tdsVersion >= kTds74 ? kTds74 : l.tdsVersion;
    // 0 means the client leaves the choice to the server and gives 4096; 100 becomes 512 and 40000
    // becomes 32767. The upper bound also keeps the packet length within its two bytes.
    packetSize_ = l.packetSize == 0 ? kDefaultPacketSize : std::clamp<uint32_t>(l.packetSize, 512, 32767);
    loginRequest_ = LoginRequest{l.userName, l.password, l.database, l.appName, l.hostName};
    Message refused;
    session_ = engine_.Connect(loginRequest_, &refused);
    if (!session_) {
      refuseLogin(refused);
      log(fmt::format("login of '{}' refused: {}", l.userName, refused.text));
      return false;
    }
    // The answer to LOGIN7 still goes in packets of the size the login proposed.
    Response resp(*this);
    resp.LoginTokens(tds, session_->Database(), packetSize_, product);
    resp.Finish(false);
    log(fmt::format("'{}' logged in to {} from {} ({})", l.userName, session_->Database(),
                    l.hostName, l.appName));
    return !dead_;
  }
}

void Connection::Run() {
  // During the login a recv() that waits longer than this fails, which ends the connection. The
  // zero set afterwards removes the limit, so a logged-in client may stay idle.
  timeval tv{options_.loginTimeoutSeconds, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = login();
  tv = timeval{0, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (ok) {
    // Started only after the login, so until then this thread alone uses the socket and the
    // session.
    std::thread executor([this] { executeLoop(); });
    readLoop();
    {
      // The reader has ended, so the client is gone or being dropped: waiting requests are
      // discarded and a running one is cancelled, as otherwise the join below would wait for the
      // whole query.
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      queue_.clear();
      if (running_ && session_) session_->Cancel();
    }
    cv_.notify_all();
    executor.join();
    session_.reset();
  }
  ::shutdown(fd_, SHUT_RDWR);
  // Set last, because reap() takes it as the sign that joining this thread will not wait long.
  finished_ = true;
}

void Connection::readLoop() {
  for (;;) {
    Request r;
    if (!readRequest(&r, true)) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(r));
    }
    cv_.notify_all();
  }
}

// Runs on the reading thread. If a request is running, this only marks and cancels it, and the
// executing thread sends the acknowledgement after the cut-short answer. The lock also keeps
// session_ from being replaced during Cancel().
void Connection::onAttention() {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.clear();  // what was sent after the cancelled request is cancelled with it
  if (running_) {
    attention_ = true;
    if (session_) session_->Cancel();
    return;
  }
  // Nothing runs: the answer already went; acknowledge on its own.
  Out o;
  WriteDone(o, kTokDone, kDoneAttn, 0, 0);
  SendPacket(kStatusEom, 1, o.str());
}

void Connection::executeLoop() {
  for (;;) {
    Request r;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The predicate is tested again after each wake-up, which covers spurious ones and a
      // notification sent before the wait began.
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      r = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the removal from the queue. With a gap between the two, an
      // attention would find nothing running and be acknowledged before the answer it should cut
      // short.
      running_ = true;
    }
    execute(r);
  }
}

void Connection::execute(Request& r) {
  Response resp(*this);
  // An exception leaving a std::thread ends the whole process, so a failing session is reported to
  // its client as an error instead.
  try {
    if (r.status & (kStatusResetConnection | kStatusResetConnectionSkipTran)) resetSession(resp);
    switch (r.type) {
      case kPktSqlBatch:
      case kPktTransaction: runBatch(r, resp); break;
      case kPktRpc: runRpc(r, resp); break;
      default:
        resp.Error(Message{4002, 1, 16,
                           fmt::format("The incoming tabular data stream (TDS) protocol stream is "
                                       "incorrect. Messages of type {} are not served.", r.type),
                           "", 1});
        break;
    }
  } catch (const std::exception& e) {
    resp.Error(Message{50000, 1, 16, fmt::format("The stand-in failed: {}", e.what()), "", 1});
  } catch (...) {
    resp.Error(Message{50000, 1, 16, "The stand-in failed.", "", 1});
  }
  // The lock covers the last packets and both flags, so an attention is acknowledged once: if it
  // came before this point Finish() does it, and if it comes later onAttention() finds running_
  // false and does it itself.
  std::lock_guard<std::mutex> lock(mu_);
  resp.Finish(attention_);
  attention_ = false;
  running_ = false;
}

// A SQL batch, or a transaction manager request as the statements it stands for.
void Connection::runBatch(Request& r, Response& resp) {
  std::string sql, error;
  bool ok = r.type == kPktSqlBatch ? ParseSqlBatch(r.payload, &sql, &error)
                                   : ParseTransactionRequest(r.payload, &sql, &error);
  if (!ok) {
    resp.Error(Message{4002, 1, 16, error, "", 1});
    return;
  }
  session_->ExecBatch(sql, resp);
}

void Connection::runRpc(Request& r, Response& resp) {
  std::vector<RpcCall> calls;
  std::string error;
  if (!ParseRpc(r.payload, &calls, &error)) {
    resp.Error(Message{4002, 1, 16, error, "", 1});
    return;
  }
  resp.SetInProc(true);
  // A cancel between two calls stops the rest. With three calls, "more" is true, true and false.
  for (size_t k = 0; k < calls.size() && !attention_; ++k) {
    RpcCall& call = calls[k];
    bool more = k + 1 < calls.size();
    if (call.errorNumber) {
      resp.Error(Message{call.errorNumber, 1, 16, call.error, "", 1});
      // False even though calls were expected to follow, since nothing after an undecodable call
      // can be read.
      resp.EndProc(false);
      return;
    }
    resp.BeginProc(call.params);
    session_->ExecRpc(call.name, call.params, resp);
    resp.EndProc(more);
  }
}

void Connection::resetSession(Response& resp) {
  Message refused;
  std::unique_ptr<Session> fresh = engine_.Connect(loginRequest_, &refused);
  if (!fresh) {
    resp.Error(refused);
    return;
  }
  std::unique_ptr<Session> old;
  {
    // The swap is locked because the reading thread may be calling Cancel() on session_. The old
    // session is destroyed when the function returns, after the lock is released.
    std::lock_guard<std::mutex> lock(mu_);
    old = std::move(session_);
    session_ = std::move(fresh);
  }
  transaction_ = 0;
  resp.ResetAck();
}

}  // namespace

// ---- Server ----

struct Server::Impl {
  explicit Impl(Engine& e) : engine(e) {}
  // Held by reference here and in the connections, so the engine must outlive the server.
  Engine& engine;
  ServerOptions options;
  int listenFd = -1;
  int port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  // Guards connections, which OpenConnections() may read from another thread while the acceptor
  // changes it.
  mutable std::mutex mu;
  std::list<std::unique_ptr<Connection>> connections;
  uint16_t nextSpid = 51;

  void acceptLoop();
  void reap(bool all);
};

// Takes connections out of the list under the lock but joins them after releasing it, so
// OpenConnections() is not held up by a slow one. With all set, running connections are shut down
// first; otherwise only finished ones are collected.
void Server::Impl::reap(bool all) {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = connections.begin(); it != connections.end();) {
      if (all || (*it)->Finished()) {
        done.push_back(std::move(*it));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) {
    if (all) c->Kill();
    if (c->thread.joinable()) c->thread.join();
  }
}

void Server::Impl::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // Tested before the result of accept4(), since Stop() wakes the call by shutting the socket
    // down and the error that causes is expected.
    if (stopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        // When descriptors run out, the waiting client stays in the backlog and accept4() would
        // fail again at once; the pause prevents a busy loop.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (options.log) options.log(fmt::format("accept failed: {}", std::strerror(errno)));
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Called before the lock is taken, as reap() locks the same mutex. Finished connections are
    // thus collected whenever a new client arrives.
    reap(false);
    std::lock_guard<std::mutex> lock(mu);
    uint16_t spid = nextSpid++;
    // After 65535 the counter wraps to 0 and starts again at 51, so ids can repeat on a
    // long-running server.
    if (nextSpid == 0) nextSpid = 51;
    auto conn = std::make_unique<Connection>(engine, fd, spid, options);
    // The raw pointer stays valid when the unique_ptr moves between lists, because the Connection
    // itself does not move.
    Connection* c = conn.get();
    connections.push_back(std::move(conn));
    c->thread = std::thread([c] { c->Run(); });
  }
}

Server::Server(Engine& engine) : impl_(std::make_unique<Impl>(engine)) {}

Server::~Server() { Stop(); }

bool Server::Start(const ServerOptions& options, std::string* error) {
  impl_->options = options;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  if (::inet_pton(AF_INET, options.host.c_str(), &addr.sin_addr) != 1) {
    *error = fmt::format("'{}' is not an IPv4 address", options.host);
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = fmt::format("cannot open a socket: {}", std::strerror(errno));
    return false;
  }
  // Lets the server bind its port again soon after a restart, while old connections are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    *error = fmt::format("cannot listen on {}:{}: {}", options.host, options.port, std::strerror(errno));
    ::close(fd);
    return false;
  }
  // With port 0 the system picks a free port; reading the address back gives Port() the real
  // number.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Stored only after everything has succeeded, so after a failed Start() on a new server Stop()
  // has nothing to do.
  impl_->listenFd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->stopping = false;
  impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
  return true;
}

int Server::Port() const { return impl_->port; }

// May be called repeatedly; the destructor calls it too. The flag is set before the shutdown wakes
// the acceptor, the descriptor is closed only after the acceptor has ended, and the connections go
// last, when no new one can be added.
void Server::Stop() {
  if (impl_->listenFd < 0) return;
  impl_->stopping = true;
  ::shutdown(impl_->listenFd, SHUT_RDWR);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listenFd);
  impl_->listenFd = -1;
  impl_->reap(true);
}

size_t Server::OpenConnections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  size_t n = 0;
  // Finished connections remain in the list until the next reap(), so they are left out of the
  // count.
  for (const auto& c : impl_->connections)
    if (!c->Finished()) ++n;
  return n;
}

}  // namespace sqlstandin::tds
