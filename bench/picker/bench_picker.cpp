// Compares, in one run, what the picker does with the plain tools a user would otherwise run,
// and prints the ratios (above 1: the program is faster), the quickest of three rounds counting:
//  - with the cache full (6 GB of sparse files, 600 entries), a hit of a 12 MB range, its trim
//    included, against a miss of the same range (target: at least 10x);
//  - that miss (copy, sync, rename, trim) against `dd` of the same bytes with conv=fsync
//    (target: at least 1x);
//  - `picker_info` of 80 DNGs, one ExifTool run, against `exiftool -j` with the same arguments
//    (target: at most 1.1x the time);
//  - `copy_selects` of 200 previews against `cp -n` of the same files (target: at least 0.9x);
//  - the peak memory the misses and the selects add (target: flat, a few hundred KiB at most).
//
//   bench_picker [folder for the files, default $TMPDIR or /tmp]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "picker/info.hpp"
#include "picker/jpeg_cache.hpp"
#include "picker/selects.hpp"
#include "picture_files.hpp"
#include "platform/process.hpp"
#include "quenwick_base/files.hpp"
#include "raw_fixtures.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace picker = quenwick_lib::picker;

constexpr int kRounds = 3;
constexpr int kEntries = 600;
constexpr std::uint64_t kJpeg = 12'000'000;
constexpr std::uint64_t kJpegAt = 3'000'000;
constexpr int kInfoFiles = 80;
constexpr int kSelects = 200;

// The quickest of the rounds of `fn`, in seconds; `before` runs untimed ahead of each round.
double quickest(const std::function<void()>& fn, const std::function<void()>& before = [] {}) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    before();
    const auto t = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t).count());
  }
  return best;
}

bool run(const std::string& program, std::vector<std::string> args) {
  auto ran = quenwick_lib::platform::run_process({program, std::move(args)});
  if (!ran || !ran->succeeded()) {
    fmt::print(stderr, "{} failed: {}\n", program, ran ? ran->err.substr(0, ran->err.find('\n')) : ran.error().text);
    return false;
  }
  return true;
}

void reset_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

long status_kib(const char* key) {
  long kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::string format = std::string(key) + " %ld kB";
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, format.c_str(), &kib) == 1) break;
    std::fclose(f);
  }
  return kib;
}

// How much the peak resident memory rises above the current one while `fn` runs, in KiB.
long added_peak_kib(const std::function<void()>& fn) {
  reset_peak();
  const long before = status_kib("VmRSS:");
  fn();
  return std::max(0L, status_kib("VmHWM:") - before);
}

// A RAW stand-in of 24 MB with a 12 MB JPEG-looking range at 3 MB.
void write_raw(const fs::path& path) {
  std::string bytes(24'000'000, '\0');
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  bytes[kJpegAt] = static_cast<char>(0xFF);
  bytes[kJpegAt + 1] = static_cast<char>(0xD8);
  (void)quenwick_base::write_atomic(path, bytes);
}

