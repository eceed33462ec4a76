// The ASC MHL history reader: the chain file and the manifests of an "ascmhl" folder, read as
// outside input. A card sealed on set, a shuttle drive offloaded again and every destination of
// an earlier offload carry such a history; the engine checks a card's files against it and
// continues it, and whoever lists earlier records reads it through here.
//
// Nothing read here is trusted beyond its bounds: files above the size limits are refused before
// they are read, counts and texts are capped, paths that could leave the folder they describe
// (absolute, "..", NUL) are refused, and a manifest whose C4 id differs from the chain's is
// reported, not believed. Reading never writes and never follows a link to the history's files.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenwick_offload/io.hpp"

namespace quenwick_offload::mhl_read {

// The largest chain file and manifest read, and the most entries taken from them.
inline constexpr std::uint64_t kMaxChainBytes = 16ULL << 20;
inline constexpr std::uint64_t kMaxManifestBytes = 512ULL << 20;
inline constexpr std::size_t kMaxGenerations = 100'000;
inline constexpr std::size_t kMaxHashes = 2'000'000;
inline constexpr std::size_t kMaxTextBytes = 4096;

// One generation as the chain file lists it.
struct ChainEntry {
  std::uint64_t sequence = 0;  // "sequencenr", 1 and up
  std::string path;            // the manifest's name inside the ascmhl folder
  std::string c4;              // the C4 id of the manifest's bytes
  bool operator==(const ChainEntry&) const = default;
};

// One digest of a file: the algorithm's element name ("xxh64", "md5", "c4", ...), the digest as
// lower-case text, and its action ("original", "verified", "failed", ...).
struct Digest {
  std::string algorithm;
  std::string value;
  std::string action;
  bool operator==(const Digest&) const = default;
};

// One <hash> of a manifest.
struct FileHash {
  std::string path;  // relative to the folder that holds ascmhl/, "/" between components
  std::optional<std::uint64_t> size;
  std::optional<std::string> modified;  // the "lastmodificationdate" text
  std::vector<Digest> digests;
  bool operator==(const FileHash&) const = default;
};

struct Manifest {
  std::string creation_date;
  std::string hostname;
  std::string tool;
  std::string tool_version;
  std::vector<std::string> ignore;  // the ignore patterns
  std::vector<FileHash> hashes;
};

// A manifest's name and sequence number with what it holds.
struct Generation {
  std::uint64_t sequence = 0;
  std::string file;            // name inside the ascmhl folder
  bool in_chain = false;       // the chain file lists it
  bool c4_matches = false;     // its bytes have the C4 id the chain gives (false when not chained)
  Manifest manifest;
};

struct History {
  std::vector<ChainEntry> chain;          // as the chain file lists them, in file order
  std::vector<Generation> generations;    // every manifest read, by sequence number
  std::vector<std::string> problems;      // texts for the user: what couldn't be read or doesn't hold
  // The manifest names in the folder that the chain lacks.
  std::vector<std::string> unchained() const;
  // The latest digests the history records for a path (the newest generation that lists it),
  // nothing when no generation does. Looked up in `recorded`, so that checking every file of a
  // card against a long history stays linear.
  const FileHash* latest(std::string_view path) const;

  // For each path the generations list, where its latest record is: (index into
  // `generations`, index into that manifest's `hashes`). Made by `index_latest`.
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> recorded;
  void index_latest();
};

// The chain entries of a chain file's text; the error text says what is wrong.
std::expected<std::vector<ChainEntry>, std::string> parse_chain(std::string_view text);
// A manifest's text; the error text says what is wrong.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

// The sequence number a manifest name begins with ("0007_Card_....mhl" gives 7); nothing for a
// name that is not a manifest's.
std::optional<std::uint64_t> sequence_of(std::string_view name);

// Reads the history of the folder that holds "ascmhl": the chain file and every manifest beside
// it. A missing folder gives an empty history; everything that can't be read or doesn't hold
// becomes a problem text.
History read_history(io::Io& io, const io::Path& root);

}  // namespace quenwick_offload::mhl_read
