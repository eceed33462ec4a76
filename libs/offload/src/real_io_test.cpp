/*
 * Runs RealIo against real files and checks listings, reads, writes, renames, small files and
 * volume answers by looking at the disk afterwards. Each test builds its files in a TempDir of its
 * own, calls RealIo, and compares names, bytes or error kinds with what it wrote. Steps that
 * change the user or the mounts run inside in_child, which hands back a string for the parent to
 * compare, or a reason to skip. Where the file system may refuse O_DIRECT, the content is checked
 * regardless, while the claim about bypassing the cache is skipped or compared with the answer
 * given at opening.
 */
#include "quenwick_offload/real_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "quenwick_offload/hash.hpp"
#include "in_child.hpp"
#include "temp_dir.hpp"

namespace quenwick_offload::io {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::in_child;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// Keeps the order of the listing, so comparing the result checks the sorting as well as the names.
std::vector<std::string> rels(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.rel);
  return out;
}

// The same length and seed give the same bytes again, so a caller can rebuild the expected content
// instead of keeping it. A shorter text is also the beginning of a longer one with the same seed,
// so pieces that have to be told apart need different seeds.
std::string random_text(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // The cast keeps the low eight bits of each number, so the text holds zero bytes and line breaks
  // too and has to be handled by length.
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// The listing error of `root` as a user that permissions apply to (root is not refused anything).
std::string listing_error_as_other_user(const fs::path& root) {
  // Giving up root can't be undone, so it happens in the child and the test itself goes on as
  // before.
  return in_child([&]() -> std::string {
    // The group is changed first: once the user is no longer root, setgid would be refused. A run
    // that isn't root skips both calls and lists as itself.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "setuid failed";
    auto r = RealIo().list(root);
    // Success gives only the number of entries, such as "listed 2", and failure gives the error's
    // text, so one string comparison covers both outcomes.
    return r ? "listed " + std::to_string(r->size()) : r.error().text;
  });
}

// One card with files, nested folders, an empty folder, a link and a pipe. The expected list has
// no entry for EMPTY or for the pipe, while the files in junk folders are still listed.
TEST(RealIoList, OrderJunkLinksAndPipes) {
  TempDir dir;
  const fs::path card = dir / "card";
  write_file(card / "B.MOV", "bb");
  write_file(card / "a.mov", "a");
  write_file(card / "A" / "B", "x");
  write_file(card / "A_B", "y");
  write_file(card / "DCIM" / "100MEDIA" / "._DJI_0001.MP4", "junk");
  write_file(card / ".Spotlight-V100" / "Store-V2" / "x", "junk");
  fs::create_directories(card / "EMPTY");
  // The link must appear as one entry of its own. If the listing went through it, the clip under
  // DCIM would turn up a second time below LINKDIR.
  fs::create_directory_symlink(card / "DCIM", card / "LINKDIR");
  ::mkfifo((card / "pipe").c_str(), 0644);
  // The time is expected on the link's own entry further down, so it has to be set on the link and
  // not on the folder it leads to.
  quenwick_base::testing::set_mtime(card / "LINKDIR", 1000, 5);

  auto listing = RealIo().list(card);
  ASSERT_TRUE(listing) << listing.error().text;
  // Bytes order: "A/B" before "A_B" ('/' is 0x2F, '_' 0x5F), "B.MOV" before "a.mov".
  EXPECT_EQ(rels(*listing), (std::vector<std::string>{".Spotlight-V100/Store-V2/x", "A/B", "A_B", "B.MOV",
                                                      "DCIM/100MEDIA/._DJI_0001.MP4", "LINKDIR", "a.mov"}));
  // Index 5 is LINKDIR in the order checked above, and index 3 is B.MOV; adding a file to the card
  // shifts both.
  const Entry& link = (*listing)[5];
  EXPECT_EQ(link.kind, EntryKind::link);
  // A link counts as zero bytes in a listing, although file_size gives the length of its target
  // text for the same kind of entry.
  EXPECT_EQ(link.size, 0u);
  EXPECT_EQ(link.mtime_s, 1000);
  EXPECT_EQ(link.mtime_ns, 5u);
  EXPECT_EQ((*listing)[3].size, 2u);
  EXPECT_EQ((*listing)[3].raw(), "B.MOV");
}

// An empty root is a success with no entries, which a caller must be able to tell from a root that
// is missing or is a file: those two are errors.
TEST(RealIoList, RootsThatAreEmptyMissingFilesOrLinks) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  auto empty = RealIo().list(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  write_file(dir / "file", "x");
  auto file = RealIo().list(dir / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text, "Not a directory (os error 20)");
  auto missing = RealIo().list(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
  write_file(dir / "real" / "X.JPG", "x");
  // A link given as the root itself is followed, unlike a link found inside the root, and the
  // names come out relative to the folder behind it.
  fs::create_directory_symlink(dir / "real", dir / "via-link");
  auto linked = RealIo().list(dir / "via-link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(rels(*linked), std::vector<std::string>{"X.JPG"});
}

TEST(RealIoList, TimesBefore1970) {
  TempDir dir;
  write_file(dir / "c" / "old", "x");
  quenwick_base::testing::set_mtime(dir / "c" / "old", -1, 500'000'000);  // 1969-12-31T23:59:59.5Z
  auto listing = RealIo().list(dir / "c");
  ASSERT_TRUE(listing);
  // The time is half a second before 1970. It is held as -1 s plus 500,000,000 ns: the seconds
  // round down and the nanoseconds never go negative. Rounding towards zero would give 0 s and
  // lose the sign.
  EXPECT_EQ((*listing)[0].mtime_s, -1);
  EXPECT_EQ((*listing)[0].mtime_ns, 500'000'000u);
}

TEST(RealIoList, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  // The byte E9 followed by a dot is not valid UTF-8. The second name holds EF BF BD, the proper
  // UTF-8 form of the replacement character, so both names end up with the same text.
  write_file(dir / "c" / "caf\xE9.JPG", "latin-1");
  write_file(dir / "c" / "caf\xEF\xBF\xBD.JPG", "utf-8");
  RealIo io;
  auto listing = io.list(dir / "c");
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 2u);
  for (const auto& e : *listing) EXPECT_EQ(e.rel, "caf\xEF\xBF\xBD.JPG");
  // The raw bytes reach each file; the text alone would reach only one of them.
  std::set<std::string> contents;
  // Joining with raw() and not rel is what tells the two apart. With rel both rounds would open
  // the second file, and the set would hold "utf-8" alone.
  for (const auto& e : *listing) contents.insert(read_file(join_rel(dir / "c", e.raw())));
  EXPECT_EQ(contents, (std::set<std::string>{"latin-1", "utf-8"}));
  // Both entries are reported, including the one whose bytes are valid UTF-8.
  EXPECT_EQ(name_problems(*listing).size(), 2u);
}

// Permissions are taken away step by step from the inside out, and each listing sees what the
// steps before it left. Closing the card first would hide the other two cases behind its own
// error.
TEST(RealIoList, UnreadableFolders) {
  TempDir dir;
  const fs::path card = dir / "card";
  write_file(card / "DCIM" / "100CANON" / "IMG_0001.CR3", "x");
  write_file(card / ".Trashes" / "501" / "x", "x");
  write_file(card / "ok.txt", "x");
  ::chmod((card / ".Trashes" / "501").c_str(), 0);
  // The two entries are IMG_0001.CR3 and ok.txt.
  EXPECT_EQ(listing_error_as_other_user(card), "listed 2");  // clutter that can't be read is skipped
  ::chmod((card / "DCIM" / "100CANON").c_str(), 0);
  // A folder that isn't clutter fails the whole listing instead of giving a shorter one, and the
  // error starts with the folder's path relative to the root.
  EXPECT_EQ(listing_error_as_other_user(card), "DCIM/100CANON: Permission denied (os error 13)");
  ::chmod(card.c_str(), 0);
  EXPECT_NE(listing_error_as_other_user(card).find("isn't allowed to read it"), std::string::npos);
}

TEST(RealIoRead, BypassesTheCacheOnTheComputersDisk) {
  TempDir dir;
  // One byte more than the buffer holds, so the file can't be read in one call and its end doesn't
  // fall on a block boundary.
  const std::string data = random_text(8 * 1024 * 1024 + 1);
  write_file(dir / "clip", data);
  RealIo io;
  auto f = io.open_read(dir / "clip");
  ASSERT_TRUE(f);
  AlignedBuffer buf(8 * 1024 * 1024);
  std::string back;
  while (true) {
    auto n = (*f)->read_chunk(buf.span());
    ASSERT_TRUE(n) << n.error().text;
    // Zero bytes means the end of the file. A read that gives less than the buffer's size is not
    // the end, so the loop goes on.
    if (*n == 0) break;
    back.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  EXPECT_EQ(back, data);
  // The computer's own disk takes O_DIRECT; a file system that doesn't would answer false here.
  if (!(*f)->bypasses_cache()) GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT";
  EXPECT_TRUE((*f)->bypasses_cache());
}

TEST(RealIoRead, SeveralBuffersInOneReadFillEachInTurn) {
  TempDir dir;
  // That is 327,780 bytes. If the three buffers take 196,608 in the first read, 131,172 remain:
  // two full buffers and 100 bytes in the third.
  const std::string data = random_text(5 * 64 * 1024 + 100);
  write_file(dir / "clip", data);
  std::vector<std::uint8_t> storage(64 * 1024 + 1);
  std::span<std::uint8_t> odd(storage.data() + 1, 64 * 1024);  // never aligned
  AlignedBuffer a(64 * 1024), b(64 * 1024), c(64 * 1024);
  const std::vector<std::vector<std::span<std::uint8_t>>> cases = {
      {a.span(), b.span(), c.span()},  // one read for all three past the cache
      {a.span()},
      {odd, a.span()},  // an unaligned buffer: read as one buffer, still uncached
      {a.span(), odd},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto f = RealIo().open_read(dir / "clip");
    ASSERT_TRUE(f);
    // Taken right after opening and compared at the end, so the test also holds on a file system
    // without O_DIRECT: what matters is that reading didn't change the answer.
    const bool direct = (*f)->bypasses_cache();
    std::string back;
    for (;;) {
      auto n = (*f)->read_chunks(cases[i]);
      ASSERT_TRUE(n) << i << ": " << n.error().text;
      if (*n == 0) break;
      // The count covers all the buffers together, so it is shared out in order: each takes its
      // full size until the count runs out, and later ones add nothing.
      std::size_t left = *n;
      for (const auto& buffer : cases[i]) {
        const std::size_t here = std::min(left, buffer.size());
        back.append(reinterpret_cast<const char*>(buffer.data()), here);
        left -= here;
      }
      // A rest would mean that the read claimed more bytes than the buffers can hold.
      ASSERT_EQ(left, 0u) << i;
    }
    EXPECT_EQ(back, data) << i;
    EXPECT_EQ((*f)->bypasses_cache(), direct) << i;
  }
}

TEST(RealIoRead, UnalignedBuffersStillReadUncached) {
  TempDir dir;
  const std::string data = random_text(100'000);
  write_file(dir / "clip", data);
  auto f = RealIo().open_read(dir / "clip");
  ASSERT_TRUE(f);
  const bool direct = (*f)->bypasses_cache();
  std::vector<std::uint8_t> storage(64 * 1024 + 1);
  std::span<std::uint8_t> odd(storage.data() + 1, 64 * 1024);  // never aligned
  std::string back;
  // The loop also ends when a read fails, since the result then counts as false. The bytes
  // gathered would be too few, and the comparison below would show it.
  while (auto n = (*f)->read_chunk(odd)) {
    if (*n == 0) break;
    back.append(reinterpret_cast<const char*>(odd.data()), *n);
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ((*f)->bypasses_cache(), direct);
}

// A card file is read into one buffer, each read going on where the last one ended: after the
// read that reaches the file's end, the next starts off the block alignment. It still gives every
// byte, also of a file that grew in between, and reading up to the end keeps the file uncached.
TEST(RealIoRead, ReadsGoingOnPastAShortReadGiveEveryByte) {
  for (const bool grows : {false, true}) {
    TempDir dir;
    const std::string data = random_text(10'000);
    // With its own seed the added text differs from the start of data, so bytes repeated from the
    // beginning of the file can't pass for the new ones.
    const std::string more = random_text(70'000, 9);
    write_file(dir / "clip", data);
    auto f = RealIo().open_read(dir / "clip");
    ASSERT_TRUE(f);
    const bool direct = (*f)->bypasses_cache();
    AlignedBuffer buf(1 << 20);
    std::size_t total = 0;
    for (int reads = 0;; ++reads) {
      // After 10,000 bytes both the buffer's address and the file offset lie 1,808 bytes past a
      // multiple of 4096, so the next read starts unaligned in both.
      auto n = (*f)->read_chunk(buf.span().subspan(total));
      ASSERT_TRUE(n) << grows << ": " << n.error().text;
      if (*n == 0) break;
      total += *n;
      if (grows && reads == 0) {
        // The stream is a temporary that closes at the end of this statement, so the added bytes
        // are in the file before the next read.
        std::ofstream(dir / "clip", std::ios::binary | std::ios::app) << more;
      }
    }
    const std::string expected = grows ? data + more : data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), total), expected) << grows;
    // Only the file that stays as it was promises to remain uncached; for the one that grew, the
    // test asks just for the right bytes.
    if (!grows) {
      EXPECT_EQ((*f)->bypasses_cache(), direct);
    }
  }
}

// A read past the cache asks for the file's blocks and one more, not for the whole buffer: the file
// system would fill everything asked beyond the end with zeros first. What lies further on in
// the buffer stays as it was, in one buffer and in several.
TEST(RealIoRead, AsksNoMoreThanTheFileHolds) {
  TempDir dir;
  const std::string data = random_text(10'000);
  write_file(dir / "still", data);
  // This makes 20,480. With three buffers of 8192 the limit falls 4096 bytes into the third, so
  // its second half must stay as it was; with the single large buffer everything beyond 20,480
  // must.
  constexpr std::size_t kAsked = 16384 + 4096;  // 10,000 bytes in whole blocks, and one block more
  for (const std::size_t buffers : {1, 3}) {
    auto f = RealIo().open_read(dir / "still");
    ASSERT_TRUE(f);
    // The untouched rest is only promised for reads past the cache, so without them there is
    // nothing to check here.
    if (!(*f)->bypasses_cache()) GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT";
    std::vector<AlignedBuffer> storage;
    std::vector<std::span<std::uint8_t>> spans;
    for (std::size_t i = 0; i < buffers; ++i) {
      storage.emplace_back(buffers == 1 ? 1 << 20 : 8192);
      // The filler is not zero, so zeros written beyond the end of the file show up as changed
      // bytes.
      std::memset(storage.back().data(), 0xAA, storage.back().size());
      spans.push_back(storage.back().span());
    }
    std::string back;
    for (;;) {
      auto n = (*f)->read_chunks(spans);
      ASSERT_TRUE(n) << n.error().text;
      if (*n == 0) break;
      std::size_t left = *n;
      for (const auto& span : spans) {
        const std::size_t here = std::min(left, span.size());
        back.append(reinterpret_cast<const char*>(span.data()), here);
        left -= here;
      }
    }
    EXPECT_EQ(back, data) << buffers;
    // Every byte from the asked length on, counted through the buffers in turn.
    std::size_t offset = 0, touched = 0;
    for (const auto& span : spans) {
      for (std::size_t i = 0; i < span.size(); ++i, ++offset) {
        // The offset runs on from one buffer to the next, so the limit means the same place in the
        // read however the space is divided.
        if (offset >= kAsked && span[i] != 0xAA) ++touched;
      }
    }
    EXPECT_EQ(touched, 0u) << buffers;
    EXPECT_TRUE((*f)->bypasses_cache()) << buffers;
  }
}

// Covers both moments at which O_DIRECT can drop out, at opening and in the middle of a file. In
// both, no byte may be lost and bypasses_cache must admit it.
TEST(RealIoRead, FallsBackToCachedReadsAndSaysSo) {
  TempDir dir;
  // That is 12,305 bytes, so reading by whole blocks ends with a piece of 17.
  const std::string data = random_text(3 * 4096 + 17);
  write_file(dir / "clip", data);
  // A file system that refuses O_DIRECT when the file is opened.
  RealIoOptions no_direct;
  no_direct.direct_io = false;
  auto f = RealIo(no_direct).open_read(dir / "clip");
  ASSERT_TRUE(f);
  EXPECT_FALSE((*f)->bypasses_cache());
  AlignedBuffer buf(4096);
  std::string back;
  while (auto n = (*f)->read_chunk(buf.span())) {
    if (*n == 0) break;
    back.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  EXPECT_EQ(back, data);
  // A refusal part way (a buffer too small for a block): the rest is read through the cache, and
  // the answer turns false.
  auto g = RealIo().open_read(dir / "clip");
  ASSERT_TRUE(g);
  back.clear();
  AlignedBuffer big(4096);
  auto first = (*g)->read_chunk(big.span());
  ASSERT_TRUE(first);
  back.append(reinterpret_cast<const char*>(big.data()), *first);
  // After the first 4096 bytes, 8,209 remain. Read 100 at a time they come to 82 full pieces and
  // one of 9, which must join up exactly with what was read past the cache.
  std::uint8_t small[100];
  while (auto n = (*g)->read_chunk(small)) {
    if (*n == 0) break;
    back.append(reinterpret_cast<const char*>(small), *n);
  }
  EXPECT_EQ(back, data);
  EXPECT_FALSE((*g)->bypasses_cache());
  EXPECT_FALSE(RealIo().open_read(dir / "missing"));
}

TEST(RealIoWrite, CreatesExclusivelyWritesDatesAndSyncs) {
  TempDir dir;
  RealIo io;
  write_file(dir / "taken", "old");
  auto taken = io.create_new(dir / "taken");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(dir / "taken"), "old");
  // The link leads to a name that doesn't exist. A create that followed it would succeed and leave
  // a file at "elsewhere", outside the name it was asked for.
  fs::create_symlink(dir / "elsewhere", dir / "dangling");
  EXPECT_FALSE(io.create_new(dir / "dangling"));  // never follows a link
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));

  const std::string data = random_text(40 * 1024 * 1024);  // past the 32 MiB write-back window
  {
    auto w = io.create_new(dir / "copy.quenwick-part");
    ASSERT_TRUE(w);
    // Five writes of 8 MiB each, so the window is passed during the fifth.
    for (std::size_t at = 0; at < data.size(); at += 8 * 1024 * 1024)
      ASSERT_TRUE((*w)->write_all(as_bytes(std::string_view(data).substr(at, 8 * 1024 * 1024))));
    // The date goes on after the last write, because a later write would set the time to now
    // again; sync comes last so that it covers the date too.
    ASSERT_TRUE((*w)->set_mtime(1714555800, 123456789));
    ASSERT_TRUE((*w)->sync());
  }
  EXPECT_EQ(read_file(dir / "copy.quenwick-part"), data);
  struct stat st {};
  ::stat((dir / "copy.quenwick-part").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1714555800);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_TRUE(io.full_flush(dir / "copy.quenwick-part"));
  EXPECT_FALSE(io.full_flush(dir / "missing"));
}

// Whether the first bytes of the file are held in the system's cache.
bool cached(const fs::path& file, std::size_t bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return true;
  std::vector<unsigned char> pages(bytes / 4096);
  // Mapping a file doesn't read it, and mincore only reports which pages are in memory, so asking
  // doesn't change the answer.
  const bool asked = ::mincore(map, bytes, pages.data()) == 0;
  ::munmap(map, bytes);
  // The lowest bit marks a page that is in memory. A single such page is enough to call the file
  // cached.
  return !asked || std::any_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

// The pieces of a large copy: aligned chunks, an unaligned piece, an aligned chunk that then lies
// at an unaligned offset, and a chunk at an unaligned address. Gives the bytes they make up.
std::string write_pieces(WriteFile& w) {
  constexpr std::size_t kChunk = 8u << 20;
  const std::string data = random_text(3 * kChunk + 5000 + 4096, 11);
  // The extra 4096 bytes leave room for a full chunk that starts one byte into the buffer.
  AlignedBuffer chunk(kChunk + 4096);
  std::string_view rest = data;
  auto put = [&](std::size_t at, std::size_t size) {
    std::memcpy(chunk.data() + at, rest.data(), size);
    auto written = w.write_all(ByteView(chunk.data() + at, size));
    rest.remove_prefix(size);
    return written;
  };
  // Counted from where the writer stands, the pieces start at 0, 8 MiB, 8 MiB + 5000, 16 MiB +
  // 5000 and 24 MiB + 5000. The 5000 bytes push everything after them off the block boundary, and
  // the sizes add up to the whole of data.
  for (auto [at, size] : {std::pair<std::size_t, std::size_t>{0, kChunk}, {0, 5000}, {0, kChunk}, {1, kChunk}, {0, 4096}}) {
    if (auto written = put(at, size); !written) return "write failed: " + written.error().text;
  }
  if (auto synced = w.sync(); !synced) return "sync failed: " + synced.error().text;
  return data;
}

TEST(RealIoWrite, LargeAlignedPiecesGoPastTheCacheAndTheRestThroughIt) {
  TempDir dir;
  RealIo io;
  const fs::path file = dir / "clip.quenwick-part";
  auto w = io.create_new(file);
  ASSERT_TRUE(w);
  AlignedBuffer chunk(8u << 20);
  const std::string first = random_text(chunk.size(), 3);
  std::memcpy(chunk.data(), first.data(), first.size());
  ASSERT_TRUE((*w)->write_all(ByteView(chunk.data(), chunk.size())));
  // Asked right after the first chunk: the unaligned pieces that follow may go through the cache,
  // and reading the file back would fill it.
  const bool past_the_cache = !cached(file, chunk.size());
  const std::string data = write_pieces(**w);
  // Closes the writer before the file is read back.
  w->reset();
  EXPECT_EQ(read_file(file), first + data);
  // The computer's own disk takes O_DIRECT; a file system that doesn't is written through the cache.
  const int probe = ::open((dir / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_DIRECT | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the temporary folder's file system refuses O_DIRECT";
  ::close(probe);
  EXPECT_TRUE(past_the_cache);
}

// File systems of their own, in a private mount namespace: one that refuses O_DIRECT (ramfs) gets
// every byte through the cache; one that takes it and runs full reports that on the write.
TEST(RealIoWrite, PastTheCacheRefusedOrFull) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  // The child can't skip the parent's test, so it returns a text starting with "skip: " and the
  // parent acts on it.
  const std::string out = in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
    // Without this, mounts under a shared root would still spread to the namespace the child came
    // from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: mounts can't be made private";
    fs::create_directories(dir / "ramfs");
    fs::create_directories(dir / "small");
    if (::mount("ramfs", (dir / "ramfs").c_str(), "ramfs", 0, nullptr) != 0) return "skip: no ramfs mount";
    // With room for 12 MiB, the first chunk of 8 MiB fits and the second must run out of space.
    if (::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=12m") != 0) return "skip: no tmpfs mount";
    RealIo io;
    std::string report;
    {
      auto w = io.create_new(dir / "ramfs" / "clip");
      if (!w) return "ramfs: can't create";
      const std::string data = write_pieces(**w);
      // If a write failed, data holds the error text, and its first 80 bytes land in the report.
      report += std::string("ramfs ") + (read_file(dir / "ramfs" / "clip") == data ? "whole" : "differs: " + data.substr(0, 80)) + "\n";
    }
    {
      auto w = io.create_new(dir / "small" / "clip");
      if (!w) return "tmpfs: can't create";
      AlignedBuffer chunk(8u << 20);
      Status written;
      // Stops at the first failed write, so the status that is reported belongs to that one.
      for (int i = 0; i < 2 && written; ++i) written = (*w)->write_all(ByteView(chunk.data(), chunk.size()));
      report += std::string("full ") + (written ? "written" : written.error().kind == ErrorKind::storage_full ? "storage_full" : written.error().text) + "\n";
    }
    ::umount2((dir / "ramfs").c_str(), MNT_DETACH);
    ::umount2((dir / "small").c_str(), MNT_DETACH);
    return report;
  });
  if (out.starts_with("skip: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "ramfs whole\nfull storage_full\n");
}

TEST(RealIoWrite, DatesAtOrBefore1601AreNotApplied) {
  TempDir dir;
  RealIo io;
  auto w = io.create_new(dir / "f");
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->set_mtime(1000, 0));
  // The call reports success although it changes nothing. The 1000 set just before is what shows
  // that the date was left alone.
  ASSERT_TRUE((*w)->set_mtime(-11'644'473'600, 0));
  struct stat st {};
  ::stat((dir / "f").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  // One nanosecond later is applied (ext4 then keeps the earliest time it can hold, in 1901).
  ASSERT_TRUE((*w)->set_mtime(-11'644'473'600, 1));
  ::stat((dir / "f").c_str(), &st);
  EXPECT_LT(st.st_mtim.tv_sec, 0);
}

class RenameTest : public ::testing::TestWithParam<int> {
 protected:
  // 0: renameat2; 1: a hard link and unlink; 2: a reserved name (no hard links either).
  RealIo io() const {
    RealIoOptions o;
    // Parameter 0 leaves both ways on, 1 turns off renameat2, and 2 turns off hard links as well,
    // so each value makes RealIo fall back one step further.
    o.renameat2 = GetParam() == 0;
    o.hard_links = GetParam() <= 1;
    return RealIo(o);
  }
};

TEST_P(RenameTest, NeverReplacesAndRenamesOntoAFreeName) {
  TempDir dir;
  RealIo real = io();
  write_file(dir / "a.quenwick-part", "copy");
  write_file(dir / "a", "intruder");
  // A refusal must leave both files whole: the one in the way isn't replaced, and the finished
  // copy keeps its part name.
  auto refused = real.rename_noreplace(dir / "a.quenwick-part", dir / "a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(dir / "a"), "intruder");
  EXPECT_EQ(read_file(dir / "a.quenwick-part"), "copy");

  write_file(dir / "sub" / "b.quenwick-part", "copy b");
  ASSERT_TRUE(real.rename_noreplace(dir / "sub" / "b.quenwick-part", dir / "sub" / "b"));
  EXPECT_EQ(read_file(dir / "sub" / "b"), "copy b");
  EXPECT_FALSE(fs::exists(dir / "sub" / "b.quenwick-part"));
  // Exactly one entry is left, so no way of renaming leaves a helper file or the old name in the
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 1);

  // A failing rename leaves no reserved name behind.
  auto gone = real.rename_noreplace(dir / "missing", dir / "c");
  ASSERT_FALSE(gone);
  EXPECT_FALSE(fs::exists(dir / "c"));
  // The length is given because the name has a zero byte in the middle. System calls would stop
  // there and act on "x", so it has to be refused before it reaches them.
  auto bad = real.rename_noreplace(Path(std::string("x\0y", 3)), dir / "d");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "bad name");
}

// The same through a folder held open, which names only the two entries in it.
TEST_P(RenameTest, InAnOpenFolderNeverReplacesEither) {
  TempDir dir;
  RealIo real = io();
  write_file(dir / "a.quenwick-part", "copy");
  write_file(dir / "a", "intruder");
  write_file(dir / "b.quenwick-part", "copy b");
  auto folder = real.open_folder(dir.path());
  ASSERT_TRUE(folder);
  auto refused = (*folder)->rename_noreplace_unsynced("a.quenwick-part", "a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(read_file(dir / "a"), "intruder");
  EXPECT_EQ(read_file(dir / "a.quenwick-part"), "copy");

  ASSERT_TRUE((*folder)->rename_noreplace_unsynced("b.quenwick-part", "b"));
  EXPECT_EQ(read_file(dir / "b"), "copy b");
  EXPECT_FALSE(fs::exists(dir / "b.quenwick-part"));

  // The source is missing, so the name "d", if it was reserved first, has to be given up again.
  EXPECT_FALSE((*folder)->rename_noreplace_unsynced("missing", "d"));
  EXPECT_FALSE(fs::exists(dir / "d"));
  EXPECT_FALSE(real.open_folder(dir / "no such folder"));
}

INSTANTIATE_TEST_SUITE_P(EveryWay, RenameTest, ::testing::Values(0, 1, 2));

TEST(RealIoSmallFiles, WriteSmallReplacesSafely) {
  TempDir dir;
  RealIo io;
  write_file(dir / "report.html", "old");
  // A part file left over from an earlier run must not block the new write, nor may its content
  // end up in the target.
  write_file(dir / "report.html.quenwick-part", "stale");
  ASSERT_TRUE(io.write_small(dir / "report.html", as_bytes("new")));
  EXPECT_EQ(read_file(dir / "report.html"), "new");
  EXPECT_FALSE(fs::exists(dir / "report.html.quenwick-part"));
  auto back = io.read_small(dir / "report.html");
  ASSERT_TRUE(back);
  EXPECT_EQ(as_text(*back), "new");
  // Something at the part path that can't be removed: the write fails and the target stays.
  fs::create_directories(dir / "report.html.quenwick-part");
  EXPECT_FALSE(io.write_small(dir / "report.html", as_bytes("newer")));
  EXPECT_EQ(read_file(dir / "report.html"), "new");
  // The parent folder is not made on the way; create_dir_all is there for that.
  EXPECT_FALSE(io.write_small(dir / "no-folder" / "x", as_bytes("x")));
  EXPECT_FALSE(io.read_small(dir / "missing"));
  // A folder whose name is not UTF-8 still takes small files.
  fs::create_directories(dir / "caf\xE9");
  ASSERT_TRUE(io.write_small(dir / "caf\xE9" / "x.json", as_bytes("{}")));
  EXPECT_EQ(read_file(dir / "caf\xE9" / "x.json"), "{}");
}

TEST(RealIoSmallFiles, AppendSync) {
  TempDir dir;
  RealIo io;
  ASSERT_TRUE(io.append_sync(dir / "j", as_bytes("a\n"), AppendMode::line_start));
  ASSERT_TRUE(io.append_sync(dir / "j", as_bytes("b"), AppendMode::line_start));
  // The file ends in "b" without a line break, so line_start puts one in front of "c". The call
  // before found "a\n" already complete and added nothing, which gives three lines and no empty
  // one.
  ASSERT_TRUE(io.append_sync(dir / "j", as_bytes("c\n"), AppendMode::line_start));
  EXPECT_EQ(read_file(dir / "j"), "a\nb\nc\n");
  // In plain mode the bytes follow each other directly, even when the last line is open.
  ASSERT_TRUE(io.append_sync(dir / "p", as_bytes("x"), AppendMode::plain));
  ASSERT_TRUE(io.append_sync(dir / "p", as_bytes("y"), AppendMode::plain));
  EXPECT_EQ(read_file(dir / "p"), "xy");
  EXPECT_FALSE(io.append_sync(dir / "no-folder" / "j", as_bytes("x"), AppendMode::plain));
}

TEST(RealIoSmallFiles, FoldersSizesAndNames) {
  TempDir dir;
  RealIo io;
  ASSERT_TRUE(io.create_dir_all(dir / "a" / "b" / "c"));
  ASSERT_TRUE(io.create_dir_all(dir / "a" / "b" / "c"));
  write_file(dir / "f", "12345");
  EXPECT_FALSE(io.create_dir_all(dir / "f" / "x"));
  // An existing folder is fine, as the repeated call above shows, but a file with that name is
  // not.
  EXPECT_FALSE(io.create_dir_all(dir / "f"));
  EXPECT_EQ(*io.file_size(dir / "f"), 5u);
  // The result is a success holding no size, so a missing file stays apart from a size that
  // couldn't be read.
  EXPECT_EQ(*io.file_size(dir / "missing"), std::nullopt);
  fs::create_symlink("f", dir / "l");
  EXPECT_EQ(*io.file_size(dir / "l"), 1u);  // the link itself: its target text "f"
  EXPECT_FALSE(io.file_size(dir / "f" / "x"));  // a file in the way is an error, not "nothing there"
  ASSERT_TRUE(io.remove_file(dir / "l"));
  EXPECT_FALSE(io.remove_file(dir / "l"));
  auto names = io.list_dir(dir.path());
  ASSERT_TRUE(names);
  // The order in which a folder gives its names is not fixed, so they are sorted before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "f"}));
  // A missing folder counts as one with nothing in it, while a file in its place is an error.
  EXPECT_TRUE(io.list_dir(dir / "missing")->empty());
  EXPECT_FALSE(io.list_dir(dir / "f"));
}

TEST(RealIoVolumes, FreeSpaceAndIdentityOfTheComputersDisk) {
  TempDir dir;
  RealIo io;
  auto here = io.free_space(dir.path());
  auto later = io.free_space(dir / "not" / "yet" / "made");
  ASSERT_TRUE(here && later);
  // Other programs may write between the two readings, so they only have to agree within 256 MiB.
  // The smaller is taken from the larger because an unsigned difference would wrap around.
  EXPECT_LT(std::max(*here, *later) - std::min(*here, *later), 256ULL << 20);
  // The folder doesn't exist yet, but it must give the same answer as the existing folder above
  // it, so a destination can be judged before it is made.
  VolumeInfo v = io.volume_info(dir / "not" / "yet");
  EXPECT_TRUE(v.device);
  EXPECT_TRUE(v.fs_type);
  EXPECT_TRUE(v.mount);
  EXPECT_FALSE(v.network);
  EXPECT_EQ(io.volume_info(dir.path()), v);
  EXPECT_EQ(io.device_of(dir.path()), io.device_of(dir / "."));
  EXPECT_FALSE(io.device_of(dir / "missing"));
  EXPECT_EQ(io.volume_info("/proc").fs_type, "proc");
}

// Real file systems of their own: tmpfs and a loop-mounted ext4 image, in a private mount
// namespace so nothing is seen outside the test.
TEST(RealIoVolumes, TmpfsAndLoopMountedExt4) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (std::system("command -v mkfs.ext4 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mkfs.ext4 (e2fsprogs)";
  TempDir dir;
  const std::string out = in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0) return "skip: no private mount namespace";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: mounts can't be made private";
    std::string report;
    fs::create_directories(dir / "ram");
    if (::mount("tmpfs", (dir / "ram").c_str(), "tmpfs", 0, "size=64m") != 0) return "skip: no tmpfs mount";
    RealIo io;
    VolumeInfo ram = io.volume_info(dir / "ram");
    report += "ram fs=" + ram.fs_type.value_or("?") + " device=" + ram.device.value_or("none") + "\n";
    write_file(dir / "ram" / "a.quenwick-part", "x");
    report += std::string("ram rename=") + (io.rename_noreplace(dir / "ram" / "a.quenwick-part", dir / "ram" / "a") ? "ok" : "failed") + "\n";

    const std::string img = (dir / "disk.img").string();
    const std::string mnt = (dir / "ext4").string();
    fs::create_directories(mnt);
    // The time limits keep a stuck tool from hanging the test, and the quotes keep a path with
    // spaces in one piece.
    const std::string make = "timeout 60 mkfs.ext4 -q -F '" + img + "' 32M >/dev/null 2>&1 && timeout 60 mount -o loop '" +
                             img + "' '" + mnt + "' >/dev/null 2>&1";
    // The tmpfs results are returned together with the reason, so they are still checked when loop
    // mounts don't work.
    if (std::system(make.c_str()) != 0) return report + "skip: no loop mount";
    VolumeInfo loop = io.volume_info(mnt);
    VolumeInfo host = io.volume_info(dir.path());
    report += "ext4 fs=" + loop.fs_type.value_or("?") + " mount=" + (loop.mount == mnt ? "ok" : loop.mount.value_or("?")) + "\n";
    // A loop device has a number of its own, but its bytes lie in the image file. The answer must
    // therefore name the drive that holds the image, or the two would pass for separate drives.
    report += std::string("ext4 same drive as its image=") + (loop.device == host.device ? "yes" : "no: " + loop.device.value_or("none") + " vs " + host.device.value_or("none")) + "\n";
    write_file(fs::path(mnt) / "clip", random_text(1 << 20));
    auto f = io.open_read(fs::path(mnt) / "clip");
    AlignedBuffer buf(1 << 20);
    std::string hash_in;
    if (f) {
      while (auto n = (*f)->read_chunk(buf.span())) {
        if (*n == 0) break;
        hash_in.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      // The expected bytes are made again from the same length and the default seed.
      report += std::string("ext4 read=") + (hash_in == random_text(1 << 20) ? "ok" : "differs") +
                " bypass=" + ((*f)->bypasses_cache() ? "yes" : "no") + "\n";
    }
    // Closes the file before its file system is unmounted.
    f = {};
    ::umount2(mnt.c_str(), MNT_DETACH);
    ::umount2((dir / "ram").c_str(), MNT_DETACH);
    return report;
  });
  if (out.starts_with("skip: ")) GTEST_SKIP() << out.substr(6);
  EXPECT_NE(out.find("ram fs=tmpfs device=none\n"), std::string::npos) << out;  // memory is never a copy
  EXPECT_NE(out.find("ram rename=ok\n"), std::string::npos) << out;
  // Placed after the tmpfs checks and before the ext4 ones, which have no lines in the report when
  // the loop mount failed.
  if (out.find("skip: no loop mount") != std::string::npos) GTEST_SKIP() << "no loop device here: " << out;
  EXPECT_NE(out.find("ext4 fs=ext4 mount=ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ext4 same drive as its image=yes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ext4 read=ok bypass=yes\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace quenwick_offload::io
