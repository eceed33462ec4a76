// The HTTP client for outside web services. Each command builds its own client for its
// duration: connect time-out 20 s, whole request 180 s, no user agent. Never logs bodies or
// headers (they may carry keys).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenwick_lib {

struct HttpPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field
  std::string content_type;  // empty: the client's default
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<HttpPart> multipart;  // when not empty, sent as multipart/form-data instead of `body`
  // When set, the body of a successful (2xx) answer goes here chunk by chunk instead of into
  // the response, with the length the server announced (0 when it gave none). Answering
  // false ends the transfer with an error.
  std::function<bool(std::string_view chunk, std::uint64_t content_length)> on_body;
  // Refuses plain http, on redirects too.
  bool https_only = false;
  // Off for requests that carry a key in a header of their own: the client would send such a
  // header on to whatever host a redirect names.
  bool follow_redirects = true;
  // Reaches the host directly, whatever proxy the system or the environment names (peers on
  // the local network).
  bool direct = false;
  // When not 0, at most this many bytes of the answer's body are kept; the rest is read and
  // dropped, and the response says it was cut.
  std::size_t max_body = 0;
  // Asks the server for a compressed body (gzip, brotli...) and unpacks it as it arrives. Off
  // for files that are fetched as they are stored: a server that compresses them on the fly
  // costs both ends time and gains nothing on data that doesn't compress.
  bool compressed = true;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  bool body_cut = false;  // more than the request's max_body arrived
  // The first header of that (lower-case) name, or empty.
  std::string header(std::string_view name) const;
};

// Why no answer came.
struct HttpFailure {
  enum Kind {
    timed_out,      // the connection or the whole request ran out of time
    no_connection,  // refused, unreachable, or the name not found
    other,
  };
  Kind kind;
  std::string message;  // the client library's text
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any answer from the server is a response, whatever its status; only a failure to get
  // one (no connection, time-out, TLS) is an error text, the client library's.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request);
  // The same, telling the kinds of failure apart.
  std::expected<HttpResponse, HttpFailure> exchange(const HttpRequest& request);

  // For tests and slow peers: the whole-request limit.
  void set_timeout(std::chrono::milliseconds t) { timeout_ = t; }
  void set_connect_timeout(std::chrono::milliseconds t) { connect_timeout_ = t; }

 private:
  friend std::expected<std::unique_ptr<HttpClient>, std::string> http();
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::chrono::milliseconds connect_timeout_{20000};
  std::chrono::milliseconds timeout_{180000};
};

// A new client, or the client library's error text.
std::expected<std::unique_ptr<HttpClient>, std::string> http();

}  // namespace quenwick_lib
