/*
 * Finds a signed update manifest, compares versions and downloads the installer it names. Check
 * reads the manifest from an address or a folder, and parse accepts it only after verifySig has
 * passed its payload. Download then takes that manifest, finds the file through fileLocation
 * relative to Source, and gives it its final name only when its SHA-256 equals the signed one. The
 * signature thus covers the installer through the hash, wherever the bytes came from.
 */
#include "update/update.h"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>
#include <filesystem>

#include "base/encoding.h"
#include "base/files.h"
#include "base/strings.h"
#include "config/config.h"
#include "platform/files.h"
#include "update/fetch.h"

namespace lumeo::update {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Err;
using base::Fail;
using base::Status;

// The wait after the first failed try; the second failure waits twice as long, so 3 and then 6
// seconds.
base::Duration retryPause = 3s;

namespace {

constexpr size_t kFeedLimit = 1u << 20;
// Get cuts a longer body without an error, so an installer over this size shows up as a checksum
// mismatch.
constexpr size_t kInstallerLimit = 500u << 20;
constexpr auto kFeedTime = 8s;
constexpr auto kDownloadTime = 900s;
constexpr std::string_view kBadSig = "update file signature is not valid - ignored";
constexpr std::string_view kChecksum =
    "the downloaded file does not match the signed update (checksum differs) - not installed";

// The running SHA-256 of what is downloaded.
class Sha256 {
 public:
  Sha256() : md_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(md_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(md_); }
  void add(std::string_view b) { EVP_DigestUpdate(md_, b.data(), b.size()); }
  // Finishes the digest, so it is called once, after the last add.
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(md_, out, &n);
    return base::HexEncode(std::string_view(reinterpret_cast<char*>(out), n));
  }

 private:
  EVP_MD_CTX* md_;
};

// Counts the bytes and reports them to the progress function.
struct countWriter {
  int64_t done = 0, total = 0;
  const Progress* progress = nullptr;
  void write(size_t n) {
    done += int64_t(n);
    if (progress && *progress) (*progress)(done, total);
  }
};

// One location: an address or a path.
Result<Manifest> check(const base::Ctx& ctx, const std::string& location, std::string_view key) {
  std::string bytes;
  if (isURL(location)) {
    auto got = detail::Get(ctx, location, kFeedTime, {"User-Agent: VORALumeo/" + std::string(config::kVersion)},
                           kFeedLimit, [&](std::string_view chunk, long long) -> Status {
                             bytes.append(chunk);
                             return {};
                           });
    if (!got) {
      // Passed on unwrapped so that callers can still tell a cancelled or expired context from an
      // unreachable site.
      if (got.error().Is(base::kCancelled) || got.error().Is(base::kDeadline)) return Err(got.error());
      return Fail("cannot reach the update site (no internet?): {}", got.error());
    }
    if (got->status != 200) return Fail("update site answered {}", got->statusLine);
  } else {
    fs::path p = base::PathOf(location);
    std::error_code ec;
    // A folder stands for the latest.json in it; a path to a file is read as given.
    if (fs::is_directory(p, ec)) p /= "latest.json";
    auto read = base::ReadFile(p);
    if (!read) return Fail("update folder: {}", read.error());
    bytes = std::move(*read);
  }
  auto m = TRY(parse(bytes, key));
  // The location as it was given, folder or file, since fileLocation resolves the installer's name
  // against it.
  m.Source = location;
  return m;
}

std::string targetName(const Manifest& m) {
  // The version becomes part of a file name: nothing in it may reach another folder.
  std::string v = m.Version;
  for (auto& c : v)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '-';
  return "VORA Lumeo Setup " + v + ".exe";
}

// One try of the download into target (through target + ".part").
Status download(const base::Ctx& ctx, const Manifest& m, const fs::path& target, const Progress& progress) {
  std::string from = fileLocation(m);
  fs::path part = target;
  part += ".part";
  // Opening with "wb" empties what an earlier try left, so each try starts from the first byte.
  std::FILE* f = platform::OpenCFile(part, "wb");
  if (!f) return Fail("could not write {}: {}", base::PathText(part), base::SystemText(errno));
  Sha256 sum;
  countWriter count;
  count.total = m.Size;
  count.progress = &progress;
  auto take = [&](std::string_view chunk) -> Status {
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size())
      return Fail("could not write {}: {}", base::PathText(part), base::SystemText(errno));
    sum.add(chunk);
    count.write(chunk.size());
    return {};
  };
  // The common way out after a failure: closes the file before removing it, as Windows normally
  // refuses to delete an open one, and hands the status back for the return.
  auto discard = [&](Status st) -> Status {
    if (f) std::fclose(f);
    std::error_code ec;
    fs::remove(part, ec);
    return st;
  };

