// Program updates: the signed update file (the feed) that names the newest version and its
// installer, the version comparison, and the download of the installer with its checksum check.
//
// The feed is a JSON envelope {"payload": base64 of the manifest's JSON, "sig": base64 of the
// Ed25519 signature of those payload bytes}. Nothing in it is believed before the signature holds,
// and the installer it names is kept only when its SHA-256 equals the manifest's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/ctx.h"
#include "base/json.h"
#include "base/result.h"

namespace lumeo::update {

using base::Result;

// What a release is: the decoded payload of the feed.
struct Manifest {
  std::string Product;  // always "vora-lumeo"
  std::string Version;  // dot-separated whole numbers
  std::string Date;     // as shown to the user
  std::vector<std::string> Notes;
  std::string File;     // an http(s) address, or a name relative to where the feed was read
  std::string SHA256;   // hexadecimal, any letter case
  int64_t Size = 0;     // bytes; progress total when the server gives no length
  std::string Source;   // where the feed was read from (never taken from the feed)
};
LUMEO_JSON(Manifest, LUMEO_FIELD("product", Product), LUMEO_FIELD("version", Version), LUMEO_FIELD("date", Date),
           LUMEO_FIELD("notes", Notes), LUMEO_FIELD("file", File), LUMEO_FIELD("sha256", SHA256),
           LUMEO_FIELD("size", Size), LUMEO_FIELD_OMIT("source", Source))

inline constexpr std::string_view kProductId = "vora-lumeo";
// The maker's feed and the copy on its web site that is tried when the first cannot be read.
inline constexpr std::string_view kDefaultFeed = "https://updates.voralumeo.com/vora-lumeo/latest.json";
inline constexpr std::string_view kFallbackFeed = "https://www.voralumeo.com/downloads/vora-lumeo/latest.json";
// The maker's public key (32 bytes, standard base64), fixed in the program. The installer writes
// the same value into the machine policy, where an administrator may replace it.
inline constexpr std::string_view kDefaultKey = "YjINDMSDJRa94zY5hOhwvN7SeM1UOm9hZjZfJK5LsFA=";

// The 32-byte public key the feed is verified against: the machine policy's (standard base64)
// when it is not blank, else kDefaultKey. The caller passes only what an administrator set: never
// anything from a file that everyday users may change.
Result<std::string> UpdateKey(std::string_view policy);

// Where feeds are read from and how long a fetch may take. Tests point the two addresses at a
// local server.
struct Feeds {
  std::string key;  // 32 bytes (UpdateKey)
  std::string primary{kDefaultFeed};
  std::string fallback{kFallbackFeed};  // empty: none
};

// Reads and verifies the feed of a source: an address, a feed file or a folder holding
// "latest.json". A blank source, or the default address, reads the default with the fall-back.
Result<Manifest> Check(const base::Ctx& ctx, std::string_view source, const Feeds& feeds);

// Whether version a is newer than b: parts compared as whole numbers as far as the longer goes,
// a part that is missing or not a number counting as 0.
bool Newer(std::string_view a, std::string_view b);

// Called with bytes done and bytes in total (the server's length, else the manifest's size).
using Progress = std::function<void(int64_t done, int64_t total)>;

// The pause before the next try after n failed tries (3 s times n); replaceable for tests.
extern base::Duration retryPause;

// Downloads the manifest's installer into folder as "VORA Lumeo Setup <version>.exe" (written
// as ".part" first), up to three tries; returns its path once its SHA-256 matches. Older
// installers and left-over parts in the folder are deleted after a success.
Result<std::string> Download(const base::Ctx& ctx, const Manifest& m, const std::string& folder,
                             const Progress& progress);

// --- inside the package, open for tests ---
Result<Manifest> parse(std::string_view bytes, std::string_view key);
bool verifySig(std::string_view key, std::string_view message, std::string_view sig);
bool isURL(std::string_view s);
std::string fileLocation(const Manifest& m);

}  // namespace lumeo::update
