/*
 * Exercises the metadata commands at two levels. The pure tests hand values straight to the
 * argument builder and the tag name checks and compare what comes back. The others register the
 * commands in an app under a temporary home, send JSON as the page would, and read the files again
 * through ExifTool, so that what counts is the state on disk and not only the reply. Where a
 * backup or an untouched picture matters, the bytes are taken before the call and compared after
 * it, so that order has to stay.
 */
#include "lib/metadata_write.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/app.hpp"
#include "lib/feature_commands.hpp"
#include "lib/json_values.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/metadata_write_testing.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {


namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::file_bytes;
using testing::read_tags;
using testing::write_jpeg;
using testing::write_tagged_jpeg;

using Args = std::vector<std::string>;

// Tag pairs as the page sends them: a list of [name, value] lists.
Json tag_pairs(std::initializer_list<std::pair<Json, Json>> pairs) {
  Json out = Json::array();
  // Values stay Json instead of strings so that a test can send the wrong type, such as the
  // integer 5 that write_tags has to refuse.
  for (const auto& [name, value] : pairs) out.push_back(Json::array({name, value}));
  return out;
}

// The order of the arguments is part of the check, since each list's removals must stand before
// its additions. Keywords take their removals only from the remove list, but people also get a
// removal for each name to be added: Bob and Ann come from the remove list, Cy from the add list,
// and Ann isn't removed a second time. That way a person already in the file isn't doubled.
TEST(MetadataArgs, EachFieldInItsPlace) {
  // "Red\r\nfox" becomes "Red  fox" with two spaces, one for each line break character, and the
  // blank keyword drops out. The caption is trimmed, the rating 7 is brought down to 5, and the
  // one headline fills both Headline and Title.
  MetaWrite item{"/p/a.jpg", {"fox", "Red\r\nfox", "  "}, {"fox", "old"}, "  A caption\n", 7, "Dawn", {"Ann", "Cy"}, {"Bob", "Ann"}};
  Args expected{"-XMP-dc:Subject-=fox", "-XMP-dc:Subject-=old", "-XMP-dc:Subject+=fox", "-XMP-dc:Subject+=Red  fox",
                "-XMP-dc:Description=A caption", "-XMP-xmp:Rating=5",
                "-XMP-iptcExt:PersonInImage-=Bob", "-XMP-iptcExt:PersonInImage-=Ann", "-XMP-iptcExt:PersonInImage-=Cy",
                "-XMP-iptcExt:PersonInImage+=Ann", "-XMP-iptcExt:PersonInImage+=Cy",
                "-XMP-photoshop:Headline=Dawn", "-XMP-dc:Title=Dawn"};
  EXPECT_EQ(meta_write_args(item), expected);

  // A rating of 0 is a value and is written, unlike an absent one, while a headline of nothing but
  // white space counts as absent.
  EXPECT_EQ(meta_write_args(MetaWrite{"/p/a.jpg", {}, {}, std::nullopt, 0, " \r\n", {}, {}}), Args{"-XMP-xmp:Rating=0"});
  // A blank caption gives no argument at all, so it can't clear a caption that the file already
  // has.
  EXPECT_TRUE(meta_write_args(MetaWrite{"/p/a.jpg", {}, {}, "  ", std::nullopt, std::nullopt, {}, {}}).empty());
}

