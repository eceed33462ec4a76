// The still vocabulary: which files are stills, RAWs and sidecar owners, the sidecar names,
// PhotoInfo's JSON form, and the camera details read from RAWs built by the tests.
#include "lib/photo/vocab.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "lib/exiftool_testing.hpp"
#include "raw_fixtures.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

namespace quenwick_lib {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
namespace rt = quenwick_rawdecode::testing;

TEST(StillVocabulary, ExtensionTable) {
  struct Case {
    const char* path;
    bool still, proprietary, eip;
    std::optional<std::string> sidecar;
  };
  // DNG and EIP are the rows to watch: a DNG has a sidecar without being proprietary, and an EIP
  // is both. In the last rows only the final extension counts, so .CR3.tmp is no still, ".cr3" is
  // a hidden name without an extension, and "x." has an empty one.
  const Case cases[] = {
      {"/c/IMG_0001.CR3", true, true, false, "/c/IMG_0001.xmp"},
      {"/c/img_0002.cr3", true, true, false, "/c/img_0002.xmp"},
      {"/c/IMG_0001.NEF", true, true, false, "/c/IMG_0001.xmp"},
      {"/c/A.DNG", true, false, false, "/c/A.xmp"},
      {"/c/P0001.IIQ", true, true, false, "/c/P0001.xmp"},
      {"/c/Capture.EIP", true, true, true, "/c/Capture.xmp"},
      {"/c/x.X3F", true, true, false, "/c/x.xmp"},
      {"/c/IMG_0001.JPG", true, false, false, std::nullopt},
      {"/c/IMG_0001.jpeg", true, false, false, std::nullopt},
      {"/c/IMG_0001.HEIC", true, false, false, std::nullopt},
      {"/c/IMG_0001.hif", true, false, false, std::nullopt},
      {"/c/scan.TIFF", true, false, false, std::nullopt},
      {"/c/IMG_0001.CR3.tmp", false, false, false, std::nullopt},
      {"/c/notes.txt", false, false, false, std::nullopt},
      {"/c/README", false, false, false, std::nullopt},
      {"/c/.cr3", false, false, false, std::nullopt},
      {"/c/x.", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_still(c.path), c.still) << c.path;
    EXPECT_EQ(is_proprietary_raw(c.path), c.proprietary) << c.path;
    EXPECT_EQ(is_eip(c.path), c.eip) << c.path;
    EXPECT_EQ(sidecar_for(c.path), c.sidecar) << c.path;
  }
  EXPECT_EQ(STILL_EXTENSIONS.size(), 30u);
  // The last of the 22 RAW formats; the self-contained ones start at index 22.
  EXPECT_EQ(STILL_EXTENSIONS[21], "x3f");
}

TEST(StillVocabulary, SidecarPaths) {
  EXPECT_EQ(still_sidecar_path("/c/IMG_0001.CR3"), "/c/IMG_0001.xmp");
  // Two RAWs that differ only in extension share one sidecar.
  EXPECT_EQ(still_sidecar_path("/c/IMG_0001.CR3"), still_sidecar_path("/c/IMG_0001.NEF"));
  EXPECT_EQ(still_sidecar_path("/c/a.b.ARW"), "/c/a.b.xmp");
  EXPECT_EQ(still_sidecar_path("/c/README"), "/c/README.xmp");
  // A leading dot belongs to the name and starts no extension, so ".xmp" is added rather than put
  // in its place.
  EXPECT_EQ(still_sidecar_path("/c/.hidden"), "/c/.hidden.xmp");
  // The single bad byte becomes the three bytes of U+FFFD, the replacement character.
  EXPECT_EQ(still_sidecar_path("/c/bad\xff.nef"), "/c/bad\xEF\xBF\xBD.xmp");
}

TEST(StillVocabulary, NeedsRawMetaLooksAtTheIiqHeader) {
  TempDir dir("photo");
  const std::string unfinished = rt::iiq(rt::iiq_entries("IQ1", 60), true);
  write_file(dir / "left.IIQ", unfinished);
  write_file(dir / "done.iiq", rt::iiq(rt::iiq_entries("IQ1", 60), false));
  // One byte short of the 20 that the check needs. The content is the same as in left.IIQ, so only
  // the length makes the difference.
  write_file(dir / "short.iiq", unfinished.substr(0, 19));
  // The same unfinished header under another extension: the name is tested first, so the bytes are
  // never looked at.
  write_file(dir / "left.nef", unfinished);
  EXPECT_TRUE(needs_raw_meta((dir / "left.IIQ").string()));
  EXPECT_FALSE(needs_raw_meta((dir / "done.iiq").string()));
  EXPECT_FALSE(needs_raw_meta((dir / "short.iiq").string()));
  EXPECT_FALSE(needs_raw_meta((dir / "missing.iiq").string()));
  EXPECT_FALSE(needs_raw_meta((dir / "left.nef").string()));
  EXPECT_TRUE(needs_raw_meta((dir / "missing.EIP").string()));  // by name alone
  // A pipe under an IIQ name, with no writer: a blocking open would wait for ever.
  ASSERT_EQ(::mkfifo((dir / "pipe.iiq").c_str(), 0600), 0);
  EXPECT_FALSE(needs_raw_meta((dir / "pipe.iiq").string()));
}

TEST(PhotoInfoJson, KeyOrderAndTheSidecarKey) {
  PhotoInfo p;
  p.path = "/c/IMG_1.CR3";
  p.file_name = "IMG_1.CR3";
  // Zero is a real latitude and must be written as 0.0, while the unset `lon` becomes null.
  p.lat = 0.0;
  p.keywords = {"lion"};
  std::string without = quenwick_json::compact(quenwick_json::write(p));
  EXPECT_EQ(without,
            R"({"path":"/c/IMG_1.CR3","fileName":"IMG_1.CR3","make":"","model":"","serial":"","captured":null,)"
            R"("tzOffset":null,"lat":0.0,"lon":null,"keywords":["lion"],"caption":null,"hasBackup":false})");
  // Once set, the sidecar key appears as the last one, and the record must survive being written
  // and read back.
  p.sidecar = "/c/IMG_1.xmp";
  std::string with = quenwick_json::compact(quenwick_json::write(p));
  EXPECT_TRUE(with.ends_with(R"("hasBackup":false,"sidecar":"/c/IMG_1.xmp"})")) << with;
  auto back = quenwick_json::read<PhotoInfo>(quenwick_json::write(p));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(RawMetaRead, FromTheRawsOwnData) {
  TempDir dir("photo");
  // 1714998896 seconds after 1970 is 2024-05-06 12:34:56 in UTC, and the capture time below shows
  // just that, with no shift to a local zone.
  write_file(dir / "P0001.IIQ", rt::iiq(rt::iiq_entries("IQ123456", 1714998896), true));
  // The package is a zip around a finished IIQ. Its time of 60 seconds reads as one minute past
  // midnight on 1 January 1970, and nothing needed repair, so `unfinished` is false.
  ASSERT_TRUE(rt::write_zip(dir / "C1.EIP", {{"C1.IIQ", rt::iiq(rt::iiq_entries("IQ777", 60), false)}}));
  write_file(dir / "broken.nef", "not a raw at all");

  auto iiq = raw_meta((dir / "P0001.IIQ").string());
  ASSERT_TRUE(iiq) << iiq.error();
  EXPECT_EQ(iiq->make, "Phase One");
  EXPECT_EQ(iiq->serial, "IQ123456");
  EXPECT_EQ(iiq->captured, "2024:05:06 12:34:56");
  EXPECT_TRUE(iiq->unfinished);

  auto eip = raw_meta((dir / "C1.EIP").string());
  ASSERT_TRUE(eip) << eip.error();
  EXPECT_EQ(eip->make, "Phase One");
  EXPECT_EQ(eip->serial, "IQ777");
  EXPECT_EQ(eip->captured, "1970:01:01 00:01:00");
  EXPECT_FALSE(eip->unfinished);

  // The DNG under RAW names: LibRaw goes by the bytes.
  for (const char* name : {"A.DNG", "A.NEF", "A.CR3"}) {
    // The same DNG bytes under three names must give the same answer. The file holds no Phase One
    // data, so `captured` stays empty.
    write_file(dir / name, rt::cfa_dng({.make = "Quenwick", .model = "Test DNG", .serial = "DNG0042"}));
    auto dng = raw_meta((dir / name).string());
    ASSERT_TRUE(dng) << name << ": " << dng.error();
    EXPECT_EQ(dng->model, "Test DNG") << name;
    EXPECT_EQ(dng->serial, "DNG0042") << name;
    EXPECT_FALSE(dng->captured) << name;
  }

  ASSERT_TRUE(testing::write_jpeg(dir / "photo.jpg"));
  // One is plain text and the other a valid JPEG; neither is a RAW, so both must come back as an
  // error carrying the decoder's own text.
  for (const char* name : {"broken.nef", "photo.jpg"}) {
    auto broken = raw_meta((dir / name).string());
    ASSERT_FALSE(broken) << name;
    EXPECT_TRUE(broken.error().starts_with("LibRaw: ")) << broken.error();
  }
}

}  // namespace
}  // namespace quenwick_lib
