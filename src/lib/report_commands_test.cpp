/*
 * Calls the report commands by name, with JSON arguments, against a desktop and a window host that
 * record what they are handed. The tests compare both sides of each command: the answer or the
 * exact error text, and what reached the recorders. Refused input must leave the recorders as they
 * were, which is why many tests end on a count of opened items. Files live under a temporary home,
 * and some tests also change environment variables, which belong to the whole process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "lib/build_settings.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/file_commands.hpp"
#include "lib/uri.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using testing::call;

// `home_` must stay declared before `dir_`, whose initialiser reads its root. The recorders are
// shared pointers, so the fixture can still inspect them after handing them to the app.
class ReportCommands : public ::testing::Test {
 protected:
  ReportCommands() {
    desktop_ = std::make_shared<testing::RecordingDesktop>();
    windows_ = std::make_shared<testing::RecordingWindows>();
    app_.set_desktop(desktop_);
    app_.set_window_host(windows_);
  }
  // Makes the parent folders too, so a name may contain slashes. Writing a name again replaces its
  // contents.
  fs::path file(const std::string& name, const std::string& contents) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p;
  }
  CommandResult path_call(const std::string& name, const fs::path& path) {
    return call(app_, name, Json{{"path", path.string()}});
  }
  CommandResult url_call(const std::string& name, const std::string& url) { return call(app_, name, Json{{"url", url}}); }
  // A success gives a fixed text instead of reading an error that isn't there, so a command that
  // wrongly succeeds shows up as a plain mismatch.
  static std::string error_of(const CommandResult& r) { return r ? "(no error)" : r.error(); }

  testing::TempHome home_;
  fs::path dir_ = home_.root() / "job";
  testing::AppWith app_{register_report_commands};
  std::shared_ptr<testing::RecordingDesktop> desktop_;
  std::shared_ptr<testing::RecordingWindows> windows_;
};

TEST_F(ReportCommands, ReadLogoAnswersADataUrlOfTheFilesType) {
  // Three bytes fill a Base64 group without padding, two bytes need one "=", and an empty file
  // leaves nothing after the comma. The mixed-case extensions pass because the type is looked up
  // in lower case.
  EXPECT_EQ(*path_call("read_logo", file("Logo.PNG", "foo")), Json("data:image/png;base64,Zm9v"));
  EXPECT_EQ(*path_call("read_logo", file("logo.jpeg", "fo")), Json("data:image/jpeg;base64,Zm8="));
  EXPECT_EQ(*path_call("read_logo", file("logo.Jpg", "")), Json("data:image/jpeg;base64,"));
  EXPECT_EQ(*path_call("read_logo", file("logo.svg", "<svg/>")), Json("data:image/svg+xml;base64,PHN2Zy8+"));
  // The type is checked before the file is looked at.
  EXPECT_EQ(error_of(path_call("read_logo", dir_ / "missing.gif")), "Choose a PNG, JPEG or SVG logo.");
  EXPECT_EQ(error_of(path_call("read_logo", file("logo", "x"))), "Choose a PNG, JPEG or SVG logo.");
  // The extension is accepted here, so the command gets as far as the read and passes on its
  // reason.
  EXPECT_EQ(error_of(path_call("read_logo", dir_ / "missing.png")),
            "Couldn't read the logo: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(call(app_, "read_logo", Json{{"path", "logo.png"}})), "Not a full file path: logo.png");
}

TEST_F(ReportCommands, ReadLogoUpTo500Kilobytes) {
  fs::path at_limit = file("big.png", std::string(512'000, 'x'));
  auto ok = path_call("read_logo", at_limit);
  ASSERT_TRUE(ok) << ok.error();
  // 512,000 is 170,666 groups of three bytes and two bytes over: 170,666 * 4 characters, plus 4
  // for the padded last group, makes 682,668.
  EXPECT_EQ(ok->get<std::string>().size(), std::string("data:image/png;base64,").size() + 512'000 / 3 * 4 + 4);
  fs::path over = file("bigger.png", std::string(512'001, 'x'));
  // The size is divided by 1024 in whole numbers: 512,001 gives 500 and 2,000,000 gives 1953.
  EXPECT_EQ(error_of(path_call("read_logo", over)), "The logo is 500 KB; please use one of 500 KB or less.");
  fs::resize_file(over, 2'000'000);
  EXPECT_EQ(error_of(path_call("read_logo", over)), "The logo is 1953 KB; please use one of 500 KB or less.");
}

TEST_F(ReportCommands, PrintReportOpensAPrintingWindowOnTheResolvedFile) {
  fs::path report = file("Reports/Day #1/shoot report.html", "<h1>Day 1</h1>");
  // The link stands for a folder above the report, so the two calls agree only if the whole path
  // is resolved, not just its last part.
  fs::create_directory_symlink(dir_ / "Reports", dir_ / "Latest");
  ASSERT_TRUE(path_call("print_report", dir_ / "Latest" / "Day #1" / "shoot report.html"));
  ASSERT_TRUE(path_call("print_report", report));

  auto shown = windows_->shown();
  ASSERT_EQ(shown.size(), 2u);
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(report.c_str(), resolved), nullptr);
  for (const auto& w : shown) {
    // Through the link or not, the window gets the file's real place.
    EXPECT_EQ(w.url, "asset://localhost/" + uri_component(resolved));
    // The path is encoded as one single component, so its slashes are escaped as well, unlike in
    // the file links of `open_report`.
    EXPECT_TRUE(w.url.find("%2F") != std::string::npos);
    EXPECT_EQ(w.title, "Shoot report");
    EXPECT_EQ(w.width, 1000);
    EXPECT_EQ(w.height, 800);
    EXPECT_TRUE(w.print);
    ASSERT_TRUE(w.label.starts_with("report-")) << w.label;
    // The search starts at 7, the length of "report-", and finds nothing when the rest is digits.
    EXPECT_EQ(w.label.find_first_not_of("0123456789", 7), std::string::npos) << w.label;
  }
  // Labels are made from the system clock in nanoseconds; the two windows are expected to get
  // different ones.
  EXPECT_NE(shown[0].label, shown[1].label);
  EXPECT_TRUE(desktop_->opened().empty());
}

TEST_F(ReportCommands, ReportWindowRefusals) {
  fs::path report = file("report.html", "<p>");
  // A folder with an accepted extension passes the name checks and is turned away only because it
  // isn't a regular file.
  fs::create_directories(dir_ / "folder.html");
  EXPECT_EQ(error_of(path_call("print_report", dir_ / "deleted.html")), "The report file isn't there any more.");
  EXPECT_EQ(error_of(path_call("print_report", dir_ / "folder.html")), "The report file isn't there any more.");
  for (const char* cmd : {"print_report", "open_report"}) {
    // The .htm file does exist, so its extension alone causes the refusal.
    EXPECT_EQ(error_of(path_call(cmd, file("report.htm", "<p>"))), "Quenwick doesn't handle .htm files here.") << cmd;
    EXPECT_EQ(error_of(call(app_, cmd, Json{{"path", "report.html"}})), "Not a full file path: report.html") << cmd;
  }
  EXPECT_TRUE(windows_->shown().empty());
  EXPECT_TRUE(desktop_->opened().empty());

  // The window host is asked last, after every check on the file, so this needs the report that
  // really exists. Its reason is put behind the printing variant of the message.
  windows_->fail_with("the window couldn't be made");
  EXPECT_EQ(error_of(path_call("print_report", report)), "Couldn't open the report for printing: the window couldn't be made");

  // This app is never given a window host.
  testing::AppWith bare{register_report_commands};
  EXPECT_EQ(error_of(call(bare, "print_report", Json{{"path", report.string()}})),
            "Couldn't open the report for printing: no window shell is running");
}

TEST_F(ReportCommands, OpenReportHandsTheFileToTheDefaultProgram) {
  fs::path report = file("Day 1/report #1.HTML", "<p>");
  ASSERT_TRUE(path_call("open_report", report));
  EXPECT_TRUE(windows_->shown().empty());
  ASSERT_EQ(desktop_->opened().size(), 1u);
  // Components are encoded one by one, so slashes stay as separators while the space and "#" are
  // escaped; a bare "#" would start a fragment. `dir_` is compared as it stands, so its path must
  // need no encoding.
  EXPECT_EQ(desktop_->opened()[0], "file://" + dir_.string() + "/Day%201/report%20%231.HTML");

  // The desktop's reason must not appear in the answer; the saved path and what to do take its
  // place.
  desktop_->fail_with("No application is registered as handling this file");
  EXPECT_EQ(error_of(path_call("open_report", report)),
            "The report couldn't be shown: no program on this computer is set to open web pages. It is saved as " +
                report.string() + "; open it from the file manager, or install a web browser (sudo apt install chromium).");
}

TEST_F(ReportCommands, OpenUrlOnlyHttps) {
  for (std::string url : {"https://", "https://example.com/a b\"c", "https://x"}) EXPECT_TRUE(url_call("open_url", url)) << url;
  EXPECT_EQ(desktop_->opened(), (std::vector<std::string>{"https://", "https://example.com/a b\"c", "https://x"}));
  // The prefix is compared byte for byte, so upper case or a leading blank is refused.
  for (std::string url : {"http://example.com/", "HTTPS://example.com/", "https:/", "", " https://example.com/",
                          "file:///etc/passwd", "javascript:alert(1)"})
    EXPECT_EQ(error_of(url_call("open_url", url)), "Only https links can be opened.") << url;
  EXPECT_EQ(desktop_->opened().size(), 3u);

  testing::AppWith bare{register_report_commands};
  EXPECT_EQ(error_of(call(bare, "open_url", Json{{"url", "https://x"}})),
            "No desktop is connected, so nothing can be opened or shown from here.");
}

TEST_F(ReportCommands, OpenProblemReportOnlyToTheSupportAddress) {
  const std::string support(build_settings::support_address);
  // An encoded line break is allowed in the body; the raw one in the refusals below is not.
  const std::string good = "mailto:" + support + "?subject=Quenwick%20problem&body=Line%0Aline";
  ASSERT_TRUE(url_call("open_problem_report", good));
  std::string longest = "mailto:" + support + "?body=";
  // Fills the link to exactly 8,000 bytes, the longest accepted. One more "a" in the refusals
  // makes it 8,001.
  longest += std::string(8'000 - longest.size(), 'a');
  ASSERT_TRUE(url_call("open_problem_report", longest));
  EXPECT_EQ(desktop_->opened(), (std::vector<std::string>{good, longest}));

  const std::string refusal = "Only a report to " + support + " can be opened.";
  // The prefix includes the "?" right after the address, which rules out the bare address, "&body"
  // and a longer host name.
  for (std::string url : {std::string("mailto:someone@example.com?subject=x"), "mailto:" + support, "mailto:" + support + "&body=x",
                          "mailto:" + support + ".evil.example?x", "MAILTO:" + support + "?x", longest + "a",
                          "mailto:" + support + "?body=a\nb", "https://" + support + "?"})
    EXPECT_EQ(error_of(url_call("open_problem_report", url)), refusal) << url;
  EXPECT_EQ(desktop_->opened().size(), 2u);
}

TEST_F(ReportCommands, OpenSiteOnlyTheMakersPages) {
  const std::string site(build_settings::site_address), download(build_settings::download_site_address);
  const std::vector<std::string> good = {site, site + "suggest?v=0.9.3&text=more%20maps", download,
                                         download + "quenwick-0.9.3.deb"};
  for (const auto& url : good) EXPECT_TRUE(url_call("open_site", url)) << url;
  EXPECT_EQ(desktop_->opened(), good);

  const std::string refusal = "Only " + std::string(build_settings::site_host) + " pages can be opened from here.";
  // Drops the closing slash of the site address. That slash belongs to the compared prefix, so a
  // host that merely begins with ours doesn't match.
  const std::string bare_host = site.substr(0, site.size() - 1);
  for (std::string url : std::vector<std::string>{bare_host, bare_host + ".evil.example/", bare_host + "@evil.example/", site + "a b",
                          site + "a\"onload", site + "a\\b", site + "a\tb", site + "a\u00A0b", site + "a\u3000b",
                          site + "a\u2028b", site + "a\u0085b", std::string("https://example.com/"), "http://" + site.substr(8)})
    EXPECT_EQ(error_of(url_call("open_site", url)), refusal) << url;
  EXPECT_EQ(desktop_->opened().size(), good.size());
}

TEST(BuildSettings, AddressesHaveTheirForm) {
  EXPECT_EQ(build_settings::support_address.find('@') != std::string_view::npos, true);
  // `open_site` relies on this closing slash to end the host name.
  EXPECT_EQ("https://" + std::string(build_settings::site_host) + "/", build_settings::site_address);
}

TEST_F(ReportCommands, OffshootScriptIsThePathOfTheShippedScriptOrNull) {
  fs::path resources = home_.root() / "resources";
  setenv("QUENWICK_RESOURCES_DIR", resources.c_str(), 1);
  // The resources folder doesn't exist yet, and that answers null rather than an error.
  EXPECT_EQ(*call(app_, "offshoot_script"), Json(nullptr));
  fs::create_directories(resources / "offshoot" / "Send to Quenwick.applescript");  // a folder is no script
  EXPECT_EQ(*call(app_, "offshoot_script"), Json(nullptr));
  fs::remove(resources / "offshoot" / "Send to Quenwick.applescript");
  std::ofstream(resources / "offshoot" / "Send to Quenwick.applescript") << "-- hand-off";
  EXPECT_EQ(*call(app_, "offshoot_script"), Json((resources / "offshoot" / "Send to Quenwick.applescript").string()));
  // Otherwise later tests in this process would still see the folder.
  unsetenv("QUENWICK_RESOURCES_DIR");
}

TEST_F(ReportCommands, DefaultWorkDirIsInPicturesNamedAfterTheJob) {
  fs::path home = home_.root() / "home";
  auto work_dir = [&](const std::string& job) { return call(app_, "default_work_dir", Json{{"job", job}}); };
  // Without a Pictures folder named by the desktop, the home folder.
  EXPECT_EQ(*work_dir("Safari"), Json((home / "Quenwick" / "Safari").string()));

  fs::create_directories(home_.root() / "config");
  // "$HOME" is written literally; the lookup has to expand it for the paths below to match.
  std::ofstream(home_.root() / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  const fs::path base = home / "Bilder" / "Quenwick";
  // Forbidden characters become "-" first, then the ends are trimmed, then leading dots go: "
  // .hidden  " turns into ".hidden" and then "hidden". A name with nothing left becomes "Job". The
  // explicit length of 8 keeps the zero byte in the "nul" case.
  const std::pair<std::string, std::string> cases[] = {
      {"Kenya 2024: Day 1/2", "Kenya 2024- Day 1-2"},
      {"  .hidden  ", "hidden"},
      {"...", "Job"},
      {"", "Job"},
      {" \u3000 ", "Job"},
      {" \t ", "-"},  // a tab is a control character before it is white space
      {". leading", " leading"},
      {"a\u0001b\u007Fc\u0085d\u009Fe", "a-b-c-d-e"},
      {std::string("nul\0byte", 8), "nul-byte"},
      {"Été à Arles", "Été à Arles"},
      {"..", "Job"},
  };
  for (const auto& [job, folder] : cases) EXPECT_EQ(*work_dir(job), Json((base / folder).string())) << job;
  // The command only proposes a path and creates no folder.
  EXPECT_FALSE(fs::exists(base));

  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(error_of(work_dir("x")), "The home folder isn't known: HOME is not set.");
}

}  // namespace
}  // namespace quenwick_lib
