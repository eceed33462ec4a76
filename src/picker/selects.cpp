#include "picker/selects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "quenwick_base/files.hpp"
#include "quenwick_base/os_error.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_lib::picker {

namespace fs = std::filesystem;

namespace {

// Copies the whole of `from` into `to`: in the kernel where it can (a clone on file systems
// that share blocks), else through a buffer. The first failure is the answer.
bool copy_contents(int from, int to) {
  bool kernel = true;
  for (;;) {
    if (kernel) {
      const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      // Across file systems on older kernels, or where the file systems can't: the buffer.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
      kernel = false;
    }
    std::array<char, 1 << 16> buffer;
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!quenwick_base::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
  }
}

// A new file at the first free name of `base` in `dest` ("{base}.jpg", "{base} 2.jpg"…), its
// path in `target`. Something at a name, a link even, takes it; any other failure is the answer.
quenwick_base::SystemResult<quenwick_base::Fd> create_free(const fs::path& dest, const std::string& base, fs::path& target) {
  for (std::uint64_t counter = 1;; ++counter) {
    target = dest / (counter == 1 ? base + ".jpg" : fmt::format("{} {}.jpg", base, counter));
    auto made = quenwick_base::create_new(target, 0666);
    if (made || made.error().code != EEXIST) return made;
  }
}

}  // namespace

std::string select_base(std::string_view name) {
  const fs::path p{std::string(name)};
  std::string base = quenwick_base::lossy_utf8(p.stem().string());
  if (base.empty()) base = quenwick_base::lossy_utf8(name);
  std::erase_if(base, [](char c) { return c == '\0' || c == '/' || c == ':'; });
  return base;
}

quenwick_base::Result<std::uint32_t> copy_selects(const std::vector<SelectItem>& items, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(quenwick_base::os_error(ec.value()));

  std::uint32_t copied = 0;
  for (const auto& item : items) {
    auto source = quenwick_base::open_regular(item.source, true);
    if (!source) continue;
    fs::path target;
    auto out = create_free(dest, select_base(item.name), target);
    if (!out) continue;
    // A copy cut short (a full disk, a file too large) would pass for a select: it goes.
    if (!copy_contents(source->fd.get(), out->get()) || !out->close()) {
      ::unlink(target.c_str());
      continue;
    }
    ++copied;
  }
  return copied;
}

}  // namespace quenwick_lib::picker
