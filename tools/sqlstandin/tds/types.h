// SQL Server data types on the wire: the TYPE_INFO that describes a column or parameter and the
// value that follows it, in both directions (results out, RPC parameters in).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sqlstandin/session.h"
#include "tds/wire.h"

namespace sqlstandin::tds {

// Type codes of the TDS data stream.
enum WireCode : uint8_t {
  kNullType = 0x1F,
  kInt1 = 0x30, kBit = 0x32, kInt2 = 0x34, kInt4 = 0x38, kInt8 = 0x7F,
  kDateTim4 = 0x3A, kDateTime = 0x3D, kFlt4 = 0x3B, kFlt8 = 0x3E, kMoney = 0x3C, kMoney4 = 0x7A,
  kGuid = 0x24, kIntN = 0x26, kBitN = 0x68, kFltN = 0x6D, kMoneyN = 0x6E, kDateTimN = 0x6F,
  kDecimal = 0x37, kNumeric = 0x3F, kDecimalN = 0x6A, kNumericN = 0x6C,
  kDateN = 0x28, kTimeN = 0x29, kDateTime2N = 0x2A, kDateTimeOffsetN = 0x2B,
  kChar = 0x2F, kVarChar = 0x27, kBinary = 0x2D, kVarBinary = 0x25,
  kBigVarBin = 0xA5, kBigVarChr = 0xA7, kBigBinary = 0xAD, kBigChar = 0xAF,
  kNVarChar = 0xE7, kNChar = 0xEF, kText = 0x23, kNText = 0x63, kImage = 0x22,
  kVariant = 0x62, kUdt = 0xF0, kXml = 0xF1, kTvp = 0xF3,
};

// The server collation, SQL_Latin1_General_CP1_CI_AS: case-insensitive, code page 1252.
extern const std::string_view kServerCollation;

// TYPE_INFO of a column or OUTPUT parameter.
void WriteTypeInfo(Out& o, const SqlType& t);
// The value that follows a TYPE_INFO in a row or RETURNVALUE token.
void WriteValue(Out& o, const SqlType& t, const Value& v);
// Whether a value can be sent in its type: not a decimal with more digits than its precision,
// nor a text or binary value too long for the two-byte length of a type that is not (max). SQL
// Server stops with an error rather than send such a value.
bool FitsType(const SqlType& t, const Value& v);

// A TYPE_INFO as a client sent it.
struct WireType {
  uint8_t code = 0;
  uint32_t maxLen = 0;  // 0xFFFF for a (max) type
  uint8_t precision = 0;
  uint8_t scale = 0;
  std::string collation;  // five bytes for character types
};

// Reads a TYPE_INFO of an RPC parameter. On failure *error says why in SQL Server's words
// (completed by the caller with the parameter's number and name).
bool ReadTypeInfo(In& in, WireType* t, std::string* error);
// Reads the value that follows it and gives it as a session type and value.
bool ReadValue(In& in, const WireType& t, SqlType* type, Value* v, std::string* error);

// Calendar arithmetic for the date types: days since 0001-01-01 in the proleptic Gregorian
// calendar.
int32_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int32_t days, int* year, int* month, int* day);
inline constexpr int32_t kDaysTo1900 = 693595;  // 1900-01-01, day zero of datetime
inline constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;

// The 36-character text of a uniqueidentifier from its 16 wire bytes, and back (braces allowed;
// false for anything else).
std::string GuidText(std::string_view bytes);
bool GuidBytes(std::string_view text, std::string* bytes);

}  // namespace sqlstandin::tds
