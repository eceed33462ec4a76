// bench_stills: the stills' scan, reopening and keyword writes against plain ExifTool, in one
// run, both ways in turn for several rounds, over pictures it makes itself:
//   2,000 JPEGs of 3000x2000 with camera, date,   scan_raws          vs  exiftool -q -j -n -fast
//   GPS and keywords written by ExifTool                                 of the folder
//   the same folder opened again, unchanged       scan_raws again    vs  its first scan
//   500 DNG stand-ins, each with an XMP sidecar   scan_raws sidecars vs  exiftool -q -j -n -fast
//                                                                         of the folder
//   a keyword written into the 2,000 JPEGs        write_metadata_batch  vs  one
//   (both keeping ExifTool's backups)             (all in one call, and     exiftool -keywords+=
//                                                 the page's 50 a call)
// and the memory a scan adds (the process's peak resident size over the call, less what it
// held before) for 500 and 2,000 JPEGs, as MiB per 1,000 files.
//
//   bench_stills [--dir FOLDER] [--rounds N] [--jpegs N] [--dngs N]
//
// FOLDER (default: a new folder in the temporary folder) gets the pictures (about 1 GB for the
// defaults). Medians and ranges are printed with the core count. Not a test: nothing here fails
// on a figure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../bench_support.hpp"
#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"
#include "platform/drives.hpp"
#include "platform/folders.hpp"

namespace fs = std::filesystem;
using namespace quenwick_lib;
using quenwick_bench::call;
using quenwick_bench::Clock;
using quenwick_bench::ms_since;
using quenwick_bench::run;
using quenwick_bench::shell_ms;

namespace {

const char* kExifTool = "/usr/bin/exiftool";

struct Figures {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double median() const {
    auto v = ms;
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::string text() const {
    auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    return fmt::format("{:8.0f} ms median ({:.0f}-{:.0f})", median(), ms.empty() ? 0 : *lo, ms.empty() ? 0 : *hi);
  }
};

// `n` copies named IMG_NNNN.JPG of one 3000x2000 JPEG that ExifTool gave camera, date, GPS and keywords.
bool make_jpegs(const fs::path& folder, int n) {
  fs::create_directories(folder);
  const fs::path first = folder / "IMG_0000.JPG";
  if (!run("/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=3000x2000", "-frames:v", "1",
                               "-q:v", "3", first.string()}))
    return false;
  if (!run(kExifTool, {"-q", "-overwrite_original", "-Make=SONY", "-Model=ILCE-7M4", "-SerialNumber=4455",
                       "-DateTimeOriginal=2024:05:06 10:11:12", "-OffsetTimeOriginal=+02:00", "-GPSLatitude=51.5",
                       "-GPSLatitudeRef=N", "-GPSLongitude=0.125", "-GPSLongitudeRef=W", "-XMP-dc:Subject=lion",
                       "-XMP-dc:Subject=dawn", "-Keywords=lion", "-XMP-dc:Description=Lions at dawn", first.string()}))
    return false;
  for (int i = 1; i < n; ++i) fs::copy_file(first, folder / fmt::format("IMG_{:04}.JPG", i), fs::copy_options::overwrite_existing);
  return true;
}

// `n` TIFFs under DNG names (ExifTool reads them as the TIFF they are, as it reads a DNG), each
// with an XMP sidecar made by ExifTool from it.
bool make_dngs(const fs::path& folder, int n) {
  fs::create_directories(folder);
  const fs::path first = folder / "DSC_0000.DNG";
  if (!run("/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=600x400", "-frames:v", "1", "-f",
                               "image2", "-c:v", "tiff", first.string()}))
    return false;
  if (!run(kExifTool, {"-q", "-overwrite_original", "-Make=Nikon", "-Model=Z 8", "-DateTimeOriginal=2024:05:06 10:11:12",
                       first.string()}))
    return false;
  for (int i = 1; i < n; ++i) fs::copy_file(first, folder / fmt::format("DSC_{:04}.DNG", i), fs::copy_options::overwrite_existing);
  return run(kExifTool, {"-q", "-o", "%d%f.xmp", "-XMP-dc:Subject=from the sidecar", "-XMP-exif:GPSLatitude=10",
                         "-XMP-exif:GPSLongitude=20", "-ext", "dng", folder.string()});
}

