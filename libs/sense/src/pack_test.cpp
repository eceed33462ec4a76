/*
 * Checks the file list, the two installation checks, the hashing and the archive extraction
 * against real files in temporary folders. The built-in list is tested with sparse files of the
 * listed sizes, while the digest check runs on three tiny files put in its place through
 * use_files. Archives are written with libarchive on the spot, and digests are compared with those
 * of the sha256sum command. The override is process-wide, so its fixture takes it back when it
 * goes out of scope.
 */
#include "quenwick_sense/pack.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <utility>

#include "temp_dir.hpp"

namespace quenwick_sense::pack {
namespace {

namespace fs = std::filesystem;

// The file at its size without its bytes: a sparse file.
void sized(const fs::path& path, std::uint64_t size) {
  // resize_file needs an existing file, so this creates it, or empties it if it was there.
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
  // Written out as a number, so a changed size in the list fails here until the total is changed
  // with it: 89,117,001 + 64,504,507 + 2,224,119 + 232,589 + 38,696,353.
  EXPECT_EQ(download_bytes(), 194'774'569u);
}

TEST(Pack, LooksInstalledOnlyWithEveryFileAtItsListedSize) {
  quenwick_base::testing::TempDir dir;
  // First a folder that doesn't exist, then one that exists but is empty.
  EXPECT_FALSE(looks_installed(dir / "none"));
  EXPECT_FALSE(looks_installed(dir.path()));
  for (const auto& f : files()) sized(dir / f.name, f.size);
  EXPECT_TRUE(looks_installed(dir.path())) << "sizes alone count, never contents";

  // One byte short of the listed size.
  sized(dir / "clip-text.onnx", 64'504'506);
  EXPECT_FALSE(looks_installed(dir.path()));
  // Put back to its right size, so that the next failure can come only from face-print.onnx.
  sized(dir / "clip-text.onnx", 64'504'507);
  fs::remove(dir / "face-print.onnx");
  fs::create_directory(dir / "face-print.onnx");
  EXPECT_FALSE(looks_installed(dir.path())) << "a folder of the name is no file";
}

// The reading buffer holds 1 MiB, so these sizes give no full read, exactly one full read, and one
// full read followed by a read of a single byte.
TEST(Pack, Sha256OfReadsTheWholeFileAcrossItsPieces) {
  quenwick_base::testing::TempDir dir;
  // The digests of an empty file, one of exactly 1 MiB and one a byte longer, by a second route.
  for (std::size_t size : {std::size_t{0}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    const fs::path f = dir / ("f" + std::to_string(size));
    quenwick_base::testing::write_file(f, std::string(size, 'a'));
    const std::string cmd = "sha256sum '" + f.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    char line[65] = {};
    // sha256sum prints the digest first and the file name after it, so the first 64 characters are
    // all that is needed.
    ASSERT_EQ(std::fread(line, 1, 64, pipe.get()), 64u);
    EXPECT_EQ(sha256_of(f), std::string(line, 64)) << size << " bytes";
  }
  // Joining an empty name gives the folder's own path with a slash at the end.
  EXPECT_EQ(sha256_of(dir / ""), std::nullopt) << "a folder";
  EXPECT_EQ(sha256_of(dir / "absent"), std::nullopt);
}

// A list of three tiny files, as a test build's table gives them.
struct TinyList {
  // `source` and `bodies` are initialised before this body runs, although they are declared below
  // it.
  TinyList() {
    std::vector<PackFile> list;
    for (auto [name, body] : {std::pair{"a.onnx", "alpha"}, {"b.json", "bravo!"}, {"c.onnx", "charlie"}}) {
      bodies.emplace_back(name, body);
      quenwick_base::testing::write_file(source / name, body);
      // The digest comes from the function that missing() itself uses, so these tests show how
      // digests are compared; whether they are right is tested above against sha256sum.
      list.push_back({name, "http://127.0.0.1/" + std::string(name), "", *sha256_of(source / name),
                      std::string_view(body).size()});
    }
    use_files(list);
  }
  // Without this, tests that run later in the same process would see the three tiny files instead
  // of the built-in list.
  ~TinyList() { use_files(std::nullopt); }
  quenwick_base::testing::TempDir source{"pack-source"};
  std::vector<std::pair<std::string, std::string>> bodies;
};

std::vector<std::string> names_of(const std::vector<PackFile>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.name);
  return out;
}

TEST(Pack, MissingListsEveryFileWhoseContentsAreNotThePublishedOnes) {
  // Must live to the end of the test, as each call below reads the list it set.
  TinyList tiny;
  quenwick_base::testing::TempDir dir;
  // The order matters too: missing() keeps that of the list.
  EXPECT_EQ(names_of(missing(dir / "none")), (std::vector<std::string>{"a.onnx", "b.json", "c.onnx"}));
  EXPECT_FALSE(looks_installed(dir.path()));

  for (const auto& [name, body] : tiny.bodies) quenwick_base::testing::write_file(dir / name, body);
  EXPECT_TRUE(looks_installed(dir.path()));
  EXPECT_TRUE(missing(dir.path()).empty());

  // Six bytes, like "bravo!", so the size still fits and only the digest differs.
  quenwick_base::testing::write_file(dir / "b.json", "BRAVO!");
  EXPECT_TRUE(looks_installed(dir.path())) << "the right size is all the quick test reads";
  EXPECT_EQ(names_of(missing(dir.path())), (std::vector<std::string>{"b.json"}));
  fs::remove(dir / "c.onnx");
  // A folder can't be hashed, so it is listed just as an absent file would be.
  fs::create_directory(dir / "c.onnx");
  EXPECT_EQ(names_of(missing(dir.path())), (std::vector<std::string>{"b.json", "c.onnx"}));
}

// Writes an archive of (path, bytes) entries: a zip, or a gzip-compressed tar.
void write_archive(const fs::path& path, bool zip, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  if (zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
  }
  // The assertions in this helper return from the helper alone: a failure is recorded, but the
  // calling test runs on.
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const auto& [name, bytes] : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    // Set before the header is written, because a tar header carries the size ahead of the data.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes.size()));
    ASSERT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(a.get(), bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
  }
  // Closing writes what is still buffered and the archive's ending, so its result is checked here,
  // where the free in the deleter would drop it.
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

TEST(Pack, ExtractMemberTakesOneFileOutOfAZipOrATarGz) {
  quenwick_base::testing::TempDir dir;
  const std::string model(5000, 'm');
  // The upper-case ending shows that the format is chosen without regard to case.
  write_archive(dir / "pack.ZIP", true, {{"readme.txt", "hi"}, {"onnx/model.onnx", model}});
  // One name has "./" twice, which is stripped before comparing; the other starts with "/", which
  // isn't, so asking for "abs/model.onnx" finds nothing.
  write_archive(dir / "pack.tar.gz", false, {{"././onnx/model.onnx", model}, {"/abs/model.onnx", "x"}});
  quenwick_base::testing::write_file(dir / "fake.zip", "this is no zip at all, only text that says so");

  struct Case {
    const char* archive;
    const char* member;
    std::uint64_t limit;
    std::string error;  // empty: the member comes out whole
  };
  // Both formats must give the member whole, match full paths only ("model.onnx" doesn't find
  // "onnx/model.onnx"), and refuse the 5000-byte model under a limit of 4999.
  const Case cases[] = {
      {"pack.ZIP", "onnx/model.onnx", 1 << 20, ""},
      {"pack.tar.gz", "onnx/model.onnx", 1 << 20, ""},
      {"pack.tar.gz", "abs/model.onnx", 1 << 20, "abs/model.onnx isn't in the download"},
      {"pack.ZIP", "model.onnx", 1 << 20, "model.onnx isn't in the download"},
      {"pack.tar.gz", "onnx/other.onnx", 1 << 20, "onnx/other.onnx isn't in the download"},
      {"pack.ZIP", "onnx/model.onnx", 4999, "onnx/model.onnx is larger than expected"},
      {"pack.tar.gz", "onnx/model.onnx", 4999, "onnx/model.onnx is larger than expected"},
  };
  for (const auto& c : cases) {
    const fs::path out = dir / "out" / "model.lib";
    // An earlier case may have left its output here, and a stale file could pass for this one's.
    // On the first round there is nothing to remove, and extract_member creates the "out" folder
    // itself.
    fs::remove(out);
    auto r = extract_member(dir / c.archive, c.member, out, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.archive << ": " << r.error();
      EXPECT_EQ(quenwick_base::testing::read_file(out), model) << c.archive;
    } else {
      ASSERT_FALSE(r) << c.archive << " " << c.member;
      EXPECT_EQ(r.error(), c.error) << c.archive;
    }
  }
  auto fake = extract_member(dir / "fake.zip", "model.onnx", dir / "out/x", 1 << 20);
  ASSERT_FALSE(fake);
  // Only the beginning is compared, since the rest is libarchive's own wording.
  EXPECT_TRUE(fake.error().starts_with("the download isn't a readable zip: ")) << fake.error();
  // The archive can't be opened, so the call fails before any entry is looked at.
  EXPECT_FALSE(extract_member(dir / "absent.tar.gz", "m", dir / "out/y", 1 << 20));
}

}  // namespace
}  // namespace quenwick_sense::pack
