// The batch previews against real ExifTool: outcomes in request order whatever each still
// needed, stills that must never take each other's previews, a still listed twice decoded
// once, the decoding workers' outcomes, the sizes at the edge, and the work folders of calls
// that overlap.
#include "lib/previews/batch.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/previews/img.hpp"
#include "picture_files.hpp"
#include "preview_testing.hpp"
#include "quenwick_rawdecode/adapter.hpp"
#include "raw_fixtures.hpp"

namespace quenwick_lib::previews {
namespace {

namespace fs = std::filesystem;
using namespace previews::testing;
namespace rt = quenwick_rawdecode::testing;
namespace it = quenwick_image::testing;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

TEST(ExtractPreviews, NothingAskedMakesTheFolderAndAnswersNothing) {
  Folder dir;
  auto made = extract_previews(real_tools(), {}, (dir / "p" / "q").string(), 2048);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->empty());
  EXPECT_TRUE(fs::is_directory(dir / "p" / "q"));
}

TEST(ExtractPreviews, EachStillAtItsPositionWhateverItNeeded) {
  Folder dir;
  const fs::path day1 = dir / "day1", day2 = dir / "day2";
  // The same name in two folders, each with its own embedded preview.
  put(day1 / "IMG_1.dng", rt::cfa_dng({.orientation = 6, .preview_width = 320, .preview_height = 240, .preview_bytes = 30'001}));
  put(day2 / "IMG_1.dng", rt::cfa_dng({.preview_width = 400, .preview_height = 300, .preview_bytes = 40'000}));
  // An IIQ (a DNG inside, as LibRaw reads by content) for the decoding workers, and one that fails there.
  put(day1 / "P0001.IIQ", rt::cfa_dng({.width = 128, .height = 96}));
  put(day1 / "P0002.IIQ", std::string(4096, 'x'));  // not a Phase One file
  // A JPEG still, and a RAW that nothing reads.
  put(day2 / "still.JPG", it::jpeg(it::gradient(600, 400)));
  put(day2 / "junk.ARW", "not a raw");
  const std::vector<fs::path> raws{day1 / "P0001.IIQ", day1 / "IMG_1.dng", day2 / "IMG_1.dng", day1 / "P0002.IIQ",
                                   day2 / "still.JPG", day2 / "junk.ARW"};
  const fs::path out = dir / "previews";
  auto made = extract_previews(real_tools(), texts(raws), out.string(), 2048);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), raws.size());

  struct Want {
    const char* method;  // "" for a failure
    std::uint32_t w, h;
  } want[] = {{"decoded", 64, 48}, {"embedded", 320, 240}, {"embedded", 400, 300}, {"", 0, 0}, {"rendered", 600, 400}, {"", 0, 0}};
  for (std::size_t i = 0; i < raws.size(); ++i) {
    const auto& o = (*made)[i];
    EXPECT_EQ(o.raw, raws[i].string());
    if (*want[i].method == '\0') {
      EXPECT_FALSE(o.result) << i;
      ASSERT_TRUE(o.error) << i;
      continue;
    }
    ASSERT_TRUE(o.result) << i << ": " << o.error.value_or("");
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.result->raw, raws[i].string());
    EXPECT_EQ(o.result->preview, preview_path(raws[i], out).string());
    EXPECT_EQ(o.result->method, want[i].method) << i;
    EXPECT_EQ(std::pair(o.result->width, o.result->height), std::pair(want[i].w, want[i].h)) << i;
  }
  EXPECT_NE((*made)[1].result->preview, (*made)[2].result->preview);
  EXPECT_EQ(tag_of((*made)[1].result->preview, "Orientation#"), "6");
  // A worker's failure names the decoder's text; one on the calling thread doesn't.
  EXPECT_EQ(*(*made)[3].error,
            no_preview_message(raws[3].string(), "IIQ") + " (LibRaw: Unsupported file format or not RAW file)");
  EXPECT_EQ(*(*made)[5].error, no_preview_message(raws[5].string(), "ARW"));
  EXPECT_FALSE(fs::exists(out / ".vellacot-tmp"));
}

TEST(ExtractPreviews, StillsNeverTakeEachOthersPreviews) {
  Folder dir;
  // "A.DNG"'s ExifTool files begin "A_DNG.", as do those of "A_DNG.x.DNG"; "A_b.c" and "A.b_c"
  // even share the whole prefix "A_b_c.". Each must get its own picture.
  struct Still {
    const char* name;
    std::uint32_t width;
  } stills[] = {{"A.DNG", 320}, {"A_DNG.x.DNG", 360}, {"A_b.c", 400}, {"A.b_c", 440}};
  std::vector<std::string> raws;
  for (const auto& s : stills) {
    put(dir / s.name, rt::cfa_dng({.preview_width = s.width, .preview_height = 240, .preview_bytes = 35'000}));
    raws.push_back((dir / s.name).string());
  }
  auto made = extract_previews(real_tools(), raws, (dir / "p").string(), 2048);
  ASSERT_TRUE(made) << made.error();
  for (std::size_t i = 0; i < raws.size(); ++i) {
    ASSERT_TRUE((*made)[i].result) << stills[i].name << ": " << (*made)[i].error.value_or("");
    EXPECT_EQ((*made)[i].result->method, "embedded") << stills[i].name;
    EXPECT_EQ((*made)[i].result->width, stills[i].width) << stills[i].name;
  }
}

// Counts the LibRaw decodes the program starts, and passes them on.
std::atomic<int> decodes{0};
quenwick_rawdecode::QzDecode real_decode = nullptr;
int counting_decode(const void* data, std::size_t size, int half, quenwick_rawdecode::qz_image* out) {
  ++decodes;
  return real_decode(data, size, half, out);
}

TEST(ExtractPreviews, AStillListedTwiceIsDecodedOnce) {
  Folder dir;
  put(dir / "P0001.IIQ", rt::cfa_dng({.width = 128, .height = 96}));
  const std::string raw = (dir / "P0001.IIQ").string();
  decodes = 0;
  real_decode = quenwick_rawdecode::replace_qz_decode_for_testing(counting_decode);
  auto made = extract_previews(real_tools(), {raw, raw}, (dir / "p").string(), 2048);
  quenwick_rawdecode::replace_qz_decode_for_testing(real_decode);
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->size(), 2u);
  EXPECT_EQ(decodes, 1);
  for (const auto& o : *made) {
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.result->method, "decoded");
    EXPECT_EQ(o.result->width, 64u);
  }
  EXPECT_EQ(names_in(dir / "p"), std::vector<std::string>{preview_path(raw, dir / "p").filename().string()});
}

TEST(ExtractPreviews, ShrinksWhatIsLargerThanTheSideOnly) {
  Folder dir;
  put(dir / "a.dng", rt::cfa_dng({.preview_width = 1024, .preview_height = 768}));
  const std::string raw = (dir / "a.dng").string();
  for (auto [max_px, w, h] : {std::tuple{1024u, 1024u, 768u}, {1023u, 1023u, 767u}}) {
    auto made = extract_previews(real_tools(), {raw}, (dir / "p").string(), max_px);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE((*made)[0].result);
    EXPECT_EQ(std::pair((*made)[0].result->width, (*made)[0].result->height), std::pair(w, h)) << max_px;
  }
}

TEST(ExtractPreviews, WithoutExifToolTheCallFailsAndLeavesNoFolder) {
  Folder dir;
  put(dir / "a.dng", rt::cfa_dng());
  Tools no_exiftool{quenwick_base::real_files(), [](const std::vector<std::string>&) -> std::expected<RunResult, std::string> {
                      return std::unexpected(std::string(kExifToolMissing));
                    }};
  auto made = extract_previews(no_exiftool, {(dir / "a.dng").string()}, (dir / "p").string(), 2048);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kExifToolMissing);
  EXPECT_TRUE(fs::is_empty(dir / "p"));
}

TEST(ExtractPreviews, OverlappingCallsShareTheWorkFolderOnlyWhileBothUseIt) {
  Folder dir;
  put(dir / "a.dng", rt::cfa_dng({.preview_width = 320, .preview_height = 240, .preview_bytes = 31'000}));
  const std::string raw = (dir / "a.dng").string(), out = (dir / "p").string();
  // The first call's extraction waits until the second call has finished.
  std::mutex mu;
  std::condition_variable cv;
  bool first_inside = false, second_done = false;
  Tools held{quenwick_base::real_files(), [&](const std::vector<std::string>& args) {
               {
                 std::unique_lock lock(mu);
                 first_inside = true;
                 cv.notify_all();
                 cv.wait(lock, [&] { return second_done; });
               }
               return run_et(args);
             }};
  std::thread first([&] {
    auto made = extract_previews(held, {raw}, out, 2048);
    EXPECT_TRUE(made && (*made)[0].result);
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return first_inside; });
  }
  auto second = extract_previews(real_tools(), {raw}, out, 2048);
  ASSERT_TRUE(second && (*second)[0].result);
  // The first call's batch folder is still there, so the shared folder stays.
  EXPECT_EQ(names_in(dir / "p" / ".vellacot-tmp").size(), 1u);
  {
    std::lock_guard lock(mu);
    second_done = true;
    cv.notify_all();
  }
  first.join();
  EXPECT_FALSE(fs::exists(dir / "p" / ".vellacot-tmp"));
}

TEST(ExtractPreviews, AFolderThatHoldsAPatternToken) {
  Folder dir;
  put(dir / "card" / "IMG_1.dng", rt::cfa_dng({.orientation = 8, .preview_width = 320, .preview_height = 240, .preview_bytes = 31'000}));
  const fs::path out = dir / "shoot 100%" / "50%d";
  auto made = extract_previews(real_tools(), {(dir / "card" / "IMG_1.dng").string()}, out.string(), 2048);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE((*made)[0].result) << (*made)[0].error.value_or("");
  EXPECT_EQ((*made)[0].result->method, "embedded");
  EXPECT_EQ(tag_of((*made)[0].result->preview, "Orientation#"), "8");
  EXPECT_EQ(names_in(out).size(), 1u);
}

}  // namespace
}  // namespace quenwick_lib::previews
