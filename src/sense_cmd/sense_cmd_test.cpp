/*
 * Exercises the model commands against temporary homes, a loopback HTTP server and tiny models
 * made on the spot. The SenseCmd fixture gives each test its own home and clears environment
 * variables that would lead elsewhere. Download adds a ModelHost whose answers the test chooses,
 * puts its three files in the pack list and records the progress events; SenseKeywords writes
 * small models and pictures. The pack list, the kept models and the registered picture model are
 * process-wide, so the fixtures that change them also put them back.
 */
#include "sense_cmd/sense_cmd.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"
#include "quenwick_sense/pack.hpp"
#include "quenwick_sense/runtime.hpp"
#include "quenwick_sense/vision.hpp"
#include "quenwick_sense/upright.hpp"
#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::sense_cmd {
namespace {

namespace fs = std::filesystem;

// home_ is built before the constructor's body, which needs its root. The destructor undoes the
// variables and the registered picture model, so the next test starts without them.
class SenseCmd : public ::testing::Test {
 protected:
  SenseCmd() {
    // Points the resources into the temporary home, where models_dir() finds no runtime library
    // until a test writes one.
    setenv("QUENWICK_RESOURCES_DIR", (home_.root() / "resources").c_str(), 1);
    unsetenv("QUENWICK_ONNXRUNTIME");
    unsetenv("ZOLV_ONNXRUNTIME");
    // Left over from a developer's shell, this would override the folder that models_dir() hands
    // to the packs.
    unsetenv("QUENWICK_MODELS");
    // The runtime is loaded once per process: the build tree's, whichever test comes first.
    quenwick_sense::vision::set_runtime_path(quenwick_sense::testing::shipped_runtime());
  }
  ~SenseCmd() override {
    unsetenv("QUENWICK_RESOURCES_DIR");
    unsetenv("QUENWICK_MODELS");
    set_picture_model(nullptr);
  }
  testing::TempHome home_;
};

TEST_F(SenseCmd, TheModelsFolderIsTheConfigurationsAndTheShippedRuntimeIsHandedOn) {
  const fs::path config = home_.root() / "config/com.brightfen.quenwick";
  EXPECT_EQ(models_dir(), config / "models") << "without the shipped runtime, still the folder";

  // Text will do as a library: models_dir() checks only that a regular file is there, and nothing
  // loads it in this test.
  const fs::path runtime = home_.root() / "resources/onnxruntime/libonnxruntime.so.1";
  quenwick_base::testing::write_file(runtime, "a library");
  fs::create_directories(config / "models");
  EXPECT_EQ(models_dir(), config / "models");
  EXPECT_EQ(quenwick_sense::vision::runtime_library(), runtime);
  EXPECT_EQ(quenwick_sense::vision::models_dir(), config / "models");

  // The packs may open from a folder of the developer's; the download and its checks stay here.
  fs::create_directories(home_.root() / "mine");
  // The override changes where the packs look, not what models_dir() returns, hence the two
  // different answers below.
  setenv("QUENWICK_MODELS", (home_.root() / "mine").c_str(), 1);
  EXPECT_EQ(models_dir(), config / "models");
  EXPECT_EQ(quenwick_sense::vision::models_dir(), home_.root() / "mine");
}

TEST_F(SenseCmd, OnceInstalledTheModelAnswersForTheVisionCommandsWithoutFallingBack) {
  App app;
  register_vision_commands(app.commands());
  register_sense_commands(app.commands());
  const fs::path models = home_.root() / "config/com.brightfen.quenwick/models";
  fs::create_directories(models);
  for (const auto& f : quenwick_sense::pack::files()) {
    // An empty file grown to its listed size passes the size check without any real content.
    std::ofstream(models / f.name).close();
    fs::resize_file(models / f.name, f.size);
  }
  EXPECT_EQ(*testing::call(app, "vision_version"), Json("picture model")) << "the files at their sizes are enough";
  // Files of the right sizes without a model in them: the on-device model says why it can't open,
  // and the vision helper is never asked.
  auto r = testing::call(app, "vision_classify", Json{{"min", 0.3}, {"jobs", Json::array()}});
  ASSERT_FALSE(r);
  // The command's error is the same text a direct call gives, which shows that it reached the
  // on-device code.
  EXPECT_EQ(r.error(), classify({}, {}).error());
  auto faces = testing::call(app, "vision_faces", Json{{"images", {"/p/a.jpg"}}});
  ASSERT_TRUE(faces) << faces.error();
  // The command as a whole succeeds; the failure sits in the picture's own entry.
  EXPECT_EQ((*faces)[0]["error"], find_faces("/p/a.jpg").error());
  EXPECT_EQ((*faces)[0]["kind"], "sface");
  forget_models();
}

// ---- the download ----

// Stand-ins for the model's hosts: each file is served as the test says, on loopback.
class ModelHost {
 public:
  // A name without an entry in ways_ is served whole.
  enum class Way { whole, not_found, cut_off, wrong_bytes, held };

