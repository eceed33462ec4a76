/*
 * Downloads, checks, opens and removes the on-device picture models, and answers keyword, face and
 * shot requests with them. models_dir() tells the model library where its files and runtime are
 * and may swap the file list, so it runs before that list is read. An install claims DOWNLOAD,
 * then fetches, hashes and renames one missing file after another, while status and cancel reach
 * it through DOWNLOAD and CANCEL. Opened models are kept in LOADED and FACES as shared pointers,
 * so forgetting them doesn't disturb running calls. Analysis goes through vision::at_low_priority
 * while the caller waits.
 */
#include "sense_cmd/sense_cmd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/build_settings.hpp"
#include "lib/command_args.hpp"
#include "lib/genai/transport.hpp"
#include "lib/http.hpp"
#include "lib/paths.hpp"
#include "lib/updater_settings.hpp"
#include "platform/folders.hpp"
#include "platform/tools.hpp"
#include "quenwick_base/fd.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"
#include "quenwick_product/product.hpp"
#include "quenwick_sense/pack.hpp"
#include "quenwick_sense/runtime.hpp"
#include "quenwick_sense/upright.hpp"
#include "sense_cmd/low_priority.hpp"

namespace quenwick_lib::sense_cmd {

namespace fs = std::filesystem;
namespace pack = quenwick_sense::pack;
using quenwick_base::Result;
using quenwick_base::Status;

namespace {

constexpr const char* kModelText = "CLIP ViT-B/32 (OpenAI), YuNet and SFace (OpenCV Zoo), ONNX Runtime";
constexpr std::size_t kMostWords = 400;
// A member taken out of an archive may be this many times the archive's listed size, no more.
constexpr std::uint64_t kMemberGrowth = 8;

// ---- the test builds' file list ----

struct TableRow {
  std::string name;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};
QW_RECORD(TableRow, name, url, size, sha256)

bool loopback_url(std::string_view url) {
  for (std::string_view base : {"http://127.0.0.1:", "http://localhost:", "https://127.0.0.1:"})
    if (url.starts_with(base)) return true;
  return false;
}

// True when the list in use came from QUENWICK_TEST_MODEL_TABLE, or a test allowed it: loopback
// addresses may then be plain http.
std::atomic<bool> test_table{false};
std::atomic<bool> test_allowance{false};

// Reads the variable on each call but acts only when its value differs from the last one seen, so
// a list set through pack::use_files stays while the variable is unchanged. A file that is
// unreadable, malformed or lists an address off loopback leaves no test list in place, and isn't
// tried again until the value changes.
void read_test_table() {
  if constexpr (!updater::settings::test_hooks) return;
  static std::mutex mu;
  static std::string seen;
  const char* env = std::getenv("QUENWICK_TEST_MODEL_TABLE");
  const std::string path = env ? env : "";
  std::lock_guard lock(mu);
  if (path == seen) return;
  seen = path;
  test_table = false;
  // Cleared before the new file is read, so each early return below leaves neither the former test
  // list nor its permission for plain http.
  pack::use_files(std::nullopt);
  if (path.empty()) return;
  auto text = quenwick_base::read_head(path, 1 << 20);
  if (!text) return;
  auto rows = quenwick_json::from_text<std::vector<TableRow>>(*text);
  if (!rows) return;
  std::vector<pack::PackFile> list;
  for (auto& r : *rows) {
    if (!loopback_url(r.url)) return;  // a test table only ever names loopback servers
    list.push_back({std::move(r.name), std::move(r.url), "", std::move(r.sha256), r.size});
  }
  pack::use_files(std::move(list));
  test_table = true;
}

// ---- process-wide state ----

std::atomic<bool> CANCEL{false};
// Guards DOWNLOAD, which doubles as the claim that a download is running: install() fills it,
// store_progress() updates it, and install() empties it at the end.
std::mutex download_mu;
std::optional<SenseProgress> DOWNLOAD;

std::mutex loaded_mu;
std::shared_ptr<Loaded> LOADED;
std::mutex faces_mu;
std::shared_ptr<const quenwick_sense::faces::FaceFinder> FACES;

// The lock is let go before the event goes out, so a listener may ask for the status, which takes
// the same lock.
void store_progress(App& app, const SenseProgress& p) {
  {
    std::lock_guard lock(download_mu);
    DOWNLOAD = p;
  }
  app.emit("sense-progress", quenwick_json::write(p));
}

std::string user_agent() {
  return fmt::format("{}/{} ({})", quenwick_product::kName, quenwick_product::kVersion,
                     build_settings::support_address);
}

// A SHA-256 digest is 64 hex digits. Only the length is looked at here, and one entry without a
// digest or an address is enough to refuse the whole download.
bool has_digests(const std::vector<pack::PackFile>& list) {
  return std::all_of(list.begin(), list.end(), [](const pack::PackFile& f) { return f.sha256.size() == 64 && !f.url.empty(); });
}

// Everything after the folder claim; `progress` holds the running record.
Status download_missing(App& app, const fs::path& folder, SenseProgress progress) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Couldn't make {}: {}", folder.string(), ec.message()));

