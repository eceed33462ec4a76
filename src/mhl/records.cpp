/*
 * Finds MHL checksum lists around the given targets and reports what they say about files, with a
 * check of whether those files are still there. find_records() gathers pairs of list and base
 * folder, from a walk below each target and from "ascmhl" folders up to two levels above it.
 * read_list() then cuts a list into entries by plain string search, resolves their paths and looks
 * at the files. Records are keyed by path, so the order in which lists are read decides which one
 * is kept. Folders and lists that can't be read give fewer records, not an error.
 */
#include "mhl/records.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "lib/utf8.hpp"
#include "quenwick_base/ascii.hpp"

namespace quenwick_lib::mhl {

namespace fs = std::filesystem;

namespace {

// The checksum elements, in the order an entry's algorithm is chosen.
constexpr std::array<std::string_view, 12> kAlgorithms = {"xxh64",    "xxh3",       "xxh128",   "c4",
                                                          "md5",      "sha1",       "xxhash64be", "xxhash64",
                                                          "xxhash",   "sha256",     "null",     "crc32"};

// Case doesn't matter, so "A001.MHL" counts. A file named just ".mhl" doesn't: std::filesystem
// sees a name without an extension there.
bool has_mhl_extension(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext.size() != 4) return false;
  return quenwick_base::ascii_lower(ext) == ".mhl";
}

// Names that aren't UTF-8 come from nothing this program wrote and can't be shown: skipped.
bool takeable_name(const fs::path& name) {
  // The leading-dot test also keeps walk() out of hidden folders.
  const std::string& s = name.native();
  return !s.empty() && s.front() != '.' && valid_utf8(s);
}

// The .mhl entries of an "ascmhl" folder, with `base` as their base folder.
void take_lists(const fs::path& ascmhl, const fs::path& base, std::vector<Candidate>& out) {
  std::error_code ec;
  fs::directory_iterator it(ascmhl, ec);
  // An ancestor without an "ascmhl" folder ends here too, so callers needn't check that it exists.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    const fs::path name = p.filename();
    if (!valid_utf8(name.native()) || !has_mhl_extension(name)) continue;
    out.emplace_back(p, base);
  }
}

// True when `p` is `root` or lies inside it, compared component by component after removing
// "." and "..".
bool lies_under(const fs::path& p, const fs::path& root) {
  // The comparison is by name alone and follows no links. With root "/a/b", "/a/b/c" is inside,
  // but "/a/bc" is not, as "bc" differs from "b"; a plain prefix test would take both.
  const fs::path a = p.lexically_normal();
  fs::path b = root.lexically_normal();
  // "/a/b/" normalizes with an empty last part, dropped here; "/" has no file name either but must
  // stay whole.
  if (!b.has_filename() && b != b.root_path()) b = b.parent_path();
  auto ia = a.begin();
  for (auto ib = b.begin(); ib != b.end(); ++ib, ++ia) {
    if (ib->empty()) continue;  // the trailing empty part of "dir/"
    if (ia == a.end() || *ia != *ib) return false;
  }
  return true;
}

// One leading "+" is allowed; anything else that isn't a digit, or a value above 64 bits, gives
// none.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `n` can't wrap. With n = 1844674407370955161, a last digit of
    // 5 gives exactly UINT64_MAX and passes, while 6 lowers the limit to 1844674407370955160 and
    // is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The "<hash>" blocks of a list, each from its opener up to its closer. Each opener is searched
// for once per place it can start, so a list of many entries of one spelling stays linear.
std::vector<std::string_view> hash_blocks(std::string_view text) {
  // The returned views point into `text`, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  // Two full openers are sought because a bare "<hash" would also hit "<hashlist" and "<hashdate".
  std::size_t plain = text.find("<hash>");
  std::size_t spaced = text.find("<hash ");
  while (true) {
    // A position still ahead of `from` is reused, and npos is never below `from`, so a spelling
    // that has run out isn't searched for again.
    if (plain != std::string_view::npos && plain < from) plain = text.find("<hash>", from);
    if (spaced != std::string_view::npos && spaced < from) spaced = text.find("<hash ", from);
    // npos is the largest value, so the minimum picks whichever opener remains.
    const std::size_t open = std::min(plain, spaced);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("</hash>", open);
    // A block that never closes ends the scan; blocks already found are kept.
    if (close == std::string_view::npos) break;
    out.push_back(text.substr(open, close - open));
    from = close + 7;
  }
  return out;
}

