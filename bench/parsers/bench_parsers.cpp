// bench_parsers: the readers of outside input that crafted input once made quadratic, each timed
// at n and 2n entries (linear time gives a ratio near 2, quadratic near 4) and against the plain
// tool for the same text, in one run:
//
//   - JSON objects whose keys collide in std::hash (the seed of libstdc++'s string hash is fixed
//     and public, so such keys can be made at will), against as many ordinary keys, against
//     python3's json module, and against a std::unordered_set<std::string> of the same keys,
//     which shows that they do collide;
//   - an older-format ASC MHL list (no "<hash " anywhere), read for its records, against
//     xmllint reading the same file;
//   - the engine's check of every card file against a long ASC MHL history.
//
//   bench_parsers [n, default 20000] [folder for the files, default $TMPDIR or /tmp]
//
// Not a test: nothing here fails on a figure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "mhl/records.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_json/json.hpp"
#include "quenwick_offload/mhl_read.hpp"
#include "quenwick_offload/mhl_write.hpp"
#include "quenwick_offload/real_io.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Keys that collide in libstdc++'s std::hash<std::string> -------------------------------
// For 24 bytes it is three rounds of h = (h ^ mix(block)) * m from a fixed seed, then a final
// mix. Every step can be undone, so for any first two blocks there is one third block that
// brings the state to a chosen value; it is kept when its bytes may stand in a JSON key.
constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
constexpr std::uint64_t kSeed = 0xc70f6907ULL;

std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // undoes itself
std::uint64_t inverse(std::uint64_t a) {
  std::uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}
