// The loopback host: the same back end as the window, served over HTTP on 127.0.0.1 only,
// for browser tests and for a person on a computer without a display.
//
// Every request must carry a Host header that names this host, and a browser's request must
// come from this origin or be typed in (Origin, Sec-Fetch-Site); the bridge needs the run's
// token in the header X-Quenwick-Token, the page's entry, local files and event streams in
// the header or as ?token= in their address. No cookie is ever set: a browser would send it
// to every port of 127.0.0.1. Anything else is refused before it reaches a route, and before
// a body is read. No CORS headers are sent, so no other site's page can read an answer.
//
//   GET  /…                         the embedded page, with the page's content security policy
//   GET  /asset/localhost/<path>    a local file inside the asset scope (one Range part at most)
//   POST /bridge                    one bridge message (see bridge.hpp), answered with its reply
//   GET  /events?window=<label>     server-sent events to that window
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/asset_scope.hpp"

namespace quenwick_lib {
class App;
}

namespace quenwick_lib::shell {

class LoopbackHost {
 public:
  LoopbackHost(App& app, AssetScope scope, std::string token);
  ~LoopbackHost();

  // Binds 127.0.0.1:`port` (0: a free port chosen by the system); answers the port.
  std::expected<int, std::string> bind(int port);
  // Serves until stop(); installs itself as the app's event sink meanwhile.
  void run();
  // Ends run() from any thread, closing every event stream.
  void stop();

  // "http://127.0.0.1:<port>/?token=<token>", the address a person opens.
  std::string address() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `quenwick --serve [--port N] [documents…]`: serves until interrupted (or the page's "exit"),
// then runs the exit event. `document_urls` are handed over as documents opened with the
// program. Answers the process's exit status.
int serve_main(App& app, int port, const std::vector<std::string>& document_urls);

}  // namespace quenwick_lib::shell
