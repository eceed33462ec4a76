#include "temp_dir.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/private_bus_testing.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

namespace quenwick_lib::platform {
namespace {

using testing::PrivateBus;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using TempFolder = quenwick_base::testing::TempDir;

// A file manager that only records what it is asked to show.
class FileManagerStandIn {
 public:
  // The registration callback uses `node_`, and calls may be recorded as soon as the service runs,
  // so the other members have to be built first. Members are built in the order they are declared,
  // which puts `service_` last here too.
  explicit FileManagerStandIn(const std::string& address)
      : node_(g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
            "<arg type='s' name='StartupId' direction='in'/></method>"
            "<method name='ShowFolders'><arg type='as' name='URIs' direction='in'/>"
            "<arg type='s' name='StartupId' direction='in'/></method>"
            "</interface></node>",
            nullptr)),
        service_(address, "org.freedesktop.FileManager1", [this](GDBusConnection* connection) {
          static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
          // interfaces[0] is the one interface in the XML above, and `this` comes back as
          // `self_ptr` in on_call.
          g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node_->interfaces[0], &vtable,
                                            this, nullptr, nullptr);
        }) {}
  ~FileManagerStandIn() = default;
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }
  std::string startup_id() {
    std::lock_guard lock(mu_);
    return startup_id_;
  }

 private:
  // Answers both methods, but records the URIs and startup id of ShowItems alone; a ShowFolders
  // call gets its reply and leaves no trace in shown().
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FileManagerStandIn*>(self_ptr);
    if (g_strcmp0(method, "ShowItems") == 0) {
      gchar** uris = nullptr;
      const gchar* startup = nullptr;
      // "^as" allocates a new string array, which g_strfreev releases below, while "&s" only
      // borrows the text from `params`, so the startup id is copied into a std::string before the
      // call ends.
      g_variant_get(params, "(^as&s)", &uris, &startup);
      std::lock_guard lock(self->mu_);
      for (gchar** u = uris; *u; ++u) self->shown_.emplace_back(*u);
      self->startup_id_ = startup;
      g_strfreev(uris);
    }
    // The reply goes out after the recording, so a caller that waited for it finds its URIs in
    // shown(). Without a reply the caller would wait until its call timed out.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  struct NodeUnref {
    void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
  };
  std::unique_ptr<GDBusNodeInfo, NodeUnref> node_;
  std::mutex mu_;
  std::vector<std::string> shown_;
  // Tells "ShowItems was not called" apart from a call with an empty startup id, which is what the
  // first test expects.
  std::string startup_id_ = "(none)";
  testing::BusService service_;  // last, so it stops serving before the members above go
};

struct Opened {
  std::mutex mu;
  std::vector<std::string> uris;
  // The returned function holds a pointer to this object, so the Opened must outlive each desktop
  // it is given to; the tests declare it first for that reason.
  std::function<Status(const std::string&)> opener() {
    return [this](const std::string& uri) -> Status {
      std::lock_guard lock(mu);
      uris.push_back(uri);
      return {};
    };
  }
};

TEST(Reveal, AsksTheFileManagerOnTheBusToShowTheItem) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  FileManagerStandIn file_manager(bus.address());
  Opened opened;
  LinuxDesktop desktop({bus.address(), opened.opener()});

  auto shown = desktop.reveal("/media/ann/A001 CARD/clip #1.mov");
  ASSERT_TRUE(shown) << shown.error();
  // The space becomes %20 and the # becomes %23, while the slashes between folders stay as they
  // are.
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file:///media/ann/A001%20CARD/clip%20%231.mov"});
  EXPECT_EQ(file_manager.startup_id(), "");
  // The opener is the fallback, so it must stay unused once the file manager has answered.
  EXPECT_TRUE(opened.uris.empty());
}

TEST(Reveal, WithoutAFileManagerTheFolderIsOpened) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  Opened opened;
  LinuxDesktop on_bus({bus.address(), opened.opener()});
  // The bus runs, but nobody owns the file manager's name on it.
  ASSERT_TRUE(on_bus.reveal("/media/ann/A001 CARD/clip.mov"));
  // No session bus at all: the same.
  LinuxDesktop no_bus({"unix:path=/nonexistent/quenwick-test-bus", opened.opener()});
  ASSERT_TRUE(no_bus.reveal("/srv/Reports/report.html"));
  // Both desktops share one recorder, so the list shows the two folders in the order of the calls,
  // each without its file name.
  EXPECT_EQ(opened.uris, (std::vector<std::string>{"file:///media/ann/A001%20CARD", "file:///srv/Reports"}));

  // When the fallback fails too, the opener's own error text must come back unchanged.
  LinuxDesktop failing({"unix:path=/nonexistent/quenwick-test-bus",
                        [](const std::string&) -> Status { return std::unexpected(std::string("no handler")); }});
  auto failed = failing.reveal("/srv/a.txt");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no handler");
}

// The real launcher, with a handler of our own registered for https links in test folders.
TEST(LaunchDefault, HandsTheLinkToTheDefaultHandlerAsOneArgument) {
  TempFolder t;
  fs::path out = t.path() / "args";
  fs::path script = t.path() / "handler.sh";
  // The script writes the number of its arguments and then each argument on its own line. It fills
  // a .part file and renames it, so the wait below can't find a half-written result.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << out.string() << ".part\"\nmv \""
                        << out.string() << ".part\" \"" << out.string() << "\"\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(t.path() / "data" / "applications");
  fs::create_directories(t.path() / "config");
  fs::create_directories(t.path() / "empty");
  std::ofstream(t.path() / "data" / "applications" / "quenwick-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(t.path() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=quenwick-test-browser.desktop\n";
  // Set before the launch, so that the lookup uses the handler and the default written above; the
  // system-wide folders point at an empty one to keep installed handlers out.
  setenv("XDG_DATA_HOME", (t.path() / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (t.path() / "empty").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (t.path() / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (t.path() / "empty").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quenwick-test-bus", 1);

  // Characters a shell would act on reach the handler untouched.
  const std::string link = "https://example.test/a?b=1&c=$(touch pwned);d='x'\"y\"`z`";
  auto launched = launch_default(link);
  ASSERT_TRUE(launched) << launched.error();
  // The launcher doesn't wait for the handler, so the test looks for its file up to 200 times, 50
  // ms apart, about 10 seconds in all. If it never appears, the comparison below fails.
  for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(50ms);
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  // The leading 1 is the argument count: the link arrived whole, not split at a space or
  // semicolon.
  EXPECT_EQ(got.str(), "1\n" + link + "\n");
  // Had a shell run the $(touch pwned) part, the file would be in its working folder, so both
  // likely folders are checked.
  EXPECT_FALSE(fs::exists(t.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));

  auto unhandled = launch_default("quenwick-no-such-scheme:x");
  EXPECT_FALSE(unhandled);
}

// The percent sign is encoded as well, so "d%e" becomes "d%25e" and can't be read as an escape; a
// relative path gives an error.
TEST(FileUri, PercentEncodesThePath) {
  EXPECT_EQ(file_uri("/a b/c#d%e"), "file:///a%20b/c%23d%25e");
  EXPECT_FALSE(file_uri("relative"));
}

}  // namespace
}  // namespace quenwick_lib::platform
