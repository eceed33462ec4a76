/*
 * Creates and fills XMP sidecars beside RAW stills by running ExifTool. One entry point makes
 * missing sidecars and gives undated ones a capture time; the other copies the RAW file's metadata
 * into the sidecar and merges the keywords of both. Each reads what is there in one run, builds an
 * argument list per file and hands the lists to run_et_per_file. Answers are matched to files by
 * their SourceFile text, so a path must be looked up exactly as it was passed. Files that can't be
 * named to ExifTool are set aside and added to the failures afterwards, so they don't stop the
 * rest.
 */
#include "lib/still_sidecars.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "lib/json_values.hpp"
#include "lib/metadata_write.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace {

// stat follows links: a link to a regular file counts as one, a link to nothing does not.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why no sidecar may be made at `sidecar`, which isn't a file: something else is there (a link
// to nothing, which ExifTool would write through to wherever it points; a folder; a pipe).
// Nothing when nothing is there.
std::optional<std::string> blocked_sidecar(const std::string& sidecar) {
  struct stat st {};
  // lstat looks at the link itself, so it finds a link to nothing on which the stat in
  // regular_file failed.
  if (::lstat(sidecar.c_str(), &st) != 0) return std::nullopt;
  return fmt::format("{} is already there but isn't a file (a link to nothing, a folder or a pipe), so no sidecar was made "
                     "there.",
                     sidecar);
}

// ExifTool's JSON answer of a reading run: nothing for an empty answer, else its array.
std::expected<Json, std::string> read_answer(const RunResult& r) {
  if (platform::trim_white_space(r.stdout_).empty()) return Json::array();
  auto doc = quenwick_json::parse(r.stdout_);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return std::unexpected(quenwick_json::invalid_type(*doc, "a sequence"));
  return std::move(*doc);
}

// A path cut as ExifTool cuts it for "%d" (folder with its "/"), "%f" (name) and "%e".
struct NameParts {
  std::string folder, name, ext;  // ext with its "."
};
// "/a/b.c.CR2" gives "/a/", "b.c" and ".CR2". A path without "/" has an empty folder, and a name
// without "." an empty ext.
NameParts name_parts(const std::string& path) {
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = file.rfind('.');
  if (dot == std::string::npos) return {folder, file, ""};
  return {folder, file.substr(0, dot), file.substr(dot)};
}

// An empty value is dropped, since "-TAG=" with nothing after it tells ExifTool to delete the tag.
void add_value(std::vector<std::string>& args, std::string_view tag, const std::string& value) {
  std::string v = clean_value(value);
  if (!v.empty()) args.push_back(std::string(tag) + v);
}

}  // namespace

// Gives the spelling of `path` to use in a run over `processed`. A path that et_name_token doesn't
// flag goes through as it is. A flagged one can still be written as "%d%f" plus its extension,
// because ExifTool fills those in from the processed file: for "/a/x%d.xmp" beside "/a/x%d.CR2"
// that would be "%d%f.xmp".
std::expected<std::string, std::string> et_name(const std::string& path, const std::string& processed, bool output) {
  auto refuse = [&] {
    return std::unexpected(fmt::format("ExifTool would read the name {} as a pattern (it holds \"%\"), so Quenwick can't hand it over.", path));
  };
  if (output && et_copy_token(path)) return refuse();
  if (!et_name_token(path)) return path;
  NameParts p = name_parts(path), q = name_parts(processed);
  // The short form fits just when folder and name are the same. The extension is put in literally,
  // so a "%" there would be read as a pattern again.
  if (p.folder != q.folder || p.name != q.name || p.ext.find('%') != std::string::npos) return refuse();
  return "%d%f" + p.ext;
}

// ExifTool's JSON gives several keywords as an array but a single one as a bare value, so both
// become a list here.
std::vector<std::string> subject_list(const Json& value) {
  std::vector<std::string> out;
  auto keep = [&](const Json& v) {
    std::string text = vstr(v);
    // The trim just decides whether a keyword is kept; the stored text keeps its outer spaces.
    if (!platform::trim_white_space(text).empty()) out.push_back(std::move(text));
  };
  if (value.is_null()) return out;
  if (value.is_array()) {
    for (const auto& e : value) keep(e);
  } else {
    keep(value);
  }
  return out;
}

