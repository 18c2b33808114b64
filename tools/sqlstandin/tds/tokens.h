// The tokens of a server's answer: login acknowledgement, environment changes, messages, result
// sets, procedure results and the DONE family that ends each statement.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sqlstandin/session.h"
#include "tds/wire.h"

namespace sqlstandin::tds {

enum Token : uint8_t {
  kTokReturnStatus = 0x79,
  kTokColMetadata = 0x81,
  kTokError = 0xAA,
  kTokInfo = 0xAB,
  kTokReturnValue = 0xAC,
  kTokLoginAck = 0xAD,
  kTokRow = 0xD1,
  kTokNbcRow = 0xD2,
  kTokEnvChange = 0xE3,
  kTokDone = 0xFD,
  kTokDoneProc = 0xFE,
  kTokDoneInProc = 0xFF,
};

enum DoneStatus : uint16_t {
  kDoneFinal = 0x00,
  kDoneMore = 0x01,
  kDoneError = 0x02,
  kDoneCount = 0x10,
  kDoneAttn = 0x20,
};

// The statement kind a DONE token names; clients use it only for display.
inline constexpr uint16_t kCmdSelect = 0xC1;

enum EnvChange : uint8_t {
  kEnvDatabase = 1,
  kEnvLanguage = 2,
  kEnvPacketSize = 4,
  kEnvCollation = 7,
  kEnvBeginTran = 8,
  kEnvCommitTran = 9,
  kEnvRollbackTran = 10,
  kEnvResetAck = 18,
};

// An environment change whose values are text (database, language, packet size).
void WriteEnvText(Out& o, EnvChange type, std::string_view newValue, std::string_view oldValue);
// One whose values are bytes (collation, transaction descriptors).
void WriteEnvBytes(Out& o, EnvChange type, std::string_view newValue, std::string_view oldValue);
// ERROR or INFO, by the message's class (above 10 is an error).
void WriteMessage(Out& o, const Message& m, std::string_view serverName);
void WriteLoginAck(Out& o, uint32_t tdsVersion, std::string_view productVersion);
void WriteDone(Out& o, Token token, uint16_t status, uint16_t curCmd, uint64_t rowCount);
void WriteColMetadata(Out& o, const std::vector<Column>& columns);
// ROW, or NBCROW when a value is NULL. values must have one entry per column.
void WriteRow(Out& o, const std::vector<Column>& columns, const std::vector<Value>& values);
void WriteReturnStatus(Out& o, int32_t status);
void WriteReturnValue(Out& o, uint16_t ordinal, const Param& p);

}  // namespace sqlstandin::tds