  const auto list = pack::files();
  if (!has_digests(list))
    return std::unexpected("This copy of Quenwick has no published checksums for the model, so it can't download it.");

  // A file of the right size with other bytes counts as missing here and is fetched again, though
  // pack::looks_installed accepts files by their sizes.
  std::vector<pack::PackFile> missing;
  try {
    missing = app.runtime().blocking([&] { return pack::missing(folder); });
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Files already in place count as done: with 3000 of 15000 bytes there, the first chunk is
  // reported on top of 3000.
  for (const auto& f : list)
    if (std::none_of(missing.begin(), missing.end(), [&](const pack::PackFile& m) { return m.name == f.name; }))
      progress.done += f.size;

  auto client = http();
  if (!client) return std::unexpected(client.error());
  (*client)->set_timeout(std::chrono::milliseconds(0));
  (*client)->set_connect_timeout(std::chrono::seconds(20));

  for (const auto& f : missing) {
    // The name may hold a subfolder, so the file's own parent is made as well.
    const fs::path dest = folder / f.name;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    // Named after the last part of the address and kept under the models folder, so the later
    // rename needn't cross file systems, and the next attempt meets what a broken one left.
    const fs::path temp = folder / (".download-" + f.url.substr(f.url.rfind('/') + 1));

    // The temporary file is made (or truncated) once the server has answered with the file, so
    // a refused request leaves nothing behind.
    quenwick_base::Fd fd;
    std::optional<std::string> open_error;
    auto open_temp = [&] {
      // O_TRUNC starts from nothing, as downloads aren't resumed. O_NOFOLLOW makes the open fail
      // when the temporary name is a symbolic link, so the bytes don't land in the file it points
      // to.
      fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
      if (!fd) open_error = quenwick_base::os_error(errno);
      return fd.valid();
    };

    // Stays fixed while the file comes in. With base 3000, a listed size of 5000 and 2500 bytes
    // received, done is 5500; the min below keeps a longer body from pushing it past 8000.
    const std::uint64_t base = progress.done;
    std::uint64_t got = 0;
    bool stopped = false;
    std::optional<std::string> write_error;
    HttpRequest req;
    req.url = f.url;
    req.headers = {{"User-Agent", user_agent()}};
    // Plain http needs both a test's permission and a loopback address; either one alone still
    // means https.
    req.https_only = !((test_table || test_allowance) && loopback_url(f.url));
    req.max_body = 4096;  // an error page's body is never kept whole
    req.compressed = false;  // the file as published: its digest and size are of those bytes
    // Called for each piece of the body. Returning false ends the transfer, and the variables set
    // before that tell the code after send() why. CANCEL is read only here, so a stop takes effect
    // when the next piece arrives.
    req.on_body = [&](std::string_view chunk, std::uint64_t) {
      if (CANCEL.load(std::memory_order_relaxed)) {
        stopped = true;
        return false;
      }
      if (!fd && !open_temp()) return false;
      if (auto w = quenwick_base::write_all(fd.get(), chunk); !w) {
        write_error = w.error().text;
        return false;
      }
      got += chunk.size();
      progress.done = base + std::min<std::uint64_t>(got, f.size);
      progress.file = f.name;
      store_progress(app, progress);
      return true;
    };
    auto res = (*client)->send(req);
    // The callback's own reasons are looked at before `res`, which can't tell a stop or a full
    // disk from a broken transfer.
    if (stopped) {
      fd.reset();
      ::unlink(temp.c_str());
      return std::unexpected("Stopped.");
    }
    if (open_error) return std::unexpected(*open_error);
    if (write_error) return std::unexpected("Couldn't save the download: " + *write_error);
    if (!res) {
      // Received bytes mean the connection worked and then broke; with none, the advice to check
      // the connection fits better.
      if (got > 0) return std::unexpected(fmt::format("The download of {} was cut off: {}", f.name, res.error()));
      return std::unexpected(
          fmt::format("Couldn't download {}: {}. Check the connection and try again.", f.name, res.error()));
    }
    if (res->status < 200 || res->status > 299)
      return std::unexpected(fmt::format("Couldn't download {}: the server said {}.", f.name, genai::status_text(res->status)));
    // Without a body the callback never ran and no file was opened. Making it here lets the digest
    // check below judge zero bytes like any other content.
    if (!fd && !open_temp()) return std::unexpected(*open_error);  // an empty body
    // The bytes must reach the disk before the rename, or a power loss could leave the final name
    // on an incomplete file. The close is checked too, as some file systems report a failed write
    // only then.
    if (::fsync(fd.get()) != 0) return std::unexpected("Couldn't save the download: " + quenwick_base::os_error(errno));
    if (auto c = fd.close(); !c) return std::unexpected("Couldn't save the download: " + c.error().text);

    Status kept;
    try {
      // Unpacking and hashing go through the runtime's blocking(), as the search for missing files
      // does; an exception thrown on the way becomes an error text below.
      kept = app.runtime().blocking([&]() -> Status {
        fs::path file = temp;
        if (!f.member.empty()) {
          fs::path member_file = temp;
          // ".download-x.tgz" becomes ".download-x.lib", so the member lands beside its archive
          // under a name of its own.
          member_file.replace_extension("lib");
          if (auto x = pack::extract_member(temp, f.member, member_file, f.size * kMemberGrowth); !x)
            return std::unexpected(x.error());
          ::unlink(temp.c_str());
          // From here on `file` is the member, so for an archived entry the digest is compared
          // with the member's bytes, not with the archive's.
          file = member_file;
        }
        if (pack::sha256_of(file) != f.sha256) {
          ::unlink(file.c_str());
          return std::unexpected(
              fmt::format("{} didn't match its published checksum, so it wasn't kept. Try again later.", f.name));
        }
        // Only a file that passed its check gets the final name, and the rename replaces an older
        // file there in one step.
        if (::rename(file.c_str(), dest.c_str()) != 0) return std::unexpected(quenwick_base::os_error(errno));
        quenwick_base::sync_folder(folder);
        return {};
      });
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    // Files renamed in earlier rounds stay, so the next install fetches only the rest.
    if (!kept) return kept;
    // Brings the count up to the listed size even when fewer bytes were transferred, and gives the
    // next file its base.
    progress.done = base + f.size;
  }
  return {};
}

// models_dir() comes before download_bytes() because it may swap the list the total is taken from.
// Once the claim is made, the closing event follows success and failure alike. It goes out after
// DOWNLOAD is emptied, so a listener that then asks for the status sees no download.
CommandResult install(App& app) {
  auto folder = models_dir();
  if (!folder) return std::unexpected("No settings folder");
  SenseProgress start{0, pack::download_bytes(), ""};
  {
    std::lock_guard lock(download_mu);
    // A second call leaves here, before CANCEL is cleared, so it can't undo a stop meant for the
    // running download.
    if (DOWNLOAD) return std::unexpected("The download is already running.");
    DOWNLOAD = start;
  }
  // Drops a stop that was asked for while nothing was running.
  CANCEL = false;
  auto done = download_missing(app, *folder, start);
  {
    std::lock_guard lock(download_mu);
    DOWNLOAD.reset();
  }
  app.emit("sense-progress", quenwick_json::write(SenseProgress{}));
  if (!done) return std::unexpected(done.error());
  // Models opened from older files are let go, so the next use opens the new ones. After a failure
  // the kept ones stay.
  forget_models();
  return Json(nullptr);
}

// Without a configuration folder `installed` is false and `folder` empty, yet the size, the
// progress and the model text are still filled in.
SenseStatus status() {
  SenseStatus s;
  auto folder = models_dir();
  s.installed = folder && pack::looks_installed(*folder);
  s.download_bytes = pack::download_bytes();
  {
    std::lock_guard lock(download_mu);
    s.downloading = DOWNLOAD;
  }
  s.folder = folder ? folder->string() : "";
  s.model = kModelText;
  return s;
}

CommandResult remove(App&) {
  // The kept models go first, so later requests don't answer from files that are gone.
  forget_models();
  auto folder = models_dir();
  if (!folder) return std::unexpected("No settings folder");
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("Couldn't delete {}: {}", folder->string(), ec.message()));
  return Json(nullptr);
}

struct ShotsArgs {
  std::vector<ShotJob> clips;
  std::vector<std::string> words;
};
QW_RECORD(ShotsArgs, clips, words)
QW_DEFAULTED(ShotsArgs, words)

CommandResult shots(App& app, const ShotsArgs& a) {
  // The paths are checked before any work starts: one relative path refuses the whole call.
  std::vector<std::string> paths;
  for (const auto& c : a.clips) paths.push_back(c.path);
  if (auto ok = abs_paths(paths); !ok) return std::unexpected(ok.error());
  auto ffmpeg = set_ffmpeg_tools();
  if (!ffmpeg) return std::unexpected("ffmpeg isn't available in this copy of Quenwick.");
  auto folder = models_dir();
  const bool installed = folder && pack::looks_installed(*folder);
  try {
    return app.runtime().blocking([&]() -> CommandResult {
      std::shared_ptr<Loaded> model;
      std::shared_ptr<const quenwick_sense::concepts::Tagger> keywords;
      // The model is optional here. If it isn't installed, or it or its tagger won't open, the
      // clips are still analysed, with null for both. The two are set together or not at all.
      if (installed) {
        if (auto m = loaded()) {
          if (auto t = tagger(**m, a.words)) {
            model = *m;
            keywords = *t;
          }
        }
      }
      // A folder of this call alone: two job windows may look for shots at once.
      auto work = PrivateDir::make(fmt::format("shots-{}", ::getpid()));
      if (!work) return std::unexpected(work.error());
      // The analysis takes a stop flag; this one is never raised, so no clip is stopped halfway.
      const std::atomic<bool> never{false};
      std::vector<ShotResult> out;
      for (std::size_t i = 0; i < a.clips.size(); ++i) {
        const auto& clip = a.clips[i];
        // Waits for each clip, so they run one after another and the references captured here stay
        // valid. The numbered subfolders keep their files apart.
        auto r = vision::at_low_priority([&] {
          return quenwick_sense::footage::analyse_clip(*ffmpeg, clip.path, model ? &model->looker : nullptr,
                                                       clip.duration, model ? keywords.get() : nullptr,
                                                       work->path() / std::to_string(i), never);
        });
        // A failed clip is reported in its own entry, and the ones after it still run.
        ShotResult result{clip.path, std::nullopt, std::nullopt};
        if (r)
          result.shots = std::move(*r);
        else
          result.error = r.error();
        out.push_back(std::move(result));
      }
      return quenwick_json::write(out);
    });
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Lets the vision commands reach this namespace's functions through the PictureModel interface. It
// holds no state of its own.
class OnDevice final : public PictureModel {
 public:
  std::optional<fs::path> models_dir() override { return sense_cmd::models_dir(); }
  Result<std::vector<ModelKeywords>> classify(const std::vector<ModelJob>& jobs,
                                              const std::vector<std::string>& words) override {
    return sense_cmd::classify(jobs, words);
  }
  Result<std::vector<ModelFace>> find_faces(const std::string& image) override { return sense_cmd::find_faces(image); }
};

}  // namespace

std::optional<fs::path> models_dir() {
  read_test_table();
  if (auto resources = platform::resources_dir()) {
    // stat follows links, so a link to the library is accepted, while a folder or a broken link
    // isn't.
    const fs::path runtime = *resources / "onnxruntime" / "libonnxruntime.so.1";
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && S_ISREG(st.st_mode)) quenwick_sense::vision::set_runtime_path(runtime);
  }
  auto config = platform::config_dir();
  if (!config) return std::nullopt;
  // The folder is only named here, not created; install() makes it.
  const fs::path models = *config / "models";
  quenwick_sense::vision::set_models_dir(models);
  return models;
}

// A missing ffprobe isn't reported; ffmpeg alone decides the answer.
std::optional<fs::path> set_ffmpeg_tools() {
  if (auto probe = media_tool("ffprobe")) quenwick_sense::footage::set_ffprobe(*probe);
  auto ffmpeg = media_tool("ffmpeg");
  if (!ffmpeg) return std::nullopt;
  return fs::path(*ffmpeg);
}

Result<std::shared_ptr<Loaded>> loaded() {
  (void)models_dir();
  // Held through the open, so two first callers don't both load the model: the second waits and
  // gets the kept one.
  std::lock_guard lock(loaded_mu);
  if (LOADED) return LOADED;
  auto looker = quenwick_sense::vision::Looker::open_with("clip-b32", 1, {});
  if (!looker) return std::unexpected(looker.error());
  LOADED = std::make_shared<Loaded>(std::move(*looker));
  return LOADED;
}

std::vector<std::string> prepared_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    // npos means the word is nothing but white space.
    const auto first = w.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) continue;
    const auto last = w.find_last_not_of(" \t\n\r\f\v");
    out.push_back(w.substr(first, last - first + 1));
  }
  // unique() drops only neighbouring repeats, so it needs the sort. The limit comes last, so the
  // same set of words gives the same list in whatever order it arrives: of w000 to w400, w400 is
  // cut.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kMostWords) out.resize(kMostWords);
  return out;
}

