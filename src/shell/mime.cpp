/*
 * Turns a file name into a media type: the name is cut to its last path component, the text after
 * its last dot is lower-cased, and a fixed table is scanned for it. A name without a dot and an
 * extension not in the table both end as application/octet-stream.
 */
#include "shell/mime.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "quenwick_base/ascii.hpp"

namespace quenwick_lib::shell {

std::string_view mime_type(std::string_view file_name) {
  // Keys must be in lower case, since the extension is lowered before it is compared. The views
  // returned point at string literals, so they outlive the call.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},  {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},    {"json", "application/json"},
      {"map", "application/json"},           {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},    {"xml", "application/xml"},
      {"gpx", "application/gpx+xml"},        {"svg", "image/svg+xml"},
      {"png", "image/png"},                  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                {"gif", "image/gif"},
      {"webp", "image/webp"},                {"avif", "image/avif"},
      {"ico", "image/x-icon"},               {"tif", "image/tiff"},
      {"tiff", "image/tiff"},                {"heic", "image/heic"},
      {"mp4", "video/mp4"},                  {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},            {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},                 {"m4a", "audio/mp4"},
      {"wav", "audio/wav"},                  {"ogg", "audio/ogg"},
      {"flac", "audio/flac"},                {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},          {"woff2", "font/woff2"},
      {"woff", "font/woff"},                 {"ttf", "font/ttf"},
      {"bin", "application/octet-stream"},   {"onnx", "application/octet-stream"},
  };
  // Folders are cut off first, or a dot in one would pass for an extension: "/x.d/noext" becomes
  // "noext", which has none.
  std::size_t slash = file_name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  std::size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Only the last extension counts: "a.min.JS" gives "js". A name ending in a dot gives an empty
  // one, which matches no entry.
  const std::string ext = quenwick_base::ascii_lower(base.substr(dot + 1));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace quenwick_lib::shell
