/*
 * Turns bytes into digest texts with xxHash and OpenSSL, and reads and writes algorithm names and
 * digest texts as JSON. A Hasher sets up one library state when it is made, update feeds that
 * state in order, and hex ends it and gives lower-case text; digest_hex is the same path in a
 * single call. SHA-256 and SHA-512 go through evp_once instead, and a C4 ID is a SHA-512 digest
 * rewritten in base 58.
 */
#include "quenwick_offload/hash.hpp"

#include <openssl/evp.h>
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quenwick_offload::hash {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// XXH3 in the widest vector form this processor has (SSE2, AVX2 or AVX-512), which the library
// chooses once, at the first call; every form gives the same digest.
XXH_errorcode xxh3_update(XXH3_state_t* state, const void* data, std::size_t size) {
#if defined(__x86_64__) || defined(__i386__)
  return XXH3_128bits_update_dispatch(state, data, size);
#else
  return XXH3_128bits_update(state, data, size);
#endif
}

// Appends 16 digits whatever the value, highest four bits first: 0x1234 comes out as twelve zeros
// and then 1234, so a digest's text keeps its length.
void put_u64(std::string& out, std::uint64_t v) {
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

struct EvpDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Anything but md5 becomes SHA-1 here, so only those two algorithms may be passed.
const EVP_MD* evp_of(Algorithm a) {
  return a == Algorithm::md5 ? EVP_md5() : EVP_sha1();
}

// A digest through OpenSSL EVP; used for MD5, SHA-1, SHA-256 and SHA-512. Allocation failure is
// the only way these calls fail, and that ends the program like any other allocation failure.
std::unique_ptr<EVP_MD_CTX, EvpDeleter> evp_start(const EVP_MD* md) {
  std::unique_ptr<EVP_MD_CTX, EvpDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::bad_alloc();
  return ctx;
}

// N has to be the digest length of md, 32 for SHA-256 and 64 for SHA-512: the final call writes
// the digest into out before len is compared with N.
template <std::size_t N>
std::array<std::uint8_t, N> evp_once(const EVP_MD* md, std::span<const std::uint8_t> data) {
  auto ctx = evp_start(md);
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != N)
    throw std::runtime_error("digest failed");
  return out;
}

}  // namespace

std::string_view name(Algorithm a) {
  switch (a) {
    case Algorithm::xxh64: return "xxh64";
    case Algorithm::xxh128: return "xxh128";
    case Algorithm::md5: return "md5";
    case Algorithm::sha1: return "sha1";
  }
  return "xxh64";
}

// Matches the exact spelling that name gives, so "XXH64" finds nothing. An algorithm added to name
// must join this list too, or its text can't be read back.
std::optional<Algorithm> from_name(std::string_view n) {
  for (auto a : {Algorithm::xxh64, Algorithm::xxh128, Algorithm::md5, Algorithm::sha1})
    if (n == name(a)) return a;
  return std::nullopt;
}

std::size_t hex_length(Algorithm a) {
  switch (a) {
    case Algorithm::xxh64: return 16;
    case Algorithm::xxh128: return 32;
    case Algorithm::md5: return 32;
    case Algorithm::sha1: return 40;
  }
  return 0;
}

// One of the three kinds of running state; only the member of the hasher's algorithm is set.
struct Hasher::State {
  XXH64_state_t* xxh64 = nullptr;
  XXH3_state_t* xxh3 = nullptr;  // owns its own copy of the default secret and its input buffer
  std::unique_ptr<EVP_MD_CTX, EvpDeleter> evp;

  // The xxHash states are raw pointers and are freed here; evp frees itself. This also runs when
  // the Hasher constructor throws after making the state, so a failed reset leaks nothing.
  ~State() {
    if (xxh64) XXH64_freeState(xxh64);
    if (xxh3) XXH3_freeState(xxh3);
  }
};

Hasher::Hasher(Algorithm a) : algorithm_(a), state_(std::make_unique<State>()) {
  switch (a) {
    case Algorithm::xxh64:
      state_->xxh64 = XXH64_createState();
      if (!state_->xxh64 || XXH64_reset(state_->xxh64, 0) != XXH_OK) throw std::bad_alloc();
      break;
    case Algorithm::xxh128:
      state_->xxh3 = XXH3_createState();
      if (!state_->xxh3 || XXH3_128bits_reset(state_->xxh3) != XXH_OK) throw std::bad_alloc();
      break;
    case Algorithm::md5:
    case Algorithm::sha1: state_->evp = evp_start(evp_of(a)); break;
  }
}

// Defaulted here because deleting the state needs the full definition of State, which this file
// holds. A moved-from hasher has no state, and its update does nothing.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::span<const std::uint8_t> data) {
  if (data.empty() || !state_) return;
  switch (algorithm_) {
    case Algorithm::xxh64: XXH64_update(state_->xxh64, data.data(), data.size()); break;
    case Algorithm::xxh128: xxh3_update(state_->xxh3, data.data(), data.size()); break;
    case Algorithm::md5:
    case Algorithm::sha1: EVP_DigestUpdate(state_->evp.get(), data.data(), data.size()); break;
  }
}

