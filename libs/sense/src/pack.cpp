/*
 * Knows which model files the program needs, where each is downloaded from, and whether a folder
 * already holds them. The file list is the shared starting point: the size total, the quick size
 * check and the full digest check each take a fresh copy of it, and a process-wide override under
 * a mutex can replace it. Separately, one named file can be streamed out of a zip or
 * gzip-compressed tar into a path, with a cap on its size. Failures come back as error text, an
 * empty optional or false.
 */
#include "quenwick_sense/pack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "pack_settings.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/fd.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"

namespace quenwick_sense::pack {

namespace {

// A downloaded archive's member is kept by this size at least, as its own size isn't listed.
constexpr std::uint64_t kSmallestMember = 1'000'001;

// An empty base gives an empty address, not a relative path made of the parts alone. A slash is
// added only where the text so far lacks one, so "a/" and "b" give "a/b", as "a" and "b" do.
std::string joined(std::string_view base, std::initializer_list<std::string_view> parts) {
  if (base.empty()) return {};
  std::string out(base);
  for (auto part : parts) {
    if (!out.ends_with('/')) out += '/';
    out += part;
  }
  return out;
}

std::string on_hub(std::string_view file) {
  if (settings::model_hub_account.empty()) return {};
  return joined(settings::model_hub, {settings::model_hub_account, "clip-vit-base-patch32", "resolve", "main", file});
}

std::string in_store(std::string_view file) {
  return joined(settings::media_store, {"media", "opencv", "opencv_zoo", "main", file});
}

// The mutex and the list it guards are function-local statics, so each is built on first use, even
// when that use comes from another file's static initialisation.
std::mutex& override_mu() {
  static std::mutex mu;
  return mu;
}
std::optional<std::vector<PackFile>>& override_list() {
  static std::optional<std::vector<PackFile>> list;
  return list;
}

constexpr std::size_t kHashPiece = 1 << 20;
constexpr std::size_t kTarBuffer = 32 * 1024;

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

std::string archive_text(archive* a) {
  // libarchive returns null when it has recorded no error, and a std::string can't be built from
  // null.
  const char* e = archive_error_string(a);
  return e ? e : "the archive couldn't be read";
}

// Copies the current entry into `out`, at most `limit` bytes.
quenwick_base::Status copy_entry(archive* a, const std::string& member, const std::filesystem::path& out,
                                 std::uint64_t limit) {
  // O_TRUNC drops the bytes of an earlier attempt, and O_NOFOLLOW makes the open fail when the
  // last part of the path is a symbolic link.
  quenwick_base::Fd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return std::unexpected(quenwick_base::os_error(errno));
  std::uint64_t written = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall as they get worse, so a warning or a retry goes on with the loop and
    // only a failed or fatal read ends it.
    if (rc < ARCHIVE_WARN) return std::unexpected(archive_text(a));
    // Sparse entries give offsets; the bytes between are zeros and count towards the limit.
    const auto end = static_cast<std::uint64_t>(offset) + size;
    // Tested before the write, so no byte past the limit reaches the disk. An end equal to the
    // limit still passes: 5000 bytes fit a limit of 5000 and fail one of 4999.
    if (end > limit) return std::unexpected(member + " is larger than expected");
    if (::lseek(fd.get(), offset, SEEK_SET) < 0) return std::unexpected(quenwick_base::os_error(errno));
    if (auto w = quenwick_base::write_all(fd.get(), {static_cast<const char*>(block), size}); !w)
      return std::unexpected(w.error().text);
    written = std::max(written, end);
  }
  // A block of size 0 at a later offset raises `written` without writing anything; this sets the
  // file's length to match, and the added bytes read as zeros.
  if (::ftruncate(fd.get(), static_cast<off_t>(written)) != 0) return std::unexpected(quenwick_base::os_error(errno));
  // Closed by hand because an error reported only at close would be lost in the destructor.
  if (auto c = fd.close(); !c) return std::unexpected(c.error().text);
  return {};
}

// Tar tools often store names as "./name". Here "././onnx/model.onnx" becomes "onnx/model.onnx",
// while a leading "/" stays.
std::string without_dot_slashes(std::string path) {
  std::size_t i = 0;
  while (path.compare(i, 2, "./") == 0) i += 2;
  return path.substr(i);
}

}  // namespace

// Passing nullopt brings the built-in list back; an empty vector is a real override that lists no
// files.
void use_files(std::optional<std::vector<PackFile>> list) {
  std::lock_guard lock(override_mu());
  override_list() = std::move(list);
}

