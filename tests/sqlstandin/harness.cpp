/*
 * Connects the two ends of a protocol test: a server in this process over the canned engine, and
 * clients that reach its port. The ODBC client owns one environment, connection and statement, and
 * a test runs Exec, Fetch and Reset on that statement in turn. The raw client frames payloads into
 * packets and joins a reply's packets into one payload, which the token walkers search for errors
 * and DONE bits. Failures show in return values, in flags such as closed_, or as recorded test
 * failures.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sqlucode.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "tds/requests.h"
#include "tds/wire.h"

namespace sqlstandin::testing {

// server_ is given a reference to engine_, so engine_ must stay declared before it: built first,
// destroyed last. A failed Start only records a test failure; the constructor still finishes and
// the test runs on.
FakeServer::FakeServer()
    : engine_(std::make_unique<fake::FakeEngine>()), server_(std::make_unique<tds::Server>(*engine_)) {
  std::string error;
  tds::ServerOptions options;
  options.loginTimeoutSeconds = 5;
  if (!server_->Start(options, &error)) ADD_FAILURE() << "the server did not start: " << error;
}

FakeServer::~FakeServer() { server_->Stop(); }

std::string FakeServer::ConnectionString(const std::string& database, const std::string& extra) const {
  // The password has ";", "{" and "}" in it: braced, as connection strings quote values.
  return fmt::format(
      "Driver=FreeTDS;Server=127.0.0.1;Port={};UID={};PWD={{{}}};Database={};TDS_Version=7.4;"
      "ClientCharset=UTF-8;{}",
      Port(), fake::kUser, fake::kPassword, database, extra);
}

// The ODBC version has to be set before a connection handle is allocated. The statement handle
// waits for Connect, since ODBC allocates one only on an open connection.
Odbc::Odbc() {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
}

// ODBC refuses to free a connection handle that is still connected, or an environment that still
// has connection handles, hence this order.
Odbc::~Odbc() {
  if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  if (connected_) SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

bool Odbc::Connect(const std::string& connectionString) {
  std::string w = tds::Utf8ToUtf16(connectionString);
  // w holds UTF-16 as bytes, so "abc" gives 6 bytes and 4 units here; the extra zero unit is the
  // terminator that SQL_NTS relies on.
  std::vector<SQLWCHAR> wide(w.size() / 2 + 1, 0);
  std::memcpy(wide.data(), w.data(), w.size());
  SQLRETURN r = SQLDriverConnectW(dbc_, nullptr, wide.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  connected_ = SQL_SUCCEEDED(r);
  if (connected_) SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
  return connected_;
}

// Records are numbered from 1. Read them before the next ODBC call on the same handle, which
// discards them.
std::vector<Diag> Odbc::diags(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<Diag> out;
  SQLCHAR state[6];
  SQLCHAR text[2048];
  SQLINTEGER native;
  SQLSMALLINT len;
  for (SQLSMALLINT k = 1; SQLGetDiagRec(type, h, k, state, &native, text, sizeof text, &len) == SQL_SUCCESS; ++k)
    out.push_back({reinterpret_cast<char*>(state), static_cast<int>(native), reinterpret_cast<char*>(text)});
  return out;
}

SQLRETURN Odbc::Exec(const std::string& sql) {
  return SQLExecDirect(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
}

// Reads to the end of the current result and leaves the cursor open, so that SQLMoreResults can go
// on from there. A statement without columns gives no rows, and a fetch error ends the loop just
// as the end of the data does.
std::vector<std::vector<std::string>> Odbc::Fetch() {
  std::vector<std::vector<std::string>> rows;
  SQLSMALLINT cols = 0;
  SQLNumResultCols(stmt_, &cols);
  while (cols > 0 && SQL_SUCCEEDED(SQLFetch(stmt_))) {
    std::vector<std::string> row;
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      std::string value;
      char buf[4096];
      SQLLEN ind = 0;
      bool null = false;
      // Long values come in pieces.
      for (;;) {
        // A piece holds at most 4095 characters and a terminator, so 10000 ASCII characters come
        // as 4095, 4095 and 1810. SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO means
        // that more is waiting.
        SQLRETURN r = SQLGetData(stmt_, c, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (r == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(r)) {
          value = "ERROR";
          break;
        }
        if (ind == SQL_NULL_DATA) {
          null = true;
          break;
        }
        value += buf;
        if (r == SQL_SUCCESS) break;
      }
      row.push_back(null ? "NULL" : value);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Closes only the cursor: bound parameters stay for another run until Reset drops them.
std::vector<std::vector<std::string>> Odbc::Query(const std::string& sql) {
  SQLRETURN r = Exec(sql);
  if (!SQL_SUCCEEDED(r)) {
    std::string why;
    for (const Diag& d : StmtDiags()) why += d.state + " " + d.text + "; ";
    ADD_FAILURE() << sql << " failed: " << why;
    return {};
  }
  auto rows = Fetch();
  SQLFreeStmt(stmt_, SQL_CLOSE);
  return rows;
}

void Odbc::Reset() {
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}

// ODBC keeps the addresses in value and len and reads them at execution, so both must live until
// then. The number advances even after a failed bind, so later parameters keep their places.
void InputParams::Add(SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size, SQLSMALLINT digits, void* value,
                      SQLLEN* len) {
  SQLRETURN r = SQLBindParameter(st_, next_, SQL_PARAM_INPUT, ctype, sqltype, size, digits, value, 0, len);
  if (!SQL_SUCCEEDED(r)) ADD_FAILURE() << "parameter " << next_ << " could not be bound";
  ++next_;
}

std::string InputParams::Markers(const std::string& sep) const {
  std::string out;
  for (int k = 0; k < Count(); ++k) out += (k ? sep : "") + "?";
  return out;
}

int RunConcurrently(const std::string& connectionString, int threads, int iterations,
                    const std::function<bool(Odbc& db, int thread, int iteration)>& body) {
  std::atomic<int> good{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it; the rest goes by reference, which the
    // joins below keep valid.
    running.emplace_back([&, t] {
      Odbc db;
      if (!db.Connect(connectionString)) return;
      for (int k = 0; k < iterations; ++k) {
        bool ok = body(db, t, k);
        // Bound parameters may point at locals of body, which are gone once it returns.
        db.Reset();
        if (!ok) return;
      }
      ++good;
    });
  }
  for (auto& t : running) t.join();
  return good;
}

std::string RunTsql(int port, const std::string& user, const std::string& password, const std::string& script,
                    const std::string& database) {
  char path[] = "/tmp/tsql-script-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "cannot write the script";
  if (::write(fd, script.data(), script.size()) < 0) {}
  ::close(fd);
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    // Opening the script by its path starts reading at its first byte. Output and errors then
    // share one pipe.
    int in = ::open(path, O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::setenv("TDSVER", "7.4", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::string p = std::to_string(port);
    // A tsql that hangs is ended after 60 seconds, which also lets the parent's read loop finish.
    std::vector<const char*> args = {"timeout", "60", "tsql", "-H", "127.0.0.1", "-p", p.c_str(),
                                     "-U", user.c_str(), "-P", password.c_str()};
    if (!database.empty()) {
      args.push_back("-D");
      args.push_back(database.c_str());
    }
    args.push_back(nullptr);
    ::execvp("timeout", const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its own write end, or read would never report the end. It drains the
  // pipe before waiting, so a child with much output cannot block on a full pipe.
  std::string output;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  ::unlink(path);
  return output;
}

RawClient::RawClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // A silent server makes recv fail after 10 seconds, which Receive then treats like a hang-up.
  timeval tv{10, 0};
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Sends one packet whose length field counts the 8 header bytes too, so a payload must stay below
// 65528 bytes. Status 1 marks the end of a message.
void RawClient::Send(uint8_t type, uint8_t status, const std::string& payload) {
  tds::Out o;
  o.U8(type);
  o.U8(status);
  o.U16BE(static_cast<uint16_t>(payload.size() + 8));
  o.U16BE(0);
  o.U8(1);
  o.U8(0);
  o.Bytes(payload);
  SendRaw(o.str());
}

void RawClient::SendRaw(const std::string& bytes) {
  // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
  // end the test process.
  if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) closed_ = true;
}

// Collects packets until one has the end-of-message bit. When the connection ends early, the
// payload of the packets completed so far is returned, so check Closed() as well.
std::string RawClient::Receive() {
  std::string message;
  packets_.clear();
  for (;;) {
    unsigned char h[8];
    size_t got = 0;
    while (got < 8) {
      ssize_t n = ::recv(fd_, h + got, 8 - got, 0);
      if (n <= 0) {
        closed_ = true;
        return message;
      }
      got += static_cast<size_t>(n);
    }
    size_t len = (static_cast<size_t>(h[2]) << 8) | h[3];
    std::string body(len - 8, '\0');
    got = 0;
    while (got < body.size()) {
      ssize_t n = ::recv(fd_, body.data() + got, body.size() - got, 0);
      if (n <= 0) {
        closed_ = true;
        return message;
      }
      got += static_cast<size_t>(n);
    }
    message += body;
    packets_.push_back({len, h[1], h[6]});
    if (h[1] & 0x01) return message;
  }
}

std::string Login7Message(const std::string& user, const std::string& password, const std::string& database,
                          uint32_t tdsVersion, bool integrated, uint32_t packetSize) {
  std::vector<std::string> fields = {"testhost", user, password, "raw", "", "", "raw-lib", "", database};
  tds::Out fixed;
  tds::Out data;
  // The fixed part is 36 bytes, nine offset and length pairs (36), the client id (6), three more
  // pairs (12) and a last 4: 94 in all. Adding a fixed field means changing this.
  size_t base = 94;
  fixed.U32(0);  // length, patched below
  fixed.U32(tdsVersion);
  fixed.U32(packetSize);
  fixed.U32(7);
  fixed.U32(1234);
  fixed.U32(0);
  fixed.U8(0xE0);
  fixed.U8(integrated ? 0x83 : 0x03);
  fixed.U8(0);
  fixed.U8(0);
  fixed.U32(0);
  fixed.U32(0x0409);
  for (size_t k = 0; k < fields.size(); ++k) {
    std::string w = tds::Utf8ToUtf16(fields[k]);
    if (k == 2) w = tds::ScramblePassword(w);
    if (k == 5) {  // the extension slot: an empty block
      fixed.U16(0);
      fixed.U16(0);
      continue;
    }
    // Offsets count bytes from the start of the message, lengths count UTF-16 units: "testhost" is
    // at 94 with length 8, so the user name starts at 110.
    fixed.U16(static_cast<uint16_t>(base + data.size()));
    fixed.U16(static_cast<uint16_t>(w.size() / 2));
    data.Bytes(w);
  }
  fixed.Bytes(std::string(6, '\0'));  // client id
  for (int k = 0; k < 3; ++k) {       // SSPI, attach file, change password
    fixed.U16(static_cast<uint16_t>(base + data.size()));
    fixed.U16(0);
  }
  fixed.U32(0);
  std::string msg = fixed.str() + data.str();
  uint32_t len = static_cast<uint32_t>(msg.size());
  std::memcpy(msg.data(), &len, 4);
  return msg;
}

bool RawClient::Login(uint32_t tdsVersion, bool integrated, uint32_t packetSize) {
  // VERSION and ENCRYPTION (off), then the terminator.
  tds::Out pre;
  // Each option entry takes 5 bytes, so two of them and the terminator end at 11, where the 6
  // version bytes start; the encryption byte follows at 17.
  pre.U8(0);
  pre.U16BE(11);
  pre.U16BE(6);
  pre.U8(1);
  pre.U16BE(17);
  pre.U16BE(1);
  pre.U8(0xFF);
  pre.Bytes(std::string(6, '\0'));
  pre.U8(0);
  Send(tds::kPktPrelogin, 1, pre.str());
  if (Receive().empty()) return false;
  Send(tds::kPktLogin7, 1, Login7Message(fake::kUser, fake::kPassword, "Demo", tdsVersion, integrated, packetSize));
  std::string reply = Receive();
  return reply.find(static_cast<char>(0xAD)) != std::string::npos && ErrorNumbers(reply).empty();
}

std::string AllHeaders() {
  // The total of 22 counts itself: 4 bytes plus one header of 18, which is 4 + 2 + 8 + 4.
  tds::Out o;
  o.U32(22);
  o.U32(18);
  o.U16(2);
  o.U64(0);
  o.U32(1);
  return o.str();
}

namespace {
// Walks the tokens that carry no result set; stops at anything else.
template <class F>
void walkTokens(const std::string& payload, F&& visit) {
  tds::In in(payload);
  while (!in.AtEnd()) {
    uint8_t token = in.U8();
    switch (token) {
      case 0xAA:
      case 0xAB:
      case 0xAD:
      case 0xE3: {
        uint16_t len = in.U16();
        std::string body(in.Bytes(len));
        visit(token, body);
        break;
      }
      case 0xFD:
      case 0xFE:
      case 0xFF: visit(token, std::string(in.Bytes(12))); break;
      case 0x79: visit(token, std::string(in.Bytes(4))); break;
      // Column metadata and rows carry no overall length to skip by, so whatever follows them goes
      // unseen by ErrorNumbers and HasDoneWith.
      default: return;
    }
    // Checked only after the visit, so visitors test the size of a body before reading from it.
    if (!in.ok()) return;
  }
}
}  // namespace

std::vector<int> ErrorNumbers(const std::string& payload) {
  std::vector<int> numbers;
  walkTokens(payload, [&](uint8_t token, const std::string& body) {
    if (token == 0xAA && body.size() >= 4) {
      int32_t n;
      std::memcpy(&n, body.data(), 4);
      numbers.push_back(n);
    }
  });
  return numbers;
}

bool HasDoneWith(const std::string& payload, uint16_t bit) {
  bool found = false;
  walkTokens(payload, [&](uint8_t token, const std::string& body) {
    if ((token == 0xFD || token == 0xFE || token == 0xFF) && body.size() >= 2) {
      uint16_t status = static_cast<uint16_t>(static_cast<unsigned char>(body[0]) |
                                              (static_cast<unsigned char>(body[1]) << 8));
      if (status & bit) found = true;
    }
  });
  return found;
}

}  // namespace sqlstandin::testing
