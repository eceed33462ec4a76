// The real window: GTK and WebKitGTK under a private X server and session bus
// (testing/with_display.sh). Opens the main window with the embedded page, talks to the
// bridge from inside the page, holds a close request for the page, takes a folder dropped
// from another program, hands a GPX file over from a second launch of the program,
// opens report windows, and leaves a screenshot in e2e/artifacts/.
#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/uri.hpp"
#include "lib/testing.hpp"
#include "shell/config.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/registry_testing.hpp"

#if QUENWICK_XTEST
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
// Xlib's short macro names would shadow the test framework's and ours.
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success
#endif

namespace quenwick_lib::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Runs the body of an async function in the page and answers its result as text (JSON for
// anything that is not a string), or "error: …".
std::string page_eval(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    std::string text;
  } state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          s->text = fmt::format("error: {}", error ? error->message : "?");
          g_clear_error(&error);
        } else {
          char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
          s->text = text ? text : "undefined";
          g_free(text);
          g_object_unref(value);
        }
        s->done = true;
      },
      &state);
  if (!spin_until([&] { return state.done; })) return "error: timed out";
  return state.text;
}

std::string bridge(WebKitWebView* view, const std::string& message) {
  return page_eval(view, fmt::format("return await window.webkit.messageHandlers.quenwick.postMessage(JSON.stringify({}));", message));
}

bool loaded(WebKitWebView* view) { return view && !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }

// One program instance for the whole run, as on a desktop: one application, one main window.
class WindowSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::TempHome;
    app_ = testing::full_app().release();
    auto context = build_context();
    ASSERT_TRUE(context) << context.error();
    application_ = gtk_application_new(std::string(kIdentifier).c_str(), G_APPLICATION_HANDLES_OPEN);
    shell_ = new std::shared_ptr<DesktopShell>(std::make_shared<DesktopShell>(*app_, *context));
    app_->set_window_host(*shell_);
    (*shell_)->attach(application_);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, &error)) << (error ? error->message : "");
    ASSERT_FALSE(g_application_get_is_remote(G_APPLICATION(application_)));
    g_application_activate(G_APPLICATION(application_));
    ASSERT_TRUE(spin_until([&] { return loaded((*shell_)->web_view("main")); })) << "the main window never loaded its page";
  }
  static void TearDownTestSuite() {
    app_->set_window_host(nullptr);
    delete shell_;
    spin_until([] { return false; }, 200ms);
    delete app_;
    delete home_;
  }
  void SetUp() override {
    ASSERT_NE(shell_, nullptr);
    main_ = (*shell_)->web_view("main");
    ASSERT_NE(main_, nullptr);
  }
  DesktopShell& shell() { return **shell_; }
  const fs::path& root() { return home_->root(); }

  void screenshot(WebKitWebView* view, const std::string& name) {
    struct State {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    } state;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<State*>(data);
          s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          s->done = true;
        },
        &state);
    ASSERT_TRUE(spin_until([&] { return state.done; }));
    ASSERT_NE(state.surface, nullptr);
    fs::create_directories(QUENWICK_ARTIFACTS);
    EXPECT_EQ(cairo_surface_write_to_png(state.surface, (fs::path(QUENWICK_ARTIFACTS) / name).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(state.surface);
  }

  static inline testing::TempHome* home_ = nullptr;
  static inline App* app_ = nullptr;
  static inline GtkApplication* application_ = nullptr;
  static inline std::shared_ptr<DesktopShell>* shell_ = nullptr;
  WebKitWebView* main_ = nullptr;
};

