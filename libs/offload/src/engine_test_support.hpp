// A small rig for tests of the engine run: a card folder with the kinds of files a camera leaves
// (nested folders, empty files, files of many chunks, the computer's junk), destination folders,
// a plan with its journal, and the fault-injecting Io over the real file system.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fault_io.hpp"
#include "quenwick_offload/engine.hpp"
#include "quenwick_offload/hash.hpp"
#include "quenwick_offload/journal.hpp"
#include "quenwick_offload/mhl_write.hpp"
#include "quenwick_offload/real_io.hpp"
#include "temp_dir.hpp"

namespace quenwick_offload::engine::test {

namespace fs = std::filesystem;
using quenwick_offload::testing::FaultIo;
using quenwick_offload::testing::Op;

// The whole file; empty when it can't be read. Read in one piece: the tests compare many copies
// and must stay quick under the sanitizers.
inline std::string contents(const fs::path& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Bytes that differ from file to file, the same on every run.
inline std::string pattern(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

struct CardFile {
  std::string rel;
  std::size_t size;
};

// Chunks of 64 KiB in the tests, so the large files span many chunks and batches stay quick.
inline constexpr std::size_t kTestChunk = 65'536;

inline std::vector<CardFile> camera_card() {
  return {
      {"DCIM/100CANON/IMG_0001.CR3", 300'000},
      {"DCIM/100CANON/IMG_0002.CR3", 180'001},
      {"DCIM/100CANON/IMG_0003.JPG", 0},
      {"DCIM/101CANON/IMG_0101.CR3", 65'536},
      {"PRIVATE/M4ROOT/CLIP/C0001.MP4", 1'200'003},
      {"PRIVATE/M4ROOT/CLIP/C0002.MP4", 700'000},
      {"PRIVATE/M4ROOT/SUB/deep/er/still/THMBNL.JPG", 12'345},
      {"README.TXT", 17},
  };
}

inline void make_card(const fs::path& root, const std::vector<CardFile>& files) {
  std::uint32_t seed = 1;
  for (const auto& f : files) {
    quenwick_base::testing::write_file(root / f.rel, pattern(f.size, seed++));
    quenwick_base::testing::set_mtime(root / f.rel, 1'714'555'800 + seed, 250'000'000);
  }
}

// The card, its destinations and the plan, below one temporary folder.
struct Rig {
  quenwick_base::testing::TempDir tmp;
  io::RealIo real;
  FaultIo io{real};
  Plan plan;
  Limits limits;
  std::atomic<bool> stop{false};
  Progress last;
  std::vector<std::string> phases;
  std::function<void(const Progress&)> hook;

  // Given a root, everything is below it, also the rig's own temporary folder: a rig in a child
  // process that is killed leaves nothing outside its parent's folder.
  explicit Rig(std::size_t dests, std::vector<CardFile> files = camera_card(), const fs::path& root = {})
      : tmp("engine", root), card_files(std::move(files)) {
    const fs::path base = root.empty() ? tmp.path() : root;
    plan.id = "T1";
    plan.source = base / "CARD";
    for (std::size_t d = 0; d < dests; ++d) plan.dests.push_back(base / fmt::format("DRIVE{}", d + 1) / "Shoot");
    plan.journal = base / "T1.journal.jsonl";
    plan.hostname = "edit-bay";
    plan.tool_version = "0.9.3";
    limits.chunk_bytes = kTestChunk;
    limits.batch_files = 3;
    // Every batch's read-back goes on while the next one is copied, so the tests see the
    // interleavings a fast drive gives; what they check holds with or without it.
    limits.overlap = OverlapMode::always;
    make_card(plan.source, card_files);
  }

  std::expected<Outcome, std::string> go() {
    phases.clear();
    return run(io, plan, limits,
               [this](const Progress& p) {
                 last = p;
                 if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
                 if (hook) hook(p);
               },
               stop);
  }

  fs::path on_dest(std::size_t d, const std::string& rel) const { return plan.dests[d] / rel; }
  fs::path on_card(const std::string& rel) const { return plan.source / rel; }

  std::vector<journal::Record> journal_records() { return journal::read_records(real, plan.journal); }

  std::vector<CardFile> card_files;
};

// The card and every destination on drives of their own, as a card reader and USB drives are,
// so that verified copies count as separate copies of the card.
inline void on_separate_drives(Rig& rig) {
  rig.io.set_volume(rig.plan.source, io::VolumeInfo{"disk:usb-Card_Reader", true, false, "exfat", std::nullopt,
                                                    "uuid:CARD-0001", std::nullopt});
  rig.io.change_device(rig.plan.source, 0xCA2D);
  for (std::size_t d = 0; d < rig.plan.dests.size(); ++d) {
    rig.io.set_volume(rig.plan.dests[d], io::VolumeInfo{fmt::format("disk:usb-Drive_{}", d + 1), true, false, "ext4",
                                                        std::nullopt, fmt::format("uuid:drive-{}", d + 1), std::nullopt});
  }
}

// How many copies of card files were created (manifests, written the same way, left out).
inline std::size_t copies_created(const Rig& rig) {
  std::size_t n = 0;
  for (const auto& line : rig.io.log()) {
    n += line.starts_with("create_new ") && line.find("/ascmhl/") == std::string::npos ? 1 : 0;
  }
  return n;
}

inline std::size_t verified_on(const Outcome& o, std::size_t d) {
  std::size_t n = 0;
  for (const auto& f : o.files) n += is_verified(f.dests.at(d)) ? 1 : 0;
  return n;
}

inline std::string reason_of(const DestState& s) {
  if (const auto* f = std::get_if<Failed>(&s)) return f->reason;
  return is_verified(s) ? "verified" : "pending";
}

inline const FileResult& file_of(const Outcome& o, const std::string& rel) {
  for (const auto& f : o.files) {
    if (f.rel == rel) return f;
  }
  ADD_FAILURE() << "no file " << rel;
  static FileResult none;
  return none;
}

// Every part file below the folder.
inline std::vector<std::string> part_files(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (e.path().string().ends_with(io::kPartSuffix)) out.push_back(e.path().string());
  }
  return out;
}

// The ASC MHL generations on a destination, oldest first.
inline std::vector<fs::path> generations(const fs::path& dest) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dest / "ascmhl", ec)) {
    if (e.path().extension() == ".mhl") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::size_t hash_entries(const fs::path& manifest) {
  const std::string text = contents(manifest);
  std::size_t n = 0;
  for (auto at = text.find("<hash>"); at != std::string::npos; at = text.find("<hash>", at + 1)) ++n;
  return n;
}

// Validates against the published schemas with xmllint, never over the network: the directory
// schema imports the manifest schema by its web address, so a copy that imports the local file
// is used instead.
inline bool validates(const fs::path& xml, const std::string& schema) {
  const fs::path folder = QUENWICK_ASCMHL_XSD;
  fs::path xsd = folder / schema;
  if (schema == "ASCMHLDirectory.xsd") {
    std::string text = contents(xsd);
    const std::string remote = "https://raw.githubusercontent.com/ascmitc/mhl/master/xsd/ASCMHL.xsd";
    if (auto at = text.find(remote); at != std::string::npos) text.replace(at, remote.size(), (folder / "ASCMHL.xsd").string());
    xsd = xml.parent_path() / ".directory-schema.xsd";
    quenwick_base::testing::write_file(xsd, text);
  }
  const std::string cmd = fmt::format("xmllint --nonet --noout --schema '{}' '{}' >/dev/null 2>&1", xsd.string(), xml.string());
  const bool ok = std::system(cmd.c_str()) == 0;
  if (schema == "ASCMHLDirectory.xsd") fs::remove(xsd);
  return ok;
}

// Seals the card on set: one ASC MHL generation on the card listing every card file with its
// xxh64, as a DIT cart would. Gives the digests in card order; none when the generation couldn't be
// written.
inline std::vector<std::string> seal_on_set(Rig& rig) {
  std::vector<std::string> digests;
  for (const auto& f : rig.card_files) digests.push_back(hash::digest_hex(hash::Algorithm::xxh64, contents(rig.on_card(f.rel))));
  std::vector<mhl_write::MhlFile> sealed;
  for (std::size_t i = 0; i < rig.card_files.size(); ++i) {
    sealed.push_back(mhl_write::MhlFile{rig.card_files[i].rel, rig.card_files[i].size, 0, 0, digests[i],
                                        "2024-05-01T08:00:00Z"});
  }
  const mhl_write::MhlCreator on_set{"dit-cart", "Quenwick", "0.9.3", "Quenwick Offload", std::nullopt};
  if (!mhl_write::write_generation(rig.real, rig.plan.source, hash::Algorithm::xxh64, sealed, on_set, 1'714'550'000)) return {};
  return digests;
}

// Runs this test program again as a child with `QUENWICK_ENGINE_CHILD` set to `role`; gives the
// child's wait status.
inline int run_child(const std::string& role) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QUENWICK_ENGINE_CHILD", role.c_str(), 1);
    std::vector<std::string> args{self};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace quenwick_offload::engine::test
