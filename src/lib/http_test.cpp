/*
 * Runs HttpClient against a loopback server and checks what comes back and what the server saw of
 * the request. Each test builds its own Peer and client, and the Peer's handlers echo bodies,
 * headers and form fields into the answer, so a check on the response is also a check on what was
 * sent. Port 1 on loopback serves as the address where nothing is expected to listen, both as a
 * target and as a dead proxy. Limits set on a client last for its later requests, so their order
 * within a test matters.
 */
#include "lib/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace quenwick_lib {
namespace {

// A loopback server standing in for an outside web service.
class Peer {
 public:
  // Every route is registered before the server thread starts. The port is bound here rather than
  // in the thread, so url() has the real number as soon as the constructor returns.
  Peer() {
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      // The word "none" lets a test tell a header that was never sent from one sent empty.
      res.set_header("X-Seen-Agent", req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "none");
      res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Far longer than the 200 ms limit the time-out tests set, so those requests run out of time
      // first.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
    server_.Get("/target", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("x-key"), "text/plain");
    });
    server_.Get("/text", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Encoding", req.has_header("Accept-Encoding") ? req.get_header_value("Accept-Encoding") : "none");
      res.set_content(std::string(100000, 'q'), "text/plain");
    });
    server_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_file_value("file").filename + ":" + req.get_file_value("file").content, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Peer() {
    // stop() makes listen_after_bind return; without it the join would wait for good, and without
    // the join destroying the running thread would end the process.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(Http, SendsWithoutUserAgentAndReturnsAnyStatus) {
  Peer peer;
  auto client = http();
  ASSERT_TRUE(client);
  auto res = (*client)->send({"POST", peer.url("/echo"), {{"Content-Type", "application/json"}}, "{\"a\":1}", {}});
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"a\":1}|application/json");
  EXPECT_EQ(res->header("x-seen-agent"), "none");

  // No handler has this path, so the server answers 404, which must arrive as a response and not
  // as an error.
  auto missing = (*client)->send({"GET", peer.url("/nothing"), {}, {}, {}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(Http, RedirectsAreFollowedOnlyWhenAllowed) {
  Peer peer;
  auto client = std::move(*http());
  HttpRequest req{"GET", peer.url("/moved"), {{"x-key", "secret"}}, {}, {}};
  auto followed = client->send(req);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 200);
  // The same request goes out again with only this flag changed: first 200 from /target, now the
  // bare 302 of /moved with no body.
  req.follow_redirects = false;
  auto held = client->send(req);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->status, 302);
  EXPECT_EQ(held->body, "");
}

TEST(Http, MultipartAndTimeouts) {
  Peer peer;
  auto client = std::move(*http());
  HttpRequest form{"POST", peer.url("/form"), {}, {}, {{"file", "bytes", "a.jpg", "image/jpeg"}}};
  auto res = client->send(form);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->body, "a.jpg:bytes");

  // Set only after the form upload, which therefore ran under the default limit; the requests
  // below share the 200 ms.
  client->set_timeout(std::chrono::milliseconds(200));
  auto late = client->send({"GET", peer.url("/slow"), {}, {}, {}});
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();

  auto refused = client->send({"GET", "http://127.0.0.1:1/", {}, {}, {}});
  EXPECT_FALSE(refused);
  // A URL scheme other than http or https must fail even when the path names a readable file.
  EXPECT_FALSE(client->send({"GET", "file:///etc/passwd", {}, {}, {}}));
}

TEST(Http, FailuresAreToldApartAndBodiesCanBeCut) {
  Peer peer;
  auto client = std::move(*http());
  client->set_timeout(std::chrono::milliseconds(200));
  auto late = client->exchange({"GET", peer.url("/slow"), {}, {}, {}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, HttpFailure::timed_out);
  auto refused = client->exchange({"GET", "http://127.0.0.1:1/", {}, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailure::no_connection);

  // A proxy named by the environment is not used for a direct request.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  // The echo is the ten digits, a "|" and the content type, so more than 4 bytes arrive: "0123" is
  // kept and body_cut is set.
  HttpRequest req{"POST", peer.url("/echo"), {}, "0123456789", {}};
  req.direct = true;
  req.max_body = 4;
  auto cut = client->exchange(req);
  // Cleared before the assertion, which returns from the test when it fails and would leave the
  // dead proxy set for later tests.
  unsetenv("http_proxy");
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->body, "0123");
  EXPECT_TRUE(cut->body_cut);
}

TEST(Http, ACompressedBodyIsAskedForUnlessTheRequestWantsTheBytesAsStored) {
  Peer peer;
  auto client = std::move(*http());
  for (const bool compressed : {true, false}) {
    HttpRequest req{"GET", peer.url("/text"), {}, {}, {}};
    req.compressed = compressed;
    std::string streamed;
    // Collects the chunks as they are handed over; returning true keeps the transfer going.
    req.on_body = [&](std::string_view chunk, std::uint64_t) {
      streamed.append(chunk);
      return true;
    };
    auto res = client->send(req);
    ASSERT_TRUE(res) << res.error();
    EXPECT_EQ(streamed, std::string(100000, 'q')) << "unpacked whichever way it came";
    // The server reports the Accept-Encoding it received, which shows the request itself differed
    // and not only the unpacked result.
    const std::string seen = res->header("x-seen-encoding");
    if (compressed) EXPECT_NE(seen.find("gzip"), std::string::npos) << seen;
    else EXPECT_EQ(seen, "none");
  }
}

}  // namespace
}  // namespace quenwick_lib