std::vector<PackFile> files() {
  {
    std::lock_guard lock(override_mu());
    // Returned by value while the lock is held, so callers walk their own copy and a later
    // use_files can't change it under them.
    if (override_list()) return *override_list();
  }
  // The empty third field, `member`, marks a download that is itself the wanted file, which makes
  // looks_installed ask for its exact size.
  return {
      {"clip-vision.onnx", on_hub("onnx/vision_model_quantized.onnx"), "", std::string(settings::digests[0]), 89'117'001},
      {"clip-text.onnx", on_hub("onnx/text_model_quantized.onnx"), "", std::string(settings::digests[1]), 64'504'507},
      {"clip-tokenizer.json", on_hub("tokenizer.json"), "", std::string(settings::digests[2]), 2'224'119},
      {"face-find.onnx", in_store("models/face_detection_yunet/face_detection_yunet_2023mar.onnx"), "",
       std::string(settings::digests[3]), 232'589},
      {"face-print.onnx", in_store("models/face_recognition_sface/face_recognition_sface_2021dec.onnx"), "",
       std::string(settings::digests[4]), 38'696'353},
  };
}

std::uint64_t download_bytes() {
  std::uint64_t sum = 0;
  for (const auto& f : files()) sum += f.size;
  return sum;
}

// Reads no contents, so a damaged file of the right size passes; missing() is the slower test that
// notices it.
bool looks_installed(const std::filesystem::path& folder) {
  for (const auto& f : files()) {
    struct stat st {};
    if (::stat((folder / f.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (f.member.empty() ? size != f.size : size < kSmallestMember) return false;
  }
  return true;
}

std::vector<PackFile> missing(const std::filesystem::path& folder) {
  std::vector<PackFile> out;
  for (auto& f : files()) {
    // No digest at all, as for an absent file or a folder, counts the same as a wrong one.
    auto digest = sha256_of(folder / f.name);
    // The move is fine because the loop runs over a copy of the list. The comparison is of text,
    // so the listed digests must be in lower-case hex, as sha256_of writes them.
    if (!digest || *digest != f.sha256) out.push_back(std::move(f));
  }
  return out;
}

std::optional<std::string> sha256_of(const std::filesystem::path& file) {
  auto opened = quenwick_base::open_regular(file, true);
  if (!opened) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> piece(kHashPiece, 0);
  for (;;) {
    const ssize_t n = ::read(opened->fd.get(), piece.data(), piece.size());
    // A signal can interrupt the read before any byte arrives; that is no failure, so the same
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF becomes "af", and the 32 bytes of a SHA-256 become 64
    // characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

quenwick_base::Status extract_member(const std::filesystem::path& archive_path, const std::string& member,
                                     const std::filesystem::path& out, std::uint64_t limit) {
  // A bare file name has no parent folder to create.
  if (out.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  const bool zip = quenwick_base::ascii_lower(archive_path.string()).ends_with(".zip");
  quenwick_base::Fd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(quenwick_base::os_error(errno));
  // Declared after `fd`, so it is destroyed first: the reader is gone before its descriptor
  // closes.
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (zip) {
    // This reader finds its entries through the directory at the zip's end, so it needs a
    // descriptor that can seek; the tar branch reads straight through.
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  const std::size_t block = zip ? 64 * 1024 : kTarBuffer;
  if (archive_read_open_fd(a.get(), fd.get(), block) != ARCHIVE_OK) {
    if (zip) return std::unexpected("the download isn't a readable zip: " + archive_text(a.get()));
    return std::unexpected(archive_text(a.get()));
  }
  // `first` tells a file that never was a zip, which may show only at the first header, from a zip
  // that breaks further on.
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      if (zip && first) return std::unexpected("the download isn't a readable zip: " + archive_text(a.get()));
      return std::unexpected(archive_text(a.get()));
    }
    const char* name = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the stored name can't be converted; the raw name is tried before
    // the entry is skipped.
    if (!name) name = archive_entry_pathname(entry);
    if (!name) continue;
    const std::string path = zip ? std::string(name) : without_dot_slashes(name);
    // The whole path must match, and the first regular file that does is taken, so later
    // duplicates are never reached.
    if (path == member && archive_entry_filetype(entry) == AE_IFREG) return copy_entry(a.get(), member, out, limit);
  }
  return std::unexpected(member + " isn't in the download");
}

}  // namespace quenwick_sense::pack