// The cache at its limit: 600 sparse entries of 10 MB, older than anything the bench writes.
void fill_cache(const fs::path& cache) {
  fs::create_directories(cache);
  for (int i = 0; i < kEntries; ++i) {
    const fs::path p = cache / fmt::format("{:016x}.jpg", i);
    if (fs::exists(p)) continue;
    (void)quenwick_base::write_atomic(p, "");
    fs::resize_file(p, picker::kCacheLimit / kEntries);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24) + std::chrono::seconds(i));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp")) / "quenwick-bench-picker-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    fmt::print(stderr, "couldn't make a folder in {}\n", fs::path(pattern).parent_path().string());
    return 1;
  }
  const fs::path root = pattern;
  const unsigned cores = std::thread::hardware_concurrency();
  fmt::print("The picker against dd, exiftool and cp, {} cores\n", cores);

  // ---- the JPEG cache ----
  const fs::path raw = root / "IMG_0001.CR3", cache = root / "pick-full";
  write_raw(raw);
  fill_cache(cache);
  fs::path answered;
  auto miss = [&] {
    auto r = picker::copy_jpeg(raw.string(), kJpegAt, kJpeg, cache);
    if (!r) fmt::print(stderr, "copy_jpeg failed: {}\n", r.error());
    answered = r ? *r : fs::path();
    picker::trim_cache(cache, picker::kCacheLimit, answered);
  };
  // Each miss finds the cache full again: its copy is gone and one old entry stands in for it.
  auto unhit = [&] {
    if (!answered.empty()) fs::remove(answered);
    fill_cache(cache);
  };
  const double miss_s = quickest(miss, unhit);
  const long miss_kib = added_peak_kib([&] {
    unhit();
    miss();
  });
  const double hit_s = quickest(miss);
  const fs::path dd_out = root / "dd.jpg";
  const double dd_s = quickest(
      [&] {
        run("/usr/bin/dd", {"if=" + raw.string(), "of=" + dd_out.string(), "bs=8192", "iflag=skip_bytes,count_bytes",
                            fmt::format("skip={}", kJpegAt), fmt::format("count={}", kJpeg), "conv=fsync", "status=none"});
      },
      [&] { fs::remove(dd_out); });
  fmt::print("12 MB from a RAW file, cache full ({} entries, 6 GB):\n", kEntries);
  fmt::print("  hit {:.5f} s against a miss {:.4f} s: {:.0f}x (target 10x)\n", hit_s, miss_s, miss_s / hit_s);
  fmt::print("  miss {:.4f} s against dd conv=fsync {:.4f} s: {:.2f}x (target 1x)\n", miss_s, dd_s, dd_s / miss_s);

  // ---- picker_info ----
  std::vector<std::string> dngs;
  const auto picture = quenwick_image::testing::gradient(640, 480);
  const std::string preview = quenwick_image::testing::jpeg(picture);
  for (int i = 0; i < kInfoFiles; ++i) {
    const fs::path p = root / "dng" / fmt::format("IMG_{:04}.DNG", i);
    fs::create_directories(p.parent_path());
    (void)quenwick_base::write_atomic(
        p, quenwick_rawdecode::testing::cfa_dng({.preview_width = 640, .preview_height = 480, .preview_jpeg = preview}));
    dngs.push_back(p.string());
  }
  std::size_t facts = 0;
  const double info_s = quickest([&] {
    auto r = picker::picker_info(dngs);
    facts = r ? r->size() : 0;
  });
  std::vector<std::string> plain = picker::kInfoArguments;
  plain.insert(plain.end(), dngs.begin(), dngs.end());
  const double exiftool_s = quickest([&] { run("/usr/bin/exiftool", plain); });
  fmt::print("picker_info of {} DNGs ({} answered) {:.3f} s against exiftool -j {:.3f} s: {:.2f}x the time (target at most 1.1x)\n",
             kInfoFiles, facts, info_s, exiftool_s, info_s / exiftool_s);

  // ---- copy_selects ----
  std::vector<picker::SelectItem> items;
  std::vector<std::string> cp_args{"-n"};
  const std::string jpeg = quenwick_image::testing::jpeg(quenwick_image::testing::gradient(2048, 1365));
  for (int i = 0; i < kSelects; ++i) {
    const fs::path p = root / "previews" / fmt::format("IMG_{:04}_CR3_0a1b2c.jpg", i);
    fs::create_directories(p.parent_path());
    (void)quenwick_base::write_atomic(p, jpeg);
    items.push_back({p.string(), fmt::format("IMG_{:04}.CR3", i)});
    cp_args.push_back(p.string());
  }
  const fs::path ours = root / "Selects 4★+", theirs = root / "cp";
  cp_args.push_back(theirs.string());
  const double selects_s = quickest([&] { (void)picker::copy_selects(items, ours); }, [&] { fs::remove_all(ours); });
  const long selects_kib = added_peak_kib([&] {
    fs::remove_all(ours);
    (void)picker::copy_selects(items, ours);
  });
  const double cp_s = quickest([&] { run("/bin/cp", cp_args); }, [&] {
    fs::remove_all(theirs);
    fs::create_directories(theirs);
  });
  fmt::print("copy_selects of {} previews of {} KB {:.3f} s against cp -n {:.3f} s: {:.2f}x (target 0.9x)\n", kSelects,
             jpeg.size() / 1000, selects_s, cp_s, cp_s / selects_s);
  fmt::print("Peak memory added: a miss {} KiB, copy_selects {} KiB\n", miss_kib, selects_kib);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
