/*
 * Writes the ASC MHL history of a destination: a new manifest for each generation and a chain file
 * that lists the manifests with their C4 ids. A manifest is streamed to a part file, synced and
 * then renamed without replacing, while its C4 id is computed on the way; only after that does the
 * chain take it in. The chain is brought up to date from what the folder really holds, so it also
 * picks up manifests of other writers or of a run that broke off. An existing history can be
 * copied from a card first, so that numbering continues from it.
 */
#include "quenwick_offload/mhl_write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "quenwick_base/ascii.hpp"
#include "quenwick_offload/mhl_read.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_offload::mhl_write {

namespace {

// A UTC date and time with months and days counted from 1; the year may be negative.
struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil inverse).
Civil civil_of(std::int64_t unix_seconds) {
  // Division rounds towards zero, so a time before 1970 needs correcting: -1 gives day 0 and
  // second -1, which becomes day -1 and second 86399, that is 1969-12-31 23:59:59.
  std::int64_t days = unix_seconds / 86400;
  std::int64_t secs = unix_seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // Counts days from 1 March of year 0. With years that start in March the leap day is the last
  // day of its year, so it doesn't shift the months. For 1970-01-01, day 0, z is 719468.
  const std::int64_t z = days + 719468;
  // An era is 400 years, always 146097 days. The subtraction makes the division round down for
  // negative z. For day 0 the era is 4, which leaves day 135080 of it.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era, 0 to
  // 399. For day 0: (135080 - 92 + 3 - 0) / 365 = 369, hence the year 1969, counted from March.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March as 0; five months in a row from there have 153 days. For day 0, doy is 306,
  // so mp is 10 and the day is 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so the calendar year is one more:
  // 1969 becomes 1970.
  if (m <= 2) ++y;
  return Civil{y, m, d, static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs % 3600 / 60),
               static_cast<unsigned>(secs % 60)};
}

// A year as at least four digits (with its minus sign before them).
std::string year_text(std::int64_t y) { return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y); }

// The last part of the destination's path, for use in manifest names. "/media/S1/" has an empty
// file name because of its slash, so the parent "/media/S1" is taken and gives "S1". A bare "/"
// has no name at all and gives "root". Bytes that aren't UTF-8 are replaced.
std::string folder_name(const io::Path& dest) {
  io::Path p = dest;
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
  if (!p.has_filename()) return "root";
  return quenwick_base::lossy_utf8(p.filename().native());
}

// The leading generation number of a manifest name, if it has one.
std::optional<std::uint64_t> leading_number(std::string_view name) {
  // "0012_card.mhl" gives 12. A name without an underscore is taken whole and then fails at the
  // dot of its extension.
  if (!quenwick_base::ascii_lower(name).ends_with(".mhl")) return std::nullopt;
  auto underscore = name.find('_');
  std::string_view num = underscore == std::string_view::npos ? name : name.substr(0, underscore);
  if (num.starts_with('+')) num.remove_prefix(1);
  if (num.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so v stays far below the 64-bit limit however many digits the name
    // has.
    if (v > 0xFFFFFFFFULL) return std::nullopt;
  }
  return v;
}

}  // namespace