std::optional<std::string> read_whole(const fs::path& p) {
  std::error_code ec;
  // Only a regular file: a FIFO or device named ".mhl" would block or never end.
  if (!fs::is_regular_file(fs::status(p, ec)) || ec) return std::nullopt;
  // The size is checked before reading, so an oversized file is never loaded.
  const auto size = fs::file_size(p, ec);
  if (ec || size > kMaxListBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !valid_utf8(text)) return std::nullopt;
  return text;
}

// One listed entry before its path is checked and looked at.
struct Entry {
  std::string path;
  // None when the list gives no size or one that decimal() refuses; the entry is kept either way.
  std::optional<std::uint64_t> size;
  std::string algorithm;
  std::string hash;
  std::optional<std::string> hashed_at;
};

// A date on the checksum element itself comes first; the block's own "hashdate" element is the
// fallback.
std::optional<std::string> hashed_at(std::string_view block, std::string_view algorithm) {
  if (auto a = attr(block, algorithm, "hashdate")) return a;
  return tag_text(block, "hashdate");
}

// Every entry of a list, one "<hash>" block at a time: version 2 names the file in "path" with
// a "size" attribute, the older format in "file" and "size" elements. Other tools' lists are read
// entry by entry, so one entry that can't be read (no path, no known checksum, a malformed
// element) leaves out only itself, never the whole list; the checksum stays as written.
std::vector<Entry> entries(std::string_view text, bool v2) {
  std::vector<Entry> out;
  for (auto block : hash_blocks(text)) {
    auto file = tag_text(block, v2 ? "path" : "file");
    if (!file) continue;
    Entry e;
    e.path = unescape(*file);
    const auto size = v2 ? attr(block, "path", "size") : tag_text(block, "size");
    if (size) e.size = decimal(*size);
    // The first name in kAlgorithms that the block holds wins: with both "md5" and "xxh64"
    // present, the entry carries "xxh64", whatever their order in the list.
    for (auto name : kAlgorithms) {
      if (auto h = tag_text(block, name)) {
        e.algorithm = std::string(name);
        e.hash = std::move(*h);
        e.hashed_at = hashed_at(block, name);
        break;
      }
    }
    if (e.algorithm.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// The namespace is enough by itself; otherwise the version's first character decides, so "2.0" is
// version 2 and "1.1" is not.
bool is_v2(std::string_view text) {
  if (text.find("urn:ASC:MHL:v2") != std::string_view::npos) return true;
  const auto version = attr(text, "hashlist", "version");
  return version && !version->empty() && version->front() == '2';
}

std::string tool_of(std::string_view text) {
  const auto creator = tag_text(text, "creatorinfo");
  if (!creator) return "";
  const auto tool = tag_text(*creator, "tool");
  if (!tool) return "";
  // Without a version this ends in a space, which the trim below removes.
  const std::string joined = *tool + " " + attr(*creator, "tool", "version").value_or("");
  return std::string(quenwick_base::trim(unescape(joined)));
}

// Where an entry's path names a file, or none when it must not be looked at.
std::optional<fs::path> resolve(std::string_view listed, const fs::path& base, const std::vector<fs::path>& roots) {
  // An embedded NUL would cut the path short once it reaches the system.
  if (listed.empty() || listed.find('\0') != std::string_view::npos) return std::nullopt;
  std::size_t from = 0;
  while (from <= listed.size()) {
    // Both slashes separate here, so "a\..\b" is refused as well as "a/../b". Whole pieces are
    // compared, so a name like "a..b" passes.
    const std::size_t cut = listed.find_first_of("/\\", from);
    const auto piece = listed.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from);
    if (piece == "..") return std::nullopt;
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  const fs::path p{std::string(listed)};
  // An absolute path counts when it lies in the list's base or in one of the targets. A relative
  // one is joined to the base: "clips/a.mov" under "/card" becomes "/card/clips/a.mov".
  if (p.is_absolute()) {
    if (lies_under(p, base)) return p;
    for (const auto& r : roots) {
      if (lies_under(p, r)) return p;
    }
    return std::nullopt;
  }
  const fs::path joined = base / p;
  if (!lies_under(joined, base)) return std::nullopt;
  return joined;
}

}  // namespace

// Returns the trimmed text between the element's opener and the next matching closer, with
// entities left for unescape().
std::optional<std::string> tag_text(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name);
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t after = at + open.size();
  if (after >= text.size()) return std::nullopt;
  const char next = text[after];
  // The name must end here, or asking for "xxhash" would match "<xxhash64>", where the next
  // character is "6".
  if (next != '\t' && next != '\n' && next != '\r' && next != ' ' && next != '/' && next != '>') return std::nullopt;
  const std::size_t gt = text.find('>', after);
  if (gt == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find("</" + std::string(name) + ">", gt + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(quenwick_base::trim(text.substr(gt + 1, close - gt - 1)));
}

std::optional<std::string> attr(std::string_view text, std::string_view element, std::string_view name) {
  const std::size_t at = text.find("<" + std::string(element));
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t gt = text.find('>', at);
  if (gt == std::string_view::npos) return std::nullopt;
  // Stops at the end of the opening tag, so an attribute of a later element isn't taken for this
  // one's.
  const std::string_view tag = text.substr(at, gt - at);
  const std::string key = std::string(name) + "=\"";
  const std::size_t k = tag.find(key);
  if (k == std::string_view::npos) return std::nullopt;
  const std::size_t start = k + key.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(start, end - start));
}

std::string unescape(std::string_view text) {
  // "&amp;" comes last so that nothing is decoded twice: "&amp;lt;" becomes "&lt;" and stays that,
  // where an earlier turn would lead on to "<".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities = {
      {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}};
  std::string s(text);
  for (const auto& [entity, c] : kEntities) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(entity, from)) != std::string::npos; from = at + entity.size()) {
      out.append(s, from, at - from).append(c);
    }
    out.append(s, from);
    s = std::move(out);
  }
  return s;
}

