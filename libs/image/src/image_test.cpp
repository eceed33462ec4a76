// The image tool against files made by the codecs' own writers: formats told apart (and RAWs
// refused), sizes read from the headers alone, pictures decoded, damaged and oversized files
// refused with the decoder's text, and a JPEG's metadata kept through a re-encoding (read
// back by ExifTool).
#include "quenwick_image/image.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "picture_files.hpp"
#include "temp_dir.hpp"

namespace quenwick_image {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
namespace t = testing;

// Runs through the shell, so callers put paths in single quotes. Standard error is joined to the
// output, which lets a test find warnings in the text; when the pipe can't be opened the text is
// empty.
std::string exiftool(const std::string& args) {
  std::string out;
  if (FILE* p = ::popen(("exiftool " + args + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Each channel of each pixel within `tolerance` of the original (lossy codecs).
void expect_close(const Picture& got, const Picture& want, int tolerance) {
  // The sizes must agree before the loop, which indexes both buffers by the length of one. ASSERT
  // leaves only this helper, not the test that called it.
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_EQ(got.rgb.size(), want.rgb.size());
  int worst = 0;
  // Only the largest difference is kept, so a bad picture gives one failure instead of one for
  // each byte.
  for (std::size_t i = 0; i < got.rgb.size(); ++i) worst = std::max(worst, std::abs(int(got.rgb[i]) - int(want.rgb[i])));
  EXPECT_LE(worst, tolerance);
}

// Pairs names with first bytes to show both rules of `format_of`: a known extension must agree
// with the bytes, and any other name is sniffed, though never for TIFF.
TEST(Formats, ToldApartByNameAndFirstBytes) {
  const std::string jpg = t::jpeg(t::gradient(8, 8)), png = t::png(t::gradient(8, 8)), tif = t::tiff(t::gradient(8, 8));
  // The length is given because the string starts with NUL bytes, which would otherwise end it at
  // once. The major brand is at bytes 8-11; "crx " is not among HEIF's, so this head is refused
  // even under the name a.heic.
  const std::string cr3 = std::string("\0\0\0\x18" "ftypcrx \0\0\0\1", 16);
  const std::string heic = std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16);
  struct Case {
    const char* name;
    std::string head;
    std::optional<Format> want;
  } cases[] = {
      {"a.jpg", jpg, Format::jpeg},     {"a.JPEG", jpg, Format::jpeg},   {"a_CR2_1e0857.jpg", jpg, Format::jpeg},
      {"noname", jpg, Format::jpeg},    {"a.png", png, Format::png},     {"a.tif", tif, Format::tiff},
      {"a.TIFF", tif, Format::tiff},    {"a.HEIC", heic, Format::heif},  {"a.jpg", png, std::nullopt},
      {"a.CR2", tif, std::nullopt},     {"a.NEF", tif, std::nullopt},    {"a.DNG", tif, std::nullopt},
      {"a.CR3", cr3, std::nullopt},     {"a.heic", cr3, std::nullopt},   {"a.mov", "\0\0\0\x14" "ftypqt  ", std::nullopt},
      {"a.txt", "hello", std::nullopt}, {"a.jpg", "", std::nullopt},
  };
  // The whole file serves as the head in the picture cases, which is fine because `format_of`
  // looks only at its start.
  for (const auto& c : cases) EXPECT_EQ(format_of(c.name, c.head), c.want) << c.name;
}

// Writes one gradient with each codec and decodes it again. PNG and TIFF are lossless and must
// match exactly; JPEG and HEIF may differ by up to 12 and 40 a channel.
TEST(Formats, EachDecodesToItsPixels) {
  const Picture p = t::gradient(64, 48);
  struct Case {
    Format format;
    std::string bytes;
    int tolerance;
  } cases[] = {
      {Format::jpeg, t::jpeg(p, 98), 12},
      {Format::png, t::png(p), 0},
      {Format::tiff, t::tiff(p), 0},
      {Format::heif, t::heic(p), 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    // Empty bytes mean that the codec couldn't write the file here; the test then fails with that
    // reason and not with a decoder's error.
    ASSERT_FALSE(c.bytes.empty()) << "no encoder for this format";
    auto got = decode(c.format, c.bytes);
    ASSERT_TRUE(got) << got.error();
    expect_close(*got, p, c.tolerance);
  }
}

TEST(Formats, ATiffIsTurnedUprightAndADngIsNeverRead) {
  // Two pixels side by side, stored with Orientation 6 (turn 90° clockwise): upright, the
  // left one is on top.
  Picture two;
  two.width = 2;
  two.height = 1;
  // Red on the left, blue on the right, so a turn the wrong way would swap them and be seen.
  two.rgb = {255, 0, 0, 0, 0, 255};
  auto upright = decode(Format::tiff, t::tiff(two, 6));
  ASSERT_TRUE(upright) << upright.error();
  // The sides are exchanged: 2×1 as stored becomes 1×2.
  EXPECT_EQ(upright->width, 1u);
  EXPECT_EQ(upright->height, 2u);
  EXPECT_EQ(t::pixel(*upright, 0, 0), 0xFF0000u);
  EXPECT_EQ(t::pixel(*upright, 0, 1), 0x0000FFu);

  // The same picture marked as a DNG must be refused, with an error that says so.
  auto dng = decode(Format::tiff, t::tiff(two, 0, true));
  ASSERT_FALSE(dng);
  EXPECT_NE(dng.error().find("DNG"), std::string::npos) << dng.error();

  TempDir dir("image");
  write_file(dir / "raw.tif", t::tiff(two, 0, true));
  // The name and first bytes pass as TIFF, so the refusal has to come from the look into the first
  // directory.
  EXPECT_FALSE(read_size(dir / "raw.tif"));
}

TEST(Sizes, ReadFromTheHeadersAlone) {
  TempDir dir("image");
  // Unequal sides, so that a width and height taken the wrong way round would be noticed.
  const Picture p = t::gradient(120, 80);
  const std::string jpg = t::jpeg(p), png = t::png(p), tif = t::tiff(p), heic = t::heic(p);
  ASSERT_FALSE(heic.empty());
  // Each file but the HEIF is cut before its picture data ends, so only headers can have been
  // read: the JPEG keeps what comes before its first scan, the PNG its header chunk. (libheif
  // checks that the picture's extents lie inside the file, and reads only its boxes.)
  const std::size_t sos = jpg.find("\xFF\xDA");
  // Must hold before the cut: npos + 2 wraps round to 1, and the JPEG would be cut to a single
  // byte.
  ASSERT_NE(sos, std::string::npos);
  // The PNG's 33 bytes are its 8-byte signature and the whole IHDR chunk: 4 bytes of length, 4 of
  // type, 13 of data and 4 of checksum.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a.jpg", jpg.substr(0, sos + 2)},
      {"a.png", png.substr(0, 33)},
      {"a.tif", tif},
      {"a.heic", heic},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, c.bytes);
    auto size = read_size(dir / c.name);
    ASSERT_TRUE(size) << c.name << ": " << size.error();
    EXPECT_EQ(*size, (Size{120, 80})) << c.name;
  }
  write_file(dir / "cut.jpg", jpg.substr(0, sos + 2));
  // The counterpart: the same cut JPEG that gives its size can't be decoded, as its scan data is
  // gone.
  EXPECT_FALSE(decode(Format::jpeg, jpg.substr(0, sos + 2)));

  EXPECT_FALSE(read_size(dir / "missing.jpg"));
  write_file(dir / "photo.CR2", tif);
  // The bytes are a readable TIFF, so it is the name alone that leads to the refusal.
  EXPECT_FALSE(read_size(dir / "photo.CR2"));
}

// A header that claims more pixels than the budget fails before any pixel is allocated.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  std::string j = t::jpeg(t::gradient(16, 16));
  // Finds the baseline frame header. After the two marker bytes come two of length and one of
  // precision, so the height starts at offset 5 and the width at 7.
  std::size_t sof = j.find("\xFF\xC0");
  // High byte first: 60000 is 0xEA60, stored as EA and then 60.
  j[sof + 5] = static_cast<char>(height >> 8);
  j[sof + 6] = static_cast<char>(height & 0xFF);
  j[sof + 7] = static_cast<char>(width >> 8);
  j[sof + 8] = static_cast<char>(width & 0xFF);
  return j;
}
// Gives every decoder damaged, empty or overclaiming input and checks how the error begins, which
// shows who refused it: the decoder by its name, or the budget check by "The picture is".
TEST(BadInput, GivesTheDecodersTextNeverACrash) {
  const Picture p = t::gradient(64, 48);
  const std::string jpg = t::jpeg(p), png = t::png(p), tif = t::tiff(p), heic = t::heic(p);
  // The garbage JPEG keeps a valid start, so the decoder has to get past the signature. The
  // claimed sizes are 3.6 and 10 thousand million pixels, far above the default budget of 200
  // million.
  struct Case {
    const char* what;
    Format format;
    std::string bytes;
    const char* prefix;
  } cases[] = {
      {"a cut JPEG", Format::jpeg, jpg.substr(0, jpg.size() / 2), "TurboJPEG: "},
      {"a JPEG of garbage", Format::jpeg, "\xFF\xD8\xFF" + std::string(500, '\x55'), "TurboJPEG: "},
      {"a JPEG claiming 60000×60000", Format::jpeg, jpeg_claiming(60000, 60000), "The picture is 60000×60000 pixels"},
      {"a cut PNG", Format::png, png.substr(0, png.size() / 2), "libpng: "},
      {"a PNG claiming 100000×100000", Format::png, t::png_claiming(png, 100000, 100000), "The picture is 100000×100000 pixels"},
      {"a cut TIFF", Format::tiff, tif.substr(0, 40), "libtiff: "},
      {"a cut HEIF", Format::heif, heic.substr(0, heic.size() / 3), "libheif: "},
      {"nothing", Format::jpeg, "", "TurboJPEG: "},
      {"nothing", Format::tiff, "", "libtiff: "},
      {"nothing", Format::heif, "", "libheif: "},
  };
  for (const auto& c : cases) {
    auto got = decode(c.format, c.bytes);
    ASSERT_FALSE(got) << c.what;
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << c.what << ": " << got.error();
  }
  // The budget is the caller's: a picture over it fails in every format before decoding.
  for (auto [format, bytes] : {std::pair{Format::jpeg, jpg}, {Format::png, png}, {Format::tiff, tif}, {Format::heif, heic}}) {
    // One pixel too few: 64 × 48 is 3072, and the budget is 3071.
    auto got = decode(format, bytes, {.max_pixels = 64 * 48 - 1});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("The picture is 64×48 pixels")) << got.error();
    // Exactly 3072 must pass, which pins the limit as inclusive.
    EXPECT_TRUE(decode(format, bytes, {.max_pixels = 64 * 48}));
  }
}

// Writes samples as they are and expects the same bytes back, so any gamma, colour conversion or
// alpha compositing on the way would show. The fields of each case are width, height, channels,
// depth and data.
TEST(PngSamples, AsTheFileStoresThem) {
  // Two pixels of each kind, 16-bit samples high byte first.
  const Samples cases[] = {
      {2, 1, 1, 16, {0x80, 0x80, 0xFF, 0xFF}},
      {2, 1, 2, 8, {128, 0, 50, 255}},
      {2, 1, 2, 16, {0x12, 0x34, 0, 0, 0xAB, 0xCD, 0xFF, 0xFF}},
      {2, 1, 3, 8, {1, 2, 3, 4, 5, 6}},
      {2, 1, 4, 16, {0, 1, 0, 2, 0, 3, 0, 4, 0xFF, 0xFE, 0xFF, 0xFD, 0xFF, 0xFC, 0, 0}},
      {1, 2, 4, 8, {9, 8, 7, 0, 6, 5, 4, 255}},
  };
  for (const Samples& c : cases) {
    auto got = decode_png_samples(t::png(c));
    // Depth and channels are named in the message to tell the cases apart.
    ASSERT_TRUE(got) << c.channels << "x" << c.depth << ": " << got.error();
    EXPECT_EQ(got->width, c.width);
    EXPECT_EQ(got->height, c.height);
    EXPECT_EQ(got->channels, c.channels);
    EXPECT_EQ(got->depth, c.depth);
    EXPECT_EQ(got->data, c.data) << c.channels << "x" << c.depth;
  }
  // Grey of fewer than 8 bits comes out as 8-bit samples.
  auto one_bit = decode_png_samples(t::png(Samples{8, 1, 1, 1, {0b10100001}}));
  ASSERT_TRUE(one_bit) << one_bit.error();
  EXPECT_EQ(one_bit->depth, 8u);
  // The bits are taken from the highest down, 1 becoming 255 and 0 staying 0: 10100001 gives 255,
  // 0, 255, 0, 0, 0, 0, 255.
  EXPECT_EQ(one_bit->data, (std::vector<std::uint8_t>{255, 0, 255, 0, 0, 0, 0, 255}));

  const std::string png = t::png(cases[0]);
  // A PNG ends with a 12-byte IEND chunk, so dropping 20 bytes also cuts into the chunk before it.
  const auto cut = decode_png_samples(png.substr(0, png.size() - 20));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("libpng: ")) << cut.error();
  const auto claiming = decode_png_samples(t::png_claiming(png, 100000, 100000));
  ASSERT_FALSE(claiming);
  EXPECT_TRUE(claiming.error().starts_with("The picture is 100000×100000 pixels")) << claiming.error();
  EXPECT_EQ(decode_png_samples("not a PNG").error(), "libpng: Not a PNG file");
  // Asking for the size needs only the header, so the false claim is answered as it stands
  // although the pixel data doesn't match it.
  EXPECT_EQ(read_size(Format::png, t::png_claiming(png, 100000, 7)), (Size{100000, 7}));
}

