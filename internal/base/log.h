// The process-wide log. Lines go to standard error until a run mode points the log at its monthly
// file; each line starts with the local date and time ("2025/03/01 09:30:00 ").
#pragma once

#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <string_view>

namespace lumeo::base {

void LogLine(std::string_view text);

template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  LogLine(fmt::format(f, std::forward<Args>(args)...));
}

// Points the log at an open file (not closed by the log); null returns it to standard error.
void SetLogFile(std::FILE* f);

// Every line logged is also given to this observer (background runs collect their lines for the
// screen that started them); an empty function removes it.
void SetLogObserver(std::function<void(std::string_view line)> observer);

}  // namespace lumeo::base
