#include "lib/clips/frames.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "lib/clips/clip_probe.hpp"
#include "lib/clips/vedezad_link.hpp"
#include "lib/json_values.hpp"
#include "lib/paths.hpp"
#include "lib/previews/img.hpp"
#include "lib/previews/preview.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_image/image.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"
#include "vedezad/frame_sequence.hpp"
#include "vedezad/pick_frames.hpp"
#include "vedezad/proxy.hpp"
#include "vedezad/raw_format.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using Pictures = std::expected<std::vector<std::string>, std::string>;

constexpr int kDngQuality = 80;
// A frame picture is made again whenever it is wanted, so it is renamed into place whole but
// not synced: thirty syncs would cost a loaded disk more than the decoding itself.
constexpr quenwick_base::WriteOptions kPictureWrite{.create_folders = false, .sync = false};

// Stretches the linear signal of ProRes RAW and gives it a display gamma.
constexpr std::string_view kProResRawFilter =
    "format=rgb48le,normalize=independence=1:smoothing=0,"
    "lutrgb=r='gammaval(0.4545)':g='gammaval(0.4545)':b='gammaval(0.4545)'";
// Luma contrast 1.35 around the middle with a gamma of 1/0.92, chroma saturation 1.5 around
// neutral: flat log footage made watchable.
constexpr std::string_view kBoostFilter =
    R"(lutyuv=y='minval+(maxval-minval)*pow(clip(((val-minval)/(maxval-minval)-0.5)*1.35+0.5\,0\,1)\,1/0.92)')"
    R"(:u='clip((val-if(minval\,(minval+maxval)/2\,(maxval+1)/2))*1.5+if(minval\,(minval+maxval)/2\,(maxval+1)/2)\,minval\,maxval)')"
    R"(:v='clip((val-if(minval\,(minval+maxval)/2\,(maxval+1)/2))*1.5+if(minval\,(minval+maxval)/2\,(maxval+1)/2)\,minval\,maxval)')";

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string file_name_of(const fs::path& clip) { return lossy_utf8(clip.filename().string()); }

// ffmpeg's single pictures, each made in the call's private folder and then put in place by the
// atomic writer (2).
class Grabber {
 public:
  static std::expected<Grabber, std::string> make(quenwick_base::Files& files, const fs::path& ffmpeg) {
    auto dir = PrivateDir::make("frames");
    if (!dir) return std::unexpected(dir.error());
    return Grabber(files, ffmpeg, std::move(*dir));
  }

  struct Outcome {
    bool made = false;
    std::string err;  // ffmpeg's standard error
  };
  // One ffmpeg run with `args` ahead of the output; the system's text when ffmpeg can't start.
  // "-update 1" makes the output one picture whatever its name holds ("%" is no pattern).
  std::expected<Outcome, std::string> picture(std::vector<std::string> args, const fs::path& out) {
    const fs::path work = dir_.path() / "frame.jpg";
    args.insert(args.end(), {"-update", "1", work.string()});
    args.insert(args.begin(), {"-v", "error", "-y"});
    auto run = platform::run_process({ffmpeg_, std::move(args)});
    if (!run) return std::unexpected(run.error().text);
    Outcome outcome{false, std::move(run->err)};
    if (run->succeeded() && is_file(work)) {
      auto bytes = files_.read_file(work, {.limit = img::kMaxPictureBytes});
      outcome.made = bytes && files_.write_atomic(out, *bytes, kPictureWrite).has_value();
    }
    std::error_code ec;
    fs::remove(work, ec);
    return outcome;
  }

 private:
  Grabber(quenwick_base::Files& files, fs::path ffmpeg, PrivateDir dir) : files_(files), ffmpeg_(std::move(ffmpeg)), dir_(std::move(dir)) {}
  quenwick_base::Files& files_;
  fs::path ffmpeg_;
  PrivateDir dir_;
};

// One CinemaDNG frame as a JPEG at most `edge` on its longer side: decoded at half size, or at
// full size when half size would be smaller than the edge.
bool dng_picture(quenwick_base::Files& files, const fs::path& frame, const fs::path& out, std::uint32_t edge) {
  auto raw = quenwick_rawdecode::load(frame);
  if (!raw) return false;
  auto decoded = quenwick_rawdecode::decode_half(raw->bytes);
  if (decoded && std::max(decoded->width, decoded->height) < edge)
    if (auto full = quenwick_rawdecode::decode_full(raw->bytes)) decoded = std::move(full);
  if (!decoded) return false;
  quenwick_image::Picture picture{std::move(decoded->pixels), decoded->width, decoded->height};
  auto jpeg = quenwick_image::encode_jpeg(quenwick_image::resize_to_fit(picture, edge), kDngQuality);
  return jpeg && files.write_atomic(out, *jpeg, kPictureWrite).has_value();
}

