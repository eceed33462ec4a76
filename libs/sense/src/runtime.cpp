/*
 * Loads ONNX Runtime from a shared library while the program runs, and runs models through its C
 * API. The first call of runtime() picks the library, opens it and makes the environment; that
 * outcome, good or bad, is kept for the process, so a path set later no longer changes what is
 * loaded. session() builds on it to open a model and read its input and output names. Session::run
 * then wraps the caller's buffers as tensors, runs the model and copies the float outputs out.
 * Failures travel back as text, mostly the runtime's own.
 */
#include "quenwick_sense/runtime.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <fmt/std.h>

#include "onnxruntime_c_api.h"

namespace quenwick_sense::vision {

// Filled once by make_runtime and only read afterwards. Sessions need `api` until their destructor
// has run, which holds because the instance is never deleted.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
  OrtMemoryInfo* cpu = nullptr;
  std::string version;
};

namespace {

namespace fs = std::filesystem;
using quenwick_base::Result;

std::mutex runtime_path_lock;
std::optional<fs::path> runtime_path;  // behind runtime_path_lock

bool is_file(const fs::path& path) {
  std::error_code ec;
  // The overload with an error code turns a missing or unreadable path into false instead of an
  // exception.
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> from_environment(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset.
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

// The runtime's text for a failed call, and the status released.
std::string text_of(const OrtApi& api, OrtStatus* status) {
  // The message belongs to the status, so it has to be copied before the release.
  std::string text = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return text;
}

// Made once; the loaded library and the environment stay for the life of the process, so
// nothing here is ever released.
Result<const Runtime*> make_runtime() {
  std::optional<fs::path> library = runtime_library();
  if (!library) return std::unexpected("ONNX Runtime isn't installed (download the on-device picture model in Settings)");
  auto not_loaded = [&](std::string_view why) {
    return std::unexpected(fmt::format("ONNX Runtime couldn't be loaded from {}: {}", library->string(), why));
  };
  // RTLD_NOW resolves the library's symbols here, so an unresolved one shows up as a load error
  // with a text and not as a crash in a later call. RTLD_LOCAL keeps its symbols from serving
  // other libraries.
  void* handle = ::dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return not_loaded(::dlerror());
  using GetApiBase = const OrtApiBase* (*)();
  // The one symbol looked up by name; the other functions are reached through the table that
  // GetApi returns.
  auto get_api_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_api_base) return not_loaded(::dlerror());
  const OrtApiBase* base = get_api_base();
  const char* version = base ? base->GetVersionString() : nullptr;
  // Null when the library is too old for the API version of the header used in the build. The
  // version string is read first so that the message can still name the library's version.
  const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (!api)
    return not_loaded(fmt::format("version {} doesn't serve the C API of version {}", version ? version : "unknown",
                                  ORT_API_VERSION));

  auto runtime = std::make_unique<Runtime>();
  runtime->api = api;
  runtime->version = version ? version : "";
  if (OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "quenwick", &runtime->env))
    return std::unexpected("ONNX Runtime couldn't start: " + text_of(*api, status));
  if (OrtStatus* status = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &runtime->cpu))
    return std::unexpected("ONNX Runtime couldn't start: " + text_of(*api, status));
  fmt::print(stderr, "ONNX Runtime {} loaded from {}\n", runtime->version, library->string());
  // Gives up ownership for good: the plain pointer in the result stays valid until the process
  // ends.
  return runtime.release();
}