  if (isURL(from)) {
    auto got = detail::Get(ctx, from, kDownloadTime, {"Cache-Control: no-cache"}, kInstallerLimit,
                           [&](std::string_view chunk, long long length) -> Status {
                             // A length given by the server replaces the signed size for the
                             // progress display only; what decides about the file is the hash.
                             if (length > 0) count.total = length;
                             return take(chunk);
                           });
    if (!got) return discard(Err(got.error()));
    // An answer other than 200 is no transport error and Get passed none of its body on, so
    // without this test it would end as a checksum mismatch, which is not retried.
    if (got->status != 200) return discard(Fail("download answered {}", got->statusLine));
  } else {
    std::FILE* in = platform::OpenCFile(base::PathOf(from), "rb");
    if (!in) return discard(Fail("could not open {}: {}", from, base::SystemText(errno)));
    char buf[1 << 16];
    Status st;
    while (st) {
      // Asked once per 64 KB block, so a long copy from a network folder can be cancelled between
      // blocks.
      if (ctx.Done()) {
        st = ctx.Err();
        break;
      }
      size_t n = std::fread(buf, 1, sizeof buf, in);
      if (n > 0) st = take(std::string_view(buf, n));
      // A short read means the end of the file or a read error, and ferror tells which.
      if (n < sizeof buf) {
        if (std::ferror(in)) st = Fail("could not read {}: {}", from, base::SystemText(errno));
        break;
      }
    }
    std::fclose(in);
    if (!st) return discard(st);
  }
  std::FILE* done = f;
  // Cleared before closing, so that discard does not close the same file a second time.
  f = nullptr;
  // Closing writes out what is still buffered, so a full disk may show only here.
  if (std::fclose(done) != 0) return discard(Fail("could not write {}: {}", base::PathText(part), base::SystemText(errno)));
  // The hash was built from the chunks as they were written. The "checksum" code on the error is
  // what Download looks for to stop trying.
  if (!base::EqualFold(sum.hex(), base::Trim(m.SHA256))) return discard(Err(std::string(kChecksum), "checksum"));
  std::error_code ec;
  fs::remove(target, ec);
  return platform::RenameOver(part, target);
}

}  // namespace

// A policy of white space only counts as unset and selects the built-in key. The result is the raw
// 32 bytes, as verifySig wants them, and a malformed policy is an error instead of a silent return
// to the built-in key.
Result<std::string> UpdateKey(std::string_view policy) {
  std::string_view text = base::TrimView(policy);
  if (text.empty()) text = kDefaultKey;
  auto key = base::Base64Decode(text);
  if (!key || key->size() != 32)
    return Err("the update key of the machine policy (UpdateKey) is not a 32-byte key in base64");
  return *key;
}

bool isURL(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

bool verifySig(std::string_view key, std::string_view message, std::string_view sig) {
  // Ed25519 has fixed sizes, 32 bytes for a public key and 64 for a signature; other lengths count
  // as not verified.
  if (key.size() != 32 || sig.size() != 64) return false;
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                             reinterpret_cast<const unsigned char*>(key.data()), key.size());
  if (!pk) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // No digest is named because Ed25519 hashes the message itself, which is also why it is verified
  // in one call.
  bool ok = md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pk) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pk);
  return ok;
}

