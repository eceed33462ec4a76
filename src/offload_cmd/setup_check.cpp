/*
 * Measures cards by reading their files and drives by writing and re-reading a test file, then
 * turns each speed into a row for the user. setup_check takes the cards first, then the drives,
 * and adds one row per path in that order, so a device that can't be measured still gets its row.
 * Bytes and seconds pass through speed_of, whose empty result judge reports as not measured. Drive
 * speeds gather in a list and are saved together at the end.
 */
#include "offload_cmd/setup_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "lib/write_probe.hpp"
#include "offload_cmd/checks.hpp"
#include "offload_cmd/speeds.hpp"
#include "offload_cmd/text.hpp"
#include "quenwick_offload/card.hpp"
#include "quenwick_offload/mhl_write.hpp"

namespace quenwick_lib::offload_cmd {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBuffer = 8'388'608;
constexpr double kTimeLimit = 5.0;
constexpr std::uint64_t kVolumeLimit = 1'073'741'824;
constexpr std::size_t kCardFiles = 20;
// 1.25 GiB: the test file at its largest (1 GiB) and 256 MiB to spare.
constexpr std::uint64_t kFreeNeeded = 1'342'177'280;
// 1,073,741,824 / 8,388,608 = 128 whole buffers with no remainder, so a run that isn't cut short
// by time writes exactly kVolumeLimit.
constexpr std::uint64_t kWrites = kVolumeLimit / kBuffer;

// Uses the steady clock, so a change of the system time during a test can't bend a speed.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A speed in an advice text: a whole number, ties to the even one.
long long whole(double mb_s) { return std::llround(std::nearbyint(mb_s)); }

// Reads the file to its end in buffer-sized calls; the bytes read. A failing read ends it.
std::uint64_t read_to_end(io::ReadFile& file, io::AlignedBuffer& buffer) {
  std::uint64_t total = 0;
  for (;;) {
    auto got = file.read_chunk(std::span(buffer.data(), buffer.size()));
    if (!got || *got == 0) return total;
    total += *got;
  }
}

struct DriveSpeeds {
  std::optional<double> write;
  std::optional<double> read_back;
};

// The write and read-back phases on the test file in `folder`; the error is the system's text.
std::expected<DriveSpeeds, std::string> measure_drive(io::Io& io, const fs::path& folder) {
  std::vector<std::uint8_t> data(kBuffer, 0x5A);
  std::uint64_t written = 0;
  // The clock starts before the file is created, so creation counts as write time.
  const auto write_start = Clock::now();
  // Declared outside the block below because the read-back phase opens the same path after the
  // writing handle is closed.
  auto test = ProbeFile::create(io, folder, ".quenwick-speed-test", ".tmp");
  if (!test) return std::unexpected(test.error().text);
  {
    auto& file = test->file();
    // The time is looked at between chunks only, so a slow drive can overrun the limit by the
    // chunk under way. A drive that gets just three chunks out (25,165,824 bytes) ends with no
    // write speed; four chunks are exactly the 32 MiB speed_of asks for.
    for (std::uint64_t n = 0; n < kWrites && seconds_since(write_start) < kTimeLimit; ++n) {
      if (auto w = file->write_all(io::ByteView(data.data(), data.size())); !w) return std::unexpected(w.error().text);
      written += kBuffer;
    }
    if (auto s = file->sync(); !s) return std::unexpected(s.error().text);
    file.reset();
  }
  // Both flushes come before the write clock stops. Without them the figure would show how fast
  // the system's cache takes the data, not how fast the drive does.
  if (auto f = io.full_flush(test->path()); !f) return std::unexpected(f.error().text);
  const double write_time = seconds_since(write_start);

  std::uint64_t read = 0;
  const auto read_start = Clock::now();
  // A failure to open leaves read at 0, which speed_of turns into no read-back speed; the write
  // speed is still returned. This phase has no time limit of its own, only the size of the test
  // file.
  if (auto file = io.open_read(test->path())) {
    io::AlignedBuffer buffer(kBuffer);
    read = read_to_end(**file, buffer);
  }
  const double read_time = seconds_since(read_start);
  return DriveSpeeds{speed_of(written, write_time), speed_of(read, read_time)};
}

// Takes the row as filled so far, so path, name and link note survive; the speeds are still empty
// because the callers give up before setting them.
DeviceCheck failure_row(DeviceCheck row, std::string text) {
  row.verdict = "Not measured.";
  row.tone = "warn";
  row.advice = std::move(text);
  return row;
}

}  // namespace

