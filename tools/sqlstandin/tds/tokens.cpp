/*
 * Writes the tokens of a server's answer into an Out buffer, one function per kind of token and
 * without state between calls. Tokens with a two-byte length go through withLength, which fills
 * the length in after the body. Column metadata must come before its rows, because a row carries
 * values without their types.
 */
#include "tds/tokens.h"

#include <cstdio>

#include "tds/types.h"

namespace sqlstandin::tds {

namespace {

// Writes a token whose body follows a two-byte length.
template <class F>
void withLength(Out& o, Token token, F&& body) {
  o.U8(token);
  // Remembers where the length goes, since it is known only after the body. It leaves out its own
  // two bytes: with at = 1 and a 10-byte body the size is 13, and 13 - 1 - 2 = 10.
  size_t at = o.size();
  o.U16(0);
  body();
  o.PatchU16(at, static_cast<uint16_t>(o.size() - at - 2));
}

// Message texts are clipped so that the token's two-byte length always holds them.
std::string clip(std::string_view s, size_t chars) {
  std::string w = Utf8ToUtf16(s);
  if (w.size() > chars * 2) w.resize(chars * 2);
  return Utf16ToUtf8(w);
}

}  // namespace

void WriteEnvText(Out& o, EnvChange type, std::string_view newValue, std::string_view oldValue) {
  withLength(o, kTokEnvChange, [&] {
    o.U8(type);
    o.BVarChar(newValue);
    o.BVarChar(oldValue);
  });
}

// Each value has a one-byte length in front, so it may hold at most 255 bytes.
void WriteEnvBytes(Out& o, EnvChange type, std::string_view newValue, std::string_view oldValue) {
  withLength(o, kTokEnvChange, [&] {
    o.U8(type);
    o.U8(static_cast<uint8_t>(newValue.size()));
    o.Bytes(newValue);
    o.U8(static_cast<uint8_t>(oldValue.size()));
    o.Bytes(oldValue);
  });
}

void WriteMessage(Out& o, const Message& m, std::string_view serverName) {
  withLength(o, m.severity > 10 ? kTokError : kTokInfo, [&] {
    o.U32(static_cast<uint32_t>(m.number));
    o.U8(static_cast<uint8_t>(m.state));
    o.U8(static_cast<uint8_t>(m.severity));
    o.UsVarChar(clip(m.text, 8000));
    o.BVarChar(serverName);
    o.BVarChar(m.procedure);
    o.U32(static_cast<uint32_t>(m.line));
  });
}

void WriteLoginAck(Out& o, uint32_t tdsVersion, std::string_view productVersion) {
  unsigned major = 0, minor = 0, build = 0;
  // Parts missing from the version stay 0. "16.0.1000" gives 16, 0 and 1000, the last sent high
  // byte first as 03 E8.
  std::sscanf(std::string(productVersion).c_str(), "%u.%u.%u", &major, &minor, &build);
  withLength(o, kTokLoginAck, [&] {
    o.U8(1);  // the interface is T-SQL
    o.U32BE(tdsVersion);
    o.BVarChar("Microsoft SQL Server");
    o.U8(static_cast<uint8_t>(major));
    o.U8(static_cast<uint8_t>(minor));
    o.U16BE(static_cast<uint16_t>(build));
  });
}

void WriteDone(Out& o, Token token, uint16_t status, uint16_t curCmd, uint64_t rowCount) {
  o.U8(token);
  o.U16(status);
  o.U16(curCmd);
  o.U64(rowCount);
}

void WriteColMetadata(Out& o, const std::vector<Column>& columns) {
  o.U8(kTokColMetadata);
  o.U16(static_cast<uint16_t>(columns.size()));
  for (const Column& c : columns) {
    o.U32(0);  // user type
    o.U16(c.nullable ? 0x0001 : 0x0000);
    WriteTypeInfo(o, c.type);
    o.BVarChar(c.name);
  }
}

void WriteRow(Out& o, const std::vector<Column>& columns, const std::vector<Value>& values) {
  bool anyNull = false;
  for (const Value& v : values) anyNull = anyNull || v.null;
  if (!anyNull) {
    o.U8(kTokRow);
    for (size_t k = 0; k < columns.size(); ++k) WriteValue(o, columns[k].type, values[k]);
    return;
  }
  o.U8(kTokNbcRow);
  // One bit per column, lowest bit first, rounded up to whole bytes: 10 columns take 2 bytes, and
  // a NULL in column 9 sets bit 1 of byte 1. NULL columns then send no value at all.
  std::string bitmap((columns.size() + 7) / 8, '\0');
  for (size_t k = 0; k < columns.size(); ++k)
    if (values[k].null) bitmap[k / 8] = static_cast<char>(bitmap[k / 8] | (1 << (k % 8)));
  o.Bytes(bitmap);
  for (size_t k = 0; k < columns.size(); ++k)
    if (!values[k].null) WriteValue(o, columns[k].type, values[k]);
}

void WriteReturnStatus(Out& o, int32_t status) {
  o.U8(kTokReturnStatus);
  o.U32(static_cast<uint32_t>(status));
}

void WriteReturnValue(Out& o, uint16_t ordinal, const Param& p) {
  o.U8(kTokReturnValue);
  o.U16(ordinal);
  o.BVarChar(p.name);
  // From here on the layout is that of a column followed by its value: user type, flags with the
  // nullable bit, type and data.
  o.U8(0x01);  // an OUTPUT parameter
  o.U32(0);
  o.U16(0x0001);
  WriteTypeInfo(o, p.type);
  WriteValue(o, p.type, p.value);
}

}  // namespace sqlstandin::tds