  ModelHost() {
    server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      // The handler runs on the server's threads. What it needs is copied out under the lock, so
      // later calls to serve() or offer() don't touch an answer already under way.
      std::unique_lock lock(mu_);
      ++requests_;
      if (req.has_header("Accept-Encoding")) ++compressed_asks_;
      const std::string body = bodies_[name];
      const Way way = ways_.contains(name) ? ways_[name] : Way::whole;
      lock.unlock();
      switch (way) {
        case Way::whole: res.set_content(body, "application/octet-stream"); break;
        case Way::not_found: res.status = 404; break;
        case Way::wrong_bytes: res.set_content(std::string(body.size(), 'x'), "application/octet-stream"); break;
        case Way::cut_off:
          // Announces the full length but sends half, 2500 of 5000 bytes, so the client can tell
          // that the body isn't complete.
          res.set_content_provider(body.size(), "application/octet-stream",
                                   [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // the connection drops after half
                                     sink.write(body.data(), body.size() / 2);
                                     return true;
                                   });
          break;
        case Way::held:
          // The first half once the test lets it go, the rest once it lets it go again.
          res.set_content_provider(body.size(), "application/octet-stream",
                                   [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     std::unique_lock l(mu_);
                                     held_ = true;
                                     cv_.notify_all();
                                     // released_ is a running count: the first half needs one
                                     // release, the rest two. A release that comes before the wait
                                     // is therefore not lost.
                                     const int need = offset == 0 ? 1 : 2;
                                     cv_.wait(l, [&] { return released_ >= need; });
                                     // Let go before writing, so a write that blocks doesn't hold
                                     // up release() or the counters.
                                     l.unlock();
                                     const std::size_t half = body.size() / 2;
                                     if (offset == 0) return sink.write(body.data(), half);
                                     // Size minus half also covers odd lengths, where the division
                                     // leaves the extra byte to the second part.
                                     return sink.write(body.data() + half, body.size() - half);
                                   });
          break;
      }
    });
    // Binding comes before the thread starts, so the port is known by the time offer() writes it
    // into the addresses.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ModelHost() {
    // Two releases are the most a held body waits for, so no answer is still waiting when the
    // server is stopped and its thread joined.
    release();
    release();
    server_.stop();
    thread_.join();
  }

  // The three tiny files of the list, each with its digest.
  std::vector<quenwick_sense::pack::PackFile> offer(const std::map<std::string, std::string>& files) {
    std::vector<quenwick_sense::pack::PackFile> list;
    // pack::sha256_of reads files, so each body is written out first to get its digest. The
    // scratch folder is needed only until the list is made.
    quenwick_base::testing::TempDir scratch("model-host");
    std::lock_guard lock(mu_);
    for (const auto& [name, body] : files) {
      bodies_[name] = body;
      quenwick_base::testing::write_file(scratch / name, body);
      list.push_back({name, fmt::format("http://127.0.0.1:{}/files/{}", port_, name), "",
                      *quenwick_sense::pack::sha256_of(scratch / name), body.size()});
    }
    return list;
  }
  // Applies to requests that arrive later; one already being answered keeps its way.
  void serve(const std::string& name, Way way) {
    std::lock_guard lock(mu_);
    ways_[name] = way;
  }
  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Requests that asked for the body compressed.
  int compressed_asks() {
    std::lock_guard lock(mu_);
    return compressed_asks_;
  }
  // Returns once a held answer has begun. held_ is never lowered again, so this marks only the
  // first such answer of a host.
  void wait_held() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_; });
  }
  // Each call lets a held body go one half further. It wakes every waiter, because the test and
  // the server's threads share one condition variable.
  void release() {
    std::lock_guard lock(mu_);
    ++released_;
    cv_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, Way> ways_;
  int requests_ = 0;
  int compressed_asks_ = 0;
  bool held_ = false;
  int released_ = 0;
};

