/*
 * Serves development requests read as lines of JSON. Developer::run parses a line and passes it to
 * handle, which gets the file from the small cache through raw and then answers by operation.
 * Probe and neutral need only the file's facts or its half-size picture; auto, render and export
 * go through image, which settles the white balance, scales, converts to sRGB and applies the
 * filters. Renders and exports end in write, which makes the JPEG. The list of open files is the
 * state kept between requests, and an Open reference holds only until a later raw call drops that
 * entry.
 */
#include "developer.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "quenwick_base/files.hpp"
#include "quenwick_image/image.hpp"

namespace quenwick_vision::develop {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// The sRGB transfer curve; above 1 it goes on with the same power, as headroom.
class Encoding {
 public:
  // One entry for each 16-bit level from 0 to 1, so that the usual pixel costs a lookup and not a
  // power.
  Encoding() : table_(65536) {
    for (std::size_t i = 0; i < table_.size(); ++i) table_[i] = curve(static_cast<double>(i) / 65535);
  }
  float operator()(float linear) const {
    // Written as a negation so that NaN gives 0 too, along with the negative values the matrix can
    // produce.
    if (!(linear > 0)) return 0;
    // Adding 0.5 picks the nearest entry: 0.5 gives index 32768, and 1 gives 65535.5, cut to
    // 65535, the last one.
    if (linear <= 1) return table_[static_cast<std::size_t>(linear * 65535 + 0.5f)];
    return curve(linear);
  }

 private:
  static float curve(double v) { return static_cast<float>(v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055); }
  std::vector<float> table_;
};

// The camera picture at `width` × `height` (each output pixel the mean of the source pixels it
// covers), each source channel times `balance` and clipped at white, then taken to sRGB by
// the matrix, times `gain` and encoded.
Picture to_picture(const CameraPicture& cam, const Vec3& balance, const Mat3& to_srgb, double gain, std::uint32_t width,
                   std::uint32_t height) {
  // Built on the first call and only read afterwards, so the row threads can share it.
  static const Encoding encode;
  Picture out{std::vector<float>(std::size_t(width) * height * 3), width, height};
  // For each output position, the half-open range of source positions it covers: 5 to 2 gives
  // [0,2) and [2,5). When enlarging, as a full-size draft does from the half-size picture, a range
  // would come out empty, so it is widened to one pixel: 2 to 4 gives 0, 0, 1, 1. `from` must be
  // at least 1, or from - 1 wraps around.
  auto spans = [](std::uint32_t from, std::uint32_t to) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> s(to);
    for (std::uint32_t i = 0; i < to; ++i) {
      // The product is taken in 64 bits, as two large sides would overflow 32.
      const auto a = static_cast<std::uint32_t>(std::uint64_t(i) * from / to);
      const auto b = static_cast<std::uint32_t>(std::uint64_t(i + 1) * from / to);
      s[i] = {std::min(a, from - 1), std::max(std::min(b, from), std::min(a, from - 1) + 1)};
    }
    return s;
  };
  const auto xs = spans(cam.width, width), ys = spans(cam.height, height);
  float k[3];
  // Brings the 16-bit samples to 0..1 in the same multiplication as the balance, so white is at 1
  // below.
  for (int c = 0; c < 3; ++c) k[c] = static_cast<float>(balance[c] / 65535);
  float m[3][3];
  // The gain goes into the matrix, so exposure acts after the clipping and can lift values above
  // 1, into the headroom of the encoding.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = static_cast<float>(to_srgb[i][j] * gain);
  // Each thread writes only its own output rows, so no lock is needed.
  parallel_rows(height, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t oy = first; oy < end; ++oy) {
      const auto [y0, y1] = ys[oy];
      for (std::uint32_t ox = 0; ox < width; ++ox) {
        const auto [x0, x1] = xs[ox];
        float sum[3] = {0, 0, 0};
        for (std::uint32_t y = y0; y < y1; ++y) {
          const std::uint16_t* px = &cam.rgb[(std::size_t(y) * cam.width + x0) * 3];
          // Clipped before the mean is taken, so a pixel beyond white counts as white: 1.5 and 0.5
          // average to 0.75, not to 1.
          for (std::uint32_t x = x0; x < x1; ++x, px += 3)
            for (int c = 0; c < 3; ++c) sum[c] += std::min(px[c] * k[c], 1.0f);
        }
        const float n = static_cast<float>((y1 - y0) * (x1 - x0));
        const float r = sum[0] / n, g = sum[1] / n, b = sum[2] / n;
        float* to = &out.rgb[(std::size_t(oy) * width + ox) * 3];
        for (int c = 0; c < 3; ++c) to[c] = encode(m[c][0] * r + m[c][1] * g + m[c][2] * b);
      }
    }
  });
  return out;
}