// Checks that the decoder picks the smallest scale whose longer side still reaches `fit`, and that
// 0 means full size.
TEST(Jpeg, ScaledDecodingNeverGoesBelowTheSizeAsked) {
  const std::string jpg = t::jpeg(t::gradient(800, 600));
  // The scales go in eighths of 800. For 301, 3/8 gives 300 and is too small, so 1/2 gives 400;
  // for 300, 3/8 is just enough. At 799, 7/8 gives only 700, so the size stays full. Below 100
  // nothing smaller than 1/8 is offered, so 99 and 1 both give 100.
  struct Case {
    std::uint32_t fit, width;
  } cases[] = {{0, 800}, {800, 800}, {799, 800}, {400, 400}, {301, 400}, {300, 300}, {100, 100}, {99, 100}, {1, 100}};
  for (auto c : cases) {
    auto got = decode(Format::jpeg, jpg, {.fit = c.fit});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->width, c.width) << "fit " << c.fit;
    // The 4:3 shape tested without division: a width of 300 needs a height of 225, and 225 × 4 =
    // 300 × 3.
    EXPECT_EQ(got->height * 4, c.width * 3) << "fit " << c.fit;
  }
}

// Takes each format through decoding, fitting and encoding, then reads the size back from the
// finished JPEG.
TEST(ToJpeg, FitsWithinTheSideAndNeverEnlarges) {
  const Picture p = t::gradient(300, 200);
  for (auto [format, bytes] : {std::pair{Format::jpeg, t::jpeg(p)}, {Format::png, t::png(p)}, {Format::tiff, t::tiff(p)},
                               {Format::heif, t::heic(p)}}) {
    // A side of 0 keeps the picture's size, and 1000 must not enlarge it. At 64 the height is 200
    // × 64 / 300 = 42.67, rounded to 43.
    for (auto [side, w, h] : {std::tuple{0u, 300u, 200u}, {1000u, 300u, 200u}, {300u, 300u, 200u}, {150u, 150u, 100u}, {64u, 64u, 43u}}) {
      auto out = to_jpeg(format, bytes, {.max_side = side});
      ASSERT_TRUE(out) << out.error();
      auto back = decode(Format::jpeg, *out);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(Size(back->width, back->height), (Size{w, h})) << int(format) << " at " << side;
    }
  }
  // One side of 0 is enough for a picture to count as empty, even with a width of 100.
  EXPECT_EQ(encode_jpeg(Picture{{}, 100, 0}, 88).error(), "The picture is empty.");
  EXPECT_EQ(encode_jpeg(Picture{}, 88).error(), "The picture is empty.");
}