Pictures frame_folder(const ClipTools& tools, quenwick_base::Files& files, const FrameRequest& r, std::uint32_t n,
                      const FrameNamer& namer) {
  const fs::path folder = r.clip;
  auto sequence = vedezad::frame_sequence(folder);
  if (!sequence) return std::unexpected(fmt::format("{} isn't a clip", r.clip));
  const std::uint64_t total = sequence->frames.size();
  std::vector<std::string> made;
  if (sequence->format == "CinemaDNG") {
    const std::uint32_t edge = std::clamp<std::uint32_t>(r.max_px, 64, 4000);
    const auto indices = vedezad::pick_frames(total, std::min<std::uint64_t>(n, total));
    for (std::size_t k = 0; k < indices.size(); ++k) {
      auto out = namer(k);
      if (!out) return std::unexpected(out.error());
      if (dng_picture(files, sequence->frames[indices[k]], *out, edge)) made.push_back(out->string());
    }
  } else if (tools.art_cmd) {
    made = arri_frames(files, *tools.art_cmd, folder, total, n, r.max_px, namer);
  }
  if (made.empty() && sequence->format == "ARRIRAW" && total > 0) {
    auto out = namer(0);
    if (!out) return std::unexpected(out.error());
    if (quicklook_frame(sequence->frames.front(), *out, r.max_px)) made.push_back(out->string());
  }
  if (made.empty()) return std::unexpected(no_picture(sequence->format, folder));
  return made;
}

// One waveform picture of a sound file, 16:9, 320 to 1920 wide.
Pictures waveform(Grabber& grab, const FrameRequest& r, const FrameNamer& namer) {
  auto out = namer(0);
  if (!out) return std::unexpected(out.error());
  const std::uint32_t w = std::clamp<std::uint32_t>(r.max_px, 320, 1920);
  const std::string filter =
      fmt::format("aformat=channel_layouts=mono,showwavespic=s={}x{}:colors=0xE3A33B:scale=sqrt:draw=full", w, w * 9 / 16);
  auto made = grab.picture({"-i", r.clip, "-filter_complex", filter, "-frames:v", "1", "-q:v", "3"}, *out);
  if (!made) return std::unexpected(made.error());
  if (made->made) return std::vector<std::string>{out->string()};
  return std::unexpected(fmt::format("Couldn't draw the waveform of {}: {}", r.clip, quenwick_base::trim(lossy_utf8(made->err))));
}

// The helper writes its pictures at the namer's names itself, numbering them in place of "{n}".
// A path that already holds "{n}" (in the clip's name or the folder's) would be misnumbered by
// the helper, so such a clip takes the other routes.
std::optional<std::expected<std::vector<std::string>, std::string>> helper_frames(const fs::path& helper, const FrameRequest& r,
                                                                                 std::uint32_t n, const fs::path& first) {
  std::string pattern = first.string();
  const auto at = pattern.rfind("_f1.jpg");
  if (pattern.find("{n}") != std::string::npos || at == std::string::npos) return std::nullopt;
  pattern.replace(at, 7, "_f{n}.jpg");
  auto answer = vedezad_run(helper, {"frames", r.clip, std::to_string(r.max_px), std::to_string(n), pattern});
  if (!answer) return std::unexpected(answer.error());
  const Json& frames = answer->contains("frames") ? (*answer)["frames"] : Json();
  if (!frames.is_array()) return std::vector<std::string>{};
  return vlist(frames);
}