TEST_F(WindowSmoke, MainWindowShowsThePageAndAnswersTheBridge) {
  EXPECT_STREQ(webkit_web_view_get_uri(main_), "quenwick://app/index.html?window=main");
  EXPECT_EQ(bridge(main_, R"({kind:"invoke",cmd:"take_opened_files"})"), R"({"ok":[]})");
  EXPECT_EQ(bridge(main_, R"({kind:"invoke",cmd:"no_such_command"})"), R"({"err":"Command no_such_command not found"})");
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"app_info"})"),
            R"({"ok":{"name":"Quenwick","version":"0.9.3","identifier":"com.brightfen.quenwick","shellVersion":"1"}})");
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_set_title",args:{title:"Day 1 · Quenwick"}})"), R"({"ok":null})");
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_state"})").find(R"("title":"Day 1 · Quenwick")") != std::string::npos, true);

  // A secure context with storage, and the page's policy in force: no inline script runs.
  EXPECT_EQ(page_eval(main_, "return String(window.isSecureContext && !!crypto.subtle)"), "true");
  EXPECT_EQ(page_eval(main_, "localStorage.setItem('quenwick.smoke','1'); return localStorage.getItem('quenwick.smoke')"), "1");
  EXPECT_EQ(page_eval(main_, "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                             "document.head.append(s); await new Promise(r => setTimeout(r, 50)); return String(window.__inline)"),
            "undefined");

  if (QUENWICK_PAGE_BUILT) {
    ASSERT_TRUE(spin_until([&] { return page_eval(main_, "return document.body.innerText").find("Quenwick") != std::string::npos; }))
        << page_eval(main_, "return document.body.innerText");
    // Every style sheet applies: served with its type (under nosniff a sheet without one is dropped).
    EXPECT_EQ(page_eval(main_, "return String(document.styleSheets.length > 0 && "
                               "[...document.styleSheets].every(s => s.cssRules.length > 0))"),
              "true");
  }
  screenshot(main_, "window-main.png");
}

TEST_F(WindowSmoke, TheBridgeStaysWithThePage) {
  // Navigating the main window elsewhere is refused; the page and its bridge stay.
  const std::string file = (root() / "home" / "page.html").string();
  std::ofstream(file) << "<title>elsewhere</title>";
  page_eval(main_, fmt::format("location.href = 'asset://localhost/{}'; return ''", uri_component(file)));
  spin_until([] { return false; }, 500ms);
  EXPECT_STREQ(webkit_web_view_get_uri(main_), "quenwick://app/index.html?window=main");
  EXPECT_EQ(bridge(main_, R"({kind:"invoke",cmd:"take_opened_files"})"), R"({"ok":[]})");
}

TEST_F(WindowSmoke, JobWindowsGetThePageAndTheBridgeOtherLabelsAreRefused) {
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_create",args:{label:"job-smoke1"}})"), R"({"ok":null})");
  ASSERT_TRUE(spin_until([&] { return loaded(shell().web_view("job-smoke1")); }));
  WebKitWebView* job = shell().web_view("job-smoke1");
  EXPECT_STREQ(webkit_web_view_get_uri(job), "quenwick://app/index.html?window=job-smoke1");
  EXPECT_EQ(bridge(job, R"({kind:"invoke",cmd:"take_opened_files"})"), R"({"ok":[]})");
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_create",args:{label:"report-9"}})"),
            R"({"err":"A new window's label must be \"job-\" and letters or digits, not \"report-9\"."})");
  EXPECT_EQ(bridge(job, R"({kind:"shell",cmd:"window_close"})"), R"({"ok":null})");
  EXPECT_TRUE(spin_until([&] { return shell().web_view("job-smoke1") == nullptr; }));
}