// The sizes differ, so a byte count tells how far a download got; together they are 15000. A map
// is walked in name order, so the list, and with it the download, starts with a.onnx.
const std::map<std::string, std::string> kFiles = {
    {"a.onnx", std::string(3000, 'a')}, {"b.json", std::string(5000, 'b')}, {"c.onnx", std::string(7000, 'c')}};

class Download : public SenseCmd {
 protected:
  Download() {
    // The host speaks plain http, which a download refuses without this permission.
    allow_loopback_downloads_for_tests();
    list_ = host_.offer(kFiles);
    // Replaces the pack list for the whole process; the destructor takes the replacement out
    // again.
    quenwick_sense::pack::use_files(list_);
    // Events may arrive on another thread, as when a test runs the install through std::async, so
    // the list is guarded and each arrival wakes wait_event().
    app_.set_event_sink([this](const std::string& event, const Json& payload, const std::string&) {
      std::lock_guard lock(mu_);
      if (event == "sense-progress") events_.push_back(payload);
      cv_.notify_all();
    });
  }
  ~Download() override { quenwick_sense::pack::use_files(std::nullopt); }

  fs::path models() const { return home_.root() / "config/com.brightfen.quenwick/models"; }
  std::vector<Json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Waits for a progress event that passes `test`.
  void wait_event(const std::function<bool(const Json&)>& test) {
    std::unique_lock lock(mu_);
    // Looks through the events received so far on every wake-up, so one that came before the wait
    // isn't missed.
    cv_.wait(lock, [&] { return std::any_of(events_.begin(), events_.end(), test); });
  }
  // Writes the file with its right bytes, so an install has no reason to fetch it.
  void put(const std::string& name) { quenwick_base::testing::write_file(models() / name, kFiles.at(name)); }

  ModelHost host_;
  std::vector<quenwick_sense::pack::PackFile> list_;
  testing::AppWith app_{register_sense_commands};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> events_;
};

// What a default SenseProgress becomes as JSON.
const Json kClosing = Json{{"done", 0}, {"total", 0}, {"file", ""}};

TEST_F(Download, EverythingInPlaceSendsNoRequestAndOnlyTheClosingEvent) {
  for (const auto& [name, body] : kFiles) put(name);
  auto r = testing::call(app_, "sense_install");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  EXPECT_EQ(host_.requests(), 0);
  // Progress is reported only as chunks arrive, and none do; the closing event comes from
  // install() itself.
  EXPECT_EQ(events(), std::vector<Json>{kClosing});
}

