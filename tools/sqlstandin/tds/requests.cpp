/*
 * Turns the payloads of client messages (prelogin, login, SQL batch, RPC, transaction manager
 * request) into structures or T-SQL text, and builds the prelogin answer. The functions keep no
 * state between calls. Batch, RPC and transaction requests first step over the same header block,
 * then read on with the same cursor, whose failure flag is mostly tested once after a run of
 * reads. A broken message gives false and, except for prelogin, an error text. RPC parsing instead
 * records a bad procedure id or parameter in the call itself and still returns true.
 */
#include "tds/requests.h"

#include <cstdio>

#include <fmt/format.h>

#include "tds/types.h"
#include "tds/wire.h"

namespace sqlstandin::tds {

namespace {

enum PreloginOption : uint8_t {
  kPreVersion = 0,
  kPreEncryption = 1,
  kPreInstance = 2,
  kPreThreadId = 3,
  kPreMars = 4,
  kPreTerminator = 0xFF,
};
constexpr uint8_t kEncryptNotSupported = 2;

// Skips the ALL_HEADERS that TDS 7.2 and later put before a batch or RPC request.
bool skipAllHeaders(In& in, std::string* error) {
  // The total counts its own four bytes, so the smallest legal value is 4; testing that first also
  // keeps total - 4 from wrapping round.
  size_t start = in.pos();
  uint32_t total = in.U32();
  if (!in.ok() || total < 4 || total - 4 > in.left()) {
    *error = "The incoming tabular data stream (TDS) protocol stream is incorrect. The stream "
             "ended unexpectedly.";
    return false;
  }
  while (in.pos() - start < total) {
    uint32_t len = in.U32();
    // A header's length counts its own four bytes and a two-byte type, hence at least 6. The
    // position is already past the length, so 4 is taken off to measure from the header's start.
    // With a total of 22 and one header of 18, the position is 8 here and 8 - 4 + 18 = 22 just
    // fits.
    if (!in.ok() || len < 6 || in.pos() - start - 4 + len > total) {
      *error = "The incoming tabular data stream (TDS) protocol stream is incorrect. The "
               "ALL_HEADERS are malformed.";
      return false;
    }
    in.Skip(len - 4);
  }
  return in.ok();
}

}  // namespace

// Walks the client's option list only to check that it is terminated and that each option's data
// lies inside the request. The values asked for are not used: the answer depends on productVersion
// alone.
bool AnswerPrelogin(std::string_view request, std::string_view productVersion, std::string* answer) {
  In in(request);
  for (;;) {
    uint8_t option = in.U8();
    if (!in.ok()) return false;
    if (option == kPreTerminator) break;
    uint16_t offset = in.U16BE();
    uint16_t length = in.U16BE();
    if (!in.ok() || static_cast<size_t>(offset) + length > request.size()) return false;
  }
  unsigned major = 0, minor = 0, build = 0;
  // The view need not end in a zero byte, which sscanf needs, hence the copy. Parts missing from
  // the text stay 0; "16.0.1000.6" gives 16, 0 and 1000.
  std::sscanf(std::string(productVersion).c_str(), "%u.%u.%u", &major, &minor, &build);

  struct Opt {
    uint8_t token;
    std::string data;
  };
  std::vector<Opt> opts;
  Out version;
  version.U8(static_cast<uint8_t>(major));
  version.U8(static_cast<uint8_t>(minor));
  version.U16BE(static_cast<uint16_t>(build));
  version.U16BE(0);
  opts.push_back({kPreVersion, version.str()});
  opts.push_back({kPreEncryption, std::string(1, static_cast<char>(kEncryptNotSupported))});
  opts.push_back({kPreInstance, std::string(1, '\0')});
  opts.push_back({kPreThreadId, {}});
  opts.push_back({kPreMars, std::string(1, '\0')});

  Out o;
  // Data begins after the option table: five bytes for each entry (token, offset, length) and one
  // for the terminator. Five options make 26, so the six version bytes sit at 26 and the
  // encryption byte at 32. The data loop below must keep the table's order, or these offsets point
  // at the wrong bytes.
  uint16_t offset = static_cast<uint16_t>(opts.size() * 5 + 1);
  for (const Opt& opt : opts) {
    o.U8(opt.token);
    o.U16BE(offset);
    o.U16BE(static_cast<uint16_t>(opt.data.size()));
    offset = static_cast<uint16_t>(offset + opt.data.size());
  }
  o.U8(kPreTerminator);
  for (const Opt& opt : opts) o.Bytes(opt.data);
  *answer = std::move(o.str());
  return true;
}

// Swaps the two halves of each byte, then applies XOR with 0xA5: 0x61 becomes 0x16, then 0xB3. It
// works on the UTF-16 bytes, not on characters.
std::string ScramblePassword(std::string_view utf16) {
  std::string out(utf16);
  for (char& c : out) {
    auto b = static_cast<uint8_t>(c);
    b = static_cast<uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
    c = static_cast<char>(b);
  }
  return out;
}

// Undoes ScramblePassword, so the steps run in reverse: XOR first, then the swap. 0xB3 becomes
// 0x16, then 0x61.
std::string DecodePassword(std::string_view scrambled) {
  std::string out(scrambled);
  for (char& c : out) {
    auto b = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ 0xA5);
    c = static_cast<char>((b << 4) | (b >> 4));
  }
  return out;
}