std::optional<double> speed_of(std::uint64_t bytes, double seconds) {
  // The negated comparison also turns away a NaN time, which `seconds <= 0` would let through.
  if (bytes < 33'554'432 || !(seconds > 0)) return std::nullopt;
  // Scaled by ten, rounded and scaled back: 33,554,432 bytes in 1 s is 33.554 MB/s, then 335.54,
  // 336 and 33.6. Megabytes are decimal here, while the minimum above is binary.
  return std::round(static_cast<double>(bytes) / 1'000'000.0 / seconds * 10.0) / 10.0;
}

// The order of the tests is the rule: a speed under 60 blames the connection first, then a link
// note does so at any higher speed, and only then is the device itself held responsible. Limits
// are compared with the unrounded speed and are strict, so a card at exactly 120 is fine. Any kind
// other than "card" is judged as a drive, by its write speed.
Judgement judge(const std::string& kind, const std::optional<std::string>& link_note,
                const std::optional<double>& read_mb_s, const std::optional<double>& write_mb_s) {
  const bool card = kind == "card";
  const auto speed = card ? read_mb_s : write_mb_s;
  if (!speed) return {"Not measured.", "warn", std::nullopt};
  const long long n = whole(*speed);
  if (*speed < 60)
    return {"The cable or the port.", "bad",
            fmt::format("{} at about USB 2 speed ({} MB/s). Try the cable that came with it, plugged straight into the "
                        "computer (not a hub or adapter), then check again.",
                        card ? "The card reads" : "It writes", n)};
  if (link_note)
    return {"The cable or the port.", "bad",
            fmt::format("Measured {} MB/s, but connected at USB 2 speed: a better cable or port would make it faster.", n)};
  if (card && *speed < 120)
    return {"The card itself is the limit.", "warn",
            fmt::format("{} MB/s is about as fast as SD cards of this kind read; the reader and cable are fine.", n)};
  if (!card && *speed < 250)
    return {"The drive itself.", "warn",
            fmt::format("{} MB/s: a spinning hard drive or a slow SSD. The connection isn't the problem.", n)};
  return {"Fine.", "ok", std::nullopt};
}

Judgement judge_drive(const std::optional<std::string>& link_note, const std::optional<double>& write_mb_s,
                      bool own_disk) {
  auto j = judge("drive", link_note, std::nullopt, write_mb_s);
  // "Not measured." has the tone "warn" too, so the check on write_mb_s keeps that verdict and
  // guards the dereference below. A "bad" tone stays as it is: 180 MB/s becomes "ok" on the own
  // disk, 40 MB/s doesn't.
  if (own_disk && j.tone == "warn" && write_mb_s)
    j = {"This computer's own disk.", "ok",
         fmt::format("{} MB/s in this test. Fine for a copy, but it isn't a separate drive you can take away.",
                     whole(*write_mb_s))};
  return j;
}

std::optional<double> check_card_read(io::Io& io, const fs::path& card) {
  auto listed = io.list(card);
  if (!listed) return std::nullopt;
  std::vector<io::Entry> files;
  for (auto& e : *listed)
    if (e.kind == io::EntryKind::file && !quenwick_offload::card::is_os_junk(e.rel)) files.push_back(std::move(e));
  // Largest first, so most of the time goes into long reads rather than opening files; files of
  // equal size keep the order of the listing.
  std::stable_sort(files.begin(), files.end(), [](const io::Entry& a, const io::Entry& b) { return a.size > b.size; });
  if (files.size() > kCardFiles) files.resize(kCardFiles);

  // Started after listing and sorting, so only opening and reading count.
  const auto start = Clock::now();
  io::AlignedBuffer buffer(kBuffer);
  std::uint64_t total = 0;
  for (const auto& e : files) {
    auto file = io.open_read(io::join_rel(card, e.raw()));
    // A file that can't be opened is passed over, and one that fails half-way keeps the bytes
    // already read in the total.
    if (!file) continue;
    for (;;) {
      auto got = (*file)->read_chunk(std::span(buffer.data(), buffer.size()));
      if (!got || *got == 0) break;
      total += *got;
      // Checked after each chunk, not per file, so one huge clip can't hold the test up.
      if (seconds_since(start) > kTimeLimit || total >= kVolumeLimit) return speed_of(total, seconds_since(start));
    }
  }
  return speed_of(total, seconds_since(start));
}

