#include "shell/loopback_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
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
#include "shell/bridge_bounds.hpp"
#include "shell/byte_ranges.hpp"
#include "shell/config.hpp"
#include "shell/guard.hpp"
#include "shell/loopback_connection.hpp"
#include "shell/page_assets.hpp"
#include "shell/policy.hpp"
#include "shell/services.hpp"

namespace quenwick_lib::shell {

namespace {

constexpr const char* kTokenHeader = "X-Quenwick-Token";
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Event streams open at once (one per window); a new one beyond ends the oldest. Each looks
// this often whether its client has gone, so a dropped stream frees its thread at once.
constexpr std::size_t kMaxEventStreams = 32;
constexpr auto kStreamCheck = std::chrono::milliseconds(200);

// The report windows of the desktop program have no counterpart in a browser.
class NoReportWindows : public platform::WindowHost {
 public:
  quenwick_base::Status show_report(const platform::ReportWindow&) override {
    return std::unexpected("Reports open in their own window only in the desktop program.");
  }
};

void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A refusal the page reads as a bridge reply.
void json_error(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(reply_text(std::unexpected(text)), "application/json");
}

// The texts of answers the HTTP library makes itself, without a body of its own.
std::string status_text(const httplib::Request& req, int status) {
  switch (status) {
    case 400: return "The program couldn't read that request.";
    case 413:
      if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
        return "A form of over 8 KB is more than the program takes; calls are sent as JSON text.";
      return message_too_big_text();
    case 414: return "The address is too long.";
    default: return fmt::format("The program answered {} to that request.", status);
  }
}

// The page's own files but its entry: the same in every copy of the program and holding
// nothing of the user's, so they are served without the token (the entry that starts the
// page reads the token from its address and is guarded like everything else).
bool open_page_file(const std::string& path) {
  const PageAsset* file = find_page_asset(path);
  return file && file->path != "index.html";
}

// One open event stream: the frames waiting for it.
struct Stream {
  std::string window;
  std::deque<std::string> frames;
  bool hello_sent = false;
  bool evicted = false;  // ended to make room for a newer stream
  int socket = -1;       // the connection, to notice a client that has gone
};

}  // namespace

struct LoopbackHost::Impl {
  App& app;
  AssetScope scope;
  std::string token;
  int port = 0;
  LoopbackServer server;
  ShellServices services = host_services();

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Stream>> streams;
  bool stopping = false;

