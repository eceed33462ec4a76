#include "shell/run.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>

#include "lib/app.hpp"
#include "platform/desktop_linux.hpp"
#include "shell/config.hpp"
#include "shell/loopback_host.hpp"
#include "shell/page_assets.hpp"
#include "shell/registry.hpp"

#if QUENWICK_HAS_WINDOW
#include "shell/gtk_shell.hpp"
#endif

namespace quenwick_lib::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<std::expected<ShellContext, std::string>> result;
};

void* build_context_thread(void* arg) {
  static_cast<ContextJob*>(arg)->result = build_context();
  return nullptr;
}

// The context is built on a thread with a large stack of its own, joined before going on.
std::expected<ShellContext, std::string> build_context_on_large_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(1);
  }
  pthread_setname_np(thread, "context-create");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// A command-line file as the file URL that the desktop would hand over for it.
std::string file_url(const char* arg) {
  GFile* file = g_file_new_for_commandline_arg(arg);
  char* uri = g_file_get_uri(file);
  std::string url(uri);
  g_free(uri);
  g_object_unref(file);
  return url;
}

void usage() {
  std::fputs("usage: quenwick [FILE…]\n       quenwick --serve [--port N] [FILE…]\n", stderr);
}

}  // namespace

std::expected<ShellContext, std::string> build_context() {
  const PageAsset* entry = find_page_asset(kPageEntry);
  if (!entry) return std::unexpected(fmt::format("the embedded page has no {}", kPageEntry));
  auto bytes = unpack(*entry);
  if (!bytes) return std::unexpected(bytes.error());
  return ShellContext{AssetScope::from_environment()};
}

int run(int argc, char** argv) {
  // Before any thread starts: glibc gives each thread that allocates an arena of its own, up to
  // eight per core, and keeps what each held. A burst of calls on many threads would leave
  // gigabytes behind; a few arenas hold what a few threads need at once.
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
  bool serve = false;
  int port = 0;
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      std::string value = arg == "--port" ? (i + 1 < argc ? argv[++i] : "") : std::string(arg.substr(7));
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || n < 1 || n > 65535) {
        fmt::print(stderr, "quenwick: --port needs a port number from 1 to 65535, not \"{}\"\n", value);
        return 2;
      }
      port = static_cast<int>(n);
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (arg == "--version") {
      fmt::print("{} {}\n", kProductName, kVersion);
      return 0;
    } else if (!serve && arg.starts_with("-")) {
      // Options of the desktop's own (GApplication's, GTK's) pass through to it.
      continue;
    } else if (arg.starts_with("-")) {
      fmt::print(stderr, "quenwick: unknown option {}\n", arg);
      usage();
      return 2;
    } else {
      urls.push_back(file_url(argv[i]));
    }
  }
  if (port != 0 && !serve) {
    std::fputs("quenwick: --port goes with --serve\n", stderr);
    return 2;
  }

  App app;
  register_commands(app.commands());
  app.set_desktop(platform::make_desktop());
  auto context = build_context_on_large_stack();
  if (!context) {
    fmt::print(stderr, "quenwick: the built-in application context failed during creation: {}\n", context.error());
    return 101;
  }
  int status = 2;
  if (serve) {
    status = serve_main(app, port, urls);
  } else {
#if QUENWICK_HAS_WINDOW
    status = desktop_main(app, *context, argc, argv);
#else
    std::fputs("quenwick: this build has no window; start it with --serve\n", stderr);
#endif
  }
  // The exit path has run. Offloads, queue runners and downloads still running on threads of
  // their own stop with the process, as they would if it were killed (their journals make them
  // resumable); tearing down the state under them would only crash them on the way out.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quenwick_lib::shell
