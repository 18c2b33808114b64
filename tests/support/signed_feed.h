// A signing key of the tests' own and the update files it signs, for the update tests.
#pragma once

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "base/encoding.h"
#include "base/json.h"

namespace lumeo::testing {

class FeedSigner {
 public:
  FeedSigner() {
    EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!kc || EVP_PKEY_keygen_init(kc) != 1 || EVP_PKEY_keygen(kc, &key_) != 1) throw std::runtime_error("keygen");
    EVP_PKEY_CTX_free(kc);
  }
  ~FeedSigner() { EVP_PKEY_free(key_); }
  FeedSigner(const FeedSigner&) = delete;
  FeedSigner& operator=(const FeedSigner&) = delete;

  // The 32 raw bytes of the public key, and the same in base64 as the machine setting holds it.
  std::string publicKey() const {
    std::string out(32, '\0');
    size_t n = out.size();
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(out.data()), &n);
    return out;
  }
  std::string publicKeyText() const { return base::Base64Encode(publicKey()); }

  std::string sign(std::string_view msg) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    size_t n = sig.size();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(md);
    return sig;
  }

  // The envelope around a manifest's JSON text.
  std::string envelope(const std::string& payload) const {
    return base::DumpJson(base::Json{{"payload", base::Base64Encode(payload)}, {"sig", base::Base64Encode(sign(payload))}});
  }
  // A feed naming an installer of these bytes.
  std::string feed(const std::string& version, const std::string& file, const std::string& installer,
                   const std::string& product = "vora-lumeo") const {
    return envelope(manifest(version, file, installer, product));
  }
  static std::string manifest(const std::string& version, const std::string& file, const std::string& installer,
                              const std::string& product = "vora-lumeo") {
    return base::DumpJson(base::Json{{"product", product},
                                     {"version", version},
                                     {"date", "2027-01-05"},
                                     {"notes", {"Faster statements"}},
                                     {"file", file},
                                     {"sha256", sha256(installer)},
                                     {"size", installer.size()}});
  }
  static std::string sha256(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
    return base::HexEncode(std::string_view(reinterpret_cast<char*>(out), n));
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace lumeo::testing
