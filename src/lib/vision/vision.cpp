/*
 * Labels pictures and finds faces for three bridge commands, each choosing between two backends on
 * every call. An installed picture model comes first; otherwise the bundled helper program is run
 * as a child process and its JSON answer read. Failures of single pictures or jobs travel inside
 * the result records, while bad paths, a missing helper or a failed model classification fail the
 * whole command. The slow work goes through the runtime's blocking call, and both backends end in
 * the same record types, so the page needs no second format.
 */
#include "lib/vision/vision.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/json_values.hpp"
#include "lib/paths.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_sense/pack.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;

namespace {

// Helper runs of one vision_classify call at once.
constexpr int kWorkers = 4;

// For the helper's stderr, which may hold any bytes: invalid UTF-8 is replaced before trimming, so
// the message can go into JSON.
std::string trimmed_text(std::string_view bytes) {
  return std::string(platform::trim_white_space(quenwick_base::lossy_utf8(bytes)));
}

quenwick_base::SystemResult<platform::ProcessResult> run_helper(const fs::path& helper, std::vector<std::string> args) {
  return platform::run_process({helper, std::move(args)});
}

// Widens to double before scaling, so a score of 0.87654 goes out as 0.877 without the float's
// long decimal tail.
double rounded3(float score) { return std::round(static_cast<double>(score) * 1000.0) / 1000.0; }

// `words` reaches only the picture model and `min` only the helper; each backend ignores the
// other's setting.
struct ClassifyArgs {
  std::vector<VisionJob> jobs;
  double min = 0;
  std::optional<std::vector<std::string>> words;
};
QW_RECORD(ClassifyArgs, jobs, min, words)

struct FacesArgs {
  std::vector<std::string> images;
};
QW_RECORD(FacesArgs, images)

std::optional<std::string> helper_version() {
  auto helper = vision_tool();
  if (!helper) return std::nullopt;
  auto ran = run_helper(*helper, {"version"});
  if (!ran) return std::nullopt;
  auto answer = quenwick_json::parse(ran->out);
  if (!answer || !answer->is_object()) return std::nullopt;
  auto it = answer->find("version");
  return vstr(it == answer->end() ? Json(nullptr) : *it);
}

}  // namespace

