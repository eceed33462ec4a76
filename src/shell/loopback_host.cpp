#include "shell/loopback_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "lib/app.hpp"
#include "quenwick_base/fd.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/guard.hpp"
#include "shell/page_assets.hpp"
#include "shell/policy.hpp"
#include "shell/services.hpp"

namespace quenwick_lib::shell {

namespace {

constexpr const char* kTokenHeader = "X-Quenwick-Token";
constexpr const char* kTokenCookie = "quenwick-token";
constexpr auto kKeepAlive = std::chrono::seconds(15);

// The report windows of the desktop program have no counterpart in a browser.
class NoReportWindows : public WindowHost {
 public:
  Status show_report(const ReportWindow&) override {
    return std::unexpected("Reports open in their own window only in the desktop program.");
  }
};

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// One open event stream: the frames waiting for it.
struct Stream {
  std::string window;
  std::deque<std::string> frames;
  bool hello_sent = false;
};

}  // namespace

struct LoopbackHost::Impl {
  App& app;
  AssetScope scope;
  std::string token;
  int port = 0;
  httplib::Server server;
  ShellServices services = host_services();

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Stream>> streams;
  bool stopping = false;

  Impl(App& a, AssetScope s, std::string t) : app(a), scope(std::move(s)), token(std::move(t)) {
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return guard(req, res); });
    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    server.Post("/bridge", [this](const httplib::Request& req, httplib::Response& res) { bridge(req, res); });
    server.Get(R"(/asset/localhost/(.*))", [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { page(req, res); });
  }

  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    if (!host_allowed(req.get_header_value("Host"), port)) {
      plain(res, 403, "Refused: this host answers only requests addressed to 127.0.0.1.");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string given = req.get_header_value(kTokenHeader);
    if (given.empty()) given = cookie_value(req.get_header_value("Cookie"), kTokenCookie);
    const bool from_query = given.empty() && req.has_param("token");
    if (from_query) given = req.get_param_value("token");
    if (!token_matches(given, token)) {
      plain(res, 403, "Refused: open the address with its token, as the program printed it.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (from_query)
      res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kTokenCookie, token));
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void page(const httplib::Request& req, httplib::Response& res) {
    const PageAsset* file = find_page_asset(req.path);
    if (!file) return plain(res, 404, "Not part of the page: " + req.path);
    res.set_header("Content-Security-Policy", page_csp(""));
    const std::string accepted = req.get_header_value("Accept-Encoding");
    if (accepted.find("br") != std::string::npos) {
      res.set_header("Content-Encoding", "br");
      res.set_content(reinterpret_cast<const char*>(file->brotli), file->brotli_size, std::string(file->mime));
      return;
    }
    auto bytes = unpack(*file);
    if (!bytes) return plain(res, 500, bytes.error());
    res.set_content(std::move(*bytes), std::string(file->mime));
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    // The route keeps the percent-encoding: decode it exactly once, in asset_path.
    std::string raw = req.target.substr(std::string_view(kServeAssetPrefix).size() - 1);
    auto file = open_asset(scope, raw);
    if (!file) return plain(res, file.error().status, file.error().text);
    res.set_header("Content-Security-Policy", asset_csp(""));
    const std::uint64_t size = file->size();
    const std::string mime = file->mime();
    auto fd = std::make_shared<quenwick_base::Fd>(file->release());
    res.set_content_provider(
        size, mime,
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::vector<char> buf(std::min<std::size_t>(length, 1 << 20));
          ssize_t n = ::pread(fd->get(), buf.data(), buf.size(), static_cast<off_t>(offset));
          if (n <= 0) return false;
          return sink.write(buf.data(), static_cast<std::size_t>(n));
        },
        [fd](bool) { fd->reset(); });
  }

  void bridge(const httplib::Request& req, httplib::Response& res) {
    auto message = read_message(req.body);
    CommandResult result;
    if (!message) {
      result = std::unexpected(message.error());
    } else {
      const std::string window = message->window.value_or(std::string(kMainLabel));
      if (!window_has_bridge(window)) {
        result = std::unexpected("This window has no command bridge.");
      } else if (message->kind == "invoke") {
        auto done = std::make_shared<std::promise<CommandResult>>();
        auto answer = done->get_future();
        handle_call(app, Call{message->cmd, message->args, window, Reply([done](CommandResult r) { done->set_value(std::move(r)); })});
        result = answer.get();
      } else {
        result = shell_call(message->cmd, message->args);
      }
    }
    res.set_content(reply_text(result), "application/json");
  }

