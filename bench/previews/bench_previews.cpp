// bench_previews: the preview commands against the plain way a person would make the same
// previews, in one run on the same files:
//   - previews: `exiftool -b -PreviewImage -w` for the DNGs that hold a preview, Debian's
//     `vipsthumbnail` at 2048 px for the JPEGs, and `dcraw_emu -h` for the RAWs without one;
//     against `extract_previews` in calls of 25, as the page sends them, at 2048 px;
//   - thumbnails: 60 of those previews at 360 px, `vipsthumbnail -s 360` against `thumbnails`;
//   - memory: two half-size decodes in flight in one process against one `dcraw_emu -h` of the
//     largest RAW, each the peak resident memory of its own process.
//
//   bench_previews [--dir FOLDER] [--rounds N] [--jpegs N] [--dngs N] [--raws N]
//
// The stills are made first in FOLDER (default: the system's temporary folder): JPEGs of
// 6000 × 4000 with a camera-like texture, DNGs that hold such a JPEG as their preview, and
// DNGs of 24 megapixels without one. Each round runs both ways, in alternating order; medians
// are printed with their ratios. Not a test: nothing here fails on a figure. Needs
// libvips-tools, libraw-bin and time (sudo apt install libvips-tools libraw-bin time).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../child_process.hpp"
#include "lib/exiftool.hpp"
#include "lib/previews/batch.hpp"
#include "lib/previews/preview.hpp"
#include "lib/previews/thumbnails.hpp"
#include "picture_files.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_image/image.hpp"
#include "raw_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace previews = quenwick_lib::previews;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path dir = fs::temp_directory_path();
  int rounds = 3;
  int jpegs = 50, dngs = 40, raws = 10;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void write(const fs::path& p, std::string_view bytes) {
  if (auto w = quenwick_base::write_atomic(p, bytes); !w) {
    std::fprintf(stderr, "%s\n", w.error().text.c_str());
    std::exit(2);
  }
}

// A 6000 × 4000 picture with the fine texture of a real photo, so that its JPEG is as large
// and as slow to decode as a camera's (a smooth gradient would compress to almost nothing).
std::string camera_jpeg() {
  quenwick_image::Picture p = quenwick_image::testing::gradient(6000, 4000);
  std::mt19937 noise(42);
  for (auto& v : p.rgb) v = static_cast<std::uint8_t>(std::clamp(int(v) + int(noise() % 41) - 20, 0, 255));
  auto jpeg = quenwick_image::encode_jpeg(p, 92);
  if (!jpeg) std::exit(2);
  return *jpeg;
}

using quenwick_bench::peak_kib;
using quenwick_bench::run_child;

std::vector<std::string> with(std::vector<std::string> head, const std::vector<fs::path>& files) {
  for (const auto& f : files) head.push_back(f.string());
  return head;
}

struct Stills {
  std::vector<fs::path> jpegs, dngs, raws;
  std::vector<fs::path> all() const {
    std::vector<fs::path> out = jpegs;
    out.insert(out.end(), dngs.begin(), dngs.end());
    out.insert(out.end(), raws.begin(), raws.end());
    return out;
  }
};

Stills make_stills(const fs::path& folder, const Options& o) {
  std::printf("Making the stills in %s…\n", folder.c_str());
  std::fflush(stdout);
  fs::create_directories(folder / "card");
  const std::string jpeg = camera_jpeg();
  // The DNG's own picture stays small: what is measured of it is its preview.
  const std::string dng = quenwick_rawdecode::testing::cfa_dng({.preview_width = 6000, .preview_height = 4000, .preview_jpeg = jpeg});
  const std::string raw = quenwick_rawdecode::testing::cfa_dng({.width = 6000, .height = 4000});
  Stills s;
  for (int i = 0; i < o.jpegs; ++i) s.jpegs.push_back(folder / "card" / fmt::format("IMG_{:04}.JPG", i));
  for (int i = 0; i < o.dngs; ++i) s.dngs.push_back(folder / "card" / fmt::format("PRV_{:04}.DNG", i));
  for (int i = 0; i < o.raws; ++i) s.raws.push_back(folder / "card" / fmt::format("RAW_{:04}.DNG", i));
  for (const auto& p : s.jpegs) write(p, jpeg);
  for (const auto& p : s.dngs) write(p, dng);
  for (const auto& p : s.raws) write(p, raw);
  return s;
}

// The plain way into `out`: ExifTool once over the DNGs with previews, vipsthumbnail once over
// the JPEGs, dcraw_emu once over the RAWs (it writes its pictures beside them; they go).
double plain_previews(const Stills& s, const fs::path& out) {
  fs::create_directories(out);
  const auto t = Clock::now();
  run_child(with({"exiftool", "-q", "-b", "-PreviewImage", "-w", (out / "%f_plain.jpg").string()}, s.dngs));
  run_child(with({"vipsthumbnail", "-s", "2048", "-o", (out / "%s_plain.jpg").string()}, s.jpegs));
  run_child(with({"dcraw_emu", "-h"}, s.raws));
  const double took = seconds_since(t);
  for (const auto& r : s.raws) fs::remove(r.string() + ".ppm");
  return took;
}

