// bench_offload: the offload engine against the plain way a person would do the same job, in one
// run on the same folders: `cp -r` of the card to each of two destinations, then `xxhsum` of
// every file of the card and of both copies. The engine does all of that and reads every copy
// back before giving it its name, and writes its journal, ASC MHL records and reports.
//
//   bench_offload [--dir FOLDER] [--disk FOLDER] [--gib N] [--small-files N] [--tiny-files N]
//                 [--rounds N] [--hash xxh64|xxh128|both] [--overlap auto|always|never] [--engine-only]
//
// --overlap is the engine's overlap of a batch's read-back with the next batch's copy: offload
// control's automatic choice (the default), or always or never, as a person can set it.
// --engine-only runs only the engine, for profiling it (perf record, strace -c) on its own.
//
// Memory mode (--dir, default /dev/shm): FOLDER must be on tmpfs, to measure the engine rather
// than a disk.
//
// Disk mode (--disk FOLDER): the card and both destinations are folders on the real disk that
// holds FOLDER, so the disk takes two writes and two read-backs whatever the program does. The
// plain way is then the honest one that also puts every copy on the disk and reads it back:
// `cp -r` to each folder, `sync`, the copies dropped from the page cache, then `xxhsum` of the
// card and of both copies. The card is dropped from the cache before every run of either way.
//
// Three cards are made: N GiB in files of 8 to 64 MiB, a card of many small files (16 KiB to
// 256 KiB, like stills), and a card of 100,000 files of 1 KiB. Each card is offloaded every way
// in every round, the order rotating from round to round; the medians are printed with their
// ratio, the engine's peak memory, and where the engine's time went. The card of 1 KiB files is
// also offloaded once by the command-line `offload_run`, for its own time and peak memory. Peak memory is the engine
// run's own (the process's resident peak, reset before each run) and the largest of the plain
// tools' processes. Not a test: nothing here fails on a figure.
//
// On a disk, each round also measures the disk's own time for the reads and writes every way must
// make (the card read once, two copies written and synced, both read back) with a simple program
// that does only that; each way's median is printed as a multiple of it, and the engine's also as
// a multiple of the writes' own time. The plain way is measured in two forms: one tool after
// another, and side by side as a careful user with two terminals runs them (plain_way).
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quenwick_offload/engine.hpp"
#include "quenwick_offload/real_io.hpp"