// Several batches put a good item for first.jpg ahead of the bad one. Code that checked and wrote
// item by item would have changed that picture by the time it met the bad item, so these cases
// hold only if the whole batch is checked first.
TEST(MetadataWrite, RefusalsBeforeAnythingRuns) {
  testing::TempHome home;
  fs::path first = home.root() / "first.jpg";
  ASSERT_TRUE(write_jpeg(first));
  testing::AppWith app{register_metadata_write_commands};
  // The smallest item with real work in it: one keyword to add, so a call that got past the checks
  // would write.
  auto item = [](const std::string& path) { return Json{{"path", path}, {"keywords", {"x"}}, {"remove", Json::array()}}; };
  struct Case {
    std::string command;
    Json args;
    // Compared as a whole, so a case also fixes which value is named and how it is shown. Control
    // characters come out escaped, and where "Ann\x7f" stands before "\x02", the text names the
    // second value.
    std::string error;
  } cases[] = {
      {"write_metadata_batch", Json{{"items", {item(first.string()), item("/p/B.EIP")}}},
       "/p/B.EIP is a Capture One EIP package, which Quenwick never writes into. Its metadata goes to the .xmp beside it."},
      {"write_metadata_batch", Json{{"items", {item(first.string()), item("p/b.jpg")}}}, "Not a full file path: p/b.jpg"},
      {"write_metadata", Json{{"path", "/p/a.Eip"}, {"keywords", {"x"}}, {"remove", Json::array()}},
       "/p/a.Eip is a Capture One EIP package, which Quenwick never writes into. Its metadata goes to the .xmp beside it."},
      {"write_metadata_batch", Json{{"items", {Json{{"path", "/p/a.jpg"}, {"keywords", Json::array()}, {"remove", Json::array()}, {"rating", 300}}}}},
       "invalid args `items` for command `write_metadata_batch`: invalid value: integer `300`, expected u8"},
      {"write_metadata_batch", Json{{"items", {Json{{"path", "/p/a.jpg"}, {"keywords", Json::array()}, {"remove", Json::array()}, {"rating", 2.5}}}}},
       "invalid args `items` for command `write_metadata_batch`: invalid type: floating point `2.5`, expected u8"},
      {"write_tags", Json{{"items", {Json{{"path", first.string()}, {"tags", tag_pairs({{"XMP-dc:Creator", "Ann"}, {"FileName", "x.jpg"}})}}}},
                          {"keepExisting", false}, {"sidecars", false}},
       "Not a tag name: FileName"},
      {"write_tags", Json{{"items", {Json{{"path", first.string()}, {"tags", tag_pairs({{"XMP-dc:Creator", 5}})}}}}, {"keepExisting", false}, {"sidecars", false}},
       "invalid args `items` for command `write_tags`: invalid type: integer `5`, expected a string"},
      {"write_tags", Json{{"items", Json::array()}, {"keepExisting", false}},
       "invalid args `sidecars` for command `write_tags`: command write_tags missing required key sidecars"},
      // ExifTool would write each control character as "." without a word.
      {"write_metadata_batch", Json{{"items", {item(first.string()), Json{{"path", first.string()}, {"keywords", {"fine", "bell\a"}}, {"remove", Json::array()}}}}},
       "\"bell\\x07\" holds a control character, which a picture's metadata can't keep; nothing was written."},
      {"write_metadata_batch", Json{{"items", {Json{{"path", first.string()}, {"keywords", Json::array()}, {"remove", Json::array()}, {"peopleAdd", {"A\x1b[31mnn"}}}}}},
       "\"A\\x1B[31mnn\" holds a control character, which a picture's metadata can't keep; nothing was written."},
      {"write_metadata", Json{{"path", first.string()}, {"keywords", {"x"}}, {"remove", Json::array()}, {"caption", "tab\tfine, nul\x01 not"}},
       "\"tab\\tfine, nul\\x01 not\" holds a control character, which a picture's metadata can't keep; nothing was written."},
      {"write_tags", Json{{"items", {Json{{"path", first.string()}, {"tags", tag_pairs({{"XMP-dc:Creator", "Ann\x7f"}, {"XMP-dc:Rights", "\x02"}})}}}},
                          {"keepExisting", false}, {"sidecars", false}},
       "\"\\x02\" holds a control character, which a picture's metadata can't keep; nothing was written."},
  };
  for (const auto& c : cases) {
    auto r = call(app, c.command, c.args);
    // ASSERT and not EXPECT, because the error read on the next line exists only if the call was
    // refused.
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(home.root() / "first.jpg_original"));  // nothing was written

  // A blank caption with no keywords is a success and not a refusal, and the item still counts as
  // updated.
  auto nothing = call(app, "write_metadata", Json{{"path", first.string()}, {"keywords", Json::array()}, {"remove", Json::array()}, {"caption", " "}});
  ASSERT_TRUE(nothing) << nothing.error();
  // Compared as text, so the order of the keys in the reply is held fixed as well as their values.
  EXPECT_EQ(quenwick_json::compact(*nothing), R"({"ok":true,"updated":1,"stdout":"Nothing to write","stderr":"","failed":[]})");
}