Pictures clip_file(const ClipTools& tools, quenwick_base::Files& files, const FrameRequest& r, std::uint32_t n,
                   const FrameNamer& namer) {
  if (!tools.ffmpeg) return std::unexpected(tools.ffmpeg.error());
  auto grab = Grabber::make(files, *tools.ffmpeg);
  if (!grab) return std::unexpected(grab.error());
  const fs::path clip = r.clip;
  const std::string ext = vedezad::ext_of(clip);
  if (ext == "wav" || ext == "bwf") return waveform(*grab, r, namer);

  const std::string codec = tools.ffprobe ? video_codec(*tools.ffprobe, clip) : std::string();
  const auto format = vedezad::raw_format(ext, codec, "");
  // An MXF whose codec ffprobe can't name is camera raw; without a make it may still be ARRIRAW,
  // which only art-cmd reads, so art-cmd is asked first (then the proxy, as for any raw clip).
  const bool maybe_arriraw = format == "ARRIRAW" || (ext == "mxf" && tools.ffprobe && format && format != "ProRes RAW");
  if (maybe_arriraw && tools.art_cmd) {
    const std::uint64_t total = tools.ffprobe ? frame_total(*tools.ffprobe, clip) : 0;
    auto made = arri_frames(files, *tools.art_cmd, clip, total, n, r.max_px, namer);
    if (!made.empty()) return made;
  }

  std::optional<std::string> helper_error;
  if (helper_reads(format) && tools.vedezad) {
    auto first = namer(0);
    if (!first) return std::unexpected(first.error());
    if (auto answer = helper_frames(*tools.vedezad, r, n, *first)) {
      if (!*answer) helper_error = answer->error();
      else if (!(*answer)->empty()) return std::move(**answer);
    }
  }

  std::string filter = fmt::format("scale='min(iw,{})':-2", r.max_px);
  std::optional<fs::path> input;
  if (!format) {
    input = clip;
  } else if (format == "ProRes RAW") {
    input = clip;
    filter += fmt::format(",{}", kProResRawFilter);
  } else {
    input = vedezad::find_proxy(clip);
  }
  if (r.boost) filter += fmt::format(",{}", kBoostFilter);

  std::vector<std::string> made;
  if (input) {
    for (std::uint32_t k = 0; k < n; ++k) {
      auto out = namer(k);
      if (!out) return std::unexpected(out.error());
      const double t = r.duration_sec > 0 ? (k + 0.5) * r.duration_sec / n : 0.0;
      auto grabbed = grab->picture({"-ss", fmt::format("{:.3f}", t), "-i", input->string(), "-frames:v", "1", "-vf", filter, "-q:v", "3"}, *out);
      if (!grabbed) return std::unexpected(grabbed.error());
      if (grabbed->made) made.push_back(out->string());
    }
  }
  if (!made.empty()) return made;
  if (!format) return std::unexpected(fmt::format("Couldn't grab frames from {}", r.clip));

  auto out = namer(0);
  if (!out) return std::unexpected(out.error());
  if (quicklook_frame(clip, *out, r.max_px)) return std::vector<std::string>{out->string()};
  if (helper_error) return std::unexpected(fmt::format("{} ({}): the raw decoder couldn't read it: {}", file_name_of(clip), *format, *helper_error));
  return std::unexpected(no_picture(*format, clip));
}

}  // namespace

FrameNamer frame_namer(const fs::path& clip, const fs::path& out_dir) {
  const previews::StillName name = previews::still_name(clip);
  const std::string kind = name.upper_ext.empty() ? "SEQ" : name.upper_ext;
  const std::string tag = previews::folder_tag(clip);
  return [=](std::size_t k) -> std::expected<fs::path, std::string> {
    if (name.stem.empty()) return std::unexpected(std::string("Bad file name"));
    return out_dir / fmt::format("{}_{}_{}_f{}.jpg", name.stem, kind, tag, k + 1);
  };
}

bool quicklook_frame(const fs::path&, const fs::path&, std::uint32_t) { return false; }

std::string no_picture(std::string_view format, const fs::path& clip) {
  return fmt::format(
      "No picture for {} ({}) yet: Quenwick can't decode this raw format itself. If the camera recorded a proxy, keep it beside "
      "the clip or in a Proxy folder next to it and scan again. The clip's time, timecode and position are still used.",
      file_name_of(clip), format);
}

std::expected<std::vector<std::string>, std::string> extract_frames(const ClipTools& tools, quenwick_base::Files& files,
                                                                    const FrameRequest& request) {
  std::error_code ec;
  fs::create_directories(request.out_dir, ec);
  if (ec) return std::unexpected(ec.message());
  const std::uint32_t n = std::clamp<std::uint32_t>(request.count, 1, kMaxFrames);
  const FrameNamer namer = frame_namer(request.clip, request.out_dir);
  if (fs::is_directory(request.clip, ec)) return frame_folder(tools, files, request, n, namer);
  return clip_file(tools, files, request, n, namer);
}

}  // namespace quenwick_lib