std::string iso_utc(std::int64_t unix_seconds) {
  const Civil c = civil_of(unix_seconds);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year_text(c.year), c.month, c.day, c.hour, c.minute, c.second);
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  // Whole seconds, rounded towards minus infinity for times before 1970.
  return iso_utc(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

// Makes a text fit for both element content and attribute values, and so escapes quotation marks
// as well.
std::string xml_escape(std::string_view raw) {
  // Bytes that aren't UTF-8 are replaced first, so the loop below can rely on whole sequences.
  const std::string text = quenwick_base::is_utf8(raw) ? std::string(raw) : quenwick_base::lossy_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      // As character references, because an XML parser turns a bare tab or line break in an
      // attribute into a space, and a bare carriage return into a line feed.
      case '\t': out += "&#9;"; continue;
      case '\n': out += "&#10;"; continue;
      case '\r': out += "&#13;"; continue;
      default: break;
    }
    // XML 1.0 has no way to write the other control characters, not even as references, so each
    // becomes U+FFFD. What is read back then differs from the raw text.
    if (c < 0x20) {
      out += "\xEF\xBF\xBD";
    } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are not XML characters either
      // Skips the two continuation bytes; the loop's own step takes care of the first.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// One more than the highest number found, or 1 when no name has a number. Gaps aren't filled: 0001
// and 0003 give 4, so a new generation sorts after the existing ones.
std::uint64_t next_generation(std::span<const std::string> names) {
  std::uint64_t highest = 0;
  bool any = false;
  for (const auto& n : names) {
    if (auto v = leading_number(n)) {
      highest = any ? std::max(highest, *v) : *v;
      any = true;
    }
  }
  return any ? highest + 1 : 1;
}

// For example "0007_Card_2024-05-01_093107Z.mhl". Four digits is the least width, so 12345 takes
// five. The time has no colons, which some file systems don't allow in names.
std::string manifest_name(std::uint64_t generation, const io::Path& dest, std::int64_t now_s) {
  const Civil c = civil_of(now_s);
  return fmt::format("{:04}_{}_{}-{:02}-{:02}_{:02}{:02}{:02}Z.mhl", generation, folder_name(dest), year_text(c.year),
                     c.month, c.day, c.hour, c.minute, c.second);
}

// Builds the manifest in a buffer and hands it to the sink in blocks, asking for the files one at
// a time, so memory use doesn't grow with their number. A block is valid only during the call,
// since the buffer is cleared and used again. The sink can't stop the stream; it has to ignore
// what follows after a failure of its own.
void manifest_streamed(hash::Algorithm algorithm, const MhlFiles& files, const MhlCreator& creator,
                     std::int64_t now_s, const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t kBlock = 1 << 20;
  const std::string_view algo = hash::name(algorithm);
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  t += "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n";
  t += "  <creatorinfo>\n";
  t += fmt::format("    <creationdate>{}</creationdate>\n", iso_utc(now_s));
  t += fmt::format("    <hostname>{}</hostname>\n", xml_escape(creator.hostname));
  t += fmt::format("    <tool version=\"{}\">{}</tool>\n", xml_escape(creator.tool_version), xml_escape(creator.tool));
  // The element is left out when there is no comment, not written empty.
  if (creator.comment) t += fmt::format("    <comment>{}</comment>\n", xml_escape(*creator.comment));
  t += "  </creatorinfo>\n";
  t += "  <processinfo>\n";
  t += "    <process>transfer</process>\n";
  t += "    <ignore>\n";
  for (std::string_view p : {std::string_view(".DS_Store"), std::string_view("ascmhl"), std::string_view("ascmhl/")})
    t += fmt::format("      <pattern>{}</pattern>\n", xml_escape(p));
  t += fmt::format("      <pattern>{}</pattern>\n", xml_escape(std::string(creator.report_folder) + "/"));
  for (const std::string& p : creator.ignore) {
    // The three fixed patterns were written above, so a list that repeats them doesn't put them in
    // twice.
    if (p != ".DS_Store" && p != "ascmhl" && p != "ascmhl/") t += fmt::format("      <pattern>{}</pattern>\n", xml_escape(p));
  }
  t += "    </ignore>\n";
  t += "  </processinfo>\n";
  // The schema wants at least one entry in a <hashes> element, so an empty list leaves it out.
  if (files.count > 0) t += "  <hashes>\n";
  for (std::size_t i = 0; i < files.count; ++i) {
    const MhlFile f = files.at(i);
    t += "    <hash>\n";
    t += fmt::format("      <path size=\"{}\" lastmodificationdate=\"{}\">{}</path>\n", f.file_size,
                     iso_utc(f.modified_s), xml_escape(f.rel_path));
    // The algorithm's name is the element's name, opening and closing. The digest goes in as it
    // stands, without escaping.
    t += fmt::format("      <{0} action=\"{1}\" hashdate=\"{2}\">{3}</{0}>\n", algo, xml_escape(f.action),
                     xml_escape(f.digest_date), f.digest);
    t += "    </hash>\n";
    // Checked after each whole entry, so a block can be a little over 1048576 bytes but never
    // splits an entry.
    if (t.size() >= kBlock) {
      sink(t);
      t.clear();
    }
  }
  // Must have the same condition as the opening tag, or the XML is unbalanced.
  if (files.count > 0) t += "  </hashes>\n";
  t += "</hashlist>\n";
  // The rest, which is never empty: it holds at least the closing tag.
  sink(t);
}

// The same text held whole, by collecting the blocks.
std::string manifest_text(hash::Algorithm algorithm, const MhlFiles& files, const MhlCreator& creator,
                          std::int64_t now_s) {
  std::string t;
  manifest_streamed(algorithm, files, creator, now_s, [&](std::string_view block) { t += block; });
  return t;
}

// Returns the chain with one more entry at the end. Old entries are copied as text, not parsed and
// rewritten, so elements that this writer doesn't know survive unchanged. It doesn't check whether
// the manifest is already listed; the caller does.
std::string chain_text(std::string_view old_chain, std::uint64_t generation, std::string_view manifest_name,
                       std::string_view c4) {
  // Entries already in the chain, each "<hashlist " up to and including "</hashlist>", kept as
  // they are; everything between and around them is dropped.
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  while (true) {
    // The space matters: it matches an entry with attributes.
    std::size_t open = old_chain.find("<hashlist ", at);
    if (open == std::string_view::npos) break;
    std::size_t close = old_chain.find("</hashlist>", open);
    // An entry without its closing tag, as in a torn file, ends the search and is dropped.
    if (close == std::string_view::npos) break;
    close += std::string_view("</hashlist>").size();
    kept.push_back(old_chain.substr(open, close - open));
    at = close;
  }
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  t += "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
  for (auto e : kept) {
    t += "  ";
    t += e;
    t += "\n";
  }
  t += fmt::format("  <hashlist sequencenr=\"{}\">\n", generation);
  t += fmt::format("    <path>{}</path>\n", xml_escape(manifest_name));
  t += fmt::format("    <c4>{}</c4>\n", c4);
  t += "  </hashlist>\n";
  t += "</ascmhldirectory>\n";
  return t;
}

namespace {

// The names of the manifests an old chain text lists, found the way `chain_text` keeps its
// entries, so that a chain written elsewhere (or torn) is read as leniently as it is kept.
std::set<std::string> chained_names(std::string_view chain) {
  std::set<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = chain.find("<hashlist ", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = chain.find("</hashlist>", open);
    if (close == std::string_view::npos) break;
    const std::string_view entry = chain.substr(open, close - open);
    at = close + 1;
    const std::size_t p = entry.find("<path>");
    const std::size_t q = entry.find("</path>");
    // An entry without a readable path is passed over. Its manifest then counts as unlisted and
    // gets a new entry.
    if (p == std::string_view::npos || q == std::string_view::npos || q < p) continue;
    std::string name(entry.substr(p + 6, q - p - 6));
    // The ampersand comes last, or a text would be unescaped twice: "&amp;lt;" has to become
    // "&lt;" and not "<".
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"&lt;", "<"}, {"&gt;", ">"},
                                   {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
      // Goes on after the replacement, so what was just put in isn't looked at again.
      for (std::size_t k = name.find(from); k != std::string::npos; k = name.find(from, k + to.size())) {
        name.replace(k, from.size(), to);
      }
    }
    out.insert(std::move(name));
  }
  return out;
}

// The manifests of the folder, by generation number.
io::Result<std::vector<std::pair<std::uint64_t, std::string>>> manifests_in(io::Io& io, const io::Path& folder) {
  auto names = io.list_dir(folder);
  if (!names) return std::unexpected(names.error());
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& n : *names) {
    if (auto seq = mhl_read::sequence_of(n)) out.emplace_back(*seq, n);
  }
  // By number and not by text, which would put "10000_x.mhl" before "9999_x.mhl". Entries join the
  // chain in this order.
  std::sort(out.begin(), out.end());
  return out;
}

