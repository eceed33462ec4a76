#include "offload_cmd/setup_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "offload_cmd/checks.hpp"
#include "offload_cmd/probe.hpp"
#include "offload_cmd/speeds.hpp"
#include "offload_cmd/store.hpp"
#include "offload_cmd/text.hpp"
#include "platform/folders.hpp"
#include "quenwick_offload/mhl_write.hpp"

namespace quenwick_lib::offload_cmd {

namespace {

constexpr std::size_t kBuffer = 8'388'608;
constexpr double kSeconds = 5.0;
constexpr std::uint64_t kMostBytes = 1'073'741'824;
constexpr std::size_t kMostFiles = 20;
constexpr std::uint64_t kFreeNeeded = 1'342'177'280;

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A whole number for advice texts, a tie going to the even one.
long long whole(double v) { return std::llrint(v); }

DeviceCheck failure_row(DeviceCheck row, std::string text) {
  row.read_mb_s = row.write_mb_s = row.read_back_mb_s = std::nullopt;
  row.verdict = "Not measured.";
  row.tone = "warn";
  row.advice = std::move(text);
  return row;
}

// Reads the file past the cache in 8 MiB calls; the bytes read.
std::uint64_t read_back(const fs::path& file, io::AlignedBuffer& buffer) {
  auto f = real_io().open_read(file);
  if (!f) return 0;
  std::uint64_t total = 0;
  for (;;) {
    auto n = (*f)->read_chunk(std::span(buffer.data(), buffer.size()));
    if (!n || *n == 0) break;
    total += *n;
  }
  return total;
}

}  // namespace

std::optional<double> measured_speed(std::uint64_t bytes, double seconds) {
  if (bytes < 33'554'432 || !(seconds > 0)) return std::nullopt;
  return std::round(static_cast<double>(bytes) / 1e6 / seconds * 10.0) / 10.0;
}

Judgement judge(const std::string& kind, const std::optional<std::string>& link_note, std::optional<double> read_mb_s,
                std::optional<double> write_mb_s) {
  const bool card = kind == "card";
  const auto speed = card ? read_mb_s : write_mb_s;
  if (!speed) return {"Not measured.", "warn", std::nullopt};
  const double s = *speed;
  if (s < 60)
    return {"The cable or the port.", "bad",
            fmt::format("{} at about USB 2 speed ({} MB/s). Try the cable that came with it, plugged straight into the "
                        "computer (not a hub or adapter), then check again.",
                        card ? "The card reads" : "It writes", whole(s))};
  if (link_note)
    return {"The cable or the port.", "bad",
            fmt::format("Measured {} MB/s, but connected at USB 2 speed: a better cable or port would make it faster.",
                        whole(s))};
  if (card && s < 120)
    return {"The card itself is the limit.", "warn",
            fmt::format("{} MB/s is about as fast as SD cards of this kind read; the reader and cable are fine.", whole(s))};
  if (!card && s < 250)
    return {"The drive itself.", "warn",
            fmt::format("{} MB/s: a spinning hard drive or a slow SSD. The connection isn't the problem.", whole(s))};
  return {"Fine.", "ok", std::nullopt};
}

std::optional<double> check_card_read(const fs::path& card) {
  auto listing = real_io().list(card);
  if (!listing) return std::nullopt;
  std::vector<io::Entry> files;
  for (const auto& e : *listing)
    if (e.kind == io::EntryKind::file && !card::is_os_junk(e.rel)) files.push_back(e);
  std::stable_sort(files.begin(), files.end(), [](const io::Entry& a, const io::Entry& b) { return a.size > b.size; });
  const auto start = Clock::now();
  io::AlignedBuffer buffer(kBuffer);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < files.size() && i < kMostFiles; ++i) {
    auto f = real_io().open_read(io::join_rel(card, files[i].rel));
    if (!f) continue;
    for (;;) {
      auto n = (*f)->read_chunk(std::span(buffer.data(), buffer.size()));
      if (!n || *n == 0) break;
      total += *n;
      if (since(start) > kSeconds || total >= kMostBytes) return measured_speed(total, since(start));
    }
  }
  return measured_speed(total, since(start));
}