// Finds the helper afresh on each call, and gives nothing when there is no resources folder or no
// regular file at the expected place.
std::optional<fs::path> vision_tool() {
  auto resources = platform::resources_dir();
  if (!resources) return std::nullopt;
  const fs::path helper = *resources / "vision" / "quenwick-vision";
  // stat follows links, so a link to a regular file is accepted here; the lstat below is what
  // tells a link from the file itself.
  struct stat st {};
  if (::stat(helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A helper unpacked without its execute bits can't be started: give them back, to the file
  // itself only (never through a link to somewhere else).
  struct stat own {};
  if ((st.st_mode & 0111) == 0 && ::lstat(helper.c_str(), &own) == 0 && S_ISREG(own.st_mode)) ::chmod(helper.c_str(), 0755);
  return helper;
}

// A registered model isn't enough: its folder must also look installed. Callers get nullptr
// otherwise and fall back to the helper.
std::shared_ptr<PictureModel> installed_picture_model() {
  auto model = picture_model();
  if (!model) return nullptr;
  auto dir = model->models_dir();
  if (!dir || !quenwick_sense::pack::looks_installed(*dir)) return nullptr;
  return model;
}

std::string min_text(double min) {
  // Fixed notation of the largest or the smallest double takes fewer than 330 characters, so the
  // buffer has room for every finite value.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, min, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", min);
  return std::string(text, end);
}

// Joins the label lists of one job's pictures, keeping each label's best confidence. With min 0.5,
// the lists {dog 0.7, cat 0.4} and {cat 0.7} give cat 0.7, dog 0.7.
std::vector<VisionLabel> merge_labels(const std::vector<std::vector<VisionLabel>>& lists, double min) {
  std::map<std::string, double> best;
  for (const auto& list : lists) {
    for (const auto& l : list) {
      std::string label(platform::trim_white_space(l.label));
      // Names are compared after trimming, so " cat" and "cat" merge; a confidence equal to `min`
      // is kept.
      if (label.empty() || l.confidence < min) continue;
      // emplace leaves an existing entry alone, so the comparison below works for new and repeated
      // labels alike.
      auto [it, added] = best.emplace(std::move(label), 0.0);
      if (l.confidence > it->second) it->second = l.confidence;
    }
  }
  std::vector<VisionLabel> out;
  out.reserve(best.size());
  for (auto& [label, confidence] : best) out.push_back({label, confidence});
  // The map gives byte order; a stable sort by confidence keeps it among equals.
  std::stable_sort(out.begin(), out.end(), [](const VisionLabel& a, const VisionLabel& b) { return a.confidence > b.confidence; });
  return out;
}

// Runs the helper once for one picture. Every failure, from starting it to reading its labels,
// comes back as text, which the caller can put in a job's error.
quenwick_base::Result<std::vector<VisionLabel>> vision_classify_one(const fs::path& helper, const std::string& image,
                                                                    double min) {
  auto ran = run_helper(helper, {"classify", image, min_text(min)});
  if (!ran) return std::unexpected("Couldn't start the on-device keyword helper: " + ran.error().text);
  if (!ran->succeeded()) {
    std::string message = trimmed_text(ran->err);
    return std::unexpected(message.empty() ? "The on-device keyword helper failed." : message);
  }
  auto answer = quenwick_json::parse(ran->out);
  if (!answer) return std::unexpected("The on-device keyword helper's answer couldn't be read: " + answer.error());
  // Static, so that the reference below stays valid when the answer isn't an object or has no
  // `labels`; the reader then gets null.
  static const Json none(nullptr);
  const Json& labels = answer->is_object() && answer->contains("labels") ? (*answer)["labels"] : none;
  auto read = quenwick_json::read<std::vector<VisionLabel>>(labels);
  if (!read) return std::unexpected(read.error().reason);
  return std::move(*read);
}

// Labels the jobs on a few threads that take the next index from a shared counter. A job's own
// pictures run one after another on one worker.
std::vector<VisionResult> classify_with_helper(const fs::path& helper, const std::vector<VisionJob>& jobs, double min) {
  // The results stand by job index, so the answer keeps the order of the jobs whichever worker
  // finishes first.
  std::vector<VisionResult> results(jobs.size());
  std::mutex queue_lock;
  std::size_t next = 0;  // behind queue_lock
  auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(queue_lock);
        // The check and the increment share one lock, so no index is handed out twice or past the
        // end; with no jobs, each worker leaves at once.
        if (next == jobs.size()) return;
        index = next++;
      }
      const VisionJob& job = jobs[index];
      std::vector<std::vector<VisionLabel>> kept;
      std::optional<std::string> last_error;
      for (const auto& image : job.images) {
        auto labels = vision_classify_one(helper, image, min);
        if (labels)
          kept.push_back(std::move(*labels));
        else
          last_error = labels.error();
      }
      // Each slot is written by its one worker only.
      results[index] = VisionResult{job.path, merge_labels(kept, min), kept.empty() ? last_error : std::nullopt};
    }
  };
  {
    // Leaving this block joins the jthreads, so every slot is filled before `results` is returned.
    std::vector<std::jthread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back(work);
  }
  return results;
}

