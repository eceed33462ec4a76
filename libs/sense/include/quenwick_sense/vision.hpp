// The model packs: pictures and sentences turned into prints, unit-length lists of 32-bit
// floats in one space, so that the dot product of a picture's print and a sentence's print
// says how well the sentence describes the picture.
//
// A pack is three files in the models folder: a picture model, a text model (both run on ONNX
// Runtime, see runtime.hpp) and the text model's tokenizer definition. The pack table is
// fixed; which rows are installed is seen on the file system on every call. Nothing here ever
// writes to the models folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quenwick_base/result.hpp"
#include "quenwick_sense/picture.hpp"
#include "quenwick_sense/runtime.hpp"
#include "quenwick_sense/tokenizer.hpp"

namespace quenwick_sense::vision {

// A list of 32-bit floats of norm 1.
using Print = std::vector<float>;

// Divides every element by the list's norm, where a norm below 1e-9 counts as 1e-9.
void normalise(std::vector<float>& elements);

// One row of the pack table; every text is constant.
struct PackInfo {
  std::string_view id;
  std::string_view title;           // the name shown in messages
  std::string_view folder;          // below the models folder; empty: the models folder itself
  std::string_view vision_file;
  std::string_view text_file;
  std::string_view tokenizer_file;
  std::string_view image_output;    // the picture model's output that holds the print
  std::string_view text_output;     // the text model's output that holds the print
  std::size_t width;                // of a print (outputs are taken whole)
  std::size_t context;              // token ids given to the text model
  std::uint32_t size;               // side of the square picture given to the picture model
  std::array<float, 3> mean;        // per channel (R, G, B), subtracted after scaling to 0..1
  std::array<float, 3> std;         // per channel divisor
  float scale;                      // factor of a prior's weights
  float margin;                     // what a prior must beat the baseline by to pass one half
  bool squash;                      // true: resized to size x size; false: short side, centre crop
  bool pad;                         // true: ids padded with "<pad>" to exactly `context`
  bool lowercase;                   // true: sentences lower-cased before tokenizing

  // The folder holding the pack's three files as regular files; none when one is missing or
  // there is no models folder.
  std::optional<std::filesystem::path> dir() const;
};

// The model inputs, by name, for every pack.
inline constexpr std::string_view kPictureInput = "pixel_values";
inline constexpr std::string_view kTextInput = "input_ids";

// Both rows, SigLIP 2 first (the order decides `installed_packs` and `look_pack_for`).
std::span<const PackInfo> pack_table();

// The models folder: $QUENWICK_MODELS when it is valid UTF-8 and names an existing folder, else
// the folder last given to `set_models_dir` when it exists; else none.
std::optional<std::filesystem::path> models_dir();
void set_models_dir(const std::filesystem::path& folder);

// The rows whose `dir` gives a folder, in table order.
std::vector<const PackInfo*> installed_packs();
// The installed pack with exactly this id, else the installed "clip-b32", else the first
// installed pack; none when nothing is installed.
const PackInfo* look_pack_for(std::string_view id);

// The sum of the prints element by element over the first print's width, normalised; none for
// no prints.
std::optional<Print> mean_print(std::span<const Print> prints);

// What a group of sentences scores pictures against.
struct Prior {
  std::vector<float> weights;
  float bias = 0;
  // The logistic function of the dot product over the shorter list, plus the bias.
  float score(std::span<const float> print) const;
};

// The picture model's input for a picture of at least one pixel: [1, 3, size, size] floats,
// the R, G and B planes one after the other, row by row, each value (byte / 255 - mean) / std,
// from the picture squashed to size x size or its short side resized to size and the centre
// cut out.
std::vector<float> picture_tensor(const PackInfo& info, const picture::Image& image);

// An opened pack. Shared between threads: each session runs one request at a time behind its
// own lock, and sentence prints are cached for the life of the pack.
class Pack {
 public:
  // Opens the pack's sessions and tokenizer and reads the baseline. Without `pictures` there is
  // no picture session. Fails with "The picture model {title} isn't installed", the session's
  // text, "Couldn't load {file}: it has no input|output named \"{name}\"", "Couldn't read the
  // tokenizer: {text}", or the first failing baseline sentence's text.
  static quenwick_base::Result<std::unique_ptr<Pack>> open(const PackInfo& info, bool pictures, unsigned threads);

  const PackInfo& info() const { return info_; }
  bool reads_pictures() const { return vision_session_ != nullptr; }
  // The mean print of "a photo", "a picture" and "an image".
  const Print& baseline() const { return baseline_; }

  // The print of the sentence trimmed of white space (the cache's key, case kept). Fails with the
  // tokenizer's text, "the text model failed: {}", or the runtime's text for a tensor.
  quenwick_base::Result<Print> read(std::string_view sentence) const;
  // The print of a picture. Fails with "this model only reads sentences", "an empty picture",
  // "the picture model failed: {}", or the runtime's text for a tensor.
  quenwick_base::Result<Print> look_at(const picture::Image& image) const;
  // The prior of the sentences that aren't blank: weights (mean - baseline) x scale, bias
  // -scale x margin. Fails with the first failing read or "no sentences".
  quenwick_base::Result<Prior> prior(std::span<const std::string> sentences) const;

  // The number of sentences in the cache.
  std::size_t cached() const;

  Pack(const PackInfo& info, tokenizer::Tokenizer tokenizer) : info_(info), tokenizer_(std::move(tokenizer)) {}

 private:
  // The ids the text model reads for the text (padded or cut as the row says).
  quenwick_base::Result<std::vector<std::int64_t>> ids_of(const std::string& text) const;

  const PackInfo& info_;
  tokenizer::Tokenizer tokenizer_;
  std::unique_ptr<Session> vision_session_;  // behind vision_lock_
  std::unique_ptr<Session> text_session_;    // behind text_lock_
  Print baseline_;
  mutable std::mutex vision_lock_;
  // Lock order: text_lock_ before cache_lock_; cache_lock_ is never held while waiting for
  // text_lock_.
  mutable std::mutex text_lock_;
  mutable std::mutex cache_lock_;
  mutable std::unordered_map<std::string, Print> cache_;  // behind cache_lock_
};

// The opened packs: the first reads pictures and sentences, the others (named as extras)
// sentences only. Never empty once opened.
class Looker {
 public:
  // Opens the preferred pack (or `look_pack_for`'s choice) with `threads` for its picture model,
  // then every other installed pack that `extra` names. Fails with "The on-device picture model
  // isn't installed" (no models folder), "No picture model is installed", or the first pack's
  // text; a later pack that fails is written to standard error as "{title}: {text}" and left
  // out.
  static quenwick_base::Result<Looker> open_with(std::string_view preferred, unsigned threads,
                                                 std::span<const std::string> extra);

  // `Pack::look_at` of the first pack.
  quenwick_base::Result<Print> look_at(const picture::Image& image) const { return packs_.front()->look_at(image); }

  const std::vector<std::shared_ptr<const Pack>>& packs() const { return packs_; }

 private:
  std::vector<std::shared_ptr<const Pack>> packs_;
};

}  // namespace quenwick_sense::vision
