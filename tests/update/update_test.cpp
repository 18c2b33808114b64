// The update feed (signature, product, sources and fall-back), versions and the installer download.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding.h"
#include "base/files.h"
#include "support/feed_server.h"
#include "support/signed_feed.h"
#include "support/temp_env.h"
#include "update/update.h"

namespace lumeo::update {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeo::testing::FeedSigner;
using lumeo::testing::FileServer;
using lumeo::testing::TempDir;

const std::string kInstaller = "MZ the installer of the next version";

base::Ctx quick() { return base::Ctx::Background().WithTimeout(20s); }

TEST(UpdateVersions, NewerComparesWholeNumbersAsFarAsTheLongerGoes) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"1.6.0.20", "1.6.0.19", true}, {"1.6.1", "1.6.0.19", true}, {"1.6", "1.6.0.0", false},
      {"1.6.0.19", "1.6.0.19", false}, {"1.6.x", "1.6.0", false},  {"1.6.0.0.1", "1.6.0.0", true},
      {"1.6.0.9", "1.6.0.10", false}, {"2", "1.99.99.99", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateFeed, OnlyAFeedSignedWithTheKeyForThisProductIsBelieved) {
  FeedSigner key, other;
  std::string payload = FeedSigner::manifest("1.7.0.1", "Setup.exe", kInstaller);
  auto good = parse(key.envelope(payload), key.publicKey());
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->Version, "1.7.0.1");
  EXPECT_EQ(good->SHA256, FeedSigner::sha256(kInstaller));

  std::string tampered = payload;
  // The new version is also seven characters long, so the payload stays well-formed, and the
  // envelope below pairs it with the signature of the untouched payload. Only the signature can
  // give the change away.
  tampered.replace(tampered.find("1.7.0.1"), 7, "9.9.9.9");
  std::string swapped = base::DumpJson(base::Json{{"payload", base::Base64Encode(tampered)},
                                                  {"sig", base::Base64Encode(key.sign(payload))}});
  std::string notBase64 = base::DumpJson(base::Json{{"payload", base::Base64Encode(payload)}, {"sig", "%%%"}});
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"changed after signing", swapped, "update file signature is not valid - ignored"},
      {"sig not base64", notBase64, "update file signature is not valid - ignored"},
      {"signed by another key", other.envelope(payload), "update file signature is not valid - ignored"},
      {"another product", key.feed("1.7.0.1", "Setup.exe", kInstaller, "vora-other"),
       "update file is for another product"},
  };
  // The first three rows share one message, whether the signature is unreadable, made with another
  // key or made over other bytes. The last row is signed with the right key, so it passes that
  // check and is refused for its product.
  for (const auto& c : cases) {
    auto r = parse(c.bytes, key.publicKey());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  auto unreadable = parse("<html>", key.publicKey());
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("update file is not readable: ")) << unreadable.error().text();
}

TEST(UpdateFeed, TheKeySettingFallsBackToTheShippedKeyAndRefusesAWrongOne) {
  auto shipped = UpdateKey("  ");
  ASSERT_TRUE(shipped);
  EXPECT_EQ(base::Base64Encode(*shipped), kDefaultKey);
  FeedSigner k;
  EXPECT_EQ(UpdateKey(k.publicKeyText()).value(), k.publicKey());
  // A wrong key is an error and no reason to fall back, so a mistyped setting does not quietly
  // turn into the shipped key.
  EXPECT_FALSE(UpdateKey("c2hvcnQ="));
}

TEST(UpdateFeed, TheDefaultFallsBackAndAChosenSourceStandsAlone) {
  FeedSigner key;
  FileServer site;
  Feeds feeds{key.publicKey(), site.url("/vora-lumeo/latest.json"), site.url("/downloads/vora-lumeo/latest.json")};
  site.put("/downloads/vora-lumeo/latest.json", key.feed("1.7.0.1", "Setup.exe", kInstaller));

  // Naming the primary address outright is treated like an empty setting. That address has no file
  // here, so both rounds have to end at the fall-back.
  for (std::string source : {std::string(), feeds.primary}) {
    auto m = Check(quick(), source, feeds);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->Source, feeds.fallback);
  }
  // One request for each of the two rounds: a check does not ask the primary again before it moves
  // on.
  EXPECT_EQ(site.count("/vora-lumeo/latest.json"), 2u);

  auto alone = Check(quick(), site.url("/mirror/latest.json"), feeds);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().text(), "update site answered 404 Not Found");
  // Still the two requests from the loop, which shows that the failed mirror did not send the
  // check on to the fall-back.
  EXPECT_EQ(site.count("/downloads/vora-lumeo/latest.json"), 2u);

  // Nothing listens on a port that was just given up.
  int dead;
  {
    // The server must be destroyed at the end of this block, before the check below; while it
    // lives, the port would answer.
    FileServer gone;
    dead = std::stoi(gone.url("").substr(std::string("http://127.0.0.1:").size()));
  }
  auto unreachable = Check(quick(), "http://127.0.0.1:" + std::to_string(dead) + "/latest.json", feeds);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().text().starts_with("cannot reach the update site (no internet?): "))
      << unreachable.error().text();
}

