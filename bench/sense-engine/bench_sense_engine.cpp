// The model pack's engine against the plain way, the same models run through onnxruntime-node's
// own JavaScript binding on tensors and ids made beforehand, in one run; prints the ratios.
//
//   bench_sense_engine [picture runs, default 10] [picture threads, default 1]
//
// The models have the real ones' shapes and cost (make_bench_models.py), so that the engine's
// own work (reading the sentence through the tokenizer, resizing a 4000 x 3000 picture and
// filling its tensor) is weighed against a model run of the size it will sit beside. Targets:
// a picture within 1.3 x the binding's run alone, 1,000 new sentences within 1.1 x the
// binding's runs, a cached sentence at least 100 x faster than a new one.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quenwick_sense/tokenizer.hpp"
#include "quenwick_sense/vision.hpp"

namespace {

namespace fs = std::filesystem;
namespace vision = quenwick_sense::vision;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  if (::pclose(pipe) != 0) return {};
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// 1,000 different sentences of the kind a keyword list gives.
std::vector<std::string> sentences() {
  const char* colours[] = {"red", "blue", "green", "golden", "grey", "white", "black", "dusty", "bright", "pale"};
  const char* things[] = {"car", "elephant", "boat", "tent", "giraffe", "truck", "camera crew", "drone", "lion", "river"};
  const char* places[] = {"on the beach", "in the rain", "at dusk", "near the road", "in a forest",
                          "under a tree", "by the lake", "on a hill", "in the city", "at the camp"};
  std::vector<std::string> out;
  for (const char* c : colours)
    for (const char* t : things)
      for (const char* p : places) out.push_back(fmt::format("a {} {} {}", c, t, p));
  return out;
}

std::vector<std::string> words_of(const std::vector<std::string>& all) {
  std::vector<std::string> words;
  for (const std::string& s : all)
    for (std::size_t at = 0; at < s.size();) {
      std::size_t end = s.find(' ', at);
      if (end == std::string::npos) end = s.size();
      words.push_back(s.substr(at, end - at));
      at = end + 1;
    }
  for (const char* generic : {"a", "photo", "picture", "an", "image"}) words.emplace_back(generic);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

quenwick_sense::picture::Image large_picture() {
  quenwick_sense::picture::Image image{4000, 3000, {}};
  image.rgb.resize(std::size_t{4000} * 3000 * 3);
  std::uint32_t state = 12345;
  for (auto& b : image.rgb) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 1;
  std::string pattern = (fs::temp_directory_path() / "quenwick-bench-sense-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  const fs::path models = work / "models";

  const std::vector<std::string> all = sentences();
  std::string command = "/usr/bin/python3 " QUENWICK_BENCH_DIR "/make_bench_models.py " + quoted(models);
  for (const std::string& w : words_of(all)) command += " " + w;
  fmt::print("Making the bench's models (ViT-B/32 and CLIP text sizes)...\n");
  if (std::system(command.c_str()) != 0) return 1;

  vision::set_runtime_path(QUENWICK_BENCH_RUNTIME);
  vision::set_models_dir(models);
  auto looker = vision::Looker::open_with("clip-b32", threads, {});
  if (!looker) {
    fmt::print(stderr, "{}\n", looker.error());
    return 1;
  }
  const vision::Pack& pack = *looker->packs().front();

  // Pictures: the whole look, resize and tensor included.
  const auto picture = large_picture();
  (void)pack.look_at(picture);
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i)
    if (!pack.look_at(picture)) return 1;
  const double look_ms = ms_since(start) / runs;
  start = Clock::now();
  const std::vector<float> tensor = vision::picture_tensor(pack.info(), picture);
  const double tensor_ms = ms_since(start);
  std::ofstream(work / "picture.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(tensor.data()), static_cast<std::streamsize>(tensor.size() * sizeof(float)));

  // Sentences: the ids the text model gets, made beforehand for the binding.
  auto tokenizer = quenwick_sense::tokenizer::Tokenizer::read(models / "clip-tokenizer.json");
  if (!tokenizer) return 1;
  std::ofstream ids_file(work / "ids.txt");
  start = Clock::now();
  std::vector<std::vector<std::uint32_t>> ids;
  for (const std::string& s : all) ids.push_back(*tokenizer->encode(s, true));
  const double tokenizer_ms = ms_since(start);
  for (auto& list : ids) {
    if (list.size() > pack.info().context) list.resize(pack.info().context);
    for (std::size_t i = 0; i < list.size(); ++i) ids_file << (i ? " " : "") << list[i];
    ids_file << "\n";
  }
  ids_file.close();
  start = Clock::now();
  for (const std::string& s : all)
    if (!pack.read(s)) return 1;
  const double read_ms = ms_since(start);
  start = Clock::now();
  for (const std::string& s : all)
    if (!pack.read(s)) return 1;
  const double cached_ms = ms_since(start);

  const std::string said = output_of(fmt::format("node " QUENWICK_BENCH_DIR "/run_binding.js {} {} {} {} {} {}",
                                                 quoted(QUENWICK_BENCH_PACKAGES), quoted(models),
                                                 quoted(work / "picture.f32"), runs, quoted(work / "ids.txt"), threads));
  std::error_code ec;
  fs::remove_all(work, ec);
  if (said.empty()) {
    fmt::print(stderr, "The binding's run failed\n");
    return 1;
  }
  const auto binding = nlohmann::json::parse(said);
  const double binding_picture = binding["pictureMs"], binding_text = binding["textMs"];

  const std::size_t n = all.size();
  fmt::print("On {} cores, {} picture thread(s), {} picture runs, {} sentences.\n", std::thread::hardware_concurrency(),
             threads, runs, n);
  fmt::print("A 4000x3000 picture: Pack::look_at {:.1f} ms (resize and tensor {:.1f} ms), the binding's run {:.1f} ms: "
             "{:.2f}x (target at most 1.3x)\n",
             look_ms, tensor_ms, binding_picture, look_ms / binding_picture);
  fmt::print("{} new sentences: Pack::read {:.0f} ms (the tokenizer alone {:.1f} ms), the binding's runs {:.0f} ms: "
             "{:.3f}x (target at most 1.1x)\n",
             n, read_ms, tokenizer_ms, binding_text, read_ms / binding_text);
  fmt::print("A cached sentence: {:.2f} us, a new one {:.0f} us: {:.0f}x faster (target at least 100x)\n",
             cached_ms * 1000 / n, read_ms * 1000 / n, read_ms / cached_ms);
  return 0;
}