// Lays the same pixels out in the four-byte orders with padded rows and expects the very same JPEG
// bytes as from the plain RGB picture.
TEST(EncodeJpeg, PixelsInTheirOwnOrderEncodeAsTheirRgbPicture) {
  const Picture p = t::gradient(64, 48);
  auto rgb = encode_jpeg(p, 82);
  ASSERT_TRUE(rgb) << rgb.error();
  for (const PixelOrder order : {PixelOrder::rgbx, PixelOrder::bgrx}) {
    // 256 bytes of pixels and 8 of padding, so an encoder that took rows to be packed would drift
    // from the second row on.
    const std::size_t row = 64 * 4 + 8;
    // The padding keeps 0xEE, which would change the JPEG if it were read as pixels.
    std::vector<std::uint8_t> bytes(row * 48, 0xEE);
    for (std::uint32_t y = 0; y < 48; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const std::uint32_t c = t::pixel(p, x, y);
        std::uint8_t* at = &bytes[y * row + x * 4];
        // `t::pixel` packs red, green and blue from the high byte down; each conversion to 8 bits
        // keeps just the lowest byte.
        const std::uint8_t r = c >> 16, g = c >> 8, b = c;
        at[0] = order == PixelOrder::bgrx ? b : r;
        at[1] = g;
        at[2] = order == PixelOrder::bgrx ? r : b;
        // The fourth byte has no part in the picture; 0 here would show if it were taken for
        // alpha.
        at[3] = 0;
      }
    }
    auto jpeg = encode_jpeg(PixelView{bytes.data(), 64, 48, row, order}, 82);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(*jpeg, *rgb) << int(order);
    // 252 bytes a row is one pixel short of the 256 that 64 pixels need, so the view must be
    // refused before its rows are read.
    EXPECT_EQ(encode_jpeg(PixelView{bytes.data(), 64, 48, 64 * 4 - 4, order}, 82).error(),
              "The picture's pixels don't match its size.");
  }
  // A default view has no data and no size, and is reported as empty and not as a mismatch.
  EXPECT_EQ(encode_jpeg(PixelView{}, 82).error(), "The picture is empty.");
}