// `depth` is how many more levels may be entered and must start at 0 or above; 0 still lists this
// folder and its "ascmhl". Linked folders are followed, so this limit also ends a link that points
// back up.
void walk(const fs::path& folder, int depth, std::vector<Candidate>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    const fs::path name = p.filename();
    if (!takeable_name(name)) continue;
    // A separate error code lets one unreadable entry be skipped without ending the listing.
    std::error_code sec;
    const bool dir = fs::is_directory(fs::status(p, sec));
    if (sec) continue;
    if (dir && name == "ascmhl") {
      // Paths in these lists are relative to the folder holding "ascmhl", hence `folder` as the
      // base, not `p`.
      take_lists(p, folder, out);
    } else if (dir) {
      if (depth != 0) walk(p, depth - 1, out);
    } else if (has_mhl_extension(name)) {
      out.emplace_back(p, folder);
    }
  }
}

std::vector<OffloadRecord> read_list(const fs::path& mhl_file, const fs::path& base, const std::vector<fs::path>& roots) {
  std::vector<OffloadRecord> out;
  const auto text = read_whole(mhl_file);
  if (!text) return out;
  const std::string tool = tool_of(*text);
  const std::string mhl_text = lossy_utf8(mhl_file.native());
  for (auto& e : entries(*text, is_v2(*text))) {
    const auto p = resolve(e.path, base, roots);
    if (!p) continue;
    OffloadRecord r{lossy_utf8(p->native()), e.size, std::move(e.algorithm), std::move(e.hash), std::move(e.hashed_at),
                    tool, mhl_text};
    std::error_code ec;
    const auto st = fs::status(*p, ec);
    // A missing file still gives a record, marked as not existing.
    r.exists = !ec && fs::is_regular_file(st);
    // Sizes are compared only when there is a file and a listed size. The checksum is passed on,
    // not recomputed.
    if (r.exists && r.size) {
      const auto size = fs::file_size(*p, ec);
      r.size_matches = !ec && size == *r.size;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<OffloadRecord> find_records(const std::vector<fs::path>& targets) {
  std::vector<Candidate> candidates;
  for (const auto& target : targets) {
    // A target that is a file yields nothing here, but its ancestors are still searched below.
    walk(target, kDepth, candidates);
    fs::path ancestor = target.lexically_normal();
    // Without this, the first parent of "/v/card/" would be "/v/card" itself and use up one of the
    // two levels.
    if (!ancestor.has_filename()) ancestor = ancestor.parent_path();
    for (int up = 0; up < 2; ++up) {
      const fs::path parent = ancestor.parent_path();
      // The root is its own parent, so the climb ends there.
      if (parent == ancestor) break;
      ancestor = parent;
      take_lists(ancestor / "ascmhl", ancestor, candidates);
    }
  }
  // Overlapping targets find the same list more than once. Sorting puts equal pairs side by side,
  // as std::unique needs, and makes the reading order independent of directory order.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  std::map<std::string, OffloadRecord> by_path;
  for (const auto& [file, base] : candidates) {
    for (auto& r : read_list(file, base, targets)) {
      std::string key = r.path;
      // When a path is listed again, in the same list or a later one, the last record read
      // replaces the earlier one.
      by_path.insert_or_assign(std::move(key), std::move(r));
    }
  }
  std::vector<OffloadRecord> out;
  out.reserve(by_path.size());
  // The map hands the records over sorted by path.
  for (auto& [_, r] : by_path) out.push_back(std::move(r));
  return out;
}

}  // namespace quenwick_lib::mhl
