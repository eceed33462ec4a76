/*
 * Answers the page's requests to read, write, test and show local files. Each handler first checks
 * that the path is absolute, and the text commands also check its type, before anything touches
 * the disk. The slow part then runs through the runtime's blocking(), in a function that refers to
 * the handler's own arguments and so has to finish before the handler returns. Failures travel
 * back as text meant for the user; success is a JSON value, null when there's nothing to tell.
 */
#include "lib/file_commands.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/command_args.hpp"
#include "lib/paths.hpp"
#include "lib/settings_files.hpp"
#include "lib/utf8.hpp"
#include "lib/feature_commands.hpp"
#include "platform/folders.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace {

struct WriteTextArgs {
  std::string path;
  std::string contents;
};
QW_RECORD(WriteTextArgs, path, contents)

std::string couldnt_read(const std::string& path, const std::string& error) {
  return fmt::format("Couldn't read {}: {}", path, error);
}

}  // namespace

// Works on views of the path and copies only the result: "/a/Clip.tar.GZ/" loses its last slash,
// leaves the name "Clip.tar.GZ" and gives "gz".
std::string lower_extension(std::string_view path) {
  // The last component, ignoring slashes at the end.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The path "/" keeps its single slash above and so ends up here with an empty name.
  if (name.empty() || name == "." || name == "..") return {};
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return platform::lower_case(name.substr(dot + 1));
}

// The comparison is exact, so the entries of `allowed` have to be in lower case. Only the name is
// judged; the file needn't exist.
Status text_type(std::string_view path, std::span<const std::string_view> allowed) {
  std::string ext = lower_extension(path);
  for (auto a : allowed)
    if (ext == a) return {};
  return std::unexpected(fmt::format("Quenwick doesn't handle .{} files here.", ext));
}

std::string base64(std::string_view bytes) {
  std::string out;
  out.reserve(base64_size(bytes.size()));
  append_base64(out, bytes);
  return out;
}

// `bytes` must not point into `out`, because the resize can move the text it would be reading.
void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t from = out.size();
  // The final length is known beforehand, so the loop writes through a plain pointer; base64_size
  // has to match exactly what is written below.
  out.resize(from + base64_size(bytes.size()));
  char* o = out.data() + from;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    // Three bytes form one 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5 and 46, or "TWFu". The top index needs no mask, as nothing lies above bit
    // 23.
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  // One or two bytes are left. The second is read only when it exists, and its absence counts as
  // zero bits: "Ma" gives "TWE=" and "M" gives "TQ==".
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t v = std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

std::expected<std::string, ReadFailure> read_file(quenwick_base::Files& files, const std::string& path, std::uint64_t limit) {
  // Regular files only, opened without blocking: a FIFO or device named like a text or
  // picture file is answered at once instead of holding the request for ever.
  return files.read_file(path, {.limit = limit, .follow_links = true, .regular_only = true});
}

std::expected<std::string, ReadFailure> read_file(const std::string& path, std::uint64_t limit) {
  return read_file(quenwick_base::real_files(), path, limit);
}

// Turns a missing desktop into an error, so the pointer in a successful result is never null.
std::expected<platform::Desktop*, std::string> desktop_of(App& app) {
  if (platform::Desktop* d = app.desktop()) return d;
  return std::unexpected(std::string("No desktop is connected, so nothing can be opened or shown from here."));
}

void register_file_commands(CommandTable& t) {
  t.add<PathArgs>("read_file_base64", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto bytes = read_file(ctx.app.files(), a.path, kBase64Limit);
      // Has to come before the general failure below, which would otherwise answer with the plain
      // read error.
      if (!bytes && bytes.error().too_big)
        return std::unexpected(std::string(
            "That file is over 40 MB: attach a smaller copy (crews download packs on phone signal)."));
      if (!bytes) return std::unexpected(couldnt_read(a.path, bytes.error().text));
      // The text is a third longer than the file: at the limit, 41943040 bytes become 55924056
      // characters.
      return Json(base64(*bytes));
    });
  });

  t.add<PathArgs>("read_text_file", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    if (auto ok = text_type(a.path, kReadTextTypes); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      auto bytes = read_file(ctx.app.files(), a.path, kTextLimit);
      if (!bytes && bytes.error().too_big)
        return std::unexpected(couldnt_read(a.path, "the file is over 256 MB, more than Quenwick reads as text"));
      if (!bytes) return std::unexpected(couldnt_read(a.path, bytes.error().text));
      // The contents go out as a JSON string, which has to be valid Unicode, so other encodings
      // are refused and not converted.
      if (!valid_utf8(*bytes)) return std::unexpected(couldnt_read(a.path, "stream did not contain valid UTF-8"));
      // Moved, since a copy could double up to 256 MiB in memory.
      return Json(std::move(*bytes));
    });
  });

  t.add<WriteTextArgs>("write_text_file", [](WriteTextArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    // Writing has its own list: "gpx" can be read but not written, and "html" written but not
    // read.
    if (auto ok = text_type(a.path, kWriteTextTypes); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      if (auto ok = write_atomic(ctx.app.files(), a.path, a.contents); !ok) return std::unexpected(ok.error());
      return Json(nullptr);
    });
  });

  t.add<PathArgs>("file_exists", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      struct stat st {};
      // stat follows links, so a link to nothing counts as absent, and so does a path that can't
      // be looked up for lack of permission. Folders count as existing.
      return Json(::stat(a.path.c_str(), &st) == 0);
    });
  });

  t.add<PathArgs>("reveal_in_finder", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    // Checked before the blocking part, so without a desktop the answer comes at once.
    auto desktop = desktop_of(ctx.app);
    if (!desktop) return std::unexpected(desktop.error());
    // Asking the file manager waits for its answer on the bus: not on the task pool.
    return ctx.app.runtime().blocking([&]() -> CommandResult {
      if (auto ok = (*desktop)->reveal(a.path); !ok) return std::unexpected(ok.error());
      return Json(nullptr);
    });
  });
}

}  // namespace quenwick_lib