// How many times the chain is read again after writing it, to take in manifests that another
// writer added meanwhile.
constexpr int kChainRounds = 8;

}  // namespace

// The same owner gives the same tag each time, which is how a later run finds and removes the
// parts it left behind. Hashing makes the tag a fixed length and free of characters that a file
// name can't hold.
std::string part_tag(std::string_view owner) {
  return fmt::format(".{}{}", hash::digest_hex(hash::Algorithm::xxh64, owner), io::kPartSuffix);
}

// Writes a new file under a part name of the owner and gives it its name without replacing.
static io::Status write_new(io::Io& io, const io::Path& path, io::ByteView bytes, std::string_view owner) {
  // In the same folder as the final name, so the rename stays within one file system. A part left
  // by an earlier run of this owner is removed first, or create_new would fail on it.
  const io::Path part = io::Path(path.native() + part_tag(owner));
  (void)io.remove_file(part);
  auto file = io.create_new(part);
  if (!file) return std::unexpected(file.error());
  io::Status written = (*file)->write_all(bytes);
  // Synced before the rename, so that the final name never stands for content that isn't on the
  // disk yet. Each step runs only if the one before it succeeded.
  if (written) written = (*file)->sync();
  // Closes the file before it is renamed or removed.
  file->reset();
  if (written) written = io.rename_noreplace(part, path);
  if (!written) (void)io.remove_file(part);
  return written;
}