Result<std::shared_ptr<const quenwick_sense::concepts::Tagger>> tagger(Loaded& model, const std::vector<std::string>& words) {
  auto prepared = prepared_words(words);
  // Held while the tagger is made, so equal requests at the same time make it once.
  std::lock_guard lock(model.tagger_mu);
  // One tagger is kept, that of the latest list: asking for A, B and A again makes three. Callers
  // hold shared pointers, so a replaced tagger lives on until they finish.
  if (model.tagger && model.tagger->first == prepared) return model.tagger->second;
  auto made = quenwick_sense::concepts::Tagger::from_looker(model.looker, prepared);
  if (!made) return std::unexpected(made.error());
  auto shared = std::make_shared<const quenwick_sense::concepts::Tagger>(std::move(*made));
  model.tagger.emplace(std::move(prepared), shared);
  return shared;
}

Result<std::vector<ModelKeywords>> classify(const std::vector<ModelJob>& jobs, const std::vector<std::string>& words) {
  auto model = loaded();
  if (!model) return std::unexpected(model.error());
  auto keywords = tagger(**model, words);
  if (!keywords) return std::unexpected(keywords.error());
  // `model` and `keywords` own what these references name, so neither forget_models() nor another
  // word list can free them during the work.
  const auto& looker = (*model)->looker;
  const auto& tags = **keywords;
  return vision::at_low_priority([&] {
    std::vector<ModelKeywords> out;
    for (const auto& job : jobs) {
      std::map<std::string, float> best;
      std::optional<std::string> last_error;
      bool any = false;
      for (const auto& image : job.images) {
        auto picture = quenwick_sense::vision::open_upright(image);
        if (!picture) {
          last_error = picture.error();
          continue;
        }
        auto print = looker.look_at(*picture);
        if (!print) {
          last_error = print.error();
          continue;
        }
        for (const auto& k : tags.keywords(*print)) {
          // A keyword starts at 0 and rises to its best: 0.2, 0.6 and 0.4 leave 0.6. A score below
          // 0 would count as 0.
          auto [it, fresh] = best.try_emplace(k.keyword, 0.0f);
          it->second = std::max(it->second, k.score);
        }
        any = true;
      }
      // One picture that worked is enough to drop the error. A job without pictures gets neither
      // labels nor an error.
      ModelKeywords entry{job.path, {best.begin(), best.end()}, any ? std::nullopt : last_error};
      // The map gives byte order; a stable sort by score keeps it among equal scores.
      std::stable_sort(entry.labels.begin(), entry.labels.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      out.push_back(std::move(entry));
    }
    return out;
  });
}

// Landmarks 0 and 1 are used as the eyes and 2 as the nose. Positions come as fractions of the
// picture and are turned into pixels first, because fractions would distort distances in a picture
// that isn't square.
bool is_clear(const quenwick_sense::faces::Face& face, std::uint32_t width, std::uint32_t height) {
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const auto& e1 = face.landmarks[0];
  const auto& e2 = face.landmarks[1];
  const auto& n = face.landmarks[2];
  const float box_w = face.box.w * W;
  // Written as "not at least", so that a NaN fails too. A face 60 pixels wide with a score of 0.8
  // just passes.
  if (!(box_w >= 60.0f) || !(face.score >= 0.8f)) return false;
  const float x1 = e1.x * W, y1 = e1.y * H, x2 = e2.x * W, y2 = e2.y * H;
  const float d = std::hypot(x2 - x1, y2 - y1);
  // The eyes must be a quarter of the box width apart: in a box of 200 pixels, 49 is too little,
  // as when a face is turned aside.
  if (!(d >= 0.25f * box_w)) return false;
  const float left = std::min(x1, x2), right = std::max(x1, x2), nose = n.x * W;
  // The nose must lie a tenth of the eye distance inside both eyes: eyes at 460 and 540 allow 468
  // to 532.
  if (!(nose >= left + 0.1f * d && nose <= right - 0.1f * d)) return false;
  // Eyes 80 pixels apart across and 70 in height are about 106.3 apart, which allows a height
  // difference of 63.8, so that face is tilted too far.
  return std::abs(y2 - y1) <= 0.6f * d;
}

Result<std::vector<ModelFace>> find_faces(const std::string& image) {
  (void)models_dir();
  std::shared_ptr<const quenwick_sense::faces::FaceFinder> finder;
  {
    // Held through the open, as in loaded(). A failed open leaves FACES empty, so the next call
    // tries again.
    std::lock_guard lock(faces_mu);
    if (!FACES) {
      auto opened = quenwick_sense::faces::FaceFinder::open();
      if (!opened) return std::unexpected(opened.error());
      FACES = *opened;
    }
    finder = FACES;
  }
  // The picture is opened on the calling thread; only the search and the prints run at low
  // priority.
  auto picture = quenwick_sense::vision::open_upright(image);
  if (!picture) return std::unexpected(picture.error());
  return vision::at_low_priority([&]() -> Result<std::vector<ModelFace>> {
    auto found = finder->find(*picture);
    if (!found) return std::unexpected(found.error());
    std::vector<ModelFace> out;
    for (const auto& face : *found) {
      ModelFace f;
      // A face whose print can't be made is still returned, with an empty print.
      if (auto print = finder->print(*picture, face)) f.print.assign(print->begin(), print->end());
      f.x = face.box.x;
      f.y = face.box.y;
      f.w = face.box.w;
      f.h = face.box.h;
      f.clear = is_clear(face, picture->width, picture->height);
      out.push_back(std::move(f));
    }
    return out;
  });
}

// Holds for the rest of the process; nothing sets it back.
void allow_loopback_downloads_for_tests() { test_allowance = true; }

void forget_models() {
  {
    std::lock_guard lock(loaded_mu);
    LOADED.reset();
  }
  // The first lock is already released here, so the two are never held together.
  std::lock_guard lock(faces_mu);
  FACES.reset();
}

}  // namespace quenwick_lib::sense_cmd

namespace quenwick_lib {

void register_sense_commands(CommandTable& t) {
  using namespace sense_cmd;
  // Done whether or not a model is installed; a missing one shows as an error when it is first
  // used.
  set_picture_model(std::make_shared<OnDevice>());
  t.add<NoArgs>("sense_status", [](NoArgs, CallContext&) -> CommandResult { return quenwick_json::write(status()); });
  t.add<NoArgs>("sense_install", [](NoArgs, CallContext& ctx) { return install(ctx.app); });
  t.add<NoArgs>("sense_cancel", [](NoArgs, CallContext&) -> CommandResult {
    // Answers at once, before the download has actually stopped.
    CANCEL = true;
    return Json(nullptr);
  });
  t.add<NoArgs>("sense_remove", [](NoArgs, CallContext& ctx) { return remove(ctx.app); });
  t.add<ShotsArgs>("sense_shots", [](ShotsArgs a, CallContext& ctx) { return shots(ctx.app, a); });
}

}  // namespace quenwick_lib
