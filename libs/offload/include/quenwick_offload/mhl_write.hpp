// The ASC MHL writer: at the end of an offload every destination gets one more generation — a
// manifest (ASC MHL v2.0) of the files verified there, numbered after the generations already in
// its "ascmhl" folder — and an updated chain file "ascmhl_chain.xml" that lists every generation
// with the C4 id of its manifest.
//
// It never touches an earlier manifest and never drops an entry of the chain file it finds: those
// entries are carried over byte for byte. Every inserted text is escaped so that the output is
// always well-formed XML. All file access goes through `io::Io`; the writer keeps no state and takes
// no lock, so it must be the only writer of that folder during the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/io.hpp"

namespace quenwick_offload::mhl_write {

inline constexpr std::string_view kFolder = "ascmhl";
inline constexpr std::string_view kChainFile = "ascmhl_chain.xml";

// One file to list in a generation.
struct MhlFile {
  std::string_view rel_path;     // relative to the destination folder, "/" between components
  std::uint64_t file_size = 0;
  std::int64_t modified_s = 0;   // modification time: seconds since 1970 (may be negative) ...
  std::uint32_t modified_ns = 0;  // ... and nanoseconds counted forwards
  std::string_view digest;       // the digest text recorded for this destination
  std::string_view digest_date;  // when it was established, an `iso_utc` text
  // "original" for a file seen for the first time; "verified" for one an earlier generation of
  // the history already lists with this digest.
  std::string_view action = "original";
};

// The files a generation lists, as their count and the file at each index, in order. The file
// at an index may be made as it is asked for, so that a card of many files never holds a second
// list of them; it is asked for again when the manifest is written again under the next number.
struct MhlFiles {
  std::size_t count = 0;
  std::function<MhlFile(std::size_t)> at;

  MhlFiles() = default;
  MhlFiles(std::size_t n, std::function<MhlFile(std::size_t)> file) : count(n), at(std::move(file)) {}
  MhlFiles(std::span<const MhlFile> files) : count(files.size()), at([files](std::size_t i) { return files[i]; }) {}
  MhlFiles(const std::vector<MhlFile>& files) : MhlFiles(std::span<const MhlFile>(files)) {}
};

// Who wrote the generation: texts from the offload's plan.
struct MhlCreator {
  std::string_view hostname;
  std::string_view tool;
  std::string_view tool_version;
  std::string_view report_folder;  // left out of the manifest by an ignore pattern
  std::optional<std::string_view> comment;
  std::span<const std::string> ignore = {};  // further ignore patterns: what was left out of the card
};

// Writes one generation on the destination folder and returns the new manifest's full path.
// `now_s` is the time of the run in seconds since 1970. The manifest is written under a part name
// of its `owner` (`part_tag`) and renamed without replacing: when another writer took the number,
// the next one is taken. Then the chain is brought up to date (`update_chain`). A manifest
// written before a failed chain write stays, and the next chain update takes it in.
io::Result<io::Path> write_generation(io::Io& io, const io::Path& dest, hash::Algorithm algorithm,
                                      const MhlFiles& files, const MhlCreator& creator, std::int64_t now_s,
                                      std::string_view owner = {});

// How many numbers a generation tries before it gives up.
inline constexpr int kMaxNumberTries = 64;

// Brings the chain file up to date with the manifests of the destination's ascmhl folder: every
// manifest that it lacks is added (by number, with the C4 id of its bytes) and every entry it has
// is kept byte for byte. It reads the chain again after writing, so that a manifest another
// writer added meanwhile is taken in and never dropped. A missing or unreadable chain is rebuilt
// from the manifests.
io::Status update_chain(io::Io& io, const io::Path& dest);
// The same, with the C4 id of one manifest already known (the one just written), which is then
// not read again.
io::Status update_chain(io::Io& io, const io::Path& dest, std::string_view known_name, std::string_view known_c4);

// The end of the part names of manifests being written by `owner` (an offload's id):
// "." + xxh64 of the owner + ".quenwick-part".
std::string part_tag(std::string_view owner);

// Continues the ASC MHL history of a card on a destination: every manifest of the card's ascmhl
// folder that the destination's lacks is copied there (bytes unchanged, never replacing a file),
// and the chain file too when the destination has none; `write_generation` then numbers its
// generation after them and chains them all. Gives the names copied.
io::Result<std::vector<std::string>> continue_history(io::Io& io, const io::Path& card_root, const io::Path& dest,
                                                      std::string_view owner);

// Removes the manifest part files that `owner` left in the destination's ascmhl folder (a crash at
// the rename); another writer's stay.
io::Status clear_parts(io::Io& io, const io::Path& dest, std::string_view owner);

// Text safe inside XML elements and attributes: "&" first, then "<", ">", '"' and "'" as entities;
// tab, line feed and carriage return as character references (&#9; &#10; &#13;), so that readers
// give them back exactly; the characters XML can't hold at all (other C0 controls, U+FFFE, U+FFFF)
// and bytes that are not UTF-8 as U+FFFD. The listing refuses such names (io::name_problems), so
// the replacement only ever concerns creator texts.
std::string xml_escape(std::string_view text);

// A point in time as UTC text "YYYY-MM-DDTHH:MM:SSZ", whole seconds (proleptic Gregorian; times
// before 1970 count backwards from it).
std::string iso_utc(std::int64_t unix_seconds);
std::string iso_utc(std::chrono::system_clock::time_point t);

// The generation number after the manifests among these folder entry names: the largest leading
// number (the text before the first "_", an optional "+" and digits, fitting 32 bits) of a name
// ending in ".mhl" in any case, plus one; 1 when there is none.
std::uint64_t next_generation(std::span<const std::string> names);

// "{:04}_{folder}_{YYYY}-{MM}-{DD}_{hh}{mm}{ss}Z.mhl"; the folder is the destination's last
// component as text, "root" for "/".
std::string manifest_name(std::uint64_t generation, const io::Path& dest, std::int64_t now_s);

// The manifest and chain texts, exactly as written. A manifest without files has no <hashes>
// element at all (the schema refuses an empty one).
std::string manifest_text(hash::Algorithm algorithm, const MhlFiles& files, const MhlCreator& creator,
                          std::int64_t now_s);
// The manifest's text handed to `sink` in blocks of about a megabyte, in order.
void manifest_streamed(hash::Algorithm algorithm, const MhlFiles& files, const MhlCreator& creator,
                     std::int64_t now_s, const std::function<void(std::string_view)>& sink);
std::string chain_text(std::string_view old_chain, std::uint64_t generation, std::string_view manifest_name,
                       std::string_view c4);

}  // namespace quenwick_offload::mhl_write