TEST_F(Download, WhatIsInPlaceCountsAsDoneAndTheRestComesInCheckedUnderItsOwnName) {
  put("a.onnx");
  quenwick_base::testing::write_file(models() / "c.onnx", std::string(7000, 'C'));  // right size, other bytes
  auto before = testing::call(app_, "sense_status");
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["installed"], false) << "b.json is missing";
  // The size of the whole model, 3000 + 5000 + 7000, not just of what is missing.
  EXPECT_EQ((*before)["downloadBytes"], 15000);
  EXPECT_EQ((*before)["downloading"], Json(nullptr));
  EXPECT_EQ((*before)["folder"], models().string());
  EXPECT_EQ((*before)["model"], "CLIP ViT-B/32 (OpenAI), YuNet and SFace (OpenCV Zoo), ONNX Runtime");

  auto r = testing::call(app_, "sense_install");
  ASSERT_TRUE(r) << r.error();
  // One request for b.json, which is missing, and one for c.onnx, whose size fits but whose digest
  // doesn't.
  EXPECT_EQ(host_.requests(), 2);
  EXPECT_EQ(host_.compressed_asks(), 0) << "the files are fetched as published, not compressed on the fly";
  for (const auto& [name, body] : kFiles) EXPECT_EQ(quenwick_base::testing::read_file(models() / name), body) << name;
  EXPECT_EQ(quenwick_base::testing::names_in(models()), (std::vector<std::string>{"a.onnx", "b.json", "c.onnx"}))
      << "no temporary file stays";
  const auto seen = events();
  // At least one chunk each for b.json and c.onnx, then the closing event. How many chunks a body
  // arrives in isn't fixed, so the checks below hold for any number.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_GE(seen.front()["done"].get<std::uint64_t>(), 3000u) << "the file in place counts from the start";
  EXPECT_EQ(seen.front()["file"], "b.json");
  std::uint64_t last = 0;
  // Stops short of the last event, the closing one, whose zeros would break the rising order.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    const auto done = seen[i]["done"].get<std::uint64_t>();
    EXPECT_GE(done, last);
    EXPECT_LE(done, 15000u);
    EXPECT_EQ(seen[i]["total"], 15000);
    // The last real event stands at size - 2, and only that one may reach the total.
    EXPECT_EQ(done == 15000, i + 2 == seen.size()) << "the whole only with the last chunk";
    last = done;
  }
  EXPECT_EQ(seen.back(), kClosing);
  EXPECT_EQ((*testing::call(app_, "sense_status"))["installed"], true);
}

