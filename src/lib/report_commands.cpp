// Commands that connect the page with the rest of the desktop: logos for reports, report
// windows, links to the web, the maker's pages and the problem-report mail, the hand-off
// script's path and the proposed work folder of a new job. Each checks its input narrowly
// before anything is handed on: only https links, only mail to the support address, only the
// maker's own pages; report windows only ever get asset URLs of resolved paths.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/build_settings.hpp"
#include "lib/command_args.hpp"
#include "lib/file_commands.hpp"
#include "lib/paths.hpp"
#include "lib/uri.hpp"
#include "lib/utf8.hpp"
#include "lib/feature_commands.hpp"
#include "platform/folders.hpp"
#include "platform/tools.hpp"
#include "platform/unicode.hpp"
#include "platform/user_dirs.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;

namespace {

struct UrlArgs {
  std::string url;
};
QW_RECORD(UrlArgs, url)

struct JobArgs {
  std::string job;
};
QW_RECORD(JobArgs, job)

constexpr std::uint64_t kLogoLimit = 512'000;
constexpr std::size_t kProblemReportLimit = 8'000;

std::optional<std::string_view> logo_type(std::string_view path) {
  std::string ext = lower_extension(path);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "svg") return "image/svg+xml";
  return std::nullopt;
}

CommandResult done(const Status& s) {
  if (!s) return std::unexpected(s.error());
  return Json(nullptr);
}

// Opens a report in a window of its own. The window gets the asset URL of the file's
// resolved path, so the shell's scope check sees where the file really is.
CommandResult show_report(App& app, const std::string& path, bool print) {
  std::string_view failure = print ? "Couldn't open the report for printing: {}" : "Couldn't open the report: {}";
  if (auto ok = abs_path(path); !ok) return std::unexpected(ok.error());
  if (auto ok = text_type(path, kReportTypes); !ok) return std::unexpected(ok.error());
  struct stat st {};
  char resolved[PATH_MAX];
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !::realpath(path.c_str(), resolved))
    return std::unexpected(std::string("The report file isn't there any more."));
  platform::WindowHost* host = app.window_host();
  if (!host) return std::unexpected(fmt::format(fmt::runtime(failure), "no window shell is running"));

  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  platform::ReportWindow window;
  window.label = fmt::format("report-{}", ns < 0 ? 0 : ns);
  window.url = "asset://localhost/" + uri_component(resolved);
  window.title = "Shoot report";
  window.width = 1000;
  window.height = 800;
  window.print = print;
  if (auto ok = host->show_report(window); !ok) return std::unexpected(fmt::format(fmt::runtime(failure), ok.error()));
  return Json(nullptr);
}

// "file://" and the path, each component percent-encoded.
std::string file_uri(std::string_view path) {
  std::string uri = "file://";
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    uri += '/';
    uri += uri_component(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return uri;
}

bool plain_site_text(std::string_view url) {
  for (std::size_t i = 0; i < url.size();) {
    auto cp = platform::code_point_at(url, i);
    i += cp.length;
    if (platform::is_white_space(cp.value) || cp.value == U'"' || cp.value == U'\\') return false;
  }
  return true;
}

// The folder name made from a job's name: no folder separators, colons or control
// characters, no blanks at either end, never hidden, never empty.
std::string work_folder_name(std::string_view job) {
  std::string cleaned;
  for (std::size_t i = 0; i < job.size();) {
    auto cp = platform::code_point_at(job, i);
    char32_t c = cp.value;
    if (c == U'/' || c == U':' || c < 32 || (c >= 127 && c <= 159))
      cleaned.push_back('-');
    else
      cleaned.append(job.substr(i, cp.length));
    i += cp.length;
  }
  std::string_view name = platform::trim_white_space(cleaned);
  while (name.starts_with('.')) name.remove_prefix(1);
  return name.empty() ? std::string("Job") : std::string(name);
}

}  // namespace

