// offload_run: runs one offload from the command line, for trying the engine on real cards and
// drives before the application's own screens exist.
//
//   offload_run [options] CARD DEST [DEST...]
//     --id ID             offload id (default: "cli-" and a digest of the card's and destinations'
//                         paths, so the same command line resumes); names the journal
//     --journal PATH      journal file (default: ./<id>.journal.jsonl); run again to resume
//     --algorithm NAME    xxh64 (default), xxh128, md5 or sha1
//     --full-verify       read every card file a second time
//     --copies N          separate copies needed before the card counts as safe (default 2)
//     --overlap MODE      auto (default), always or never
//     --quiet             no progress lines
//
// Progress goes to standard error (at most four lines a second), the outcome as pretty JSON to
// standard output. Ctrl-C stops the run; the same command line resumes it. Exit status: 0 when the
// card is safe to format, 1 when the run finished but the card isn't, 2 when the run failed.
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quenwick_offload/engine.hpp"
#include "quenwick_offload/journal.hpp"
#include "quenwick_offload/real_io.hpp"

namespace {

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop.store(true); }

int usage(std::string_view problem) {
  std::fprintf(stderr, "%s\nusage: offload_run [--id ID] [--journal PATH] [--algorithm xxh64|xxh128|md5|sha1] "
                       "[--full-verify] [--copies N] [--overlap auto|always|never] [--quiet] CARD DEST [DEST...]\n",
               std::string(problem).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quenwick_offload;
  engine::Plan plan;
  engine::Limits limits;
  std::uint64_t copies = 2;
  bool quiet = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) return {};
      return argv[++i];
    };
    if (a == "--id") {
      plan.id = value();
    } else if (a == "--journal") {
      plan.journal = value();
    } else if (a == "--algorithm") {
      const auto algorithm = hash::from_name(value());
      if (!algorithm) return usage("unknown algorithm");
      plan.algorithm = *algorithm;
    } else if (a == "--full-verify") {
      plan.full_verify = true;
    } else if (a == "--copies") {
      const std::string n = value();
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), copies);
      if (n.empty() || ec != std::errc() || end != n.data() + n.size() || copies < 1) {
        return usage("--copies needs a whole number of 1 or more");
      }
    } else if (a == "--overlap") {
      const std::string mode = value();
      limits.overlap = mode == "always" ? engine::OverlapMode::always
                       : mode == "never" ? engine::OverlapMode::never
                                         : engine::OverlapMode::automatic;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a.starts_with("--")) {
      return usage(fmt::format("unknown option {}", a));
    } else {
      paths.emplace_back(a);
    }
  }
  if (paths.size() < 2) return usage("a card and at least one destination are needed");
  plan.source = paths[0];
  for (std::size_t i = 1; i < paths.size(); ++i) plan.dests.emplace_back(paths[i]);
  if (plan.id.empty()) {
    // From what the offload is, not when it ran: the same command line finds its journal again.
    std::string what;
    for (const auto& p : paths) what += std::filesystem::absolute(p).lexically_normal().native() + '\n';
    plan.id = "cli-" + hash::digest_hex(hash::Algorithm::xxh64, what);
  }
  if (plan.journal.empty()) plan.journal = fmt::format("{}.journal.jsonl", plan.id);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  plan.hostname = host;
  plan.tool_version = "offload_run";

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  io::RealIo io;
  auto last = std::chrono::steady_clock::time_point{};
  std::string last_phase;
  auto on_progress = [&](const engine::Progress& p) {
    if (quiet) return;
    const auto now = std::chrono::steady_clock::now();
    if (p.phase == last_phase && now - last < std::chrono::milliseconds(250)) return;
    last = now;
    last_phase = p.phase;
    const double share = p.work_total ? 100.0 * static_cast<double>(p.work_done) / static_cast<double>(p.work_total) : 100.0;
    std::fprintf(stderr, "%5.1f%%  %-17s %llu/%llu files  %s\n", share, p.phase.c_str(),
                 static_cast<unsigned long long>(p.done_files), static_cast<unsigned long long>(p.total_files),
                 p.file.c_str());
    for (const auto& alert : p.alerts) std::fprintf(stderr, "        ! %s\n", alert.c_str());
  };

  // The same hold the application takes: never two runs of one offload at once.
  auto hold = quenwick_offload::journal::lock_run(plan.journal);
  if (!hold) {
    std::fprintf(stderr, "%s\n", std::string(quenwick_offload::journal::kRunElsewhere).c_str());
    return 2;
  }
  auto outcome = engine::run(io, plan, limits, on_progress, g_stop);
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 2;
  }
  // In blocks, as the engine writes it to the drives: an outcome of many files is never held whole.
  engine::outcome_pretty_streamed(*outcome, [](std::string_view block) { std::fwrite(block.data(), 1, block.size(), stdout); });
  std::fputc('\n', stdout);
  auto safe = outcome->safe_to_format(copies);
  if (safe) {
    std::fprintf(stderr, "Safe to format (%llu separate copies needed).\n", static_cast<unsigned long long>(copies));
    return 0;
  }
  std::fprintf(stderr, "Not safe to format:\n");
  for (const auto& reason : safe.error()) std::fprintf(stderr, "  - %s\n", reason.c_str());
  return 1;
}