// The names of a session's inputs or outputs.
Result<std::vector<std::string>> names_of(const OrtApi& api, OrtSession* session, bool outputs) {
  // The default allocator belongs to the runtime and isn't released here, but each name it hands
  // out has to go back to it.
  OrtAllocator* allocator = nullptr;
  if (OrtStatus* status = api.GetAllocatorWithDefaultOptions(&allocator)) return std::unexpected(text_of(api, status));
  std::size_t count = 0;
  OrtStatus* status = outputs ? api.SessionGetOutputCount(session, &count) : api.SessionGetInputCount(session, &count);
  if (status) return std::unexpected(text_of(api, status));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    status = outputs ? api.SessionGetOutputName(session, i, allocator, &name)
                     : api.SessionGetInputName(session, i, allocator, &name);
    if (status) return std::unexpected(text_of(api, status));
    names.emplace_back(name);
    // The name is already copied, so a failed free costs only its status and doesn't fail the
    // call.
    if (OrtStatus* freed = api.AllocatorFree(allocator, name)) api.ReleaseStatus(freed);
  }
  return names;
}

// Owns the values of one run.
struct Values {
  const OrtApi& api;
  std::vector<OrtValue*> values;
  // Runs on each way out of Session::run, early error returns included. Output slots that the
  // runtime never filled are still null and are skipped.
  ~Values() {
    for (OrtValue* v : values)
      if (v) api.ReleaseValue(v);
  }
};

}  // namespace

void set_runtime_path(const fs::path& library) {
  std::lock_guard lock(runtime_path_lock);
  runtime_path = library;
}

// Takes the first candidate that is a regular file: the two variables in this order, then the path
// from set_runtime_path. A candidate that names a missing file or a folder doesn't end the search.
// The environment is read anew on each call.
std::optional<fs::path> runtime_library() {
  std::optional<fs::path> shipped;
  {
    // Only the copy is made under the lock; the file checks below run without it.
    std::lock_guard lock(runtime_path_lock);
    shipped = runtime_path;
  }
  for (const auto& candidate :
       {from_environment("QUENWICK_ONNXRUNTIME"), from_environment("ZOLV_ONNXRUNTIME"), shipped})
    if (candidate && is_file(*candidate)) return candidate;
  return std::nullopt;
}

Result<const Runtime*> runtime() {
  // The language makes this initialisation happen once even when threads race: the others wait for
  // the first. A failure is stored too, so a library installed later is only picked up by a new
  // process.
  static const Result<const Runtime*> outcome = make_runtime();
  return outcome;
}

std::string runtime_version(const Runtime& runtime) { return runtime.version; }

Result<std::unique_ptr<Session>> session(const fs::path& model, unsigned threads) {
  Result<const Runtime*> rt = runtime();
  if (!rt) return std::unexpected(rt.error());
  const OrtApi& api = *(*rt)->api;
  OrtSessionOptions* options = nullptr;
  if (OrtStatus* status = api.CreateSessionOptions(&options)) return std::unexpected(text_of(api, status));
  // The options are needed only until the session exists; this releases them on success and on
  // each error return.
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned(options, api.ReleaseSessionOptions);
  // A thread count of 0 would let the runtime choose for itself; here it becomes 1.
  if (OrtStatus* status = api.SetIntraOpNumThreads(options, static_cast<int>(std::clamp(threads, 1u, 1024u))))
    return std::unexpected(text_of(api, status));
  OrtSession* handle = nullptr;
  if (OrtStatus* status = api.CreateSession((*rt)->env, model.c_str(), options, &handle))
    return std::unexpected(fmt::format("Couldn't load {}: {}", model.string(), text_of(api, status)));
  // From here the Session owns the handle, so an error in reading the names below releases it
  // through the destructor.
  std::unique_ptr<Session> made(new Session(**rt, handle, model));
  auto inputs = names_of(api, handle, false);
  auto outputs = names_of(api, handle, true);
  if (!inputs || !outputs)
    return std::unexpected(fmt::format("Couldn't load {}: {}", model.string(), inputs ? outputs.error() : inputs.error()));
  made->inputs_ = std::move(*inputs);
  made->outputs_ = std::move(*outputs);
  return made;
}

std::string RunFailure::in_words(std::string_view model) const {
  // Only a failure of the run itself gets the model's name put in front; for the other steps the
  // text stands alone.
  return step == Step::run ? fmt::format("the {} model failed: {}", model, text) : text;
}

