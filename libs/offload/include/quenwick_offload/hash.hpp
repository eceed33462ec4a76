// Checksums of the offload engine: the four algorithms an offload can hash with, the running
// digest that the copy and the read-back feed chunk by chunk, and the one text form in which every
// digest is stored, compared, journalled and written into ASC MHL lists.
//
// Every digest text has a fixed length and is lower-case hexadecimal, so equal digests always give
// equal texts. A hasher never needs the whole input: only the algorithm's own partial block is
// buffered between calls. Nothing here touches a file or keeps state beyond one digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quenwick_json/json.hpp"

namespace quenwick_offload::hash {

// The checksum of an offload, in this order. JSON: the name as a string ("xxh64", "xxh128",
// "md5", "sha1"); reading also takes the one-key object form {"xxh64": null}. Names are matched
// exactly (no "SHA1", no "sha-1"). The same names are the element names in ASC MHL manifests.
enum class Algorithm : std::uint8_t { xxh64, xxh128, md5, sha1 };

// "xxh64", "xxh128", "md5" or "sha1".
std::string_view name(Algorithm algorithm);
// The algorithm of an exact name; nothing for any other text.
std::optional<Algorithm> from_name(std::string_view name);
// Length of the digest text: 16, 32, 32 or 40.
std::size_t hex_length(Algorithm algorithm);

// One digest in progress (XXH64 seed 0; XXH3-128 seed 0 with the default secret; MD5; SHA-1).
// Move-only. May be moved between threads; used by one thread at a time.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  Algorithm algorithm() const { return algorithm_; }

  // Feeds the next bytes. Any split of the input gives the result of one call with all of it;
  // an empty span changes nothing.
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  }

  // Finishes the digest and returns its text; the hasher is spent afterwards.
  //   xxh64:  the 64-bit value as 16 hex digits, most significant first.
  //   xxh128: the 128-bit value as 32 hex digits, high 64 bits first.
  //   md5, sha1: the digest bytes in order, two digits each (32 and 40 characters).
  std::string hex() &&;

  struct State;

 private:
  Algorithm algorithm_;
  std::unique_ptr<State> state_;
};

// The digest text of a whole byte string in one call.
std::string digest_hex(Algorithm algorithm, std::span<const std::uint8_t> data);
inline std::string digest_hex(Algorithm algorithm, std::string_view data) {
  return digest_hex(algorithm, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// A digest's text held in place, as the records of every file keep it: at most `kMax` characters
// (SHA-1's 40), so that a card of many files keeps no allocation of its own for each of its
// digests. It reads and compares as the text it holds. A longer text is no digest: it can't be
// held (ask `fits` first), and a record that holds one is refused where it is read.
class Hex {
 public:
  static constexpr std::size_t kMax = 40;
  static bool fits(std::string_view text) { return text.size() <= kMax; }

  Hex() = default;
  // Throws std::length_error for a text longer than `kMax`.
  Hex(std::string_view text);
  Hex(const std::string& text) : Hex(std::string_view(text)) {}
  Hex(const char* text) : Hex(std::string_view(text)) {}

  std::string_view view() const { return {chars_.data(), size_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const Hex& a, std::string_view b) { return a.view() == b; }

 private:
  std::array<char, kMax> chars_{};
  std::uint8_t size_ = 0;
};
std::ostream& operator<<(std::ostream& out, const Hex& hex);

// Every byte as two lower-case hex digits, in order; empty input gives "".
std::string hex_bytes(std::span<const std::uint8_t> data);

// SHA-256 and SHA-512 of a byte string (the card fingerprint and the C4 id use them).
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data);

// The C4 id (SMPTE ST 2114) of a byte string: "c4" and the SHA-512 digest in base 58, padded with
// "1" to 88 digits; always 90 characters.
std::string c4_id(std::span<const std::uint8_t> data);
inline std::string c4_id(std::string_view data) {
  return c4_id(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The C4 id of bytes given in blocks (a manifest written as it is made).
class C4Hasher {
 public:
  C4Hasher();
  ~C4Hasher();
  C4Hasher(const C4Hasher&) = delete;
  C4Hasher& operator=(const C4Hasher&) = delete;
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data) { update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())); }
  std::string id();  // once, after the last block

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The C4 id text of a SHA-512 digest.
std::string c4_of_digest(const std::array<std::uint8_t, 64>& digest);

namespace detail {
// The canonical text of an XXH3-128 value (exposed for tests of the zero-padding).
std::string xxh128_text(std::uint64_t high64, std::uint64_t low64);
}  // namespace detail

}  // namespace quenwick_offload::hash

// A digest text as a JSON string; reading refuses a text too long to be a digest's.
template <>
struct quenwick_json::Codec<quenwick_offload::hash::Hex> {
  static Decoded<quenwick_offload::hash::Hex> read(const Json& v);
  static Json write(const quenwick_offload::hash::Hex& v) { return std::string(v.view()); }
  template <class W>
  static void put(W& w, const quenwick_offload::hash::Hex& v) { w.string(v.view()); }
};

template <>
struct quenwick_json::Codec<quenwick_offload::hash::Algorithm> {
  static Decoded<quenwick_offload::hash::Algorithm> read(const Json& v);
  static Json write(quenwick_offload::hash::Algorithm v);
};