std::vector<DeviceCheck> setup_check(io::Io& io, VolumeSource& source, const fs::path& records,
                                     const std::vector<fs::path>& cards, const std::vector<fs::path>& drives) {
  std::vector<DeviceCheck> rows;
  for (const auto& path : cards) {
    DeviceCheck row;
    row.path = path.string();
    row.name = volume_name_of(path.string());
    row.kind = "card";
    row.link_note = slow_link_note(source, path);
    row.read_mb_s = check_card_read(io, path);
    auto j = judge("card", row.link_note, row.read_mb_s, std::nullopt);
    row.verdict = std::move(j.verdict);
    row.tone = std::move(j.tone);
    row.advice = std::move(j.advice);
    rows.push_back(std::move(row));
  }

  std::vector<std::pair<std::string, DeviceSpeed>> measured;
  for (const auto& path : drives) {
    // Kept for the decision further down whether the speeds may be stored.
    const io::VolumeInfo volume = io.volume_info(path);
    DeviceCheck row;
    row.path = path.string();
    row.kind = "drive";
    row.link_note = slow_link_note(source, path);
    const auto drive_name = drive_name_of(source, path);
    row.name = drive_name.value_or("This computer's own disk");
    // Must come before the climb to an existing folder: for an unplugged drive that climb would
    // end at a parent on another file system and measure that one.
    if (auto missing = drive_missing(source, path, io.volume_info(path))) {
      rows.push_back(failure_row(std::move(row), *missing));
      continue;
    }
    std::error_code ec;
    // The destination may not exist yet, so the test goes to its nearest existing parent: for
    // "Master/Day 1/A001" on an empty drive that is "Master". No folder is created.
    fs::path folder = path;
    while (!fs::is_directory(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    if (!fs::is_directory(folder, ec)) {
      rows.push_back(failure_row(std::move(row), "This drive isn't there."));
      continue;
    }
    // Unknown free space doesn't stop the test; a full drive then shows up as a write error.
    if (auto free = io.free_space(folder); free && *free < kFreeNeeded) {
      rows.push_back(failure_row(std::move(row), "Too little free space for the test file."));
      continue;
    }
    auto speeds = measure_drive(io, folder);
    if (!speeds) {
      rows.push_back(failure_row(std::move(row), fmt::format("Couldn't write the test file: {}", speeds.error())));
      continue;
    }
    row.write_mb_s = speeds->write;
    row.read_back_mb_s = speeds->read_back;
    auto j = judge_drive(row.link_note, row.write_mb_s, !drive_name);
    row.verdict = std::move(j.verdict);
    row.tone = std::move(j.tone);
    row.advice = std::move(j.advice);
    // Stored by volume id, so a drive without one is left out, as are network volumes and rows
    // with neither speed.
    if (!volume.network && volume.volume_id && (row.write_mb_s || row.read_back_mb_s))
      measured.emplace_back(*volume.volume_id, DeviceSpeed{row.name, std::nullopt, row.write_mb_s, row.read_back_mb_s,
                                                           quenwick_offload::mhl_write::iso_utc(std::chrono::system_clock::now())});
    // Moved only now, because the stored record above copies the name and speeds out of the row.
    rows.push_back(std::move(row));
  }
  if (!measured.empty()) speeds_put(records, measured);
  return rows;
}

}  // namespace quenwick_lib::offload_cmd
