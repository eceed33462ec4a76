#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "quenwick_base/ascii.hpp"
#include "quenwick_base/fd.hpp"
#include "quenwick_base/os_error.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_rawdecode/phase_one.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"

namespace quenwick_rawdecode {
namespace {

constexpr std::string_view kFileTooBig = "This file is over 2 GiB, more than the RAW decoder can read.";
constexpr std::string_view kMemberTooBig = "The raw file in this EIP is over 2 GiB, more than the RAW decoder can read.";
constexpr std::size_t kChunk = 1 << 20;

// What a member may unpack to, beside kMaxRawBytes: eight times the whole package, and never
// less than 16 MiB. A RAW file hardly compresses, so a real package holds its RAW file at about
// its own size; a member that claims or unpacks to more is a ZIP bomb, refused before it
// fills memory (2 MB of zeros can unpack to 2 GiB).
constexpr std::uint64_t kMaxInflation = 8;
constexpr std::uint64_t kLeastMemberBudget = 16ULL << 20;

std::uint64_t member_budget(std::uint64_t package_size) {
  return std::min<std::uint64_t>(kMaxRawBytes, std::max(kLeastMemberBudget, package_size * kMaxInflation));
}

std::string bomb_text(std::uint64_t budget) {
  return fmt::format("A file in this EIP unpacks to more than {} MiB, far more than the package holds; it looks "
                     "crafted and wasn't unpacked.",
                     budget >> 20);
}

std::string system_text(int err) { return quenwick_base::os_error(err); }

using quenwick_base::Fd;

std::expected<int, std::string> open_read(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  return fd;
}

// The whole file behind `fd`, held to kMaxRawBytes by its size and by what is read (a file
// that grows while it is read is caught too).
std::expected<std::string, std::string> read_whole(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxRawBytes) return std::unexpected(std::string(kFileTooBig));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  for (;;) {
    std::size_t have = bytes.size();
    bytes.resize(have + kChunk);
    ssize_t n = ::read(fd, bytes.data() + have, kChunk);
    if (n < 0) {
      if (errno == EINTR) {
        bytes.resize(have);
        continue;
      }
      return std::unexpected(system_text(errno));
    }
    bytes.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (bytes.size() > kMaxRawBytes) return std::unexpected(std::string(kFileTooBig));
  }
  return bytes;
}

using Archive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

std::string reader_text(struct archive* a) {
  const char* s = archive_error_string(a);
  return s ? quenwick_base::lossy_utf8(s) : std::string("unknown error");
}

std::string cant_open(struct archive* a) {
  return fmt::format("This EIP can't be opened as a Capture One package ({}).", reader_text(a));
}

// A ZIP reader over the file from its start.
std::expected<Archive, std::string> open_zip(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(system_text(errno));
  Archive a(archive_read_new(), archive_read_free);
  if (!a) return std::unexpected(std::string("This EIP can't be opened as a Capture One package (out of memory)."));
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_fd(a.get(), fd, 65536) != ARCHIVE_OK) return std::unexpected(cant_open(a.get()));
  return a;
}

// The current member's bytes, held to kMaxRawBytes and to `budget` (member_budget) by its
// declared size, before anything is unpacked, and by what is read.
std::expected<std::string, std::string> read_member(struct archive* a, struct archive_entry* e, std::uint64_t budget) {
  const bool declared = archive_entry_size_is_set(e) && archive_entry_size(e) > 0;
  const std::uint64_t size = declared ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
  if (size > kMaxRawBytes) return std::unexpected(std::string(kMemberTooBig));
  if (size > budget) return std::unexpected(bomb_text(budget));
  std::string bytes;
  if (declared) bytes.reserve(static_cast<std::size_t>(size));
  for (;;) {
    std::size_t have = bytes.size();
    bytes.resize(have + kChunk);
    la_ssize_t n = archive_read_data(a, bytes.data() + have, kChunk);
    if (n < 0) return std::unexpected(reader_text(a));
    bytes.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (bytes.size() > kMaxRawBytes) return std::unexpected(std::string(kMemberTooBig));
    if (bytes.size() > budget) return std::unexpected(bomb_text(budget));
  }
  return bytes;
}

