/*
 * Drives the updater from end to end against a real HTTP server on loopback and an install folder
 * in a temporary home. A test builds an archive in memory, signs it, has UpdateServer offer it,
 * and then runs check() followed by download_and_install(), which needs the offer that check()
 * found. The outcome is read from the disk: the marker's version and the names left beside the
 * install folder. Version ordering, manifest reading and the HTTP client also have tests of their
 * own.
 */
#include "lib/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "lib/http.hpp"
#include "lib/testing.hpp"
#include "lib/updater_testing.hpp"

namespace quenwick_lib::updater {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

struct Entry {
  std::string path;
  std::string contents;
  // The program entry needs 0755 instead, since install_archive refuses a program it can't
  // execute.
  int mode = 0644;
};

// A .tar.gz of an install folder, made with libarchive as the release packaging would.
std::string tarball(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive hands over its output in pieces through the user pointer, here `out`. Returning n
  // reports the whole piece as taken; a smaller number would mean a short write.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // The tar header comes before the contents and states their length, so the size has to be set
    // before the header is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, e.mode);
    archive_write_header(a, entry);
    archive_write_data(a, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and of the gzip stream into `out`, so it must come before
  // the return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The smallest tree install_archive accepts, a marker and an executable program, plus one file
// that shows the rest was unpacked too.
std::string install_tree(std::string_view version) {
  return tarball({{".quenwick-install", std::string(version) + "\n"},
                  {"bin/quenwick", fmt::format("#!/bin/sh\necho Quenwick {}\n", version), 0755},
                  {"share/quenwick/notes.txt", "new"}});
}

// The maker's update server, on loopback.
class UpdateServer {
 public:
  UpdateServer() {
    server_.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // The handlers run on the server's threads while the test may be calling offer(), hence the
      // lock.
      std::lock_guard lock(mu_);
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/quenwick.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(archive_, "application/gzip");
    });
    // Binding before the thread starts makes the port known, so url() works as soon as the
    // constructor is done.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateServer() {
    // Stopping makes the listening call return; without it the join would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  // Replaces the manifest and the archive under one lock, so a request never sees a half-made
  // offer. The signature goes into the JSON unescaped and must hold no quotes or line breaks. The
  // second platform is there to be ignored.
  void offer(std::string_view version, const std::string& archive, const std::string& signature) {
    std::lock_guard lock(mu_);
    archive_ = archive;
    manifest_ = fmt::format(
        R"({{"version":"{}","notes":"Faster offloads","pub_date":"2024-05-01T09:30:00Z","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}},"darwin-x86_64":{{"url":"x","signature":"y"}}}}}})",
        version, url("/quenwick.tar.gz"), signature);
  }

 private:
  httplib::Server server_;
  std::mutex mu_;
  // Until the first offer the manifest is valid JSON without a version.
  std::string manifest_ = "{}";
  std::string archive_;
  int port_ = 0;
  std::thread thread_;
};

// An installed copy of version 0.9.3 in a temporary folder.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.root() / "opt" / "quenwick";
    spit(root_ / ".quenwick-install", "0.9.3\n");
    spit(root_ / "bin" / "quenwick", "#!/bin/sh\necho old\n", fs::perms::owner_all);
  }
  Settings settings() const { return {server_.url("/latest.json"), signer_.public_key(), "0.9.3", root_, true}; }
  std::string installed_version() const { return slurp(root_ / ".quenwick-install"); }
  // Nothing of an update is left beside the install folder but the previous version.
  std::vector<std::string> beside() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_.parent_path())) names.push_back(e.path().filename().string());
    // Folder iteration has no fixed order. Sorted, the names that start with a dot come before
    // "quenwick".
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempHome home_;
  fs::path root_;
  UpdateServer server_;
  Signer signer_;
};

TEST(UpdaterVersions, AreOrderedAsSemanticVersions) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  };
  for (const auto& c : std::vector<Case>{
           {"0.9.4", "0.9.3", true},   {"0.10.0", "0.9.3", true},     {"1.0", "0.9.3", true},
           {"0.9.3", "0.9.3", false},  {"0.9.3.0", "0.9.3", false},   {"v0.9.3", "0.9.3", false},
           {"0.9.2", "0.9.3", false},  {"1.0.0-beta.2", "1.0.0-beta.10", false}, {"1.0.0", "1.0.0-rc.1", true},
           {"1.0.0-rc.1", "0.9.3", true}, {"1.0.0-alpha", "1.0.0-alpha.1", false}, {"", "0.9.3", false},
           {"0.9.x", "0.9.3", false}, {"1..0", "0.9.3", false},    {"99999999999999999999", "0.9.3", false}}) {
    EXPECT_EQ(is_newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
  }
}

