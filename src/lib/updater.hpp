// The program's own updater: asks the maker's update server for its manifest ("latest.json"),
// offers a version newer than the running one, downloads it with progress, checks its minisign
// signature against the built-in public key, installs it and restarts into it.
//
// What must stay true: nothing downloaded is unpacked or run before its signature checks out
// against the built-in key; a version that is not newer than the running one is never
// installed (the version is checked in the manifest and again in the signed archive itself);
// outside tests only HTTPS is spoken, also on redirects. The page can ask for a check, a
// download and a restart; it can never name a server, a key or a file.
//
// Installation on Linux: an update is a .tar.gz of the whole install folder (the folder that
// holds bin/quenwick and the marker file ".quenwick-install", whose first line is the
// version). It is unpacked into a new folder beside the running one and swapped in with one
// rename (RENAME_EXCHANGE); the old folder stays beside it as ".<name>.previous" until the next
// update. A copy that was not installed that way (a system package, a build tree) is never
// touched: installing answers a text that says so.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"
#include "quenwick_base/result.hpp"

namespace quenwick_lib::updater {

using quenwick_base::Status;

// Versions: dot-separated numbers with an optional "-pre.release" part ("0.9.3",
// "1.0.0-beta.2"), ordered as semantic versions: a pre-release sorts before its release,
// missing numbers count as 0 ("1.0" equals "1.0.0"). A leading "v" is allowed.
struct Version {
  std::vector<std::uint64_t> numbers;
  std::vector<std::string> pre;  // empty for a release
};
std::optional<Version> parse_version(std::string_view text);
// < 0, 0 or > 0.
int compare(const Version& a, const Version& b);
// True when `candidate` is a valid version newer than the valid `running` one.
bool is_newer(std::string_view candidate, std::string_view running);

// minisign keys and signatures (Ed25519; "Ed" signs the file itself, "ED" its BLAKE2b-512).
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The key as a minisign public key file's text, its bare Base64 line, or the Base64 of the
// whole file (the built-in form, 152 characters).
std::expected<PublicKey, std::string> read_public_key(std::string_view text);
// The signature as a .minisig file's text, or the Base64 of that text (the manifest's form).
std::expected<Signature, std::string> read_signature(std::string_view text);
// Checks the signature of a file (the download) and its trusted comment.
Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);
Status verify_bytes(const PublicKey& key, const Signature& sig, std::string_view message);

// The manifest: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url",
// "signature"}}}. Unknown keys are skipped.
struct Manifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};
inline constexpr std::string_view kPlatform = "linux-x86_64";
std::expected<Manifest, std::string> read_manifest(std::string_view text, std::string_view platform = kPlatform);

struct Settings {
  std::string endpoint;    // the manifest's address
  std::string public_key;  // see read_public_key
  std::string running_version;
  // The install folder this program runs from; empty when it can't update itself.
  std::filesystem::path install_root;
  // Tests only: also speak plain http to 127.0.0.1.
  bool loopback_http = false;
};

// The build's settings: endpoint and key from the build, the running version, and the install
// folder of /proc/self/exe. Builds made with QUENWICK_UPDATER_TEST_HOOKS let a test set the
// endpoint, key and install folder through QUENWICK_TEST_UPDATE_ENDPOINT,
// QUENWICK_TEST_UPDATE_PUBLIC_KEY and QUENWICK_TEST_INSTALL_ROOT; other builds ignore them.
Settings built_in_settings();

// The install folder of a program file at <root>/bin/<name>, when <root> carries the marker.
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& program);

// Unpacks a (verified) archive into a new folder beside `root`, checks that it is an install
// folder of `version`, newer than `running_version`, and swaps it in.
Status install_archive(const std::filesystem::path& archive, const std::filesystem::path& root, std::string_view version,
                       std::string_view running_version);

// What the page is told about an update.
struct Update {
  std::string version;
  std::string current_version;
  std::string body;
  std::string date;
};

// Bytes of one chunk received, and the length the server announced (0 when unknown).
using Progress = std::function<void(std::uint64_t chunk, std::uint64_t content_length)>;

class Updater {
 public:
  explicit Updater(Settings settings);

  // The newer version on offer, or nothing when the running one is current.
  std::expected<std::optional<Update>, std::string> check();
  // Downloads the update found by the last check, verifies it and installs it. One at a time.
  Status download_and_install(const Progress& progress);
  // The program the window shell starts on restart: the installed update's, else this
  // program (after the swap, /proc/self/exe is the old program in the previous folder).
  std::filesystem::path restart_program() const;

 private:
  Status address_allowed(std::string_view url) const;

  Settings settings_;
  mutable std::mutex mu_;
  std::optional<Manifest> pending_;
  bool busy_ = false;
  std::filesystem::path installed_program_;
};

// The updater of this process, built from built_in_settings() on first use.
Updater& process_updater();

// The window shell's updater services, the same on every host:
//   "updater_check"             {}        → null, or {version, currentVersion, body, date}
//   "updater_download_install"  {id}      → null once installed; meanwhile the events
//                                           "update-progress" {id, chunkLength, contentLength}
// The reply comes from a thread of the updater's own. False for any other name.
inline constexpr std::string_view kShellServices[] = {"updater_check", "updater_download_install"};
bool shell_call(App& app, const std::string& cmd, const Json& args, Reply reply);

}  // namespace quenwick_lib::updater
