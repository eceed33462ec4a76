/*
 * Turns metadata requests into ExifTool arguments such as "-Tag+=value" and runs them. A single
 * file goes through run_et; the two batch writers collect one EtItem per file and hand the list to
 * run_et_per_file. Files left with no arguments are not run but are added to the updated count
 * afterwards. The control-character and EIP refusals only return text and the writers don't call
 * them, so callers must do so first. write_tags checks tag names itself and, when asked to keep
 * existing values, reads the files before writing.
 */
#include "lib/metadata_write.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "lib/json_values.hpp"
#include "lib/utf8.hpp"
#include "lib/photo/vocab.hpp"
#include "platform/unicode.hpp"
#include "vedezad/frame_sequence.hpp"

namespace quenwick_json {

// The length is checked before the elements are read, so v[0] and v[1] exist. A lone ["Artist"]
// fails with "invalid length 1, expected a tag name and its value".
Decoded<quenwick_lib::TagPair> Codec<quenwick_lib::TagPair>::read(const Json& v) {
  if (!v.is_array()) return std::unexpected(DecodeError{{}, invalid_type(v, "a tag name and its value")});
  if (v.size() != 2)
    return std::unexpected(DecodeError{{}, fmt::format("invalid length {}, expected a tag name and its value", v.size())});
  auto name = Codec<std::string>::read(v[0]);
  if (!name) return std::unexpected(name.error());
  auto value = Codec<std::string>::read(v[1]);
  if (!value) return std::unexpected(value.error());
  return quenwick_lib::TagPair{std::move(*name), std::move(*value)};
}

}  // namespace quenwick_json