// A folder of hard links to the first `n` files of `from`: ExifTool writes a new file and keeps
// the old one as the backup, so the links cost nothing until they are written.
void link_folder(const fs::path& from, const fs::path& to, int n) {
  fs::remove_all(to);
  fs::create_directories(to);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().extension() == ".JPG") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (int i = 0; i < n && i < static_cast<int>(files.size()); ++i) fs::create_hard_link(files[i], to / files[i].filename());
}

// Every "_original" put back over its file, as before the write.
void undo_writes(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string p = e.path().string();
    if (p.ends_with("_original")) fs::rename(p, p.substr(0, p.size() - 9));
  }
}

void clear_scan_cache() {
  std::error_code ec;
  fs::remove_all(*platform::cache_dir() / "stills-scan", ec);
}

double scan(App& app, const fs::path& folder, bool sidecars, std::size_t expect) {
  auto t = Clock::now();
  auto r = call(app, "scan_raws", Json{{"folders", {folder.string()}}, {"sidecars", sidecars}});
  const double ms = ms_since(t);
  if (!r || !r->is_array() || r->size() != expect) {
    std::fprintf(stderr, "scan_raws failed: %s\n", r ? fmt::format("{} records", r->size()).c_str() : r.error().c_str());
    std::exit(1);
  }
  return ms;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The keyword written into every JPEG of the folder, `per_call` files a call.
double write_keywords(App& app, const fs::path& folder, int n, std::size_t per_call) {
  std::vector<std::string> paths;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".JPG") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  auto t = Clock::now();
  for (std::size_t from = 0; from < paths.size(); from += per_call) {
    Json items = Json::array();
    for (std::size_t i = from; i < std::min(paths.size(), from + per_call); ++i)
      items.push_back(Json{{"path", paths[i]}, {"keywords", {"bench"}}, {"remove", Json::array()}});
    auto r = call(app, "write_metadata_batch", Json{{"items", items}});
    if (!r || (*r)["ok"] != true) {
      std::fprintf(stderr, "write_metadata_batch failed: %s\n", r ? r->dump().c_str() : r.error().c_str());
      std::exit(1);
    }
  }
  const double ms = ms_since(t);
  if (static_cast<int>(paths.size()) != n) std::exit(1);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  testing::TempHome home;
  fs::path dir = home.root() / "stills";
  int rounds = 3, jpegs = 2000, dngs = 500;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[++i];
    else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--jpegs") jpegs = std::max(2, std::atoi(argv[++i]));
    else if (a == "--dngs") dngs = std::max(2, std::atoi(argv[++i]));
  }
  const fs::path jpeg_dir = dir / "jpegs", dng_dir = dir / "dngs", few = dir / "few", ours = dir / "write-quenwick",
                 theirs = dir / "write-exiftool";
  std::printf("Making %d JPEGs of 3000x2000 and %d DNG stand-ins with sidecars in %s...\n", jpegs, dngs, dir.c_str());
  if (!make_jpegs(jpeg_dir, jpegs) || !make_dngs(dng_dir, dngs)) return 1;
  link_folder(jpeg_dir, few, jpegs / 4);

  testing::AppWith app{register_photo_commands, register_metadata_write_commands};
  const auto kind = platform::drive_kind(jpeg_dir);
  std::printf("%u cores; the folder's drive is of the kind \"%s\": %u ExifTool processes at once\n",
              std::thread::hardware_concurrency(), platform::drive_kind_text(kind).c_str(), platform::exiftool_processes_for(jpeg_dir));

  Figures scan_q, scan_e, reopen_q, dng_q, dng_e, write_q, write_page, write_e;
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d of %d...\n", r + 1, rounds);
    const bool ours_first = r % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == ours_first) {
        clear_scan_cache();
        scan_q.add(scan(app, jpeg_dir, false, jpegs));
        reopen_q.add(scan(app, jpeg_dir, false, jpegs));
        clear_scan_cache();
        dng_q.add(scan(app, dng_dir, true, dngs));
        link_folder(jpeg_dir, ours, jpegs);
        write_q.add(write_keywords(app, ours, jpegs, static_cast<std::size_t>(jpegs)));
        undo_writes(ours);
        link_folder(jpeg_dir, ours, jpegs);
        write_page.add(write_keywords(app, ours, jpegs, 50));
        undo_writes(ours);
      } else {
        scan_e.add(shell_ms(fmt::format("{} -q -j -n -fast {} > /dev/null", kExifTool, quoted(jpeg_dir))));
        dng_e.add(shell_ms(fmt::format("{} -q -j -n -fast {} > /dev/null", kExifTool, quoted(dng_dir))));
        link_folder(jpeg_dir, theirs, jpegs);
        write_e.add(shell_ms(fmt::format("{} -q -keywords+=bench {}/*.JPG", kExifTool, quoted(theirs))));
        undo_writes(theirs);
      }
    }
  }

  clear_scan_cache();
  double few_mb = 0, all_mb = 0;
  {
    const quenwick_bench::PeakMemory memory;
    scan(app, few, false, jpegs / 4);
    few_mb = memory.added() / 1048576.0;
  }
  clear_scan_cache();
  {
    const quenwick_bench::PeakMemory memory;
    scan(app, jpeg_dir, false, jpegs);
    all_mb = memory.added() / 1048576.0;
  }

  std::printf("\n%u cores, %d rounds, both ways in turn\n", std::thread::hardware_concurrency(), rounds);
  std::printf("\nScan of %d JPEGs:\n", jpegs);
  std::printf("  scan_raws                              %s\n", scan_q.text().c_str());
  std::printf("  exiftool -q -j -n -fast of the folder  %s\n", scan_e.text().c_str());
  std::printf("  scan_raws is %.2fx ExifTool's speed (target: at least 3x)\n", scan_e.median() / scan_q.median());
  std::printf("\nThe same folder opened again, unchanged:\n");
  std::printf("  scan_raws                              %s\n", reopen_q.text().c_str());
  std::printf("  reopening is %.1fx the first scan's speed (target: at least 20x)\n", scan_q.median() / reopen_q.median());
  std::printf("\nScan of %d DNG stand-ins with XMP sidecars:\n", dngs);
  std::printf("  scan_raws with sidecars                %s\n", dng_q.text().c_str());
  std::printf("  exiftool -q -j -n -fast of the folder  %s\n", dng_e.text().c_str());
  std::printf("  scan_raws is %.2fx ExifTool's speed (target: at least 3x)\n", dng_e.median() / dng_q.median());
  std::printf("\nA keyword written into %d JPEGs, backups kept:\n", jpegs);
  std::printf("  write_metadata_batch, one call         %s\n", write_q.text().c_str());
  std::printf("  write_metadata_batch, 50 a call (page) %s\n", write_page.text().c_str());
  std::printf("  exiftool -keywords+= over the files    %s\n", write_e.text().c_str());
  std::printf("  write_metadata_batch is %.2fx ExifTool's speed in one call (target: at least 3x), %.2fx 50 a call\n",
              write_e.median() / write_q.median(), write_e.median() / write_page.median());
  std::printf("\nMemory a scan adds: %.1f MiB for %d files, %.1f MiB for %d files: %.1f and %.1f MiB per 1,000 files\n",
              few_mb, jpegs / 4, all_mb, jpegs, few_mb * 1000 / (jpegs / 4), all_mb * 1000 / jpegs);
  return 0;
}