TEST_F(Download, AFailureSaysWhatWentWrongAndKeepsWhatWasChecked) {
  struct Case {
    ModelHost::Way way;
    std::string error;        // the start of the message
    bool temporary_stays;     // the partial ".download-b.json"
  };
  const Case cases[] = {
      {ModelHost::Way::not_found, "Couldn't download b.json: the server said 404 Not Found.", false},
      {ModelHost::Way::cut_off, "The download of b.json was cut off: ", true},
      {ModelHost::Way::wrong_bytes, "b.json didn't match its published checksum, so it wasn't kept. Try again later.", false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder: a.onnx is fetched and kept, b.json fails in the
    // chosen way, and c.onnx is never asked for because the first failure ends the install.
    fs::remove_all(models());
    host_.serve("b.json", c.way);
    auto r = testing::call(app_, "sense_install");
    ASSERT_FALSE(r);
    // Only the start is compared, as the end of the cut-off message comes from the HTTP client.
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(quenwick_base::testing::read_file(models() / "a.onnx"), kFiles.at("a.onnx")) << c.error;
    EXPECT_FALSE(fs::exists(models() / "b.json")) << c.error;
    EXPECT_FALSE(fs::exists(models() / "c.onnx")) << c.error;
    // A partial body stays for the next install to truncate; a file that failed its check goes.
    EXPECT_EQ(fs::exists(models() / ".download-b.json"), c.temporary_stays) << c.error;
    EXPECT_EQ(events().back(), kClosing) << c.error;
    // The claim must be given up after a failure too, or the next case would be told that a
    // download is already running.
    EXPECT_EQ((*testing::call(app_, "sense_status"))["downloading"], Json(nullptr));
  }

  // No server at all.
  auto gone = list_;
  // Nothing is expected to listen on port 1, so no connection comes about. The change is made to a
  // copy, and list_ keeps the real addresses.
  for (auto& f : gone) f.url = "http://127.0.0.1:1/files/" + f.name;
  quenwick_sense::pack::use_files(gone);
  fs::remove_all(models());
  auto r = testing::call(app_, "sense_install");
  ASSERT_FALSE(r);
  // With the folder empty, the first file of the list is the first to fail.
  EXPECT_TRUE(r.error().starts_with("Couldn't download a.onnx: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(". Check the connection and try again.")) << r.error();

  // A build that names no checksums downloads nothing.
  for (auto& f : gone) f.sha256.clear();
  // The addresses still lead nowhere, so the different message below shows that the refusal comes
  // before a connection is tried.
  quenwick_sense::pack::use_files(gone);
  r = testing::call(app_, "sense_install");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This copy of Quenwick has no published checksums for the model, so it can't download it.");
  // The refusal happens after the download was claimed, so it is closed with an event like the
  // others.
  EXPECT_EQ(events().back(), kClosing);
}

TEST_F(Download, OneAtATimeFollowedByTheStatusAndStoppedAtTheNextChunk) {
  put("a.onnx");
  host_.serve("b.json", ModelHost::Way::held);
  // A cancel with no download running never reaches a later one.
  ASSERT_TRUE(testing::call(app_, "sense_cancel"));
  // The install returns only when the download ends, so it runs on another thread while this one
  // watches and cancels.
  auto install = std::async(std::launch::async, [&] { return testing::call(app_, "sense_install"); });
  // Once the held answer has begun, the claim is made and the request is under way, yet no byte of
  // the body has been sent.
  host_.wait_held();

  auto status = testing::call(app_, "sense_status");
  ASSERT_TRUE(status);
  // This is still the record made with the claim: the 3000 bytes of a.onnx show up only with the
  // first chunk's report.
  EXPECT_EQ((*status)["downloading"], (Json{{"done", 0}, {"total", 15000}, {"file", ""}}))
      << "checked and asked, nothing received yet";
  auto second = testing::call(app_, "sense_install");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "The download is already running.");

  host_.release();
  // The first half arrives in its own time, so the status is asked for only after its event.
  wait_event([](const Json& e) { return e["file"] == "b.json"; });
  status = testing::call(app_, "sense_status");
  EXPECT_EQ((*status)["downloading"]["file"], "b.json");
  // All of a.onnx and half of b.json's 5000 bytes.
  EXPECT_EQ((*status)["downloading"]["done"], 3000 + 2500);
  // The cancel comes before the second release, so the next chunk finds the flag raised. The other
  // way round, the rest could arrive first and the file be kept.
  ASSERT_TRUE(testing::call(app_, "sense_cancel"));
  host_.release();

  auto r = install.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Stopped.");
  // A stop deletes the partial file, unlike a broken connection, which leaves it.
  EXPECT_EQ(quenwick_base::testing::names_in(models()), std::vector<std::string>{"a.onnx"});
  EXPECT_EQ(events().back(), kClosing);
  EXPECT_EQ((*testing::call(app_, "sense_status"))["downloading"], Json(nullptr));
}

TEST_F(Download, RemoveDeletesTheFolderAndIsContentWithoutOne) {
  // No models folder exists yet, and that is no error; the second call finds one with a file in
  // it.
  EXPECT_EQ(*testing::call(app_, "sense_remove"), Json(nullptr));
  put("a.onnx");
  EXPECT_EQ(*testing::call(app_, "sense_remove"), Json(nullptr));
  EXPECT_FALSE(fs::exists(models()));
}

// ---- shots ----

TEST_F(SenseCmd, ShotsOfClipsEachInAFolderOfItsOwnCall) {
  // No model is installed in this home, so the clips are analysed without keywords, whatever words
  // are given.
  testing::AppWith app{register_sense_commands};
  quenwick_base::testing::TempDir dir("shots");
  const fs::path clip = dir / "pan.mp4";
  // A generated test pattern, so no sample file is needed. It lasts two seconds, which matches the
  // durations passed below.
  quenwick_sense::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-pix_fmt",
                                   "yuv420p", clip.string()});
  quenwick_base::testing::write_file(dir / "broken.mov", "not a clip");

  // No clips give an empty array, not an error.
  auto none = testing::call(app, "sense_shots", Json{{"clips", Json::array()}, {"words", Json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
  auto relative = testing::call(app, "sense_shots", Json{{"clips", {{{"path", "pan.mp4"}}}}, {"words", Json::array()}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Not a full file path: pan.mp4");
  // A clip written as an array needs at least its path; an empty one is turned down while the
  // arguments are read.
  auto shaped = testing::call(app, "sense_shots", Json{{"clips", {Json::array()}}, {"words", Json::array()}});
  ASSERT_FALSE(shaped);
  EXPECT_NE(shaped.error().find("invalid length 0"), std::string::npos) << shaped.error();

  // Two job windows at once, one clip each, in both of the forms a clip may take.
  const Json first = Json{{"clips", {{clip.string(), 2}, {{"path", (dir / "broken.mov").string()}}}}, {"words", {"bird"}}};
  const Json second = Json{{"clips", {{{"path", clip.string()}, {"duration", 2.0}}}}, {"words", Json::array()}};
  // Both calls start before either is waited for, so they can be at work at once and would disturb
  // each other if they shared a folder.
  auto a = std::async(std::launch::async, [&] { return testing::call(app, "sense_shots", first); });
  auto b = std::async(std::launch::async, [&] { return testing::call(app, "sense_shots", second); });
  auto r = b.get();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0]["path"], clip.string());
  EXPECT_FALSE((*r)[0].contains("error"));
  EXPECT_GE((*r)[0]["shots"]["shots"].size(), 1u) << r->dump();
  r = a.get();
  ASSERT_TRUE(r) << r.error();
  // The broken clip has its own entry after the good one: results keep the order of the clips, and
  // one failure doesn't spoil the call.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0]["shots"], (*testing::call(app, "sense_shots", second))[0]["shots"]) << "the same clip, the same shots";
  EXPECT_EQ((*r)[1].size(), 2u) << "path and error, no shots: " << r->dump();
  EXPECT_EQ((*r)[1]["path"], (dir / "broken.mov").string());
  EXPECT_TRUE((*r)[1]["error"].is_string());
}

// ---- keywords and faces ----

TEST(SenseWords, TrimmedSortedWithoutRepeatsAndAtMost400) {
  // " fox" and "fox" are the same word only after trimming, so the repeats must be dropped after
  // that step.
  EXPECT_EQ(prepared_words({" fox", "bird", "fox", "", " \t"}), (std::vector<std::string>{"bird", "fox"}));
  std::vector<std::string> many;
  // Built backwards, from w400 to w000: a cut made before the sort would lose w000 instead of
  // w400.
  for (int i = 0; i < 401; ++i) many.push_back(fmt::format("w{:03}", 400 - i));
  const auto kept = prepared_words(many);
  ASSERT_EQ(kept.size(), 400u);
  EXPECT_EQ(kept.front(), "w000");
  EXPECT_EQ(kept.back(), "w399");
}

// The picture model of the tests: a picture's print is its mean colour; "quoll" reads as red,
// "zebu" and "gnu" both as green, every built-in concept (whose prompts are all "<unk>") as blue.
class SenseKeywords : public SenseCmd {
 protected:
  SenseKeywords() {
    namespace st = quenwick_sense::testing;
    // The small models take their file and output names from this row of the pack table, so
    // loaded() can open them as "clip-b32".
    const auto& row = quenwick_sense::vision::pack_table()[1];
    const fs::path folder = home_.root() / "config/com.brightfen.quenwick/models";
    nlohmann::json models = nlohmann::json::array();
    models.push_back({{"file", (folder / row.vision_file).string()},
                      {"kind", "picture"},
                      {"output", row.image_output},
                      {"weights", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}});
    // The rows follow the word order of the tokenizer below: "<unk>" is (0, 0, 1), "quoll" (1, 0,
    // 0), "zebu" and "gnu" both (0, 1, 0).
    models.push_back({{"file", (folder / row.text_file).string()},
                      {"kind", "text"},
                      {"output", row.text_output},
                      {"table", {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}}}});
    quenwick_base::testing::write_file(folder / row.tokenizer_file,
                                       st::words_tokenizer({"<unk>", "quoll", "zebu", "gnu"}, false).dump());
    st::make_models(models);
    // Plain colours give a picture a mean that is known beforehand. Pink has green and blue at
    // about half, so it and red differ in their prints, and the best of the two has to be picked.
    for (auto [name, colour] : {std::pair{"red", "red"}, {"pink", "0xff8080"}, {"green", "green"}}) {
      st::ffmpeg({"-f", "lavfi", "-i", fmt::format("color=c={}:s=32x32", colour), "-frames:v", "1",
                  (dir_ / (std::string(name) + ".png")).string()});
    }
    quenwick_base::testing::write_file(dir_ / "broken.png", "not a picture");
    // A model kept from an earlier test would otherwise answer in place of the files just written.
    forget_models();
  }
  // The kept model was opened from this test's home, which goes away with the fixture.
  ~SenseKeywords() override { forget_models(); }
  std::string picture(const char* name) const { return (dir_ / (std::string(name) + ".png")).string(); }

  quenwick_base::testing::TempDir dir_{"keywords"};
};

TEST_F(SenseKeywords, EachKeywordAtItsBestScoreOverTheJobsPictures) {
  const std::vector<std::string> words = {"quoll", "zebu", "gnu"};
  // The third job puts a broken picture between two good ones, which shows that the loop goes on
  // after a failure, and puts red after pink, so keeping the first score wouldn't do.
  auto r = classify({{"/job/empty", {}},
                     {"/job/broken", {picture("broken")}},
                     {"/job/reds", {picture("pink"), picture("broken"), picture("red")}},
                     {"/job/green", {picture("green")}}},
                    words);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].path, "/job/empty");
  EXPECT_TRUE((*r)[0].labels.empty());
  // No picture failed, as there was none, so there is no error to carry.
  EXPECT_EQ((*r)[0].error, std::nullopt);
  EXPECT_TRUE((*r)[1].labels.empty());
  ASSERT_TRUE((*r)[1].error);
  EXPECT_EQ(*(*r)[1].error, quenwick_sense::vision::open_upright(picture("broken")).error());
  EXPECT_EQ((*r)[2].error, std::nullopt) << "one good picture is enough";

  // The best of each picture's own scores, by a second route.
  auto model = loaded();
  ASSERT_TRUE(model) << model.error();
  auto tags = tagger(**model, words);
  ASSERT_TRUE(tags) << tags.error();
  std::map<std::string, float> best;
  for (const char* name : {"pink", "red"}) {
    auto print = (*model)->looker.look_at(*quenwick_sense::vision::open_upright(picture(name)));
    ASSERT_TRUE(print);
    // A new entry of the map starts at 0, just as classify() starts a keyword, so the two routes
    // treat low scores alike.
    for (const auto& k : (*tags)->keywords(*print)) best[k.keyword] = std::max(best[k.keyword], k.score);
  }
  ASSERT_TRUE(best.contains("quoll"));
  // Put in a map, so only the keywords and their scores are compared here; the order is checked
  // with the green picture.
  std::map<std::string, float> got((*r)[2].labels.begin(), (*r)[2].labels.end());
  EXPECT_EQ(got, best);

  const auto& green = (*r)[3].labels;
  ASSERT_GE(green.size(), 2u);
  // "zebu" comes first in the word list and both words share one vector, so only the rule for
  // equal scores puts "gnu" ahead.
  EXPECT_EQ(green[0].first, "gnu") << "equal scores in byte order";
  EXPECT_EQ(green[1].first, "zebu");
  EXPECT_EQ(green[0].second, green[1].second);
}