// Writes a new manifest under a part name of the owner as it is made, and gives it its name
// without replacing; its C4 id is taken from the bytes on their way, so it is never read back.
static io::Result<std::string> write_new_manifest(io::Io& io, const io::Path& path, std::string_view owner,
                                                  const std::function<void(const std::function<void(std::string_view)>&)>& make) {
  const io::Path part = io::Path(path.native() + part_tag(owner));
  (void)io.remove_file(part);
  auto file = io.create_new(part);
  if (!file) return std::unexpected(file.error());
  hash::C4Hasher c4;
  io::Status written;
  make([&](std::string_view block) {
    // The stream can't be stopped halfway, so after a failed write the remaining blocks are
    // dropped and the first error is kept.
    if (!written) return;
    c4.update(block);
    written = (*file)->write_all(io::as_bytes(block));
  });
  if (written) written = (*file)->sync();
  file->reset();
  if (written) written = io.rename_noreplace(part, path);
  if (!written) {
    (void)io.remove_file(part);
    return std::unexpected(written.error());
  }
  return c4.id();
}

// Without a known manifest, the C4 id of each one to be added is computed from its file.
io::Status update_chain(io::Io& io, const io::Path& dest) { return update_chain(io, dest, {}, {}); }

// Adds an entry for each manifest in the folder that the chain lacks, and repeats until a round
// finds none. An ordinary call thus takes two rounds, one that writes and one that confirms. The
// known name and C4 id spare reading back a manifest that was just written.
io::Status update_chain(io::Io& io, const io::Path& dest, std::string_view known_name, std::string_view known_c4) {
  if (auto r = io::no_link_below(io, dest, kFolder); !r) return r;
  const io::Path folder = dest / std::string(kFolder);
  const io::Path chain_path = folder / std::string(kChainFile);
  for (int round = 0; round < kChainRounds; ++round) {
    // Read afresh in each round, because another writer may have replaced the chain since. With no
    // chain file yet, the text stays empty and the readable manifests all get entries.
    std::string chain;
    if (auto bytes = io.read_small(chain_path)) chain = quenwick_base::lossy_utf8(io::as_text(*bytes));
    auto manifests = manifests_in(io, folder);
    if (!manifests) return std::unexpected(manifests.error());
    const std::set<std::string> chained = chained_names(chain);
    bool added = false;
    for (const auto& [seq, name] : *manifests) {
      if (chained.contains(name)) continue;
      if (!known_name.empty() && name == known_name) {
        // The argument is a view of the string being assigned to. That works because chain_text
        // builds a new string and the assignment comes after it has returned.
        chain = chain_text(chain, seq, name, known_c4);
        added = true;
        continue;
      }
      auto bytes = io.read_small(folder / name);
      if (!bytes) continue;  // gone meanwhile, or unreadable: nothing to attest
      chain = chain_text(chain, seq, name, hash::c4_id(*bytes));
      added = true;
    }
    // Also ends the rounds when the only manifests left are ones that couldn't be read, since they
    // don't count as added.
    if (!added) return {};
    if (auto r = io.write_small(chain_path, io::as_bytes(chain)); !r) return r;
  }
  // The rounds are limited so that a busy writer can't keep this one going for ever; the last
  // chain written stands, and the call succeeds.
  return {};
}