TEST(UpdaterManifest, ReadsThisPlatformsEntry) {
  auto m = read_manifest(R"({"version":"1.2.0","notes":"n","extra":1,"platforms":{"linux-x86_64":{"url":"https://u/a.tar.gz","signature":"s"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.2.0");
  EXPECT_EQ(m->url, "https://u/a.tar.gz");
  // A manifest without a date is still accepted, and the field stays empty.
  EXPECT_EQ(m->pub_date, "");
  // An entry for another platform alone is an error, not an empty offer.
  EXPECT_FALSE(read_manifest(R"({"version":"1.2.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})"));
  EXPECT_FALSE(read_manifest(R"({"version":"soon","platforms":{}})"));
  EXPECT_FALSE(read_manifest("<html>"));
}

TEST_F(Installed, OffersDownloadsWithProgressAndInstallsANewerSignedVersion) {
  const std::string archive = install_tree("0.9.4");
  server_.offer("0.9.4", archive, signer_.sign(archive));
  Updater updater(settings());
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.9.4");
  EXPECT_EQ((*found)->current_version, "0.9.3");
  EXPECT_EQ((*found)->body, "Faster offloads");
  EXPECT_EQ((*found)->date, "2024-05-01T09:30:00Z");

  std::uint64_t received = 0, length = 0;
  auto done = updater.download_and_install([&](std::uint64_t chunk, std::uint64_t content_length) {
    received += chunk;
    length = content_length;
  });
  ASSERT_TRUE(done) << done.error();
  // The chunks must add up to the full archive, while the announced length is the total each time
  // and isn't summed.
  EXPECT_EQ(received, archive.size());
  EXPECT_EQ(length, archive.size());
  EXPECT_EQ(installed_version(), "0.9.4\n");
  EXPECT_EQ(slurp(root_ / "share/quenwick/notes.txt"), "new");
  // Adding the execute bit changes nothing exactly when it is already set, so this holds only if
  // the mode survived the unpacking.
  EXPECT_TRUE(fs::status(root_ / "bin/quenwick").permissions() == (fs::status(root_ / "bin/quenwick").permissions() | fs::perms::owner_exec));
  EXPECT_EQ(slurp(root_.parent_path() / ".quenwick.previous" / ".quenwick-install"), "0.9.3\n");
  EXPECT_EQ(beside(), (std::vector<std::string>{".quenwick.previous", "quenwick"}));
  // After the swap /proc/self/exe leads into the previous folder, so the restart has to name the
  // installed path.
  EXPECT_EQ(updater.restart_program(), root_ / "bin/quenwick");
  // install_root_of resolves links, so the expected path is made canonical as well in case the
  // temporary folder is reached through one.
  EXPECT_EQ(install_root_of(root_ / "bin/quenwick"), fs::canonical(root_));

  // The offer was used up: a second download needs a new check.
  EXPECT_FALSE(updater.download_and_install({}));
}

TEST_F(Installed, RefusesABadSignatureBeforeUnpackingAnything) {
  const std::string archive = install_tree("0.9.4");
  const std::string other = install_tree("0.9.5");
  // The signature is genuine and from the right key, but belongs to the 0.9.5 archive. The key id
  // therefore matches and the refusal comes from the signature itself.
  server_.offer("0.9.4", archive, signer_.sign(other));
  Updater updater(settings());
  ASSERT_TRUE(updater.check().value());
  auto done = updater.download_and_install({});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "The update's signature doesn't match, so it may be damaged or not from Quenwick's maker; nothing was installed");
  EXPECT_EQ(installed_version(), "0.9.3\n");
  EXPECT_EQ(beside(), (std::vector<std::string>{"quenwick"}));
  EXPECT_EQ(updater.restart_program(), "/proc/self/exe");
}

