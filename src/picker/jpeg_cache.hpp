// The picker's full-size pictures: the embedded JPEG of a RAW file copied out into a file of
// its own in the folder "pick-full" of the cache folder, which is kept to a bounded size.
//
// What must stay true:
//  1. A cache file holds exactly the given range of the RAW file, which begins with FF D8; it
//     appears whole or not at all (written under a temporary name of its own call, synced, then
//     renamed), and is never rewritten in place.
//  2. Its name depends on the RAW's path, the range, and the RAW's modification time and size,
//     so an unchanged file is copied once and a changed one gets a new copy.
//  3. Only the given range of the RAW file is read, through one 8 KiB buffer; a hit reads
//     nothing of the RAW file at all.
//  4. The trim removes the oldest files first, and never the file that its own call answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/fnv1a.hpp"
#include "quenwick_base/result.hpp"

namespace quenwick_lib::picker {

inline constexpr std::uint64_t kMinEmbeddedJpeg = 1'000;
inline constexpr std::uint64_t kMaxEmbeddedJpeg = 400'000'000;
inline constexpr std::uint64_t kCacheLimit = 6'000'000'000;

// The cache folder's name inside the application's cache folder.
inline constexpr std::string_view kCacheFolder = "pick-full";

// The cache file of the range: "{fnv1a_hex(key)}.jpg" (lib/fnv1a.hpp) in `folder`, with the key
// "{raw}|{start}|{length}|{mtime}|{size}" (mtime in whole seconds, 0 before 1970).
std::filesystem::path cache_file(const std::filesystem::path& folder, const std::string& raw, std::uint64_t start,
                                 std::uint64_t length, std::int64_t mtime, std::uint64_t size);

// The cache file holding `length` bytes of `raw` from `start`, copied now unless an unchanged
// RAW's copy is there already. Fails with the user's text: a length outside 1,000 to
// 400,000,000, a RAW that can't be examined, a range outside the file, bytes that aren't a
// JPEG, or the system's text of a failed copy; nothing is left in the cache on failure.
quenwick_base::Result<std::filesystem::path> copy_jpeg(const std::string& raw, std::uint64_t start, std::uint64_t length,
                                                       const std::filesystem::path& folder);

// Removes the folder's oldest entries until the sizes of all of them add up to at most `limit`
// bytes; `keep` is never removed (its size stays counted). An unreadable folder, an entry that
// can't be examined or removed: passed over. Reports nothing.
void trim_cache(const std::filesystem::path& folder, std::uint64_t limit, const std::filesystem::path& keep = {});

}  // namespace quenwick_lib::picker
