/*
 * Tests the phone transport in two ways: the address, id and message functions are called directly
 * with fixed inputs, and the client is run against a real HTTP server on the loopback address. The
 * last test joins http(), request() and base_url() as a caller would, and shows from the replies
 * that redirects, the proxy setting and the body limit are handled as the header promises.
 */
#include "phone/transport.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

namespace quenwick_lib::phone {
namespace {

TEST(PhoneTransport, BaseAddresses) {
  EXPECT_EQ(base_url("192.168.1.20", 8777), "http://192.168.1.20:8777");
  EXPECT_EQ(base_url("fe80::1c2a", 8777), "http://[fe80::1c2a]:8777");
  EXPECT_EQ(base_url(" [fe80::1c2a] ", 8777), "http://[fe80::1c2a]:8777");
  EXPECT_EQ(base_url("pixel.local", 80), "http://pixel.local:80");
  for (const char* ok : {"192.168.1.20", "pixel.local", " [fe80::1c2a] ", "::1"}) EXPECT_TRUE(usable_host(ok)) << ok;
  // These hold a path, a user part, an inner blank, a fragment and a zone suffix. The last loses
  // only its leading bracket, as it doesn't end in one, and the "]" left inside is refused.
  for (const char* bad : {"", "evil.example/x?", "user@host", "a b", "host#x", "fe80::1%eth0", "[::1]:80/x"})
    EXPECT_FALSE(usable_host(bad)) << bad;
}

TEST(PhoneTransport, Ids) {
  EXPECT_TRUE(valid_id("0123456789abcDEF"));
  // One digit short, one too many, then the right length with a "g" or a slash among the digits.
  for (const char* bad : {"0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", "0123456789abcd/f", ""})
    EXPECT_FALSE(valid_id(bad)) << bad;
}

TEST(PhoneTransport, ShortTexts) {
  EXPECT_EQ(short_text({HttpFailure::timed_out, "Operation timed out after 6001 milliseconds"}),
            "no answer (is the Link screen still open?)");
  EXPECT_EQ(short_text({HttpFailure::no_connection, "Failed to connect"}),
            "nothing is listening there (is the Link screen still open, and are both on the same Wi-Fi?)");
  EXPECT_EQ(short_text({HttpFailure::other, "Recv failure: Connection reset by peer"}), "Connection reset by peer");
  EXPECT_EQ(short_text({HttpFailure::other, "Weird"}), "Weird");
}

TEST(PhoneTransport, ErrorReplies) {
  auto reply = [](long status, std::string body, bool cut = false) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.body_cut = cut;
    return r;
  };
  EXPECT_EQ(failure(reply(500, R"({"error":"disk full"})"), "refused"), "refused: disk full");
  // An "error" of blanks only counts as unusable, so the status is shown.
  EXPECT_EQ(failure(reply(403, R"({"error":"  "})"), "refused"), "refused: the phone answered 403 Forbidden.");
  EXPECT_EQ(failure(reply(404, R"({"error":7})"), "refused"), "refused: the phone answered 404 Not Found.");
  EXPECT_EQ(failure(reply(500, "<html>"), "refused"), "refused: the phone answered 500 Internal Server Error.");
  EXPECT_EQ(failure(reply(599, ""), "refused"), "refused: the phone answered 599 <unknown status code>.");
  // The same body as in the first case, marked as cut: the readable error must now be ignored.
  EXPECT_EQ(failure(reply(500, R"({"error":"disk full"})", true), "refused"),
            "refused: the phone answered 500 Internal Server Error.");
  std::string long_text;
  // "é" takes two bytes, so a limit counted in bytes would show only 150 characters and fail the
  // comparison below.
  for (int i = 0; i < 500; ++i) long_text += "\u00e9";
  std::string shown = failure(reply(500, "{\"error\":\"" + long_text + "\"}"), "x");
  EXPECT_EQ(shown, "x: " + long_text.substr(0, 600));  // 300 characters of two bytes each
}

TEST(PhoneTransport, RequestsGoStraightToThePhoneAndStayThere) {
  httplib::Server phone;
  // Following this redirect would lead to port 1 on this machine instead of returning the 302
  // itself.
  phone.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://127.0.0.1:1/elsewhere"); });
  phone.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(std::string(200000, 'x'), "text/plain");
  });
  // Binding before the thread starts makes the port known here and lets the requests below use it
  // at once.
  int port = phone.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { phone.listen_after_bind(); });
  // Set before the client is made, so a client that took its proxy from the environment would send
  // both requests to port 1.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  auto client = http();
  ASSERT_TRUE(client) << client.error();
  auto moved = (*client)->exchange(request("GET", base_url("127.0.0.1", port) + "/moved"));
  auto big = (*client)->exchange(request("GET", base_url("127.0.0.1", port) + "/big"));
  unsetenv("http_proxy");
  phone.stop();
  serving.join();
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->status, 302);
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_TRUE(big->body_cut);
  // 65536 is request()'s default limit; the other 134464 of the 200000 bytes are dropped, and the
  // exchange still succeeds.
  EXPECT_EQ(big->body.size(), 65536u);
}

}  // namespace
}  // namespace quenwick_lib::phone
