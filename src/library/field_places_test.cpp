/*
 * Tests the track and places commands from the call down to the files and the HTTP requests.
 * PhoneStub is a small server on the loopback address that records what it receives and answers as
 * its constructor was told. The fixture writes phones.json with the stubs' ports and tokens, so
 * the code under test finds them as it would find real phones. Each test then compares the
 * command's Json with the files on disk and with the stub's records. A stub has to be built before
 * pair is called, since its port is chosen while it is being built.
 */
#include "library/field_places.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "library/commands.hpp"
#include "lib/settings_files.hpp"
#include "lib/json_values.hpp"
#include "lib/testing.hpp"
#include "phone/places.hpp"
#include "platform/keychain_testing.hpp"

namespace quenwick_lib::field {
namespace {

namespace fs = std::filesystem;
using quenwick_lib::testing::call;

// A loopback stand-in for a paired phone's Link screen: takes place files from the one
// token it handed out, and answers as told.
class PhoneStub {
 public:
  explicit PhoneStub(std::string token, int status = 200, std::string error_body = {}, int delay_ms = 0) {
    // The values are captured by copy because the handler runs long after the constructor's
    // parameters are gone.
    server_.Put(R"(/v1/files/(.*))", [=, this](const httplib::Request& req, httplib::Response& res) {
      if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      {
        // The handler runs on the server's threads while the test reads from its own, so the lists
        // are touched only under mu_. The wait above is outside the lock, so a slow answer doesn't
        // block the readers.
        std::lock_guard lock(mu_);
        paths_.push_back(req.target);  // as sent, before decoding
        types_.push_back(req.get_header_value("Content-Type"));
        bodies_.push_back(req.body);
      }
      // Checked after recording, so a request with a wrong token is in the lists too; empty lists
      // mean that no request came at all.
      if (req.get_header_value("Authorization") != "Bearer " + token) {
        res.status = 401;
        return;
      }
      res.status = status;
      if (!error_body.empty()) res.set_content(error_body, "application/json");
    });
    // Bound before the thread starts, so port() is already right when the constructor returns and
    // needs no lock.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PhoneStub() {
    // stop makes listen_after_bind return; without it the join would wait for ever, and destroying
    // a thread that wasn't joined ends the program.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    // The copy is made while the lock is held, so the caller can read it freely.
    return paths_;
  }
  std::vector<std::string> types() {
    std::lock_guard lock(mu_);
    return types_;
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> paths_, types_, bodies_;
};

// A loopback port nothing listens on: bound once, then closed.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  // The port is left at zero, which asks the system for a free one; getsockname below reads back
  // which it was.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port is in network byte order, and is read from addr, so the closed socket doesn't matter.
  return ntohs(addr.sin_port);
}

Json stored_phone(const std::string& id, const std::string& device, int port, const std::string& token) {
  // The name is empty, so results show the device instead.
  Json p = {{"id", id}, {"name", ""}, {"device", device}, {"platform", "android"}, {"host", "127.0.0.1"}, {"port", port},
            {"pairedAt", 1}};
  // Without a token the entry stands for a phone that was listed but can't be sent to.
  if (!token.empty()) p["token"] = token;
  return p;
}

class FieldPlaces : public ::testing::Test {
 protected:
  // The phone store asks a keyring, and this gives it one of the test's own.
  void SetUp() override { platform::testing::SessionBus::ensure(); }
  // The time limit is shared by the whole process, so the short one that a test sets must not
  // reach the next test.
  void TearDown() override { phone::set_places_timeout_for_tests(std::chrono::seconds(60)); }
  void pair(const Json& phones) { ASSERT_TRUE(save_app_file("phones.json", phones.dump(1))); }
  fs::path mirror(const std::string& id) {
    // Creating the folder is what gives a phone a mirror; a test that wants none doesn't call
    // this.
    fs::path p = home_.root() / "support" / "field-phones" / id;
    fs::create_directories(p);
    return p;
  }
  fs::path field_folder() {
    fs::path root = home_.root() / "field";
    fs::create_directories(root / "Days");
    EXPECT_TRUE(save_app_file("field-folder.txt", root.string() + "\n"));
    return root;
  }