Session::Session(const Runtime& runtime, void* handle, fs::path file)
    : runtime_(runtime), handle_(handle), file_(std::move(file)) {}

Session::~Session() { runtime_.api->ReleaseSession(static_cast<OrtSession*>(handle_)); }

bool Session::has_input(std::string_view name) const {
  return std::find(inputs_.begin(), inputs_.end(), name) != inputs_.end();
}

bool Session::has_output(std::string_view name) const {
  return std::find(outputs_.begin(), outputs_.end(), name) != outputs_.end();
}

// The results follow the order of `outputs`, each flattened to a plain row of floats without its
// shape. An error at any step drops them all.
std::expected<std::vector<std::vector<float>>, RunFailure> Session::run(std::span<const Input> inputs,
                                                                        std::span<const std::string_view> outputs) const {
  const OrtApi& api = *runtime_.api;
  auto failure = [&](RunFailure::Step step, OrtStatus* status) {
    return std::unexpected(RunFailure{step, text_of(api, status)});
  };

  Values in{api, {}};
  std::vector<std::string> input_names;
  for (const Input& input : inputs) {
    OrtValue* value = nullptr;
    // The element type of the variant picks the tensor type: float, or else 64-bit integers. The
    // tensor borrows the caller's memory instead of copying it, so the elements must stay alive
    // until Run returns. A shape that needs more bytes than are given fails here, as Step::input.
    OrtStatus* status = std::visit(
        [&](auto elements) {
          using Element = typename decltype(elements)::element_type;
          constexpr auto type = std::is_same_v<Element, const float> ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
                                                                     : ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
          // The runtime only reads an input tensor's elements.
          return api.CreateTensorWithDataAsOrtValue(runtime_.cpu, const_cast<std::remove_const_t<Element>*>(elements.data()),
                                                    elements.size_bytes(), input.shape.data(), input.shape.size(),
                                                    type, &value);
        },
        input.elements);
    if (status) return failure(RunFailure::Step::input, status);
    in.values.push_back(value);
    input_names.emplace_back(input.name);
  }
  // The C API wants zero-terminated names, which a string_view doesn't promise, hence the string
  // copies. Pointers are taken only once each vector of strings is complete, because growth would
  // move short strings and leave the pointers dangling.
  std::vector<const char*> in_names, out_names;
  for (const auto& name : input_names) in_names.push_back(name.c_str());
  std::vector<std::string> output_texts(outputs.begin(), outputs.end());
  for (const auto& name : output_texts) out_names.push_back(name.c_str());

  // A null slot asks the runtime to allocate that output itself; `out` then releases it.
  Values out{api, std::vector<OrtValue*>(outputs.size(), nullptr)};
  if (OrtStatus* status = api.Run(static_cast<OrtSession*>(handle_), nullptr, in_names.data(), in.values.data(),
                                  in.values.size(), out_names.data(), out_names.size(), out.values.data()))
    return failure(RunFailure::Step::run, status);

  std::vector<std::vector<float>> results;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* status = api.GetTensorTypeAndShape(out.values[i], &info)) return failure(RunFailure::Step::output, status);
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::size_t count = 0;
    OrtStatus* status = api.GetTensorElementType(info, &type);
    if (!status) status = api.GetTensorShapeElementCount(info, &count);
    // Released before the status is looked at, so that a failure of either query doesn't leak it.
    api.ReleaseTensorTypeAndShapeInfo(info);
    if (status) return failure(RunFailure::Step::output, status);
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
      return std::unexpected(RunFailure{RunFailure::Step::output,
                                        fmt::format("the output {} doesn't hold 32-bit floats", outputs[i])});
    void* data = nullptr;
    if (OrtStatus* status = api.GetTensorMutableData(out.values[i], &data)) return failure(RunFailure::Step::output, status);
    const float* first = static_cast<const float*>(data);
    // Copied, because the tensor's memory goes when `out` is destroyed on return.
    results.emplace_back(first, first + count);
  }
  return results;
}

}  // namespace quenwick_sense::vision
