// Two-step codes: time-based one-time passwords (HMAC-SHA1, six digits, 30-second steps from the
// Unix epoch) with secrets written in Base32 without "=", and the otpauth provisioning address
// that authenticator apps scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace lumeo::totp {

inline constexpr int64_t kStepSeconds = 30;

// 20 bytes of the secure random source as 32 Base32 characters.
std::string NewSecret();

// The six-digit code of a time step; none when the secret does not decode (white space, trailing
// "=" and lower case are forgiven).
std::optional<std::string> At(std::string_view secret, int64_t step);

// The step of t (whole seconds since the epoch divided by 30, rounded down).
int64_t StepOf(base::SysTime t);

// The step at which the typed code is valid (t, one step before, one after), or -1. White space
// in the code is ignored; anything but six characters never matches.
int64_t Match(std::string_view secret, std::string_view code, base::SysTime t);

// otpauth://totp/<issuer>:<account>?secret=...&issuer=...&digits=6&period=30
std::string URI(std::string_view issuer, std::string_view account, std::string_view secret);

// RFC 4648 Base32 without padding, and its reverse (none on a character outside the alphabet).
std::string Base32Encode(std::string_view bytes);
std::optional<std::string> Base32Decode(std::string_view text);

}  // namespace lumeo::totp
