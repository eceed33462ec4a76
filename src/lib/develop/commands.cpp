/*
 * Handlers here check their paths, then have JSON requests sent with develop_send inside the
 * runtime's `blocking`. Renders and thumbnails go into the develop folder under numbered names,
 * and older ones are found by name and removed. Exports go to a folder the page names, one request
 * per picture, and a single ExifTool run at the end copies metadata into those that were made.
 */
#include "lib/develop/commands.hpp"

#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/command_args.hpp"
#include "lib/develop/link.hpp"
#include "lib/exiftool.hpp"
#include "lib/feature_commands.hpp"
#include "lib/fnv1a.hpp"
#include "lib/paths.hpp"
#include "lib/runtime.hpp"
#include "lib/still_sidecars.hpp"
#include "platform/folders.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_lib::develop {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMetaFailed = "The picture was made, but its metadata couldn't be copied: ";

long own_pid() { return static_cast<long>(::getpid()); }

// The tags of a meta file that an exported JPEG doesn't take: it is upright, and its pictures
// are its own.
const std::vector<std::string> kLeftOut{"--Orientation", "--PreviewImage", "--ThumbnailImage", "--JpgFromRaw", "--OtherImage"};

// The ExifTool arguments that give `out` the metadata of the item's meta files; the texts of meta
// files ExifTool can't be given go to `problems`.
std::vector<std::string> metadata_args(const DevelopItem& item, const std::string& out, std::vector<std::string>& problems) {
  std::vector<std::string> args{"-overwrite_original"};
  for (const auto& meta : item.meta) {
    std::error_code ec;
    // A meta file that isn't there is no problem: the picture goes without its tags.
    if (!fs::is_regular_file(meta, ec)) continue;
    auto name = et_name(meta, out, false);
    if (!name) {
      problems.push_back(name.error());
      continue;
    }
    args.insert(args.end(), {"-tagsfromfile", *name, "-all:all"});
    // An exclusion belongs to the -tagsfromfile before it, so the list is repeated for each meta
    // file.
    args.insert(args.end(), kLeftOut.begin(), kLeftOut.end());
  }
  // The `#` makes ExifTool take 1 as the raw value, upright. `-execute` closes this picture's
  // group, so that the groups of many pictures can be joined into one run.
  args.insert(args.end(), {"-Orientation#=1", out, "-execute"});
  return args;
}

Json request_of(std::string_view op, const std::string& path, const Json& params) {
  Json r = Json::object();
  r["op"] = op;
  r["path"] = path;
  r["params"] = params;
  return r;
}

Json render_request(const std::string& path, const Json& params, std::uint32_t max_px, bool draft, const fs::path& out) {
  Json r = request_of("render", path, params);
  r["maxPx"] = max_px;
  r["draft"] = draft;
  r["out"] = out.string();
  return r;
}

struct DevelopRenderArgs {
  std::string path;
  Json params;
  std::uint32_t max_px = 0;
  bool draft = false;
};
QW_RECORD(DevelopRenderArgs, path, params, max_px, draft)

struct DevelopNeutralArgs {
  std::string path;
  Json params;
  double x = 0, y = 0;
};
QW_RECORD(DevelopNeutralArgs, path, params, x, y)

struct DevelopParamsArgs {
  std::string path;
  Json params;
};
QW_RECORD(DevelopParamsArgs, path, params)

struct DevelopExportArgs {
  std::vector<DevelopItem> items;
  std::string out_dir;
  double quality = 0;
};
QW_RECORD(DevelopExportArgs, items, out_dir, quality)

CommandResult sent(quenwick_base::Result<Json> reply) {
  // An error here is a request that brought back no reply. A reply whose `ok` is false still
  // counts as a result and reaches the page as it is.
  if (!reply) return std::unexpected(reply.error());
  return std::move(*reply);
}

}  // namespace

// The hash covers the path alone, so a thumbnail made with new params has the same prefix and its
// forerunners can be found.
std::string thumb_prefix(std::string_view path) { return "t-" + fnv1a_hex(path) + "-"; }