// The sRGB profile that every JPEG of the developer carries.
const std::string& srgb_profile() {
  // Made once and kept. It is empty when the profile couldn't be made.
  static const std::string profile = [] {
    std::string bytes;
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    // The first save, without a buffer, only asks for the size; the second fills the bytes.
    if (p && cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
      bytes.resize(n);
      if (!cmsSaveProfileToMem(p, bytes.data(), &n)) bytes.clear();
    }
    if (p) cmsCloseProfile(p);
    return bytes;
  }();
  return profile;
}

enum class Written { ok, exists, failed };

// The picture as a JPEG at `out`, whole or not at all: `replace` false never writes over
// anything that is there.
Written write(const Picture& picture, const std::string& out, double quality, bool replace) {
  quenwick_image::Picture rgb{to_rgb8(picture), picture.width, picture.height};
  // 0.85 becomes 85; a quality of 0 is raised to 1.
  const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  auto jpeg = quenwick_image::encode_jpeg(rgb, q, {}, srgb_profile());
  if (!jpeg) return Written::failed;
  std::error_code ec;
  const fs::path target = fs::absolute(out, ec);
  if (ec) return Written::failed;
  // A render is made again whenever it is wanted: it needn't reach the disk before it is shown.
  auto saved = quenwick_base::write_atomic(target, *jpeg, {.replace = replace, .create_folders = false, .sync = !replace});
  if (saved) return Written::ok;
  // EEXIST is told apart because something may have appeared under the name while the picture was
  // being developed, after write_reply looked.
  return saved.error().code == EEXIST ? Written::exists : Written::failed;
}

// Scales the multipliers so that the smallest is 1: {0.5, 1, 2} becomes {1, 2, 4}. With one below
// 1, a channel at its full value would stay short of white, and blown highlights would take on a
// colour. Multipliers with a zero or a negative among them come back unchanged, as dividing by it
// makes no sense.
Vec3 at_least_one(Vec3 m) {
  const double low = std::min({m[0], m[1], m[2]});
  if (low > 0)
    for (double& c : m) c /= low;
  return m;
}

}  // namespace

Developer::Open* Developer::raw(const std::string& path) {
  for (auto it = files_.begin(); it != files_.end(); ++it)
    if (it->path == path) {
      // Splicing moves the entry to the back without copying it, so the open file stays as it is.
      files_.splice(files_.end(), files_, it);
      return &files_.back();
    }
  auto opened = engine_.open(path);
  // A refused file leaves the cache untouched.
  if (!opened) return nullptr;
  const RawFacts& facts = (*opened)->facts();
  // What the camera records for a neutral grey is the inverse of the multipliers that make it
  // grey: {2, 1, 1.6} gives {0.5, 1, 0.625}.
  const Vec3 neutral{1 / facts.as_shot[0], 1 / facts.as_shot[1], 1 / facts.as_shot[2]};
  const WhiteBalance as_shot = of_neutral(neutral, facts.xyz_to_camera).value_or(WhiteBalance{});
  files_.push_back(Open{path, std::move(*opened), as_shot});
  // The new entry is at the back and the oldest goes from the front, so the pointer returned below
  // stays good. Four files are open for a moment.
  if (files_.size() > 3) files_.pop_front();
  return &files_.back();
}

