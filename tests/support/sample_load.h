// The sample companies loaded into a stand-in SQL Server of a test's own (the test program links
// lumeo_sampleload): the scripts that the shared fixture made and checked, not made again.
//
//   ASSERT_NO_FATAL_FAILURE(testsupport::LoadSample(server.get(), testsupport::SampleScripts(SAMPLE_SCRIPTS)));
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "load.h"
#include "support/sqlstandin.h"

namespace lumeo::testsupport {

// Every company script (paldb*.sql) of the folder, in name order.
inline std::vector<std::string> SampleScripts(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(base::PathOf(dir), ec)) {
    std::string name = base::PathText(e.path().filename());
    if (name.starts_with("paldb") && name.ends_with(".sql")) files.push_back(base::PathText(e.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Loads the scripts into the server as its administrator; a fatal failure when it cannot.
inline void LoadSample(const StandIn& s, const std::vector<std::string>& files) {
  ASSERT_FALSE(files.empty()) << "no sample company scripts";
  sampledata::LoadRequest req;
  req.info.host = s.host;
  req.info.port = s.port;
  req.info.user = s.login;
  req.info.password = s.password;
  req.quiet = true;
  req.files = files;
  std::ostringstream out, progress;
  auto loaded = sampledata::Load(req, out, progress);
  ASSERT_TRUE(loaded && *loaded == 0) << (loaded ? out.str() : loaded.error().text());
}

}  // namespace lumeo::testsupport
