/*
 * Decides whether a tag name may go to ExifTool and whether a reported key belongs to a name. The
 * short `tag_name_refusal` judges the form alone; the longer one runs it first and then looks the
 * parts up in a `TagVocabulary`, which `exiftool_vocabulary` obtains by running ExifTool and
 * parsing its lists. `parts_of` does the splitting for both checks and for `key_names_tag`.
 * Vocabulary entries are stored in lower case, so each lookup has to lower its word first.
 */
#include "lib/tag_names.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "lib/exiftool.hpp"
#include "quenwick_base/ascii.hpp"

namespace quenwick_lib {

namespace {

// Compares ranges instead of using the C library's test, so the locale has no say and the bytes of
// non-ASCII letters are refused.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Plain names (lower case) that ExifTool turns into file-system work, whole-file wipes or
// reads of another file: renaming, moving, linking, chmod and chown, every tag at once, a GPS
// track opened by name (and the two settings that go with it); and the option names that take
// "=FILE" and import another file's tags.
constexpr std::array<std::string_view, 16> kRefusedPlainNames = {
    "",           "all",         "filename", "directory", "hardlink", "symlink", "testname", "filepermissions",
    "fileuserid", "filegroupid", "geotag",   "geosync",   "geotime",  "j",       "json",     "csv"};

// The groups of a name (each part before a ":") and its tag without a list operator or "*".
struct NameParts {
  // Views into the name that was split, valid only as long as that text lives.
  std::vector<std::string_view> groups;
  std::string_view tag;
};

// "XMP-dc:Subject+" gives the group "XMP-dc" and the tag "Subject". Groups are cut off first, so
// the "-" inside a group name is never taken for a list operator.
NameParts parts_of(std::string_view name) {
  NameParts p;
  for (auto colon = name.find(':'); colon != std::string_view::npos; colon = name.find(':')) {
    p.groups.push_back(name.substr(0, colon));
    name.remove_prefix(colon + 1);
  }
  if (name.ends_with('+') || name.ends_with('-')) name.remove_suffix(1);
  while (name.ends_with('*')) name.remove_suffix(1);
  p.tag = name;
  return p;
}

bool same_letters(std::string_view a, std::string_view b) { return quenwick_base::ascii_lower(a) == quenwick_base::ascii_lower(b); }

}  // namespace

TagVocabulary TagVocabulary::from_lists(std::string_view lists) {
  TagVocabulary v;
  // The set that the current heading selects. Words before the first heading, or under an unknown
  // one, have no set and are skipped.
  std::unordered_set<std::string>* into = nullptr;
  while (!lists.empty()) {
    auto nl = lists.find('\n');
    std::string_view line = lists.substr(0, nl);
    lists.remove_prefix(nl == std::string_view::npos ? lists.size() : nl + 1);
    // Headings start in the first column and listed names are indented, which is what tells them
    // apart.
    if (!line.empty() && line.front() != ' ') {
      // A heading: "Writable tags:" or "Groups in family N:".
      into = line.starts_with("Writable tags") ? &v.tags : line.starts_with("Groups in family") ? &v.groups : nullptr;
      continue;
    }
    if (!into) continue;
    while (!line.empty()) {
      auto start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      auto end = line.find_first_of(" \t\r");
      // Under "Writable tags:", the line "  Artist ISO" adds "artist" and "iso".
      into->insert(quenwick_base::ascii_lower(line.substr(0, end)));
      line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
  }
  return v;
}

// "-execute" separates the four commands within one run. Their order doesn't matter to
// `from_lists`, as each list brings its own heading.
const std::vector<std::string>& tag_vocabulary_args() {
  static const std::vector<std::string> args{"-listw", "-execute", "-listg0", "-execute", "-listg1", "-execute", "-listg2"};
  return args;
}

std::expected<const TagVocabulary*, std::string> exiftool_vocabulary() {
  static std::mutex mu;
  static std::optional<TagVocabulary> known;
  // Held while ExifTool runs, so callers that arrive meanwhile wait and share the answer instead
  // of starting a second run.
  std::lock_guard lock(mu);
  if (!known) {
    auto listed = run_et(tag_vocabulary_args());
    if (!listed) return std::unexpected(listed.error());
    TagVocabulary v = TagVocabulary::from_lists(listed->stdout_);
    // An empty set would refuse each name from then on, so such an answer is reported and not
    // kept.
    if (v.tags.empty() || v.groups.empty())
      return std::unexpected(fmt::format("ExifTool didn't list the tags it writes: {}", listed->stderr_));
    known = std::move(v);
  }
  // The pointer stays valid after the lock is released, because `known` isn't changed again once
  // it's filled.
  return &*known;
}

std::optional<std::string> tag_name_refusal(std::string_view name) {
  auto refuse = [&] { return fmt::format("Not a tag name: {}", name); };
  if (name.empty() || !ascii_alnum(name.front())) return refuse();
  for (char c : name)
    if (!ascii_alnum(c) && c != '*' && c != '+' && c != '-' && c != ':' && c != '_') return refuse();
  auto colon = name.rfind(':');
  std::string_view plain = colon == std::string_view::npos ? name : name.substr(colon + 1);
  while (!plain.empty() && (plain.back() == '*' || plain.back() == '+' || plain.back() == '-')) plain.remove_suffix(1);
  // All trailing operators and stars are gone by now, so "All+*" is caught as "all", and
  // "XMP-dc:*" is left with the empty text that the refused names include.
  std::string lower = quenwick_base::ascii_lower(plain);
  for (auto refused_name : kRefusedPlainNames)
    if (lower == refused_name) return refuse();
  // The group "File" holds the file system's own pseudo-tags, whatever their name.
  for (auto group : parts_of(name).groups)
    if (same_letters(group, "file")) return refuse();
  return std::nullopt;
}

std::optional<std::string> tag_name_refusal(std::string_view name, const TagVocabulary& known) {
  if (auto refusal = tag_name_refusal(name)) return refusal;
  const NameParts p = parts_of(name);
  // A "*" still in the tag stands inside the name, where it could match several tags, so it isn't
  // accepted.
  bool listed = p.tag.find('*') == std::string_view::npos && known.tags.contains(quenwick_base::ascii_lower(p.tag));
  // An empty group, as in "XMP::Creator", fails here too, since `from_lists` stores no empty word.
  for (auto group : p.groups) listed = listed && known.groups.contains(quenwick_base::ascii_lower(group));
  if (!listed) return fmt::format("Not a tag name: {}", name);
  return std::nullopt;
}

std::string_view plain_tag_name(std::string_view name) {
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  while (name.ends_with('*')) name.remove_suffix(1);
  return name;
}

bool key_names_tag(std::string_view key, std::string_view name) {
  const auto colon = key.rfind(':');
  // Keeps the last ":" so that `parts_of` counts each part as a group: "XMP:XMP-dc:Author:" gives
  // three, while without the colon "Author" would be taken for the tag.
  std::string_view key_groups = colon == std::string_view::npos ? std::string_view() : key.substr(0, colon + 1);
  if (!same_letters(key.substr(colon == std::string_view::npos ? 0 : colon + 1), plain_tag_name(name))) return false;
  // The order of the groups is ignored, and a name without groups matches the tag in whatever
  // group it was reported.
  for (auto group : parts_of(name).groups) {
    bool found = false;
    for (auto g : parts_of(key_groups).groups) found = found || same_letters(g, group);
    if (!found) return false;
  }
  return true;
}

}  // namespace quenwick_lib
