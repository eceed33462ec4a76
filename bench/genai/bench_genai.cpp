// bench_genai: Gemini's content commands against the plain way to send the same request, in
// one run, both to the same stand-in of the service on this computer's loopback address, which
// answers at once (so the figures are our own cost, not the service's):
//   tag_image with three 2048 px previews   vs  `base64` of the three files, then `curl`
//                                               posting the same body
//   transcribe_clip of a 10-minute clip     vs  the same `ffmpeg` extraction, `base64` of its
//                                               sound, then `curl` posting the same body
// and the memory one call adds (the process's peak resident size over the call, less what it
// held before) as a multiple of the request body it sends.
//
//   bench_genai [--dir FOLDER] [--runs N] [--minutes M]
//
// FOLDER (default: a new folder in the temporary folder) gets the previews, the clip and the
// bodies; N runs of each way, alternating (default 9 for tagging, 3 for transcription), give
// medians; M is the clip's length (default 10). The key lives in a keyring of the bench's own
// on a private session bus, as in the tests. Not a test: nothing here fails on a figure.
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../bench_support.hpp"
#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/genai/transport.hpp"
#include "lib/testing.hpp"
#include "platform/keychain.hpp"
#include "platform/keychain_testing.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace quenwick_lib;
using quenwick_bench::call;
using quenwick_bench::Clock;
using quenwick_bench::ms_since;
using quenwick_bench::run;
using quenwick_bench::shell_ms;

namespace {

const std::string kKey = "AIzaSyBenchKey-0123456789abcdefghijklmnop";
const std::string kModel = "gemini-2.5-flash";

// What the stand-in answers every generateContent call with: tags and a transcript at once.
const std::string kAnswer =
    R"({"candidates":[{"content":{"role":"model","parts":[{"text":"{\"keywords\":[\"bread\",\"oven\"],)"
    R"(\"caption\":\"A baker at the oven.\",\"headline\":\"Bread at dawn\",\"transcript\":\"Speaker 1: Ready.\",)"
    R"(\"summary\":\"Someone is ready.\"}"}]},"finishReason":"STOP"}],)"
    R"("usageMetadata":{"promptTokenCount":1290,"candidatesTokenCount":35,"totalTokenCount":1325}})";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The stand-in, in a child process of its own so that the body it receives never counts