std::optional<Picture> Developer::image(Open& open, const Settings& s, double scale, bool draft) {
  const RawFacts& facts = open.file->facts();
  Vec3 m = facts.as_shot;
  // With neither value given, the file's own multipliers are used directly. With just one, the
  // other is taken from the as-shot balance.
  if (s.temp || s.tint) {
    const WhiteBalance wb{s.temp.value_or(open.as_shot.temp), s.tint.value_or(open.as_shot.tint)};
    m = multipliers_of(wb, facts.xyz_to_camera).value_or(facts.as_shot);
  }
  m = at_least_one(m);
  const auto side = [scale](std::uint32_t full) {
    // Rounded, but at least 1 and never above the full side: 64 at a scale of 80/96 is 53.3, so
    // 53.
    return static_cast<std::uint32_t>(std::clamp(std::round(full * scale), 1.0, static_cast<double>(full)));
  };
  const std::uint32_t width = side(facts.width), height = side(facts.height);
  // At half scale or less the half-size picture has enough pixels; a draft takes it at any scale.
  const bool from_half = draft || scale <= 0.5;
  // A setting of 0.5 becomes 400, and anything above 1 counts as 1. Drafts skip it.
  const float denoise = !draft && s.noise > 0 ? static_cast<float>(std::min(s.noise, 1.0) * 800) : 0;
  // Exposure is in stops: 1 doubles the light, -1 halves it.
  const double gain = std::exp2(s.exposure);
  Picture picture;
  // half() takes no white balance, so to_picture applies it. develop() is given the multipliers,
  // so the other branch passes ones; otherwise the balance would be applied twice.
  if (from_half && denoise == 0) {
    picture = to_picture(open.file->half(), m, facts.camera_to_srgb, gain, width, height);
  } else {
    auto cam = open.file->develop(m, from_half, denoise);
    if (!cam) return std::nullopt;
    picture = to_picture(*cam, {1, 1, 1}, facts.camera_to_srgb, gain, width, height);
  }
  apply_filters(picture, s);
  return picture;
}

Json Developer::auto_reply(Open& open, const Json& params) {
  // Only temp and tint are taken over, so the exposure or contrast already set can't sway the
  // suggestion.
  Json analysis = Json::object();
  for (const char* key : {"temp", "tint"})
    if (params.contains(key)) analysis[key] = params[key];
  const RawFacts& facts = open.file->facts();
  const double l = std::max(facts.width, facts.height);
  // The longer side comes down to 600: 6000 pixels give a scale of 0.1. Smaller pictures keep
  // their size.
  const double scale = l >= 1 ? std::min(600 / l, 1.0) : 1;
  auto picture = image(open, settings_of(analysis), scale, true);
  if (!picture) return failure("The picture couldn't be read.");
  if (picture->width < 1 || picture->height < 1) return failure("Empty picture.");
  const AutoSettings a = auto_settings(luma_histogram(to_rgb8(*picture)));
  return Json{{"ok", true}, {"exposure", fin(a.exposure)}, {"shadows", fin(a.shadows)}, {"highlights", fin(a.highlights)},
              {"contrast", fin(a.contrast)}, {"vibrance", a.vibrance}};
}

Json Developer::write_reply(Open& open, const Json& request, bool is_export) {
  const RawFacts& facts = open.file->facts();
  const double l = std::max(facts.width, facts.height);
  double scale = 1, quality = 0.85;
  bool draft = false;
  if (is_export) {
    quality = std::clamp(num(request, "quality", 0.92), 0.0, 1.0);
  } else {
    double max_px = num(request, "maxPx", 2560);
    // Written as a negation so that NaN falls back to the default too, as do zero, negative and
    // infinite sizes.
    if (!(max_px > 0) || !std::isfinite(max_px)) max_px = 2560;
    // Held to 1, so a render is never enlarged.
    scale = std::min(l >= 1 ? max_px / l : max_px, 1.0);
    draft = request.contains("draft") && request["draft"].is_boolean() && request["draft"].get<bool>();
  }
  if (!request.contains("out") || !request["out"].is_string()) return failure("No output path.");
  const std::string out = request["out"].get<std::string>();
  const std::string exists = "A file is already there: " + out + ".";
  std::error_code ec;
  // Asked before the costly development. symlink_status doesn't follow links, so even a link that
  // leads nowhere counts as a file in the way.
  if (is_export && fs::symlink_status(out, ec).type() != fs::file_type::not_found) return failure(exists);
  const Json params = request.contains("params") && request["params"].is_object() ? request["params"] : Json::object();
  auto picture = image(open, settings_of(params), scale, draft);
  if (!picture) return failure("The picture couldn't be developed.");
  // An export passes replace as false, so the name is checked once more at the moment of writing.
  switch (write(*picture, out, quality, !is_export)) {
    case Written::ok:
      return Json{{"ok", true}, {"out", out}, {"w", picture->width}, {"h", picture->height}};
    case Written::exists:
      return failure(exists);
    case Written::failed:
      break;
  }
  return failure("Couldn't write " + out + ".");
}