TEST(UpdateDownload, FromAFeedAddressTheInstallerNameIsEscapedAndItsChecksumHolds) {
  FeedSigner key;
  FileServer site;
  TempDir dir;
  site.put("/u/latest.json", key.feed("1.7.0.1", "VORA Lumeo Setup.exe", kInstaller));
  site.put("/u/VORA Lumeo Setup.exe", kInstaller);
  Feeds feeds{key.publicKey(), site.url("/none"), site.url("/none")};
  auto m = Check(quick(), site.url("/u/latest.json"), feeds).value();
  EXPECT_EQ(fileLocation(m), site.url("/u/VORA%20Lumeo%20Setup.exe"));

  // An installer of an earlier version already in the target folder. The listing at the end of the
  // test shows that the download has to clear it away.
  base::WriteFile(dir.path() / "VORA Lumeo Setup 1.6.0.18.exe", "old").value();
  std::vector<std::pair<int64_t, int64_t>> seen;
  auto path = Download(quick(), m, base::PathText(dir.path()), [&](int64_t d, int64_t t) { seen.push_back({d, t}); });
  ASSERT_TRUE(path) << path.error().text();
  // The saved name is made from the version, not from the file name in the feed.
  EXPECT_EQ(base::PathOf(*path), dir.path() / "VORA Lumeo Setup 1.7.0.1.exe");
  EXPECT_EQ(base::ReadFile(base::PathOf(*path)).value(), kInstaller);
  ASSERT_FALSE(seen.empty());
  // Progress comes as bytes done and bytes in all, and the last report has both at the full size.
  EXPECT_EQ(seen.back(), std::make_pair(int64_t(kInstaller.size()), int64_t(kInstaller.size())));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(base::PathText(e.path().filename()));
  EXPECT_EQ(left, std::vector<std::string>{"VORA Lumeo Setup 1.7.0.1.exe"});
}

TEST(UpdateDownload, AWrongChecksumIsNotRetriedAndLeavesNothing) {
  FeedSigner key;
  FileServer site;
  TempDir dir;
  site.put("/latest.json", key.feed("1.7.0.1", "Setup.exe", kInstaller));
  site.put("/Setup.exe", kInstaller + " with something added");
  Feeds feeds{key.publicKey(), site.url("/none"), site.url("/none")};
  auto m = Check(quick(), site.url("/latest.json"), feeds).value();
  auto path = Download(quick(), m, base::PathText(dir.path()), nullptr);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(),
            "the downloaded file does not match the signed update (checksum differs) - not installed");
  // Asked for once: a checksum mismatch ends the download, unlike the 503 answers in the next
  // test.
  EXPECT_EQ(site.count("/Setup.exe"), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(UpdateDownload, AFailingDownloadIsTriedThreeTimes) {
  FeedSigner key;
  FileServer site;
  TempDir dir;
  // retryPause is shared by the whole test program. It is put back right after the download and
  // before the first ASSERT, because a failing ASSERT leaves the function and would carry the 10
  // ms into later tests.
  auto saved = retryPause;
  retryPause = 10ms;
  site.put("/latest.json", key.feed("1.7.0.1", "Setup.exe", kInstaller));
  site.put("/Setup.exe", "busy", 503);
  Feeds feeds{key.publicKey(), site.url("/none"), site.url("/none")};
  auto m = Check(quick(), site.url("/latest.json"), feeds).value();
  auto path = Download(quick(), m, base::PathText(dir.path()), nullptr);
  retryPause = saved;
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), "download answered 503 Service Unavailable");
  // Three requests in all, the first one included.
  EXPECT_EQ(site.count("/Setup.exe"), 3u);
}

TEST(UpdateDownload, AFolderSourceReadsLatestJsonAndTheInstallerBesideIt) {
  FeedSigner key;
  TempDir share, dir;
  // The manifest names a file under sub/, yet the installer is written beside latest.json, so the
  // download works only if the folder part of the name is dropped.
  base::WriteFile(share.path() / "latest.json", key.feed("1.7.0.1", "sub/VORA Lumeo Setup.exe", kInstaller)).value();
  base::WriteFile(share.path() / "VORA Lumeo Setup.exe", kInstaller).value();
  Feeds feeds{key.publicKey(), "http://127.0.0.1:1/none", "http://127.0.0.1:1/none"};
  auto m = Check(quick(), base::PathText(share.path()), feeds);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Source, base::PathText(share.path()));
  auto path = Download(quick(), *m, base::PathText(dir.path()), nullptr);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(base::ReadFile(base::PathOf(*path)).value(), kInstaller);

  auto missing = Check(quick(), base::PathText(dir.path() / "nothing.json"), feeds);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("update folder: ")) << missing.error().text();
}

}  // namespace
}  // namespace lumeo::update
