// The on-device analysis as the rest of the program uses it: the models folder, handed with the
// shipped ONNX Runtime library to the model packs; the picture model and its keyword tagger,
// opened once and kept; the keywords and faces of pictures; and the commands through which the
// page downloads, inspects and removes the model and finds the shots of clips.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/commands.hpp"
#include "lib/vision/picture_model.hpp"
#include "quenwick_json/array_form.hpp"
#include "quenwick_sense/concepts.hpp"
#include "quenwick_sense/faces.hpp"
#include "quenwick_sense/footage.hpp"
#include "quenwick_sense/vision.hpp"

namespace quenwick_lib::sense_cmd {

// How far a model download has come: bytes done of the whole model, and the file coming in
// (empty before the first). The closing event of every download is {0, 0, ""}.
struct SenseProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string file;
  bool operator==(const SenseProgress&) const = default;
};
QW_RECORD(SenseProgress, done, total, file)

struct SenseStatus {
  bool installed = false;
  std::uint64_t download_bytes = 0;
  std::optional<SenseProgress> downloading;  // null when no download runs
  std::string folder;                        // empty without a configuration folder
  std::string model;
};
QW_RECORD(SenseStatus, installed, download_bytes, downloading, folder, model)

// One clip for the shot analysis: {"path", "duration"} or [path, duration].
struct ShotJob {
  std::string path;
  double duration = 0;  // seconds; 0: unknown
};
QW_RECORD(ShotJob, path, duration)
QW_DEFAULTED(ShotJob, duration)
QW_ARRAY_FORM(ShotJob, 1)

// Exactly one of `shots` and `error`; the other is left out.
struct ShotResult {
  std::string path;
  std::optional<quenwick_sense::footage::ClipShots> shots;
  std::optional<std::string> error;
};
QW_RECORD(ShotResult, path, shots, error)
QW_OMITTED(ShotResult, shots, error)

// "models" in the configuration folder, or none when that folder can't be told. Hands it to the
// model packs as their models folder and, when resources/onnxruntime/libonnxruntime.so.1 is a
// file, that file as the runtime library (even when the folder can't be told). In a build with
// the test hooks, QUENWICK_TEST_MODEL_TABLE may name a JSON list of {name, url, size, sha256}
// that replaces the model's file list.
std::optional<std::filesystem::path> models_dir();

// Hands ffprobe to the shot analysis and gives ffmpeg's path, or none when it isn't there.
std::optional<std::filesystem::path> set_ffmpeg_tools();

// The opened picture model and the tagger of the last word list asked for.
struct Loaded {
  explicit Loaded(quenwick_sense::vision::Looker l) : looker(std::move(l)) {}
  quenwick_sense::vision::Looker looker;
  std::mutex tagger_mu;
  std::optional<std::pair<std::vector<std::string>, std::shared_ptr<const quenwick_sense::concepts::Tagger>>> tagger;
};

// The picture model "clip-b32", opened on first use and kept until `forget_models`; a failed
// open keeps nothing, so the next call tries again.
quenwick_base::Result<std::shared_ptr<Loaded>> loaded();

// The words trimmed, the empty ones dropped, sorted in byte order without repeats, the first 400.
std::vector<std::string> prepared_words(const std::vector<std::string>& words);

// The tagger of the prepared words, made once per distinct prepared list and kept in `model`.
quenwick_base::Result<std::shared_ptr<const quenwick_sense::concepts::Tagger>> tagger(Loaded& model,
                                                                                     const std::vector<std::string>& words);

// The keywords of each job's pictures: each keyword's best score, highest first, equal scores in
// byte order; a job whose pictures all fail carries the last failure's text.
quenwick_base::Result<std::vector<ModelKeywords>> classify(const std::vector<ModelJob>& jobs,
                                                           const std::vector<std::string>& words);

// Whether a face is large, sure and frontal enough to group people by, in a picture of
// width x height pixels.
bool is_clear(const quenwick_sense::faces::Face& face, std::uint32_t width, std::uint32_t height);

// The faces of one picture, each with its print (empty when none could be made).
quenwick_base::Result<std::vector<ModelFace>> find_faces(const std::string& image);

// Lets go of the kept picture and face models; the next use opens them anew.
void forget_models();

// For tests: downloads from loopback addresses may use plain http, as they may in a build with
// the test hooks when QUENWICK_TEST_MODEL_TABLE names the list.
void allow_loopback_downloads_for_tests();

}  // namespace quenwick_lib::sense_cmd

namespace quenwick_lib {

// The model commands, and the on-device analysis where the vision commands find it
// (lib/vision/picture_model.hpp).
void register_sense_commands(CommandTable& t);

}  // namespace quenwick_lib