namespace fs = std::filesystem;
using namespace quenwick_offload;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Pseudo-random bytes (so no file system can shortcut them), written in 1 MiB pieces.
void write_random(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  static std::vector<std::uint64_t> buf(131072);  // one buffer for every file made
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  while (size > 0) {
    const std::uint64_t n = std::min<std::uint64_t>(size, buf.size() * 8);
    for (std::size_t i = 0; i < (n + 7) / 8; ++i) {  // only what is written: a card of 1 KiB files is made quickly
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      buf[i] = x;
    }
    out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

struct Card {
  std::string name;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

Card make_large_card(const fs::path& root, double gib) {
  Card c{"large files", 0, 0};
  const auto target = static_cast<std::uint64_t>(gib * 1073741824.0);
  std::uint64_t seed = 1;
  while (c.bytes < target) {
    const std::uint64_t size = std::min<std::uint64_t>(target - c.bytes, (8ULL + (seed * 37) % 57) << 20);
    write_random(root / fmt::format("PRIVATE/M4ROOT/CLIP/C{:04}.MP4", seed), size, seed);
    c.bytes += size;
    ++c.files;
    ++seed;
  }
  return c;
}

Card make_small_card(const fs::path& root, std::uint64_t files) {
  Card c{"many small files", 0, 0};
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::uint64_t size = (16ULL + (i * 53) % 241) << 10;
    write_random(root / fmt::format("DCIM/{:03}CANON/IMG_{:04}.CR3", 100 + i / 1000, i % 1000), size, i + 7);
    c.bytes += size;
    ++c.files;
  }
  return c;
}

Card make_tiny_card(const fs::path& root, std::uint64_t files) {
  Card c{fmt::format("{}k x 1 KiB", files / 1000), 0, 0};
  for (std::uint64_t i = 0; i < files; ++i) {
    write_random(root / fmt::format("DCIM/{:03}MEDIA/F{:05}.JPG", 100 + i / 1000, i), 1024, i + 11);
    c.bytes += 1024;
    ++c.files;
  }
  return c;
}

// Drops every file below the folder from the page cache. Dirty pages stay (the kernel keeps what
// isn't on the disk yet), so this follows a sync where copies are concerned.
void drop_cached(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

int shell(const std::string& cmd) {
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The peak resident memory of this process since the last reset (VmHWM), in KiB; the reset
// (writing 5 to clear_refs) lets each engine run be measured on its own.
void reset_own_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

long own_peak_kib() {
  long kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
  }
  return kib;
}

// The plain way, in one of two forms. One after another: copy to each destination (on a disk:
// then sync, and drop the copies from the cache, so that they are read back from the disk), then
// hash the card and both copies. Side by side, as a careful user with two terminals does: both
// copies and the card's checksum list made at once, then (after the sync and the drop) both copies
// checked against that list at once with `xxhsum -c`. Each tool runs under /usr/bin/time, which
// notes its peak memory in `memory_log`.
double plain_way(const fs::path& card, const fs::path& work, hash::Algorithm algorithm, bool disk, bool side_by_side,
                 long& peak_kib) {
  const int h = algorithm == hash::Algorithm::xxh128 ? 2 : 1;
  const fs::path a = work / "plainA", b = work / "plainB", memory_log = work / "plain-memory.txt",
                 sums = work / "plain-sums.txt";
  fs::remove(memory_log);
  const std::string timed = fmt::format("/usr/bin/time -f %M -a -o '{}'", memory_log.string());
  const auto t = Clock::now();
  int rc = 0;
  if (side_by_side) {
    rc |= shell(fmt::format("{0} cp -r '{1}' '{2}' & {0} cp -r '{1}' '{3}' & "
                            "(cd '{1}' && find . -type f -exec {0} xxhsum -H{4} {{}} + > '{5}' 2>/dev/null) & wait",
                            timed, card.string(), a.string(), b.string(), h, sums.string()));
  } else {
    rc |= shell(fmt::format("{0} cp -r '{1}' '{2}' && {0} cp -r '{1}' '{3}'", timed, card.string(), a.string(), b.string()));
  }
  if (disk) {
    // Every copy on the disk, and read back from it rather than from memory.
    rc |= shell("sync");
    drop_cached(a);
    drop_cached(b);
  }
  if (side_by_side) {
    // `wait` gives the status of neither check: each writes its own into a file of its own.
    rc |= shell(fmt::format("(cd '{0}' && {2} xxhsum -c --quiet '{3}' > /dev/null 2>&1; echo $? > '{3}.a') & "
                            "(cd '{1}' && {2} xxhsum -c --quiet '{3}' > /dev/null 2>&1; echo $? > '{3}.b') & wait; "
                            "test \"$(cat '{3}.a')$(cat '{3}.b')\" = 00",
                            a.string(), b.string(), timed, sums.string()));
  } else {
    for (const auto& dir : {card, a, b}) {
      rc |= shell(fmt::format("find '{}' -type f -exec {} xxhsum -H{} {{}} + > /dev/null 2>&1", dir.string(), timed, h));
    }
  }
  const double s = seconds_since(t);
  if (rc != 0) std::fprintf(stderr, "the plain way failed (status %d)\n", rc);
  peak_kib = 0;
  if (std::FILE* f = std::fopen(memory_log.c_str(), "r")) {
    for (long kib; std::fscanf(f, "%ld", &kib) == 1;) peak_kib = std::max(peak_kib, kib);
    std::fclose(f);
  }
  fs::remove_all(a);
  fs::remove_all(b);
  for (const char* tail : {"", ".a", ".b"}) fs::remove(sums.string() + tail);
  return s;
}

// Only the figures of a run are kept: holding every round's outcome (a record per file) would
// count earlier rounds into the next round's peak.
struct EngineRun {
  double seconds = 0;
  std::map<std::string, double> phase_seconds;
  std::optional<engine::Speeds> speeds;
  double run_thread_cpu = 0;  // seconds the calling thread (the run's own) was on a processor
};

double thread_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

EngineRun engine_way(const fs::path& card, const fs::path& work, hash::Algorithm algorithm, engine::OverlapMode overlap,
                     int number) {
  engine::Plan plan;
  plan.id = fmt::format("bench{}", number);
  plan.source = card;
  plan.dests = {work / "driveA" / "Shoot", work / "driveB" / "Shoot"};
  plan.algorithm = algorithm;
  plan.journal = work / fmt::format("{}.journal.jsonl", plan.id);
  plan.hostname = "bench";
  plan.tool_version = "bench";
  engine::Limits limits;  // what offload control passes, but for the overlap asked for
  limits.overlap = overlap;
  io::RealIo io;
  std::atomic<bool> stop{false};
  EngineRun r;
  std::string phase;
  auto since = Clock::now();
  const auto t = Clock::now();
  const double cpu = thread_cpu_seconds();
  auto outcome = engine::run(io, plan, limits,
                             [&](const engine::Progress& p) {
                               if (p.phase != phase) {
                                 r.phase_seconds[phase] += seconds_since(since);
                                 since = Clock::now();
                                 phase = p.phase;
                               }
                             },
                             stop);
  r.phase_seconds[phase] += seconds_since(since);
  r.seconds = seconds_since(t);
  r.run_thread_cpu = thread_cpu_seconds() - cpu;
  if (!outcome) {
    std::fprintf(stderr, "the engine failed: %s\n", outcome.error().c_str());
  } else {
    r.speeds = outcome->speeds;
  }
  fs::remove_all(work / "driveA");
  fs::remove_all(work / "driveB");
  fs::remove(plan.journal);
  return r;
}

// The command-line offload of the card to two destinations, as a person runs it, its outcome
// printed whole (and thrown away here): its time and its peak memory, which /usr/bin/time notes.
// Nothing when the program can't run or fails (status 2; 1 only says the card isn't safe to format,
// as a card in memory never is).
std::optional<std::pair<double, long>> offload_run_way(const fs::path& card, const fs::path& work,
                                                       hash::Algorithm algorithm) {
  const fs::path memory_log = work / "offload-run-memory.txt", journal = work / "offload-run.journal.jsonl";
  const auto t = Clock::now();
  const int rc = shell(fmt::format("/usr/bin/time -f %M -o '{}' '{}' --quiet --id bench-run --journal '{}' "
                                   "--algorithm {} '{}' '{}' '{}' > /dev/null",
                                   memory_log.string(), OFFLOAD_RUN, journal.string(), hash::name(algorithm),
                                   card.string(), (work / "runA" / "Shoot").string(), (work / "runB" / "Shoot").string()));
  const double s = seconds_since(t);
  // The figure is the log's last line: a status other than 0 is noted in a line before it.
  long kib = 0;
  if (std::FILE* f = std::fopen(memory_log.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) std::sscanf(line, "%ld", &kib);
    std::fclose(f);
  }
  for (const char* drive : {"runA", "runB"}) fs::remove_all(work / drive);
  fs::remove(journal);
  fs::remove(memory_log);
  if (rc != 0 && rc != 1) {
    std::fprintf(stderr, "offload_run failed (status %d)\n", rc);
    return std::nullopt;
  }
  return std::make_pair(s, kib);
}

// The disk's own time for the reads and writes that either way has to make, with nothing else
// in between: the card read once, then both copies written side by side and synced (a large file
// by itself, the small ones with one sync of their drive), then both read back side by side,
// every large piece past the cache. The three steps run one after
// another, so the figure says what the disk gives to each kind of work on its own: a program
// that reads beside its writes comes in under it only as far as the disk does both at once. The
// copies' bytes are pseudo-random, not the card's, so that the card isn't read twice.
class DiskOwnTime {
 public:
  static constexpr std::size_t kPiece = 8 << 20;

  // Seconds of each step.
  struct Steps {
    double card = 0, writes = 0, read_backs = 0;
    double total() const { return card + writes + read_backs; }
  };

  explicit DiskOwnTime(const fs::path& work) : work_(work) {}

  // The buffer lives only as long as the measurement, so that no engine run counts it in its peak.
  Steps measure(const fs::path& card) {
    // In large pages, as the engine's own buffers are: a request past the cache then reaches the
    // disk in a few large pieces rather than in many of 4 KiB pages.
    buffer_ = static_cast<std::uint8_t*>(std::aligned_alloc(2 << 20, 2 * kPiece));
    if (buffer_ == nullptr) return {};
    ::madvise(buffer_, 2 * kPiece, MADV_HUGEPAGE);
    std::uint64_t x = 0x2545F4914F6CDD1DULL;
    for (std::size_t i = 0; i < 2 * kPiece; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(buffer_ + i, &x, 8);
    }
    std::vector<std::pair<fs::path, std::uint64_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(card)) {
      if (e.is_regular_file()) files.emplace_back(e.path(), e.file_size());
    }
    const fs::path copies[2] = {work_ / "ownA", work_ / "ownB"};
    for (const auto& c : copies) fs::create_directories(c);
    Steps steps;
    auto t = Clock::now();
    for (const auto& f : files) read_all(f.first, f.second, buffer_, 2 * kPiece);
    steps.card = seconds_since(t);
    t = Clock::now();
    side_by_side([&](int k) {
      std::size_t i = 0;
      for (const auto& f : files) write_one(copies[k] / fmt::format("F{:06}", i++), f.second);
      // The small files made durable together, with one sync of their drive.
      const int dir = ::open(copies[k].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::syncfs(dir);
        ::close(dir);
      }
    });
    steps.writes = seconds_since(t);
    t = Clock::now();
    side_by_side([&](int k) {
      // Each reader has its own half of the buffer: what is read is thrown away.
      for (std::size_t i = 0; i < files.size(); ++i) {
        read_all(copies[k] / fmt::format("F{:06}", i), files[i].second, buffer_ + k * kPiece, kPiece);
      }
    });
    steps.read_backs = seconds_since(t);
    for (const auto& c : copies) fs::remove_all(c);
    std::free(buffer_);
    buffer_ = nullptr;
    return steps;
  }

 private:
  template <typename F>
  static void side_by_side(F&& f) {
    std::thread other([&] { f(1); });
    f(0);
    other.join();
  }

  // Reads a file of `file_size` bytes through to its end, past the cache where the file system
  // allows, asking for no more than the file's blocks and one more (beyond a file's end the
  // kernel fills what was asked with zeros).
  static void read_all(const fs::path& path, std::uint64_t file_size, std::uint8_t* into, std::size_t size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(size, (file_size + 4095) / 4096 * 4096 + 4096));
    while (::read(fd, into, ask) > 0) {
    }
    ::close(fd);
  }

  // Writes `size` bytes: the whole pieces past the cache, the tail through it; a large file is
  // then synced by itself, a small one with the others of its drive.
  void write_one(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_DIRECT, 0644);
    if (fd < 0) return;
    std::uint64_t left = size;
    while (left >= 4096) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece) / 4096 * 4096);
      if (::write(fd, buffer_, n) != static_cast<ssize_t>(n)) break;
      left -= n;
    }
    if (left > 0 && left < 4096) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_DIRECT);
      (void)!::write(fd, buffer_, static_cast<std::size_t>(left));
    }
    if (size >= kPiece) ::fsync(fd);
    ::close(fd);
  }

  fs::path work_;
  std::uint8_t* buffer_ = nullptr;
};

