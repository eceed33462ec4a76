// ONNX Runtime, found and loaded while the program runs (nothing links it), and the model
// sessions made on it.
//
// The library is looked for only where the program or its developer put it: the two
// environment variables, then the library shipped among the resources. Never in the models
// folder: that folder is written by downloads and by the user, and a library dropped there
// would run inside the program. The environment is made once per process, on the first call of
// `runtime`, and its outcome, a failure too, stays for the life of the process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quenwick_base/result.hpp"

namespace quenwick_sense::vision {

// Replaces the stored path of the shipped runtime library (the third candidate below).
void set_runtime_path(const std::filesystem::path& library);

// The first existing regular file among: $QUENWICK_ONNXRUNTIME, $ZOLV_ONNXRUNTIME, the path
// given to `set_runtime_path`. None when no candidate exists. Reads the variables and the file
// system afresh on every call.
std::optional<std::filesystem::path> runtime_library();

// The process-wide environment. Opaque outside this module.
struct Runtime;

// The environment, made on the first call: "ONNX Runtime isn't installed (download the
// on-device picture model in Settings)" when `runtime_library` finds nothing, "ONNX Runtime
// couldn't be loaded from {path}: {loader's text}", or "ONNX Runtime couldn't start: {text}".
// Later calls give the same outcome; concurrent first callers wait for the one making.
quenwick_base::Result<const Runtime*> runtime();

// The runtime library's own version text ("1.31.1"), once it is loaded.
std::string runtime_version(const Runtime& runtime);

// One input of a run: a name, a shape and the elements, which the caller keeps alive for the run.
struct Input {
  std::string_view name;
  std::vector<std::int64_t> shape;
  std::variant<std::span<const float>, std::span<const std::int64_t>> elements;
};

// Where a run failed: making an input tensor or reading an output (the runtime's text as it is),
// or the model's run itself (the caller puts it into its own sentence).
struct RunFailure {
  enum class Step { input, run, output } step;
  std::string text;

  // For the user: "the {model} model failed: {text}" for a failed run, else the runtime's text.
  std::string in_words(std::string_view model) const;
};

// A loaded model. Runs are safe from several threads at once (the runtime's own guarantee);
// callers that want one request at a time hold a lock of their own.
class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::filesystem::path& file() const { return file_; }
  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  bool has_input(std::string_view name) const;
  bool has_output(std::string_view name) const;

  // Runs the model and gives the elements of each named output, in the order asked, as 32-bit
  // floats (an output of another element type is a failure).
  std::expected<std::vector<std::vector<float>>, RunFailure> run(std::span<const Input> inputs,
                                                                 std::span<const std::string_view> outputs) const;

 private:
  friend quenwick_base::Result<std::unique_ptr<Session>> session(const std::filesystem::path&, unsigned);
  Session(const Runtime& runtime, void* handle, std::filesystem::path file);

  const Runtime& runtime_;
  void* handle_;  // OrtSession
  std::filesystem::path file_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

// A session of the model file with `threads` intra-operator threads (0 counts as 1); every other
// option keeps the runtime's default. Fails with `runtime`'s text, the runtime's text for the
// session options, or "Couldn't load {file}: {runtime's text}".
quenwick_base::Result<std::unique_ptr<Session>> session(const std::filesystem::path& model, unsigned threads);

}  // namespace quenwick_sense::vision