bool ParseLogin7(std::string_view msg, Login7* out, std::string* error) {
  *out = Login7{};
  In in(msg);
  uint32_t length = in.U32();
  out->tdsVersion = in.U32();
  out->packetSize = in.U32();
  in.Skip(12);  // client program version, process id, connection id
  in.U8();      // option flags 1
  uint8_t flags2 = in.U8();
  in.Skip(10);  // type flags, option flags 3, time zone, locale
  const char* invalid =
      "The login packet used to open the connection is structurally invalid; the connection has been "
      "closed.";
  // The offset and length pairs read below end at byte 72, so a record of at least 86 bytes holds
  // them all.
  if (!in.ok() || length > msg.size() || length < 86) {
    *error = invalid;
    return false;
  }
  out->integratedSecurity = (flags2 & 0x80) != 0;
  // Fields may point only into the declared record, not into bytes that follow it in the message.
  std::string_view record = msg.substr(0, length);
  // Each variable field is an offset and a length in characters from the start of the record.
  auto field = [&](bool password = false) {
    uint16_t off = in.U16();
    uint16_t chars = in.U16();
    if (!in.ok()) return std::string();
    // A field out of range fails the whole cursor. Later calls then return empty strings, and the
    // one check after the last field catches it.
    if (static_cast<size_t>(off) + 2u * chars > record.size()) {
      in.Fail();
      return std::string();
    }
    std::string_view raw = record.substr(off, 2u * chars);
    return Utf16ToUtf8(password ? DecodePassword(raw) : std::string(raw));
  };
  // The calls follow the order of the pairs in the record; moving one would give its text to
  // another field.
  out->hostName = field();
  out->userName = field();
  out->password = field(true);
  out->appName = field();
  out->serverName = field();
  in.Skip(4);  // extension block
  out->libraryName = field();
  out->language = field();
  out->database = field();
  if (!in.ok()) {
    *error = invalid;
    return false;
  }
  return true;
}

bool ParseSqlBatch(std::string_view msg, std::string* sql, std::string* error) {
  In in(msg);
  if (!skipAllHeaders(in, error)) return false;
  // UTF-16 takes two bytes a unit, so an odd remainder cannot be whole text.
  if (in.left() % 2) {
    *error = "The incoming tabular data stream (TDS) protocol stream is incorrect. The SQL text "
             "has an odd length.";
    return false;
  }
  *sql = Utf16ToUtf8(in.Bytes(in.left()));
  return true;
}

// The id is the index into the table: 10 gives sp_executesql. Id 0 and ids past the end give an
// empty name, which ParseRpc treats as not found.
std::string_view WellKnownProcedure(uint16_t id) {
  static constexpr std::string_view names[] = {
      "",                  "sp_cursor",       "sp_cursoropen",  "sp_cursorprepare",
      "sp_cursorexecute",  "sp_cursorprepexec", "sp_cursorunprepare", "sp_cursorfetch",
      "sp_cursoroption",   "sp_cursorclose",  "sp_executesql",  "sp_prepare",
      "sp_execute",        "sp_prepexec",     "sp_prepexecrpc", "sp_unprepare"};
  return id < std::size(names) ? names[id] : std::string_view();
}