// While the page holds its window's close request, closing the window (the title bar's close
// button) leaves it open and tells the page, which closes it itself; without the hold it closes.
TEST_F(WindowSmoke, AHeldCloseRequestGoesToThePageWhichAnswersIt) {
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_create",args:{label:"job-hold"}})"), R"({"ok":null})");
  ASSERT_TRUE(spin_until([&] { return loaded(shell().web_view("job-hold")); }));
  WebKitWebView* view = shell().web_view("job-hold");
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  // The page's bridge takes the events once its script runs; the listener goes in after it.
  if (QUENWICK_PAGE_BUILT) ASSERT_TRUE(spin_until([&] { return page_eval(view, "return typeof window.__quenwickEvent") == "function"; }));
  page_eval(view, "window.__seen = []; const prev = window.__quenwickEvent;"
                  "window.__quenwickEvent = (f) => { window.__seen.push(f.event); if (prev) prev(f); }; return ''");
  EXPECT_EQ(bridge(view, R"({kind:"shell",cmd:"window_hold_close",args:{hold:true}})"), R"({"ok":null})");

  gtk_window_close(window);
  ASSERT_TRUE(spin_until([&] { return page_eval(view, "return JSON.stringify(window.__seen)") == R"(["close-requested"])"; }))
      << page_eval(view, "return JSON.stringify(window.__seen)");
  spin_until([] { return false; }, 300ms);
  ASSERT_EQ(shell().web_view("job-hold"), view) << "a held close request closed the window";
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));

  // The page says no more hold: the next close goes through.
  EXPECT_EQ(bridge(view, R"({kind:"shell",cmd:"window_hold_close",args:{hold:false}})"), R"({"ok":null})");
  gtk_window_close(window);
  EXPECT_TRUE(spin_until([&] { return shell().web_view("job-hold") == nullptr; }));

  // Held again in another window, the page's own answer closes it.
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_create",args:{label:"job-hold2"}})"), R"({"ok":null})");
  ASSERT_TRUE(spin_until([&] { return loaded(shell().web_view("job-hold2")); }));
  WebKitWebView* second = shell().web_view("job-hold2");
  EXPECT_EQ(bridge(second, R"({kind:"shell",cmd:"window_hold_close",args:{}})"), R"({"ok":null})");
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(second))));
  spin_until([] { return false; }, 300ms);
  ASSERT_NE(shell().web_view("job-hold2"), nullptr);
  EXPECT_EQ(bridge(second, R"({kind:"shell",cmd:"window_destroy"})"), R"({"ok":null})");
  EXPECT_TRUE(spin_until([&] { return shell().web_view("job-hold2") == nullptr; }));

  // A page that loads again starts without the hold: a stale one would keep the window open.
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_create",args:{label:"job-hold3"}})"), R"({"ok":null})");
  ASSERT_TRUE(spin_until([&] { return loaded(shell().web_view("job-hold3")); }));
  WebKitWebView* third = shell().web_view("job-hold3");
  EXPECT_EQ(bridge(third, R"({kind:"shell",cmd:"window_hold_close",args:{hold:true}})"), R"({"ok":null})");
  webkit_web_view_reload(third);
  spin_until([] { return false; }, 100ms);
  ASSERT_TRUE(spin_until([&] { return loaded(third); }));
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(third))));
  EXPECT_TRUE(spin_until([&] { return shell().web_view("job-hold3") == nullptr; }));
}

#if QUENWICK_XTEST
// A folder dragged from another program (this test run again as a small drag source) and
// dropped on the page: the page hears "over" with the point in device pixels, then "drop" with
// the folder's path, and the web view's own handling stays out of it.
TEST_F(WindowSmoke, AFolderDroppedFromAnotherProgramReachesThePageWithItsPoint) {
  const fs::path folder = root() / "home" / "Card A001";
  fs::create_directories(folder);
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_create",args:{label:"job-drop",width:800,height:600}})"), R"({"ok":null})");
  ASSERT_TRUE(spin_until([&] { return loaded(shell().web_view("job-drop")); }));
  WebKitWebView* view = shell().web_view("job-drop");
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  gtk_window_move(window, 400, 100);
  if (QUENWICK_PAGE_BUILT) ASSERT_TRUE(spin_until([&] { return page_eval(view, "return typeof window.__quenwickEvent") == "function"; }));
  page_eval(view, "window.__drops = []; const prev = window.__quenwickEvent;"
                  "window.__quenwickEvent = (f) => { if (f.event === 'drag-drop') window.__drops.push(f.payload); if (prev) prev(f); }; return ''");
  spin_until([] { return false; }, 300ms);

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string path = folder.string();
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--drag-source"), const_cast<char*>(path.c_str()), nullptr};
  GPid pid = 0;
  gint out = -1;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr, &out, nullptr, &error))
      << (error ? error->message : "");
  char ready[16] = {};
  ASSERT_GT(::read(out, ready, sizeof ready - 1), 0) << "the drag source never showed its window";
  ::close(out);

  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  auto pointer = [&](int px, int py) {
    XTestFakeMotionEvent(x, -1, px, py, 0);
    XFlush(x);
    spin_until([] { return false; }, 40ms);
  };
  pointer(60, 60);
  XTestFakeButtonEvent(x, 1, 1, 0);
  XFlush(x);
  spin_until([] { return false; }, 100ms);
  for (int i = 1; i <= 12; ++i) pointer(60 + i * 50, 60 + i * 25);
  // The button goes up only once the page has heard the pointer at its last point (660, 360), so
  // the drop lands there however slowly a busy machine passes the motions on.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  const auto over_last_point = [&] {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &ox, &oy);
    return page_eval(view, fmt::format("return String(window.__drops.some(d => d.kind === 'over' && d.x === {} && d.y === {}))",
                                       (660 - ox) * scale, (360 - oy) * scale)) == "true";
  };
  ASSERT_TRUE(spin_until(over_last_point, 10s)) << page_eval(view, "return JSON.stringify(window.__drops)");
  XTestFakeButtonEvent(x, 1, 0, 0);
  XFlush(x);
  ASSERT_TRUE(spin_until([&] { return page_eval(view, "return String(window.__drops.some(d => d.kind === 'drop'))") == "true"; }, 10s))
      << page_eval(view, "return JSON.stringify(window.__drops)");

  int wx = 0, wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &wx, &wy);
  const std::string drop = page_eval(view, "return JSON.stringify(window.__drops.find(d => d.kind === 'drop'))");
  const Json d = Json::parse(drop);
  EXPECT_EQ(d["paths"], Json::array({path}));
  EXPECT_EQ(d["x"].get<int>(), (660 - wx) * scale) << drop;
  EXPECT_EQ(d["y"].get<int>(), (360 - wy) * scale) << drop;
  EXPECT_STREQ(webkit_web_view_get_uri(view), "quenwick://app/index.html?window=job-drop");

  std::optional<int> status;
  g_child_watch_add(pid, [](GPid, gint s, gpointer data) { *static_cast<std::optional<int>*>(data) = s; }, &status);
  EXPECT_TRUE(spin_until([&] { return status.has_value(); }, 10s)) << "the drag source didn't end";
  EXPECT_EQ(bridge(view, R"({kind:"shell",cmd:"window_destroy"})"), R"({"ok":null})");
  EXPECT_TRUE(spin_until([&] { return shell().web_view("job-drop") == nullptr; }));
}
#endif

