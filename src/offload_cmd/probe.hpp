// The write probe: whether a folder takes a new file, tried with a small file of our own that
// is made exclusively (never through a link or over a file someone left there) and removed
// again. Only the file the probe made is ever removed.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quenwick_lib::offload_cmd {

// Writes `bytes` into "<folder>/<stem>-<pid>" (or "<stem>-<pid>-<n>" when that name is taken),
// syncs nothing and removes it again. The error is the system's text ("Read-only file system
// (os error 30)"). A failed removal is passed over.
std::expected<void, std::string> write_probe(const std::filesystem::path& folder, std::string_view stem,
                                             std::string_view bytes);

// Writes every byte to the open file; the system's text on failure.
std::expected<void, std::string> write_all_to(int fd, std::string_view bytes);

// The one way a short-lived test file is made: `name(n)` gives the name to try (n = 0, then 1,
// 2… while a name is taken); the file is created exclusively, never through a link, handed to
// `use` open for writing, and always removed afterwards, whatever `use` gave.
using ProbeUse = std::function<std::expected<void, std::string>(int fd, const std::filesystem::path& file)>;
std::expected<void, std::string> with_probe_file(const std::filesystem::path& folder,
                                                 const std::function<std::string(int n)>& name, const ProbeUse& use);

}  // namespace quenwick_lib::offload_cmd
