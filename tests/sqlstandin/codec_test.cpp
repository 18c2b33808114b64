// The byte-level pieces: text conversions, the login password scrambling, calendar arithmetic,
// and every data type written as a result value and read back as a parameter.
#include <gtest/gtest.h>

#include "fake_engine.h"
#include "tds/requests.h"
#include "tds/types.h"
#include "tds/wire.h"

namespace sqlstandin::tds {
namespace {

// Each case pins one direction or one failure. UTF-16 is held in a std::string as little-endian
// bytes, so literals with NULs need an explicit length.
TEST(Text, ConvertsBetweenUtf8Utf16AndCodePage1252) {
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Grüße 日本 😀")), "Grüße 日本 😀");
  EXPECT_EQ(Utf8ToUtf16("😀"), std::string("\x3D\xD8\x00\xDE", 4));  // a surrogate pair
  // The lone surrogate turns into one replacement character and the "a" after it survives, so the
  // decoder must not swallow the unit that fails to complete a pair. The literal is split because
  // "\xD8a" would be read as one longer hex escape.
  EXPECT_EQ(Utf16ToUtf8(std::string("\x3D\xD8" "a\0", 4)), "\xEF\xBF\xBD" "a");  // lone high surrogate
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xC3")), "\xEF\xBF\xBD");  // cut UTF-8
  EXPECT_EQ(Utf8ToCp1252("café €"), "caf\xE9 \x80");
  EXPECT_EQ(Cp1252ToUtf8("caf\xE9 \x80\x9F"), "café €Ÿ");
  // One question mark stands for each character, not for each of its three UTF-8 bytes.
  EXPECT_EQ(Utf8ToCp1252("日本"), "??");  // as a varchar column stores what it cannot hold
}

TEST(Login, PasswordScramblingMatchesTheProtocol) {
  // "a" is 0x61 0x00: nibbles swapped and XORed with 0xA5.
  EXPECT_EQ(ScramblePassword(std::string("a\0", 2)), "\xB3\xA5");
  // Scrambling works on the UTF-16 bytes of the password, so the text is converted first and
  // converted back after decoding.
  std::string w = Utf8ToUtf16(fake::kPassword);
  // The round trip alone would also pass with two matching but wrong transforms; the fixed bytes
  // above pin the actual form.
  EXPECT_EQ(Utf16ToUtf8(DecodePassword(ScramblePassword(w))), fake::kPassword);
}

TEST(Calendar, DaysCountFromYearOne) {
  EXPECT_EQ(DaysFromCivil(1, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(1900, 1, 1), kDaysTo1900);
  // 9999 years of 365 days give 3649635, and 2424 leap days make 3652059 days. Counting starts at
  // 0, so the last one is 3652058.
  EXPECT_EQ(DaysFromCivil(9999, 12, 31), 3652058);
  // Besides both ends of the range, the samples are 1 March of year 1 (59), 1 January 1900
  // (693595) and 1 March 2024 (738945), so month ends of a common and a leap year are crossed.
  for (int32_t d : {0, 59, 693595, 738945, 3652058}) {
    int y, m, day;
    CivilFromDays(d, &y, &m, &day);
    EXPECT_EQ(DaysFromCivil(y, m, day), d);
  }
  int y, m, d;
  CivilFromDays(DaysFromCivil(2024, 2, 29), &y, &m, &d);
  // Checking the date itself matters, since a leap day shown as another date could still convert
  // back to the same number.
  EXPECT_EQ((std::array{y, m, d}), (std::array{2024, 2, 29}));
}

// A value written as a result and read back as a parameter (the wire form is the same).
bool roundTrip(const SqlType& t, const Value& v, SqlType* outType, Value* outValue, std::string* error) {
  // The type description goes first, because ReadValue can only interpret the bytes with the
  // WireType that ReadTypeInfo filled in.
  Out o;
  WriteTypeInfo(o, t);
  WriteValue(o, t, v);
  In in(o.str());
  WireType wt;
  if (!ReadTypeInfo(in, &wt, error) || !ReadValue(in, wt, outType, outValue, error)) return false;
  // Leftover bytes count as failure even when the value looks right: in a real request the next
  // parameter would be read from the wrong position.
  if (!in.AtEnd()) *error = "bytes left over";
  return in.AtEnd();
}

// Columns and values are paired by index, so both lists in the fake engine must keep the same
// order.
TEST(Types, EveryTypeReadsBackAsWritten) {
  auto cols = fake::TypeColumns();
  auto values = fake::TypeValues();
  for (size_t k = 0; k < cols.size(); ++k) {
    SCOPED_TRACE(cols[k].name);
    const SqlType& t = cols[k].type;
    SqlType rt;
    Value rv;
    std::string error;
    ASSERT_TRUE(roundTrip(t, values[k], &rt, &rv, &error)) << error;
    EXPECT_EQ(rt.id, t.id);
    if (t.id == TypeId::Decimal || t.id == TypeId::Money || t.id == TypeId::SmallMoney) {
      EXPECT_EQ(rt.precision, t.precision);
      EXPECT_EQ(rt.scale, t.scale);
    }
    EXPECT_EQ(rt.length, t.length);
    EXPECT_FALSE(rv.null);
    const Value& v = values[k];
    // These fields are compared whatever the type is, so a reader that fills a field belonging to
    // another type is noticed too.
    EXPECT_EQ(rv.i, v.i);
    EXPECT_EQ(rv.f, v.f);
    EXPECT_TRUE(rv.dec == v.dec);
    EXPECT_EQ(rv.days, v.days);
    EXPECT_EQ(rv.offsetMinutes, v.offsetMinutes);
    if (t.id == TypeId::DateTime) {
      // 0.997 s is 299.1 ticks of 1/300 s, stored as 299, which reads back as .996666667. With
      // 13:45:30 being 49530 seconds, that gives the number here.
      EXPECT_EQ(rv.nanos, 49530996666667);  // .997 is 299/300 of a second on the wire
    } else {
      EXPECT_EQ(rv.nanos, v.nanos);
    }
    if (t.id == TypeId::Char) {
      EXPECT_EQ(rv.s, "ab   ");  // char(n) is blank-padded
    } else if (t.id == TypeId::NChar) {
      EXPECT_EQ(rv.s, "ä  ");
    } else if (t.id == TypeId::Binary) {
      // binary(4) is filled up with zero bytes rather than blanks, from two bytes to four.
      EXPECT_EQ(rv.s, std::string("\x01\x02\x00\x00", 4));
    } else {
      EXPECT_EQ(rv.s, v.s);
    }

    // A default Value is NULL. rv still holds the previous result with its flag cleared, so the
    // reader has to set the flag itself.
    Value null;
    ASSERT_TRUE(roundTrip(t, null, &rt, &rv, &error)) << error;
    EXPECT_TRUE(rv.null);
  }
}

TEST(Types, TimesRoundToTheirScaleAndCarryIntoTheNextDay) {
  constexpr int64_t s = 1000000000LL;
  struct Case {
    SqlType type;
    int64_t nanos;
    int32_t wantDays;
    int64_t wantNanos;
  };
  const int32_t day = DaysFromCivil(2024, 12, 31);
  // For datetime, .999 s is 299.7 ticks, which round to 300, a whole second, and so reach
  // midnight. smalldatetime keeps whole minutes: 23:59:59 goes up to the next day while 29 seconds
  // fall back to 0. A time has no date to carry into, so 23:59:59.6 is held at 23:59:59.
  const Case cases[] = {
      {{TypeId::DateTime}, 86399 * s + 999000000, day + 1, 0},            // .999 rounds up to midnight
      {{TypeId::DateTime2, 0, 0, 0}, 86399 * s + 600000000, day + 1, 0},   // datetime2(0)
      {{TypeId::DateTime2, 0, 0, 3}, 12 * s + 123456789, day, 12 * s + 123000000},
      {{TypeId::Time, 0, 0, 0}, 86399 * s + 600000000, 0, 86399 * s},      // a time stops short of midnight
      {{TypeId::SmallDateTime}, 86399 * s, day + 1, 0},
      {{TypeId::SmallDateTime}, 29 * s, day, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type.id));
    Value v;
    v.null = false;
    v.days = c.type.id == TypeId::Time ? 0 : day;
    v.nanos = c.nanos;
    SqlType rt;
    Value rv;
    std::string error;
    ASSERT_TRUE(roundTrip(c.type, v, &rt, &rv, &error)) << error;
    EXPECT_EQ(rv.days, c.wantDays);
    EXPECT_EQ(rv.nanos, c.wantNanos);
  }
}

TEST(Types, DateTimeOffsetTravelsAsUtcAcrossMidnight) {
  Value v;
  v.null = false;
  v.days = DaysFromCivil(2024, 3, 1);
  v.nanos = 3600LL * 1000000000;  // 01:00 at +05:30 is 19:30 the day before in UTC
  v.offsetMinutes = 330;
  SqlType t{TypeId::DateTimeOffset, 0, 0, 7};
  Out o;
  WriteValue(o, t, v);
  // length, 5 bytes of time, 3 of date, 2 of offset
  ASSERT_EQ(o.size(), 11u);
  // No type description was written here, so the date starts at offset 6, after one length byte
  // and five bytes of time.
  In in(std::string_view(o.str()).substr(6, 3));
  uint32_t utcDays = in.U8() | (in.U8() << 8) | (in.U8() << 16);
  EXPECT_EQ(static_cast<int32_t>(utcDays), DaysFromCivil(2024, 2, 29));
  SqlType rt;
  Value rv;
  std::string error;
  ASSERT_TRUE(roundTrip(t, v, &rt, &rv, &error)) << error;
  // The reader applies the offset again and returns local time, 1 March 01:00, not the UTC value
  // that travelled.
  EXPECT_EQ(rv.days, v.days);
  EXPECT_EQ(rv.nanos, v.nanos);
  EXPECT_EQ(rv.offsetMinutes, 330);
}

TEST(Types, ValuesTooWideForTheirTypeAreCaught) {
  // Filling dec and s together lets one helper serve every case; FitsType must look only at the
  // field its type uses, as the Int case with a long text checks.
  auto value = [](__int128 dec, std::string s) {
    Value v;
    v.null = false;
    v.dec = dec;
    v.s = std::move(s);
    return v;
  };
  // Ten to the 38th is too large for an integer literal but still fits in a signed 128-bit number,
  // so it is built by multiplication.
  __int128 tenTo38 = 1;
  for (int k = 0; k < 38; ++k) tenTo38 *= 10;
  struct Case {
    SqlType type;
    Value v;
    bool fits;
  };
  // decimal(5,2) holds five digits, so 99999 (999.99) fits and -100000 does not. For bounded
  // strings the byte count on the wire decides, not the declared length: 40000 characters are
  // 40000 bytes as varchar but 80000 as nvarchar, more than a 16-bit length can state. Length -1
  // means max and lifts that limit.
  const Case cases[] = {
      {{TypeId::Decimal, 0, 5, 2}, value(99999, ""), true},
      {{TypeId::Decimal, 0, 5, 2}, value(-100000, ""), false},
      {{TypeId::Decimal, 0, 38, 0}, value(tenTo38 - 1, ""), true},
      {{TypeId::Decimal, 0, 38, 0}, value(tenTo38, ""), false},
      {{TypeId::VarChar, 50}, value(0, std::string(40000, 'x')), true},  // longer than declared, still sendable
      {{TypeId::NVarChar, 50}, value(0, std::string(40000, 'x')), false},
      {{TypeId::NVarChar, -1}, value(0, std::string(100000, 'x')), true},
      {{TypeId::VarBinary, 10}, value(0, std::string(70000, 'x')), false},
      {{TypeId::Int}, value(0, std::string(70000, 'x')), true},
  };
  for (const Case& c : cases) EXPECT_EQ(FitsType(c.type, c.v), c.fits);
  EXPECT_TRUE(FitsType({TypeId::Decimal, 0, 1, 0}, Value{}));  // NULL fits anything
}

TEST(Types, MalformedParameterTypesAreRefusedInSqlServerWords) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // Both 0x6A cases differ only in precision, 0 and 39 (0x27), either side of the valid 1 to 38.
  // The last case ends right after the type byte, and such cut input gets the same message as a
  // bad length.
  const Case cases[] = {
      {"\x26\x03", "Data type 0x26 has an invalid data length or metadata length."},
      {std::string("\xE7\x03\x00\x09\x04\xD0\x00\x34", 8), "Data type 0xE7 has an invalid data length or metadata length."},
      {std::string("\x6A\x11\x00\x00", 4), "Data type 0x6A has an invalid precision or scale."},
      {std::string("\x6A\x11\x27\x00", 4), "Data type 0x6A has an invalid precision or scale."},
      {"\x2A\x08", "Data type 0x2A has an invalid precision or scale."},
      {"\x99", "Data type 0x99 is unknown."},
      {"\xF1\x00", "Data type 0xF1 is not supported by this server."},
      {"\xE7", "Data type 0xE7 has an invalid data length or metadata length."},
  };
  for (const Case& c : cases) {
    In in(c.bytes);
    WireType wt;
    std::string error;
    EXPECT_FALSE(ReadTypeInfo(in, &wt, &error));
    EXPECT_EQ(error, c.want);
  }
  // A value longer than its type declares.
  std::string bytes("\xA7\x02\x00\x09\x04\xD0\x00\x34\x03\x00" "abc", 13);
  In in(bytes);
  WireType wt;
  std::string error;
  // The type itself is valid, declaring at most 2 bytes, so the refusal has to come from ReadValue
  // when the value announces 3.
  ASSERT_TRUE(ReadTypeInfo(in, &wt, &error));
  SqlType t;
  Value v;
  EXPECT_FALSE(ReadValue(in, wt, &t, &v, &error));
}

TEST(Prelogin, AnswersThatEncryptionIsNotAvailable) {
  std::string answer;
  // The option table takes 11 bytes: two entries of option, offset and length, then 0xFF. Offsets
  // count from the start of the message, so the version lies at 11 and the encryption byte at 17.
  std::string request("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF" "\x00\x00\x00\x00\x00\x00" "\x01", 18);
  ASSERT_TRUE(AnswerPrelogin(request, "16.0.1000.6", &answer));
  In in(answer);
  uint8_t encryption = 0xEE;
  uint32_t version = 0;
  // The table is walked entry by entry up to 0xFF; the ok() test ends the loop if the answer runs
  // out without one.
  for (;;) {
    uint8_t option = in.U8();
    if (option == 0xFF || !in.ok()) break;
    uint16_t off = in.U16BE();
    // The length is not needed, but it must be consumed to reach the next entry.
    in.U16BE();
    if (option == 1) encryption = static_cast<uint8_t>(answer[off]);
    if (option == 0) version = In(std::string_view(answer).substr(off, 4)).U32BE();
  }
  EXPECT_EQ(encryption, 2);  // ENCRYPT_NOT_SUP
  // 16.0.1000 packs as 0x10, 0x00 and 0x03E8; the fourth part is not within these four bytes.
  EXPECT_EQ(version, 0x100003E8u);
  // The entry points to offset 64 in a message of six bytes.
  EXPECT_FALSE(AnswerPrelogin(std::string("\x00\x00\x40\x00\x06\xFF", 6), "16.0.1000.6", &answer));
}

TEST(Transactions, ManagerRequestsBecomeStatementsWithQuotedNames) {
  // Puts the headers in front of a request: 4 + 4 + 2 + 8 + 4 bytes are the total of 22, and 18 is
  // the inner header without the leading total.
  auto request = [](std::string body) {
    Out o;
    o.U32(22);
    o.U32(18);
    o.U16(2);
    o.U64(0);
    o.U32(1);
    return o.str() + body;
  };
  // BVarChar counts characters, so "outer" has length 5 here and 10 in byteName; the parser has to
  // accept both.
  auto name = [](std::string_view s) {
    Out o;
    o.BVarChar(s);
    return o.str();
  };
  // tedious gives the length of a name in bytes
  auto byteName = [](std::string_view s) {
    std::string u = Utf8ToUtf16(s);
    return std::string(1, static_cast<char>(u.size())) + u;
  };
  struct Case {
    std::string body;
    std::string want;
  };
  // A body starts with a two-byte request type, here 5 begin, 7 commit, 8 rollback and 9 save.
  // Begin has an isolation byte before the name, where 0 adds no SET statement. Commit and
  // rollback have a flag byte after it, and a 1 there is followed by the isolation and name of a
  // new transaction. A closing bracket in a name is doubled, so it cannot end the quoting early.
  const Case cases[] = {
      {std::string("\x05\x00\x02", 3) + byteName("outer"), "SET TRANSACTION ISOLATION LEVEL READ COMMITTED; BEGIN TRANSACTION [outer]"},
      {std::string("\x09\x00", 2) + byteName("half"), "SAVE TRANSACTION [half]"},
      {std::string("\x08\x00", 2) + byteName("half") + std::string("\x00", 1), "ROLLBACK TRANSACTION [half]"},
      {std::string("\x05\x00\x00", 3) + name(""), "BEGIN TRANSACTION"},
      {std::string("\x05\x00\x04", 3) + name("t]x"), "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; BEGIN TRANSACTION [t]]x]"},
      {std::string("\x07\x00", 2) + name("") + std::string("\x01\x00", 2) + name(""), "COMMIT TRANSACTION; BEGIN TRANSACTION"},
      {std::string("\x08\x00", 2) + name("") + std::string("\x00", 1), "ROLLBACK TRANSACTION"},
      {std::string("\x09\x00", 2) + name("sp1"), "SAVE TRANSACTION [sp1]"},
  };
  for (const Case& c : cases) {
    std::string sql, error;
    ASSERT_TRUE(ParseTransactionRequest(request(c.body), &sql, &error)) << error;
    EXPECT_EQ(sql, c.want);
  }
  std::string sql, error;
  EXPECT_FALSE(ParseTransactionRequest(request(std::string("\x06\x00", 2)), &sql, &error));
  EXPECT_NE(error.find("not served"), std::string::npos);
  // The commit stops before its name, and a cut request must be refused rather than read as
  // unnamed.
  EXPECT_FALSE(ParseTransactionRequest(request(std::string("\x07\x00", 2)), &sql, &error));
}

}  // namespace
}  // namespace sqlstandin::tds
