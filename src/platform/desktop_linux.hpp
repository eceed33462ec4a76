// The desktop on Linux: links and files open with the desktop's default handler for their
// scheme or type (GIO's, the same one the file manager uses), and a file is shown selected
// through the file manager's org.freedesktop.FileManager1 interface on the session bus, else
// by opening its folder. Nothing goes through a shell: the URI is handed over as it is, as
// one argument, and the handler is never waited for.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace quenwick_lib::platform {

// Hands `uri` to the default handler of its scheme (or, for file: URIs, of the file's type).
// The error is GIO's text ("No application is registered as handling this file").
Status launch_default(const std::string& uri);

// "file:///…" for an absolute path; bytes outside the URI's unreserved set are percent-encoded.
std::expected<std::string, std::string> file_uri(const std::string& path);

class LinuxDesktop : public Desktop {
 public:
  struct Options {
    // The bus to find the file manager on; empty means the user's session bus.
    std::string bus_address;
    // How a URI is opened; empty means `launch_default`.
    std::function<Status(const std::string& uri)> opener;
  };

  LinuxDesktop();
  explicit LinuxDesktop(Options options);
  ~LinuxDesktop() override;

  Status open_uri(const std::string& uri) override;
  // Asks the file manager to show the item selected; when no file manager answers on the
  // bus, opens the item's folder instead. Whether the item exists is not checked.
  Status reveal(const std::string& path) override;

 private:
  GDBusConnection* bus(std::string* error);

  Options options_;
  std::mutex mu_;
  GDBusConnection* bus_ = nullptr;  // owned; opened on first use
};

// The desktop the program installs at start (`App::set_desktop`).
std::shared_ptr<Desktop> make_desktop();

}  // namespace quenwick_lib::platform
