/*
 * Checks how URLs become kept GPX paths, first through the plain functions and then through an
 * app, whose event sink and list of opened files are compared.
 */
#include "lib/opened_files.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

TEST(OpenedFiles, UrlToPath) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/a/t.gpx", "/home/a/t.gpx"},
      {"file://localhost/Users/a/t.gpx", "/Users/a/t.gpx"},
      {"file:///home/a/my%20track.GPX", "/home/a/my track.GPX"},
      {"file://server/share/t.gpx", {}},
      {"https://localhost/t.gpx", {}},
      {"file:///a/%ff.gpx", "/a/\xEF\xBF\xBD.gpx"},
      {"file:///a/b.gpx?x=1#y", "/a/b.gpx"},
      {"not a url", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_path(c.url), c.path) << c.url;
  // The order is kept; notes.txt falls out by its extension and c.gpx by its host.
  EXPECT_EQ(gpx_paths({"file:///a/track.GPX", "file:///a/notes.txt", "file:///b/x.Gpx", "file://other/c.gpx"}),
            (std::vector<std::string>{"/a/track.GPX", "/b/x.Gpx"}));
}

TEST(OpenedFiles, OneEventPerBatchAndTakeEmpties) {
  testing::TempHome home;
  App app;
  std::vector<Json> events;
  app.set_event_sink([&](const std::string& name, const Json& payload, const std::string& target) {
    EXPECT_EQ(name, "open-files");
    EXPECT_TRUE(target.empty());
    events.push_back(payload);
  });
  // A batch without a GPX file sends no event at all, not one with an empty list.
  app.open_documents({"file:///notes.txt"});
  EXPECT_TRUE(events.empty());
  app.open_documents({"file:///a.gpx", "file:///b.GPX"});
  app.open_documents({"file:///a.gpx"});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], Json::array({"/a.gpx", "/b.GPX"}));
  // The list gathers the paths of both batches in order, and a file opened twice is in it twice.
  EXPECT_EQ(app.opened_files().take(), (std::vector<std::string>{"/a.gpx", "/b.GPX", "/a.gpx"}));
  EXPECT_TRUE(app.opened_files().take().empty());
}

}  // namespace
}  // namespace quenwick_lib
