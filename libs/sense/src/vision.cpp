#include "quenwick_sense/vision.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/std.h>

#include "quenwick_base/utf8.hpp"
#include "unicode_text.hpp"

namespace quenwick_sense::vision {
namespace {

namespace fs = std::filesystem;
using quenwick_base::Result;

constexpr PackInfo kTable[] = {
    {.id = "siglip2-b16",
     .title = "SigLIP 2 (Google, Apache 2.0)",
     .folder = "siglip2-b16",
     .vision_file = "vision.onnx",
     .text_file = "text.onnx",
     .tokenizer_file = "tokenizer.json",
     .image_output = "pooler_output",
     .text_output = "pooler_output",
     .width = 768,
     .context = 64,
     .size = 224,
     .mean = {0.5f, 0.5f, 0.5f},
     .std = {0.5f, 0.5f, 0.5f},
     .scale = 130.0f,
     .margin = 0.004f,
     .squash = true,
     .pad = true,
     .lowercase = true},
    {.id = "clip-b32",
     .title = "CLIP ViT-B/32 (OpenAI, MIT)",
     .folder = "",
     .vision_file = "clip-vision.onnx",
     .text_file = "clip-text.onnx",
     .tokenizer_file = "clip-tokenizer.json",
     .image_output = "image_embeds",
     .text_output = "text_embeds",
     .width = 512,
     .context = 77,
     .size = 224,
     .mean = {0.48145466f, 0.4578275f, 0.40821073f},
     .std = {0.26862954f, 0.26130258f, 0.27577711f},
     .scale = 130.0f,
     .margin = 0.015f,
     .squash = false,
     .pad = false,
     .lowercase = false},
};

std::mutex models_dir_lock;
std::optional<fs::path> models_dir_set;  // behind models_dir_lock

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A session of the pack's model that has the named input and output.
Result<std::unique_ptr<Session>> model_session(const fs::path& file, unsigned threads, std::string_view input,
                                               std::string_view output) {
  auto made = session(file, threads);
  if (!made) return made;
  if (!(*made)->has_input(input))
    return std::unexpected(fmt::format("Couldn't load {}: it has no input named \"{}\"", file.string(), input));
  if (!(*made)->has_output(output))
    return std::unexpected(fmt::format("Couldn't load {}: it has no output named \"{}\"", file.string(), output));
  return made;
}

// The print of one run's only output, or the failure in the model's own words.
Result<Print> print_of(std::expected<std::vector<std::vector<float>>, RunFailure> run, std::string_view model) {
  if (!run) return std::unexpected(run.error().in_words(model));
  Print print = std::move(run->front());
  normalise(print);
  return print;
}

}  // namespace

void normalise(std::vector<float>& elements) {
  double sum = 0;
  for (float e : elements) sum += static_cast<double>(e) * e;
  const float norm = std::max(static_cast<float>(std::sqrt(sum)), 1e-9f);
  for (float& e : elements) e /= norm;
}

std::span<const PackInfo> pack_table() { return kTable; }

std::optional<fs::path> models_dir() {
  if (const char* env = std::getenv("QUENWICK_MODELS"); env && quenwick_base::is_utf8(env) && is_folder(env))
    return fs::path(env);
  std::lock_guard lock(models_dir_lock);
  if (models_dir_set && is_folder(*models_dir_set)) return models_dir_set;
  return std::nullopt;
}

void set_models_dir(const fs::path& folder) {
  std::lock_guard lock(models_dir_lock);
  models_dir_set = folder;
}

std::optional<fs::path> PackInfo::dir() const {
  std::optional<fs::path> root = models_dir();
  if (!root) return std::nullopt;
  fs::path folder_path = folder.empty() ? *root : *root / folder;
  for (std::string_view file : {vision_file, text_file, tokenizer_file})
    if (!is_file(folder_path / file)) return std::nullopt;
  return folder_path;
}

std::vector<const PackInfo*> installed_packs() {
  std::vector<const PackInfo*> installed;
  for (const PackInfo& info : kTable)
    if (info.dir()) installed.push_back(&info);
  return installed;
}

const PackInfo* look_pack_for(std::string_view id) {
  const std::vector<const PackInfo*> installed = installed_packs();
  for (std::string_view wanted : {id, std::string_view("clip-b32")})
    for (const PackInfo* info : installed)
      if (info->id == wanted) return info;
  return installed.empty() ? nullptr : installed.front();
}

std::optional<Print> mean_print(std::span<const Print> prints) {
  if (prints.empty()) return std::nullopt;
  Print sum(prints.front().size(), 0.0f);
  for (const Print& print : prints)
    for (std::size_t i = 0; i < std::min(sum.size(), print.size()); ++i) sum[i] += print[i];
  normalise(sum);
  return sum;
}

float Prior::score(std::span<const float> print) const {
  float logit = bias;
  for (std::size_t i = 0; i < std::min(weights.size(), print.size()); ++i) logit += weights[i] * print[i];
  return 1.0f / (1.0f + std::exp(-logit));
}

std::vector<float> picture_tensor(const PackInfo& info, const picture::Image& image) {
  const std::uint32_t s = info.size;
  std::uint32_t width = s, height = s, x0 = 0, y0 = 0;
  if (!info.squash) {
    const float f = static_cast<float>(s) / static_cast<float>(std::min(image.width, image.height));
    // Rounded halves away from zero, and held within 32 bits for a sliver of a picture.
    auto scaled = [&](std::uint32_t side) {
      const double v = std::round(static_cast<float>(side) * f);
      return std::max(static_cast<std::uint32_t>(std::min(v, 4294967295.0)), s);
    };
    width = scaled(image.width);
    height = scaled(image.height);
    x0 = (width - s) / 2;
    y0 = (height - s) / 2;
  }
  // Only the cut is resampled: a panorama's full resize could take gigabytes.
  const picture::Image cut = picture::resize(image, width, height, {x0, y0, s, s});
  const std::size_t plane = static_cast<std::size_t>(s) * s;
  std::vector<float> tensor(3 * plane);
  for (std::uint32_t y = 0; y < s; ++y) {
    const std::uint8_t* row = cut.at(0, y);
    for (std::uint32_t x = 0; x < s; ++x)
      for (int c = 0; c < 3; ++c)
        tensor[c * plane + y * s + x] = (static_cast<float>(row[x * 3 + c]) / 255.0f - info.mean[c]) / info.std[c];
  }
  return tensor;
}

Result<std::unique_ptr<Pack>> Pack::open(const PackInfo& info, bool pictures, unsigned threads) {
  std::optional<fs::path> folder = info.dir();
  if (!folder) return std::unexpected(fmt::format("The picture model {} isn't installed", info.title));
  std::unique_ptr<Session> vision;
  if (pictures) {
    auto made = model_session(*folder / info.vision_file, threads, kPictureInput, info.image_output);
    if (!made) return std::unexpected(made.error());
    vision = std::move(*made);
  }
  auto text = model_session(*folder / info.text_file, 1, kTextInput, info.text_output);
  if (!text) return std::unexpected(text.error());
  auto tokenizer = tokenizer::Tokenizer::read(*folder / info.tokenizer_file);
  if (!tokenizer) return std::unexpected("Couldn't read the tokenizer: " + tokenizer.error());

  auto pack = std::make_unique<Pack>(info, std::move(*tokenizer));
  pack->vision_session_ = std::move(vision);
  pack->text_session_ = std::move(*text);
  std::vector<Print> generic;
  for (std::string_view sentence : {"a photo", "a picture", "an image"}) {
    auto print = pack->read(sentence);
    if (!print) return std::unexpected(print.error());
    generic.push_back(std::move(*print));
  }
  pack->baseline_ = *mean_print(generic);
  return pack;
}

std::size_t Pack::cached() const {
  std::lock_guard lock(cache_lock_);
  return cache_.size();
}

Result<std::vector<std::int64_t>> Pack::ids_of(const std::string& text) const {
  auto encoded = tokenizer_.encode(info_.lowercase ? unicode_text::lower_case(text) : text, true);
  if (!encoded) return std::unexpected(encoded.error());
  std::vector<std::int64_t> ids(encoded->begin(), encoded->end());
  if (info_.pad) {
    // A tokenizer that pads on its own gives the same ids as one that doesn't.
    const std::int64_t pad = tokenizer_.token_to_id("<pad>").value_or(0);
    while (ids.size() > 1 && ids.back() == pad) ids.pop_back();
    ids.resize(info_.context, pad);
  } else if (ids.size() > info_.context) {
    ids.resize(info_.context);
  }
  return ids;
}

Result<Print> Pack::read(std::string_view sentence) const {
  const std::string key(unicode_text::trim_white_space(quenwick_base::lossy_utf8(sentence)));
  {
    std::lock_guard lock(cache_lock_);
    if (auto hit = cache_.find(key); hit != cache_.end()) return hit->second;
  }
  auto ids = ids_of(key);
  if (!ids) return std::unexpected(ids.error());
  const Input input{kTextInput, {1, static_cast<std::int64_t>(ids->size())}, std::span<const std::int64_t>(*ids)};
  const std::string_view output = info_.text_output;

  std::lock_guard session_lock(text_lock_);
  auto print = print_of(text_session_->run({&input, 1}, {&output, 1}), "text");
  if (!print) return print;
  std::lock_guard lock(cache_lock_);
  cache_.insert_or_assign(key, *print);
  return print;
}

Result<Print> Pack::look_at(const picture::Image& image) const {
  if (!vision_session_) return std::unexpected("this model only reads sentences");
  if (image.width == 0 || image.height == 0) return std::unexpected("an empty picture");
  if (!image.holds_its_pixels()) return std::unexpected("the picture's pixels don't fill its size");
  const std::vector<float> tensor = picture_tensor(info_, image);
  const auto s = static_cast<std::int64_t>(info_.size);
  const Input input{kPictureInput, {1, 3, s, s}, std::span<const float>(tensor)};
  const std::string_view output = info_.image_output;

  std::lock_guard lock(vision_lock_);
  return print_of(vision_session_->run({&input, 1}, {&output, 1}), "picture");
}

Result<Prior> Pack::prior(std::span<const std::string> sentences) const {
  std::vector<Print> prints;
  for (const std::string& sentence : sentences) {
    if (unicode_text::trim_white_space(sentence).empty()) continue;
    auto print = read(sentence);
    if (!print) return std::unexpected(print.error());
    prints.push_back(std::move(*print));
  }
  std::optional<Print> m = mean_print(prints);
  if (!m) return std::unexpected("no sentences");
  Prior prior;
  const std::size_t n = std::min(m->size(), baseline_.size());
  prior.weights.resize(n);
  for (std::size_t i = 0; i < n; ++i) prior.weights[i] = ((*m)[i] - baseline_[i]) * info_.scale;
  prior.bias = -info_.scale * info_.margin;
  return prior;
}

Result<Looker> Looker::open_with(std::string_view preferred, unsigned threads, std::span<const std::string> extra) {
  const PackInfo* chosen = look_pack_for(preferred);
  if (!chosen)
    return std::unexpected(models_dir() ? "No picture model is installed" : "The on-device picture model isn't installed");
  std::vector<const PackInfo*> list{chosen};
  for (const PackInfo* info : installed_packs())
    if (info != chosen && std::find(extra.begin(), extra.end(), info->id) != extra.end()) list.push_back(info);

  Looker looker;
  for (const PackInfo* info : list) {
    const bool first = info == chosen;
    auto pack = Pack::open(*info, first, threads);
    if (!pack) {
      if (first) return std::unexpected(pack.error());
      fmt::print(stderr, "{}: {}\n", info->title, pack.error());
      continue;
    }
    looker.packs_.push_back(std::move(*pack));
  }
  return looker;
}

}  // namespace quenwick_sense::vision
