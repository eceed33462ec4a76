// The page's files, embedded in the program at build time and compressed with brotli. The
// table itself is generated (embed_page.cpp); this is how the hosts look a file up and
// unpack it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quenwick_lib::shell {

struct PageAsset {
  std::string_view path;  // "index.html", "assets/index-1a2b.js"
  std::string_view mime;
  const unsigned char* brotli;  // the compressed bytes
  std::size_t brotli_size;
  std::size_t size;  // the size unpacked
};

// Every embedded file, sorted by path. Defined by the generated source.
std::span<const PageAsset> page_assets();

// The file that a request path names: "/" and "" are "index.html"; a query or fragment is
// ignored. Nothing for a path that is not embedded.
const PageAsset* find_page_asset(std::string_view url_path);

// The unpacked bytes of a file, or the decoder's complaint.
std::expected<std::string, std::string> unpack(const PageAsset& asset);

}  // namespace quenwick_lib::shell
