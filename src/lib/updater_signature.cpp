// The updater's signature check: minisign public keys and signatures (Ed25519 over the file or
// over its BLAKE2b-512 digest, then the global signature over signature and trusted comment).
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "lib/updater.hpp"
#include "lib/updater_internal.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"

namespace quenwick_lib::updater {

namespace fs = std::filesystem;
using quenwick_base::trim;
using quenwick_base::os_error;

namespace {

// This prefix only recognizes the format. The next one includes its final space because its length
// marks where the signed comment text begins.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// A signature over the whole file ("Ed") needs the file in memory: updates stay far below this.
constexpr std::uintmax_t kLegacySignedLimit = 1ull << 30;

// Strict Base64 (standard alphabet, padding required); nothing on malformed text.
std::optional<std::string> base64_decode(std::string_view in) {
  in = trim(in);
  // Empty text passes and decodes to an empty string, so callers check the decoded size
  // themselves.
  if (in.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  // Four characters of 6 bits make 24 bits, or three bytes, and each "=" drops one byte. "RWQ="
  // has the values 17, 22, 16 and 0, so n is 0x456400 and the output is the two bytes "Ed".
  // Padding counts only in the last two places of the last group; elsewhere "=" is malformed, as
  // is a character after it.
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

// The views point into `text`, which must outlive them. Blank lines are kept, because the readers
// pick lines by position, but a final newline adds none: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Copies N bytes without looking at the length of `from`, so callers check the decoded size first.
template <std::size_t N>
void copy_to(std::array<unsigned char, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Answers true only for a signature that matches; a key that can't be loaded or a failed
// allocation counts as a mismatch. Ed25519 takes the message in one piece, with no digest named
// and no updates in steps.
bool ed25519_verify(const PublicKey& key, const std::array<unsigned char, 64>& sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The result is compared with 1 because OpenSSL can also report errors as negative numbers,
  // which would count as true.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// The signature over the message (or its digest), then the global signature over the
// signature and the trusted comment.
Status check_signatures(const PublicKey& key, const Signature& sig, std::string_view signed_bytes) {
  const std::string_view refused = "The update's signature doesn't match, so it may be damaged or not from Quenwick's maker; nothing was installed";
  // The key id only picks the clearer error text for a foreign key; the proof is in the two checks
  // that follow.
  if (sig.key_id != key.key_id) return std::unexpected("The update was signed with a key this copy of Quenwick doesn't trust; nothing was installed");
  if (!ed25519_verify(key, sig.signature, signed_bytes)) return std::unexpected(std::string(refused));
  // The second message is the 64 raw signature bytes followed directly by the comment. It ties the
  // comment to this one signature, so neither can be exchanged alone.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_verify(key, sig.global_signature, global)) return std::unexpected(std::string(refused));
  return {};
}

// Hashes in pieces of 1 MiB, so the memory used doesn't grow with the download. The result is the
// raw digest, not hex, since that is what was signed.
std::expected<std::string, std::string> blake2b512_of_file(const fs::path& file) {
  auto opened = quenwick_base::open_regular(file, true);
  if (!opened) return std::unexpected(fmt::format("Couldn't read the download: {}", opened.error().text));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) return std::unexpected("BLAKE2b-512 isn't available");
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(opened->fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A signal may interrupt the read before any data arrives; that is no error and the read is
      // repeated.
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Couldn't read the download: {}", os_error(errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

}  // namespace

// ---- minisign

std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  const std::string_view bad = "The update key of this build isn't a minisign public key";
  text = trim(text);
  // `text` and `line` may point into this string, so it has to live until the key is decoded.
  std::string decoded_file;
  if (!text.starts_with(kUntrusted)) {
    // The Base64 of a whole key file, or the bare key line.
    if (auto d = base64_decode(text); d && d->starts_with(kUntrusted)) {
      decoded_file = std::move(*d);
      text = decoded_file;
    }
  }
  std::string_view line = text;
  if (text.starts_with(kUntrusted)) {
    auto lines = lines_of(text);
    if (lines.size() < 2) return std::unexpected(std::string(bad));
    line = lines[1];
  }
  auto raw = base64_decode(line);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The check comes
  // before the copies below, which rely on it.
  if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return std::unexpected(std::string(bad));
  PublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

// Parses only and proves nothing: a changed comment still reads well here and fails later in
// check_signatures.
std::expected<Signature, std::string> read_signature(std::string_view text) {
  const std::string_view bad = "The update's signature is malformed; nothing was installed";
  text = trim(text);
  std::string decoded;
  if (!text.starts_with(kUntrusted)) {
    auto d = base64_decode(text);
    if (!d || !d->starts_with(kUntrusted)) return std::unexpected(std::string(bad));
    decoded = std::move(*d);
    text = decoded;
  }
  auto lines = lines_of(text);
  // Lines are taken by position: untrusted comment, signature, trusted comment, global signature.
  // The first is covered by neither signature, so it isn't kept.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return std::unexpected(std::string(bad));
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is the bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected(std::string(bad));
  Signature s;
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED") s.prehashed = true;
  else if (alg != "Ed") return std::unexpected(std::string(bad));
  copy_to(s.key_id, std::string_view(*sig).substr(2, 8));
  copy_to(s.signature, std::string_view(*sig).substr(10, 64));
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(s.global_signature, *global);
  return s;
}

// Follows the same rule as verify_file for a message already in memory: "Ed" checks the bytes
// themselves, "ED" their 64-byte digest.
Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (!sig.prehashed) return check_signatures(key, sig, message);
  unsigned char digest[64];
  unsigned int len = 0;
  if (EVP_Digest(message.data(), message.size(), digest, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    return std::unexpected("BLAKE2b-512 isn't available");
  return check_signatures(key, sig, std::string_view(reinterpret_cast<const char*>(digest), len));
}

Status verify_file(const PublicKey& key, const Signature& sig, const fs::path& file) {
  if (sig.prehashed) {
    auto digest = blake2b512_of_file(file);
    if (!digest) return std::unexpected(digest.error());
    return check_signatures(key, sig, *digest);
  }
  auto bytes = quenwick_base::read_file(file, {.limit = kLegacySignedLimit});
  // Asked before the general failure, so that a file over the limit gets its own explanation
  // instead of a read error.
  if (!bytes && bytes.error().too_big)
    return std::unexpected("The update is too large for its kind of signature; nothing was installed");
  if (!bytes) return std::unexpected(fmt::format("Couldn't read the download: {}", bytes.error().text));
  return check_signatures(key, sig, *bytes);
}

}  // namespace quenwick_lib::updater
