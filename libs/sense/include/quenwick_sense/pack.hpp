// The files of the downloadable on-device model, and the quick test of whether they are in place.
//
// The list is fixed: CLIP ViT-B/32's picture and text models (quantised ONNX conversions) with
// its tokenizer, and the YuNet face detector and SFace face-print model. Where each is downloaded
// from and its published digest are settings of the build; a build without them has empty
// addresses and digests. Nothing here touches the network or writes a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// The sum of the files' sizes: 194,774,569 bytes.
std::uint64_t download_bytes();

// True when every file of the list is in `folder` at its listed size (a file taken out of an
// archive, whose own size the list doesn't give: more than 1,000,000 bytes), false at the first
// one that is missing or of another size. Reads sizes only, never contents; a folder that isn't
// there is false.
bool looks_installed(const std::filesystem::path& folder);

}  // namespace quenwick_sense::pack
