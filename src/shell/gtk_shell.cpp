/*
 * Hosts the program's pages in GTK windows with WebKit views and carries traffic between page and
 * program. desktop_main attaches a DesktopShell to the application and runs the main loop; its
 * Impl keeps the map of labelled windows and serves page and asset addresses through two custom
 * schemes. A page's message goes from on_message to handle_call or to the table built by
 * window_services, and its answer returns through a PendingReply. Events travel the other way
 * through deliver. Replies, events and reports that start on another thread are moved to the GTK
 * thread by on_main_thread.
 */
#include "shell/gtk_shell.hpp"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lib/updater.hpp"
#include "platform/folders.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/gtk_dialogs.hpp"
#include "shell/page_assets.hpp"
#include "shell/policy.hpp"
#include "shell/services.hpp"

namespace quenwick_lib::shell {

namespace {

// ---- Arguments of the window-shell services ------------------------------------------------

struct WindowArgs {
  std::optional<std::string> label;  // the calling window when absent
};

// Sizes left out are filled in one by one from kMainSize, so a request with only a width keeps the
// main window's height.
struct CreateArgs {
  std::string label;
  std::optional<std::string> title;
  std::optional<int> width, height, min_width, min_height;
};

struct TitleArgs {
  std::string title;
  std::optional<std::string> label;
};

struct FullscreenArgs {
  bool fullscreen = true;
  std::optional<std::string> label;
};

struct AttentionArgs {
  bool attention = true;
  std::optional<std::string> label;
};

struct ExitArgs {
  int code = 0;
};

struct HoldCloseArgs {
  bool hold = true;
  std::optional<std::string> label;
};

struct WindowState {
  std::string label;
  std::string title;
  int width = 0, height = 0;
  bool fullscreen = false, maximized = false, focused = false;
};

QW_RECORD(WindowArgs, label)
QW_RECORD(CreateArgs, label, title, width, height, min_width, min_height)
QW_RECORD(TitleArgs, title, label)
QW_RECORD(FullscreenArgs, fullscreen, label)
QW_DEFAULTED(FullscreenArgs, fullscreen)
QW_RECORD(AttentionArgs, attention, label)
QW_DEFAULTED(AttentionArgs, attention)
QW_RECORD(ExitArgs, code)
QW_DEFAULTED(ExitArgs, code)
QW_RECORD(HoldCloseArgs, hold, label)
QW_DEFAULTED(HoldCloseArgs, hold)
QW_RECORD(WindowState, label, title, width, height, fullscreen, maximized, focused)

// The thread that runs GTK: the one that attached the shell.
std::thread::id g_gtk_thread;

// Meaningful only after attach has stored the thread's id; before that no running thread matches.
bool on_gtk_thread() { return std::this_thread::get_id() == g_gtk_thread; }

// Runs `fn` from the GTK thread's main loop, after the current signal handlers (and after
// `delay_ms` when given).
void later(std::function<void()> fn, unsigned delay_ms = 0) {
  // GLib passes one plain pointer, so the function is boxed on the heap. `drop` is the source's
  // destroy notice and frees the box once `run` has returned G_SOURCE_REMOVE or the source is
  // removed for another reason.
  auto* box = new std::function<void()>(std::move(fn));
  auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  // Adding a source is allowed from other threads, which on_main_thread relies on. The default
  // priority runs it ahead of ordinary idle work such as redrawing.
  if (delay_ms == 0) g_idle_add_full(G_PRIORITY_DEFAULT, run, box, drop);
  else g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run, box, drop);
}

// Runs `fn` on the GTK thread: at once when already there, else from its main loop.
void on_main_thread(std::function<void()> fn) {
  // Code here may run before this function returns or long after it, so `fn` must own what it uses
  // and not refer to the caller's locals.
  if (on_gtk_thread()) return fn();
  later(std::move(fn));
}

// The reply handle of one script message, answered once from whichever thread completes it.
class PendingReply {
 public:
  // Takes its own references to the reply and the context, because both are used after the signal
  // handler that supplied them has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  // Not copyable: a copy would release the same two references a second time. Sharing goes through
  // shared_ptr.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  static void send(const std::shared_ptr<PendingReply>& self, std::string text) {
    // The closure holds `self`, so the reply and its context stay alive until the main loop has
    // run it, even if the sender has dropped its own pointer.
    on_main_thread([self, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(self->context_, text.c_str());
      webkit_script_message_reply_return_value(self->reply_, value);
      g_object_unref(value);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

bool shows_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // The slash is part of the comparison, so an address whose host merely begins with the same text
  // doesn't match. A view that has no address yet counts as not showing the page.
  return uri && std::string_view(uri).starts_with(fmt::format("{}/", kPageOrigin));
}

// A drag that carries files from outside the program (the file manager), not one inside the page.
bool outside_file_drag(GdkDragContext* context) {
  // GTK knows the source widget only for drags that began in this program, so a null result means
  // that the drag comes from outside.
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
    const bool uris = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

// The local paths among the dropped addresses; others (and names that aren't UTF-8) are left out.
Json dropped_paths(GtkSelectionData* data) {
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(data);
  // The list is null when the data holds no addresses; the loop then doesn't run and the result is
  // an empty array.
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path && g_utf8_validate(path, -1, nullptr)) paths.push_back(std::string(path));
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

// Cuts parameters off: "text/html; charset=utf-8" becomes "text/html". Without a semicolon, find
// gives npos and the whole text is kept.
std::string media_type_only(std::string_view mime) { return std::string(mime.substr(0, mime.find(';'))); }

// Answers a scheme request with the stream and the headers common to pages and assets. The stream
// stays the caller's to release; the response holds its own reference while WebKit reads from it.
// `length` is in bytes.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view mime, GInputStream* stream, gint64 length,
                 const std::string& csp, const char* allow_origin = nullptr) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, media_type_only(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace what set_content_type said: the type must be among them too, or the
  // page's style sheets are refused under nosniff.
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (allow_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
  // The response takes over the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_with_text(WebKitURISchemeRequest* request, int status, const std::string& text, const std::string& csp) {
  // Copies the text, so a temporary string may be passed although WebKit reads the stream later.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish_with(request, status, "text/plain", stream, static_cast<gint64>(text.size()), csp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

struct DesktopShell::Impl {
  // One open window and its page. The map in Impl owns it until forget takes it out. Signal
  // handlers keep its raw address, so it must stay at one place in memory and outlive them.
  struct Window {
    Impl* shell;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Holds the reference from the manager's creation, released in forget; the view keeps one of
    // its own.
    WebKitUserContentManager* content = nullptr;
    // Decided once in open_window. It controls whether the page may send messages and receive
    // events, and which addresses it may move to.
    bool bridge = false;
    bool print_on_load = false;
    // Set by the first finished load, so that a report which loads again doesn't bring up the
    // print dialog twice.
    std::atomic<bool> printed{false};
    // The page holds the window's close request (while cards are copied) and answers it itself.
    bool hold_close = false;
    // A drag of files from outside is over the window; its drop is waiting for the data.
    bool dragging = false;
    // Separate from `dragging`, because GTK sends "drag-leave" before "drag-drop" and so clears
    // `dragging` before the dropped data is asked for.
    bool awaiting_drop = false;
  };

  App& app;
  AssetScope scope;
  const std::string page_policy = page_csp("asset:");
  const std::string asset_policy = asset_csp("asset:");
  GtkApplication* application = nullptr;
  WebKitWebContext* context = nullptr;
  // Keyed by label, so two windows can't share one. Destroying a window erases its entry through
  // forget, so a loop over the map must not destroy windows as it goes.
  std::map<std::string, std::unique_ptr<Window>> windows;
  int exit_code = 0;
  bool restart = false;
  // Built while Impl is being constructed. window_services uses `app`, which is declared earlier
  // and therefore already bound; keep that order.
  ShellServices services = window_services();

  Impl(App& a, const ShellContext& c) : app(a), scope(c.scope) {}

  ~Impl() {
    if (context) g_object_unref(context);
  }

  // ---- The web context: schemes, storage ------------------------------------------------

  WebKitWebContext* web_context() {
    // Created on the first window and shared by the later ones, so they have the same storage and
    // the schemes are registered once.
    if (context) return context;
    WebKitWebsiteDataManager* data = nullptr;
    auto data_dir = platform::data_dir();
    auto cache_dir = platform::cache_dir();
    if (data_dir && cache_dir) {
      // Local storage and the rest of the page's website data persist in the data folder.
      data = webkit_website_data_manager_new("base-data-directory", (*data_dir / "webkit").c_str(), "base-cache-directory",
                                             (*cache_dir / "webkit").c_str(), nullptr);
    } else {
      // If either folder is unknown, nothing is written to disk and the page's stored data ends
      // with the program.
      data = webkit_website_data_manager_new_ephemeral();
    }
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The callbacks receive this Impl as a raw pointer, so it must stay at the same address and
    // outlive the requests of this context.
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(),
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->page_request(r); }, this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, std::string(kAssetScheme).c_str(),
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->asset_request(r); }, this, nullptr);
    // Secure, so that the page has a secure context (WebCrypto, storage, clipboard).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (std::string_view scheme : {kPageScheme, kAssetScheme}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
      // The page and its assets have different schemes, so a fetch from one to the other is
      // cross-origin. This lets such requests through to the scheme's handler, and the header that
      // asset_request adds lets the page read the answer.
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
    }
    return context;
  }