// An empty optional means there is nothing to do for this file, an inner error means it can't be
// named to ExifTool, and an EtItem is the file to process with its arguments. `dated` counts only
// together with `exists`.
std::optional<std::expected<EtItem, FileProblem>> sidecar_prepare_args_for(const std::string& raw, const std::string& sidecar,
                                                                           bool exists, bool dated,
                                                                           const std::optional<RawMeta>& meta) {
  if (exists && dated) return std::nullopt;
  constexpr std::string_view kDto = "-XMP-exif:DateTimeOriginal=";
  // A new sidecar is written from the RAW file as input, an existing one is itself the file being
  // changed. The names need to know which, as "%d" and "%f" follow the processed file.
  const std::string& processed = exists ? sidecar : raw;
  auto names = [&](const std::string& path, bool output) -> std::expected<std::string, FileProblem> {
    auto name = et_name(path, processed, output);
    if (!name) return std::unexpected(FileProblem{processed, name.error()});
    return *name;
  };
  if (!exists) {
    auto out = names(sidecar, true);
    if (!out) return std::unexpected(out.error());
    // With "-o" ExifTool writes its result to the new file and leaves the RAW file as it is.
    std::vector<std::string> args{"-o", *out};
    if (!meta) {
      auto from = names(raw, false);
      if (!from) return std::unexpected(from.error());
      // "-xmp:all" copies XMP tags and not the EXIF date, so the date gets its own copy; the tag
      // left of "<" is written from the one right of it.
      args.insert(args.end(), {"-tagsfromfile", *from, "-xmp:all", "-xmp-exif:DateTimeOriginal<exif:DateTimeOriginal"});
    } else {
      if (meta->captured) add_value(args, kDto, *meta->captured);
      add_value(args, "-XMP-tiff:Make=", meta->make);
      add_value(args, "-XMP-tiff:Model=", meta->model);
      add_value(args, "-XMP-aux:SerialNumber=", meta->serial);
      add_value(args, "-XMP-aux:Lens=", meta->lens);
    }
    return EtItem{raw, std::move(args)};
  }
  std::vector<std::string> args;
  if (!meta) {
    auto from = names(raw, false);
    if (!from) return std::unexpected(from.error());
    args = {"-tagsfromfile", *from, "-xmp-exif:DateTimeOriginal<exif:DateTimeOriginal"};
  } else if (meta->captured) {
    add_value(args, kDto, *meta->captured);
  }
  // This happens when the metadata holds no usable capture time: the existing sidecar is left
  // alone. The test must come before the next option is added, or the list would not be empty.
  if (args.empty()) return std::nullopt;
  // Without this option ExifTool keeps a copy of the old sidecar with "_original" added to its
  // name.
  args.push_back("-overwrite_original");
  return EtItem{sidecar, std::move(args)};
}

std::expected<SidecarsReady, std::string> ensure_still_sidecars(const std::vector<std::string>& paths) {
  struct Pair {
    std::string raw, sidecar;
    bool exists = false;
  };
  std::vector<Pair> pairs;
  std::vector<std::string> existing;
  for (const auto& p : paths) {
    // Paths that aren't regular files, or for which sidecar_for gives nothing, are passed over:
    // they show up neither among the sidecars nor among the failures.
    if (!regular_file(p)) continue;
    auto sidecar = sidecar_for(p);
    if (!sidecar) continue;
    bool exists = regular_file(*sidecar);
    if (exists) existing.push_back(*sidecar);
    pairs.push_back({p, *sidecar, exists});
  }

  std::set<std::string> dated;
  // One run reads the dates of all existing sidecars; with none there is nothing to ask.
  if (!existing.empty()) {
    std::vector<std::string> args{"-j", "-XMP-exif:DateTimeOriginal"};
    args.insert(args.end(), existing.begin(), existing.end());
    auto read = run_et(args);
    if (!read) return std::unexpected(read.error());
    auto answer = read_answer(*read);
    if (!answer) return std::unexpected(answer.error());
    for (const auto& e : *answer) {
      if (!e.is_object()) continue;
      auto dto = e.find("DateTimeOriginal");
      // A blank date counts as no date, so that sidecar stays out of `dated` and gets one below.
      if (dto == e.end() || platform::trim_white_space(vstr(*dto)).empty()) continue;
      if (auto source = e.find("SourceFile"); source != e.end()) dated.insert(vstr(*source));
    }
  }

  SidecarsReady ready;
  std::vector<EtItem> items;
  std::vector<FileProblem> unnamed;  // files ExifTool can't be given, or where no sidecar may go
  for (const auto& pair : pairs) {
    // Entered before the checks that can fail, so a file listed in `failed` still has its sidecar
    // path here.
    ready.sidecars[pair.raw] = pair.sidecar;
    if (!pair.exists)
      if (auto blocked = blocked_sidecar(pair.sidecar)) {
        unnamed.push_back({pair.raw, std::move(*blocked)});
        continue;
      }
    bool is_dated = pair.exists && dated.contains(pair.sidecar);
    std::optional<RawMeta> meta;
    // A dated sidecar needs no further work, so its RAW file's metadata is not read.
    if (!is_dated && needs_raw_meta(pair.raw)) {
      auto m = raw_meta(pair.raw);
      if (m) meta = std::move(*m);  // unreadable: copied from the file with "-tagsfromfile"
    }
    auto item = sidecar_prepare_args_for(pair.raw, pair.sidecar, pair.exists, is_dated, meta);
    if (!item) continue;
    if (*item) items.push_back(std::move(**item));
    else unnamed.push_back(std::move(item->error()));
  }
  if (!items.empty()) {
    auto r = run_et_per_file(items);
    if (!r) return std::unexpected(r.error());
    ready.failed = std::move(r->failed);
  }
  // Counted before the unnamed files join `failed`, as they were no part of the run: with 5 items,
  // 1 failure and 2 unnamed files, prepared is 4 and `failed` ends up with 3. The comparison keeps
  // the unsigned subtraction from wrapping around.
  ready.prepared = static_cast<std::uint32_t>(items.size() > ready.failed.size() ? items.size() - ready.failed.size() : 0);
  ready.failed.insert(ready.failed.end(), unnamed.begin(), unnamed.end());
  return ready;
}

