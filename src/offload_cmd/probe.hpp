// The write probe: whether a folder takes a new file, tried with a small file of our own that
// is made exclusively (never through a link or over a file someone left there) and removed
// again. Only the file the probe made is ever removed.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quenwick_offload/io.hpp"

namespace quenwick_lib::offload_cmd {

// The removal of a probe's own test file. Made before the file is created, it removes a
// leftover of this process's name first; going away it removes the file again, on every road
// out of a test (a failed write, an early return, an exception). Removal errors are passed
// over. Names are of this process ("<stem>-<pid>"), so no one else's file is ever touched.
class ProbeFile {
 public:
  ProbeFile(quenwick_offload::io::Io& io, std::filesystem::path path);
  ~ProbeFile();
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  quenwick_offload::io::Io& io_;
  std::filesystem::path path_;
};

// Writes `bytes` into "<folder>/<stem>-<pid>" (or "<stem>-<pid>-<n>" when that name is taken),
// syncs nothing and removes it again. The error is the system's text ("Read-only file system
// (os error 30)"). A failed removal is passed over.
std::expected<void, std::string> write_probe(const std::filesystem::path& folder, std::string_view stem,
                                             std::string_view bytes);

}  // namespace quenwick_lib::offload_cmd
