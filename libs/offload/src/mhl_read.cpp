/*
 * Reads the ASC MHL history in a folder: the chain file, then each manifest in the order of its
 * number, checked against the C4 id that the chain holds for it. Sizes, counts and paths are
 * bounded, since the files come from outside. One bad file doesn't end the reading: it becomes a
 * text in the history's problems, and the rest is still read. At the end an index from path to
 * newest record is built, which later lookups rely on.
 */
#include "quenwick_offload/mhl_read.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <set>

#include "quenwick_base/ascii.hpp"
#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/mhl_write.hpp"

namespace quenwick_offload::mhl_read {

namespace {

// The element's name without a namespace prefix.
std::string_view local(const pugi::xml_node& n) {
  // A null node has an empty name in pugixml, so this also works on the result of a failed lookup.
  std::string_view name = n.name();
  // "mhl:hash" becomes "hash"; a name without a colon is left as it is. The prefix isn't checked
  // against any namespace.
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// The first child element with this local name. When there is none it returns a null node, whose
// children, text and attributes are all empty, so lookups can be nested without a check at each
// level.
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
  for (auto c : n.children()) {
    if (c.type() == pugi::node_element && local(c) == name) return c;
  }
  return {};
}

// Without XML's white space (space, tab, line feed, carriage return) at either end.
std::string trimmed(std::string_view s) { return std::string(quenwick_base::trim(s, " \t\n\r")); }

// The element's text, or nothing when it is longer than any text this reader takes.
std::optional<std::string> text_of(const pugi::xml_node& n) {
  // The value of the first text child only; text after a nested element isn't seen. An element
  // that is missing gives an empty text, not nothing, so callers that need a value must test for
  // empty as well.
  std::string t = trimmed(n.child_value());
  if (t.size() > kMaxTextBytes) return std::nullopt;
  return t;
}

// Takes decimal digits and nothing else: no sign, no white space, no trailing characters. Twenty
// digits is the length of the largest 64-bit value, and a number of that length that is still too
// big is caught by the range error of from_chars.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty() || s.size() > 20) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::expected<pugi::xml_document, std::string> parse(std::string_view text) {
  // Entities beyond XML's own five and character references are never expanded; a document type
  // declaration (the only place to declare one) is refused outright.
  if (text.find("<!DOCTYPE") != std::string_view::npos) {
    return std::unexpected(std::string("a document type declaration isn't allowed"));
  }
  pugi::xml_document doc;
  // load_buffer parses its own copy, so the document doesn't depend on the caller's text
  // afterwards. The encoding is fixed to UTF-8 instead of being guessed from the first bytes.
  const auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return std::unexpected(fmt::format("not XML ({} at byte {})", parsed.description(), parsed.offset));
  return doc;
}

// Reads a file of the history: a regular file (never a link) within the limit.
std::expected<std::string, std::string> read_bounded(io::Io& io, const io::Path& file, std::uint64_t limit) {
  // The size is checked before reading, so that an oversized file is never loaded. The stat result
  // has two layers: an error, and a success that holds nothing when the file doesn't exist.
  auto st = io.stat(file);
  if (!st) return std::unexpected(st.error().text);
  if (!*st) return std::unexpected(std::string("it isn't there"));
  if ((*st)->kind != io::EntryKind::file) return std::unexpected(std::string("it is a link"));
  if ((*st)->size > limit) return std::unexpected(fmt::format("it is larger than {} bytes", limit));
  auto bytes = io.read_small(file);
  if (!bytes) return std::unexpected(bytes.error().text);
  // The file may have grown between the stat and the read, so the bytes that came back are
  // measured too.
  if (bytes->size() > limit) return std::unexpected(fmt::format("it is larger than {} bytes", limit));
  return std::string(io::as_text(*bytes));
}

}  // namespace