// toward the bench's memory. It notes the size of every body it gets in `dir/body-size`, and
// keeps the next body whole in `dir/body.json` while `dir/keep-body` exists.
pid_t start_stand_in(const fs::path& dir, int& port) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    httplib::Server server;
    server.set_payload_max_length(256u << 20);
    server.Post(R"(/v1beta/models/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      std::ofstream(dir / "body-size", std::ios::trunc) << req.body.size();
      std::error_code ec;
      if (fs::remove(dir / "keep-body", ec)) std::ofstream(dir / "body.json", std::ios::binary | std::ios::trunc) << req.body;
      res.set_content(kAnswer, "application/json; charset=UTF-8");
    });
    int p = server.bind_to_any_port("127.0.0.1");
    if (::write(ready[1], &p, sizeof p) != sizeof p) _exit(1);
    ::close(ready[1]);
    server.listen_after_bind();
    _exit(0);
  }
  ::close(ready[1]);
  if (::read(ready[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(ready[0]);
  return pid;
}

std::uint64_t body_size(const fs::path& dir) {
  std::uint64_t n = 0;
  std::ifstream(dir / "body-size") >> n;
  return n;
}

struct Measured {
  double ms = 0;
  std::uint64_t added = 0;  // bytes of peak resident size the call added
  std::uint64_t body = 0;   // bytes of the request body it sent
};

Measured measure(App& app, const fs::path& dir, const std::string& name, const Json& args) {
  const quenwick_bench::PeakMemory memory;
  auto t = Clock::now();
  auto r = call(app, name, args);
  Measured m;
  m.ms = ms_since(t);
  m.added = memory.added();
  m.body = body_size(dir);
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.error().c_str());
    std::exit(1);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  int runs = 9, minutes = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--minutes" && i + 1 < argc) minutes = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: bench_genai [--dir FOLDER] [--runs N] [--minutes M]\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "quenwick-bench-genai-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  fs::create_directories(dir);

  int port = 0;
  pid_t stand_in = start_stand_in(dir, port);
  if (stand_in <= 0 || port <= 0) {
    std::fprintf(stderr, "the stand-in didn't start\n");
    return 1;
  }
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  const std::string url = fmt::format("{}/v1beta/models/{}:generateContent", base, kModel);

  // Three 2048 px previews of camera-like detail (noise compresses like foliage and skin), and a
  // clip of small pictures and stereo sound.
  std::printf("Making the previews and a %d-minute clip in %s ...\n", minutes, dir.c_str());
  std::vector<std::string> previews;
  for (int i = 1; i <= 3; ++i) {
    auto p = (dir / fmt::format("preview{}.jpg", i)).string();
    if (!fs::exists(p) &&
        !run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                 fmt::format("testsrc2=s=2048x1366,noise=alls={}:allf=t", 12 + 4 * i), "-frames:v", "1",
                                 "-q:v", "3", p}))
      return 1;
    previews.push_back(p);
  }
  const std::string clip = (dir / fmt::format("clip-{}min.mp4", minutes)).string();
  if (!fs::exists(clip) &&
      !run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("testsrc2=s=320x180:r=10:d={}", minutes * 60),
                               "-f", "lavfi", "-i", fmt::format("anoisesrc=d={}:c=pink:a=0.2:r=48000", minutes * 60),
                               "-ac", "2", "-c:v", "mpeg4", "-q:v", "8", "-c:a", "aac", "-b:a", "128k", "-shortest", clip}))
    return 1;

  platform::testing::SessionBus::ensure();
  platform::testing::Keyring keyring;
  if (!platform::keychain().set("Quenwick", "gemini-api-key", kKey, "bench")) {
    std::fprintf(stderr, "the bench's keyring refused the key\n");
    return 1;
  }
  genai::set_gemini_base_for_tests(base);
  testing::AppWith app{register_genai_commands};
  const Json tag_args = {{"previews", previews}, {"model", kModel}, {"prompt", "Name what the baker does."}};
  const Json transcribe_args = {{"clip", clip}, {"model", kModel}, {"context", "A bakery at dawn."}};

  // One call of each first: the pools' threads, the HTTP library and the keyring are warm after
  // it. Each keeps its body for the plain way to post.
  std::ofstream(dir / "keep-body").flush();
  measure(app, dir, "tag_image", tag_args);
  fs::rename(dir / "body.json", dir / "tag-body.json");
  std::ofstream(dir / "keep-body").flush();
  measure(app, dir, "transcribe_clip", transcribe_args);
  fs::rename(dir / "body.json", dir / "transcribe-body.json");

  const std::string curl = fmt::format(
      "curl -s -o /dev/null -X POST -H 'x-goog-api-key: {}' -H 'Content-Type: application/json' --data-binary @", kKey);
  std::string plain_tag;
  for (const auto& p : previews) plain_tag += "base64 -w0 " + quoted(p) + " > /dev/null && ";
  plain_tag += curl + quoted((dir / "tag-body.json").string()) + " " + quoted(url);
  const std::string sound = (dir / "plain.aac").string();
  const std::string plain_transcribe =
      "ffmpeg -v error -y -i " + quoted(clip) +
      " -vn -ac 1 -ar 16000 -c:a aac -b:a 32k -t 2700 -f adts " + quoted(sound) + " && base64 -w0 " + quoted(sound) +
      " > /dev/null && " + curl + quoted((dir / "transcribe-body.json").string()) + " " + quoted(url);

  std::vector<double> ours_tag, plain_tag_ms, ours_tr, plain_tr_ms;
  Measured tag_memory, transcribe_memory;
  for (int i = 0; i < runs; ++i) {
    auto m = measure(app, dir, "tag_image", tag_args);
    ours_tag.push_back(m.ms);
    if (m.added > tag_memory.added || i == 0) tag_memory = m;
    plain_tag_ms.push_back(shell_ms(plain_tag));
  }
  const int transcribe_runs = std::max(1, runs / 3);
  for (int i = 0; i < transcribe_runs; ++i) {
    auto m = measure(app, dir, "transcribe_clip", transcribe_args);
    ours_tr.push_back(m.ms);
    if (m.added > transcribe_memory.added || i == 0) transcribe_memory = m;
    plain_tr_ms.push_back(shell_ms(plain_transcribe));
  }
  genai::set_gemini_base_for_tests("");
  ::kill(stand_in, SIGTERM);
  ::waitpid(stand_in, nullptr, 0);

  std::uint64_t preview_bytes = 0;
  for (const auto& p : previews) preview_bytes += fs::file_size(p);
  auto mb = [](double bytes) { return bytes / (1 << 20); };
  std::printf("\n%u cores; previews %.2f MB in all, clip %d min (%.1f MB)\n", std::thread::hardware_concurrency(),
              mb(preview_bytes), minutes, mb(fs::file_size(clip)));
  std::printf("tag_image, 3 previews (%d runs, medians)\n", runs);
  std::printf("  Quenwick                    %9.1f ms\n", median(ours_tag));
  std::printf("  base64 x3 + curl            %9.1f ms\n", median(plain_tag_ms));
  std::printf("  ratio                       %9.2fx  (target: at most 1.2x)\n", median(ours_tag) / median(plain_tag_ms));
  std::printf("  memory added by one call    %9.2f MB for a body of %.2f MB: %.2fx  (target: at most 3x)\n",
              mb(tag_memory.added), mb(tag_memory.body), double(tag_memory.added) / double(tag_memory.body));
  std::printf("transcribe_clip, %d-minute clip (%d runs, medians)\n", minutes, transcribe_runs);
  std::printf("  Quenwick                    %9.1f ms\n", median(ours_tr));
  std::printf("  ffmpeg + base64 + curl      %9.1f ms\n", median(plain_tr_ms));
  std::printf("  ratio                       %9.2fx  (target: at most 1.1x)\n", median(ours_tr) / median(plain_tr_ms));
  std::printf("  memory added by one call    %9.2f MB for a body of %.2f MB: %.2fx  (target: at most 3x)\n",
              mb(transcribe_memory.added), mb(transcribe_memory.body),
              double(transcribe_memory.added) / double(transcribe_memory.body));
  return 0;
}
