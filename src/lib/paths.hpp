// Paths from the page, and fresh temporary names. Each check answers success or the one error
// text for the user.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <utility>

#include "quenwick_base/result.hpp"

namespace quenwick_lib {

using quenwick_base::Status;

// Every path from the page must be absolute and free of line breaks: else
// "Not a full file path: {}" naming the first offender. An empty list passes.
template <class Range>
Status abs_paths(const Range& paths);
Status abs_path(std::string_view path);

// A fresh name "quenwick-{tag}-{pid}-{ns}" (the process id and the nanoseconds since 1970,
// never the same twice in one process), and that name in the temporary folder; nothing is
// created.
std::string temp_name(std::string_view tag);
std::filesystem::path temp_dir(std::string_view tag);

// "{pid}-{ns}" of the same rule, for the names of work folders that overlapping calls must
// not share.
std::string pid_nanos();

// A folder of one call's own in the temporary folder, "quenwick-{tag}-XXXXXX", made by
// mkdtemp: new, mode 0700, so no other user can have put anything in it. A tool told to
// write there (ffmpeg's "-y") can't be led through a link planted in the shared temporary
// folder. Removed with everything in it when the object ends, unless released, and when the
// program ends while the call that made it is still at work (its thread is never unwound).
class PrivateDir {
 public:
  // The new folder, or the system's text of why it couldn't be made.
  static std::expected<PrivateDir, std::string> make(std::string_view tag);

  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir();

  const std::filesystem::path& path() const { return path_; }
  // Hands the folder on: from now on whoever takes it removes it.
  std::filesystem::path release();

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes a file, or a folder with everything in it; failures are ignored.
void remove_temporary(const std::filesystem::path& path);

// ---- template definitions ----

template <class Range>
Status abs_paths(const Range& paths) {
  for (const auto& p : paths) {
    auto s = abs_path(std::string_view(p));
    if (!s) return s;
  }
  return {};
}

}  // namespace quenwick_lib