// The generation number at the front of a manifest's name, which also decides whether a name is a
// manifest at all. "0007_Card.mhl" gives 7, and so does "+7_Card.mhl"; the extension may be in
// either case. A number above 4294967295 is refused.
std::optional<std::uint64_t> sequence_of(std::string_view name) {
  if (name.size() < 5 || name.size() > 255) return std::nullopt;
  if (quenwick_base::ascii_lower(name.substr(name.size() - 4)) != ".mhl") return std::nullopt;
  const std::size_t underscore = name.find('_');
  // Without an underscore this takes the whole name with its extension, which then fails as a
  // number: "7.mhl" is no manifest.
  std::string_view digits = name.substr(0, underscore);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  auto n = number(digits);
  if (!n || *n > 0xFFFF'FFFFULL) return std::nullopt;
  return n;
}

// All or nothing: a single entry that can't be taken refuses the whole chain, because a partial
// chain would make listed manifests look unlisted.
std::expected<std::vector<ChainEntry>, std::string> parse_chain(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node root = doc->document_element();
  if (local(root) != "ascmhldirectory") return std::unexpected(std::string("it isn't an ASC MHL chain file"));
  std::vector<ChainEntry> out;
  for (auto h : root.children()) {
    if (h.type() != pugi::node_element || local(h) != "hashlist") continue;
    // Checked before the entry is added, so a chain of exactly the limit still reads.
    if (out.size() == kMaxGenerations) return std::unexpected(fmt::format("it lists more than {} generations", kMaxGenerations));
    ChainEntry e;
    auto seq = number(h.attribute("sequencenr").value());
    auto path = text_of(child(h, "path"));
    auto c4 = text_of(child(h, "c4"));
    // A missing path element reads as an empty text, hence the test for empty beside the one for
    // too long.
    if (!seq || !path || !c4 || path->empty()) return std::unexpected(std::string("an entry lacks its number, path or C4 id"));
    e.sequence = *seq;
    e.path = std::move(*path);
    e.c4 = std::move(*c4);
    out.push_back(std::move(e));
  }
  return out;
}

// Strict about what a file's record rests on and lenient about the rest. An unsafe path, a size
// that isn't a number or too many files refuse the manifest; a missing or overlong creator text
// becomes empty, and an overlong ignore pattern is dropped.
std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node root = doc->document_element();
  if (local(root) != "hashlist") return std::unexpected(std::string("it isn't an ASC MHL manifest"));
  Manifest m;
  const pugi::xml_node creator = child(root, "creatorinfo");
  m.creation_date = text_of(child(creator, "creationdate")).value_or("");
  m.hostname = text_of(child(creator, "hostname")).value_or("");
  const pugi::xml_node tool = child(creator, "tool");
  m.tool = text_of(tool).value_or("");
  m.tool_version = trimmed(tool.attribute("version").value()).substr(0, kMaxTextBytes);
  // When processinfo or ignore is missing, the null node has no children and the loop doesn't run.
  for (auto p : child(child(root, "processinfo"), "ignore").children()) {
    if (p.type() != pugi::node_element || local(p) != "pattern") continue;
    if (auto t = text_of(p); t && m.ignore.size() < kMaxGenerations) m.ignore.push_back(std::move(*t));
  }
  for (auto h : child(root, "hashes").children()) {
    if (h.type() != pugi::node_element || local(h) != "hash") continue;  // directory hashes are not files
    if (m.hashes.size() == kMaxHashes) return std::unexpected(fmt::format("it lists more than {} files", kMaxHashes));
    FileHash f;
    const pugi::xml_node path = child(h, "path");
    auto rel = text_of(path);
    // Paths are later joined to a folder, so one such as "../x" or "/x" refuses the whole manifest
    // instead of being skipped.
    if (!rel || !io::is_safe_rel(*rel)) {
      return std::unexpected(fmt::format("it lists a path that can't be taken: {}", rel.value_or("(too long)")));
    }
    f.path = std::move(*rel);
    // The size may be left out, and the record then has none; a size that is there must be a
    // number.
    if (auto size = path.attribute("size")) {
      auto n = number(size.value());
      if (!n) return std::unexpected(fmt::format("the size of {} isn't a number", f.path));
      f.size = *n;
    }
    if (auto date = path.attribute("lastmodificationdate")) f.modified = trimmed(date.value()).substr(0, kMaxTextBytes);
    // Each child element other than the path is taken for a digest, with its element name as the
    // algorithm, so unknown algorithms are kept too.
    for (auto d : h.children()) {
      if (d.type() != pugi::node_element || local(d) == "path") continue;
      auto value = text_of(d);
      if (!value) continue;
      // Hex digests are lowered so that they compare equal whichever case the writing tool used.
      std::string v = quenwick_base::ascii_lower(*value);
      if (local(d) == "c4") v = trimmed(d.child_value());  // C4 ids are case-sensitive base 58
      f.digests.push_back(Digest{std::string(local(d)), std::move(v), trimmed(d.attribute("action").value())});
    }
    m.hashes.push_back(std::move(f));
  }
  return m;
}

std::vector<std::string> History::unchained() const {
  std::vector<std::string> out;
  for (const auto& g : generations) {
    if (!g.in_chain) out.push_back(g.file);
  }
  return out;
}

