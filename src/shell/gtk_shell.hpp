// The desktop window shell: GTK 3 windows with WebKitGTK web views showing the embedded
// page, the command bridge as a script message handler with reply, events through the web
// view, GTK's dialogs, report windows, and one instance per user through GApplication.
//
// Only the windows labelled "main" and "job-*" get the bridge, and only while they show
// the page itself; a report window runs no script at all. Everything here runs on the GTK
// main thread; replies and events from other threads are handed to it first.
#pragma once

#include <memory>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/app.hpp"
#include "shell/run.hpp"

namespace quenwick_lib::shell {

using quenwick_base::Status;

class DesktopShell : public platform::WindowHost {
 public:
  DesktopShell(App& app, const ShellContext& context);
  ~DesktopShell() override;

  // Connects to the application's activate, open and shutdown signals and becomes the app's
  // event sink.
  void attach(GtkApplication* application);

  // Closes every "report-*" window, then opens this one. Callable from any thread.
  Status show_report(const platform::ReportWindow& window) override;

  // The web view of an open window, or nullptr.
  WebKitWebView* web_view(std::string_view label) const;

  // What the page asked for with "exit" and "restart".
  int exit_code() const;
  bool restart_requested() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the desktop program until its last window closes or the page asks it to exit.
int desktop_main(App& app, const ShellContext& context, int argc, char** argv);

}  // namespace quenwick_lib::shell