// The first frames of a new window, taken from the X server as the user sees them: the page's
// background from the start, never a blank white window while the page loads.
TEST_F(WindowSmoke, ANewWindowShowsThePageBackgroundFromItsFirstFrames) {
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_create",args:{label:"job-first"}})"), R"({"ok":null})");
  WebKitWebView* view = shell().web_view("job-first");
  ASSERT_NE(view, nullptr);
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window); }));
  spin_until([] { return false; }, 120ms);
  GdkWindow* gdk = gtk_widget_get_window(window);
  const int width = gdk_window_get_width(gdk);
  const int height = gdk_window_get_height(gdk);
  GdkPixbuf* frame = gdk_pixbuf_get_from_window(gdk, 0, 0, width, height);
  ASSERT_NE(frame, nullptr);
  fs::create_directories(QUENWICK_ARTIFACTS);
  EXPECT_TRUE(gdk_pixbuf_save(frame, (fs::path(QUENWICK_ARTIFACTS) / "window-first-second.png").c_str(), "png", nullptr, nullptr));
  // The bottom right corner is the content area's background, loaded or not.
  const guchar* px = gdk_pixbuf_get_pixels(frame) + (height - 4) * gdk_pixbuf_get_rowstride(frame) +
                     (width - 4) * gdk_pixbuf_get_n_channels(frame);
  EXPECT_NEAR(px[0], 0xf6, 2);
  EXPECT_NEAR(px[1], 0xf6, 2);
  EXPECT_NEAR(px[2], 0xf4, 2);
  g_object_unref(frame);
  EXPECT_EQ(bridge(main_, R"({kind:"shell",cmd:"window_close",args:{label:"job-first"}})"), R"({"ok":null})");
  EXPECT_TRUE(spin_until([&] { return shell().web_view("job-first") == nullptr; }));
}