void remove_old_renders(const fs::path& dir, long pid, std::uint64_t n) {
  // Below 6 nothing is old enough, and the unsigned `n - 6` would wrap round. With n = 10, numbers
  // up to 4 go, and 5 to 9 stay beside the coming 10.
  if (n < 6) return;
  // The process id keeps this from removing renders of another running copy of the program.
  const std::string own = fmt::format("r{}-", pid);
  for_each_name(dir, [&](const fs::directory_entry& entry, const std::string& name) {
    if (!name.starts_with(own) || !name.ends_with(".jpg")) return;
    std::string_view digits(name);
    digits.remove_prefix(own.size());
    // The prefix ends in '-', which ".jpg" doesn't contain, so the two can't overlap; "r7-.jpg"
    // with process id 7 leaves empty digits and is kept.
    digits.remove_suffix(4);
    // from_chars takes no plus sign, so it is cut off first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t number = 0;
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The whole rest must be a number that fits: "r7-4x.jpg" stays.
    if (digits.empty() || err != std::errc() || end != digits.data() + digits.size() || number > n - 6) return;
    std::error_code ec;
    fs::remove(entry.path(), ec);
  });
}

void remove_old_thumbs(const fs::path& dir, const std::string& prefix, const fs::path& keep) {
  for_each_name(dir, [&](const fs::directory_entry& entry, const std::string& name) {
    std::error_code ec;
    // Paths compare by spelling, so `keep` must be built on the same `dir`.
    if (name.starts_with(prefix) && entry.path() != keep) fs::remove(entry.path(), ec);
  });
}

std::string export_stem(std::string_view name) {
  std::string stem;
  for (std::size_t i = 0; i < name.size();) {
    // Goes by code points, not bytes, since bytes 0x80 to 0x9F also occur inside ordinary UTF-8
    // characters. "A/B:1" becomes "A_B_1".
    const auto cp = quenwick_base::code_point_at(name, i);
    const char32_t c = cp.value;
    if (c < 0x20 || c == '/' || c == ':' || (c >= 0x7F && c <= 0x9F)) {
      stem += '_';
    } else {
      stem.append(name.substr(i, cp.length));
    }
    i += cp.length;
  }
  // Trimmed for this test only; the stem returned keeps its outer spaces. An empty name, a blank
  // one or ".." gives "Developed".
  const std::string_view trimmed = platform::trim_white_space(stem);
  if (trimmed.find_first_not_of('.') == std::string_view::npos) return "Developed";
  return stem;
}

fs::path free_export_file(const fs::path& dir, const std::string& stem) {
  std::error_code ec;
  fs::path file = dir / (stem + ".jpg");
  // With "a.jpg" taken it tries "a-2.jpg", then "a-3.jpg". If the check itself fails, exists
  // returns false and the loop ends with that name.
  for (unsigned k = 2; fs::exists(file, ec); ++k) file = dir / fmt::format("{}-{}.jpg", stem, k);
  return file;
}

// Gives one record per item, in order; a picture that can't be made doesn't stop the rest. The
// export as a whole gives an error only when its folder can't be made.
quenwick_base::Result<std::vector<Trashed>> develop_export(const std::vector<DevelopItem>& items, const std::string& out_dir,
                                                          double quality) {
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return std::unexpected(platform::os_error(ec.value()));
  std::vector<Trashed> records;
  std::vector<std::string> args;
  std::vector<std::size_t> made;  // the records whose metadata the ExifTool run copies
  for (const auto& item : items) {
    // Chosen after the item before was sent, so a file just written under the same name is seen
    // and passed by.
    const std::string out = free_export_file(out_dir, export_stem(item.name)).string();
    Json request = request_of("export", item.path, item.params);
    request["out"] = out;
    request["quality"] = quality;
    auto reply = develop_send(request);
    if (!reply) {
      records.push_back({item.path, false, "", reply.error()});
      continue;
    }
    if (reply->is_object() && reply->contains("ok") && (*reply)["ok"] == true) {
      std::vector<std::string> problems;
      const auto group = metadata_args(item, out, problems);
      // The group goes in even with problems, so the picture is still marked upright and gets the
      // tags of its other meta files.
      args.insert(args.end(), group.begin(), group.end());
      if (problems.empty()) {
        records.push_back({item.path, true, out, ""});
        made.push_back(records.size() - 1);
      } else {
        // Stays out of `made`, so a failed run doesn't replace this text with its own.
        records.push_back({item.path, false, out, std::string(kMetaFailed) + problems.front()});
      }
      continue;
    }
    const bool has_text = reply->is_object() && reply->contains("error") && (*reply)["error"].is_string();
    records.push_back({item.path, false, "", has_text ? (*reply)["error"].get<std::string>() : "Couldn't develop it."});
  }
  if (args.empty()) return records;
  std::string message;
  auto ran = run_et(args);
  if (!ran) message = std::string(kMetaFailed) + ran.error();
  else if (!ran->ok) message = std::string(kMetaFailed) + std::string(platform::trim_white_space(ran->stderr_));
  if (!message.empty())
    for (std::size_t i : made) {
      // One run serves the groups together, so its failure marks each record in `made`. The output
      // path stays in the record, as the picture was made.
      records[i].ok = false;
      records[i].error = message;
    }
  return records;
}

}  // namespace quenwick_lib::develop