  quenwick_lib::testing::TempHome home_;
  quenwick_lib::testing::AppWith app_{register_field_place_commands};
};

TEST(PlacesFileStem, KeepsLettersDigitsBlanksHyphensUnderscores) {
  // In the first case "/" and ":" become "-" while the blanks stay, which gives "Acme - North-
  // 2025". The letters outside ASCII are kept whole, and the stray byte \xFF, which is no UTF-8,
  // turns into a single "-".
  const std::pair<const char*, const char*> cases[] = {
      {"Acme / North: 2025", "Acme - North- 2025"},
      {"  ...  ", "---"},
      {"Zo\u00eb_Films", "Zo\u00eb_Films"},
      {"a\tb\nc", "a-b-c"},
      {"\u041c\u0438\u0440 \u4e2d", "\u041c\u0438\u0440 \u4e2d"},
      {"x\xFFy", "x-y"},
      {"..\\..", "-----"},
      {"\u3000", "-"},  // only the blank is kept as white space
  };
  // value_or turns a refusal into a visible text, so one failing case doesn't stop the others.
  for (const auto& [client, stem] : cases) EXPECT_EQ(places_file_stem(client).value_or("(error)"), stem) << client;
  for (const char* blank : {"", "   "}) {
    auto r = places_file_stem(blank);
    ASSERT_FALSE(r) << blank;
    EXPECT_EQ(r.error(), "The client needs a name.");
  }
}

TEST_F(FieldPlaces, TheFileGoesToThePlacesFolderEachMirrorAndEachPhone) {
  fs::path root = field_folder();
  PhoneStub ok("token-ok-1234567890");
  // Expects another token than the one stored for it below, so it answers 401, which is reported
  // as a lost pairing.
  PhoneStub unpaired("another-token-0000");
  // This stub sends a reason in its body and the next one sends none, which covers both ways a
  // refusal is worded: the phone's own text, or the status when there is no text.
  PhoneStub broken("token-500-12345678", 500, R"({"error":"storage full"})");
  PhoneStub bare("token-404-12345678", 404);
  // Six phones, each with its own outcome. The last has the first stub's port but no token, so a
  // request made for it would show up in that stub's records.
  pair(Json::array({stored_phone("aaaaaaaaaaaaaaaa", "Pixel", ok.port(), "token-ok-1234567890"),
                    stored_phone("bbbbbbbbbbbbbbbb", "iPhone", unpaired.port(), "stale-token-111111"),
                    stored_phone("cccccccccccccccc", "Galaxy", broken.port(), "token-500-12345678"),
                    stored_phone("dddddddddddddddd", "Fairphone", bare.port(), "token-404-12345678"),
                    stored_phone("eeeeeeeeeeeeeeee", "Off", closed_port(), "token-off-12345678"),
                    stored_phone("ffffffffffffffff", "Never paired", ok.port(), "")}));
  // Only the first phone has a mirror, so its file arrives twice: as a copy on this computer and
  // by the PUT.
  fs::path mirror_a = mirror("aaaaaaaaaaaaaaaa");
  // The line breaks and blanks are there to show that the text isn't written anew from its parsed
  // form.
  const std::string geojson = "{\n \"type\": \"FeatureCollection\",\n \"features\": []\n}";

  auto r = call(app_, "write_field_places", {{"client", "Acme / North: 2025"}, {"geojson", geojson}});
  ASSERT_TRUE(r) << r.error();
  const fs::path written = root / "Places" / "Acme - North- 2025.geojson";
  EXPECT_EQ((*r)["path"], written.string());
  EXPECT_EQ(quenwick_lib::testing::file_bytes(written), geojson);  // exactly as sent
  EXPECT_EQ(quenwick_lib::testing::file_bytes(mirror_a / "Places" / "Acme - North- 2025.geojson"), geojson);
  EXPECT_FALSE(fs::exists(home_.root() / "support" / "field-phones" / "bbbbbbbbbbbbbbbb"));  // no mirror: only the PUT

  // Five results for six phones, in the stored order: the one without a token is left out instead
  // of being reported as failed. The four failures don't fail the command.
  EXPECT_EQ((*r)["phones"],
            Json::parse(R"js([{"device":"Pixel","ok":true},
      {"device":"iPhone","ok":false,"error":"not paired with this computer any more; pair again"},
      {"device":"Galaxy","ok":false,"error":"refused: storage full"},
      {"device":"Fairphone","ok":false,"error":"refused: the phone answered 404 Not Found."},
      {"device":"Off","ok":false,"error":"nothing is listening there (is the Link screen still open, and are both on the same Wi-Fi?)"}])js"));
  // Exactly one request, with the blanks sent as %20 and the folder's slash kept.
  EXPECT_EQ(ok.paths(), std::vector<std::string>{"/v1/files/Places/Acme%20-%20North-%202025.geojson"});
  EXPECT_EQ(ok.types(), std::vector<std::string>{"application/geo+json"});
  EXPECT_EQ(ok.bodies(), std::vector<std::string>{geojson});
}

TEST_F(FieldPlaces, APhoneThatDoesntAnswerInTimeIsReported) {
  phone::set_places_timeout_for_tests(std::chrono::milliseconds(300));
  // Answers after 1500 ms, five times the limit of 300 ms set above, so a slow machine doesn't
  // change the outcome.
  PhoneStub slow("token-slow-1234567", 200, {}, 1500);
  pair(Json::array({stored_phone("aaaaaaaaaaaaaaaa", "Slow", slow.port(), "token-slow-1234567")}));
  auto r = call(app_, "write_field_places", {{"client", "Acme"}, {"geojson", "[]"}});
  ASSERT_TRUE(r) << r.error();
  // No field folder was chosen, so "path" is left out, and the phone's entry alone makes the call
  // a success.
  EXPECT_FALSE(r->contains("path"));
  EXPECT_EQ((*r)["phones"], Json::parse(R"js([{"device":"Slow","ok":false,"error":"no answer (is the Link screen still open?)"}])js"));
}

TEST_F(FieldPlaces, RefusedBeforeAnythingIsSent) {
  struct Case {
    Json args;
    const char* error;
  };
  // Each case passes the checks that stop the ones before it. The 400 letters make a valid stem
  // and are refused only as a name for the phones; the last case passes every check but has
  // nowhere to go.
  const Case cases[] = {
      {{{"client", "   "}, {"geojson", "[]"}}, "The client needs a name."},
      {{{"client", "Acme"}, {"geojson", "{"}}, "Not valid GeoJSON: "},
      {{{"client", std::string(400, 'a')}, {"geojson", "[]"}}, "The client needs a plain name."},
      {{{"client", "Acme"}, {"geojson", "[]"}},
       "Quenwick Field isn't set up on this computer yet: its folder isn't here and no phone is paired."},
  };
  // The phone has no token, so it gives no result, and the last case still ends in the message
  // that nothing is set up.
  pair(Json::array({stored_phone("aaaaaaaaaaaaaaaa", "No token", closed_port(), "")}));
  for (const auto& c : cases) {
    auto r = call(app_, "write_field_places", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    // Compared by its beginning, because the parser's own message follows "Not valid GeoJSON: ".
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

// A name that no phone takes is refused before the file is saved in the field folder, not after.
TEST_F(FieldPlaces, ANameThePhonesRefuseSavesNothing) {
  fs::path root = field_folder();
  // A name that is too long, and two that Windows reserves for devices, one in capitals and one in
  // small letters.
  for (const std::string& client : {std::string(400, 'a'), std::string("CON"), std::string("lpt1")}) {
    auto r = call(app_, "write_field_places", {{"client", client}, {"geojson", "[]"}});
    ASSERT_FALSE(r) << client;
    EXPECT_EQ(r.error(), "The client needs a plain name.");
  }
  // Not even the folder is there, since the name is checked before create_directories runs.
  EXPECT_FALSE(fs::exists(root / "Places")) << "a file was saved";
}

TEST_F(FieldPlaces, AStoredAddressOrTokenThatWouldLeakIsNotUsed) {
  PhoneStub ok("token-ok-1234567890");
  Json moved = stored_phone("aaaaaaaaaaaaaaaa", "Moved", ok.port(), "token-ok-1234567890");
  // A host that brings its own port and path. Pasted into an address it would still lead to this
  // stub, so the empty records at the end show that it wasn't used.
  moved["host"] = "127.0.0.1:" + std::to_string(ok.port()) + "/x?";
  // The line break would start a second header if the token were sent as it stands.
  Json injected = stored_phone("bbbbbbbbbbbbbbbb", "Injected", ok.port(), "token\r\nX-Other: 1");
  pair(Json::array({moved, injected}));
  auto r = call(app_, "write_field_places", {{"client", "Acme"}, {"geojson", "[]"}});
  ASSERT_TRUE(r) << r.error();
  // Only the failure is checked here, not its wording; the bad token below is reported with the
  // same text as a lost pairing.
  EXPECT_EQ((*r)["phones"][0]["ok"], false);
  EXPECT_EQ((*r)["phones"][1]["error"], "not paired with this computer any more; pair again");
  EXPECT_TRUE(ok.paths().empty());
}

TEST_F(FieldPlaces, TrackFiles) {
  auto r = call(app_, "write_track_file", {{"name", "photos"}, {"contents", "<gpx>1</gpx>"}});
  ASSERT_TRUE(r) << r.error();
  fs::path path = home_.root() / "config" / "com.brightfen.quenwick" / "track-photos.gpx";
  EXPECT_EQ(*r, Json(path.string()));
  EXPECT_EQ(quenwick_lib::testing::file_bytes(path), "<gpx>1</gpx>");
  // The second write replaces the first whole, so the file holds only the later contents.
  ASSERT_TRUE(call(app_, "write_track_file", {{"name", "photos"}, {"contents", "<gpx>2</gpx>"}}));
  EXPECT_EQ(quenwick_lib::testing::file_bytes(path), "<gpx>2</gpx>");
  // The underscore makes the file name one that app_file refuses, and its message reaches the page
  // unchanged.
  auto bad = call(app_, "write_track_file", {{"name", "my_track"}, {"contents", ""}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Bad settings file name");
}

}  // namespace
}  // namespace quenwick_lib::field