  Impl(App& a, AssetScope s, std::string t) : app(a), scope(std::move(s)), token(std::move(t)) {
    server.set_payload_max_length(kMaxMessageBytes);
    // Ranges are answered by the asset route itself (byte_ranges.hpp), never by the library.
    server.on_headers = [](httplib::Request& req) { req.ranges.clear(); };
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
      // An unreadable Range keeps the library's own empty 416.
      if (!res.body.empty() || res.status == 416) return httplib::Server::HandlerResponse::Unhandled;
      json_error(res, res.status, status_text(req, res.status));
      return httplib::Server::HandlerResponse::Handled;
    }));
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
    if (!fetch_allowed(req.get_header_value("Origin"), req.get_header_value("Sec-Fetch-Site"), req.get_header_value("Host"))) {
      plain(res, 403, "Refused: only the page this program serves may call it.");
      return httplib::Server::HandlerResponse::Handled;
    }
    // No cookie: a browser sends a cookie of 127.0.0.1 to every port, so a page of another
    // local port would carry it. The bridge takes the token from its header only, which such
    // a page cannot send without asking first; the page, its local files and its event stream
    // carry it in their address (never sent on: Referrer-Policy no-referrer).
    const bool reads_page_file = (req.method == "GET" || req.method == "HEAD") && open_page_file(req.path);
    if (!reads_page_file) {
      std::string given = req.get_header_value(kTokenHeader);
      if (given.empty() && req.path != "/bridge" && req.has_param("token")) given = req.get_param_value("token");
      if (!token_matches(given, token)) {
        plain(res, 403, "Refused: open the address with its token, as the program printed it.");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return body_allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  }

  // A body is read only with a length within the bound, as sent: a body in chunks or
  // compressed would escape the bound (the library limits neither), and one without a
  // length would be read until the client stops.
  bool body_allowed(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH" && req.method != "DELETE") return true;
    if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
      json_error(res, 411, "The program takes a call only with its length, sent as it is.");
      return false;
    }
    // Two lengths leave it open which one a reader goes by: the request is refused, not guessed.
    if (req.get_header_value_count("Content-Length") > 1) {
      json_error(res, 400, "The program couldn't read that request: it gave its length twice.");
      return false;
    }
    if (req.has_header("Content-Encoding")) {
      json_error(res, 415, "The program takes a call only as plain JSON text.");
      return false;
    }
    const std::string length = req.get_header_value("Content-Length");
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    if (ec != std::errc() || end != length.data() + length.size()) {
      json_error(res, 400, "The program couldn't read that request.");
      return false;
    }
    if (n > kMaxMessageBytes) {
      json_error(res, 413, message_too_big_text());
      return false;
    }
    return true;
  }

  void page(const httplib::Request& req, httplib::Response& res) {
    const PageAsset* file = find_page_asset(req.path);
    if (!file) return plain(res, 404, "Not part of the page: " + req.path);
    // Local files share this origin: scripts only from the folder the page's build puts its own in.
    res.set_header("Content-Security-Policy",
                   page_csp("", fmt::format("http://127.0.0.1:{0}/assets/ http://localhost:{0}/assets/", port)));
    res.set_header("Vary", "Accept-Encoding");
    const std::string accepted = req.get_header_value("Accept-Encoding");
    if (accepted.find("br") != std::string::npos) {
      // Sent as it is embedded: a provider of known length is never compressed again by the library.
      res.set_header("Content-Encoding", "br");
      const char* bytes = reinterpret_cast<const char*>(file->brotli);
      res.set_content_provider(file->brotli_size, std::string(file->mime),
                               [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(bytes + offset, length);
                               });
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
    res.set_header("Accept-Ranges", "bytes");
    const std::uint64_t size = file->size();
    const RangeAnswer range = answer_range(req.get_header_value("Range"), size);
    if (range.kind == RangeAnswer::unsatisfiable) {
      res.set_header("Content-Range", fmt::format("bytes */{}", size));
      return json_error(res, 416, fmt::format("The part asked for lies past the end of the file ({} bytes).", size));
    }
    std::uint64_t start = 0, length = size;
    if (range.kind == RangeAnswer::part) {
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
      start = range.first;
      length = range.last - range.first + 1;
    }
    const std::string mime = file->mime();
    auto fd = std::make_shared<quenwick_base::Fd>(file->release());
    res.set_content_provider(
        length, mime,
        [fd, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::vector<char> buf(std::min<std::size_t>(length, 1 << 20));
          ssize_t n = ::pread(fd->get(), buf.data(), buf.size(), static_cast<off_t>(start + offset));
          if (n <= 0) return false;
          return sink.write(buf.data(), static_cast<std::size_t>(n));
        },
        [fd](bool) { fd->reset(); });
  }

  // A program command is answered when it is done, from whichever thread finishes it: a
  // command that answers at once (one that runs in the handler) is answered here, any other
  // later through the connection loop, so that no thread of the host waits for a command.
  void bridge(const httplib::Request& req, httplib::Response& res) {
    auto message = read_message(req.body);
    if (!message) return res.set_content(reply_text(std::unexpected(message.error())), "application/json");
    const std::string window = message->window.value_or(std::string(kMainLabel));
    if (!window_has_bridge(window))
      return res.set_content(reply_text(std::unexpected("This window has no command bridge.")), "application/json");
    if (message->kind != "invoke")
      return res.set_content(reply_text(shell_call(message->cmd, message->args)), "application/json");

    struct Answer {
      std::mutex mu;
      std::optional<std::string> text;     // the reply, when it came before the handler returned
      std::shared_ptr<LaterReply> later;   // else where it goes
    };
    auto answer = std::make_shared<Answer>();
    handle_call(app, Call{std::move(message->cmd), std::move(message->args), window, Reply([answer](CommandResult r) {
                            std::string text = reply_text(r);
                            std::shared_ptr<LaterReply> later;
                            {
                              std::lock_guard lock(answer->mu);
                              if (!answer->later) {
                                answer->text = std::move(text);
                                return;
                              }
                              later = answer->later;
                            }
                            later->send("application/json", std::move(text));
                          })});
    std::lock_guard lock(answer->mu);
    if (answer->text) return res.set_content(std::move(*answer->text), "application/json");
    answer->later = server.reply_later(res);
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
    stream->socket = LoopbackServer::current_socket();
    {
      std::lock_guard lock(mu);
      if (streams.size() >= kMaxEventStreams) {
        streams.front()->evicted = true;
        streams.erase(streams.begin());
      }
      streams.push_back(stream);
    }
    cv.notify_all();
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
              // Wakes for frames, for the end, and every kStreamCheck to see whether the
              // client is still there.
              const auto still_here_at = std::chrono::steady_clock::now() + kKeepAlive;
              for (;;) {
                cv.wait_for(lock, kStreamCheck, [&] { return stopping || stream->evicted || !stream->frames.empty(); });
                if (stopping || stream->evicted || !stream->frames.empty()) break;
                if (peer_gone(stream->socket)) return false;
                if (std::chrono::steady_clock::now() >= still_here_at) break;
              }
              if (stopping || stream->evicted) {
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
  // The library listens with a backlog of 5: a burst of calls would be turned away.
  if (!impl_->server.use_full_backlog()) return std::unexpected(fmt::format("Couldn't listen on 127.0.0.1:{}", impl_->port));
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
  // Each connection waiting for its headers holds a socket: take every one the system allows
  // this user, not a default soft limit of 1,024.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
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