TEST_F(SenseKeywords, TheModelAndItsTaggerAreKeptUntilForgotten) {
  auto first = loaded();
  ASSERT_TRUE(first) << first.error();
  auto a = tagger(**first, {" zebu", "gnu", "zebu", ""});
  auto b = tagger(**first, {"gnu", "zebu"});
  ASSERT_TRUE(a && b);
  // Pointers are compared, because a second tagger made from the same words would otherwise look
  // no different.
  EXPECT_EQ(a->get(), b->get()) << "the same prepared list, the same tagger";
  EXPECT_EQ(loaded()->get(), first->get());

  forget_models();
  auto second = loaded();
  ASSERT_TRUE(second) << second.error();
  // `first` still holds the old model, so its address can't have been used again, and another
  // pointer means another model. The same goes for `a` and the tagger.
  EXPECT_NE(second->get(), first->get());
  EXPECT_NE(tagger(**second, {"gnu", "zebu"})->get(), a->get());

  // A failed open keeps nothing, and the next call tries again.
  const fs::path models = home_.root() / "config/com.brightfen.quenwick/models";
  forget_models();
  // Moving the folder away makes the open fail, and moving it back restores the same files for the
  // next try.
  fs::rename(models, home_.root() / "aside");
  EXPECT_FALSE(loaded());
  fs::rename(home_.root() / "aside", models);
  EXPECT_TRUE(loaded());
}