TEST_F(WindowSmoke, ASecondLaunchHandsItsGpxFilesToTheRunningWindow) {
  const fs::path track = root() / "home" / "day one track.GPX";
  std::ofstream(track) << "<gpx/>";
  const std::string notes = (root() / "home" / "notes.txt").string();
  std::ofstream(notes) << "x";
  page_eval(main_, "window.__seen = []; const prev = window.__quenwickEvent;"
                   "window.__quenwickEvent = (f) => { window.__seen.push(f); if (prev) prev(f); }; return ''");

  const std::string program = QUENWICK_PROGRAM;
  const std::string track_arg = track.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(track_arg.c_str()), const_cast<char*>(notes.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
      << (error ? error->message : "");
  std::optional<int> status;
  g_child_watch_add(pid, [](GPid, gint s, gpointer data) { *static_cast<std::optional<int>*>(data) = s; }, &status);
  ASSERT_TRUE(spin_until([&] { return status.has_value(); })) << "the second launch never ended";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

  ASSERT_TRUE(spin_until([&] { return page_eval(main_, "return String(window.__seen.length)") != "0"; }));
  const std::string expected = quenwick_json::compact(Json::array({Json{{"event", "open-files"}, {"payload", Json::array({track_arg})}}}));
  EXPECT_EQ(page_eval(main_, "return JSON.stringify(window.__seen)"), expected);
  // The page treats the event as a signal and takes the files; the fallback page has no
  // script, so the test takes them itself.
  if (QUENWICK_PAGE_BUILT) {
    spin_until([] { return false; }, 1500ms);
    EXPECT_EQ(bridge(main_, R"({kind:"invoke",cmd:"take_opened_files"})"), R"({"ok":[]})") << "the page didn't take the files";
    screenshot(main_, "window-opened-gpx.png");
  } else {
    EXPECT_EQ(bridge(main_, R"({kind:"invoke",cmd:"take_opened_files"})"), quenwick_json::compact(Json{{"ok", Json::array({track_arg})}}));
  }
}

TEST_F(WindowSmoke, ReportWindowsRunNoScriptHaveNoBridgeAndReplaceEachOther) {
  const fs::path report = root() / "home" / "report.html";
  std::ofstream(report) << "<html><head><title>Shoot report</title></head><body><h1>Offload</h1>"
                           "<script>document.title = 'script ran'</script></body></html>";
  const std::string url = std::string(kAssetPrefix) + uri_component(report.string());
  auto open = [&](const std::string& label) {
    std::optional<Status> result;
    // From a task thread, as the report commands call it.
    std::thread caller([&] { result = shell().show_report(platform::ReportWindow{label, url, "Shoot report", 1000, 800, false}); });
    spin_until([&] { return result.has_value(); });
    caller.join();
    return *result;
  };
  ASSERT_TRUE(open("report-1"));
  ASSERT_TRUE(spin_until([&] { return loaded(shell().web_view("report-1")); }));
  WebKitWebView* view = shell().web_view("report-1");
  EXPECT_TRUE(spin_until([&] { return webkit_web_view_get_title(view) && *webkit_web_view_get_title(view); }, 10s))
      << webkit_web_view_get_uri(view);
  EXPECT_STREQ(webkit_web_view_get_title(view), "Shoot report") << "the report's script must not run";
  EXPECT_FALSE(webkit_settings_get_enable_javascript(webkit_web_view_get_settings(view)));

  ASSERT_TRUE(open("report-2"));
  EXPECT_TRUE(spin_until([&] { return shell().web_view("report-1") == nullptr; })) << "the earlier report window stayed open";
  EXPECT_NE(shell().web_view("report-2"), nullptr);
  EXPECT_NE(shell().web_view("main"), nullptr);

  auto bad = shell().show_report(platform::ReportWindow{"job-1", url, "Shoot report", 1000, 800, false});
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace quenwick_lib::shell

// `--drag-source PATH`: a small window of another program that offers PATH for dragging (as
// a file manager does) and ends once the drag has ended.
int drag_source(const char* path) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry uris{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uris, 1, GDK_ACTION_COPY);
  auto give = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
    gchar* uri = g_filename_to_uri(static_cast<const char*>(p), nullptr, nullptr);
    gchar* list[] = {uri, nullptr};
    gtk_selection_data_set_uris(data, list);
    g_free(uri);
  };
  g_signal_connect(box, "drag-data-get", G_CALLBACK(give),
                   const_cast<char*>(path));
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     g_timeout_add(200, [](gpointer) -> gboolean {
                       std::fputs("ready\n", stdout);
                       std::fflush(stdout);
                       return G_SOURCE_REMOVE;
                     }, nullptr);
                     return FALSE;
                   }),
                   nullptr);
  g_timeout_add_seconds(30, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--drag-source") {
    if (!gtk_init_check(&argc, &argv)) return 1;
    return drag_source(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("window smoke test: no display (run it through testing/with_display.sh)\n", stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}
