// Test support: a stand-in for Google's Gemini API (v1beta) on this computer's loopback
// address, speaking the documented routes and error bodies:
//   GET  /v1beta/models?pageSize=N        the model list
//   GET  /v1beta/models/{model}           one model, or 404 NOT_FOUND
//   POST /v1beta/models/{model}:generateContent   a canned answer with usageMetadata
// Every route wants the key `kGoodKey` in "x-goog-api-key" and answers 400 API_KEY_INVALID
// otherwise. Answers pushed with `script` are served first, one per request, whatever the
// route. Every request is recorded. While it lives, the program's Gemini address points at it.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/genai/transport.hpp"

namespace quenwick_lib::genai::testing {

inline const std::string kGoodKey = "AIzaSyTestKey-0123456789abcdefghijklmnop";

// A loopback port where nothing listens: connecting to it is refused at once.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 here, which makes `bind` pick a free one; `getsockname` then tells which.
  // `listen` is never called, so nothing accepts connections on it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is stored in network byte order: 8080 is the bytes 1F 90, which a little-endian
  // machine would read as 36895 without the conversion.
  return ntohs(addr.sin_port);
}

// One request as it arrived. `key` is empty when the header was missing, and `query` is put
// together again from the parsed parameters.
struct Seen {
  std::string method, path, query, key, body;
};

// An answer sent as it stands, with `headers` added to the JSON content type. The body isn't
// checked, so a test can send broken JSON too.
struct Scripted {
  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Only `message` is escaped. `status` and `details_json` go in as they are, so the latter must
// already be valid JSON. `code` appears in the body alone; the HTTP status is set separately.
inline std::string google_error(int code, const std::string& status, const std::string& message,
                                const std::string& details_json = "[]") {
  return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + quenwick_json::Json(message).dump() +
         ",\"status\":\"" + status + "\",\"details\":" + details_json + "}}";
}

inline std::string invalid_key_body() {
  // INVALID_ARGUMENT is a general status; the `reason` in the details is what names the key as the
  // cause.
  return google_error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.",
                      "[{\"@type\":\"type.googleapis.com/google.rpc.ErrorInfo\",\"reason\":\"API_KEY_INVALID\","
                      "\"domain\":\"googleapis.com\",\"metadata\":{\"service\":\"generativelanguage.googleapis.com\"}}]");
}

// A 429 body of a used-up free-tier daily quota, with a retry delay.
inline std::string daily_quota_body() {
  return google_error(
      429, "RESOURCE_EXHAUSTED", "You exceeded your current quota, please check your plan and billing details.",
      "[{\"@type\":\"type.googleapis.com/google.rpc.QuotaFailure\",\"violations\":[{\"quotaMetric\":"
      "\"generativelanguage.googleapis.com/generate_content_free_tier_requests\",\"quotaId\":"
      "\"GenerateRequestsPerDayPerProjectPerModel-FreeTier\",\"quotaDimensions\":{\"model\":\"gemini-2.5-flash\"}}]},"
      "{\"@type\":\"type.googleapis.com/google.rpc.RetryInfo\",\"retryDelay\":\"30s\"}]");
}

// The test's thread and the server's threads meet in `script_` and `seen_`, both guarded by `mu_`;
// `models_` isn't changed once the server runs. The Gemini address is set for the whole program,
// so keep only one of these alive at a time.
class FakeGemini {
 public:
  explicit FakeGemini(std::set<std::string> models = {"gemini-2.5-flash", "gemini-2.5-pro"}) : models_(std::move(models)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    // The pattern matches any path, so unknown routes reach `serve` as well and are recorded
    // there.
    server_.Get(R"(/.*)", handle);
    server_.Post(R"(/.*)", handle);
    // Binding comes before the thread starts, so the port is known here; `listen_after_bind` then
    // blocks its own thread until `stop`.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // `stop` does nothing to a server that isn't running yet, which would hang the join.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    set_gemini_base_for_tests(base());
  }
  ~FakeGemini() {
    // The address is reset before the server goes away. `stop` makes the listening call return,
    // without which `join` would wait for ever, and the thread has to be joined before its member
    // is destroyed.
    set_gemini_base_for_tests("");
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A retry is a request of its own and uses up the next answer: two failures followed by a
  // success take three calls.
  void script(Scripted answer) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(answer));
  }
  // Returns a copy, so the caller can walk through it while further requests come in.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    std::string key = req.has_header("x-goog-api-key") ? req.get_header_value("x-goog-api-key") : "";
    {
      // One lock covers both recording and taking an answer, so the order of `seen_` matches the
      // order in which scripted answers are given out. Recording comes first, so refused requests
      // are listed too.
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.path, query, key, req.body});
      if (!script_.empty()) {
        Scripted s = std::move(script_.front());
        script_.pop_front();
        res.status = s.status;
        for (const auto& [k, v] : s.headers) res.set_header(k, v);
        res.set_content(s.body, "application/json; charset=UTF-8");
        return;
      }
    }
    auto json = [&](int status, const std::string& body) {
      res.status = status;
      res.set_content(body, "application/json; charset=UTF-8");
    };
    // Checked after the script and before the route: a scripted answer needs no key, and a wrong
    // key on an unknown path gives 400, not 404.
    if (key != kGoodKey) return json(400, invalid_key_body());
    const std::string prefix = "/v1beta/models";
    // The list is fixed: it follows neither `models_` nor the query, `pageSize` included.
    if (req.method == "GET" && req.path == prefix) {
      return json(200, "{\"models\":[{\"name\":\"models/gemini-2.5-flash\",\"displayName\":\"Gemini 2.5 Flash\"}],"
                       "\"nextPageToken\":\"Ch5tb2RlbHM\"}");
    }
    if (!req.path.starts_with(prefix + "/")) return json(404, google_error(404, "NOT_FOUND", "Not found"));
    std::string model = req.path.substr(prefix.size() + 1);
    const std::string generate = ":generateContent";
    // "gemini-2.5-pro:generateContent" is cut to "gemini-2.5-pro" for a POST only. A GET keeps the
    // ending, so the lookup below doesn't find it among the default models and answers 404.
    bool generating = req.method == "POST" && model.ends_with(generate);
    if (generating) model.resize(model.size() - generate.size());
    if (!models_.count(model))
      return json(404, google_error(404, "NOT_FOUND", "models/" + model +
                                                          " is not found for API version v1beta, or is not supported for "
                                                          "generateContent. Call ListModels to see the list of available "
                                                          "models and their supported methods."));
    // The text of the answer is "{}", so a caller that parses it as JSON gets an empty object.
    if (generating)
      return json(200, "{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":\"{}\"}]},"
                       "\"finishReason\":\"STOP\"}],\"usageMetadata\":{\"promptTokenCount\":10,"
                       "\"candidatesTokenCount\":2,\"totalTokenCount\":12}}");
    if (req.method == "GET")
      return json(200, "{\"name\":\"models/" + model + "\",\"version\":\"001\",\"displayName\":\"" + model + "\"}");
    // Reached by a POST to a known model without the ":generateContent" ending.
    json(404, google_error(404, "NOT_FOUND", "Not found"));
  }

  std::set<std::string> models_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Mutable because `seen` is const and still has to lock it.
  mutable std::mutex mu_;
  std::deque<Scripted> script_;
  std::vector<Seen> seen_;
};

}  // namespace quenwick_lib::genai::testing
