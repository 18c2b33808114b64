// What a client sends: PRELOGIN, LOGIN7, SQL batches and RPC calls, decoded from whole messages
// (the packets of one message joined).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqlstandin/session.h"

namespace sqlstandin::tds {

enum PacketType : uint8_t {
  kPktSqlBatch = 1,
  kPktRpc = 3,
  kPktReply = 4,
  kPktAttention = 6,
  kPktTransaction = 14,
  kPktLogin7 = 16,
  kPktPrelogin = 18,
};

enum PacketStatus : uint8_t {
  kStatusEom = 0x01,
  kStatusIgnore = 0x02,
  kStatusResetConnection = 0x08,
  kStatusResetConnectionSkipTran = 0x10,
};

// The answer to a client's PRELOGIN: the server's version and that encryption is not
// available, so that the login and everything after it travel in the clear. False when the
// request is not a PRELOGIN message.
bool AnswerPrelogin(std::string_view request, std::string_view productVersion, std::string* answer);

struct Login7 {
  uint32_t tdsVersion = 0;
  uint32_t packetSize = 0;
  bool integratedSecurity = false;
  std::string hostName, userName, password, appName, serverName, libraryName, language, database;
};

// False with *error when the message is not a well-formed LOGIN7.
bool ParseLogin7(std::string_view msg, Login7* out, std::string* error);
// The password scrambling of LOGIN7 (its own inverse is DecodePassword): both work on UTF-16LE.
std::string ScramblePassword(std::string_view utf16);
std::string DecodePassword(std::string_view scrambled);

// The text of a SQL batch (after its ALL_HEADERS) as UTF-8.
bool ParseSqlBatch(std::string_view msg, std::string* sql, std::string* error);

// One procedure call of an RPC request.
struct RpcCall {
  std::string name;     // as sent, or the name of the well-known procedure id
  uint16_t procId = 0;  // 0 when called by name
  std::vector<Param> params;
  // Set when the call could not be decoded: SQL Server's message for it. Nothing after such a
  // call can be read.
  int errorNumber = 0;
  std::string error;
};

// The calls of an RPC request; false with *error when the request as a whole is malformed.
bool ParseRpc(std::string_view msg, std::vector<RpcCall>* calls, std::string* error);

// The procedure a well-known id stands for ("" for an unknown id).
std::string_view WellKnownProcedure(uint16_t id);

// A transaction manager request (begin, commit, rollback, save) as the T-SQL statements it
// stands for; false with *error for a malformed request or a distributed-transaction one.
bool ParseTransactionRequest(std::string_view msg, std::string* sql, std::string* error);

}  // namespace sqlstandin::tds
