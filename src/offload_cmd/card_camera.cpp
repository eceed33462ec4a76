/*
 * Picks at most one file of each kind from a card and works out which device made it. The card's
 * listing is filtered and sorted by time, and the first match of each kind becomes a record. Clips
 * and sound files are probed first; records still without a model or serial then share one
 * ExifTool run, which fills only empty fields. Records and chosen files are paired by index, so no
 * record may be removed until the end.
 */
#include "offload_cmd/card_camera.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "lib/clips/clip_dates.hpp"
#include "lib/clips/clip_probe.hpp"
#include "lib/exiftool.hpp"
#include "lib/json_values.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/text.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_offload/card.hpp"

namespace quenwick_lib {

namespace {

namespace io = quenwick_offload::io;

struct Kind {
  std::string_view name;
  std::vector<std::string_view> extensions;
};

// Extensions are compared after lower-casing, so entries must be lower case and without the dot.
// The order here is the order of the results, and card_cameras tests for the name "still".
const std::array<Kind, 3>& kinds() {
  static const std::array<Kind, 3> k{
      Kind{"clip", {"mp4", "mov", "mxf", "mts", "m2ts", "avi", "insv", "r3d", "braw", "crm", "nev"}},
      Kind{"still",
           {"jpg", "jpeg", "heic", "hif", "arw", "cr2", "cr3", "nef", "nrw", "raf", "rw2", "orf", "dng", "pef", "srw",
            "3fr", "iiq"}},
      Kind{"sound", {"wav", "bwf"}},
  };
  return k;
}

// Proxy and thumbnail files that cameras write beside the full-quality ones.
// "/SUB/", "/THMBNL/", "/PROXY" or a name ending "S03.MP4", in any case of ASCII letters.
bool is_proxy(std::string_view rel) {
  // "/proxy" has no closing slash, so it also matches names that only begin with it, such as
  // "CLIP/Proxy01.mov".
  const std::string low = quenwick_base::ascii_lower(rel);
  return low.find("/sub/") != std::string::npos || low.find("/thmbnl/") != std::string::npos ||
         low.find("/proxy") != std::string::npos || low.ends_with("s03.mp4");
}

// The first of the keys whose text is not blank, as it stands.
std::string first_of(const Json& element, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (!element.contains(key)) continue;
    std::string text = vstr(element[key]);
    if (!platform::trim_white_space(text).empty()) return text;
  }
  return std::string();
}

}  // namespace

std::vector<KindFile> first_of_each_kind(const std::filesystem::path& root) {
  std::vector<KindFile> chosen;
  auto listed = offload_cmd::real_io().list(root);
  if (!listed) return chosen;
  std::vector<io::Entry> files;
  for (auto& e : *listed) {
    if (e.kind != io::EntryKind::file || e.size == 0 || quenwick_offload::card::is_os_junk(e.rel)) continue;
    // The raw name is tested because it is what gets joined into the path handed to ExifTool; rel
    // is only its text form.
    if (e.raw().find_first_of("\r\n") != std::string::npos) continue;
    files.push_back(std::move(e));
  }
  std::stable_sort(files.begin(), files.end(), [](const io::Entry& a, const io::Entry& b) {
    if (a.mtime_s != b.mtime_s) return a.mtime_s < b.mtime_s;
    return a.rel < b.rel;
  });
  for (const auto& kind : kinds()) {
    for (const auto& e : files) {
      // The dot is searched for in the whole relative path, so "A.B/CLIP" gives "b/clip", which
      // matches no extension.
      auto dot = e.rel.rfind('.');
      const std::string ext = quenwick_base::ascii_lower(dot == std::string::npos ? e.rel : e.rel.substr(dot + 1));
      if (std::find(kind.extensions.begin(), kind.extensions.end(), ext) == kind.extensions.end()) continue;
      if (is_proxy(e.rel)) continue;
      chosen.push_back(KindFile{std::string(kind.name), io::join_rel(root, e.raw()), e.rel});
      // The files are in time order, so the first match is the earliest and the rest needn't be
      // looked at.
      break;
    }
  }
  return chosen;
}

std::vector<CardCamera> card_cameras(const std::filesystem::path& root,
                                     const std::optional<std::filesystem::path>& ffprobe) {
  const auto chosen = first_of_each_kind(root);
  std::vector<CardCamera> cameras;
  for (const auto& f : chosen) {
    CardCamera c{f.kind, f.rel, "", "", ""};
    // Only the reported name is changed; the file is still opened through the untouched path.
    std::replace(c.file.begin(), c.file.end(), '\\', '/');
    if (f.kind != "still" && ffprobe) {
      if (auto clip = probe_any(*ffprobe, f.path)) {
        c.make = clip->make;
        c.model = clip->model;
        c.serial = clip->serial;
      }
    }
    cameras.push_back(std::move(c));
  }

  std::vector<std::size_t> looked_up;
  std::vector<std::string> args{"-j",
                                "-n",
                                "-Make",
                                "-Model",
                                "-SerialNumber",
                                "-InternalSerialNumber",
                                "-CameraSerialNumber",
                                "-BodySerialNumber",
                                "-AppleProappsManufacturer",
                                "-AppleProappsModelname",
                                "-Encoder",
                                "-UniqueCameraModel"};
  for (std::size_t i = 0; i < cameras.size(); ++i)
    if (cameras[i].model.empty() || cameras[i].serial.empty()) {
      looked_up.push_back(i);
      args.push_back(chosen[i].path.string());
    }
  if (!looked_up.empty()) {
    auto run = run_et(args);
    std::optional<Json> doc;
    // The output is parsed without asking whether the run succeeded, so one unreadable file
    // needn't cost the others their tags.
    if (run)
      if (auto parsed = quenwick_json::parse(run->stdout_, false)) doc = std::move(*parsed);
    if (doc && doc->is_array()) {
      // The pointers lead into doc, which must stay alive and unchanged while they are used.
      // Matching by path instead of position allows for files that are absent from the output.
      std::map<std::string, const Json*> by_file;
      for (const auto& element : *doc)
        if (element.is_object() && element.contains("SourceFile")) by_file[vstr(element["SourceFile"])] = &element;
      for (std::size_t i : looked_up) {
        auto found = by_file.find(chosen[i].path.string());
        if (found == by_file.end()) continue;
        const Json& tags = *found->second;
        auto& c = cameras[i];
        if (c.make.empty()) c.make = first_of(tags, {"Make", "AppleProappsManufacturer"});
        if (c.model.empty()) {
          c.model = first_of(tags, {"Model", "AppleProappsModelname", "UniqueCameraModel"});
          if (c.model.empty()) {
            // Used only when no model tag had text: "DJI FC3582" splits into make and model, while
            // "GoPro HERO" stays whole as the model.
            auto [make, model] = split_encoder_name(tags.contains("Encoder") ? vstr(tags["Encoder"]) : "");
            c.model = model;
            if (c.make.empty()) c.make = make;
          }
        }
        if (c.serial.empty())
          c.serial = first_of(tags, {"SerialNumber", "BodySerialNumber", "CameraSerialNumber", "InternalSerialNumber"});
      }
    }
  }
  // This has to come last, since removing a record shifts the indices that looked_up holds.
  std::erase_if(cameras, [](const CardCamera& c) { return c.make.empty() && c.model.empty() && c.serial.empty(); });
  return cameras;
}

}  // namespace quenwick_lib