// Ends the hasher, hence the && that makes callers write std::move(h).hex(). The state is dropped
// afterwards, so a second call gives an empty text.
std::string Hasher::hex() && {
  std::string out;
  if (!state_) return out;
  out.reserve(hex_length(algorithm_));
  switch (algorithm_) {
    case Algorithm::xxh64: put_u64(out, XXH64_digest(state_->xxh64)); break;
    case Algorithm::xxh128: {
      XXH128_hash_t h = XXH3_128bits_digest(state_->xxh3);
      out = detail::xxh128_text(h.high64, h.low64);
      break;
    }
    case Algorithm::md5:
    case Algorithm::sha1: {
      std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
      unsigned int len = 0;
      EVP_DigestFinal_ex(state_->evp.get(), md.data(), &len);
      out = hex_bytes(std::span(md.data(), len));
      break;
    }
  }
  state_.reset();
  return out;
}

std::string detail::xxh128_text(std::uint64_t high64, std::uint64_t low64) {
  std::string out;
  out.reserve(32);
  put_u64(out, high64);
  put_u64(out, low64);
  return out;
}

std::string digest_hex(Algorithm algorithm, std::span<const std::uint8_t> data) {
  Hasher h(algorithm);
  h.update(data);
  return std::move(h).hex();
}

std::string hex_bytes(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (auto b : data) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) { return evp_once<32>(EVP_sha256(), data); }
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) { return evp_once<64>(EVP_sha512(), data); }

struct C4Hasher::State {
  std::unique_ptr<EVP_MD_CTX, EvpDeleter> ctx = evp_start(EVP_sha512());
};

C4Hasher::C4Hasher() : state_(std::make_unique<State>()) {}
C4Hasher::~C4Hasher() = default;

void C4Hasher::update(std::span<const std::uint8_t> data) {
  if (EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) throw std::bad_alloc();
}

// Finishes the SHA-512 context, so call it once and after the last update.
std::string C4Hasher::id() {
  std::array<std::uint8_t, 64> digest{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &len) != 1 || len != 64) throw std::bad_alloc();
  return c4_of_digest(digest);
}

std::string c4_id(std::span<const std::uint8_t> data) { return c4_of_digest(sha512(data)); }

// Gives "c4" and 88 base-58 digits, 90 characters for every digest. 88 digits are enough and 87
// are not: 58^88 is above 2^512, while 58^87 is below it.
std::string c4_of_digest(const std::array<std::uint8_t, 64>& digest) {
  static constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  // Repeated long division of the big-endian number by 58; digits come out least significant first.
  std::vector<std::uint8_t> n(digest.begin(), digest.end());
  std::string digits;
  while (true) {
    // Each round drops the leading zero bytes the last division left, so the number shrinks until
    // nothing remains. An all-zero digest yields no digits and becomes padding alone.
    auto first = std::find_if(n.begin(), n.end(), [](std::uint8_t b) { return b != 0; });
    if (first == n.end()) break;
    n.erase(n.begin(), first);
    unsigned remainder = 0;
    for (auto& b : n) {
      // remainder is at most 57, so cur is at most 57 * 256 + 255 = 14847 and the quotient at most
      // 255, which fits the byte. The bytes 1, 0 (256) leave quotient 4 and remainder 24, then
      // remainder 4: 4 * 58 + 24 = 256.
      unsigned cur = remainder * 256 + b;
      b = static_cast<std::uint8_t>(cur / 58);
      remainder = cur % 58;
    }
    digits.push_back(kAlphabet[remainder]);
  }
  while (digits.size() < 88) digits.push_back('1');
  // The padding was added at the most significant end, so after the reversal it leads, as '1' is
  // the digit zero.
  std::reverse(digits.begin(), digits.end());
  return "c4" + digits;
}

Hex::Hex(std::string_view text) {
  // Checked before the copy, which has no bound of its own. Only the length matters here: the
  // characters aren't checked for being hex digits.
  if (!fits(text)) throw std::length_error("a digest's text is at most 40 characters");
  std::copy(text.begin(), text.end(), chars_.begin());
  size_ = static_cast<std::uint8_t>(text.size());
}

std::ostream& operator<<(std::ostream& out, const Hex& hex) { return out << hex.view(); }

}  // namespace quenwick_offload::hash

namespace quenwick_json {

using quenwick_offload::hash::Algorithm;
using quenwick_offload::hash::Hex;

Decoded<Hex> Codec<Hex>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(DecodeError{{}, invalid_type(v, "a string")});
  const auto& text = v.get_ref<const std::string&>();
  // Asked first, so that overlong text comes back as a decode error and not as the constructor's
  // exception.
  if (!Hex::fits(text)) return std::unexpected(DecodeError{{}, "a checksum of more than 40 characters"});
  return Hex(text);
}

// A value of the wrong shape, such as {"md5": 1}, is a type error; a well-shaped one with an
// unknown name is answered with the names allowed.
Decoded<Algorithm> Codec<Algorithm>::read(const Json& v) {
  std::string text;
  if (v.is_string()) {
    text = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    text = v.begin().key();  // the one-key object form of an enumeration: {"xxh64": null}
  } else {
    return std::unexpected(DecodeError{{}, invalid_type(v, "a checksum algorithm")});
  }
  if (auto a = quenwick_offload::hash::from_name(text)) return *a;
  return std::unexpected(DecodeError{
      {}, "unknown variant `" + text + "`, expected one of `xxh64`, `xxh128`, `md5`, `sha1`"});
}

Json Codec<Algorithm>::write(Algorithm v) { return std::string(quenwick_offload::hash::name(v)); }

}  // namespace quenwick_json
