// Bytes as TDS lays them out: little-endian integers, UTF-16LE text with byte or word length
// prefixes, and the single-byte code page of the server's collation for varchar data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sqlstandin::tds {

// Appends to a token stream or message.
class Out {
 public:
  void U8(uint8_t v) { b_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void U16BE(uint16_t v);
  void U32BE(uint32_t v);
  void Bytes(std::string_view v) { b_.append(v); }
  // UTF-8 text as UTF-16LE without a length.
  void Utf16(std::string_view utf8);
  // B_VARCHAR: a character count in one byte, then UTF-16LE (cut at 255 characters).
  void BVarChar(std::string_view utf8);
  // US_VARCHAR: a character count in two bytes, then UTF-16LE.
  void UsVarChar(std::string_view utf8);
  // Overwrites a two-byte little-endian length at a position written earlier.
  void PatchU16(size_t at, uint16_t v);

  size_t size() const { return b_.size(); }
  std::string& str() { return b_; }
  const std::string& str() const { return b_; }

 private:
  std::string b_;
};

// Reads a received message; any read past the end leaves it failed (and yields zeros), so that
// a decoder can read a whole structure and check once.
class In {
 public:
  explicit In(std::string_view data) : d_(data) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  uint16_t U16BE();
  uint32_t U32BE();
  std::string_view Bytes(size_t n);
  // UTF-16LE of n characters, as UTF-8.
  std::string Utf16(size_t chars);
  std::string BVarChar() { return Utf16(U8()); }
  std::string UsVarChar() { return Utf16(U16()); }
  void Skip(size_t n) { Bytes(n); }

  bool ok() const { return ok_; }
  void Fail() { ok_ = false; }
  size_t pos() const { return pos_; }
  size_t left() const { return ok_ ? d_.size() - pos_ : 0; }
  bool AtEnd() const { return !ok_ || pos_ >= d_.size(); }

 private:
  bool take(size_t n);
  std::string_view d_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Text conversions. Invalid input never fails: bad sequences become U+FFFD (or "?" in the
// single-byte code page, as SQL Server stores what a varchar column cannot hold).
std::string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::string_view utf16le);
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view bytes);

}  // namespace sqlstandin::tds
