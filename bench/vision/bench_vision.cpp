// Compares, in one run, what the program does with the plain tools a user would otherwise run,
// and prints the ratios (above 1: the program is faster):
//  - 450 files moved to the Trash with `trash_files` (the vision helper, in runs of 200) against
//    `gio trash` of the same files in one run (GLib's, on every Debian desktop);
//  - the same files put back with `untrash_files` against `gio trash --restore` of each item;
//  - the faces of 16 previews of 2048 pixels found with `vision_faces`' helper road (a helper run
//    per picture: decoding, the cascade and the prints) against the cascade alone on the same
//    pictures decoded beforehand (the ratio of times is printed, the target being at most 1.3),
//    each picture both ways in turn, the quickest of three rounds counting.
// The Trash is a temporary XDG_DATA_HOME beside the files, on the same drive. GLib restores through
// gvfs's trash backend (gvfs-daemons), which the bench reaches on a session bus of its own, so that
// the backend sees the same Trash.
//
//   bench_vision [folder for the files, default $TMPDIR or /tmp]
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "faces.hpp"
#include "lib/vision/vision.hpp"
#include "picker/trash.hpp"
#include "picture.hpp"
#include "platform/process.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_image/image.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace ql = quenwick_lib;

constexpr int kFiles = 450;
constexpr int kPreviews = 16;
constexpr int kPreviewSide = 2048;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::string> make_files(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::string> paths;
  const std::string bytes(64 * 1024, 'r');
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = folder / fmt::format("IMG_{:04}.CR3", i);
    (void)quenwick_base::write_atomic(p, bytes);
    paths.push_back(p.string());
  }
  return paths;
}

bool gio(std::vector<std::string> args) {
  auto ran = ql::platform::run_process({"/usr/bin/gio", std::move(args)});
  if (!ran || !ran->succeeded()) {
    const std::string why = ran ? ran->err.substr(0, ran->err.find('\n')) : ran.error().text;
    fmt::print(stderr, "gio failed: {}\n", why);
    return false;
  }
  return true;
}

// 16 previews of the portrait at 2048 pixels on the long side, each a little different.
std::vector<std::string> make_previews(const fs::path& folder) {
  auto portrait = quenwick_vision::loadImage(QUENWICK_PORTRAIT);
  if (!portrait) return {};
  cv::Mat source(static_cast<int>(portrait->height), static_cast<int>(portrait->width), CV_8UC3, portrait->rgb.data());
  std::vector<std::string> paths;
  for (int i = 0; i < kPreviews; ++i) {
    cv::Mat big;
    cv::resize(source, big, cv::Size(kPreviewSide, kPreviewSide * 3 / 4 + i), 0, 0, cv::INTER_LINEAR);
    big.convertTo(big, -1, 1.0 - 0.02 * i, 4.0 * i);
    quenwick_image::Picture picture{std::vector<std::uint8_t>(big.data, big.data + big.total() * 3),
                                    static_cast<std::uint32_t>(big.cols), static_cast<std::uint32_t>(big.rows)};
    auto jpeg = quenwick_image::encode_jpeg(picture, 90);
    const fs::path p = folder / fmt::format("preview-{}.jpg", i);
    if (!jpeg || !quenwick_base::write_atomic(p, *jpeg)) return {};
    paths.push_back(p.string());
  }
  return paths;
}

