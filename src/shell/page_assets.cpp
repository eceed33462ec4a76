/*
 * Looks up embedded page files by request path and unpacks their brotli bytes into a string.
 */
#include "shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace quenwick_lib::shell {

const PageAsset* find_page_asset(std::string_view url_path) {
  // Without a query or fragment the search gives npos, and substr then keeps the whole path.
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  while (url_path.starts_with('/')) url_path.remove_prefix(1);
  if (url_path.empty()) url_path = "index.html";
  auto assets = page_assets();
  // The binary search relies on the table being sorted by path; it may stop at the next greater
  // entry, hence the equality check.
  auto it = std::lower_bound(assets.begin(), assets.end(), url_path,
                             [](const PageAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != url_path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> unpack(const PageAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  // out_size goes in as the buffer's capacity and comes back as the bytes written, so a short
  // result is caught too.
  auto result = BrotliDecoderDecompress(asset.brotli_size, asset.brotli, &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size)
    return std::unexpected("the embedded page file " + std::string(asset.path) + " is damaged");
  return out;
}

}  // namespace quenwick_lib::shell