std::expected<RunResult, std::string> write_still_sidecars(const std::vector<std::string>& paths) {
  std::vector<std::string> raws;
  for (const auto& p : paths)
    if (is_proprietary_raw(p) && !is_eip(p) && regular_file(p)) raws.push_back(p);
  // Having nothing to do is a success with a message, and ExifTool is not started.
  if (raws.empty()) return RunResult{true, 0, "No raw files that need a sidecar.", {}, {}};

  std::vector<std::string> args{"-j", "-XMP-dc:Subject"};
  for (const auto& raw : raws) {
    args.push_back(raw);
    // The sidecar is asked about in the same run as its RAW file, and left out while it doesn't
    // exist.
    if (std::string sidecar = still_sidecar_path(raw); regular_file(sidecar)) args.push_back(sidecar);
  }
  auto read = run_et(args);
  if (!read) return std::unexpected(read.error());
  auto answer = read_answer(*read);
  if (!answer) return std::unexpected(answer.error());
  std::map<std::string, std::vector<std::string>> keywords;
  for (const auto& e : *answer) {
    if (!e.is_object()) continue;
    auto source = e.find("SourceFile");
    auto subject = e.find("Subject");
    keywords[source == e.end() ? std::string() : vstr(*source)] = subject == e.end() ? std::vector<std::string>{} : subject_list(*subject);
  }

  std::vector<EtItem> items;
  std::vector<FileProblem> unnamed;  // sidecars whose RAW file ExifTool can't be given
  for (const auto& raw : raws) {
    std::string sidecar = still_sidecar_path(raw);
    // The sidecar is the processed file here and the RAW file the source, the reverse of making a
    // new sidecar with "-o".
    auto from = et_name(raw, sidecar, false);
    if (!from) {
      unnamed.push_back({sidecar, from.error()});
      continue;
    }
    // The sidecar's keywords keep their places; the RAW file's new ones follow.
    std::vector<std::string> merged = keywords.contains(sidecar) ? keywords[sidecar] : std::vector<std::string>{};
    // Keywords are compared exactly: a sidecar with a, b and a RAW file with b, c, c give a, b, c.
    if (auto it = keywords.find(raw); it != keywords.end())
      for (const auto& k : it->second)
        if (std::find(merged.begin(), merged.end(), k) == merged.end()) merged.push_back(k);
    // "--xmp-dc:subject" keeps the keywords out of the copy, because the merged list added below
    // sets them.
    std::vector<std::string> item_args{"-overwrite_original", "-tagsfromfile", *from, "-xmp:all", "--xmp-dc:subject",
                                       "-xmp-exif:gpslatitude<gpslatitude", "-xmp-exif:gpslongitude<gpslongitude",
                                       "-xmp-dc:title<xmp-photoshop:headline"};
    // Repeating the assignment for a list tag makes ExifTool write all the values as one list in
    // place of the old one.
    for (const auto& k : merged) add_value(item_args, "-XMP-dc:Subject=", k);
    items.push_back({sidecar, std::move(item_args)});
  }
  auto r = run_et_per_file(items);
  // An error of the whole run is returned as it is. Otherwise files that were set aside turn `ok`
  // off, even if each file in the run succeeded.
  if (r && !unnamed.empty()) {
    r->failed.insert(r->failed.end(), unnamed.begin(), unnamed.end());
    r->ok = false;
  }
  return r;
}

}  // namespace quenwick_lib
