// Test support: a temporary folder that every test of the library's state uses as its home,
// configuration and support folders, removed afterwards; and an App with the commands of the
// features a test calls.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "lib/app.hpp"

namespace quenwick_lib::testing {

class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenwick-test-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("QUENWICK_SUPPORT_DIR", (root_ / "support").c_str(), 1);
    std::filesystem::create_directories(root_ / "home");
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// An App whose table holds the commands of the features a test calls, each registered by its
// register function once the App is built, as the program's registry does for every feature.
class AppWith : public App {
 public:
  template <class... Register>
  explicit AppWith(Register... features) {
    (features(commands()), ...);
  }
};

// The whole file's bytes; empty when it can't be read.
inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quenwick_lib::testing
