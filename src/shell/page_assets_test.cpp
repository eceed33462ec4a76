/*
 * Checks the embedded page table as built into the program, from path lookup to unpacking, and the
 * choice of media type by extension.
 */
#include "shell/page_assets.hpp"

#include <gtest/gtest.h>

#include "shell/mime.hpp"

namespace quenwick_lib::shell {
namespace {

TEST(PageAssets, TheEntryIsEmbeddedAndUnpacks) {
  for (const char* path : {"/", "", "/index.html", "index.html?window=main", "/index.html#x"}) {
    const PageAsset* entry = find_page_asset(path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_EQ(entry->path, "index.html");
    EXPECT_EQ(entry->mime, "text/html; charset=utf-8");
  }
  auto html = unpack(*find_page_asset("/"));
  ASSERT_TRUE(html) << html.error();
  EXPECT_NE(html->find("Quenwick"), std::string::npos);
  // Dot segments are not resolved: only the leading slash goes, and "../index.html" matches no
  // entry.
  EXPECT_EQ(find_page_asset("/../index.html"), nullptr);
  EXPECT_EQ(find_page_asset("/missing.js"), nullptr);
}

TEST(PageAssets, EveryFileUnpacksToItsSize) {
  for (const auto& a : page_assets()) {
    auto bytes = unpack(a);
    // A wrong recorded size already fails here, because unpack compares it with the decoder's
    // count.
    ASSERT_TRUE(bytes) << a.path;
    EXPECT_EQ(bytes->size(), a.size);
  }
}

TEST(MimeTypes, ByExtensionInAnyCase) {
  EXPECT_EQ(mime_type("a/b/index-1.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type("/x/IMG_1.JPG"), "image/jpeg");
  EXPECT_EQ(mime_type("/x/track.gpx"), "application/gpx+xml");
  EXPECT_EQ(mime_type("/x/noext"), "application/octet-stream");
  // The dot belongs to the folder, so it must not count as an extension.
  EXPECT_EQ(mime_type("/x.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace quenwick_lib::shell
