// The files of the downloadable on-device model, and the quick test of whether they are in place.
//
// The list is fixed: CLIP ViT-B/32's picture and text models (quantised ONNX conversions) with
// its tokenizer, and the YuNet face detector and SFace face-print model. Where each is downloaded
// from and its published digest are settings of the build; a build without them has empty
// addresses and digests. Nothing here touches the network or writes a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quenwick_base/result.hpp"

namespace quenwick_sense::pack {

struct PackFile {
  std::string name;    // the file's name in the models folder
  std::string url;     // where it is downloaded from; empty in a build without the model's hosts
  std::string member;  // the file inside a downloaded archive; empty when the download is the file
  std::string sha256;  // its published SHA-256, 64 lower-case hex digits; empty without the settings
  std::uint64_t size = 0;  // the download's size in bytes
};

// The five files, in the order of downloading; a fresh list on every call.
std::vector<PackFile> files();

// Replaces the list for the rest of the process (tests and test builds serve tiny files from a
// loopback server); none puts the built-in list back.
void use_files(std::optional<std::vector<PackFile>> list);

// The sum of the files' sizes: 194,774,569 bytes.
std::uint64_t download_bytes();

// True when every file of the list is in `folder` at its listed size (a file taken out of an
// archive, whose own size the list doesn't give: more than 1,000,000 bytes), false at the first
// one that is missing or of another size. Reads sizes only, never contents; a folder that isn't
// there is false.
bool looks_installed(const std::filesystem::path& folder);

// The files of the list whose contents in `folder` don't have their published digest (absent
// and unreadable ones included), in list order. Reads every file whole: for the blocking pool.
std::vector<PackFile> missing(const std::filesystem::path& folder);

// The file's SHA-256 in lower-case hex, read front to back in pieces of 1 MiB; none when it
// can't be opened or read (a folder included).
std::optional<std::string> sha256_of(const std::filesystem::path& file);

// Takes `member` out of the downloaded archive into `out` (its parent folders made): a zip when
// the archive's name ends in ".zip" in any case, else a gzip-compressed tar whose entries match
// with every leading "./" removed. Nothing of the archive is checked before, so at most `limit`
// bytes are unpacked: past them it fails with "{member} is larger than expected". Other failures:
// the system's text, "the download isn't a readable zip: {reason}", "{member} isn't in the
// download", or the archive library's text. A partly written `out` is left for the caller.
quenwick_base::Status extract_member(const std::filesystem::path& archive, const std::string& member,
                                     const std::filesystem::path& out, std::uint64_t limit);

}  // namespace quenwick_sense::pack