TEST_F(Installed, NeverOffersOrInstallsAVersionThatIsNotNewer) {
  // Both archives are correctly signed, so the version alone keeps them from being offered.
  // Without an offer there is nothing to download, and the second call fails too.
  for (const char* version : {"0.9.3", "0.9.2"}) {
    const std::string archive = install_tree(version);
    server_.offer(version, archive, signer_.sign(archive));
    Updater updater(settings());
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << version;
    EXPECT_FALSE(updater.download_and_install({}));
  }
  // An older build, signed, passed off as newer by the manifest: its own marker gives it away.
  const std::string old_build = install_tree("0.9.1");
  // The manifest's 1.0.0 is above 0.9.3 and the signature fits the archive, so this gets as far as
  // the unpacked marker before it is refused.
  server_.offer("1.0.0", old_build, signer_.sign(old_build));
  Updater updater(settings());
  ASSERT_TRUE(updater.check().value());
  auto done = updater.download_and_install({});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "The update's archive holds version 0.9.1, not 1.0.0; nothing was installed");
  EXPECT_EQ(installed_version(), "0.9.3\n");
  EXPECT_EQ(beside(), (std::vector<std::string>{"quenwick"}));
}

TEST_F(Installed, RefusesArchivesThatReachOutsideTheirFolderOrAreNoInstall) {
  struct Case {
    std::vector<Entry> entries;
    std::string error_start;
  };
  // In the first two cases good entries come before the bad one, so part of the tree is already
  // unpacked when the refusal comes and has to be removed again. The third unpacks fully but lacks
  // the marker.
  const std::vector<Case> cases = {
      {{{".quenwick-install", "0.9.4\n"}, {"bin/quenwick", "x", 0755}, {"../escaped", "x"}},
       "The update's archive holds a path outside its folder"},
      {{{".quenwick-install", "0.9.4\n"}, {"/tmp/absolute", "x"}}, "The update's archive holds a path outside its folder"},
      {{{"bin/quenwick", "x", 0755}}, "The update's archive isn't a Quenwick install folder"},
  };
  for (const auto& c : cases) {
    // Signed properly, so that the refusal comes from the install and not from the signature
    // check.
    const std::string archive = tarball(c.entries);
    server_.offer("0.9.4", archive, signer_.sign(archive));
    Updater updater(settings());
    ASSERT_TRUE(updater.check().value());
    auto done = updater.download_and_install({});
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
    // The staging folder lies directly in this parent, so "../escaped" would have landed here.
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escaped"));
    EXPECT_EQ(beside(), (std::vector<std::string>{"quenwick"}));
  }
}

TEST_F(Installed, SpeaksOnlyHttpsOutsideTestsAndLeavesForeignCopiesAlone) {
  Settings plain = settings();
  plain.loopback_http = false;
  auto refused = Updater(plain).check();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Updates come only over HTTPS")) << refused.error();

  const std::string archive = install_tree("0.9.4");
  server_.offer("0.9.4", archive, signer_.sign(archive));
  Settings system_copy = settings();
  // Without an install folder the check still reports the newer version; only installing is
  // refused.
  system_copy.install_root.clear();
  Updater updater(system_copy);
  ASSERT_TRUE(updater.check().value());
  auto done = updater.download_and_install({});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("This copy of Quenwick wasn't installed from Quenwick's own download")) << done.error();

  // A program outside an install folder with the marker has none.
  spit(home_.root() / "usr" / "bin" / "quenwick", "x", fs::perms::owner_all);
  // The program does lie in a "bin" folder, so it is the missing marker in "usr" that decides.
  EXPECT_FALSE(install_root_of(home_.root() / "usr" / "bin" / "quenwick"));

  // Without a key no download could be verified, so the check itself already fails.
  Settings keyless = settings();
  keyless.public_key.clear();
  EXPECT_FALSE(Updater(keyless).check());
}

TEST_F(Installed, TheDownloadClientRefusesPlainHttpWhenAskedTo) {
  // The client passes bytes on without checking signatures, so any text will do here.
  server_.offer("0.9.4", "bytes", "sig");
  auto client = std::move(*http());
  HttpRequest req;
  req.url = server_.url("/quenwick.tar.gz");
  req.https_only = true;
  EXPECT_FALSE(client->send(req));
  req.https_only = false;
  std::string streamed;
  req.on_body = [&](std::string_view chunk, std::uint64_t) {
    streamed += chunk;
    return true;
  };
  auto res = client->send(req);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(streamed, "bytes");
  // What went to on_body isn't collected in the response a second time.
  EXPECT_EQ(res->body, "");
  // Only a successful answer is streamed; any other keeps its body in the response.
  req.url = server_.url("/missing");
  res = client->send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  // Unchanged, so the error page's body wasn't mixed into the downloaded bytes.
  EXPECT_EQ(streamed, "bytes");
}

}  // namespace
}  // namespace quenwick_lib::updater