// A batch as the page sends it, read back from the files: pictures keep their backup,
// sidecars don't, a missing file fails alone, an item with nothing to write counts.
TEST(MetadataWrite, BatchReadsBackFromTheFiles) {
  testing::TempHome home;
  fs::path dir = home.root() / "job";
  fs::create_directories(dir);
  // The upper case extension is deliberate: the sidecar rule must hold for ".XMP" too, as the last
  // check of this test shows.
  fs::path a = dir / "a.jpg", b = dir / "b.jpg", missing = dir / "missing.jpg", side = dir / "IMG_1.XMP";
  // "fox" is in the picture already and is sent below both to remove and to add, the case in which
  // a plain addition would double it.
  ASSERT_TRUE(write_tagged_jpeg(a, {"-XMP-dc:Subject=old", "-XMP-dc:Subject=fox", "-XMP-iptcExt:PersonInImage=Bob"}));
  ASSERT_TRUE(write_jpeg(b));
  // With "-o" ExifTool writes a new file and leaves b.jpg alone, so the later check that b.jpg has
  // no backup still means something.
  auto made = run_et({"-o", side.string(), "-XMP-dc:Subject=kept", b.string()});
  ASSERT_TRUE(made && made->ok);
  const std::string before = file_bytes(a);

  testing::AppWith app{register_metadata_write_commands};
  // Items may come in two shapes, and this batch mixes them: an object with named fields, or a
  // bare list of path, keywords, removals, caption and rating, in that order. The rating at the
  // end of the list may be left out.
  auto r = call(app, "write_metadata_batch",
                Json{{"items",
                      {Json{{"path", a.string()}, {"keywords", {"fox", "Red\r\nfox"}}, {"remove", {"old", "fox"}},
                            {"caption", "Dawn at the lake"}, {"rating", 7}, {"headline", "Dawn"},
                            {"peopleAdd", {"Ann", "Ann"}}, {"peopleRemove", {"Bob", "Ann"}}},
                       Json::array({b.string(), Json::array(), Json::array(), nullptr}),  // nothing to write
                       Json::array({missing.string(), {"x"}, Json::array(), nullptr}),
                       Json::array({side.string(), {"new"}, Json::array(), "On the side", 0})}}});
  ASSERT_TRUE(r) << r.error();
  // One failing file doesn't make the call an error: the reply arrives with ok false and names the
  // file under failed, and the other items are still written.
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["updated"], 3) << *r;  // a, the sidecar, and b with nothing to write
  EXPECT_EQ((*r)["failed"], Json::parse(Json{{{"path", missing.string()}, {"message", "Error: File not found"}}}.dump())) << *r;

  Json tags = read_tags(a, {"-XMP-dc:Subject", "-XMP-dc:Description", "-XMP-xmp:Rating", "-XMP-iptcExt:PersonInImage",
                            "-XMP-photoshop:Headline", "-XMP-dc:Title"});
  // The picture held "old" and "fox". Both are removed, then "fox" and "Red  fox" are added, so
  // "fox" is there once.
  EXPECT_EQ(tags["Subject"], Json::parse(R"(["fox","Red  fox"])")) << tags;
  EXPECT_EQ(tags["Description"], "Dawn at the lake");
  // Sent as 7, which fits the argument's type but lies above the highest rating written, 5.
  EXPECT_EQ(tags["Rating"], 5);
  // Ann was sent twice to add and once to remove. The removals come first, so she stays, and she
  // is there twice because the list to add isn't cleared of repeats.
  EXPECT_EQ(vlist(tags["PersonInImage"]), (std::vector<std::string>{"Ann", "Ann"})) << tags;
  EXPECT_EQ(tags["Headline"], "Dawn");
  EXPECT_EQ(tags["Title"], "Dawn");
  // The backup must hold the picture as it was before the batch, byte for byte.
  EXPECT_EQ(file_bytes(dir / "a.jpg_original"), before);
  // b.jpg counted as updated, yet without a write there is no backup.
  EXPECT_FALSE(fs::exists(dir / "b.jpg_original"));

  Json sidecar = read_tags(side, {"-XMP-dc:Subject", "-XMP-dc:Description", "-XMP-xmp:Rating"});
  // Nothing was to be removed here, so the new keyword joins the one the sidecar was made with.
  EXPECT_EQ(vlist(sidecar["Subject"]), (std::vector<std::string>{"kept", "new"}));
  EXPECT_EQ(sidecar["Description"], "On the side");
  EXPECT_EQ(sidecar["Rating"], 0);
  EXPECT_FALSE(fs::exists(dir / "IMG_1.XMP_original"));
}

