#include "raw_engine.hpp"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "quenwick_rawdecode/rawdecode.hpp"

namespace quenwick_vision::develop {

namespace {

std::string libraw_text(int code) { return std::string("LibRaw: ") + libraw_strerror(code); }

// Linear sRGB to XYZ (D65).
constexpr Mat3 kSrgbToXyz{{{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}}};

// LibRaw's processed picture (four channels a pixel, the first three its colours: with linear
// output and no automatic brightening they are what its memory image would hold) copied out
// with its flip applied, as LibRaw's own writers apply it.
CameraPicture upright(const libraw_data_t& d) {
  CameraPicture out;
  const std::uint32_t w = d.sizes.iwidth, h = d.sizes.iheight;
  if (!d.image || w == 0 || h == 0) return out;
  const int flip = d.sizes.flip;
  out.width = flip & 4 ? h : w;
  out.height = flip & 4 ? w : h;
  out.rgb.resize(std::size_t(w) * h * 3);
  for (std::uint32_t row = 0; row < out.height; ++row) {
    std::uint16_t* to = &out.rgb[std::size_t(row) * out.width * 3];
    for (std::uint32_t col = 0; col < out.width; ++col, to += 3) {
      std::uint32_t r = row, c = col;
      if (flip & 4) std::swap(r, c);
      if (flip & 2) r = h - 1 - r;
      if (flip & 1) c = w - 1 - c;
      const auto* px = d.image[std::size_t(r) * w + c];
      to[0] = px[0];
      to[1] = px[1];
      to[2] = px[2];
    }
  }
  return out;
}

class LibRawFile final : public RawFile {
 public:
  explicit LibRawFile(std::string bytes) : bytes_(std::move(bytes)), raw_(new (std::nothrow) LibRaw(0)) {}

  std::expected<void, std::string> open() {
    if (!raw_) return std::unexpected(libraw_text(LIBRAW_UNSUFFICIENT_MEMORY));
    // Nothing may reach standard error in the development mode: LibRaw's own note of a damaged
    // file is dropped (the failure comes back as its code).
    raw_->set_dataerror_handler([](void*, const char*, int) {}, nullptr);
    try {
      if (int rc = raw_->open_buffer(bytes_.data(), bytes_.size()); rc != LIBRAW_SUCCESS) return std::unexpected(libraw_text(rc));
      if (int rc = raw_->unpack(); rc != LIBRAW_SUCCESS) return std::unexpected(libraw_text(rc));
    } catch (...) {
      return std::unexpected(libraw_text(LIBRAW_UNSPECIFIED_ERROR));
    }
    const auto& d = raw_->imgdata;
    if (d.idata.colors != 3 || d.sizes.width == 0 || d.sizes.height == 0) return std::unexpected(libraw_text(LIBRAW_FILE_UNSUPPORTED));
    const bool turned = (d.sizes.flip & 4) != 0;
    facts_.width = turned ? d.sizes.height : d.sizes.width;
    facts_.height = turned ? d.sizes.width : d.sizes.height;
    auto mul = [](const float* m) -> std::optional<Vec3> {
      if (!(m[0] > 0 && m[1] > 0 && m[2] > 0)) return std::nullopt;
      return Vec3{m[0] / double(m[1]), 1.0, m[2] / double(m[1])};
    };
    facts_.as_shot = mul(d.color.cam_mul).value_or(mul(d.color.pre_mul).value_or(Vec3{1, 1, 1}));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) facts_.camera_to_srgb[i][j] = d.color.rgb_cam[i][j];
    // LibRaw's rgb_cam takes camera RGB balanced by its daylight multipliers (pre_mul) to sRGB,
    // so the camera's own view of XYZ is those multipliers undone after sRGB to camera.
    auto daylight = mul(d.color.pre_mul).value_or(Vec3{1, 1, 1});
    auto srgb_to_camera = inverse(facts_.camera_to_srgb);
    if (srgb_to_camera) {
      const Mat3 xyz_to_srgb = *inverse(kSrgbToXyz);
      Mat3 m = product(*srgb_to_camera, xyz_to_srgb);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] /= daylight[i];
      facts_.xyz_to_camera = m;
    } else {
      facts_.xyz_to_camera = *inverse(kSrgbToXyz);
    }
    auto half = develop({1, 1, 1}, true, 0);
    if (!half) return std::unexpected(half.error());
    half_ = std::move(*half);
    return {};
  }

  const RawFacts& facts() const override { return facts_; }
  const CameraPicture& half() const override { return half_; }

  std::expected<CameraPicture, std::string> develop(const Vec3& m, bool half, float denoise) override {
    auto& p = raw_->imgdata.params;
    p.half_size = half ? 1 : 0;
    p.use_camera_wb = 0;
    p.use_auto_wb = 0;
    p.user_mul[0] = static_cast<float>(m[0]);
    p.user_mul[1] = static_cast<float>(m[1]);
    p.user_mul[2] = static_cast<float>(m[2]);
    p.user_mul[3] = static_cast<float>(m[1]);
    p.output_color = 0;  // the camera's own colours: the matrix is ours to apply
    p.output_bps = 16;
    p.gamm[0] = 1;
    p.gamm[1] = 1;
    p.no_auto_bright = 1;
    p.highlight = 0;
    p.threshold = denoise;
    try {
      if (int rc = raw_->dcraw_process(); rc != LIBRAW_SUCCESS) return std::unexpected(libraw_text(rc));
    } catch (...) {
      raw_->free_image();
      return std::unexpected(libraw_text(LIBRAW_UNSPECIFIED_ERROR));
    }
    CameraPicture out = upright(raw_->imgdata);
    raw_->free_image();
    if (out.rgb.empty()) return std::unexpected(std::string("LibRaw gave a picture of a form the developer can't use."));
    return out;
  }

 private:
  std::string bytes_;  // LibRaw reads from these for as long as it is open
  std::unique_ptr<LibRaw> raw_;
  RawFacts facts_;
  CameraPicture half_;
};

class LibRawEngine final : public RawEngine {
 public:
  std::expected<std::unique_ptr<RawFile>, std::string> open(const std::string& path) override {
    auto loaded = quenwick_rawdecode::load(path);
    if (!loaded) return std::unexpected(loaded.error());
    auto file = std::make_unique<LibRawFile>(std::move(loaded->bytes));
    if (auto opened = file->open(); !opened) return std::unexpected(opened.error());
    return file;
  }
};

}  // namespace

std::unique_ptr<RawEngine> libraw_engine() { return std::make_unique<LibRawEngine>(); }

}  // namespace quenwick_vision::develop
