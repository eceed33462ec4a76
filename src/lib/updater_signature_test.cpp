/*
 * Checks the signature code against files made by the minisign tool and against keys made on the
 * spot. Each text goes through read_public_key or read_signature first, and the results then go to
 * verify_file or verify_bytes, so a parsing failure shows apart from a failed check.
 */
#include <gtest/gtest.h>

#include "lib/updater.hpp"
#include "lib/updater_testing.hpp"

namespace quenwick_lib::updater {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

TEST(UpdaterSignatures, VerifyFilesSignedByTheMinisignTool) {
  const fs::path data = QUENWICK_UPDATER_TESTDATA;
  const std::string pub_file = slurp(data / "key.pub");
  // Every form of the key: the file, its key line, and the built-in Base64 of the file.
  for (const std::string& form : {pub_file, pub_file.substr(pub_file.find('\n') + 1), b64(pub_file)}) {
    auto key = read_public_key(form);
    ASSERT_TRUE(key) << key.error();
  }
  EXPECT_EQ(b64(pub_file).size(), 152u);
  auto key = *read_public_key(b64(pub_file));
  for (const char* name : {"payload.txt.minisig", "legacy.minisig"}) {
    const std::string sig_file = slurp(data / name);
    auto sig = read_signature(b64(sig_file));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, std::string_view(name) == "payload.txt.minisig");
    EXPECT_TRUE(verify_file(key, *sig, data / "payload.txt")) << name;
    EXPECT_FALSE(verify_bytes(key, *sig, "Quenwick update test payload!\n")) << name;
    // A changed trusted comment breaks the global signature.
    std::string forged = sig_file;
    // The search starts with the newline because "untrusted comment: " contains the same words.
    // The pattern is 18 characters long, so the first character of the comment itself is replaced.
    forged.replace(forged.find("\ntrusted comment: ") + 18, 1, "X");
    auto forged_sig = read_signature(forged);
    ASSERT_TRUE(forged_sig);
    EXPECT_FALSE(verify_file(key, *forged_sig, data / "payload.txt")) << name;
  }
  EXPECT_FALSE(read_signature("untrusted comment: x\nnot base64\n"));
  // Valid Base64, but it decodes to just the two bytes "Ed" where 42 are needed.
  EXPECT_FALSE(read_public_key("RWQ="));
}

TEST(UpdaterSignatures, RefuseAnotherKey) {
  Signer a, b;
  auto sig = *read_signature(a.sign("payload"));
  auto err = verify_bytes(*read_public_key(b.public_key()), sig, "payload");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "The update was signed with a key this copy of Quenwick doesn't trust; nothing was installed");
  EXPECT_TRUE(verify_bytes(*read_public_key(a.public_key()), sig, "payload"));
}

}  // namespace
}  // namespace quenwick_lib::updater