  void page_request(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string origin = fmt::format("{}/", kPageOrigin);
    if (!uri.starts_with(origin)) return finish_with_text(request, 404, "Not part of the page: " + uri, page_policy);
    // What follows the origin is passed on whole, including a query such as the "?window=" part
    // that page_url adds.
    const PageAsset* file = find_page_asset(uri.substr(origin.size()));
    if (!file) return finish_with_text(request, 404, "Not part of the page: " + uri, page_policy);
    auto bytes = unpack(*file);
    if (!bytes) return finish_with_text(request, 500, bytes.error(), page_policy);
    // The bytes are not copied: GBytes points into this string and deletes it when its last
    // reference goes. The stream holds such a reference, so the releases below don't cut off a
    // response still being read.
    auto* owned = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    finish_with(request, 200, file->mime, stream, static_cast<gint64>(g_bytes_get_size(gbytes)), page_policy);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
  }

  void asset_request(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(kAssetPrefix)) return finish_with_text(request, 400, "Not an asset address: " + uri, asset_policy);
    // The cut starts at the prefix's last character, not after it, so that character stays at the
    // front of the path open_asset receives.
    auto file = open_asset(scope, uri.substr(kAssetPrefix.size() - 1));
    if (!file) return finish_with_text(request, file.error().status, file.error().text, asset_policy);
    // Size and type are read while the file object still owns its descriptor. After release() the
    // stream owns it, and the TRUE makes the stream close it.
    const std::uint64_t size = file->size();
    const std::string mime = file->mime();
    GInputStream* stream = g_unix_input_stream_new(file->release(), TRUE);
    const std::string page_origin(kPageOrigin);
    finish_with(request, 200, mime, stream, static_cast<gint64>(size), asset_policy, page_origin.c_str());
    g_object_unref(stream);
  }