// Reads calls until the message ends. A call that cannot be read is added with its errorNumber and
// error set, and reading stops there; the calls before it stay in the list, so the caller must
// look at errorNumber in each one.
bool ParseRpc(std::string_view msg, std::vector<RpcCall>* calls, std::string* error) {
  calls->clear();
  In in(msg);
  if (!skipAllHeaders(in, error)) return false;
  const std::string stream =
      "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is "
      "incorrect.";
  while (!in.AtEnd()) {
    RpcCall call;
    uint16_t nameLen = in.U16();
    if (nameLen == 0xFFFF) {
      call.procId = in.U16();
      call.name = std::string(WellKnownProcedure(call.procId));
      if (in.ok() && call.name.empty()) {
        call.errorNumber = 2812;
        call.error = fmt::format("Could not find stored procedure with id {}.", call.procId);
        calls->push_back(std::move(call));
        return true;
      }
    } else {
      call.name = in.Utf16(nameLen);
    }
    in.U16();  // option flags: recompile and metadata reuse change nothing here
    if (!in.ok()) {
      *error = stream;
      return false;
    }
    while (!in.AtEnd()) {
      uint8_t next = in.U8();
      // 0xFF separates calls (0xFE too, from clients that ask for the rest not to run; they
      // all run here). A parameter name cannot be that long.
      if (next == 0xFF || next == 0xFE) break;
      Param p;
      std::string name = in.Utf16(next);
      uint8_t status = in.U8();
      WireType wt;
      std::string why;
      int number = static_cast<int>(call.params.size()) + 1;
      if (in.ok() && (!ReadTypeInfo(in, &wt, &why) || !ReadValue(in, wt, &p.type, &p.value, &why))) {
        // The number is chosen by the wording of the reason: texts containing "is unknown" give
        // 8009, others 8016. Rewording those messages changes the number sent.
        call.errorNumber = why.find("is unknown") != std::string::npos ? 8009 : 8016;
        call.error = fmt::format("{} Parameter {} (\"{}\"): {}", stream, number, name, why);
        calls->push_back(std::move(call));
        return true;
      }
      // Also reached when the name or status byte was cut off, since the test above is skipped
      // once the cursor has failed.
      if (!in.ok()) {
        call.errorNumber = 8016;
        call.error = fmt::format("{} Parameter {} (\"{}\"): the stream ended in its value.", stream,
                                 number, name);
        calls->push_back(std::move(call));
        return true;
      }
      p.name = std::move(name);
      p.output = (status & 0x01) != 0;
      call.params.push_back(std::move(p));
    }
    calls->push_back(std::move(call));
  }
  return true;
}

namespace {

// A transaction or savepoint name as a bracketed identifier, so that no name can change the
// statement it is put into.
std::string quoteName(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(']');
  }
  return out + "]";
}

// Isolation 0, or a value past the table, leaves the session's level as it is. Level 2 with the
// name t gives SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN TRANSACTION [t].
std::string beginStatement(uint8_t isolation, const std::string& name) {
  static constexpr std::string_view levels[] = {"",
                                                "READ UNCOMMITTED",
                                                "READ COMMITTED",
                                                "REPEATABLE READ",
                                                "SERIALIZABLE",
                                                "SNAPSHOT"};
  std::string sql;
  if (isolation > 0 && isolation < std::size(levels))
    sql = fmt::format("SET TRANSACTION ISOLATION LEVEL {}; ", levels[isolation]);
  sql += "BEGIN TRANSACTION";
  if (!name.empty()) sql += " " + quoteName(name);
  return sql;
}

}  // namespace

namespace {

// One reading of a transaction manager request. Clients disagree on the length before a
// transaction name: FreeTDS and the documents count characters, tedious counts bytes (what SQL
// Server accepts too); a name read in the wrong unit leaves the request short or with bytes over.
bool parseTransactionRequest(std::string_view msg, bool nameInBytes, std::string* sql, std::string* error) {
  enum : uint16_t { kBegin = 5, kCommit = 7, kRollback = 8, kSave = 9 };
  In in(msg);
  if (!skipAllHeaders(in, error)) return false;
  auto name = [&] {
    uint8_t n = in.U8();
    if (!nameInBytes) return in.Utf16(n);
    // Half a UTF-16 unit is impossible, so an odd count proves that this client does not count
    // bytes.
    if (n % 2) in.Fail();
    return in.Utf16(n / 2);
  };
  uint16_t type = in.U16();
  switch (type) {
    case kBegin: {
      // Read in a statement of its own, because C++ does not fix the order in which call arguments
      // are evaluated and the level comes before the name.
      uint8_t isolation = in.U8();
      *sql = beginStatement(isolation, name());
      break;
    }
    case kCommit:
    case kRollback: {
      std::string tranName = name();
      uint8_t flags = in.U8();
      *sql = type == kCommit ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION";
      if (!tranName.empty()) *sql += " " + quoteName(tranName);
      if (flags & 0x01) {  // a new transaction follows at once
        uint8_t isolation = in.U8();
        std::string next = name();
        *sql += "; " + beginStatement(isolation, next);
      }
      break;
    }
    case kSave:
      *sql = "SAVE TRANSACTION " + quoteName(name());
      break;
    default:
      *error = fmt::format("The transaction manager request of type {} is not served: this server "
                           "has no distributed transactions.", type);
      return false;
  }
  // Only the byte reading must use up the request exactly. If a client counts characters, the name
  // ab has count 2 and four bytes; read as bytes, it takes one character and leaves two bytes
  // over, which is refused here.
  if (!in.ok() || (nameInBytes && !in.AtEnd())) {
    *error = "The incoming tabular data stream (TDS) protocol stream is incorrect. The "
             "transaction manager request is malformed.";
    return false;
  }
  return true;
}

}  // namespace

// The stricter byte reading goes first, since the character reading accepts leftover bytes. When
// both fail, the caller sees the error of the second.
bool ParseTransactionRequest(std::string_view msg, std::string* sql, std::string* error) {
  if (parseTransactionRequest(msg, true, sql, error)) return true;
  return parseTransactionRequest(msg, false, sql, error);
}

}  // namespace sqlstandin::tds