// Null when no generation lists the path. The pointer leads into this history's generations, so it
// is good only as long as they are neither changed nor destroyed.
const FileHash* History::latest(std::string_view path) const {
  const auto at = recorded.find(path);
  if (at == recorded.end()) return nullptr;
  return &generations[at->second.first].manifest.hashes[at->second.second];
}

// Must run again after a change to the generations, since the index holds positions in them. A
// path at entry 3 of generation 0 and at entry 0 of generation 1 ends up as {1, 0}.
void History::index_latest() {
  recorded.clear();
  // Later generations, and later entries of one, replace earlier ones: the newest record wins.
  for (std::size_t g = 0; g < generations.size(); ++g) {
    const auto& hashes = generations[g].manifest.hashes;
    for (std::size_t h = 0; h < hashes.size(); ++h) recorded.insert_or_assign(hashes[h].path, std::pair{g, h});
  }
}

// Never fails as a whole: whatever goes wrong is told in the problems, next to what could be read.
History read_history(io::Io& io, const io::Path& root) {
  History out;
  const io::Path folder = root / std::string(mhl_write::kFolder);
  auto names = io.list_dir(folder);
  if (!names) {
    out.problems.push_back(fmt::format("The ASC MHL folder {} couldn't be read: {}", io::display(folder), names.error().text));
    return out;
  }
  if (names->empty()) return out;

  const bool has_chain = std::find(names->begin(), names->end(), mhl_write::kChainFile) != names->end();
  // A folder without a chain file isn't a problem in itself; its manifests are read and count as
  // not in the chain.
  if (has_chain) {
    auto text = read_bounded(io, folder / std::string(mhl_write::kChainFile), kMaxChainBytes);
    auto chain = text ? parse_chain(*text) : std::unexpected(text.error());
    if (chain) {
      out.chain = std::move(*chain);
    } else {
      out.problems.push_back(fmt::format("The ASC MHL chain file in {} couldn't be read: {}", io::display(folder), chain.error()));
    }
  }

  std::vector<std::pair<std::uint64_t, std::string>> manifests;
  for (const auto& n : *names) {
    if (auto seq = sequence_of(n)) manifests.emplace_back(*seq, n);
  }
  // By number, then by name. The index lets the later generation win, so this order decides which
  // record is the newest.
  std::sort(manifests.begin(), manifests.end());
  if (manifests.size() > kMaxGenerations) manifests.resize(kMaxGenerations);
  // Looked up by name, never searched, so that a long history stays linear to read.
  std::map<std::string_view, const ChainEntry*> chained;
  // The map holds views and pointers into the chain, which must not change until the loop below is
  // done. Of two entries with the same path, emplace keeps the first.
  for (const auto& e : out.chain) chained.emplace(e.path, &e);
  // Filled before any manifest is read, so one that is there but can't be read is reported once,
  // and not as missing too.
  std::set<std::string_view> present;
  for (const auto& m : manifests) present.insert(m.second);
  for (const auto& [seq, name] : manifests) {
    Generation g;
    g.sequence = seq;
    g.file = name;
    auto text = read_bounded(io, folder / name, kMaxManifestBytes);
    if (!text) {
      out.problems.push_back(fmt::format("The ASC MHL generation {} couldn't be read: {}", name, text.error()));
      continue;
    }
    const auto entry = chained.find(name);
    g.in_chain = entry != chained.end();
    // The entry is looked at only when there is one. The id is computed over the bytes just read,
    // the same ones that are parsed below.
    g.c4_matches = g.in_chain && entry->second->c4 == hash::c4_id(*text);
    // A changed manifest is reported but still parsed and kept, with c4_matches false, so the
    // caller can decide what it is worth.
    if (g.in_chain && !g.c4_matches) {
      out.problems.push_back(fmt::format("The ASC MHL generation {} was changed after it was recorded in the chain.", name));
    }
    auto manifest = parse_manifest(*text);
    if (!manifest) {
      out.problems.push_back(fmt::format("The ASC MHL generation {} couldn't be read: {}", name, manifest.error()));
      continue;
    }
    g.manifest = std::move(*manifest);
    out.generations.push_back(std::move(g));
  }
  // The other direction: manifests that the chain names but the folder lacks.
  for (const auto& e : out.chain) {
    if (!present.contains(e.path)) {
      out.problems.push_back(fmt::format("The ASC MHL generation {} that the chain lists is missing.", e.path));
    }
  }
  out.index_latest();
  return out;
}

}  // namespace quenwick_offload::mhl_read
