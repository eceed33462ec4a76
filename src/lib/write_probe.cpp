/*
 * Tries whether a folder takes a new file by making one and deleting it. `create` walks through
 * candidate names until one is free, and the ProbeFile it returns owns that file until its
 * destructor removes it.
 */
#include "lib/write_probe.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace quenwick_lib {

namespace io = quenwick_offload::io;

namespace {
// The plain name plus 999 numbered ones.
constexpr int kNames = 1000;
}

io::Result<ProbeFile> ProbeFile::create(io::Io& io, const std::filesystem::path& folder, std::string_view stem,
                                        std::string_view suffix) {
  for (int n = 0; n < kNames; ++n) {
    const std::string name = n == 0 ? fmt::format("{}-{}{}", stem, ::getpid(), suffix)
                                    : fmt::format("{}-{}-{}{}", stem, ::getpid(), n, suffix);
    const std::filesystem::path path = folder / name;
    auto file = io.create_new(path);
    if (file) return ProbeFile(io, path, std::move(*file));
    // A name already taken (another run's probe, or something planted there) is left alone.
    if (file.error().kind != io::ErrorKind::already_exists) return std::unexpected(file.error());
  }
  return std::unexpected(io::Error::from_errno(EEXIST));
}

ProbeFile::ProbeFile(io::Io& io, std::filesystem::path path, std::unique_ptr<io::WriteFile> file)
    : io_(&io), path_(std::move(path)), file_(std::move(file)) {}

// A null io_ marks the moved-from probe, whose destructor then leaves the file to its new owner.
ProbeFile::ProbeFile(ProbeFile&& other) noexcept
    : io_(std::exchange(other.io_, nullptr)), path_(std::move(other.path_)), file_(std::move(other.file_)) {}

ProbeFile::~ProbeFile() {
  // Closes the file before it is removed.
  file_.reset();
  if (io_ != nullptr) (void)io_->remove_file(path_);
}

io::Status write_probe(io::Io& io, const std::filesystem::path& folder, std::string_view stem, std::string_view bytes) {
  auto probe = ProbeFile::create(io, folder, stem);
  if (!probe) return std::unexpected(probe.error());
  // The status is formed before `probe` is destroyed. Empty `bytes` still test creation.
  return probe->file()->write_all(io::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quenwick_lib