TEST(SenseFaces, ClearOnlyWhenLargeSureAndFrontal) {
  // A picture of 1000 x 1000: the face's numbers in pixels, then as fractions.
  struct Case {
    // All in pixels except the score; eye_rise is how much lower the second eye sits than the
    // first.
    float width, score, eye_gap, nose_x, eye_rise;
    bool clear;
  };
  // The cases lie on both sides of the limits: width 59 and 60, score 0.79 and 0.8, a gap of 49
  // where a 200 pixel box needs 50, and a nose at 531 and 533 around 532. The last has eyes 70
  // pixels apart in height where about 63.8 is allowed.
  const Case cases[] = {
      {200, 0.95f, 80, 500, 0, true},   {59, 0.95f, 40, 500, 0, false},  {60, 0.8f, 40, 500, 0, true},
      {200, 0.79f, 80, 500, 0, false},  {200, 0.95f, 49, 500, 0, false}, {200, 0.95f, 80, 531, 0, true},
      {200, 0.95f, 80, 533, 0, false},  {200, 0.95f, 80, 500, 70, false},
  };
  for (const auto& c : cases) {
    quenwick_sense::faces::Face f;
    // Only the width of the box matters to is_clear(); its corner and height are there to complete
    // it.
    f.box = {0.4f, 0.4f, c.width / 1000, c.width / 1000};
    f.score = c.score;
    // The eyes lie evenly about x = 500: a gap of 80 puts them at 460 and 540.
    f.landmarks[0] = {(500 - c.eye_gap / 2) / 1000, 0.45f};
    // Only this eye is lowered, which also lengthens the distance that the limits are taken from.
    f.landmarks[1] = {(500 + c.eye_gap / 2) / 1000, (450 + c.eye_rise) / 1000};
    f.landmarks[2] = {c.nose_x / 1000, 0.5f};
    EXPECT_EQ(is_clear(f, 1000, 1000), c.clear) << c.width << " " << c.score << " " << c.eye_gap << " " << c.nose_x;
  }
}

}  // namespace
}  // namespace quenwick_lib::sense_cmd