std::string figure(const std::optional<double>& v) { return v ? fmt::format("{:.1f}", *v) : "-"; }

// "lowest-highest" of the figures, or "-" when there are none.
std::string range(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return fmt::format("{:.2f}-{:.2f}", v.front(), v.back());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "/dev/shm";
  bool disk = false;
  double gib = -1;
  std::int64_t small = -1;
  std::uint64_t tiny = 100000;
  int rounds = -1;
  std::string hashes = "";
  bool engine_only = false;
  engine::OverlapMode overlap = engine::OverlapMode::automatic;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--engine-only") engine_only = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--engine-only") {
      --i;
      continue;
    }
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--disk") {
      dir = argv[i + 1];
      disk = true;
    }
    if (a == "--gib") gib = std::atof(argv[i + 1]);
    if (a == "--small-files") small = std::strtoll(argv[i + 1], nullptr, 10);
    if (a == "--tiny-files") tiny = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--hash") hashes = argv[i + 1];
    if (a == "--overlap") {
      const std::string o = argv[i + 1];
      overlap = o == "always" ? engine::OverlapMode::always : o == "never" ? engine::OverlapMode::never : engine::OverlapMode::automatic;
    }
  }
  // A disk is slower and its figures vary more: a smaller card, more rounds, one checksum.
  if (gib < 0) gib = disk ? 1.0 : 2.0;
  if (small < 0) small = disk ? 3000 : 20000;
  if (rounds < 1) rounds = disk ? 5 : 3;
  if (hashes.empty()) hashes = disk ? "xxh64" : "both";
  std::vector<hash::Algorithm> algorithms;
  if (hashes == "xxh64" || hashes == "both") algorithms.push_back(hash::Algorithm::xxh64);
  if (hashes == "xxh128" || hashes == "both") algorithms.push_back(hash::Algorithm::xxh128);

  const fs::path work = dir / fmt::format("quenwick-bench-{}", getpid());
  fs::create_directories(work);

  std::printf("offload of one card to two destinations, on %s (%s), %ld cores, %d rounds in rotating order, "
              "medians; the engine's overlap %s\n",
              dir.c_str(), disk ? "disk: copies synced and read back from the disk" : "memory", sysconf(_SC_NPROCESSORS_ONLN),
              rounds,
              overlap == engine::OverlapMode::always  ? "always"
              : overlap == engine::OverlapMode::never ? "never"
                                                      : "automatic");
  std::printf("%-17s %-7s %7s %9s %9s %9s %7s %7s %10s %10s   %s\n", "card", "hash", "GiB", "engine s", "plain s",
              "side s", "ratio", "ratio2", "engine MiB", "plain MiB", "ratios by round");
  std::printf("  plain: cp to each drive, then xxhsum of the card and both copies, one after another; side: both cp\n"
              "  and the card's checksums at once, then xxhsum -c of both copies at once; ratio = plain / engine,\n"
              "  ratio2 = side / engine (above 1: the engine is faster)\n");
  int number = 0;
  std::optional<DiskOwnTime> own_time;
  if (disk) own_time.emplace(work);
  for (int kind = 0; kind < 3; ++kind) {
    const fs::path card = work / "CARD";
    fs::remove_all(card);
    const Card c = kind == 0   ? make_large_card(card, gib)
                   : kind == 1 ? make_small_card(card, static_cast<std::uint64_t>(small))
                               : make_tiny_card(card, tiny);
    if (c.files == 0) continue;
    if (disk) shell("sync");
    for (const auto algorithm : algorithms) {
      std::vector<double> plain_s, side_s, engine_s, ratios, side_ratios, own_s, own_card_s, own_writes_s,
          own_read_backs_s;
      long plain_peak = 0, engine_peak = 0;
      std::vector<EngineRun> runs;
      runs.reserve(static_cast<std::size_t>(rounds));
      for (int round = 0; round < rounds; ++round) {
        // The three ways in turn, the order rotating from round to round, so that none of them
        // always runs first or right after the card was made.
        for (int turn = 0; turn < 3; ++turn) {
          const int way = (turn + round) % 3;  // 0 the engine, 1 one after another, 2 side by side
          if (way != 0 && engine_only) continue;
          if (disk) drop_cached(card);
          if (way == 0) {
            ::malloc_trim(0);  // what earlier runs freed is given back first, so it isn't counted
            reset_own_peak();
            runs.push_back(engine_way(card, work, algorithm, overlap, ++number));
            engine_peak = std::max(engine_peak, own_peak_kib());
            engine_s.push_back(runs.back().seconds);
          } else {
            long peak = 0;
            (way == 1 ? plain_s : side_s).push_back(plain_way(card, work, algorithm, disk, way == 2, peak));
            plain_peak = std::max(plain_peak, peak);
          }
          if (disk) shell("sync");  // the clean-up's writes stay out of the next measurement
        }
        if (!plain_s.empty()) ratios.push_back(plain_s.back() / engine_s.back());
        if (!side_s.empty()) side_ratios.push_back(side_s.back() / engine_s.back());
        if (disk) {
          // After the ways, so that none of them runs right after it.
          drop_cached(card);
          const DiskOwnTime::Steps steps = own_time->measure(card);
          own_s.push_back(steps.total());
          own_card_s.push_back(steps.card);
          own_writes_s.push_back(steps.writes);
          own_read_backs_s.push_back(steps.read_backs);
          shell("sync");
        }
      }
      const double e = median(engine_s), p = plain_s.empty() ? 0.0 : median(plain_s),
                   q = side_s.empty() ? 0.0 : median(side_s);
      std::string by_round;
      for (std::size_t i = 0; i < ratios.size(); ++i) {
        by_round += fmt::format("{:.2f}/{:.2f} ", ratios[i], i < side_ratios.size() ? side_ratios[i] : 0.0);
      }
      std::printf("%-17s %-7s %7.2f %9.2f %9.2f %9.2f %7.2f %7.2f %10.1f %10.1f   %s\n", c.name.c_str(),
                  std::string(hash::name(algorithm)).c_str(), static_cast<double>(c.bytes) / 1073741824.0, e, p, q,
                  p / e, q / e, static_cast<double>(engine_peak) / 1024.0, static_cast<double>(plain_peak) / 1024.0,
                  by_round.c_str());
      std::printf("    ranges: engine %s s, one after another %s s, side by side %s s\n", range(engine_s).c_str(),
                  range(plain_s).c_str(), range(side_s).c_str());
      // The engine run of median time, for where its time went.
      const auto mid = std::min_element(runs.begin(), runs.end(), [&](const EngineRun& a, const EngineRun& b) {
        return std::abs(a.seconds - e) < std::abs(b.seconds - e);
      });
      if (mid->speeds) {
        const auto& s = *mid->speeds;
        std::printf("    %llu files; card read %s MB/s; writes %s / %s MB/s; read-backs %s / %s MB/s; overlapped %s\n",
                    static_cast<unsigned long long>(c.files), figure(s.card_read_mb_s).c_str(),
                    figure(s.dests[0].write_mb_s).c_str(), figure(s.dests[1].write_mb_s).c_str(),
                    figure(s.dests[0].read_back_mb_s).c_str(), figure(s.dests[1].read_back_mb_s).c_str(),
                    s.overlapped ? "yes" : "no");
      }
      std::string phases;
      for (const auto& [name, secs] : mid->phase_seconds) {
        if (!name.empty() && secs >= 0.005) phases += fmt::format("{} {:.2f} s, ", name, secs);
      }
      if (!phases.empty()) std::printf("    engine time by phase: %s\n", phases.substr(0, phases.size() - 2).c_str());
      std::printf("    the run's own thread on a processor %.2f s of %.2f s\n", mid->run_thread_cpu, mid->seconds);
      if (kind == 2) {
        // After the rounds, so that its memory is its own process's.
        if (disk) drop_cached(card);
        if (const auto run = offload_run_way(card, work, algorithm)) {
          std::printf("    offload_run (the outcome printed as it is made): %.2f s, peak %.1f MiB\n", run->first,
                      static_cast<double>(run->second) / 1024.0);
        }
      }
      if (!own_s.empty()) {
        // How close each way came to the disk itself, round by round.
        std::string by_round;
        for (std::size_t i = 0; i < own_s.size(); ++i) {
          by_round += fmt::format(" {:.2f}/{:.2f}/{:.2f}/{:.2f}", own_s[i], engine_s[i], i < plain_s.size() ? plain_s[i] : 0.0,
                                  i < side_s.size() ? side_s[i] : 0.0);
        }
        std::printf("    the disk's own time for the same reads and writes %.2f s, range %s (engine %.2f, one after "
                    "another %.2f, side by side %.2f of it); by round (disk/engine/plain/side s):%s\n",
                    median(own_s), range(own_s).c_str(), e / median(own_s), p / median(own_s), q / median(own_s),
                    by_round.c_str());
        // Where the disk's own time goes: a way that reads beside its writes can come down to about
        // the writes' time, as far as the disk reads and writes at once.
        std::printf("    of the disk's own time: card read %.2f s, both copies written %.2f s (engine %.2f of it), "
                    "both read back %.2f s\n",
                    median(own_card_s), median(own_writes_s), e / median(own_writes_s), median(own_read_backs_s));
      }
      std::fflush(stdout);
    }
  }
  fs::remove_all(work);
  return 0;
}