namespace quenwick_lib {

namespace {

// The value is cleaned before it is tested: XMP-dc:Subject, "+=" and " red\nfox " give
// "-XMP-dc:Subject+=red fox". A blank value must add nothing, since "-Tag=" with no value would
// delete the tag.
void add_assignment(std::vector<std::string>& args, std::string_view tag, std::string_view op, std::string_view value) {
  std::string v = clean_value(value);
  if (v.empty()) return;
  args.push_back(fmt::format("-{}{}{}", tag, op, v));
}

// Reports success without starting ExifTool; the caller supplies the count of files that needed no
// change.
RunResult nothing_to_write(std::uint32_t updated, std::string_view text) { return RunResult{true, updated, std::string(text), {}, {}}; }

// The existing-value table of `write_tags`: for each file as ExifTool names it, the keys of
// the tags that already have a value. No name of the page is handed over: every tag of the
// files is read, each key with all its groups, and the names are matched here.
std::expected<std::map<std::string, std::vector<std::string>>, std::string> existing_values(const std::vector<TagWrite>& items) {
  // Asks for JSON, with duplicate tags kept and the group families 0, 1 and 2 in each key, as in
  // "EXIF:IFD0:Camera:Make".
  std::vector<std::string> args{"-j", "-a", "-G0:1:2"};
  for (const auto& item : items) args.push_back(item.path);
  auto read = run_et(args);
  if (!read) return std::unexpected(read.error());

  std::map<std::string, std::vector<std::string>> table;
  // Blank output isn't JSON and would fail to parse. An empty table means no tag counts as
  // present, so all pairs get written.
  if (platform::trim_white_space(read->stdout_).empty()) return table;
  // ExifTool's own answer: a key it repeats is its business, not a fault of the answer.
  auto doc = quenwick_json::parse(read->stdout_, false);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return std::unexpected(quenwick_json::invalid_type(*doc, "a sequence"));
  for (const auto& element : *doc) {
    std::vector<std::string> present;
    std::string source;
    if (element.is_object()) {
      for (auto it = element.begin(); it != element.end(); ++it) {
        // SourceFile is the path ExifTool adds to each entry, not a tag of the file.
        if (it.key() == "SourceFile") continue;
        // A tag holding only white space counts as having no value, so keep_existing doesn't
        // protect it.
        if (!platform::trim_white_space(vstr(it.value())).empty()) present.push_back(it.key());
      }
      if (auto s = element.find("SourceFile"); s != element.end()) source = vstr(*s);
    }
    table[source] = std::move(present);
  }
  return table;
}

}  // namespace

// Breaks are replaced one for one and inner blanks aren't merged: "a\r\nb" becomes "a", two
// blanks, "b".
std::string clean_value(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return std::string(platform::trim_white_space(out));
}

std::optional<std::string> control_character_refusal(std::string_view value) {
  // Read as unsigned so that the bytes of non-ASCII UTF-8 text, 0x80 and up, don't turn negative
  // and pass for control characters.
  for (unsigned char c : value)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      return fmt::format("\"{}\" holds a control character, which a picture's metadata can't keep; nothing was written.",
                         readable_text(value));
  return std::nullopt;
}

std::optional<std::string> control_character_refusal(const MetaWrite& item) {
  // Pointers avoid copying the lists. The first offending text is the one reported, lists before
  // caption and headline.
  for (const auto* list : {&item.keywords, &item.remove, &item.people_add, &item.people_remove})
    for (const auto& v : *list)
      if (auto r = control_character_refusal(v)) return r;
  // The first dereference reaches the optional and tests whether it is set; only then is the text
  // inside read.
  for (const auto* text : {&item.caption, &item.headline})
    if (*text)
      if (auto r = control_character_refusal(**text)) return r;
  return std::nullopt;
}

// Covers the values only; names go through tag_name_refusal.
std::optional<std::string> control_character_refusal(const TagWrite& item) {
  for (const auto& pair : item.tags)
    if (auto r = control_character_refusal(pair.value)) return r;
  return std::nullopt;
}

std::string eip_refusal(std::string_view path) {
  return fmt::format("{} is a Capture One EIP package, which Quenwick never writes into. Its metadata goes to the .xmp beside it.",
                     path);
}

std::optional<std::string> refuse_eip(const std::vector<std::string>& paths) {
  for (const auto& p : paths)
    if (is_eip(p)) return eip_refusal(p);
  return std::nullopt;
}

std::vector<std::string> metadata_args(const std::vector<std::string>& keywords, const std::vector<std::string>& remove,
                                       const std::optional<std::string>& caption) {
  std::vector<std::string> args;
  for (const auto& k : remove) add_assignment(args, "XMP-dc:Subject", "-=", k);
  for (const auto& k : keywords) add_assignment(args, "XMP-dc:Subject", "+=", k);
  if (caption) add_assignment(args, "XMP-dc:Description", "=", *caption);
  return args;
}

std::vector<std::string> people_args(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  std::vector<std::string> args;
  // Builds the argument in a list of its own so that duplicates are compared after cleaning: "Ann"
  // and "Ann " give one removal.
  auto remove_once = [&](const std::string& name) {
    std::vector<std::string> one;
    add_assignment(one, "XMP-iptcExt:PersonInImage", "-=", name);
    if (!one.empty() && std::find(args.begin(), args.end(), one[0]) == args.end()) args.push_back(std::move(one[0]));
  };
  // Everyone named is removed first, so a name that is added comes out exactly once.
  for (const auto& name : remove) remove_once(name);
  // Adding Ann and Bo while removing Ann gives -=Ann, -=Bo, +=Ann, +=Bo.
  for (const auto& name : add) remove_once(name);
  for (const auto& name : add) add_assignment(args, "XMP-iptcExt:PersonInImage", "+=", name);
  return args;
}

std::vector<std::string> meta_write_args(const MetaWrite& item) {
  auto args = metadata_args(item.keywords, item.remove, item.caption);
  // The explicit unsigned gives both operands one type, which min needs. 200 is written as 5, and
  // a rating of 0 is written too, not treated as absent.
  if (item.rating) args.push_back(fmt::format("-XMP-xmp:Rating={}", std::min<unsigned>(*item.rating, 5)));
  auto people = people_args(item.people_add, item.people_remove);
  args.insert(args.end(), people.begin(), people.end());
  if (item.headline) {
    // Cleaned once and used for both tags, so Headline and Title can't drift apart; a blank
    // headline leaves both as they are.
    std::string headline = clean_value(*item.headline);
    if (!headline.empty()) {
      args.push_back("-XMP-photoshop:Headline=" + headline);
      args.push_back("-XMP-dc:Title=" + headline);
    }
  }
  return args;
}

std::expected<RunResult, std::string> write_metadata(const std::string& path, const std::vector<std::string>& keywords,
                                                     const std::vector<std::string>& remove,
                                                     const std::optional<std::string>& caption) {
  auto args = metadata_args(keywords, remove, caption);
  if (args.empty()) return nothing_to_write(1, "Nothing to write");
  // By default ExifTool keeps the old file as "_original"; this option turns that off, so it must
  // stay limited to sidecars.
  if (is_xmp(path)) args.push_back("-overwrite_original");
  args.push_back(path);
  return run_et(args);
}

std::expected<RunResult, std::string> write_metadata_batch(const std::vector<MetaWrite>& items) {
  std::vector<EtItem> run;
  // Counts items with no arguments. With three items of which one is empty, the run reports at
  // most 2 and the caller still sees 3.
  std::uint32_t dropped = 0;
  for (const auto& item : items) {
    auto args = meta_write_args(item);
    if (args.empty()) {
      ++dropped;
      continue;
    }
    run.push_back({item.path, std::move(args)});
  }
  auto r = run_et_per_file(run);
  if (r) r->updated += dropped;
  return r;
}

std::string metadata_file(const std::string& clip_path) {
  // With an error code, a path that can't be examined counts as no folder and is returned
  // unchanged instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_directory(clip_path, ec)) return clip_path;
  auto sequence = vedezad::frame_sequence(clip_path);
  if (!sequence || sequence->frames.empty()) return clip_path;
  return lossy_utf8(sequence->frames.front().string());
}

std::expected<RunResult, std::string> write_tags(const std::vector<TagWrite>& items, bool keep_existing, bool sidecars) {
  // The vocabulary is needed even for an empty request, and every name is checked before any file
  // is read or written.
  auto known = exiftool_vocabulary();
  if (!known) return std::unexpected(known.error());
  for (const auto& item : items)
    for (const auto& pair : item.tags)
      if (auto refusal = tag_name_refusal(pair.name, **known)) return std::unexpected(*refusal);

  std::map<std::string, std::vector<std::string>> existing;
  // No files, nothing to read: ExifTool given no file answers with its usage text, not JSON.
  if (keep_existing && !items.empty()) {
    auto table = existing_values(items);
    if (!table) return std::unexpected(table.error());
    existing = std::move(*table);
  }

  std::vector<EtItem> run;
  std::uint32_t dropped = 0;
  for (const auto& item : items) {
    const std::vector<std::string>* present = nullptr;
    // Looked up by the exact path text given to ExifTool. A file that isn't in the table, or has
    // no values, leaves present null and gets all its pairs.
    if (auto it = existing.find(item.path); it != existing.end() && !it->second.empty()) present = &it->second;
    std::vector<std::string> args;
    // The name carries the list operator and the format adds the "=": "Keywords+" with "fox"
    // becomes "-Keywords+=fox".
    for (const auto& pair : item.tags) {
      // List operators are never matched: an added keyword is always written.
      const bool list_operator = pair.name.ends_with('+') || pair.name.ends_with('-');
      if (present && !list_operator &&
          std::any_of(present->begin(), present->end(), [&](const std::string& key) { return key_names_tag(key, pair.name); }))
        continue;
      // An empty value is kept: "-Tag=" removes the tag from the file.
      args.push_back(fmt::format("-{}={}", pair.name, clean_value(pair.value)));
    }
    // Reached when the item has no tags or each of them was skipped because the file already has a
    // value.
    if (args.empty()) {
      ++dropped;
      continue;
    }
    // Only a sidecar is rewritten in place; a picture keeps its first "_original".
    if (sidecars && is_xmp(item.path)) args.push_back("-overwrite_original");
    run.push_back({item.path, std::move(args)});
  }
  // Here every item was dropped, so the item count is the updated count; an empty request reports
  // 0.
  if (run.empty()) return nothing_to_write(static_cast<std::uint32_t>(items.size()), "Nothing new to write.");
  auto r = run_et_per_file(run);
  if (r) r->updated += dropped;
  return r;
}

}  // namespace quenwick_lib