  // ---- Windows -------------------------------------------------------------------------

  Window* find(std::string_view label) {
    // The map compares std::string keys, so the view is copied into one for the lookup. The result
    // is borrowed and ends with the window.
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Builds the view, then the window around it, records both under the label and starts loading.
  // The label must be free: assigning over an entry would delete a Window that signal handlers
  // still point to. open_main, window_create and open_report each check this first.
  Window* open_window(const std::string& label, const std::string& title, const std::string& url, WindowSize size, bool report) {
    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->shell = this;
    w->label = label;
    // A report has no bridge whatever its label; its scripts and developer tools are turned off
    // below as well.
    w->bridge = !report && window_has_bridge(label);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !report);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, !report && g_getenv("QUENWICK_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_access_clipboard(settings, w->bridge);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    w->content = webkit_user_content_manager_new();
    if (w->bridge) {
      webkit_user_content_manager_register_script_message_handler_with_reply(w->content, std::string(kBridgeHandler).c_str(),
                                                                             nullptr);
      // The handler's name is the signal's detail, so only messages sent to that one handler
      // arrive here.
      const std::string signal = fmt::format("script-message-with-reply-received::{}", kBridgeHandler);
      g_signal_connect(w->content, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                                                   WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                         auto* win = static_cast<Window*>(data);
                         win->shell->on_message(win, value, reply);
                         return TRUE;
                       }),
                       w);
    }

