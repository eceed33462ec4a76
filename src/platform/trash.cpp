#include "platform/trash.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/folders.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/mounts.hpp"
#include "quenwick_base/os_error.hpp"

namespace quenwick_lib::platform {

namespace fs = std::filesystem;
using quenwick_base::os_error;
using quenwick_base::Result;

namespace {

// Enough for any real collision; a trash holding this many items of one name is broken.
constexpr int kMostNumbers = 10000;

std::unexpected<std::string> failure(int code) { return std::unexpected(os_error(code)); }

// A trash folder that we may use, with the folder its .trashinfo paths are relative to (empty:
// they are absolute, as in the home trash).
struct TrashDir {
  fs::path dir;
  fs::path relative_to;
};

// A folder of ours at `dir`: made (mode 0700) when missing, else it must be a real folder owned
// by this user, never a link someone planted.
quenwick_base::Status own_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("Couldn't make the Trash folder {}: {}", dir.string(), os_error(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(fmt::format("Couldn't make the Trash folder {}: {}", dir.string(), os_error(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(fmt::format("Couldn't make the Trash folder {}: {}", dir.string(), os_error(EPERM)));
  return {};
}

// The device of a folder, or of its nearest existing parent when it isn't there yet.
std::optional<dev_t> device_of(fs::path dir) {
  for (;;) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return st.st_dev;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

Result<TrashDir> trash_for(const fs::path& real_parent, dev_t dev) {
  if (auto home = home_trash(); home && device_of(*home) == dev) {
    std::error_code ec;
    fs::create_directories(home->parent_path(), ec);
    if (auto made = own_folder(*home); !made) return std::unexpected(made.error());
    return TrashDir{*home, {}};
  }
  auto mounts = quenwick_base::read_mount_table();
  if (!mounts) return std::unexpected(mounts.error().text);
  const auto* mount = quenwick_base::mount_of(*mounts, real_parent.string(), quenwick_base::split_dev(dev));
  if (!mount) return std::unexpected(fmt::format("Couldn't find the drive that holds {}", real_parent.string()));
  const fs::path top(mount->mount_point);
  const std::string uid = std::to_string(::geteuid());

  // An administrator's shared trash: a real folder with its sticky bit, holding one per user.
  struct stat shared {};
  if (::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
    if (own_folder(top / ".Trash" / uid)) return TrashDir{top / ".Trash" / uid, top};
  }
  const fs::path own = top / (".Trash-" + uid);
  if (auto made = own_folder(own); !made) return std::unexpected(made.error());
  return TrashDir{own, top};
}

// A path as the Path key holds it: every byte but the unreserved ones and "/" as %XX.
std::string percent_encoded(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_.!~*'()/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The name the item takes in the trash on the n-th try: "IMG_0001.CR3", then "IMG_0001 2.CR3".
std::string numbered(const fs::path& name, int n) {
  if (n == 1) return name.string();
  return fmt::format("{} {}{}", name.stem().string(), n, name.extension().string());
}

}  // namespace

std::optional<fs::path> home_trash() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / "Trash";
}

Result<fs::path> move_to_trash(const fs::path& given) {
  std::string text = given.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  if (text.empty()) return failure(ENOENT);
  fs::path path(text);
  if (path.is_relative()) {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (ec) return failure(ec.value());
    path = here / path;
  }
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || path == path.root_path()) return failure(EINVAL);

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return failure(errno);
  std::error_code ec;
  const fs::path real_parent = fs::canonical(path.parent_path(), ec);
  if (ec) return failure(ec.value());
  auto trash = trash_for(real_parent, st.st_dev);
  if (!trash) return std::unexpected(trash.error());
  for (const char* sub : {"files", "info"})
    if (auto made = own_folder(trash->dir / sub); !made) return std::unexpected(made.error());

  const fs::path original = real_parent / name;
  const std::string recorded =
      trash->relative_to.empty() ? original.string() : original.lexically_relative(trash->relative_to).string();
  const std::string info_text =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percent_encoded(recorded), deletion_date());

  for (int n = 1; n <= kMostNumbers; ++n) {
    const std::string taken = numbered(name, n);
    const fs::path info = trash->dir / "info" / (taken + ".trashinfo");
    // The .trashinfo first and exclusively: whoever creates it owns the name.
    auto created = quenwick_base::create_new(info, 0600);
    if (!created) {
      if (created.error().code == EEXIST) continue;
      return std::unexpected(created.error().text);
    }
    auto written = quenwick_base::write_all(created->get(), info_text);
    if (written) {
      if (auto closed = created->close(); !closed) written = std::unexpected(closed.error());
    }
    if (!written) {
      ::unlink(info.c_str());
      return std::unexpected(written.error().text);
    }
    const fs::path to = trash->dir / "files" / taken;
    auto moved = quenwick_base::move_noreplace(path, to);
    if (moved) return to;
    ::unlink(info.c_str());
    // An item left in files/ without its .trashinfo still holds the name: take the next.
    if (moved.error().code != EEXIST) return std::unexpected(moved.error().text);
  }
  return failure(EEXIST);
}

bool is_in_trash(const fs::path& item) {
  if (!item.is_absolute() || item != item.lexically_normal() || !item.has_filename()) return false;
  const fs::path files = item.parent_path();
  if (files.filename() != "files") return false;
  const fs::path trash = files.parent_path();
  const std::string uid = std::to_string(::geteuid());
  if (auto home = home_trash(); home && trash == home->lexically_normal()) return true;
  if (trash.filename() == ".Trash-" + uid) return true;
  return trash.filename() == uid && trash.parent_path().filename() == ".Trash";
}

void forget_trash_info(const fs::path& item) {
  if (!is_in_trash(item)) return;
  const fs::path info = item.parent_path().parent_path() / "info" / (item.filename().string() + ".trashinfo");
  ::unlink(info.c_str());
}

}  // namespace quenwick_lib::platform
