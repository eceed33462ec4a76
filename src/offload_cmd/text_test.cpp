// The shared text rules: whole volumes by their path text, volume names, case folding, HTML and
// CSV cells, ISO times.
#include "offload_cmd/text.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib::offload_cmd {
namespace {

TEST(IsWholeVolume, OneComponentBelowAFolderOfRemovableMediaOrADriveLetter) {
  // "/Volumes/X//" passes because trailing slashes are stripped first, while the doubled slash
  // inside "/mnt//x" is refused. "/run/media/ann" has as many parts as "/media/ann/CARD" but is a
  // user's folder, not a volume.
  const std::pair<const char*, bool> cases[] = {
      {"/Volumes/X", true},        {"/Volumes/X//", true},          {"/Volumes/", false},
      {"/Volumes", false},         {"/Volumes/X/Y", false},         {"D:", true},
      {"D:\\", true},              {"/media/ann/CARD", true},       {"/media/ann/CARD/DCIM", false},
      {"/media/CARD", true},       {"/run/media/ann/CARD/", true},  {"/run/media/ann", false},
      {"/mnt/card", true},         {"/mnt/card/a", false},          {"/home/ann/card", false},
      {"", false},                 {"/", false},                    {"/mnt//x", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_whole_volume(text), want) << text;
}

TEST(VolumeNameOf, TheLastComponent) {
  EXPECT_EQ(volume_name_of("/media/ann/CARD1/"), "CARD1");
  EXPECT_EQ(volume_name_of("/"), "Untitled");
  EXPECT_EQ(volume_name_of(""), "Untitled");
  // A byte that isn't UTF-8 becomes U+FFFD, so the name can be shown and stored as text.
  EXPECT_EQ(volume_name_of("/media/ann/A\xFF"), "A\xEF\xBF\xBD");
}

TEST(FoldCase, FullUnicodeLowerCase) {
  // Letters outside ASCII must fold as well.
  EXPECT_EQ(fold_case("/media/ANN/ÖLFJORD"), "/media/ann/ölfjord");
  EXPECT_EQ(fold_case("/a/\u0130"), "/a/i\u0307");  // one letter becomes two
}

TEST(PathWithin, ComponentByComponent) {
  EXPECT_TRUE(path_within("/a/b", "/a"));
  // The folder counts as within itself, with or without a trailing slash.
  EXPECT_TRUE(path_within("/a/", "/a"));
  // A plain prefix test would wrongly accept this one.
  EXPECT_FALSE(path_within("/ab", "/a"));
  EXPECT_TRUE(path_within("/x", "/"));
}

TEST(EscAndCsvCell, ExactCells) {
  // The apostrophe passes through unchanged, and the "&" of the new entities isn't escaped a
  // second time.
  EXPECT_EQ(esc(R"(a&b<c>"d'e)"), "a&amp;b&lt;c&gt;&quot;d'e");
  EXPECT_EQ(csv_cell("plain"), "plain");
  EXPECT_EQ(csv_cell("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_cell("say \"hi\""), "\"say \"\"hi\"\"\"");
  // The line feed stays in the cell as it is; only the quotes around it are added.
  EXPECT_EQ(csv_cell("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(csv_cell("=SUM(A1)"), "=SUM(A1)");  // kept exact: the list is parsed, not opened
}

TEST(ParseIso, StrictFormAndLooserOnes) {
  // The leap day checks the calendar arithmetic, and the time one second before 1970 checks the
  // lower limit. Left-out seconds equal zero seconds, while unreadable ones are refused. The last
  // case shows the looser side: a leading plus, a fourth date part that is ignored, and no final
  // "Z".
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:30:00.250Z", 1'709'209'800},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-02-29 12:30:00Z", std::nullopt},
      {"2024-02-29T12:30Z", 1'709'209'800},
      {"2024-02-29T12:30:xxZ", std::nullopt},
      {"2024-02T12:30:00Z", std::nullopt},
      {"+2024-02-29-07T12:30:00", 1'709'209'800},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_iso(text), want) << text;
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
