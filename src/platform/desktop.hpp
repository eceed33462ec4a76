// The seams between commands and the desktop: opening and revealing files and links (the
// platform layer) and the windows the program shows besides the page's own (the window
// shell). The program installs real ones at start; tests install recording ones and check
// what was asked, since no desktop runs where tests run.
#pragma once

#include <expected>
#include <string>

#include "quenwick_base/result.hpp"

namespace quenwick_lib::platform {

using quenwick_base::Status;

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Hands a URI (https:, mailto:, file:) to the desktop's default handler, without a shell
  // and without waiting for it. Only a failure to hand it over is an error.
  virtual Status open_uri(const std::string& uri) = 0;
  // Shows a file in the file manager (selected when the file manager can), else opens its folder.
  virtual Status reveal(const std::string& path) = 0;
};

// A window that shows one report page: no command bridge, no scripts.
struct ReportWindow {
  std::string label;   // "report-<nanoseconds>"
  std::string url;     // "asset://localhost/<encoded path>"
  std::string title;   // "Shoot report"
  int width = 1000;
  int height = 800;
  bool print = false;  // open the print dialog once, when the page has finished loading
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Closes every window whose label begins "report-", then opens `window`.
  virtual Status show_report(const ReportWindow& window) = 0;
};

}  // namespace quenwick_lib::platform
