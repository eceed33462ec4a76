// Picture files opened as a person sees them: the picture decoded and turned upright as its EXIF
// orientation says, as 8-bit RGB, for the models to look at.
//
// The format is told by the file's first bytes, never by its name. A picture's size is read
// from its header and refused above the budget before any pixel is allocated, so a crafted
// header can't take the memory of the program. Nothing here writes anything.
#pragma once

#include <cstdint>
#include <filesystem>

#include "quenwick_base/result.hpp"
#include "quenwick_sense/picture.hpp"

namespace quenwick_sense::vision {

// The most pixels a picture may have: 200 million (600 MB of RGB).
inline constexpr std::uint64_t kMostPixels = 200'000'000;
// The largest picture file read: 1 GiB.
inline constexpr std::uint64_t kLargestPictureFile = std::uint64_t{1} << 30;

// The JPEG or PNG picture of the file, upright, in 8-bit RGB: the orientation (1 to 8) comes from
// a JPEG's EXIF APP1 segment or a PNG's eXIf chunk, and an orientation that is missing or can't
// be read leaves the picture as stored. A PNG's alpha is dropped, its grey copied to the three
// channels, its 16-bit samples reduced to 8 bits. Fails with "couldn't read the picture: {}"
// followed by the system's or the decoder's text, "too large" above the budget.
quenwick_base::Result<picture::Image> open_upright(const std::filesystem::path& file);

}  // namespace quenwick_sense::vision
