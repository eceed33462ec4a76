// One offload from its preparation to its end: `prepare` checks the card and the drives again,
// gives the offload its id, saves the card file, the plan and a "running" history row;
// `prepare_resume` takes a stopped offload up again from its saved plan; `run` hands the plan to
// the engine and turns what it gives into the lasting records (outcome, history row, speeds,
// reports, the unseen list).
//
// An offload runs at most once at a time: preparation reserves its id and its card in the
// running map (released when preparation fails or the run ends), and the run holds an exclusive
// lock on the offload's journal file, which another process that runs it takes as well.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offload_cmd/checks.hpp"
#include "offload_cmd/history.hpp"
#include "offload_cmd/records.hpp"
#include "quenwick_offload/engine.hpp"

namespace quenwick_lib::offload_cmd {

namespace fs = std::filesystem;

// The engine settings of every offload.
engine::Limits offload_limits();

// Seconds since 1970 in hexadecimal, "-", eight random hexadecimal digits.
std::string new_id();

// "{path}: {problem}" for every problem of every check, in order.
std::vector<std::string> dest_problems(const std::vector<DestCheck>& checks);

// True for the root of a mounted volume, by the one text rule of the program (`is_whole_volume`).
bool source_is_whole_volume(std::string_view path);

std::expected<std::pair<std::string, engine::Plan>, std::string> prepare(const fs::path& records, const StartArgs& args,
                                                                        const std::string& version);
std::expected<engine::Plan, std::string> prepare_resume(const fs::path& records, const std::string& id);

// Gives up a reservation that preparation made when no run follows it.
void release(const std::string& id);

// Status and error of a finished row from the engine's outcome.
std::pair<Status, std::optional<std::string>> finish_status(const engine::Outcome& outcome);
// "1,052 MB/s".
std::string rate_text(double mb_s);
std::vector<std::string> speed_summary(VolumeSource& source, const engine::Outcome& outcome);

using ProgressCallback = std::function<void(const engine::Progress&)>;

// Runs the prepared offload on this thread until it ends. Never fails: what goes wrong is in
// the returned row.
Finished run(const fs::path& records, const engine::Plan& plan, std::shared_ptr<std::atomic<bool>> stop,
             const ProgressCallback& on_progress);

}  // namespace quenwick_lib::offload_cmd
