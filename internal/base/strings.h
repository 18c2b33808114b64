// Small text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumeo::base {

std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::string ToUpper(std::string_view s);  // ASCII letters only
std::string ToLower(std::string_view s);  // ASCII letters only
// Equal without regard to the case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);
bool StartsWithFold(std::string_view s, std::string_view prefix);
bool ContainsFold(std::string_view s, std::string_view part);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// s when it has at most n characters, else its first n characters and "...": for texts that echo
// what a request sent into a log line or an answer.
std::string Clip(std::string_view s, size_t n);
// Compares over the whole length whatever the first difference, so the time taken does not tell
// how much of a secret was right.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace lumeo::base