// Writes the next generation and lists it in the chain, then returns the manifest's path. The
// folder is made when it doesn't exist, and the number follows the highest one in it.
io::Result<io::Path> write_generation(io::Io& io, const io::Path& dest, hash::Algorithm algorithm,
                                      const MhlFiles& files, const MhlCreator& creator, std::int64_t now_s,
                                      std::string_view owner) {
  const io::Path folder = dest / std::string(kFolder);
  if (auto r = io::no_link_below(io, dest, kFolder); !r) return std::unexpected(r.error());
  if (auto r = io.create_dir_all(folder); !r) return std::unexpected(r.error());
  auto names = io.list_dir(folder);
  if (!names) return std::unexpected(names.error());
  std::uint64_t generation = next_generation(*names);
  // The manifest is written as it is made, never held whole: on a card of many files it is tens
  // of megabytes. It gets its name with a rename that never replaces: another writer that took
  // the same number keeps its manifest, and this one takes the next number.
  auto make = [&](const std::function<void(std::string_view)>& sink) { manifest_streamed(algorithm, files, creator, now_s, sink); };
  for (int attempt = 0;; ++attempt) {
    const std::string name = manifest_name(generation, dest, now_s);
    const io::Path manifest_path = folder / name;
    auto c4 = write_new_manifest(io, manifest_path, owner, make);
    if (!c4) {
      // Only a taken name is worth another number; any other error, or too many tries, goes back
      // to the caller. The manifest is made again for each try, and its text doesn't hold the
      // number, so it comes out the same.
      if (c4.error().kind == io::ErrorKind::already_exists && attempt < kMaxNumberTries) {
        ++generation;
        continue;
      }
      return std::unexpected(c4.error());
    }
    // The chain takes in this manifest and any other the folder holds that it lacks.
    if (auto r = update_chain(io, dest, name, *c4); !r) return std::unexpected(r.error());
    // Reached only once the chain is written. If that failed, the manifest stays in the folder,
    // and a later update of the chain takes it in.
    return manifest_path;
  }
}


// Copies the card's manifests and chain to the destination, so that the next generation there
// continues the card's numbering. Returns the names it dealt with. It stops at the first error and
// leaves what it has copied, and a repeated call skips those names.
io::Result<std::vector<std::string>> continue_history(io::Io& io, const io::Path& card_root, const io::Path& dest,
                                                      std::string_view owner) {
  const io::Path from = card_root / std::string(kFolder);
  const io::Path to = dest / std::string(kFolder);
  auto card_names = io.list_dir(from);
  if (!card_names) return std::unexpected(card_names.error());
  std::vector<std::string> copied;
  // Without a history on the card nothing is created on the destination.
  if (card_names->empty()) return copied;
  if (auto r = io::no_link_below(io, dest, kFolder); !r) return std::unexpected(r.error());
  if (auto r = io.create_dir_all(to); !r) return std::unexpected(r.error());
  auto dest_names = io.list_dir(to);
  if (!dest_names) return std::unexpected(dest_names.error());
  const std::set<std::string> there(dest_names->begin(), dest_names->end());
  std::vector<std::string> wanted;
  for (const auto& n : *card_names) {
    // Other files in the card's folder aren't carried over.
    if (mhl_read::sequence_of(n) || n == kChainFile) wanted.push_back(n);
  }
  // Digits sort before letters, so numbered manifests go first and the chain file last. A copy
  // that breaks off then leaves no chain that names manifests which haven't arrived.
  std::sort(wanted.begin(), wanted.end());
  for (const auto& n : wanted) {
    // A file that the destination already has is kept, without comparing it to the card's.
    if (there.contains(n)) continue;
    auto bytes = io.read_small(from / n);
    if (!bytes) return std::unexpected(bytes.error());
    // The same limits as the reader's, so nothing is copied that it would later refuse for its
    // size.
    if (bytes->size() > (n == kChainFile ? mhl_read::kMaxChainBytes : mhl_read::kMaxManifestBytes)) {
      return std::unexpected(io::Error::make(io::ErrorKind::invalid_input, fmt::format("{} is too large", n)));
    }
    // A name that turned up between the listing and the rename isn't an error; the file already
    // there stays as it is.
    if (auto r = write_new(io, to / n, *bytes, owner); !r && r.error().kind != io::ErrorKind::already_exists) {
      return std::unexpected(r.error());
    }
    copied.push_back(n);
  }
  return copied;
}

// Removes the part files that an interrupted run of this owner left in the folder. Those of other
// owners have another tag and stay, since their writers may still be at work. A part that can't be
// removed is passed over, and only a failed listing is reported.
io::Status clear_parts(io::Io& io, const io::Path& dest, std::string_view owner) {
  const io::Path folder = dest / std::string(kFolder);
  auto names = io.list_dir(folder);
  if (!names) return std::unexpected(names.error());
  const std::string tag = part_tag(owner);
  for (const auto& n : *names) {
    if (n.ends_with(tag)) (void)io.remove_file(folder / n);
  }
  return {};
}

}  // namespace quenwick_offload::mhl_write
