/*
 * Turns a Base32 secret and the time into six-digit one-time codes and checks a typed code against
 * them. NewSecret makes the secret that URI puts into the provisioning address; Match gets the
 * time step from StepOf, asks At for the codes around it and compares. At cleans and decodes the
 * secret afresh on each call. Nothing is kept between calls, so the same code at the same time
 * gets the same answer however often it is asked.
 */
#include "totp/totp.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <random>

#include "base/strings.h"

namespace lumeo::totp {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string withoutSpace(std::string_view s) {
  std::string out;
  for (char c : s)
    if (!space(c)) out += c;
  return out;
}

// Percent-encoding of one path segment: what stays is the unreserved set and the sub-delimiters
// an authenticator reads unencoded in the label.
std::string pathEscape(std::string_view s) {
  static constexpr std::string_view keep = "-_.~$&+:=@";
  std::string out;
  // Unsigned, so that bytes above 127 are valid for isalnum and both halves index the hex table
  // from 0 to 15: the UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : s) {
    if (std::isalnum(c) || keep.find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string Base32Encode(std::string_view bytes) {
  std::string out;
  uint32_t buf = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    // Bits shifted out at the top were written long before. The single byte FF gives 11111 and
    // then, filled up with two zero bits, 11100: the text "74".
    buf = (buf << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buf >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buf << (5 - bits)) & 31];
  return out;
}

std::optional<std::string> Base32Decode(std::string_view text) {
  std::string out;
  uint32_t buf = 0;
  int bits = 0;
  for (char c : text) {
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    buf = (buf << 5) | uint32_t(v);
    bits += 5;
    // Five new bits complete at most one byte, hence no loop. Bits left at the end are dropped:
    // "74" holds ten, which give the byte FF and two ignored.
    if (bits >= 8) {
      out += char((buf >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

std::string NewSecret() {
  std::string bytes(20, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size())) != 1) {
    std::random_device rd;  // the system's source, should OpenSSL's ever fail
    for (auto& b : bytes) b = char(rd());
  }
  return Base32Encode(bytes);
}

std::optional<std::string> At(std::string_view secret, int64_t step) {
  std::string s = withoutSpace(secret);
  while (!s.empty() && s.back() == '=') s.pop_back();
  s = base::ToUpper(s);
  auto key = Base32Decode(s);
  if (!key || key->empty()) return std::nullopt;
  unsigned char counter[8];
  uint64_t c = uint64_t(step);
  // The HMAC is taken over the step as eight bytes, the most significant first.
  for (int i = 7; i >= 0; i--) {
    counter[i] = static_cast<unsigned char>(c & 0xFF);
    c >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key->data(), int(key->size()), counter, sizeof counter, mac, &len) || len < 20)
    return std::nullopt;
  // The offset is at most 15, so the four bytes read end at index 18, within the 20 demanded
  // above. Clearing the top bit leaves a 31-bit number.
  int off = mac[len - 1] & 0x0F;
  uint32_t bin = (uint32_t(mac[off] & 0x7F) << 24) | (uint32_t(mac[off + 1]) << 16) | (uint32_t(mac[off + 2]) << 8) |
                 uint32_t(mac[off + 3]);
  std::string code = std::to_string(bin % 1000000);
  // to_string drops leading zeros, so they are put back: 1234 becomes "001234".
  return std::string(6 - code.size(), '0') + code;
}

int64_t StepOf(base::SysTime t) {
  int64_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  int64_t q = secs / kStepSeconds;
  // Division rounds toward zero, so times before the epoch need one less: second -1 gives 0 and
  // then -1, while -30 divides evenly and stays -1.
  if (secs % kStepSeconds < 0) q--;
  return q;
}

int64_t Match(std::string_view secret, std::string_view code, base::SysTime t) {
  std::string typed = withoutSpace(code);
  if (typed.size() != 6) return -1;
  int64_t now = StepOf(t);
  // The current step goes first; its neighbours forgive a code typed late or a clock slightly off.
  for (int64_t step : {now, now - 1, now + 1}) {
    auto want = At(secret, step);
    if (want && base::ConstantTimeEqual(*want, typed)) return step;
  }
  return -1;
}

std::string URI(std::string_view issuer, std::string_view account, std::string_view secret) {
  std::string label = std::string(issuer) + ":" + std::string(account);
  return "otpauth://totp/" + pathEscape(label) + "?secret=" + std::string(secret) + "&issuer=" + queryEscape(issuer) +
         "&digits=6&period=30";
}

}  // namespace lumeo::totp
