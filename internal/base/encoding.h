// Text encodings of bytes: standard Base64 (RFC 4648 alphabet, "=" padding) and lower-case hex.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace lumeo::base {

std::string Base64Encode(std::string_view bytes);
// Accepts padded standard Base64; white space is not allowed.
Result<std::string> Base64Decode(std::string_view text);

std::string HexEncode(std::string_view bytes);
Result<std::string> HexDecode(std::string_view text);

}  // namespace lumeo::base