namespace quenwick_lib {

void register_develop_commands(CommandTable& t) {
  using namespace develop;
  t.add<PathArgs>("develop_probe", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    Json r = Json::object();
    r["op"] = "probe";
    r["path"] = a.path;
    // The lambda refers to locals of the handler, which works because `blocking` hands back the
    // result before the handler ends.
    return ctx.app.runtime().blocking([&] { return sent(develop_send(r)); });
  });

  t.add<DevelopRenderArgs>("develop_render", [](DevelopRenderArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto dir = develop_dir();
      if (!dir) return std::unexpected(dir.error());
      const std::uint64_t n = next_develop_number();
      const fs::path out = *dir / fmt::format("r{}-{}.jpg", own_pid(), n);
      remove_old_renders(*dir, own_pid(), n);
      return sent(develop_send(render_request(a.path, a.params, a.max_px, a.draft, out)));
    });
  });

  t.add<DevelopNeutralArgs>("develop_neutral", [](DevelopNeutralArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    Json r = request_of("neutral", a.path, a.params);
    r["x"] = a.x;
    r["y"] = a.y;
    return ctx.app.runtime().blocking([&] { return sent(develop_send(r)); });
  });

  t.add<DevelopParamsArgs>("develop_auto", [](DevelopParamsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    const Json r = request_of("auto", a.path, a.params);
    return ctx.app.runtime().blocking([&] { return sent(develop_send(r)); });
  });

  t.add<DevelopParamsArgs>("develop_thumb", [](DevelopParamsArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto dir = develop_dir();
      if (!dir) return std::unexpected(dir.error());
      const std::string prefix = thumb_prefix(a.path);
      const fs::path out = *dir / fmt::format("{}{}.jpg", prefix, next_develop_number());
      auto reply = develop_send(render_request(a.path, a.params, 900, false, out));
      if (!reply) return std::unexpected(reply.error());
      // Older thumbnails go only once the new one is reported made, so a failed render leaves the
      // last good one.
      if (reply->is_object() && reply->contains("ok") && (*reply)["ok"] == true) remove_old_thumbs(*dir, prefix, out);
      return std::move(*reply);
    });
  });

  t.add<DevelopExportArgs>("develop_export", [](DevelopExportArgs a, CallContext& ctx) -> CommandResult {
    std::vector<std::string> paths;
    for (const auto& item : a.items) paths.push_back(item.path);
    for (const auto& item : a.items) paths.insert(paths.end(), item.meta.begin(), item.meta.end());
    paths.push_back(a.out_dir);
    // Pictures, meta files and folder are checked together before anything is made: one bad path
    // refuses the whole export.
    if (auto ok = abs_paths(paths); !ok) return std::unexpected(ok.error());
    auto made = ctx.app.runtime().blocking([&] { return develop_export(a.items, a.out_dir, a.quality); });
    if (!made) return std::unexpected(made.error());
    return quenwick_json::write(*made);
  });
}

}  // namespace quenwick_lib
