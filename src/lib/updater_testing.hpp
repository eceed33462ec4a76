// Test support for the updater's tests: files written and read whole, Base64, and a minisign
// key pair made by the test that signs as the minisign tool does.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace quenwick_lib::updater::test_support {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void spit(const fs::path& p, std::string_view text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

inline std::string b64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A minisign key pair made by the test, signing as minisign does.
class Signer {
 public:
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    static char next_id = 0;
    key_id_ = std::string("\x11\x22\x33\x44\x55\x66\x77", 7) + ++next_id;
  }
  ~Signer() { EVP_PKEY_free(key_); }

  // The built-in form: the Base64 of the whole public key file.
  std::string public_key() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &len);
    std::string file = "untrusted comment: minisign public key 8877665544332211\n" +
                       b64("Ed" + key_id_ + std::string(reinterpret_cast<char*>(raw), 32)) + "\n";
    return b64(file);
  }

  // The manifest's form: the Base64 of the .minisig file (prehashed, as minisign signs today).
  std::string sign(std::string_view message, std::string_view trusted = "timestamp:1700000000\tfile:update.tar.gz\thashed") const {
    unsigned char digest[64];
    unsigned int dlen = 0;
    EVP_Digest(message.data(), message.size(), digest, &dlen, EVP_blake2b512(), nullptr);
    std::string sig = raw_sign(std::string_view(reinterpret_cast<char*>(digest), dlen));
    std::string global = raw_sign(sig + std::string(trusted));
    std::string file = "untrusted comment: signature from minisign secret key\n" + b64("ED" + key_id_ + sig) + "\n" +
                       "trusted comment: " + std::string(trusted) + "\n" + b64(global) + "\n";
    return b64(file);
  }

 private:
  std::string raw_sign(std::string_view m) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(m.data()), m.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }
  EVP_PKEY* key_ = nullptr;
  std::string key_id_;
};

}  // namespace quenwick_lib::updater::test_support
