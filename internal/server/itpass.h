// The IT password of hosted servers: stored as salt ":" hash, where the salt is 32 lower-case
// hexadecimal characters and the hash SHA-256 repeated 100,000 times over salt and password.
#pragma once

#include <string>
#include <string_view>

namespace lumeo::server {

inline constexpr std::string_view kITPasswordKey = "Hosted.ITPassword";

// The 64-character hash of a salt text and a password.
std::string hashITPass(std::string_view salt, std::string_view password);

}  // namespace lumeo::server