    // The context, content manager and settings are given at creation; the first two can't be
    // replaced on an existing view.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager",
                                           w->content, "settings", settings, nullptr));
    g_object_unref(settings);
    // The page's own background from the first frame, so the window never shows blank while the page loads
    // (the theme's --bg, light or dark as GTK's settings make the page choose).
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    // Dark if GTK prefers it or the theme's name says so: "Adwaita-dark" counts without the
    // preference being set.
    const bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
    g_free(theme_name);
    // GdkRGBA wants fractions from 0 to 1, so each byte is divided by 255: 0x1b is 27 and gives
    // about 0.106.
    const GdkRGBA page_background = dark ? GdkRGBA{0x1b / 255.0, 0x1c / 255.0, 0x1d / 255.0, 1.0}
                                         : GdkRGBA{0xf6 / 255.0, 0xf6 / 255.0, 0xf4 / 255.0, 1.0};
    webkit_web_view_set_background_color(w->view, &page_background);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                               WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                       return static_cast<Window*>(data)->shell->decide_policy(static_cast<Window*>(data), decision, type);
                     }),
                     w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       auto* win = static_cast<Window*>(data);
                       // A page that loads again has not asked to hold the close yet.
                       if (event == WEBKIT_LOAD_STARTED) win->hold_close = false;
                       if (event == WEBKIT_LOAD_FINISHED) win->shell->load_finished(win);
                     }),
                     w);

    // A window made for the application keeps it running; when the last one is gone,
    // g_application_run can return.
    w->window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), size.width, size.height);
    // Reports pass 0 for both minimums and so get no size hint.
    if (size.min_width > 0 || size.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = size.min_width;
      hints.min_height = size.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* win = static_cast<Window*>(data);
                       win->shell->forget(win);
                     }),
                     w);
    // Comes after the window and view exist, since it connects to both. Windows without a bridge
    // keep GTK's ordinary closing and dropping.
    if (w->bridge) connect_page_window(w);
    // Recorded before the load starts, so find and deliver know the window by the time its page
    // sends a first message.
    windows[label] = std::move(owned);
    webkit_web_view_load_uri(w->view, url.c_str());
    gtk_widget_show_all(w->window);
    return w;
  }

  // The page's window: its close request goes to the page while the page holds it, and files
  // dragged in from the file manager go to the page as "drag-drop" events ({kind "over", "leave"
  // or "drop", x and y in device pixels, paths}) in place of the web view's own handling.
  void connect_page_window(Window* w) {
    g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* win = static_cast<Window*>(data);
                       // FALSE lets GTK go on and destroy the window; TRUE below keeps it open. A
                       // view that has left the page can't answer, so its hold is ignored.
                       if (!win->hold_close || !shows_page(win->view)) return FALSE;
                       win->shell->deliver("close-requested", Json(nullptr), win->label);
                       return TRUE;
                     }),
                     w);
    // A page whose process has gone can't answer: its window closes as any other.
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                       static_cast<Window*>(data)->hold_close = false;
                     }),
                     w);
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                                             gpointer data) -> gboolean {
                       auto* win = static_cast<Window*>(data);
                       // FALSE hands the drag on to the web view, which handles drags that begin
                       // inside the page.
                       if (!outside_file_drag(context) || !shows_page(win->view)) return FALSE;
                       gdk_drag_status(context, GDK_ACTION_COPY, time);
                       win->dragging = true;
                       win->shell->drag_event(win, widget, "over", x, y, Json::array());
                       return TRUE;
                     }),
                     w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
                       auto* win = static_cast<Window*>(data);
                       // Only a drag reported by "drag-motion" is ended here. As GTK also sends
                       // this signal before a drop, the page sees "over", then "leave", then
                       // "drop".
                       if (!win->dragging) return;
                       win->dragging = false;
                       win->shell->drag_event(win, widget, "leave", 0, 0, Json::array());
                       // Our handler runs before the widget's built-in one; stopping the signal
                       // keeps the web view from handling a drag it was never told about.
                       g_signal_stop_emission_by_name(widget, "drag-leave");
                     }),
                     w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                                           gpointer data) -> gboolean {
                       auto* win = static_cast<Window*>(data);
                       if (!outside_file_drag(context) || !shows_page(win->view)) return FALSE;
                       win->awaiting_drop = true;
                       // The addresses aren't in the drop itself. They are asked for here and
                       // arrive in "drag-data-received", which goes by `awaiting_drop` to
                       // recognise them.
                       gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                       return TRUE;
                     }),
                     w);
    g_signal_connect(w->view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                                    guint time, gpointer data) {
                       auto* win = static_cast<Window*>(data);
                       // Data that wasn't asked for by our drop handler is left to the web view.
                       if (!win->awaiting_drop) return;
                       win->awaiting_drop = false;
                       win->dragging = false;
                       Json paths = dropped_paths(selection);
                       // Tells the source whether the drop was used. The FALSE says it must not
                       // delete its files, as this is a copy.
                       gtk_drag_finish(context, !paths.empty(), FALSE, time);
                       if (!paths.empty()) win->shell->drag_event(win, widget, "drop", x, y, std::move(paths));
                       g_signal_stop_emission_by_name(widget, "drag-data-received");
                     }),
                     w);
  }

  void drag_event(Window* w, GtkWidget* widget, const char* kind, int x, int y, Json paths) {
    const int scale = gtk_widget_get_scale_factor(widget);
    // GTK counts in logical pixels: with a scale of 2, a drop at 120, 40 is sent as 240, 80.
    deliver("drag-drop", Json{{"kind", kind}, {"x", x * scale}, {"y", y * scale}, {"paths", std::move(paths)}}, w->label);
  }

  // Runs from the window's "destroy" signal, while the view inside still exists. Handlers are
  // disconnected first, because the view or the manager may live on through other references and
  // must not call back with a Window that is about to be freed.
  void forget(Window* w) {
    g_signal_handlers_disconnect_by_data(w->content, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    if (w->bridge) webkit_user_content_manager_unregister_script_message_handler(w->content, std::string(kBridgeHandler).c_str());
    g_object_unref(w->content);
    // Freed later: GTK may still be inside this window's signal handlers.
    auto it = windows.find(w->label);
    if (it == windows.end()) return;
    // The entry goes at once and the memory later. The label is thus free again as soon as
    // gtk_widget_destroy returns, which open_report relies on when it reuses one.
    auto* owned = it->second.release();
    windows.erase(it);
    g_idle_add(
        [](gpointer p) -> gboolean {
          delete static_cast<Window*>(p);
          return G_SOURCE_REMOVE;
        },
        owned);
  }

  // The label goes into the query unescaped. Callers pass either kMainLabel or a label that
  // is_job_label has accepted; keep to that when adding another.
  static std::string page_url(const std::string& label) {
    return fmt::format("{}/{}?window={}", kPageOrigin, kPageEntry, label);
  }

  Window* open_main() {
    // Activating the program again finds the existing window instead of making a second one.
    if (Window* w = find(kMainLabel)) return w;
    return open_window(std::string(kMainLabel), std::string(kMainTitle), page_url(std::string(kMainLabel)), kMainSize, false);
  }

  // TRUE means that the decision has been made here; FALSE leaves it to WebKit's default. Requests
  // for a new window are refused, and decisions about responses are left alone.
  gboolean decide_policy(Window* w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address becomes empty text, which matches neither prefix and is refused.
    std::string_view target = uri ? uri : "";
    // A window stays on what it was opened for: the page never navigates away with its bridge,
    // and a report never leaves its file.
    const bool allowed = w->bridge ? target.starts_with(fmt::format("{}/", kPageOrigin)) : target.starts_with(kAssetPrefix);
    if (allowed) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  void load_finished(Window* w) {
    // The exchange gives the old value, so only the first finished load of a printing window gets
    // past. Windows that don't print leave the flag untouched.
    if (!w->print_on_load || w->printed.exchange(true)) return;
    std::string label = w->label;
    // The print dialog holds its caller until it is closed, so it runs outside the load signal.
    // The label is kept instead of the pointer, since the window may be closed before this runs.
    later([this, label] {
      Window* win = find(label);
      if (!win) return;
      WebKitPrintOperation* print = webkit_print_operation_new(win->view);
      webkit_print_operation_run_dialog(print, GTK_WINDOW(win->window));
      g_object_unref(print);
    });
  }

  // ---- The bridge ------------------------------------------------------------------------

  void on_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply) {
    // Made before the checks, so that each refusal below can be answered too; otherwise the page
    // would go on waiting.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto answer = [pending](CommandResult r) { PendingReply::send(pending, reply_text(r)); };
    // Only the page itself, in a window that has the bridge, is answered.
    if (!w->bridge || !shows_page(w->view)) return answer(std::unexpected("This window has no command bridge."));
    if (!jsc_value_is_string(value)) return answer(std::unexpected("The page sent a bridge message that isn't JSON text"));
    char* text = jsc_value_to_string(value);
    auto message = read_message(text);
    g_free(text);
    if (!message) return answer(std::unexpected(message.error()));
    if (message->kind == "invoke") {
      // "invoke" goes to the program's own commands. Other kinds are looked up in the service
      // table, with this window's label as the sender.
      handle_call(app, Call{message->cmd, std::move(message->args), w->label, Reply(answer)});
      return;
    }
    services.call({message->cmd, message->args, w->label}, Reply(answer));
  }

  void deliver(const std::string& event, const Json& payload, const std::string& target) {
    // The script is built before changing threads, since the payload is only borrowed. The test in
    // front makes the event do nothing on a page that hasn't set up its receiver yet; such events
    // are not kept for later.
    const std::string script = fmt::format("window.__quenwickEvent && window.__quenwickEvent({})", event_text(event, payload));
    on_main_thread([this, script, target] {
      for (auto& [label, w] : windows) {
        // An empty target reaches each bridged window that still shows the page; a label limits
        // the event to that one window.
        if (!w->bridge || !shows_page(w->view) || (!target.empty() && label != target)) continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

  Window* target_window(Window* caller, const std::optional<std::string>& label, std::string& error) {
    // Without a label the service acts on the window that asked. A null result comes with `error`
    // filled in.
    if (!label) return caller;
    Window* w = find(*label);
    if (!w) error = fmt::format("No window is labelled {}.", *label);
    return w;
  }

  // The common path of services that act on one window: read the arguments, find the target, run
  // `op` and answer with its result. Args needs an optional `label`. When args_of yields nothing,
  // it has been given `done` to report the error, so this must not answer again.
  template <class Args, class Op>
  void window_op(Window* caller, const std::string& cmd, const Json& args, const Done& done, Op op) {
    auto a = args_of<Args>(args, cmd, done);
    if (!a) return;
    std::string error;
    Window* w = target_window(caller, a->label, error);
    if (!w) return done(std::unexpected(error));
    done(op(*a, w));
  }

  using WindowService = std::function<void(Window* caller, const std::string& cmd, const Json& args, const Done& done)>;

  // The shared services and this host's own: dialogs, windows, exit and restart. They run on the
  // GTK thread, called by on_message for the window that sent the message.
  ShellServices window_services() {
    ShellServices table(app);
    // Wraps a service so that it gets a Window instead of a label. The lookup happens at each
    // request, because windows come and go while the table stays.
    auto add = [&](std::string name, WindowService service) {
      table.add(std::move(name), [this, service = std::move(service)](const ShellRequest& r, Reply reply) {
        Done done = [reply](CommandResult result) { reply(std::move(result)); };
        Window* caller = find(r.window);
        if (!caller) return done(std::unexpected("This window has no command bridge."));
        service(caller, r.cmd, r.args, done);
      });
    };
    add("message", [](Window* caller, const std::string&, const Json& args, const Done& done) {
      message_dialog(GTK_WINDOW(caller->window), args, done);
    });
    add("open", [](Window* caller, const std::string&, const Json& args, const Done& done) {
      open_dialog(GTK_WINDOW(caller->window), args, done);
    });
    add("save", [](Window* caller, const std::string&, const Json& args, const Done& done) {
      save_dialog(GTK_WINDOW(caller->window), args, done);
    });
    add("window_create", [this](Window*, const std::string& cmd, const Json& args, const Done& done) {
      auto a = args_of<CreateArgs>(args, cmd, done);
      if (!a) return;
      // Checked before the label is used in page_url or as a key, so a page can't open a window
      // under the main or a report label.
      if (!is_job_label(a->label))
        return done(std::unexpected(fmt::format("A new window's label must be \"job-\" and letters or digits, not \"{}\".", a->label)));
      if (find(a->label)) return done(std::unexpected(fmt::format("A window labelled {} is already open.", a->label)));
      WindowSize size{a->width.value_or(kMainSize.width), a->height.value_or(kMainSize.height),
                      a->min_width.value_or(kMainSize.min_width), a->min_height.value_or(kMainSize.min_height)};
      open_window(a->label, a->title.value_or(std::string(kMainTitle)), page_url(a->label), size, false);
      done(Json(nullptr));
    });
    add("windows", [this](Window*, const std::string&, const Json&, const Done& done) {
      Json labels = Json::array();
      for (const auto& [label, w] : windows) labels.push_back(label);
      done(labels);
    });
    add("exit", [this](Window*, const std::string& cmd, const Json& args, const Done& done) {
      auto a = args_of<ExitArgs>(args, cmd, done);
      if (!a) return;
      // Only stored here; desktop_main reads it once the main loop has ended.
      exit_code = a->code;
      done(Json(nullptr));
      quit_soon();
    });
    add("restart", [this](Window*, const std::string&, const Json&, const Done& done) {
      // Handled like an exit, with the flag telling desktop_main to start the program again after
      // cleaning up.
      restart = true;
      done(Json(nullptr));
      quit_soon();
    });
    add("window_set_title", [this](Window* caller, const std::string& cmd, const Json& args, const Done& done) {
      window_op<TitleArgs>(caller, cmd, args, done, [](const TitleArgs& a, Window* w) -> CommandResult {
        gtk_window_set_title(GTK_WINDOW(w->window), a.title.c_str());
        return Json(nullptr);
      });
    });
    add("window_set_focus", [this](Window* caller, const std::string& cmd, const Json& args, const Done& done) {
      window_op<WindowArgs>(caller, cmd, args, done, [](const WindowArgs&, Window* w) -> CommandResult {
        gtk_window_present(GTK_WINDOW(w->window));
        return Json(nullptr);
      });
    });
    add("window_set_fullscreen", [this](Window* caller, const std::string& cmd, const Json& args, const Done& done) {
      window_op<FullscreenArgs>(caller, cmd, args, done, [](const FullscreenArgs& a, Window* w) -> CommandResult {
        if (a.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
        else gtk_window_unfullscreen(GTK_WINDOW(w->window));
        return Json(nullptr);
      });
    });
    add("window_request_attention", [this](Window* caller, const std::string& cmd, const Json& args, const Done& done) {
      window_op<AttentionArgs>(caller, cmd, args, done, [](const AttentionArgs& a, Window* w) -> CommandResult {
        gtk_window_set_urgency_hint(GTK_WINDOW(w->window), a.attention);
        return Json(nullptr);
      });
    });
    // While the page holds it, closing the window asks the page ("close-requested"), which
    // answers by destroying the window or by leaving it open.
    add("window_hold_close", [this](Window* caller, const std::string& cmd, const Json& args, const Done& done) {
      window_op<HoldCloseArgs>(caller, cmd, args, done, [](const HoldCloseArgs& a, Window* w) -> CommandResult {
        w->hold_close = a.hold;
        return Json(nullptr);
      });
    });
    add("window_state", [this](Window* caller, const std::string& cmd, const Json& args, const Done& done) {
      window_op<WindowArgs>(caller, cmd, args, done, [](const WindowArgs&, Window* w) -> CommandResult {
        WindowState s;
        s.label = w->label;
        const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
        s.title = title ? title : "";
        gtk_window_get_size(GTK_WINDOW(w->window), &s.width, &s.height);
        GdkWindow* gdk = gtk_widget_get_window(w->window);
        // A window that isn't realized has no GdkWindow; it is then reported as neither fullscreen
        // nor maximized.
        GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
        s.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
        s.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
        s.focused = gtk_window_is_active(GTK_WINDOW(w->window));
        return quenwick_json::write(s);
      });
    });
    // One body registers both services. window_close sends a close request, which a page holding
    // the close can intercept; window_destroy removes the window without asking.
    for (const bool destroy : {false, true}) {
      add(destroy ? "window_destroy" : "window_close", [this, destroy](Window* caller, const std::string& cmd, const Json& args, const Done& done) {
        auto a = args_of<WindowArgs>(args, cmd, done);
        if (!a) return;
        std::string error;
        Window* w = target_window(caller, a->label, error);
        if (!w) return done(std::unexpected(error));
        // Answer first: closing the calling window ends the page that waits for the answer.
        // The answer travels to the page's process on its own, so a window closing itself is
        // hidden at once and closed a moment later, once the page has had its answer.
        done(Json(nullptr));
        std::string label = w->label;
        // Looks the window up again by label, since it may have been closed in the meantime and
        // the pointer would then be stale.
        auto close = [this, label, destroy] {
          Window* win = find(label);
          if (!win) return;
          if (destroy) gtk_widget_destroy(win->window);
          else gtk_window_close(GTK_WINDOW(win->window));
        };
        if (w != caller) return later(close);
        gtk_widget_hide(w->window);
        // For these two seconds the hidden window is still in the map: "windows" lists it and its
        // label can't be reused.
        later(close, 2000);
      });
    }
    return table;
  }

  void quit_soon() {
    // The 50 ms give the answer to the "exit" or "restart" call time to reach the page before the
    // loop ends.
    g_timeout_add(
        50,
        [](gpointer app) -> gboolean {
          g_application_quit(G_APPLICATION(app));
          return G_SOURCE_REMOVE;
        },
        application);
  }

  // ---- Reports ---------------------------------------------------------------------------

  Status open_report(const platform::ReportWindow& r) {
    if (!r.label.starts_with(kReportPrefix)) return std::unexpected(fmt::format("\"{}\" is not a report window's label", r.label));
    if (!r.url.starts_with(kAssetPrefix)) return std::unexpected(fmt::format("\"{}\" is not a local file's address", r.url));
    if (!application) return std::unexpected("the window shell isn't running");
    // Labels are collected first because destroying a window erases its map entry through forget,
    // which would break the loop over the map.
    std::vector<std::string> earlier;
    for (const auto& [label, w] : windows)
      if (label.starts_with(kReportPrefix)) earlier.push_back(label);
    for (const auto& label : earlier)
      if (Window* w = find(label)) gtk_widget_destroy(w->window);
    if (find(r.label)) return std::unexpected(fmt::format("A window labelled {} is already open.", r.label));
    Window* w = open_window(r.label, r.title, r.url, WindowSize{r.width, r.height, 0, 0}, true);
    // Setting this after open_window is soon enough: load signals arrive through the main loop,
    // which doesn't run before this function returns.
    w->print_on_load = r.print;
    return {};
  }
};

DesktopShell::DesktopShell(App& app, const ShellContext& context) : impl_(std::make_unique<Impl>(app, context)) {}

DesktopShell::~DesktopShell() {
  // Cleared first, so that events are no longer sent to an Impl that is going away.
  impl_->app.set_event_sink(nullptr);
  std::vector<GtkWidget*> open;
  // The widgets are copied out because each destroy calls forget, which changes the map.
  for (const auto& [label, w] : impl_->windows) open.push_back(w->window);
  for (GtkWidget* w : open) gtk_widget_destroy(w);
}

// Connects the shell to the application. Call it on the thread that will run the main loop and
// before other threads use the shell, since it stores the id that on_gtk_thread compares with. The
// handlers keep a raw pointer to Impl, so the shell must outlive the application's run.
void DesktopShell::attach(GtkApplication* application) {
  g_gtk_thread = std::this_thread::get_id();
  impl_->application = application;
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     gtk_window_present(GTK_WINDOW(impl->open_main()->window));
                   }),
                   impl_.get());
  // Sent instead of "activate" when the program is started with files. The main window is opened
  // first, so there is one before the documents are handed over.
  g_signal_connect(application, "open", G_CALLBACK(+[](GApplication*, GFile** files, gint n, const gchar*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     impl->open_main();
                     std::vector<std::string> urls;
                     for (gint i = 0; i < n; ++i) {
                       char* uri = g_file_get_uri(files[i]);
                       urls.emplace_back(uri);
                       g_free(uri);
                     }
                     impl->app.open_documents(urls);
                   }),
                   impl_.get());
  // Sent as the main loop ends, so the program's own cleanup runs before g_application_run returns
  // to desktop_main.
  g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Impl*>(self)->app.exit();
                   }),
                   impl_.get());
  impl_->app.set_event_sink([impl = impl_.get()](const std::string& event, const Json& payload, const std::string& target) {
    impl->deliver(event, payload, target);
  });
}

