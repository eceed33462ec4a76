// Small helpers for tests of every library: a temporary folder removed with everything in it
// (permissions restored first), and whole-file writes and reads without going through an `Io`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick_base::testing {

class TempDir {
 public:
  // A new folder below $TMPDIR (else /tmp), readable by every user so that a test may drop to
  // another user and still reach it.
  explicit TempDir(std::string_view label = "offload");
  // The same below `under` (when empty, as above): a test's child process that is killed
  // leaves it inside its parent's folder, which the parent removes.
  TempDir(std::string_view label, const std::filesystem::path& under);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / std::string(rel); }

 private:
  std::filesystem::path path_;
};

// Writes the file (and its missing parent folders) with exactly these bytes.
void write_file(const std::filesystem::path& path, std::string_view content);
// The file's bytes; empty when it can't be read.
std::string read_file(const std::filesystem::path& path);
// The names in a folder, hidden ones too, sorted byte-wise; empty when it can't be listed.
std::vector<std::string> names_in(const std::filesystem::path& folder);
// Sets a file's or link's modification time without following links.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, std::uint32_t nanoseconds);

}  // namespace quenwick_base::testing
