// bench_develop: the vision helper's development mode against the plain way a person would see
// each change of the settings, in one run on the same 24-megapixel DNGs:
//   - the first probe of a file (open, unpack, half-size picture) against one `dcraw_emu -h`;
//   - a 1600 px draft and a 2560 px render, each after a change of exposure, against
//     `dcraw_emu -h` with the same white balance and exposure and `cjpeg` of its picture;
//   - a full-size export against a full-size `dcraw_emu` and `cjpeg -quality 92`;
//   - memory: the helper's peak with three files open and rendered, against one full-size
//     `dcraw_emu`, each the peak resident memory of its own process.
//
//   bench_develop [--dir FOLDER] [--rounds N]
//
// Each timing is the median of N rounds (default 3); the ratios are printed. Not a test: nothing
// here fails on a figure. Needs libraw-bin, libjpeg-turbo-progs and time (sudo apt install
// libraw-bin libjpeg-turbo-progs time).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "platform/process.hpp"
#include "quenwick_base/files.hpp"
#include "raw_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

using quenwick_bench::peak_kib;
using quenwick_bench::run_child;

// A 24-megapixel DNG whose samples vary like a real scene's: a gradient under fine noise.
std::string camera_dng(std::uint32_t seed) {
  quenwick_rawdecode::testing::Dng d;
  d.width = 6000;
  d.height = 4000;
  d.as_shot_neutral = {0.55, 1, 0.7};
  d.color_matrix = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434, -0.2040259, 1.0572252};
  d.sample = [seed](std::uint32_t x, std::uint32_t y, int colour) -> std::uint16_t {
    std::uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    const double base = 3000 + 40000.0 * (x + y) / 10000 * (colour == 1 ? 1 : 0.6);
    return static_cast<std::uint16_t>(std::clamp(base + double(h % 4000) - 2000, 0.0, 65535.0));
  };
  return quenwick_rawdecode::testing::cfa_dng(d);
}

// The helper in its development mode, one request at a time.
class Helper {
 public:
  Helper() {
    auto child = quenwick_lib::platform::start_child(QUENWICK_VISION, {"develop"});
    if (!child) {
      std::fprintf(stderr, "%s\n", child.error().text.c_str());
      std::exit(2);
    }
    child_ = std::move(*child);
  }
  ~Helper() { quenwick_lib::platform::end_child(child_.pid); }
  Json send(const Json& request) {
    if (!quenwick_lib::platform::write_to_child(child_.to_child.get(), request.dump() + "\n")) std::exit(2);
    for (;;) {
      if (auto end = unread_.find('\n'); end != std::string::npos) {
        Json reply = Json::parse(unread_.substr(0, end));
        unread_.erase(0, end + 1);
        if (reply["ok"] != true) std::fprintf(stderr, "the helper answered %s\n", reply.dump().c_str());
        return reply;
      }
      char buf[4096];
      const ssize_t got = ::read(child_.from_child.get(), buf, sizeof buf);
      if (got <= 0) std::exit(2);
      unread_.append(buf, static_cast<std::size_t>(got));
    }
  }
  // The helper's peak resident memory so far, in KiB.
  long peak_kib() const {
    std::ifstream status(fmt::format("/proc/{}/status", child_.pid));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0;
  }

