#include "quenwick_sense/pack.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.hpp"

namespace quenwick_sense::pack {
namespace {

namespace fs = std::filesystem;

// The file at its size without its bytes: a sparse file.
void sized(const fs::path& path, std::uint64_t size) {
  std::ofstream(path).close();
  fs::resize_file(path, size);
}

TEST(Pack, FiveFilesInDownloadOrderAddingUpToTheWholeDownload) {
  const auto list = files();
  ASSERT_EQ(list.size(), 5u);
  const char* names[] = {"clip-vision.onnx", "clip-text.onnx", "clip-tokenizer.json", "face-find.onnx", "face-print.onnx"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, names[i]);
    EXPECT_EQ(list[i].member, "");
  }
  EXPECT_EQ(download_bytes(), 194'774'569u);
}

TEST(Pack, LooksInstalledOnlyWithEveryFileAtItsListedSize) {
  quenwick_base::testing::TempDir dir;
  EXPECT_FALSE(looks_installed(dir / "none"));
  EXPECT_FALSE(looks_installed(dir.path()));
  for (const auto& f : files()) sized(dir / f.name, f.size);
  EXPECT_TRUE(looks_installed(dir.path())) << "sizes alone count, never contents";

  sized(dir / "clip-text.onnx", 64'504'506);
  EXPECT_FALSE(looks_installed(dir.path()));
  sized(dir / "clip-text.onnx", 64'504'507);
  fs::remove(dir / "face-print.onnx");
  fs::create_directory(dir / "face-print.onnx");
  EXPECT_FALSE(looks_installed(dir.path())) << "a folder of the name is no file";
}

}  // namespace
}  // namespace quenwick_sense::pack