// Takes the pictures one by one and gives one entry for each, in order; a failed picture carries
// its error and doesn't stop the rest.
std::vector<VisionFaces> faces_with_helper(const fs::path& helper, const std::vector<std::string>& images) {
  std::vector<VisionFaces> out;
  for (const auto& image : images) {
    VisionFaces faces{image, "vision", {}, std::nullopt};
    auto ran = run_helper(helper, {"faces", image});
    if (!ran) {
      faces.error = ran.error().text;
    } else if (!ran->succeeded()) {
      faces.error = trimmed_text(ran->err);
    } else {
      auto answer = quenwick_json::parse(ran->out);
      std::optional<std::vector<VisionFace>> read;
      // Bad JSON, a missing `faces` key and entries of the wrong shape all leave `read` empty and
      // end in the same error below.
      if (answer && answer->is_object() && answer->contains("faces")) {
        if (auto r = quenwick_json::read<std::vector<VisionFace>>((*answer)["faces"])) read = std::move(*r);
      }
      if (read)
        faces.faces = std::move(*read);
      else
        faces.error = "The helper's answer couldn't be read.";
    }
    out.push_back(std::move(faces));
  }
  return out;
}

void register_vision_commands(CommandTable& t) {
  t.add("vision_version", [](const Json&, CallContext& ctx) -> CommandResult {
    // With the model in use there is no helper version to ask for, so a fixed text tells the page
    // that labels are available.
    if (installed_picture_model()) return Json("picture model");
    try {
      auto version = ctx.app.runtime().blocking(helper_version);
      return version ? Json(*version) : Json(nullptr);
    } catch (const std::exception&) {
      return Json(nullptr);  // never an error: the page takes null as "no on-device labels"
    }
  });

  t.add<ClassifyArgs>("vision_classify", [](ClassifyArgs a, CallContext& ctx) -> CommandResult {
    // All paths are checked before any work starts, so one rejected path fails the whole call.
    for (const auto& job : a.jobs)
      if (auto ok = abs_paths(job.images); !ok) return std::unexpected(ok.error());
    if (auto model = installed_picture_model()) {
      std::vector<ModelJob> jobs;
      // The jobs are moved from, which is fine only because this branch always returns before the
      // helper path would read them.
      for (auto& job : a.jobs) jobs.push_back({std::move(job.path), std::move(job.images)});
      const std::vector<std::string> words = a.words.value_or(std::vector<std::string>{});
      auto classified = ctx.app.runtime().blocking([&] { return model->classify(jobs, words); });
      if (!classified) return std::unexpected(classified.error());
      std::vector<VisionResult> results;
      for (auto& entry : *classified) {
        VisionResult r{std::move(entry.path), {}, std::move(entry.error)};
        for (auto& [label, score] : entry.labels) r.labels.push_back({std::move(label), rounded3(score)});
        results.push_back(std::move(r));
      }
      return quenwick_json::write(results);
    }
    auto helper = vision_tool();
    if (!helper) return std::unexpected("This copy of Quenwick has no on-device keyword helper.");
    return quenwick_json::write(ctx.app.runtime().blocking([&] { return classify_with_helper(*helper, a.jobs, a.min); }));
  });

  t.add<FacesArgs>("vision_faces", [](FacesArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_paths(a.images); !ok) return std::unexpected(ok.error());
    if (auto model = installed_picture_model()) {
      auto all = ctx.app.runtime().blocking([&] {
        std::vector<VisionFaces> out;
        for (const auto& image : a.images) {
          VisionFaces faces{image, "sface", {}, std::nullopt};
          auto found = model->find_faces(image);
          if (!found) {
            faces.error = found.error();
          } else {
            // Field order matters here: VisionFace starts with the box, while ModelFace starts
            // with the print.
            for (auto& f : *found) faces.faces.push_back({f.x, f.y, f.w, f.h, std::move(f.print), f.clear});
          }
          out.push_back(std::move(faces));
        }
        return out;
      });
      return quenwick_json::write(all);
    }
    auto helper = vision_tool();
    if (!helper) return std::unexpected("This copy of Quenwick has no on-device helper.");
    return quenwick_json::write(ctx.app.runtime().blocking([&] { return faces_with_helper(*helper, a.images); }));
  });
}

}  // namespace quenwick_lib
