// Test support: real mounts for the tests of volumes and checks. The test program enters a
// mount namespace of its own when it can (as root), so that its tmpfs and ext4 loop mounts are
// private and vanish with it; tests that need them are skipped, with the reason, otherwise.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "offload_cmd/volumes.hpp"
#include "platform/process.hpp"
#include "private_mounts.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd::testing {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;

inline bool run(const std::string& program, std::vector<std::string> args) {
  auto r = platform::run_process({program, std::move(args)});
  return r && r->succeeded();
}

// The whole program runs in a mount namespace of its own when it can (private_mounts.hpp).
using quenwick_base::testing::kNoPrivateMounts;


// ---- Real mounts ----

// A folder of removable media with real mounts in it: tmpfs volumes and ext4 loop images.
class RealMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kNoPrivateMounts.empty()) GTEST_SKIP() << "no private mount namespace: " << kNoPrivateMounts;
    fs::create_directories(media_);
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    for (const auto& loop : loops_) run("/usr/sbin/losetup", {"-d", loop});
  }
  fs::path tmpfs(const std::string& name) { return tmpfs_at(media_ / name, "size=128m"); }
  // An ext4 image on a loop device of its own (kept when the file system is unmounted); the
  // answer is the device node. The images lie in memory, on no drive of this computer.
  std::string ext4(const std::string& name) {
    if (images_.empty()) images_ = tmpfs_at(dir_ / "images", "size=1g");
    fs::path image = images_ / (name + ".img");
    fs::path mp = media_ / name;
    fs::create_directories(mp);
    { std::ofstream(image).close(); }
    fs::resize_file(image, 128 << 20);  // room for the 64 MB margin of the space check
    EXPECT_TRUE(run("/usr/sbin/mkfs.ext4", {"-q", "-F", image.string()}));
    auto r = platform::run_process({"/usr/sbin/losetup", {"-f", "--show", image.string()}});
    if (!r || !r->succeeded()) return {};
    std::string device = r->out.substr(0, r->out.find('\n'));
    loops_.push_back(device);
    EXPECT_EQ(::mount(device.c_str(), mp.c_str(), "ext4", 0, nullptr), 0);
    mounted_.push_back(mp);
    return device;
  }
  fs::path tmpfs_at(const fs::path& mp, const std::string& options) {
    fs::create_directories(mp);
    EXPECT_EQ(::mount("tmpfs", mp.c_str(), "tmpfs", 0, options.c_str()), 0) << mp;
    mounted_.push_back(mp);
    return mp;
  }
  std::shared_ptr<VolumeSource> source(const std::string& bus = {}) {
    return linux_volume_source({{}, bus, {media_}});
  }

  TempDir dir_{"volumes"};
  fs::path media_ = dir_ / "media/ann";
  fs::path images_;
  std::vector<fs::path> mounted_;
  std::vector<std::string> loops_;
};

}  // namespace quenwick_lib::offload_cmd::testing