TEST(MetadataWrite, OneFileKeywordsAndCaption) {
  testing::TempHome home;
  fs::path pic = home.root() / "a.jpg", side = home.root() / "a.XMP";
  ASSERT_TRUE(write_tagged_jpeg(pic, {"-XMP-dc:Subject=old"}));
  auto made = run_et({"-o", side.string(), "-XMP-dc:Subject=old", pic.string()});
  ASSERT_TRUE(made && made->ok);
  testing::AppWith app{register_metadata_write_commands};
  // Picture and sidecar get the same call and must give the same tags; they differ only in the
  // backup, checked after the loop.
  for (const auto& p : {pic, side}) {
    auto r = call(app, "write_metadata", Json{{"path", p.string()}, {"keywords", {"new"}}, {"remove", {"old"}}, {"caption", "Dusk"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], true) << *r;
    EXPECT_EQ((*r)["updated"], 1) << *r;
    Json tags = read_tags(p, {"-XMP-dc:Subject", "-XMP-dc:Description"});
    // ExifTool gives a list tag holding one entry as a plain string in its JSON, so this compares
    // with "new" and not with a list.
    EXPECT_EQ(tags["Subject"], "new") << tags;
    EXPECT_EQ(tags["Description"], "Dusk");
  }
  EXPECT_TRUE(fs::exists(home.root() / "a.jpg_original"));
  EXPECT_FALSE(fs::exists(home.root() / "a.XMP_original"));
}

// A folder of numbered frames stands for one clip, and its metadata is read from one frame. Any
// other path comes back unchanged, be it a folder without such frames, a clip that is a file, or a
// path that doesn't exist: the function reports no error.
TEST(MetadataFile, AClipsFirstFrameElseTheClipItself) {
  testing::TempHome home;
  fs::path frames = home.root() / "A001C002", plain = home.root() / "stills", clip = home.root() / "A001C003.mov";
  fs::create_directories(frames);
  fs::create_directories(plain);
  // Frame 2 is made before frame 1, so an answer that followed the order of creation would show up
  // as wrong.
  for (const char* name : {"A001C002.0000002.ari", "A001C002.0000001.ari"}) std::ofstream(frames / name) << "x";
  std::ofstream(plain / "a.jpg") << "x";
  std::ofstream(clip) << "x";
  EXPECT_EQ(metadata_file(frames.string()), (frames / "A001C002.0000001.ari").string());
  EXPECT_EQ(metadata_file(plain.string()), plain.string());
  EXPECT_EQ(metadata_file(clip.string()), clip.string());
  EXPECT_EQ(metadata_file((home.root() / "gone").string()), (home.root() / "gone").string());
}

// The form of the check that takes only the name, without ExifTool's lists; nullopt means the name
// may be used. It judges form and a set of barred names, so "1Tag" and "XMP:Alliance" pass here
// although the test with the lists refuses them.
TEST(TagNames, PlainExifToolNamesOnly) {
  // Some of these come close to a barred name: "XMP:Alliance" begins with "all", and
  // "Profile:Filed" and "FileSource" contain "file". They must pass, so names are compared whole
  // and not by how they begin.
  for (const char* name : {"XMP-dc:Subject+", "XMP-photoshop:City", "GPSLatitude*", "1Tag", "XMP-dc:Creator", "EXIF:Artist",
                           "IPTC:Keywords-", "XMP-plus:ModelReleaseID", "Profile:Filed", "XMP:Alliance", "FileSource"})
    EXPECT_EQ(tag_name_refusal(name), std::nullopt) << name;
  // Neither case, a group in front nor a mark at the end may hide a barred name, hence "XMP:ALL*",
  // "Directory+" and "filegroupid". The group "File" is barred too, with any tag behind it, even
  // as a middle part in "XMP:File:x".
  for (const char* name : {"", "-Tag", "Tag=x", "Tag x", "Tag;x", "all", "XMP:all", "XMP:ALL*", "FileName", "System:Directory",
                           "hardlink", "SymLink", "TestName", "FilePermissions", "FileUserID", "filegroupid", "File:FileSize",
                           "file:Anything", "XMP:File:x", "j", "JSON", "csv", "XMP:", "Directory+", "all-", "tag:é",
                           "Geotag", "XMP:geosync", "GeoTime", "Geotag*"})
    EXPECT_EQ(tag_name_refusal(name), "Not a tag name: " + std::string(name)) << name;
  // Drops the group in front and all the marks at the end, here two asterisks.
  EXPECT_EQ(plain_tag_name("XMP-exif:GPSLatitude**"), "GPSLatitude");
  EXPECT_EQ(plain_tag_name("Creator"), "Creator");
}

// With ExifTool's lists at hand, both the group and the tag must be known to it, in any case:
// "xmp-dc:creator" passes and "NoGroup:Creator" doesn't. An asterisk is accepted only at the end
// of a real tag name, so "GPSLatitude*" passes while "GPS*itude" and "G*" are refused.
TEST(TagNames, OnlyNamesThatExifToolListsReachIt) {
  auto known = exiftool_vocabulary();
  ASSERT_TRUE(known) << known.error();
  // Every name the page writes, in the forms it writes them.
  for (const char* name : {"EXIF:Artist", "EXIF:Copyright", "GPSLatitude*", "GPSLongitude*", "XMP-dc:Creator", "XMP-dc:Subject+",
                           "XMP-dc:Subject-", "XMP-exif:GPSLatitude", "XMP-iptcCore:CreatorWorkURL", "XMP-iptcCore:CountryCode",
                           "XMP-photoshop:City", "XMP-plus:ModelReleaseID+", "XMP-plus:PropertyReleaseStatus", "XMP-xmp:Rating",
                           "XMP-xmpDM:ShotLocation", "XMP-xmpRights:Marked", "xmp-dc:creator", "XMP:XMP-dc:Rights"})
    EXPECT_EQ(tag_name_refusal(name, **known), std::nullopt) << name;
  // Options, with digits or without, in any case, and names of no tag or group.
  for (const char* name : {"if", "IF", "if2", "p", "w", "o", "api", "use", "srcfile", "tagsFromFile", "echo", "echo3", "efile",
                           "stay_open", "execute", "config", "userParam", "1Tag", "XMP:Alliance", "NoGroup:Creator", "G*",
                           "GPS*itude", "Creator*x"})
    EXPECT_EQ(tag_name_refusal(name, **known), "Not a tag name: " + std::string(name)) << name;
}

// A key lists its groups first and the tag last, parted by colons. A written name matches if its
// tag equals the last part and its group, when it has one, is among the key's groups, in any case.
// So "XMP-dc:Creator" matches "XMP:XMP-dc:Author:Creator" and "EXIF:Creator" doesn't. The asterisk
// isn't a pattern here: "GPSLatitude*" doesn't match GPSLatitudeRef. A key without groups can't
// match a name that has one.
TEST(TagNames, KeysOfExifToolsAnswerMatchTheNameWritten) {
  struct Case {
    const char* key;
    const char* name;
    bool same;
  } cases[] = {
      {"XMP:XMP-dc:Author:Creator", "XMP-dc:Creator", true},  {"XMP:XMP-dc:Author:Creator", "Creator", true},
      {"XMP:XMP-dc:Author:Creator", "xmp:creator", true},     {"XMP:XMP-dc:Author:Creator", "EXIF:Creator", false},
      {"EXIF:IFD0:Author:Artist", "EXIF:Artist", true},       {"EXIF:IFD0:Author:Artist", "XMP-dc:Creator", false},
      {"Composite:Location:GPSLatitude", "GPSLatitude*", true}, {"EXIF:GPS:Location:GPSLatitudeRef", "GPSLatitude*", false},
      {"Creator", "XMP-dc:Creator", false},
  };
  for (const auto& c : cases) EXPECT_EQ(key_names_tag(c.key, c.name), c.same) << c.key << " / " << c.name;
}

// A page that names an option where a tag goes must not make ExifTool run what follows it:
// "-if" would evaluate the next argument, a path the page also sent, as Perl. Each name goes
// through the command with keepExisting on and off; the marker file would show that the
// planted code ran, and the picture that anything was written.
TEST(TagWrites, NoPageGivenNameBecomesAnExifToolOption) {
  testing::TempHome home;
  fs::path dir = home.root() / "job";
  fs::create_directories(dir);
  fs::path pic = dir / "a.jpg", marker = dir / "ran";
  ASSERT_TRUE(write_jpeg(pic));
  // The value sent with each name is a file that exists, so a geotagging name that slipped through
  // would have a track log to open.
  fs::path track = dir / "track.gpx";
  std::ofstream(track) << "<gpx/>";
  const std::string before = file_bytes(pic);
  // A path that is also Perl: a match, then the planted call.
  const std::string planted = "/1/;system(\"touch " + marker.string() + "\");#";

  testing::AppWith app{register_metadata_write_commands};
  for (const char* name : {"if", "If2", "p", "w", "o", "api", "use", "srcfile", "tagsFromFile", "echo", "echo3", "efile",
                           "stay_open", "execute", "csv", "j", "Geotag", "Geosync", "Geotime"}) {
    for (bool keep : {true, false}) {
      // The second item is a proper write to a.jpg. The refusal of the first must stop it as well,
      // which the comparison of the picture's bytes confirms.
      auto r = call(app, "write_tags",
                    Json{{"items", {Json{{"path", planted}, {"tags", tag_pairs({{name, track.string()}})}},
                                    Json{{"path", pic.string()}, {"tags", tag_pairs({{"XMP-dc:Creator", "Ann"}})}}}},
                         {"keepExisting", keep}, {"sidecars", false}});
      ASSERT_FALSE(r) << name << (keep ? " keeping" : "") << ": " << *r;
      EXPECT_EQ(r.error(), "Not a tag name: " + std::string(name));
      EXPECT_FALSE(fs::exists(marker)) << name << ": the planted code ran";
      EXPECT_EQ(file_bytes(pic), before) << name << ": the picture was written";
    }
  }
}

TEST(TagWrites, KeepExistingSkipsTagsThatHaveAValue) {
  testing::TempHome home;
  fs::path dir = home.root() / "job";
  fs::create_directories(dir);
  fs::path set = dir / "set.jpg", bare = dir / "bare.jpg";
  // Creator, latitude and a keyword are present, EXIF Artist is not. The second picture has none
  // of them, so the same pairs must have a different effect on each.
  ASSERT_TRUE(write_tagged_jpeg(set, {"-XMP-dc:Creator=Ann Lee", "-GPSLatitude=51.5", "-GPSLatitudeRef=N", "-XMP-dc:Subject=a"}));
  ASSERT_TRUE(write_jpeg(bare));
  auto pairs = tag_pairs({{"XMP-dc:Creator", "Bo Ray"}, {"EXIF:Artist", "Bo Ray"}, {"GPSLatitude*", " 10.25 "}, {"XMP-dc:Subject+", "b"}});
  testing::AppWith app{register_metadata_write_commands};
  auto r = call(app, "write_tags",
                Json{{"items", {Json{{"path", set.string()}, {"tags", pairs}}, Json::array({bare.string(), pairs})}},
                     {"keepExisting", true}, {"sidecars", false}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["ok"], true) << *r;
  EXPECT_EQ((*r)["updated"], 2) << *r;

  // "-n" asks for plain numbers; without it the latitude would come as text in degrees and
  // minutes.
  Json s = read_tags(set, {"-n", "-XMP-dc:Creator", "-EXIF:Artist", "-GPSLatitude", "-XMP-dc:Subject"});
  EXPECT_EQ(s["Creator"], "Ann Lee");
  // Artist is filled although Creator was kept: each tag is judged by itself, not the item as a
  // whole.
  EXPECT_EQ(s["Artist"], "Bo Ray");
  EXPECT_EQ(s["GPSLatitude"], 51.5);
  // A name ending in "+" adds to a list, so having a value already is no reason to skip it.
  EXPECT_EQ(vlist(s["Subject"]), (std::vector<std::string>{"a", "b"}));
  Json b = read_tags(bare, {"-n", "-XMP-dc:Creator", "-GPSLatitude"});
  EXPECT_EQ(b["Creator"], "Bo Ray");
  EXPECT_EQ(b["GPSLatitude"], 10.25);

  // An empty batch is a success with a count of 0, unlike a batch whose pairs are all skipped,
  // whose items still count.
  auto no_items = call(app, "write_tags", Json{{"items", Json::array()}, {"keepExisting", true}, {"sidecars", false}});
  ASSERT_TRUE(no_items) << no_items.error();
  EXPECT_EQ(quenwick_json::compact(*no_items), R"({"ok":true,"updated":0,"stdout":"Nothing new to write.","stderr":"","failed":[]})");

  // Every pair already there: nothing runs, every item counts.
  auto again = call(app, "write_tags",
                    Json{{"items", {Json{{"path", set.string()}, {"tags", tag_pairs({{"XMP-dc:Creator", "Cy"}})}}}}, {"keepExisting", true}, {"sidecars", false}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(quenwick_json::compact(*again), R"({"ok":true,"updated":1,"stdout":"Nothing new to write.","stderr":"","failed":[]})");
}

// An empty value removes the tag; "-overwrite_original" goes only with sidecars, so a
// picture's first "_original" stays as it was through later writes.
TEST(TagWrites, EmptyValuesRemoveAndBackupsStay) {
  testing::TempHome home;
  fs::path dir = home.root() / "job";
  fs::create_directories(dir);
  fs::path pic = dir / "a.jpg", side = dir / "a.xmp";
  ASSERT_TRUE(write_tagged_jpeg(pic, {"-GPSLatitude=51.53", "-GPSLatitudeRef=N", "-GPSLongitude=0.14", "-GPSLongitudeRef=W"}));
  auto made = run_et({"-o", side.string(), "-XMP-exif:GPSLatitude=51.53", pic.string()});
  ASSERT_TRUE(made && made->ok);
  // Taken before either round of the loop, for the comparison with the backup at the end.
  const std::string first = file_bytes(pic);

  testing::AppWith app{register_metadata_write_commands};
  // The first round removes the latitude, since " \r\n" trims to nothing, and the second writes a
  // new one. Two writes are needed to show that the second leaves the backup of the first alone.
  // The sidecar's latitude is already gone in the second round, and removing it again must still
  // be ok.
  for (const char* lat : {" \r\n", "51.5"}) {
    auto r = call(app, "write_tags",
                  Json{{"items", {Json{{"path", pic.string()}, {"tags", tag_pairs({{"GPSLatitude*", lat}, {"XMP-dc:Title", "a\nb"}})}},
                                  Json{{"path", side.string()}, {"tags", tag_pairs({{"XMP-exif:GPSLatitude", ""}})}}}},
                       {"keepExisting", false}, {"sidecars", true}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], true) << *r;
    // Only the first round leaves the picture without a latitude, so these checks can't run in the
    // second.
    if (std::string(lat) == " \r\n") {
      Json t = read_tags(pic, {"-n", "-GPSLatitude", "-GPSLongitude", "-XMP-dc:Title"});
      EXPECT_FALSE(t.contains("GPSLatitude")) << t;
      // Only the latitude was named, so the longitude stays. West reads as negative: 0.14 W is
      // -0.14.
      EXPECT_EQ(t["GPSLongitude"], -0.14);
      EXPECT_EQ(t["Title"], "a b");
      EXPECT_FALSE(read_tags(side, {"-XMP-exif:GPSLatitude"}).contains("GPSLatitude"));
    }
  }
  EXPECT_EQ(file_bytes(dir / "a.jpg_original"), first);
  EXPECT_FALSE(fs::exists(dir / "a.xmp_original"));
  // The value from the second round, which shows that a removed tag can be written again.
  EXPECT_EQ(read_tags(pic, {"-n", "-GPSLatitude"})["GPSLatitude"], 51.5);
}

}  // namespace
}  // namespace quenwick_lib
