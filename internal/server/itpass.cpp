// The IT password of hosted servers and its three routes.
#include "server/itpass.h"

#include <openssl/evp.h>

#include "base/encoding.h"
#include "base/strings.h"
#include "server/app.h"

namespace lumeo::server {

using namespace std::chrono_literals;

namespace {

struct passwordReq {
  std::string Password;
};
LUMEO_JSON(passwordReq, LUMEO_FIELD("Password", Password))

constexpr int kRounds = 100000;
// Spent before every comparison in it/unlock, whether the password turns out right or wrong, so
// each guess costs at least this long.
constexpr auto kUnlockWait = 700ms;

}  // namespace

// The text salt + "|" + password is digested once, then kRounds more times, each round over the
// previous digest followed by the salt. Changing the separator, the order or the round count makes
// every stored password fail to match.
std::string hashITPass(std::string_view salt, std::string_view password) {
  std::string first = std::string(salt) + "|" + std::string(password);
  unsigned char h[32];
  unsigned int n = 0;
  EVP_Digest(first.data(), first.size(), h, &n, EVP_sha256(), nullptr);
  // The first 32 bytes take the digest of the round before; the salt behind them is written once
  // and stays. With a 32-character salt each round hashes 64 bytes.
  std::string buf(32 + salt.size(), '\0');
  std::copy(salt.begin(), salt.end(), buf.begin() + 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  for (int i = 0; i < kRounds; i++) {
    std::copy(h, h + 32, buf.begin());
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    EVP_DigestUpdate(md, buf.data(), buf.size());
    EVP_DigestFinal_ex(md, h, &n);
  }
  EVP_MD_CTX_free(md);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(h), 32));
}

void App::itRoutes(const Reg& reg) {
  reg("it/status", [this](Request& r) -> Result<Json> {
    std::shared_ptr<Client> c = TRY(conn());
    bool open;
    {
      // mu_ guards itOpen_ against requests on other threads and is released before the settings
      // are read, so a slow database holds nobody up.
      std::lock_guard lock(mu_);
      open = itOpen_;
    }
    base::Ctx cx = ctx(r, 60s);
    auto stored = TRY(c->Settings(cx, kITPasswordKey));
    auto it = stored.find(std::string(kITPasswordKey));
    return Json{{"hosted", c->Hosted}, {"set", it != stored.end() && !it->second.empty()}, {"open", open}};
  });

  reg("it/unlock", [this](Request& r) -> Result<Json> {
    passwordReq in;
    TRY(decode(r, in));
    TRY(checkName("password", in.Password, 256));
    std::shared_ptr<Client> c = TRY(conn());
    base::Ctx cx = ctx(r, 60s);
    auto stored = TRY(c->Settings(cx, kITPasswordKey));
    auto it = stored.find(std::string(kITPasswordKey));
    // A missing setting becomes empty text, which has no colon and so gets the same answer as a
    // password never set.
    std::string value = it == stored.end() ? std::string() : it->second;
    size_t colon = value.find(':');
    if (colon == std::string::npos) return base::Err("no IT password has been set");
    base::Sleep(std::chrono::duration_cast<base::Duration>(kUnlockWait));
    std::string want = value.substr(colon + 1);
    // The comparison takes the same time wherever the first difference lies, so timing does not
    // show how much of the hash was right.
    if (!base::ConstantTimeEqual(hashITPass(value.substr(0, colon), in.Password), want))
      return base::Err("that is not the IT password");
    // Only the connection the password was entered on is opened.
    {
      std::lock_guard lock(mu_);
      // The query, the wait and the hashing ran without the lock, so client_ may have been
      // replaced by now.
      if (client_ == c) itOpen_ = true;
    }
    return Json{{"ok", true}};
  });

  reg("it/setpassword", [this](Request& r) -> Result<Json> {
    passwordReq in;
    TRY(decode(r, in));
    TRY(checkName("password", in.Password, 256));
    std::shared_ptr<Client> c = TRY(conn());
    base::Ctx cx = ctx(r, 60s);
    if (!c->Hosted) return base::Err("the IT password is for hosted mode; elsewhere IT signs in as a SQL administrator");
    auto stored = TRY(c->Settings(cx, kITPasswordKey));
    auto it = stored.find(std::string(kITPasswordKey));
    bool set = it != stored.end() && !it->second.empty();
    bool open;
    {
      std::lock_guard lock(mu_);
      open = itOpen_ && client_ == c;
    }
    // The first password needs no unlocking, as there is nothing yet to unlock with; replacing one
    // needs this very connection to be open.
    if (set && !open) return base::Err("this is for IT: enter the IT password under Setup and groups first");
    if (in.Password.size() < 8) return base::Err("use at least 8 characters");
    // 16 random bytes give 32 hexadecimal characters, so the stored value is 32 + 1 + 64 = 97
    // characters. A new salt is drawn at each change.
    std::string salt = randHex(16);
    std::string value = salt + ":" + hashITPass(salt, in.Password);
    if (!set) {
      // Two first settings at once: only one of them may win.
      bool claimed = TRY(c->ClaimSetting(cx, kITPasswordKey, "", value));
      if (!claimed) return base::Err("this is for IT: enter the IT password under Setup and groups first");
    } else {
      TRY(c->SetSettings(cx, {{std::string(kITPasswordKey), value}}));
    }
    {
      std::lock_guard lock(mu_);
      if (client_ == c) itOpen_ = true;
    }
    return Json{{"ok", true}};
  });
}

}  // namespace lumeo::server