void register_report_commands(CommandTable& t) {
  t.add<PathArgs>("read_logo", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    auto type = logo_type(a.path);
    if (!type) return std::unexpected(std::string("Choose a PNG, JPEG or SVG logo."));
    auto bytes = read_file(ctx.app.files(), a.path, kLogoLimit);
    if (!bytes && bytes.error().too_big)
      return std::unexpected(fmt::format("The logo is {} KB; please use one of 500 KB or less.", bytes.error().size / 1024));
    if (!bytes) return std::unexpected(fmt::format("Couldn't read the logo: {}", bytes.error().text));
    return Json(fmt::format("data:{};base64,{}", *type, base64(*bytes)));
  });

  t.add<PathArgs>("print_report", [](PathArgs a, CallContext& ctx) -> CommandResult {
    return show_report(ctx.app, a.path, true);
  });

  // Opens the report in the desktop's default program for HTML (the user's browser); only
  // printing goes through a report window of our own.
  t.add<PathArgs>("open_report", [](PathArgs a, CallContext& ctx) -> CommandResult {
    if (auto ok = abs_path(a.path); !ok) return std::unexpected(ok.error());
    if (auto ok = text_type(a.path, kReportTypes); !ok) return std::unexpected(ok.error());
    auto desktop = desktop_of(ctx.app);
    if (!desktop) return std::unexpected(desktop.error());
    // The desktop's own reason ("no default application for text/html") means nothing to a
    // person; what to do does.
    if (auto opened = (*desktop)->open_uri(file_uri(a.path)); !opened)
      return std::unexpected(fmt::format(
          "The report couldn't be shown: no program on this computer is set to open web pages. It is saved as {}; "
          "open it from the file manager, or install a web browser (sudo apt install chromium).",
          a.path));
    return Json(nullptr);
  });

  t.add<UrlArgs>("open_url", [](UrlArgs a, CallContext& ctx) -> CommandResult {
    if (a.url.size() < 8 || !a.url.starts_with("https://")) return std::unexpected(std::string("Only https links can be opened."));
    auto desktop = desktop_of(ctx.app);
    if (!desktop) return std::unexpected(desktop.error());
    return done((*desktop)->open_uri(a.url));
  });

  t.add<UrlArgs>("open_problem_report", [](UrlArgs a, CallContext& ctx) -> CommandResult {
    std::string prefix = fmt::format("mailto:{}?", build_settings::support_address);
    if (!a.url.starts_with(prefix) || a.url.size() > kProblemReportLimit || a.url.find('\n') != std::string::npos)
      return std::unexpected(fmt::format("Only a report to {} can be opened.", build_settings::support_address));
    auto desktop = desktop_of(ctx.app);
    if (!desktop) return std::unexpected(desktop.error());
    return done((*desktop)->open_uri(a.url));
  });

  t.add<UrlArgs>("open_site", [](UrlArgs a, CallContext& ctx) -> CommandResult {
    bool ours = a.url.starts_with(build_settings::site_address) || a.url.starts_with(build_settings::download_site_address);
    if (!ours || !plain_site_text(a.url))
      return std::unexpected(fmt::format("Only {} pages can be opened from here.", build_settings::site_host));
    auto desktop = desktop_of(ctx.app);
    if (!desktop) return std::unexpected(desktop.error());
    return done((*desktop)->open_uri(a.url));
  });

  t.add("offshoot_script", [](const Json&, CallContext&) -> CommandResult {
    auto resources = platform::resources_dir();
    if (!resources) return Json(nullptr);
    fs::path script = *resources / "offshoot" / "Send to Quenwick.applescript";
    struct stat st {};
    if (::stat(script.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Json(nullptr);
    return Json(lossy_utf8(script.string()));
  });

  t.add<JobArgs>("default_work_dir", [](JobArgs a, CallContext&) -> CommandResult {
    auto base = platform::pictures_dir();
    if (!base) base = platform::home_dir();
    if (!base) return std::unexpected(std::string("The home folder isn't known: HOME is not set."));
    return Json(lossy_utf8((*base / "Quenwick" / work_folder_name(a.job)).string()));
  });
}

}  // namespace quenwick_lib
