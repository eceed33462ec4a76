// Test support: a file access that fails where a test says, standing in for a full disk or a
// dying drive, and otherwise passes every call to the real one.
#pragma once

#include <cerrno>
#include <string>

#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"

namespace quenwick_lib::testing {

class FaultyFiles final : public quenwick_base::Files {
 public:
  // The errno that the next writes or reads fail with; 0 lets them through.
  int write_error = 0;
  int read_error = 0;

  quenwick_base::SystemStatus write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                           const quenwick_base::WriteOptions& options) override {
    if (write_error)
      return std::unexpected(quenwick_base::SystemError{
          write_error, "Couldn't save " + path.string() + ": " + quenwick_base::os_error(write_error)});
    return quenwick_base::real_files().write_atomic(path, bytes, options);
  }

  std::expected<std::string, quenwick_base::ReadFailure> read_file(const std::filesystem::path& path,
                                                                   const quenwick_base::ReadOptions& options) override {
    if (read_error) return std::unexpected(quenwick_base::ReadFailure{read_error, quenwick_base::os_error(read_error)});
    return quenwick_base::real_files().read_file(path, options);
  }
};

}  // namespace quenwick_lib::testing