Result<Manifest> parse(std::string_view bytes, std::string_view key) {
  auto env = base::ParseJson(bytes);
  if (!env) return Fail("update file is not readable: {}", env.error());
  // A field that is absent or not a string reads as empty text, so it needs no error of its own.
  auto text = [&](std::string_view name) -> std::string {
    const base::Json* v = base::FindKey(*env, name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  if (!env->is_object()) return Fail("update file is not readable: the text is no JSON object");
  auto payload = base::Base64Decode(text("payload"));
  if (!payload) return Err(std::string(kBadSig));
  auto sig = base::Base64Decode(text("sig"));
  // The signature is over the decoded payload bytes, so spacing and field order in the outer JSON
  // do not matter. The payload is decoded as a manifest only after this line.
  if (!sig || !verifySig(key, *payload, *sig)) return Err(std::string(kBadSig));
  Manifest m;
  TRY(base::DecodeJson(*payload, m));
  // The signature alone does not say which product a manifest is for, so one signed with the same
  // key for another product is turned away here.
  if (m.Product != kProductId) return Err("update file is for another product");
  // Source tells where the manifest was read, which check fills in; a payload cannot set it.
  m.Source.clear();
  return m;
}

Result<Manifest> Check(const base::Ctx& ctx, std::string_view source, const Feeds& feeds) {
  std::string src = base::Trim(source);
  // A location chosen by the user is the only one tried; the fallback belongs to the primary feed
  // alone.
  if (!src.empty() && src != feeds.primary) return check(ctx, src, feeds.key);
  auto first = check(ctx, feeds.primary, feeds.key);
  if (first || ctx.Done() || feeds.fallback.empty() || feeds.fallback == feeds.primary) return first;
  if (auto second = check(ctx, feeds.fallback, feeds.key)) return second;
  // When both fail, the error of the primary feed is the one reported.
  return first;
}

bool Newer(std::string_view a, std::string_view b) {
  auto pa = base::Split(a, "."), pb = base::Split(b, ".");
  auto num = [](const std::vector<std::string>& p, size_t i) -> long long {
    // Missing parts count as 0, so "1.2" and "1.2.0" are equal and neither is newer. So do parts
    // that are not wholly a number or do not fit.
    if (i >= p.size()) return 0;
    long long v = 0;
    auto [end, ec] = std::from_chars(p[i].data(), p[i].data() + p[i].size(), v);
    return ec == std::errc() && end == p[i].data() + p[i].size() ? v : 0;
  };
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); i++) {
    long long x = num(pa, i), y = num(pb, i);
    // The first differing part decides, compared as numbers: "1.10" is newer than "1.9" because 10
    // is more than 9.
    if (x != y) return x > y;
  }
  return false;
}

std::string fileLocation(const Manifest& m) {
  if (isURL(m.File)) return m.File;
  // Keeps the manifest's address through its last slash and puts the file name in place of
  // latest.json or whatever followed.
  if (isURL(m.Source)) return m.Source.substr(0, m.Source.rfind('/') + 1) + base::ReplaceAll(m.File, " ", "%20");
  fs::path src = base::PathOf(m.Source);
  std::error_code ec;
  fs::path dir = fs::is_directory(src, ec) ? src : src.parent_path();
  // Only the last element of the name: the feed never points outside its own folder.
  std::string name = m.File;
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  return base::PathText(dir / base::PathOf(name));
}

Result<std::string> Download(const base::Ctx& ctx, const Manifest& m, const std::string& folder,
                             const Progress& progress) {
  fs::path dir = base::PathOf(folder);
  (void)platform::MakeFolders(dir);
  fs::path target = dir / base::PathOf(targetName(m));
  Status last;
  for (int tries = 1; tries <= 3; tries++) {
    last = download(ctx, m, target, progress);
    // A wrong checksum is not tried again, while other failures get three tries. Leaving the loop
    // during a pause keeps the last download error as the result.
    if (last || last.error().Is("checksum") || ctx.Done() || tries == 3) break;
    if (!ctx.Sleep(std::chrono::duration_cast<std::chrono::steady_clock::duration>(retryPause * tries))) break;
  }
  if (!last) return std::unexpected(last.error());
  std::error_code ec;
  // Older installers go only after the new one is in place, including unfinished .part files of
  // other versions. A file that cannot be removed, or a folder that cannot be listed, does not
  // spoil the download.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = base::PathText(e.path().filename());
    if (name.starts_with("VORA Lumeo Setup ") && e.path() != target) {
      std::error_code ignored;
      fs::remove(e.path(), ignored);
    }
  }
  return base::PathText(target);
}

}  // namespace lumeo::update