// The program's way: extract_previews in calls of 25, as the page sends the job's stills.
double our_previews(const Stills& s, const fs::path& out, std::vector<std::string>* made = nullptr) {
  const previews::Tools tools{quenwick_base::real_files(), [](const std::vector<std::string>& a) { return quenwick_lib::run_et(a); }};
  const auto all = s.all();
  const auto t = Clock::now();
  for (std::size_t i = 0; i < all.size(); i += 25) {
    std::vector<std::string> batch;
    for (std::size_t k = i; k < std::min(all.size(), i + 25); ++k) batch.push_back(all[k].string());
    auto outcomes = previews::extract_previews(tools, batch, out.string(), 2048);
    if (!outcomes) {
      std::fprintf(stderr, "extract_previews failed: %s\n", outcomes.error().c_str());
      std::exit(2);
    }
    for (const auto& o : *outcomes) {
      if (!o.result) std::fprintf(stderr, "%s: %s\n", o.raw.c_str(), o.error->c_str());
      if (made && o.result) made->push_back(o.result->preview);
    }
  }
  return seconds_since(t);
}

// Two half-size decodes of the RAW at once, each to its preview: what a fresh process of this
// program does when started with --two-decodes, so that its peak memory is theirs alone.
int two_decodes(const fs::path& raw, const fs::path& out) {
  std::vector<std::thread> decodes;
  for (int i = 0; i < 2; ++i)
    decodes.emplace_back([&, i] { (void)previews::decoded_preview(quenwick_base::real_files(), raw, out / fmt::format("two-{}.jpg", i), 2048); });
  for (auto& d : decodes) d.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--two-decodes") return two_decodes(argv[2], argv[3]);
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") o.dir = argv[i + 1];
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--jpegs") o.jpegs = std::atoi(argv[i + 1]);
    else if (a == "--dngs") o.dngs = std::atoi(argv[i + 1]);
    else if (a == "--raws") o.raws = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: bench_previews [--dir FOLDER] [--rounds N] [--jpegs N] [--dngs N] [--raws N]\n");
      return 1;
    }
  }
  for (const char* tool : {"vipsthumbnail", "dcraw_emu", "exiftool", "/usr/bin/time"}) {
    if (!run_child({"sh", "-c", fmt::format("command -v {}", tool)})) {
      std::fprintf(stderr, "%s is missing: sudo apt install libvips-tools libraw-bin libimage-exiftool-perl time\n", tool);
      return 1;
    }
  }
  std::string root_pattern = (o.dir / "quenwick-bench-previews-XXXXXX").string();
  if (!::mkdtemp(root_pattern.data())) return 2;
  const fs::path root(root_pattern);
  const Stills stills = make_stills(root, o);
  std::printf("%zu stills: %d JPEGs of 6000 × 4000, %d DNGs with such previews, %d DNGs of 24 MP without; %u cores\n",
              stills.all().size(), o.jpegs, o.dngs, o.raws, std::thread::hardware_concurrency());

  std::vector<double> plain_s, ours_s, plain_t, ours_t;
  std::vector<std::string> made;
  for (int r = 0; r < o.rounds; ++r) {
    const fs::path plain_out = root / fmt::format("plain-{}", r), ours_out = root / fmt::format("ours-{}", r);
    if (r % 2 == 0) {
      plain_s.push_back(plain_previews(stills, plain_out));
      ours_s.push_back(our_previews(stills, ours_out, r == 0 ? &made : nullptr));
    } else {
      ours_s.push_back(our_previews(stills, ours_out));
      plain_s.push_back(plain_previews(stills, plain_out));
    }
    fs::remove_all(plain_out);
    if (r > 0) fs::remove_all(ours_out);
  }
  std::printf("previews:   plain way %.2f s, Quenwick %.2f s: %.2f× as fast (target 2×)\n", median(plain_s), median(ours_s),
              median(plain_s) / median(ours_s));

  // Thumbnails of 60 previews.
  std::vector<fs::path> sixty;
  for (std::size_t i = 0; i < made.size() && sixty.size() < 60; ++i) sixty.push_back(made[i]);
  std::vector<std::string> sixty_text;
  for (const auto& p : sixty) sixty_text.push_back(p.string());
  for (int r = 0; r < o.rounds; ++r) {
    const fs::path out = root / "thumbs";
    fs::create_directories(out);
    auto t = Clock::now();
    run_child(with({"vipsthumbnail", "-s", "360", "-o", (out / "%s_t.jpg").string()}, sixty));
    plain_t.push_back(seconds_since(t));
    t = Clock::now();
    auto thumbs = previews::thumbnails(quenwick_base::real_files(), sixty_text, 360);
    ours_t.push_back(seconds_since(t));
    fs::remove_all(out);
    if (std::count(thumbs.begin(), thumbs.end(), std::nullopt) > 0) std::fprintf(stderr, "some thumbnails were not made\n");
  }
  std::printf("thumbnails: %zu previews at 360 px: vipsthumbnail %.2f s, Quenwick %.2f s: %.2f× as fast (target 3×)\n", sixty.size(),
              median(plain_t), median(ours_t), median(plain_t) / median(ours_t));

  // Memory: two decodes in flight against one dcraw_emu -h of the largest RAW.
  if (!stills.raws.empty()) {
    const long dcraw_kib = peak_kib({"dcraw_emu", "-h", stills.raws.front().string()}, root / "dcraw.peak");
    fs::remove(stills.raws.front().string() + ".ppm");
    const long ours_kib =
        peak_kib({fs::read_symlink("/proc/self/exe").string(), "--two-decodes", stills.raws.front().string(), root.string()}, root / "ours.peak");
    std::printf("memory:     one dcraw_emu -h %.0f MiB, two decodes in flight %.0f MiB: %.2f× (target within 2×)\n", dcraw_kib / 1024.0,
                ours_kib / 1024.0, double(ours_kib) / double(dcraw_kib));
  }
  fs::remove_all(root);
  return 0;
}