// May be called from any thread and returns once the report window is open or refused.
Status DesktopShell::show_report(const platform::ReportWindow& window) {
  // Must not wait here: on the GTK thread the queued work could never run, and the wait would
  // never end.
  if (on_gtk_thread()) return impl_->open_report(window);
  // Shared because std::function needs a closure that can be copied, and a promise can't be.
  auto done = std::make_shared<std::promise<Status>>();
  auto result = done->get_future();
  on_main_thread([impl = impl_.get(), window, done] { done->set_value(impl->open_report(window)); });
  // Blocks until the main loop gets to the work, so the caller must not hold a lock that the GTK
  // thread may be waiting for.
  return result.get();
}

// The view is borrowed and valid only while its window is open; an unknown label gives null.
WebKitWebView* DesktopShell::web_view(std::string_view label) const {
  auto* w = impl_->find(label);
  return w ? w->view : nullptr;
}

int DesktopShell::exit_code() const { return impl_->exit_code; }
bool DesktopShell::restart_requested() const { return impl_->restart; }

// Runs the program from display check to exit and returns the process's exit status. The shell is
// attached before the application is registered and run, so its handlers are in place for the
// first "activate" or "open".
int desktop_main(App& app, const ShellContext& context, int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("error while building Quenwick: cannot open the display\n", stderr);
    return 1;
  }
  // With this flag, files on the command line arrive through the "open" signal.
  GtkApplication* application = gtk_application_new(std::string(kIdentifier).c_str(), G_APPLICATION_HANDLES_OPEN);
  g_set_application_name(std::string(kProductName).c_str());
  auto shell = std::make_shared<DesktopShell>(app, context);
  app.set_window_host(shell);
  shell->attach(application);

  GError* error = nullptr;
  // Registering separately from running lets a failure be printed with its reason.
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    fmt::print(stderr, "error while building Quenwick: {}\n", error ? error->message : "can't register the application");
    g_clear_error(&error);
    g_object_unref(application);
    return 1;
  }
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  const bool restart = shell->restart_requested();
  // A failure from GTK is kept; otherwise the page's code counts. If the run gives 0 and the page
  // asked to exit with 3, the result is 3.
  if (status == 0) status = shell->exit_code();
  // Drops the program's hold on the shell; the local pointer keeps it alive until this function
  // returns.
  app.set_window_host(nullptr);
  g_object_unref(application);
  if (restart) {
    // The bus name and the windows are gone with the old run; the new process takes over.
    // After an update the new program is in the install folder; /proc/self/exe is the old one.
    ::execv(updater::process_updater().restart_program().c_str(), argv);
    // Reached only if execv failed, since on success the new program replaces this process and
    // nothing after the call runs.
    std::perror("quenwick: restart");
    return 1;
  }
  return status;
}

}  // namespace quenwick_lib::shell
