/*
 * Checks the digest code against fixed texts and against the libraries' own one-shot functions.
 * The streaming tests feed the same repeatable bytes through Hasher in pieces of many sizes and
 * compare each result with one_shot, so an error in carrying state from one update to the next
 * shows up as a different text. The remaining tests hold single values to their exact text, the C4
 * IDs to 90 characters, and the JSON form to the names it takes and refuses.
 */
#include "quenwick_offload/hash.hpp"

#include <openssl/evp.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quenwick_offload::hash {
namespace {

constexpr Algorithm kAll[] = {Algorithm::xxh64, Algorithm::xxh128, Algorithm::md5, Algorithm::sha1};

// The digest computed by the libraries' one-shot functions, not through our streaming path.
std::string one_shot(Algorithm a, const std::vector<std::uint8_t>& d) {
  switch (a) {
    case Algorithm::xxh64: {
      XXH64_canonical_t c;
      // The canonical form is big-endian bytes, so hex_bytes gives the same digit order as the
      // hasher's text on every processor.
      XXH64_canonicalFromHash(&c, XXH64(d.data(), d.size(), 0));
      return hex_bytes(c.digest);
    }
    case Algorithm::xxh128: {
      XXH128_canonical_t c;
      XXH128_canonicalFromHash(&c, XXH3_128bits(d.data(), d.size()));
      return hex_bytes(c.digest);
    }
    case Algorithm::md5:
    case Algorithm::sha1: {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_Digest(d.data(), d.size(), md, &len, a == Algorithm::md5 ? EVP_md5() : EVP_sha1(), nullptr);
      return hex_bytes(std::span(md, len));
    }
  }
  // An algorithm without a case above gives an empty text, which the length check in the split
  // test stops at once.
  return {};
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  // A fixed seed gives the same bytes on every run, so a failing split can be repeated.
  std::mt19937_64 rng(42);
  std::vector<std::uint8_t> d(n);
  for (auto& b : d) b = static_cast<std::uint8_t>(rng());
  return d;
}

TEST(Hash, EmptyInputGivesFullLengthTexts) {
  EXPECT_EQ(digest_hex(Algorithm::xxh64, ""), "ef46db3751d8e999");
  EXPECT_EQ(digest_hex(Algorithm::xxh128, ""), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(digest_hex(Algorithm::md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digest_hex(Algorithm::sha1, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  for (auto a : kAll) EXPECT_EQ(digest_hex(a, "").size(), hex_length(a));
}

TEST(Hash, KnownVectorsAgreeWithTheCommandLineTools) {
  // xxhsum -H1 / -H2, md5sum, sha1sum of the same text.
  const std::string_view fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(digest_hex(Algorithm::xxh64, fox), "0b242d361fda71bc");  // below 2^60: leading zero kept
  EXPECT_EQ(digest_hex(Algorithm::xxh128, fox), "ddd650205ca3e7fa24a1cc2e3a8a7651");
  EXPECT_EQ(digest_hex(Algorithm::md5, fox), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(digest_hex(Algorithm::sha1, fox), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
}

TEST(Hash, Xxh128WithZeroHighHalfKeepsAllDigits) {
  EXPECT_EQ(detail::xxh128_text(0, 0x1234), "00000000000000000000000000001234");
  EXPECT_EQ(detail::xxh128_text(0xabcdef, 0), "0000000000abcdef0000000000000000");
}

TEST(Hash, AnySplitOfTheInputGivesTheOneShotDigest) {
  // 8 MiB + 1: one byte past the engine's chunk size.
  const auto data = random_bytes(8 * 1024 * 1024 + 1);
  for (auto a : kAll) {
    const std::string expected = one_shot(a, data);
    ASSERT_EQ(expected.size(), hex_length(a));
    std::vector<std::vector<std::size_t>> splits = {
        {data.size()},                                   // one call
        {8 * 1024 * 1024, 1},                            // a chunk, then the last byte
        {1, data.size() - 1},                            // the first byte alone
        {63, 65, 127, 129, 191, 193, 255, 257, 1023, 1025, 4095},  // straddling block sizes
    };
    for (const auto& split : splits) {
      Hasher h(a);
      std::size_t at = 0;
      for (std::size_t i = 0; at < data.size(); ++i) {
        // The sizes of a split are used in rotation and the last piece is cut to what is left. The
        // eleven sizes of the last split add up to 7423 bytes a round, which is no multiple of 64,
        // so later rounds meet the block boundaries at other offsets.
        std::size_t n = std::min(split[i % split.size()], data.size() - at);
        h.update(std::span(data.data() + at, n));
        h.update(std::span<const std::uint8_t>{});  // an empty slice changes nothing
        at += n;
      }
      EXPECT_EQ(std::move(h).hex(), expected) << name(a);
    }
  }
}

TEST(Hash, OneByteCallsGiveTheOneShotDigest) {
  const auto data = random_bytes(70000);
  for (auto a : kAll) {
    Hasher h(a);
    // With one byte a call, whole blocks arise only from what the hasher has kept from earlier
    // calls.
    for (auto b : data) h.update(std::span(&b, 1));
    EXPECT_EQ(std::move(h).hex(), one_shot(a, data)) << name(a);
  }
}

TEST(Hash, HasherMovesBetweenOwners) {
  Hasher h(Algorithm::xxh128);
  h.update("The quick brown fox ");
  // Part of the text is already hashed, so the digest is right only if the running state moves
  // along.
  Hasher moved = std::move(h);
  moved.update("jumps over the lazy dog");
  EXPECT_EQ(std::move(moved).hex(), "ddd650205ca3e7fa24a1cc2e3a8a7651");
}

TEST(Hash, C4Ids) {
  EXPECT_EQ(c4_id(""),
            "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
  EXPECT_EQ(c4_id("foo"),
            "c45xZeXwMSpqXjpDumcHMA6mhoAmGHkUo7r9WmN2UgSEQzj9KjgseaQdkEJ11fGb5S1WEENcV3q8RFWwEeVpC7Fjk2");
  EXPECT_EQ(c4_id("The quick brown fox jumps over the lazy dog"),
            "c41AA3ASLQfdQwGxaam2okv9uTopf28Piy2pskrf6vQ35fsAKCBzQAv31LTcwMcp3hpDqF4vxgvu3UoPSAN4qZ3Ygd");
  // Only the form is checked here: two letters and 88 digits for inputs of 0 to 199 bytes, however
  // small the digest is as a number.
  for (int i = 0; i < 200; ++i) {
    std::string id = c4_id(std::string(static_cast<std::size_t>(i), 'x'));
    EXPECT_EQ(id.size(), 90u);
    EXPECT_EQ(id.substr(0, 2), "c4");
  }
}

TEST(Hash, HexBytes) {
  const std::uint8_t d[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_bytes(d), "000fa0ff");
  EXPECT_EQ(hex_bytes({}), "");
  EXPECT_EQ(hex_bytes(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hash, AlgorithmJson) {
  using quenwick_json::Json;
  for (auto a : kAll) {
    EXPECT_EQ(quenwick_json::write(a), Json(std::string(name(a))));
    EXPECT_EQ(*quenwick_json::read<Algorithm>(Json(std::string(name(a)))), a);
  }
  auto obj = quenwick_json::parse(R"({"sha1":null})");
  EXPECT_EQ(*quenwick_json::read<Algorithm>(*obj), Algorithm::sha1);
  for (const char* bad : {R"("XXH64")", R"("Sha1")", R"("sha-1")", R"("crc32")", "3", "null", R"({"md5":1})",
                          R"({"md5":null,"sha1":null})"}) {
    auto v = quenwick_json::parse(bad);
    // The text has to parse as JSON, so that the refusal below comes from the algorithm's Codec
    // and not from the parser.
    ASSERT_TRUE(v) << bad;
    EXPECT_FALSE(quenwick_json::read<Algorithm>(*v)) << bad;
  }
}

}  // namespace
}  // namespace quenwick_offload::hash
