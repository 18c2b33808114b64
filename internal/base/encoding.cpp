/*
 * Converts bytes to Base64 and hexadecimal text and back. The encoders accept every input; the
 * decoders check each character and return an error without partial output at the first bad one.
 * Empty input gives empty output in both directions.
 */
#include "base/encoding.h"

namespace lumeo::base {
namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over their neighbours.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += kB64[v & 63];
  }
  if (i + 1 == in.size()) {
    // One byte left: "M" (0x4D) gives 0x4D0000, whose top six-bit groups are 19 and 16, so the
    // text is "TQ==".
    unsigned v = (unsigned char)in[i] << 16;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kB64[v >> 18 & 63];
    out += kB64[v >> 12 & 63];
    out += kB64[v >> 6 & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return Err("the text is not valid Base64");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      char c = in[i + k];
      // Padding counts only in the last two places of the last group; after it, the pad check
      // below refuses any other character, as in "AB=C".
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        pad++;
        continue;
      }
      if (pad) return Err("the text is not valid Base64");
      v[k] = b64Value(c);
      if (v[k] < 0) return Err("the text is not valid Base64");
    }
    unsigned n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out += char(n >> 16 & 255);
    // Each "=" drops one byte: "TQ==" has pad 2 and yields only "M".
    if (pad < 2) out += char(n >> 8 & 255);
    if (pad < 1) out += char(n & 255);
  }
  return out;
}

std::string HexEncode(std::string_view in) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size() * 2);
  for (unsigned char c : in) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (in.size() % 2) return Err("the text is not valid hexadecimal");
  std::string out;
  for (size_t i = 0; i < in.size(); i += 2) {
    int a = val(in[i]), b = val(in[i + 1]);
    if (a < 0 || b < 0) return Err("the text is not valid hexadecimal");
    // The first digit is the high half: "4a" gives 4 * 16 + 10 = 74, the letter "J".
    out += char(a << 4 | b);
  }
  return out;
}

}  // namespace lumeo::base
