// Compares the offload engine's hashers with the command-line tools a user would otherwise run
// (xxhsum, md5sum, sha1sum) on one large file, in one run, and prints the speed ratios. The file is
// read once beforehand so that both sides hash from the system's cache: the figures compare
// hashing, not the disk. Two more columns give the hasher's own speed on data already in memory:
// in pieces that stay in the processor's cache, and in the engine's 8 MiB chunks (which an
// uncached read puts in memory without a copy, so hashing them costs one pass over memory).
//
//   bench_hash [size in MiB, default 2048] [folder for the file, default $TMPDIR or /tmp]
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quenwick_offload/hash.hpp"

namespace {

using quenwick_offload::hash::Algorithm;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kRead = 1024 * 1024;         // reads of the file, like the tools' small reads
constexpr std::size_t kChunk = 8 * 1024 * 1024;    // the engine's chunk size

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void fill(std::vector<std::uint8_t>& buf, std::uint64_t& state) {
  for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int b = 0; b < 8; ++b) buf[i + b] = static_cast<std::uint8_t>(state >> (8 * b));
  }
}

bool make_file(const fs::path& p, std::uint64_t bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint8_t> buf(kChunk);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::uint64_t left = bytes; left > 0;) {
    fill(buf, state);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      return false;
    }
    left -= n;
  }
  ::close(fd);
  return true;
}

// Hashes the file through a Hasher, piece by piece.
std::string ours(Algorithm a, const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::vector<std::uint8_t> buf(kRead);
  quenwick_offload::hash::Hasher h(a);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) h.update(std::span(buf.data(), static_cast<std::size_t>(n)));
  ::close(fd);
  return std::move(h).hex();
}

// The first word the tool prints, or nothing when it could not run.
std::optional<std::string> tool(const std::string& command, const fs::path& p) {
  const std::string cmd = command + " '" + p.string() + "' 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return std::nullopt;
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  if (::pclose(f) != 0 || !got) return std::nullopt;
  std::string s(line);
  return s.substr(0, s.find_first_of(" \t\n"));
}

// MB/s of a Hasher fed the same buffer of `size` bytes again and again (about 1 GiB in all).
double in_memory_rate(Algorithm a, std::size_t size) {
  std::vector<std::uint8_t> buf(size);
  std::uint64_t state = 42;
  fill(buf, state);
  quenwick_offload::hash::Hasher h(a);
  const std::uint64_t rounds = (1ULL << 30) / size;
  const auto t = Clock::now();
  for (std::uint64_t i = 0; i < rounds; ++i) h.update(buf);
  std::move(h).hex();
  return static_cast<double>(rounds * size) / seconds_since(t) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(tmp && *tmp ? tmp : "/tmp");
  const fs::path file = folder / fmt::format("quenwick-bench-hash-{}.bin", ::getpid());
  const std::uint64_t bytes = mib * 1024 * 1024;

  fmt::print("Making a {} MiB file in {} ...\n", mib, folder.string());
  if (!make_file(file, bytes)) {
    fmt::print(stderr, "couldn't write {}\n", file.string());
    return 1;
  }
  ours(Algorithm::xxh64, file);  // read once, so that every run below hashes from memory

  struct Row {
    Algorithm algorithm;
    const char* command;
    const char* package;
  };
  const Row rows[] = {{Algorithm::xxh64, "xxhsum -H1", "xxhash"},
                      {Algorithm::xxh128, "xxhsum -H2", "xxhash"},
                      {Algorithm::md5, "md5sum", "coreutils"},
                      {Algorithm::sha1, "sha1sum", "coreutils"}};
  int status = 0;
  fmt::print("\n{:<8} {:>12} {:>12} {:>12} {:>12} {:>8}  {}\n", "hash", "cache MB/s", "8 MiB MB/s", "file MB/s",
             "tool MB/s", "ratio", "tool");
  for (const auto& r : rows) {
    const double cached = in_memory_rate(r.algorithm, kRead);
    const double chunked = in_memory_rate(r.algorithm, kChunk);
    auto t = Clock::now();
    const std::string mine = ours(r.algorithm, file);
    const double mine_rate = static_cast<double>(bytes) / seconds_since(t) / 1e6;
    t = Clock::now();
    auto theirs = tool(r.command, file);
    const double their_rate = static_cast<double>(bytes) / seconds_since(t) / 1e6;
    if (!theirs) {
      fmt::print("{:<8} {:>12.0f} {:>12.0f} {:>12.0f} {:>12} {:>8}  {} not found (Debian package {})\n",
                 quenwick_offload::hash::name(r.algorithm), cached, chunked, mine_rate, "-", "-", r.command, r.package);
      continue;
    }
    const bool same = *theirs == mine;
    if (!same) status = 2;
    fmt::print("{:<8} {:>12.0f} {:>12.0f} {:>12.0f} {:>12.0f} {:>7.2f}x  {}{}\n", quenwick_offload::hash::name(r.algorithm),
               cached, chunked, mine_rate, their_rate, mine_rate / their_rate, r.command,
               same ? "" : fmt::format("  DIGESTS DIFFER: {} vs {}", mine, *theirs));
  }
  fmt::print("\nratio: our speed over the tool's on the same file (above 1: we are faster).\n"
             "cache: our hasher on data in the processor's cache; 8 MiB: on the engine's chunks in memory.\n");
  std::error_code ec;
  fs::remove(file, ec);
  return status;
}