std::uint64_t mix(std::uint64_t block) { return shift_mix(block * kMul) * kMul; }
std::uint64_t load(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
bool plain(std::uint64_t block) {
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(block >> (8 * i));
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

std::vector<std::string> colliding_keys(std::size_t n) {
  const std::uint64_t inv = inverse(kMul);
  const std::string first(24, 'a');
  std::uint64_t target = kSeed ^ (24 * kMul);
  for (int b = 0; b < 3; ++b) target = (target ^ mix(load(first.data() + 8 * b))) * kMul;
  std::vector<std::string> keys{first};
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i) block |= static_cast<std::uint64_t>(0x30 + (x >> (6 * i)) % 75) << (8 * i);
    return block;
  };
  while (keys.size() < n) {
    const std::uint64_t a = next(), b = next();
    if (!plain(a) || !plain(b)) continue;
    std::uint64_t h = kSeed ^ (24 * kMul);
    h = (h ^ mix(a)) * kMul;
    h = (h ^ mix(b)) * kMul;
    const std::uint64_t data = h ^ (target * inv);
    const std::uint64_t c = shift_mix(data * inv) * inv;
    if (!plain(c)) continue;
    std::string key(24, '\0');
    std::memcpy(key.data(), &a, 8);
    std::memcpy(key.data() + 8, &b, 8);
    std::memcpy(key.data() + 16, &c, 8);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::vector<std::string> ordinary_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back(fmt::format("{:024}", i * 2654435761ULL));
  return keys;
}

std::string object_of(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (std::size_t i = 0; i < keys.size(); ++i) text += fmt::format("{}\"{}\":{}", i ? "," : "", keys[i], i);
  return text + "}";
}

double parse_seconds(const std::string& text) {
  return seconds_of([&] {
    auto doc = quenwick_json::parse(text);
    if (!doc) fmt::print("  parse failed: {}\n", doc.error());
  });
}

double set_seconds(const std::vector<std::string>& keys) {
  return seconds_of([&] {
    std::unordered_set<std::string> set;
    for (const auto& k : keys) set.insert(k);
  });
}

// Runs a command through the shell and times it; negative when it failed.
double tool_seconds(const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  return rc == 0 ? s : -1;
}

void json_lines(std::size_t n, const fs::path& dir) {
  fmt::print("JSON object keys, duplicate check\n");
  const auto crafted = colliding_keys(2 * n), ordinary = ordinary_keys(2 * n);
  std::hash<std::string> h;
  fmt::print("  {} crafted keys, all with one std::hash: {}\n", crafted.size(),
             std::all_of(crafted.begin(), crafted.end(), [&](const std::string& k) { return h(k) == h(crafted[0]); }) ? "yes"
                                                                                                                  : "no");
  const std::vector<std::string> crafted_n(crafted.begin(), crafted.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<std::string> ordinary_n(ordinary.begin(), ordinary.begin() + static_cast<std::ptrdiff_t>(n));
  const double c1 = parse_seconds(object_of(crafted_n)), c2 = parse_seconds(object_of(crafted));
  const double o1 = parse_seconds(object_of(ordinary_n)), o2 = parse_seconds(object_of(ordinary));
  fmt::print("  quenwick parse, crafted keys:  {:>7} keys {:.4f} s, {:>7} keys {:.4f} s: 2n/n = {:.2f}\n", n, c1, 2 * n, c2, c2 / c1);
  fmt::print("  quenwick parse, ordinary keys: {:>7} keys {:.4f} s, {:>7} keys {:.4f} s: 2n/n = {:.2f}\n", n, o1, 2 * n, o2, o2 / o1);
  fmt::print("  crafted / ordinary at 2n: {:.2f}\n", c2 / o2);
  const double s1 = set_seconds(crafted_n), s2 = set_seconds(crafted);
  fmt::print("  std::unordered_set of the crafted keys (the check before): {:.4f} s, {:.4f} s: 2n/n = {:.2f}\n", s1, s2, s2 / s1);

  const fs::path file = dir / "bench-parsers-keys.json";
  (void)quenwick_base::real_files().write_atomic(file, object_of(crafted), {});
  const double py = tool_seconds(fmt::format("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '{}'", file.string()));
  if (py > 0) fmt::print("  python3 json.load of the crafted 2n (start included) {:.4f} s: quenwick / python3 = {:.2f}\n", py, c2 / py);
  fs::remove(file);
}

// ---- ASC MHL lists --------------------------------------------------------------------------

std::string older_list(std::size_t n) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"1.1\">\n"
                     "<creatorinfo><tool>bench 1</tool></creatorinfo>\n";
  for (std::size_t i = 0; i < n; ++i)
    text += fmt::format("<hash><file>DCIM/100/C{:07}.MOV</file><size>{}</size><md5>{:032x}</md5>"
                        "<hashdate>2024-05-06T12:00:00Z</hashdate></hash>\n",
                        i, 1000 + i, i);
  return text + "</hashlist>\n";
}

void mhl_list_lines(std::size_t n, const fs::path& dir) {
  fmt::print("Older-format ASC MHL list, read for its records\n");
  double t[2] = {};
  for (int k = 0; k < 2; ++k) {
    const std::size_t entries = n * (k + 1);
    const fs::path folder = dir / fmt::format("bench-parsers-mhl-{}", k);
    fs::create_directories(folder);
    const fs::path list = folder / "card.mhl";
    (void)quenwick_base::real_files().write_atomic(list, older_list(entries), {});
    std::size_t records = 0;
    t[k] = seconds_of([&] { records = quenwick_lib::mhl::read_list(list, folder, {}).size(); });
    fmt::print("  {:>7} entries: {} records in {:.4f} s\n", entries, records, t[k]);
    if (k == 1) {
      const double xml = tool_seconds(fmt::format("xmllint --noout '{}'", list.string()));
      if (xml > 0) fmt::print("  xmllint --noout of the same list (start included) {:.4f} s: quenwick / xmllint = {:.2f}\n", xml, t[k] / xml);
    }
    fs::remove_all(folder);
  }
  fmt::print("  2n/n = {:.2f}\n", t[1] / t[0]);
}

void history_lines(std::size_t n, const fs::path& dir) {
  namespace mhl_read = quenwick_offload::mhl_read;
  fmt::print("A card checked file by file against its ASC MHL history\n");
  double t[2] = {};
  quenwick_offload::io::RealIo io;
  for (int k = 0; k < 2; ++k) {
    const std::size_t entries = n * (k + 1);
    const fs::path card = dir / fmt::format("bench-parsers-card-{}", k);
    fs::create_directories(card / "ascmhl");
    std::string manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n<hashes>\n";
    for (std::size_t i = 0; i < entries; ++i)
      manifest += fmt::format("<hash><path size=\"{}\">DCIM/C{:07}.MOV</path><xxh64 action=\"original\">{:016x}</xxh64></hash>\n",
                              1000 + i, i, i);
    manifest += "</hashes>\n</hashlist>\n";
    (void)quenwick_base::real_files().write_atomic(card / "ascmhl" / "0001_card_2024-05-06_120000Z.mhl", manifest, {});
    std::size_t found = 0;
    t[k] = seconds_of([&] {
      const mhl_read::History h = mhl_read::read_history(io, card);
      for (std::size_t i = 0; i < entries; ++i) found += h.latest(fmt::format("DCIM/C{:07}.MOV", i)) != nullptr;
    });
    fmt::print("  {:>7} files: {} found in the history in {:.4f} s\n", entries, found, t[k]);
    fs::remove_all(card);
  }
  fmt::print("  2n/n = {:.2f}\n", t[1] / t[0]);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::path(tmp && *tmp ? tmp : "/tmp");
  fmt::print("bench_parsers: n = {}, {} cores\n", n, std::thread::hardware_concurrency());
  json_lines(n, dir);
  mhl_list_lines(n * 5, dir);
  history_lines(n * 5, dir);
  return 0;
}