 private:
  quenwick_lib::platform::Child child_;
  std::string unread_;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path();
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  dir /= "quenwick-bench-develop";
  fs::create_directories(dir);
  std::printf("Making three 24-megapixel DNGs in %s…\n", dir.c_str());
  std::vector<fs::path> dngs;
  for (std::uint32_t i = 0; i < 3; ++i) {
    dngs.push_back(dir / fmt::format("still{}.dng", i));
    if (auto w = quenwick_base::write_atomic(dngs.back(), camera_dng(i)); !w) {
      std::fprintf(stderr, "%s\n", w.error().text.c_str());
      return 2;
    }
  }
  const std::string ppm = (dir / "plain.ppm").string(), jpg = (dir / "plain.jpg").string();
  auto plain = [&](bool half, double exposure, int quality) {
    std::vector<std::string> a{"dcraw_emu", "-w"};
    if (half) a.push_back("-h");
    if (exposure != 0) a.insert(a.end(), {"-aexpo", fmt::format("{}", std::exp2(exposure)), "0"});
    a.insert(a.end(), {"-Z", ppm, dngs[0].string()});
    const auto t = Clock::now();
    if (!run_child(a) || !run_child({"cjpeg", "-quality", std::to_string(quality), ppm}, jpg)) {
      std::fprintf(stderr, "dcraw_emu or cjpeg failed: sudo apt install libraw-bin libjpeg-turbo-progs\n");
      std::exit(2);
    }
    return seconds_since(t);
  };

  std::vector<double> probe, probe_plain, draft, render, per_change, exported, export_plain;
  for (int round = 0; round < rounds; ++round) {
    Helper helper;
    auto t = Clock::now();
    helper.send({{"op", "probe"}, {"path", dngs[0].string()}});
    probe.push_back(seconds_since(t));
    t = Clock::now();
    run_child({"dcraw_emu", "-h", "-w", "-Z", ppm, dngs[0].string()});
    probe_plain.push_back(seconds_since(t));

    const double exposure = 0.1 * (round + 1);
    t = Clock::now();
    helper.send({{"op", "render"}, {"path", dngs[0].string()}, {"out", (dir / "draft.jpg").string()}, {"maxPx", 1600},
                 {"draft", true}, {"params", {{"exposure", exposure}}}});
    draft.push_back(seconds_since(t));
    t = Clock::now();
    helper.send({{"op", "render"}, {"path", dngs[0].string()}, {"out", (dir / "render.jpg").string()}, {"maxPx", 2560},
                 {"params", {{"exposure", exposure + 0.05}}}});
    render.push_back(seconds_since(t));
    per_change.push_back(plain(true, exposure, 85));

    fs::remove(dir / "export.jpg");
    t = Clock::now();
    helper.send({{"op", "export"}, {"path", dngs[0].string()}, {"out", (dir / "export.jpg").string()}, {"quality", 0.92}});
    exported.push_back(seconds_since(t));
    export_plain.push_back(plain(false, 0, 92));
  }

  long three = 0;
  {
    Helper helper;
    for (const auto& d : dngs)
      helper.send({{"op", "render"}, {"path", d.string()}, {"out", (dir / "three.jpg").string()}, {"maxPx", 2560}});
    three = helper.peak_kib();
  }
  const long one_plain = peak_kib({"dcraw_emu", "-w", "-Z", ppm, dngs[0].string()}, dir / "note");

  const unsigned cores = std::thread::hardware_concurrency();
  std::printf("\n%u cores, medians of %d rounds\n", cores, rounds);
  std::printf("first probe         %6.3f s   dcraw_emu -h           %6.3f s   ratio %.2f (target: at most 1)\n", median(probe),
              median(probe_plain), median(probe) / median(probe_plain));
  std::printf("1600 px draft       %6.3f s   dcraw_emu -h + cjpeg   %6.3f s   %.1f× faster (target: at least 8)\n", median(draft),
              median(per_change), median(per_change) / median(draft));
  std::printf("2560 px render      %6.3f s   dcraw_emu -h + cjpeg   %6.3f s   %.1f× faster (target: at least 3)\n", median(render),
              median(per_change), median(per_change) / median(render));
  std::printf("full-size export    %6.3f s   dcraw_emu + cjpeg -q92 %6.3f s   ratio %.2f (target: at most 1.2)\n", median(exported),
              median(export_plain), median(exported) / median(export_plain));
  std::printf("three files open    %6ld MiB  one dcraw_emu          %6ld MiB  ratio %.2f (target: at most 2)\n", three / 1024,
              one_plain / 1024, one_plain > 0 ? double(three) / one_plain : 0.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
