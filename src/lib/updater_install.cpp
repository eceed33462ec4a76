// The updater's install: unpacking a checked archive beside the install folder and swapping it
// in, and where this program's install folder is.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "lib/updater.hpp"
#include "lib/updater_internal.hpp"
#include "lib/updater_settings.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"

namespace quenwick_lib::updater {

namespace fs = std::filesystem;
using detail::kMarker;
using detail::kProgramInRoot;
using quenwick_base::trim;
using quenwick_base::os_error;

namespace {

// The install marker holds a version on its first line; anything this long is not one.
constexpr std::uint64_t kMarkerLimit = 1ull << 20;

// The first line of a small text file, trimmed; empty when it can't be read.
std::string first_line_of_file(const fs::path& file) {
  // An unreadable or oversized marker gives an empty string, which install_archive refuses because
  // it can't equal a valid version.
  auto text = quenwick_base::read_file(file, {.limit = kMarkerLimit});
  if (!text) return {};
  std::string_view all(*text);
  return std::string(trim(all.substr(0, all.find('\n'))));
}

// Unpacks every entry under `into` (a canonical path: libarchive refuses to write through any
// symbolic link on the way), refusing absolute paths, ".." and links leading out.
Status unpack(const fs::path& archive_path, const fs::path& into) {
  // The deleters free both handles on every return. Freeing the writer also closes it, which is
  // when libarchive applies the folder times and modes it had put off.
  std::unique_ptr<archive, int (*)(archive*)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, int (*)(archive*)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(fmt::format("The update isn't a readable archive: {}", archive_error_string(in.get())));
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(fmt::format("The update's archive is damaged: {}", archive_error_string(in.get())));
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Normalizing first brings hidden climbs to the front: "a/../../x" becomes "../x" and is
    // refused, while "./bin/quenwick" becomes "bin/quenwick" and passes. Checking the first
    // component is therefore enough.
    fs::path rel = fs::path(name).lexically_normal();
    if (name.empty() || rel.is_absolute() || rel.empty() || *rel.begin() == "..")
      return std::unexpected(fmt::format("The update's archive holds a path outside its folder: {}", name));
    // An entry for the archive's own top folder ("./") normalizes to "."; that folder was already
    // made by install_archive.
    if (rel == ".") continue;
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return std::unexpected(fmt::format("The update's archive holds something that isn't a file or folder: {}", name));
    const std::string target = (into / rel).string();
    archive_entry_set_pathname(entry, target.c_str());
    // A hard link names its target relative to the archive's top, so it gets the same check and
    // the same prefix as the path; left as it is, it would be looked up from the working
    // directory.
    if (const char* hard = archive_entry_hardlink(entry)) {
      fs::path h = fs::path(hard).lexically_normal();
      if (h.is_absolute() || h.empty() || *h.begin() == "..")
        return std::unexpected(fmt::format("The update's archive holds a link outside its folder: {}", name));
      archive_entry_set_hardlink(entry, (into / h).string().c_str());
    }
    // Even a libarchive warning ends the unpacking, since a tree with something missing must not
    // reach the swap.
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::unexpected(fmt::format("Couldn't unpack {}: {}", name, archive_error_string(out.get())));
    const void* block;
    size_t size;
    la_int64_t offset;
    // Each block carries its own offset, so sparse files keep their holes. The loop ends normally
    // with ARCHIVE_EOF, the end of this entry and not of the archive.
    while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return std::unexpected(fmt::format("Couldn't unpack {}: {}", name, archive_error_string(out.get())));
    }
    if (rc != ARCHIVE_EOF) return std::unexpected(fmt::format("The update's archive is damaged: {}", archive_error_string(in.get())));
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::unexpected(fmt::format("Couldn't unpack {}: {}", name, archive_error_string(out.get())));
  }
  return {};
}

// Swaps the new folder in: one exchange when the file system offers it, else two renames
// with the old folder put back if the second fails.
Status swap_in(const fs::path& staged, const fs::path& root, const fs::path& previous) {
  std::error_code ec;
  // A rename can't replace a folder that still has files in it, so the version kept from the last
  // update has to go first.
  fs::remove_all(previous, ec);
  // After the exchange `staged` names the old install folder, not the new one. The update is then
  // in place, so failing to keep the old folder only deletes it and still counts as success.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) {
    if (::rename(staged.c_str(), previous.c_str()) != 0) fs::remove_all(staged, ec);
    return {};
  }
  const int err = errno;
  // Only these two errors mean that the exchange isn't offered here; any other, such as missing
  // permission, would hit the plain renames too.
  if (err != EINVAL && err != ENOSYS) return std::unexpected(fmt::format("Couldn't put the update in place: {}", os_error(err)));
  if (::rename(root.c_str(), previous.c_str()) != 0)
    return std::unexpected(fmt::format("Couldn't put the update in place: {}", os_error(errno)));
  if (::rename(staged.c_str(), root.c_str()) != 0) {
    // Saved before the old folder is moved back, because that rename may overwrite errno.
    const int e2 = errno;
    ::rename(previous.c_str(), root.c_str());
    return std::unexpected(fmt::format("Couldn't put the update in place: {}", os_error(e2)));
  }
  return {};
}

}  // namespace

