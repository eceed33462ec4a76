// The write probe: whether a folder takes a new file, tried through an `Io` with a small file of
// our own that is made exclusively (never through a link or over a file someone left there) and
// removed again. Only the file the probe made is ever removed. The destination check, the speed
// test and the metadata write check all probe through here.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "quenwick_offload/io.hpp"

namespace quenwick_lib {

// A test file of the probe's own, removed again when it goes away, on every road out of a test
// (a failed write, an early return, an exception); removal errors are passed over.
class ProbeFile {
 public:
  // Creates "<folder>/<stem>-<pid><suffix>", or "<stem>-<pid>-<n><suffix>" when that name is
  // taken, exclusively through `io`. The error is the system's (its number kept, so callers can
  // word it); "File exists" when every name is taken.
  static quenwick_offload::io::Result<ProbeFile> create(quenwick_offload::io::Io& io, const std::filesystem::path& folder,
                                                        std::string_view stem, std::string_view suffix = {});

  ProbeFile(ProbeFile&& other) noexcept;
  ProbeFile& operator=(ProbeFile&&) = delete;
  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;
  ~ProbeFile();

  const std::filesystem::path& path() const { return path_; }
  // The file as created, open for writing; closed when let go (the file itself stays until the
  // probe goes away).
  std::unique_ptr<quenwick_offload::io::WriteFile>& file() { return file_; }

 private:
  ProbeFile(quenwick_offload::io::Io& io, std::filesystem::path path, std::unique_ptr<quenwick_offload::io::WriteFile> file);

  quenwick_offload::io::Io* io_;
  std::filesystem::path path_;
  std::unique_ptr<quenwick_offload::io::WriteFile> file_;
};

// Writes `bytes` into a probe file in `folder` (see ProbeFile::create), syncs nothing and
// removes it again. The error's text is the system's ("Read-only file system (os error 30)").
quenwick_offload::io::Status write_probe(quenwick_offload::io::Io& io, const std::filesystem::path& folder,
                                         std::string_view stem, std::string_view bytes);

}  // namespace quenwick_lib
