// From the command line's words to the written scripts.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "books.h"
#include "simulate.h"

namespace lumeo::sampledata {

// The books end on this day unless told otherwise, so that the same seed gives the same scripts
// whenever they are made.
inline constexpr const char* kDefaultUntil = "2026-12-18";

struct Request {
  std::string out;  // folder of the scripts
  std::string size = "small";
  std::string seed = "1";
  std::string until = kDefaultUntil;
  std::string extra = "0";  // small companies beside the two
};

// The options the words stand for, or why they do not make sense.
base::Result<Options> ParseRequest(const Request& req);

// Builds, checks and writes every company's script; gives one summary line per company.
base::Result<std::vector<std::string>> GenerateScripts(const Request& req);

// The checks of both companies' books together.
std::vector<std::string> CheckAll(const std::vector<Books>& companies);

}  // namespace lumeo::sampledata