// ---- settings and installation

std::optional<fs::path> install_root_of(const fs::path& program) {
  std::error_code ec;
  // Resolving links matters twice: /proc/self/exe is itself a link, and a link to the program
  // elsewhere must still lead to the real folder.
  fs::path real = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  if (real.parent_path().filename() != "bin") return std::nullopt;
  fs::path root = real.parent_path().parent_path();
  // A program at /bin/quenwick would give "/" as its root, which has no folder beside it to stage
  // an update in.
  if (root.empty() || root == root.root_path()) return std::nullopt;
  if (!fs::is_regular_file(root / kMarker, ec)) return std::nullopt;
  return root;
}

Settings built_in_settings() {
  Settings s;
  s.endpoint = std::string(settings::endpoint);
  s.public_key = std::string(settings::public_key);
  s.running_version = std::string(settings::running_version);
  // Stays empty without a marker, which is how a system package or a build tree is recognized
  // later.
  if (auto root = install_root_of("/proc/self/exe")) s.install_root = *root;
  if constexpr (settings::test_hooks) {
    if (const char* e = std::getenv("QUENWICK_TEST_UPDATE_ENDPOINT")) s.endpoint = e;
    if (const char* k = std::getenv("QUENWICK_TEST_UPDATE_PUBLIC_KEY")) s.public_key = k;
    if (const char* r = std::getenv("QUENWICK_TEST_INSTALL_ROOT")) s.install_root = r;
    s.loopback_http = true;
  }
  return s;
}

// Works in a fixed order: compare versions, unpack beside the root, check the result, swap. The
// root is untouched until swap_in, so every earlier refusal leaves the running install as it was.
Status install_archive(const fs::path& archive, const fs::path& root, std::string_view version, std::string_view running_version) {
  if (!is_newer(version, running_version))
    return std::unexpected(fmt::format("Quenwick {} isn't newer than the running {}; nothing was installed", version, running_version));
  const fs::path parent = root.parent_path();
  const std::string name = root.filename().string();
  // Staging in the same parent folder keeps both names on one file system, which rename needs. The
  // process id keeps two processes from sharing a folder.
  const fs::path staged = parent / fmt::format(".{}.update-{}", name, ::getpid());
  const fs::path previous = parent / fmt::format(".{}.previous", name);
  std::error_code ec;
  fs::remove_all(staged, ec);
  if (::mkdir(staged.c_str(), 0755) != 0) return std::unexpected(fmt::format("Couldn't make a folder for the update beside {}: {}", root.string(), os_error(errno)));
  // Every failure once the folder exists goes through here, so no half-unpacked update stays
  // behind.
  auto fail = [&](std::string why) -> Status {
    fs::remove_all(staged, ec);
    return std::unexpected(std::move(why));
  };
  const fs::path real_staged = fs::canonical(staged, ec);
  if (ec) return fail(fmt::format("Couldn't make a folder for the update beside {}: {}", root.string(), ec.message()));
  if (auto s = unpack(archive, real_staged); !s) return fail(s.error());
  if (!fs::is_regular_file(staged / kMarker, ec) || !fs::is_regular_file(staged / kProgramInRoot, ec))
    return fail("The update's archive isn't a Quenwick install folder; nothing was installed");
  // The signed archive names its own version: a manifest can't pass off an older build as new.
  const std::string inside = first_line_of_file(staged / kMarker);
  // The texts must match exactly, which carries the first version check over to the archive:
  // running 0.9.3, a manifest saying 1.0.0 with a marker saying 0.9.1 passes is_newer but stops
  // here.
  if (inside != version) return fail(fmt::format("The update's archive holds version {}, not {}; nothing was installed", inside, version));
  if (::access((staged / kProgramInRoot).c_str(), X_OK) != 0) return fail("The update's program isn't executable; nothing was installed");
  // Whenever swap_in fails, `staged` still names the new folder, so the cleanup in `fail` doesn't
  // delete the old install.
  if (auto s = swap_in(staged, root, previous); !s) return fail(s.error());
  return {};
}

}  // namespace quenwick_lib::updater