// A session bus of the bench's own, started with the bench's environment (its XDG_DATA_HOME) so
// that the gvfs daemons it starts look at the same Trash; nothing when dbus-daemon can't start.
struct SessionBus {
  pid_t pid = -1;
  ~SessionBus() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string address;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(fds[0]);
    if (address.empty()) return false;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp")) / "quenwick-bench-vision-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    fmt::print(stderr, "couldn't make a folder in {}\n", fs::path(pattern).parent_path().string());
    return 1;
  }
  const fs::path dir(pattern);
  ::setenv("QUENWICK_RESOURCES_DIR", QUENWICK_BUILD_RESOURCES, 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const unsigned cores = std::thread::hardware_concurrency();
  fmt::print("Trash and faces against gio and the cascade alone, {} cores\n", cores);
  int status = 0;
  SessionBus bus;
  if (!bus.start()) fmt::print(stderr, "no session bus of its own (dbus-daemon): gio may look at another Trash\n");

  // The Trash: ours, then gio's, on the same files.
  auto paths = make_files(dir / "card");
  auto start = Clock::now();
  auto trashed = ql::picker::trash_files(paths);
  const double ours_trash = seconds_since(start);
  if (!trashed) {
    fmt::print(stderr, "trash_files failed: {}\n", trashed.error());
    return 1;
  }
  start = Clock::now();
  auto back = ql::picker::untrash_files(*trashed);
  const double ours_back = seconds_since(start);
  for (const auto& b : back)
    if (!b.ok) status = 1;

  std::vector<std::string> args{"trash"};
  args.insert(args.end(), paths.begin(), paths.end());
  start = Clock::now();
  if (!gio(args)) return 1;
  const double gio_trash = seconds_since(start);
  std::vector<std::string> restore{"trash", "--restore"};
  for (const auto& p : paths) restore.push_back("trash:///" + fs::path(p).filename().string());
  start = Clock::now();
  // GLib restores through gvfs's trash backend: it needs gvfs-daemons and a session bus.
  if (!gio(restore)) {
    fmt::print(stderr, "gio trash --restore needs gvfs: sudo apt install gvfs-daemons\n");
    return 1;
  }
  const double gio_back = seconds_since(start);
  fmt::print("{} files to the Trash: trash_files {:.3f} s, gio trash {:.3f} s: {:.2f}x\n", kFiles, ours_trash, gio_trash,
             gio_trash / ours_trash);
  fmt::print("{} files back: untrash_files {:.3f} s, gio trash --restore {:.3f} s: {:.2f}x\n", kFiles, ours_back, gio_back,
             gio_back / ours_back);

  // Faces: the helper road against the cascade alone on pictures decoded beforehand.
  auto previews = make_previews(dir);
  auto helper = ql::vision_tool();
  if (previews.empty() || !helper) {
    fmt::print(stderr, "no previews (run scripts/deps.sh for the portrait) or no helper in {}\n", QUENWICK_BUILD_RESOURCES);
    return 1;
  }
  std::vector<quenwick_image::Picture> decoded;
  for (const auto& p : previews) decoded.push_back(*quenwick_vision::loadImage(p));
  quenwick_vision::CascadeDetector cascade(QUENWICK_FACE_CASCADE);
  (void)cascade.detect(decoded.front());  // the cascade file read once, as each helper run reads it
  // Each picture both ways, side by side, three times; the quickest of each counts, so that a busy
  // machine weighs on both sides alike.
  std::vector<double> alone(kPreviews, 1e9), ours(kPreviews, 1e9);
  std::size_t alone_faces = 0, helper_faces = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPreviews; ++i) {
      start = Clock::now();
      auto boxes = cascade.detect(decoded[i]);
      alone[i] = std::min(alone[i], seconds_since(start));
      start = Clock::now();
      auto found = ql::faces_with_helper(*helper, {previews[i]});
      ours[i] = std::min(ours[i], seconds_since(start));
      if (round > 0) continue;
      alone_faces += boxes ? boxes->size() : 0;
      helper_faces += found.front().faces.size();
      if (found.front().error) status = 1;
    }
  }
  double alone_sum = 0, ours_sum = 0;
  for (int i = 0; i < kPreviews; ++i) {
    alone_sum += alone[i];
    ours_sum += ours[i];
  }
  fmt::print("{} previews of {} px: vision_faces {:.2f} s ({} faces), cascade alone {:.2f} s ({} faces): {:.2f}x the time\n",
             kPreviews, kPreviewSide, ours_sum, helper_faces, alone_sum, alone_faces, ours_sum / alone_sum);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
