// UTF-8 and UTF-16 for the wide ODBC calls (the same on every platform's driver manager).
#pragma once

#include <string>
#include <string_view>

namespace lumeo::kdb {

// Invalid input becomes U+FFFD.
std::u16string Utf16(std::string_view utf8);
std::string Utf8(std::u16string_view utf16);

}  // namespace lumeo::kdb
