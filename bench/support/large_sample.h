// The large sample (about a million journal lines) made and loaded into a stand-in SQL Server of
// the benchmark's own, outside the timing; its scripts, server and data live in a temporary
// folder that StopLargeSample removes.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "generate.h"
#include "load.h"
#include "standin_info.h"

namespace lumeo::bench {

struct LargeSample {
  std::filesystem::path dir;
  sqlstandin::StandInInfo info;
  std::string error;  // empty when the books are ready
};

// The books on a new stand-in started from bin; the environment variable env may name a folder
// that already holds the sample's scripts, which saves making them.
inline LargeSample StartLargeSample(const std::string& bin, const char* env, const std::string& tag) {
  namespace fs = std::filesystem;
  LargeSample b;
  b.dir = fs::temp_directory_path() / fmt::format("lumeo-{}-{}", tag, ::getpid());
  fs::remove_all(b.dir);
  fs::create_directories(b.dir);
  auto t0 = std::chrono::steady_clock::now();
  std::string sample = (b.dir / "sample").string();
  if (const char* s = std::getenv(env); s && *s) {
    sample = s;
  } else {
    sampledata::Request req;
    req.out = sample;
    req.size = "large";
    if (auto made = sampledata::GenerateScripts(req); !made) {
      b.error = made.error().text();
      return b;
    }
  }
  std::string cmd = fmt::format("'{}' start --data '{}/data' --info '{}/info' >'{}/start.log' 2>&1", bin,
                                b.dir.string(), b.dir.string(), b.dir.string());
  if (std::system(cmd.c_str()) != 0) {
    b.error = "the stand-in did not start";
    return b;
  }
  std::string why;
  if (!sqlstandin::ReadStandInInfo((b.dir / "info").string(), &b.info, &why)) {
    b.error = why;
    return b;
  }
  sampledata::LoadRequest req;
  req.info.host = b.info.host;
  req.info.port = b.info.port;
  req.info.user = b.info.login;
  req.info.password = b.info.password;
  req.files = {sample + "/paldbDEMO1.sql", sample + "/paldbDEMO2.sql"};
  req.quiet = true;
  std::ostringstream out, progress;
  if (auto loaded = sampledata::Load(req, out, progress); !loaded) {
    b.error = loaded.error().text();
    return b;
  }
  std::fprintf(stderr, "large sample made and loaded in %.0f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return b;
}

inline void StopLargeSample(const LargeSample& b, const std::string& bin) {
  std::string cmd = fmt::format("'{}' stop --info '{}/info' >/dev/null 2>&1", bin, b.dir.string());
  (void)std::system(cmd.c_str());
  std::error_code ec;
  std::filesystem::remove_all(b.dir, ec);
}

}  // namespace lumeo::bench
