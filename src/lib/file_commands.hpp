// The page's guarded access to local files: reading a file as Base64 or as text, writing a
// text file atomically, testing that a path exists and showing a file in the file manager.
// Text commands accept only the file types of their lists; nothing here follows a path that
// is not absolute, and a write never leaves a half-written file.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "lib/commands.hpp"
#include "platform/desktop.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/result.hpp"

namespace quenwick_lib {

using quenwick_base::Status;

// The file types (lower-case extensions) that `read_text_file`, `write_text_file` and the
// report commands accept.
inline constexpr std::string_view kReadTextTypes[] = {"gpx", "json", "xml",    "txt",          "kml",      "geojson",
                                                      "csv", "ale",  "tsv",    "qzpack",       "qzproduction", "qzrequest"};
inline constexpr std::string_view kWriteTextTypes[] = {"csv",  "fcpxml", "ale",    "xml",          "json",
                                                       "txt",  "html",   "qzpack", "qzproduction", "qzrequest"};
inline constexpr std::string_view kReportTypes[] = {"html"};

// `read_file_base64` reads at most 40 MiB; `read_text_file` at most 256 MiB, so that no
// file pushes the program out of memory on its way to the page.
inline constexpr std::uint64_t kBase64Limit = 41'943'040;
inline constexpr std::uint64_t kTextLimit = 268'435'456;

// The extension of the path's last component, lower-cased: the text after its last "."; empty
// for a name without a ".", for a name whose only "." is its first character (".gpx"), and
// for a name that ends in ".".
std::string lower_extension(std::string_view path);

// Passes when the path's lower-cased extension is one of `allowed`; else
// "Quenwick doesn't handle .{} files here." with that extension (nothing when there is none).
Status text_type(std::string_view path, std::span<const std::string_view> allowed);

// Standard Base64 (RFC 4648) with "=" padding, without line breaks: as a text of its own, or
// added to the end of `out`; `base64_size` is its length for that many bytes.
std::string base64(std::string_view bytes);
void append_base64(std::string& out, std::string_view bytes);
constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// A whole file read, following links, of at most `limit` bytes (the limit holds while the file
// is read, so a file that grows or tells no size is refused too). Pipes are read to their end;
// anything else that is not a regular file fails with the system's text. `files` is the file
// access to use.
using ReadFailure = quenwick_base::ReadFailure;
std::expected<std::string, ReadFailure> read_file(const std::string& path, std::uint64_t limit);
std::expected<std::string, ReadFailure> read_file(quenwick_base::Files& files, const std::string& path, std::uint64_t limit);

// The installed desktop, or the text that says there is none.
std::expected<platform::Desktop*, std::string> desktop_of(App& app);

}  // namespace quenwick_lib