bool ends_with_xml(std::string_view name) { return name.size() >= 4 && quenwick_base::ascii_lower(name.substr(name.size() - 4)) == ".xml"; }

// The name between the first <RawPath> and the first </RawPath> after it, trimmed.
std::optional<std::string> manifest_raw_path(std::string_view manifest) {
  constexpr std::string_view kOpen = "<RawPath>", kClose = "</RawPath>";
  std::size_t open = manifest.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t from = open + kOpen.size();
  std::size_t close = manifest.find(kClose, from);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(quenwick_base::trim(manifest.substr(from, close - from)));
}

// Calls visit(name, archive, entry) for each named member in the archive's order, until it
// answers true. True when it did; the error when the archive can't be read as a ZIP.
template <class Visit>
std::expected<bool, std::string> each_member(int fd, Visit visit) {
  auto a = open_zip(fd);
  if (!a) return std::unexpected(a.error());
  struct archive_entry* e = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a->get(), &e);
    if (rc == ARCHIVE_EOF) return false;
    if (rc < ARCHIVE_WARN) return std::unexpected(cant_open(a->get()));
    const char* name = archive_entry_pathname(e);
    if (name && visit(std::string_view(name), a->get(), e)) return true;
  }
}

}  // namespace

std::expected<std::string, std::string> eip_raw(const std::filesystem::path& path) {
  auto opened = open_read(path);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_text(errno));
  const std::uint64_t budget = member_budget(static_cast<std::uint64_t>(st.st_size));

  // First pass: the members' names in order, and the manifest's text.
  std::vector<std::string> names;
  std::optional<std::string> manifest;
  auto listed = each_member(fd.get(), [&](std::string_view name, struct archive* a, struct archive_entry* e) {
    names.emplace_back(name);
    if (name == "manifest.xml" && !manifest) {
      auto text = read_member(a, e, budget);
      if (text && quenwick_base::is_utf8(*text)) manifest = std::move(*text);
    }
    return false;
  });
  if (!listed) return std::unexpected(listed.error());

  std::optional<std::string> chosen;
  if (manifest) {
    auto candidate = manifest_raw_path(*manifest);
    if (candidate && std::find(names.begin(), names.end(), *candidate) != names.end()) chosen = candidate;
  }
  if (!chosen) {
    auto it = std::find_if(names.begin(), names.end(),
                           [](const std::string& n) { return n.find('/') == std::string::npos && !ends_with_xml(n); });
    if (it != names.end()) chosen = *it;
  }
  if (!chosen) return std::unexpected(std::string("This EIP holds no raw file."));

  // Second pass: the chosen member's bytes.
  std::expected<std::string, std::string> bytes = std::unexpected(fmt::format("{} is no longer in this EIP.", *chosen));
  auto found = each_member(fd.get(), [&](std::string_view name, struct archive* a, struct archive_entry* e) {
    if (name != *chosen) return false;
    bytes = read_member(a, e, budget);
    return true;
  });
  if (!found) return std::unexpected(found.error());
  return bytes;
}

std::expected<RawBytes, std::string> load(const std::filesystem::path& path) {
  RawBytes out;
  if (ext_of(path) == "eip") {
    auto member = eip_raw(path);
    if (!member) return std::unexpected(member.error());
    out.bytes = std::move(*member);
  } else {
    auto opened = open_read(path);
    if (!opened) return std::unexpected(opened.error());
    Fd fd(*opened);
    auto bytes = read_whole(fd.get());
    if (!bytes) return std::unexpected(bytes.error());
    out.bytes = std::move(*bytes);
  }
  if (phase_one::is_unfinished(out.bytes)) {
    if (auto d = phase_one::directory(out.bytes)) {
      // The directory was found at the end, so d - 8 fits in the 32 bits of the pointer.
      const auto pointer = static_cast<std::uint32_t>(*d - 8);
      for (int i = 0; i < 4; ++i) out.bytes[16 + i] = static_cast<char>((pointer >> (8 * i)) & 0xFF);
      out.patched = true;
    }
  }
  return out;
}

}  // namespace quenwick_rawdecode