Json Developer::handle(const Json& request) {
  // An operation that is missing or isn't text becomes empty and ends as "Unknown request ."
  // below. The file is opened first, so an unsupported file is reported before an unknown
  // operation.
  const std::string op = request.contains("op") && request["op"].is_string() ? request["op"].get<std::string>() : "";
  if (!request.contains("path") || !request["path"].is_string()) return failure("No file given.");
  const std::string path = request["path"].get<std::string>();
  Open* open = raw(path);
  if (!open) return failure(kUnsupported);
  const RawFacts& facts = open->file->facts();
  if (op == "probe") {
    // LibRaw's wavelet noise reduction serves every file; it has no sharpening of its own.
    return Json{{"ok", true},  {"temp", fin(open->as_shot.temp)}, {"tint", fin(open->as_shot.tint)}, {"nr", true},
                {"sharp", false}, {"w", facts.width},               {"h", facts.height}};
  }
  if (op == "neutral") {
    const double x = std::clamp(num(request, "x", 0.5), 0.0, 1.0), y = std::clamp(num(request, "y", 0.5), 0.0, 1.0);
    // The mean of a small square of the half-size picture around the spot.
    const CameraPicture& half = open->file->half();
    // One hundredth of the shorter side, at least 1: a half-size picture of 3000 × 2000 gives 20,
    // a square of 41 × 41 pixels. Signed numbers, so that subtracting it near the edge goes below
    // 0 and is cut there instead of wrapping.
    const auto radius = static_cast<std::int64_t>(std::max<std::uint32_t>(1, std::min(half.width, half.height) / 100));
    const auto cx = static_cast<std::int64_t>(std::lround(x * (half.width - 1))), cy = static_cast<std::int64_t>(std::lround(y * (half.height - 1)));
    Vec3 sum{0, 0, 0};
    for (std::int64_t py = std::max<std::int64_t>(0, cy - radius); py <= std::min<std::int64_t>(half.height - 1, cy + radius); ++py)
      for (std::int64_t px = std::max<std::int64_t>(0, cx - radius); px <= std::min<std::int64_t>(half.width - 1, cx + radius); ++px)
        for (int c = 0; c < 3; ++c) sum[c] += half.rgb[(std::size_t(py) * half.width + std::size_t(px)) * 3 + c];
    // The entry's own as-shot balance isn't changed, so a later probe still reports it.
    const WhiteBalance wb = of_neutral(sum, facts.xyz_to_camera).value_or(open->as_shot);
    return Json{{"ok", true}, {"temp", fin(wb.temp)}, {"tint", fin(wb.tint)}};
  }
  if (op == "auto") {
    return auto_reply(*open, request.contains("params") && request["params"].is_object() ? request["params"] : Json::object());
  }
  if (op == "render" || op == "export") return write_reply(*open, request, op == "export");
  return failure("Unknown request " + op + ".");
}

void Developer::run(std::FILE* in, std::FILE* out) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  for (;;) {
    const ssize_t got = ::getline(&buffer, &capacity, in);
    if (got < 0) break;
    std::string_view line(buffer, static_cast<std::size_t>(got));
    // The last line may lack its line feed and is served all the same.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // With exceptions turned off, bad JSON gives a discarded value, which is tested below; an
    // empty line is such a case.
    Json request = Json::parse(line, nullptr, false);
    Json reply;
    if (request.is_discarded() || !request.is_object()) {
      reply = failure("Unreadable request.");
    } else {
      // One picture that throws costs one failed reply, not the service.
      try {
        reply = handle(request);
      } catch (const std::exception&) {
        reply = failure("The picture couldn't be developed.");
      }
      // The id is handed back as it came, whatever its JSON type.
      if (request.contains("id")) reply["id"] = request["id"];
    }
    std::string text;
    // dump throws on text that isn't UTF-8. The fallback keeps the id; if the id itself is the
    // trouble, a fixed text without it is sent, so the line still gets its one reply.
    try {
      text = reply.dump();
    } catch (const Json::exception&) {
      Json fallback = failure("result not serialisable");
      if (reply.contains("id")) fallback["id"] = reply["id"];
      try {
        text = fallback.dump();
      } catch (const Json::exception&) {
        text = R"({"ok":false,"error":"result not serialisable"})";
      }
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
    // The caller may wait for this reply before it sends the next request, so it can't stay in the
    // buffer.
    std::fflush(out);
  }
  std::free(buffer);
}

int run_develop(std::FILE* in, std::FILE* out) {
  // Buffering has to be set before anything is written to the stream.
  std::setvbuf(out, nullptr, _IOLBF, 0);
  // Declared before the developer, which keeps a reference to it, and so destroyed after it.
  auto engine = libraw_engine();
  Developer developer(*engine);
  developer.run(in, out);
  return 0;
}

}  // namespace quenwick_vision::develop
