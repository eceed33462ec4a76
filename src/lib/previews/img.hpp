// The preview commands' image tool: pictures converted to JPEG, measured and shrunk in place,
// on whole files through the file seam, by the program's own image tool (libs/image).
//
// It never reads a RAW: a RAW, a clip, or any file that isn't a JPEG, PNG, TIFF or HEIF picture
// makes `to_jpeg` answer false and `size` (0, 0), so that the callers go on to the RAW decoder.
// Every JPEG it writes replaces its target atomically (never half-written, never through a link
// planted at the name). A JPEG source keeps its EXIF, XMP and ICC segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quenwick_base/files.hpp"

namespace quenwick_lib::img {

// The largest picture file read whole: 1 GiB.
inline constexpr std::uint64_t kMaxPictureBytes = std::uint64_t(1) << 30;

// The JPEG of the picture file `source`: its longer side at most `longest` (when given, never
// enlarged), at `quality` (0-100; 88 when none is given). Nothing when the file can't be read
// or isn't a picture the image tool reads.
std::optional<std::string> jpeg_of(quenwick_base::Files& files, const std::filesystem::path& source,
                                   std::optional<std::uint32_t> longest, std::optional<int> quality);

// `jpeg_of` written to `destination`: true when a JPEG was written.
bool to_jpeg(quenwick_base::Files& files, const std::filesystem::path& source, const std::filesystem::path& destination,
             std::optional<std::uint32_t> longest, std::optional<int> quality);

// The picture's size as stored (before its Orientation tag), from its headers; (0, 0) when it
// can't be read.
std::pair<std::uint32_t, std::uint32_t> size(const std::filesystem::path& path);

// A JPEG's own Orientation value (1-8) from its EXIF segment; nothing when it has none.
std::optional<int> orientation(const std::filesystem::path& path);

// Each JPEG whose longer side is more than `longest` is rewritten in place within it (at
// `quality`, else 88). Files that can't be read, aren't JPEGs or fit already are left alone;
// nothing is reported.
void shrink_in_place(quenwick_base::Files& files, const std::vector<std::filesystem::path>& paths, std::uint32_t longest,
                     std::optional<int> quality);

}  // namespace quenwick_lib::img