  // This host's window-shell services: the shared ones and its own exit; restarting needs the
  // desktop program.
  ShellServices host_services() {
    ShellServices table(app);
    table.add("exit", [this](const ShellRequest&, Reply reply) {
      // Answer first, then end: the page sees its call complete.
      std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop_all();
      }).detach();
      reply(Json(nullptr));
    });
    table.add("restart", [](const ShellRequest&, Reply reply) {
      reply(std::unexpected("Restarting works only in the desktop program."));
    });
    return table;
  }

  CommandResult shell_call(const std::string& cmd, const Json& args) {
    // A Reply dropped unanswered answers with an error itself, so this always completes.
    static const std::string window(kMainLabel);
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto answered = answer->get_future();
    services.call({cmd, args, window}, Reply([answer](CommandResult r) { answer->set_value(std::move(r)); }));
    return answered.get();
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    stream->window = req.has_param("window") ? req.get_param_value("window") : std::string(kMainLabel);
    if (!window_has_bridge(stream->window)) return plain(res, 403, "This window has no command bridge.");
    {
      std::lock_guard lock(mu);
      streams.push_back(stream);
    }
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock lock(mu);
            if (!stream->hello_sent) {
              stream->hello_sent = true;
              out = "retry: 1000\nevent: hello\ndata: {}\n\n";
            } else {
              cv.wait_for(lock, kKeepAlive, [&] { return stopping || !stream->frames.empty(); });
              if (stopping) {
                sink.done();
                return true;
              }
              for (auto& f : stream->frames) out += "data: " + f + "\n\n";
              stream->frames.clear();
              if (out.empty()) out = ": still here\n\n";
            }
          }
          return sink.write(out.data(), out.size());
        },
        [this, stream](bool) {
          std::lock_guard lock(mu);
          std::erase(streams, stream);
        });
  }

  void deliver(const std::string& event, const Json& payload, const std::string& target) {
    const std::string frame = event_text(event, payload);
    std::lock_guard lock(mu);
    for (auto& s : streams)
      if (target.empty() || s->window == target) s->frames.push_back(frame);
    cv.notify_all();
  }

  void stop_all() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_all();
    server.stop();
  }
};

LoopbackHost::LoopbackHost(App& app, AssetScope scope, std::string token)
    : impl_(std::make_unique<Impl>(app, std::move(scope), std::move(token))) {}

LoopbackHost::~LoopbackHost() { impl_->app.set_event_sink(nullptr); }

std::expected<int, std::string> LoopbackHost::bind(int port) {
  if (port < 0 || port > 65535) return std::unexpected(fmt::format("{} is not a port number", port));
  // Only the loopback address: never any other interface.
  if (port == 0) {
    int chosen = impl_->server.bind_to_any_port("127.0.0.1");
    if (chosen <= 0) return std::unexpected("Couldn't listen on 127.0.0.1");
    impl_->port = chosen;
  } else {
    if (!impl_->server.bind_to_port("127.0.0.1", port))
      return std::unexpected(fmt::format("Couldn't listen on 127.0.0.1:{}; is the port in use?", port));
    impl_->port = port;
  }
  return impl_->port;
}

void LoopbackHost::run() {
  impl_->app.set_event_sink([impl = impl_.get()](const std::string& event, const Json& payload, const std::string& target) {
    impl->deliver(event, payload, target);
  });
  impl_->server.listen_after_bind();
  impl_->app.set_event_sink(nullptr);
}

void LoopbackHost::stop() { impl_->stop_all(); }

std::string LoopbackHost::address() const { return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token); }

namespace {

// SIGINT and SIGTERM wake a thread that stops the host: a signal handler may only write.
int g_stop_pipe[2] = {-1, -1};

void on_signal(int) {
  const char wake = 1;
  [[maybe_unused]] auto n = ::write(g_stop_pipe[1], &wake, 1);
}

}  // namespace

int serve_main(App& app, int port, const std::vector<std::string>& document_urls) {
  app.set_window_host(std::make_shared<NoReportWindows>());
  LoopbackHost host(app, AssetScope::from_environment(), new_token());
  auto bound = host.bind(port);
  if (!bound) {
    fmt::print(stderr, "quenwick: {}\n", bound.error());
    return 1;
  }
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    std::perror("quenwick: pipe");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::thread stopper([&host] {
    char c;
    while (::read(g_stop_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    host.stop();
  });

  if (!document_urls.empty()) app.open_documents(document_urls);
  fmt::print("Quenwick {} is serving the page on this computer only. Open:\n{}\n", kVersion, host.address());
  std::fflush(stdout);
  host.run();

  // Wake the stopper if the host ended by itself ("exit" from the page).
  on_signal(0);
  stopper.join();
  app.exit();
  return 0;
}

}  // namespace quenwick_lib::shell