std::vector<DeviceCheck> setup_check(VolumeSource& source, const fs::path& records, const std::vector<std::string>& cards,
                                     const std::vector<std::string>& drives) {
  std::vector<DeviceCheck> rows;
  for (const auto& path : cards) {
    DeviceCheck row{path, volume_name_of(path), "card", slow_link_note(source, path)};
    row.read_mb_s = check_card_read(path);
    auto j = judge("card", row.link_note, row.read_mb_s, std::nullopt);
    row.verdict = j.verdict;
    row.tone = j.tone;
    row.advice = j.advice;
    rows.push_back(std::move(row));
  }

  std::vector<std::pair<std::string, DeviceSpeed>> measured;
  for (const auto& path : drives) {
    const auto volume = source.volume_info(path);
    const auto drive_name = drive_name_of(source, path);
    DeviceCheck row{path, drive_name.value_or("This computer's own disk"), "drive", slow_link_note(source, path)};
    if (auto missing = drive_missing(source, path, source.volume_info(path))) {
      rows.push_back(failure_row(std::move(row), *missing));
      continue;
    }
    std::optional<fs::path> folder;
    std::error_code ec;
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
      if (fs::is_directory(p, ec)) {
        folder = p;
        break;
      }
      if (p == p.parent_path()) break;
    }
    if (!folder) {
      rows.push_back(failure_row(std::move(row), "This drive isn't there."));
      continue;
    }
    if (auto free = source.free_space(*folder); free && *free < kFreeNeeded) {
      rows.push_back(failure_row(std::move(row), "Too little free space for the test file."));
      continue;
    }

    // Written, flushed to the medium, read back past the cache, and always removed.
    io::AlignedBuffer buffer(kBuffer);
    std::fill(buffer.data(), buffer.data() + buffer.size(), std::uint8_t{0x5A});
    std::uint64_t written = 0, read = 0;
    double write_s = 0, read_s = 0;
    const auto name = [](int n) {
      return n == 0 ? fmt::format(".quenwick-speed-test-{}.tmp", ::getpid())
                    : fmt::format(".quenwick-speed-test-{}-{}.tmp", ::getpid(), n);
    };
    const auto start = Clock::now();
    auto tested = with_probe_file(*folder, name, [&](int fd, const fs::path& file) -> std::expected<void, std::string> {
      while (since(start) < kSeconds && written < kMostBytes) {
        auto w = write_all_to(fd, std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
        if (!w) return w;
        written += buffer.size();
      }
      if (::fdatasync(fd) != 0) return std::unexpected(platform::os_error(errno));
      if (auto flushed = real_io().full_flush(file); !flushed) return std::unexpected(flushed.error().text);
      write_s = since(start);
      const auto read_start = Clock::now();
      read = read_back(file, buffer);
      read_s = since(read_start);
      return {};
    });
    if (!tested) {
      rows.push_back(failure_row(std::move(row), fmt::format("Couldn't write the test file: {}", tested.error())));
      continue;
    }
    row.write_mb_s = measured_speed(written, write_s);
    row.read_back_mb_s = measured_speed(read, read_s);
    auto j = judge("drive", row.link_note, std::nullopt, row.write_mb_s);
    // Only a measured write speed makes an own disk "fine for a copy".
    if ((!under_root_folders(source, path) || !drive_name) && j.tone == "warn" && row.write_mb_s) {
      j = {"This computer's own disk.", "ok",
           fmt::format("{} MB/s in this test. Fine for a copy, but it isn't a separate drive you can take away.",
                       whole(*row.write_mb_s))};
    }
    row.verdict = j.verdict;
    row.tone = j.tone;
    row.advice = j.advice;
    if (!volume.network && volume.volume_id && (row.write_mb_s || row.read_back_mb_s))
      measured.emplace_back(*volume.volume_id,
                            DeviceSpeed{row.name, std::nullopt, row.write_mb_s, row.read_back_mb_s,
                                        quenwick_offload::mhl_write::iso_utc(std::chrono::system_clock::now())});
    rows.push_back(std::move(row));
  }
  speeds_put(records, measured);
  return rows;
}

}  // namespace quenwick_lib::offload_cmd
