// bench_sense_install: `sense_install` of the whole model against the plain way, in one run, both
// from the same server on this computer's loopback address, so the figures are our own cost:
//   sense_install of the five files (195 MB)   vs  `curl -o` of each file, then `sha256sum` of each,
//                                               once before and once after (the mean is compared)
// and the memory the install adds (the process's peak resident size over the call, less what it
// held before) against the largest file, to show it stays flat whatever the files' sizes.
//
//   bench_sense_install [--dir FOLDER]
//
// FOLDER (default: a new folder in the temporary folder) gets the served files and both copies.
// Not a test: nothing here fails on a figure.
#include <sys/resource.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "quenwick_sense/pack.hpp"
#include "sense_cmd/sense_cmd.hpp"

namespace fs = std::filesystem;
using namespace quenwick_lib;
using Clock = std::chrono::steady_clock;

namespace {

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int run(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc != 0) std::fprintf(stderr, "bench_sense_install: %s failed (%d)\n", command.c_str(), rc);
  return rc;
}

// Bytes that don't repeat in short runs, so no layer can shortcut them.
void write_noise(const fs::path& path, std::uint64_t size, std::uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint32_t> block(1 << 16);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint64_t written = 0; written < size;) {
    for (auto& v : block) v = (x ^= x << 13, x ^= x >> 17, x ^= x << 5);
    const auto n = std::min<std::uint64_t>(size - written, block.size() * 4);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
  testing::TempHome home;
  if (dir.empty()) dir = home.root() / "bench";
  const fs::path served = dir / "served", plain = dir / "plain";
  fs::create_directories(served);
  fs::create_directories(plain);

  // The real list's names and sizes, served from files on disk in pieces.
  httplib::Server server;
  server.set_mount_point("/files", served.string());
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  std::vector<quenwick_sense::pack::PackFile> list;
  std::uint64_t total = 0, largest = 0;
  std::uint32_t seed = 1;
  for (auto f : quenwick_sense::pack::files()) {
    write_noise(served / f.name, f.size, seed++);
    f.url = fmt::format("http://127.0.0.1:{}/files/{}", port, f.name);
    f.sha256 = *quenwick_sense::pack::sha256_of(served / f.name);
    total += f.size;
    largest = std::max(largest, f.size);
    list.push_back(f);
  }
  quenwick_sense::pack::use_files(list);
  sense_cmd::allow_loopback_downloads_for_tests();
  std::printf("bench_sense_install: %zu files, %.1f MB, on %u cores\n", list.size(), static_cast<double>(total) / 1e6,
              std::thread::hardware_concurrency());

  // The plain way, before and after ours, so that neither way has the disk's write-back of the
  // files made before it to itself.
  auto plain_way = [&]() -> double {
    const auto t = Clock::now();
    for (const auto& f : list) {
      if (run(fmt::format("curl -sf -o '{}' '{}'", (plain / f.name).string(), f.url)) != 0) return -1;
      if (run(fmt::format("sha256sum '{}' > /dev/null", (plain / f.name).string())) != 0) return -1;
    }
    return seconds_since(t);
  };
  const double plain_before = plain_way();
  if (plain_before < 0) return 1;

  // Ours.
  testing::AppWith app{register_sense_commands};
  const long before = peak_kib();
  const auto t0 = Clock::now();
  auto r = testing::call(app, "sense_install");
  const double ours_s = seconds_since(t0);
  const long grown = peak_kib() - before;
  const double plain_after = plain_way();
  const double plain_s = (plain_before + plain_after) / 2;
  server.stop();
  serving.join();
  if (!r) {
    std::fprintf(stderr, "bench_sense_install: sense_install failed: %s\n", r.error().c_str());
    return 1;
  }

  std::printf("plain (curl -o, sha256sum):  %.2f s (%.2f s before, %.2f s after)\n", plain_s, plain_before, plain_after);
  std::printf("sense_install:               %.2f s   = %.2fx the plain way (target: within 1.2x)\n", ours_s,
              ours_s / plain_s);
  std::printf("memory added by the install: %.1f MB  = %.3fx the largest file (flat: far below 1x)\n",
              static_cast<double>(grown) / 1024.0, static_cast<double>(grown) * 1024.0 / static_cast<double>(largest));
  return 0;
}
