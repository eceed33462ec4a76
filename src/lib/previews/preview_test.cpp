// The preview of one still against real ExifTool and DNGs, IIQs and JPEGs the tests make: each
// source in its turn, the sizes at the edges, the texts of failure, and folders and stills
// whose names ExifTool would read as patterns.
#include "lib/previews/preview.hpp"

#include <gtest/gtest.h>

#include "lib/previews/img.hpp"
#include "picture_files.hpp"
#include "preview_testing.hpp"
#include "raw_fixtures.hpp"

namespace quenwick_lib::previews {
namespace {

namespace fs = std::filesystem;
using namespace previews::testing;
namespace rt = quenwick_rawdecode::testing;
namespace it = quenwick_image::testing;

TEST(PreviewNames, TagNameAndTheCameraJpegBeside) {
  EXPECT_EQ(folder_tag("/photos/day1/IMG_0001.cr3"), "1e0857");
  EXPECT_EQ(folder_tag("IMG_0001.cr3"), "c53def");
  EXPECT_EQ(preview_path("/photos/day1/IMG_0001.cr3", "/work/previews"), fs::path("/work/previews/IMG_0001_CR3_1e0857.jpg"));
  EXPECT_EQ(preview_path("/photos/day1/README", "/p").filename().string(), "README__1e0857.jpg");

  Folder dir;
  put(dir / "A.ARW", "raw");
  put(dir / "A.JPG", std::string(30'001, 'j'));
  put(dir / "B.ARW", "raw");
  put(dir / "B.jpg", std::string(30'000, 'j'));
  put(dir / "B.JPEG", std::string(30'001, 'j'));
  put(dir / "C.jpg", std::string(40'000, 'j'));
  EXPECT_EQ(sibling_jpeg(dir / "A.ARW"), dir / "A.JPG");
  EXPECT_EQ(sibling_jpeg(dir / "B.ARW"), dir / "B.JPEG");  // jpg at exactly 30,000 bytes is passed over
  EXPECT_EQ(sibling_jpeg(dir / "C.jpeg"), std::nullopt);   // a JPEG still never takes another
  EXPECT_EQ(sibling_jpeg(dir / "C"), std::nullopt);

  EXPECT_EQ(no_preview_message("/a/x.GPR", "GPR"),
            "No preview in /a/x.GPR and this computer couldn't render it. GoPro GPR files can't be read by this computer. Copy the "
            "matching .JPG from the camera into the same folder and it will be used instead.");
  EXPECT_EQ(no_preview_message("/a/x.gpr2", "GPR2"), "No preview in /a/x.gpr2 and this computer couldn't render it.");
}

TEST(ExtractPreview, EachSourceInItsTurn) {
  Folder dir;
  const fs::path out = dir / "previews";
  // An embedded preview of 30,001 bytes is used and gets the RAW's Orientation; one of
  // 30,000 is not, and the DNG is decoded instead.
  put(dir / "big.dng", rt::cfa_dng({.orientation = 6, .preview_width = 320, .preview_height = 240, .preview_bytes = 30'001}));
  put(dir / "small.dng", rt::cfa_dng({.width = 128, .height = 96, .preview_width = 320, .preview_height = 240, .preview_bytes = 30'000}));
  // A RAW that nothing reads, with the camera's JPEG beside it.
  put(dir / "photo.ARW", "not a raw");
  put(dir / "photo.JPG", it::jpeg_of_size(it::gradient(200, 100), 40'000));
  // A RAW whose picture is cut: LibRaw can't decode it, but its stored thumbnail is there.
  put(dir / "cut.dng", rt::cfa_dng({.orientation = 6, .thumb_width = 40, .thumb_height = 30, .cut_raw = true}));
  // A JPEG still: the image tool makes its preview, keeping its own Orientation.
  put(dir / "still.jpg", it::jpeg(it::gradient(900, 600)));
  ASSERT_TRUE(exiftool({"-overwrite_original", "-Orientation#=8", (dir / "still.jpg").string()}));

  struct Case {
    const char* still;
    const char* method;
    std::uint32_t w, h;
    std::string orientation;  // of the preview, as ExifTool reads it; "" for none
  } cases[] = {
      {"big.dng", "embedded", 320, 240, "6"},
      {"small.dng", "decoded", 64, 48, ""},
      {"photo.ARW", "sidecar", 200, 100, ""},
      {"cut.dng", "thumbnail", 30, 40, ""},
      {"still.jpg", "rendered", 900, 600, "8"},
  };
  for (const auto& c : cases) {
    auto made = extract_preview(real_tools(), (dir / c.still).string(), out.string(), 2048);
    ASSERT_TRUE(made) << c.still << ": " << made.error();
    EXPECT_EQ(made->raw, (dir / c.still).string());
    EXPECT_EQ(made->preview, preview_path(dir / c.still, out).string());
    EXPECT_EQ(made->method, c.method) << c.still;
    EXPECT_EQ(made->width, c.w) << c.still;
    EXPECT_EQ(made->height, c.h) << c.still;
    EXPECT_EQ(tag_of(made->preview, "Orientation#"), c.orientation) << c.still;
  }
  // Made again, every preview is replaced; no work folder is left.
  put(dir / "photo.JPG", it::jpeg_of_size(it::gradient(300, 100), 40'000));
  auto again = extract_preview(real_tools(), (dir / "photo.ARW").string(), out.string(), 2048);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->width, 300u);
  EXPECT_FALSE(fs::exists(out / ".quenwick-tmp"));
}

TEST(ExtractPreview, ShrinksToTheSizeAskedOnlyWhenLarger) {
  Folder dir;
  put(dir / "a.dng", rt::cfa_dng({.preview_width = 1024, .preview_height = 768}));
  for (auto [max_px, w, h] : {std::tuple{1024u, 1024u, 768u}, {1023u, 1023u, 767u}, {100000u, 1024u, 768u}, {300u, 300u, 225u}}) {
    auto made = extract_preview(real_tools(), (dir / "a.dng").string(), (dir / "p").string(), max_px);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->width, w) << max_px;
    EXPECT_EQ(made->height, h) << max_px;
    EXPECT_EQ(img::size(made->preview), std::pair(w, h));
  }
}

TEST(ExtractPreview, FailuresGiveTheirOwnTexts) {
  Folder dir;
  put(dir / "P0001.IIQ", std::string(4096, 'x'));  // not a Phase One file
  put(dir / "GOPR0001.GPR", "not a raw");
  put(dir / "GOPR0002.gpr2", "not a raw");
  put(dir / "photo.ARW", "not a raw");
  put(dir / "photo.JPG", std::string(30'000, 'j'));  // too small to count as the camera's JPEG
  const std::string out = (dir / "p").string();
  struct Case {
    const char* still;
    std::string error;
  } cases[] = {
      // An IIQ goes to the decoder and says what it found, never the no-preview text.
      {"P0001.IIQ", "LibRaw: Unsupported file format or not RAW file"},
      {"GOPR0001.GPR", no_preview_message((dir / "GOPR0001.GPR").string(), "GPR")},
      {"GOPR0002.gpr2", "No preview in " + (dir / "GOPR0002.gpr2").string() + " and this computer couldn't render it."},
      {"photo.ARW", no_preview_message((dir / "photo.ARW").string(), "ARW")},
  };
  for (const auto& c : cases) {
    auto made = extract_preview(real_tools(), (dir / c.still).string(), out, 2048);
    ASSERT_FALSE(made) << c.still;
    EXPECT_EQ(made.error(), c.error);
  }
  EXPECT_NE(cases[1].error.find("GoPro"), std::string::npos);
  // A decode shrunk to nothing (64 × 32 within 1 pixel drops every row) is refused by the
  // encoder; an IIQ says so (LibRaw reads the DNG inside by its content).
  put(dir / "flat.IIQ", rt::cfa_dng({.width = 128, .height = 64}));
  auto flat = extract_preview(real_tools(), (dir / "flat.IIQ").string(), out, 1);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error(), (dir / "flat.IIQ").string() + " was decoded but couldn't be saved as a JPEG.");
  EXPECT_FALSE(fs::exists(dir / "p" / ".quenwick-tmp"));
  EXPECT_TRUE(fs::is_empty(dir / "p"));

  // Without ExifTool nothing else is tried, not even the camera's JPEG beside the RAW.
  put(dir / "photo.JPG", std::string(40'000, 'j'));
  Tools no_exiftool{quenwick_base::real_files(), [](const std::vector<std::string>&) -> std::expected<RunResult, std::string> {
                      return std::unexpected(std::string(kExifToolMissing));
                    }};
  auto made = extract_preview(no_exiftool, (dir / "photo.ARW").string(), out, 2048);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kExifToolMissing);
  EXPECT_FALSE(fs::exists(dir / "p" / ".quenwick-tmp"));

  // A previews folder that can't be made gives the system's text.
  put(dir / "file", "x");
  auto blocked = extract_preview(real_tools(), (dir / "photo.ARW").string(), (dir / "file" / "p").string(), 2048);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("Not a directory"), std::string::npos) << blocked.error();
}

TEST(ExtractPreview, NamesExifToolWouldReadAsPatterns) {
  // "%d" in the previews folder and in the still's own folder: ExifTool would expand both.
  Folder dir;
  const fs::path card = dir / "card 50%d" / "DCIM";
  put(card / "IMG_%f01.dng", rt::cfa_dng({.orientation = 6, .preview_width = 320, .preview_height = 240, .preview_bytes = 31'000}));
  const fs::path out = dir / "shoot 100%" / "50%d";
  auto made = extract_preview(real_tools(), (card / "IMG_%f01.dng").string(), out.string(), 2048);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->method, "embedded");
  EXPECT_EQ(made->preview, preview_path(card / "IMG_%f01.dng", out).string());
  EXPECT_EQ(img::size(made->preview), std::pair(320u, 240u));
  EXPECT_EQ(tag_of(made->preview, "Orientation#"), "6");
  EXPECT_EQ(names_in(out), std::vector<std::string>{preview_path(card / "IMG_%f01.dng", out).filename().string()});
}

}  // namespace
}  // namespace quenwick_lib::previews
