// Test support for the analysis library: temporary folders, small files, the tiny models made
// by make_models.py, and a piece of a test run in a child process (for what is once per
// process, like the ONNX Runtime environment).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenwick_sense::testing {

// A new folder in the system's temporary folder ($TMPDIR), removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / std::string(rel); }

 private:
  std::filesystem::path path_;
};

// Writes the file, and its missing folders, with exactly these bytes.
void write_file(const std::filesystem::path& path, std::string_view content);

// Writes the models that `models` lists (see make_models.py) with Debian's Python; a failure
// ends the test program with the generator's output.
void make_models(const nlohmann::json& models);

// The shipped ONNX Runtime library of the build tree.
std::filesystem::path shipped_runtime();

// Runs `body` in a forked child and gives back the text it returned. The test process must
// not have started the runtime (nor any other thread the body needs).
std::string in_child(const std::function<std::string()>& body);

}  // namespace quenwick_sense::testing