// Follows the metadata through a shrink: ExifTool writes tags into a JPEG, `to_jpeg` makes a
// smaller one, and both ExifTool and `exif_orientation` read the result.
TEST(ToJpeg, AShrunkJpegKeepsItsOrientationAndProfile) {
  TempDir dir("image");
  // A camera-like JPEG: an sRGB profile, then Orientation and a caption set by ExifTool.
  auto with_icc = encode_jpeg(t::gradient(640, 480), 95, {}, t::srgb_profile());
  ASSERT_TRUE(with_icc) << with_icc.error();
  write_file(dir / "camera.jpg", *with_icc);
  const std::string path = (dir / "camera.jpg").string();
  // The "#" sets Orientation by its number. ExifTool changes the file in place, and its count of
  // updated files proves that the tags are there before the rest relies on them.
  ASSERT_NE(exiftool("-overwrite_original -Orientation#=6 -XMP-dc:Title=Harbour '" + path + "'").find("1 image files updated"),
            std::string::npos);
  // Read back only now, because `with_icc` in memory still lacks the tags.
  auto original = quenwick_base::testing::read_file(dir / "camera.jpg");

  // From 640×480, 2/8 would give 160 and is too small, so 3/8 gives 240×180; averaging then brings
  // that to 200×150.
  auto shrunk = to_jpeg(Format::jpeg, original, {.max_side = 200});
  ASSERT_TRUE(shrunk) << shrunk.error();
  write_file(dir / "preview.jpg", *shrunk);
  // Printed as "Tag: value" lines, the form the searches below look for; the "#" asks for the
  // orientation as a number.
  const std::string tags = exiftool("-s -s -Orientation# -ProfileDescription -Title -ImageWidth -ImageHeight '" +
                                    (dir / "preview.jpg").string() + "'");
  EXPECT_NE(tags.find("Orientation: 6"), std::string::npos) << tags;
  EXPECT_NE(tags.find("ProfileDescription: sRGB"), std::string::npos) << tags;
  EXPECT_NE(tags.find("Title: Harbour"), std::string::npos) << tags;
  EXPECT_NE(tags.find("ImageWidth: 200"), std::string::npos) << tags;
  EXPECT_NE(tags.find("ImageHeight: 150"), std::string::npos) << tags;
  // The pixels are as stored, not turned: the orientation is the tag's to apply.
  EXPECT_EQ(read_size(dir / "preview.jpg"), (Size{200, 150}));
  EXPECT_EQ(exif_orientation(*shrunk), 6);
  // This JPEG has a colour profile but no EXIF, and the one below is a bare start marker; neither
  // may yield a value.
  EXPECT_EQ(exif_orientation(*with_icc), std::nullopt);
  EXPECT_EQ(exif_orientation("\xFF\xD8"), std::nullopt);
  // ExifTool's own validation must find nothing to warn about in the rebuilt file.
  EXPECT_EQ(exiftool("-validate -warning -a '" + (dir / "preview.jpg").string() + "'").find("Warning"), std::string::npos);
}

// A TIFF has no JPEG segments to copy, so its profile has to travel as ICC bytes from the decoder
// to the encoder.
TEST(ToJpeg, AnotherFormatsColourProfileGoesIntoItsJpeg) {
  TempDir dir("image");
  auto out = to_jpeg(Format::tiff, t::tiff(t::gradient(64, 48), 0, false, t::srgb_profile()));
  ASSERT_TRUE(out) << out.error();
  // Exactly one segment: the profile fits into a single APP2 chunk, and no EXIF or XMP is added.
  ASSERT_EQ(kept_segments(*out).size(), 1u);
  write_file(dir / "from-tiff.jpg", *out);
  EXPECT_NE(exiftool("-s -s -ProfileDescription '" + (dir / "from-tiff.jpg").string() + "'").find("ProfileDescription: sRGB"),
            std::string::npos);
  // Without a profile nothing is made up.
  auto plain = to_jpeg(Format::png, t::png(t::gradient(64, 48)));
  ASSERT_TRUE(plain);
  // The PNG was written without a profile, so its JPEG must carry no kept segment at all.
  EXPECT_TRUE(kept_segments(*plain).empty());
}

}  // namespace
}  // namespace quenwick_image
