// The clip probe over real ffmpeg clips, camera sidecars beside them, sound files built chunk by
// chunk, a scripted ffprobe for what real clips can't show, and its text helpers.
#include "lib/clips/clip_probe.hpp"

#include <gtest/gtest.h>

#include "lib/clips/clips_testing.hpp"
#include "sound/bwf_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using testing::ffmpeg;
using testing::script;
namespace fs = std::filesystem;
namespace bt = sound::testing;

// Tests that name this path run the installed ffprobe; the rest hand over a script or a missing
// file, since the probe takes its tool as a path.
const fs::path kFfprobe = "/usr/bin/ffprobe";

TEST(ParseRate, Table) {
  using R = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // A rate needs both numbers and a denominator above zero. A leading plus passes, a leading blank
  // doesn't, and 4294967296 is 2^32, one more than a 32-bit numerator holds.
  const std::pair<const char*, R> cases[] = {
      {"30000/1001", R({30000, 1001})}, {"+25/1", R({25, 1})}, {"0/0", std::nullopt}, {"25", std::nullopt},
      {"25/0", std::nullopt},           {" 25/1", std::nullopt}, {"4294967296/1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rate(text), want) << text;
}

TEST(XmlAttr, PlainTextSearchOfTheFirstOpeningTag) {
  const std::string xml = R"(<Device manufacturer="Sony" modelName="FX3"/><Duration value="250"/>)";
  EXPECT_EQ(xml_attr(xml, "Device", "modelName"), "FX3");
  // "Dev" begins "Device" yet finds nothing: the element name has to match whole, where a bare
  // prefix search would return FX3.
  EXPECT_EQ(xml_attr(xml, "Dev", "modelName"), std::nullopt);
  EXPECT_EQ(xml_attr(xml, "Device", "serialNo"), std::nullopt);
  EXPECT_EQ(xml_attr(xml, "Duration", "value"), "250");
  // A value without its closing quote counts as absent; the rest of the text isn't taken for it.
  EXPECT_EQ(xml_attr(R"(<A b="open>)", "A", "b"), std::nullopt);
}

TEST(ProbeClip, AClipItsSidecarAndFilesThatAreNoClips) {
  TempDir dir;
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=1", "-c:v", "mpeg4", "-metadata",
                      "creation_time=2024-03-05T10:20:30.000000Z", (dir / "C0001.MP4").string()}));
  // Probed before the sidecar exists, so these values come from ffprobe alone and the second probe
  // shows what the sidecar replaces.
  auto clip = probe_clip(kFfprobe, dir / "C0001.MP4");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->width, 64u);
  EXPECT_EQ(clip->height, 48u);
  EXPECT_EQ(clip->fps_num, 25u);
  EXPECT_EQ(clip->fps_den, 1u);
  EXPECT_EQ(clip->frames, 25u);
  EXPECT_EQ(clip->codec, "mpeg4");
  EXPECT_EQ(clip->captured, "2024:03:05 10:20:30");
  // The creation time ends in Z, yet no offset is taken from it.
  EXPECT_EQ(clip->tz_offset, std::nullopt);
  EXPECT_FALSE(clip->audio_only);
  EXPECT_FALSE(clip->lat);
  EXPECT_FALSE(clip->raw_format);

  // The LtcChange digits are pairs stored back to front: 23 59 47 18 is frame 23, second 59,
  // minute 47, hour 18, hence 18:47:59:23. The plus in "+300" is accepted.
  write_file(dir / "C0001M01.XML",
             R"(<NonRealTimeMeta><Duration value="+300"/><LtcChangeTable><LtcChange frameCount="0" value="23594718"/>)"
             R"(</LtcChangeTable><CreationDate value="2024-03-05T11:20:30+01:00"/>)"
             R"(<Device manufacturer="Sony" modelName="ILME-FX3" serialNo=""/></NonRealTimeMeta>)");
  clip = probe_clip(kFfprobe, dir / "C0001.MP4");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->frames, 300u);
  EXPECT_EQ(clip->timecode, "18:47:59:23");
  // 11:20:30 at +01:00 is the same instant as the earlier 10:20:30 UTC; the record keeps the local
  // time and puts the offset in its own field.
  EXPECT_EQ(clip->captured, "2024:03:05 11:20:30");
  EXPECT_EQ(clip->tz_offset, "+01:00");
  EXPECT_EQ(std::tie(clip->make, clip->model, clip->serial), std::make_tuple("Sony", "ILME-FX3", ""));

  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=d=0.5", "-f", "wav", (dir / "S.WAV").string()}));
  auto sound = probe_clip(kFfprobe, dir / "S.WAV");
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_TRUE(sound->audio_only);
  EXPECT_EQ(sound->frames, 13u);  // 25 a second over half a second, halves away from zero
  // The same bytes under another extension are refused, so the name decides whether a file without
  // pictures passes as a sound recording.
  fs::copy_file(dir / "S.WAV", dir / "S.m4a");
  EXPECT_EQ(probe_clip(kFfprobe, dir / "S.m4a").error(), (dir / "S.m4a").string() + " has no video stream");
  write_file(dir / "junk.mov", "not a clip");
  EXPECT_TRUE(probe_clip(kFfprobe, dir / "junk.mov").error().starts_with("ffprobe couldn't read " + (dir / "junk.mov").string() + ": "));
  EXPECT_FALSE(probe_clip(dir / "no-ffprobe", dir / "junk.mov"));
}

TEST(ProbeClip, ASidecarKeepsTheNamesItDoesNotGive) {
  TempDir dir;
  // ffmpeg's MXF names its maker: company "FFmpeg", product "OP1a Muxer".
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=0.4", "-c:v", "mpeg2video",
                      (dir / "C0002.MXF").string()}));
  // The lower-case name still matches C0002.MXF. With no Device element in it, the maker and model
  // from ffprobe must survive; a merge that copied absent values would blank them.
  write_file(dir / "c0002.xml", R"(<NonRealTimeMeta><Duration value="x"/></NonRealTimeMeta>)");
  auto clip = probe_clip(kFfprobe, dir / "C0002.MXF");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(std::tie(clip->make, clip->model), std::make_tuple("FFmpeg", "OP1a Muxer"));
  EXPECT_EQ(clip->frames, 10u);  // a Duration that isn't a count changes nothing
  EXPECT_EQ(clip->timecode, "00:00:00:00");
}

TEST(ProbeClip, WhichNamesAreTheClipsSidecar) {
  TempDir dir;
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=0.2", (dir / "C0001.mov").string()}));
  // The stem may be followed by M01 or by nothing, in either case of letters; the other suffix,
  // the extra leading letter and the .txt extension each rule a file out.
  const std::pair<const char*, bool> names[] = {
      {"C0001M01.XML", true}, {"c0001.xml", true}, {"C0001_metadata.xml", false}, {"xC0001.xml", false}, {"C0001.txt", false}};
  for (const auto& [name, is_sidecar] : names) {
    write_file(dir / name, R"(<Device manufacturer="Sony" modelName="FX6"/>)");
    auto clip = probe_clip(kFfprobe, dir / "C0001.mov");
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->model == "FX6", is_sidecar) << name;
    // Each name has to be judged alone: C0001M01.XML left in place would still supply FX6 and fail
    // the rows that expect no sidecar.
    fs::remove(dir / name);
  }
}

TEST(ProbeClip, RatesAndCountsFromAScriptedFfprobe) {
  TempDir dir;
  write_file(dir / "a.mov", "x");
  // Each call rewrites the one script, so a returned path gives the latest answer, not the one it
  // was made for. The quoted EOF keeps the shell from expanding anything in the JSON.
  auto answer = [&](const char* json) {
    script(dir / "ffprobe", std::string("cat <<'EOF'\n") + json + "\nEOF\n");
    return dir / "ffprobe";
  };
  // "0/0" doesn't parse as a rate, so avg_frame_rate steps in; without nb_frames the count is 2.0
  // s times 25, or 50.
  auto avg = probe_clip(answer(R"({"streams":[{"codec_type":"video","r_frame_rate":"0/0","avg_frame_rate":"25/1"}],
                                   "format":{"duration":"2.0"}})"), dir / "a.mov");
  ASSERT_TRUE(avg) << avg.error();
  EXPECT_EQ(std::tie(avg->fps_num, avg->fps_den, avg->frames), std::make_tuple(25u, 1u, 50u));
  // With no usable rate both rate fields stay 0 and the duration can't give a count, but nb_frames
  // still does.
  auto none = probe_clip(answer(R"({"streams":[{"codec_type":"video","r_frame_rate":"0/0","avg_frame_rate":"0/0",
                                    "nb_frames":"7"}],"format":{"duration":"2.0"}})"), dir / "a.mov");
  EXPECT_EQ(std::tie(none->fps_num, none->fps_den, none->frames), std::make_tuple(0u, 0u, 7u));
  EXPECT_EQ(probe_clip(answer("not json"), dir / "a.mov").error(), "ffprobe couldn't read this file");

  // A count of "0" is treated as unknown, so rate times duration is used. This path must be probed
  // before the next answer() replaces the script.
  const auto total = answer(R"({"streams":[{"nb_frames":"0","r_frame_rate":"30000/1001"}],"format":{"duration":"10.0"}})");
  EXPECT_EQ(frame_total(total, dir / "a.mov"), 299u);  // 299.7, truncated
  EXPECT_EQ(frame_total(answer(R"({"streams":[{"nb_frames":"42"}]})"), dir / "a.mov"), 42u);
  // Here there is no rate to multiply by. frame_total has no error to return, so 0 also stands for
  // unreadable output and a missing tool.
  EXPECT_EQ(frame_total(answer(R"({"streams":[{"nb_frames":"0"}],"format":{"duration":"10"}})"), dir / "a.mov"), 0u);
  EXPECT_EQ(frame_total(answer("garbage"), dir / "a.mov"), 0u);
  EXPECT_EQ(frame_total(dir / "no-ffprobe", dir / "a.mov"), 0u);
}

TEST(ProbeClip, FrameTotalOfARealClip) {
  TempDir dir;
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=1", (dir / "a.mp4").string()}));
  EXPECT_EQ(frame_total(kFfprobe, dir / "a.mp4"), 25u);
}

TEST(ProbeClip, ASoundRecordersFile) {
  TempDir dir;
  const std::string ixml = "<BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><TAPE>DAY01</TAPE><NOTE>&lt;wind&gt;</NOTE>"
                           "<CIRCLED>true</CIRCLED><SPEED><TIMECODE_RATE>30000/1001</TIMECODE_RATE>"
                           "<TIMECODE_FLAG>DF</TIMECODE_FLAG></SPEED><TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK>"
                           "<TRACK><NAME>Lav</NAME></TRACK></TRACK_LIST></BWFXML>";
  // The data chunk is one second of sound, 48,000 mono samples of two bytes. At 30000/1001 that is
  // 29.97 frames, rounded to the 30 expected below.
  write_file(dir / "SC12A_T3.WAV",
             bt::wave({bt::fmt_chunk(48000), bt::bext_chunk("Sound Devices 833", "2024-03-05", "10:20:30", 172799828),
                       bt::chunk("iXML", ixml), bt::chunk("data", std::string(96000, '\0'))}));
  auto clip = probe_clip(kFfprobe, dir / "SC12A_T3.WAV");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_TRUE(clip->audio_only);
  EXPECT_EQ(std::tie(clip->width, clip->height), std::make_tuple(0u, 0u));
  EXPECT_EQ(clip->captured, "2024:03:05 10:20:30");
  // 172,799,828 samples at 48,000 Hz make 107,892 whole frames at 30000/1001. Drop frame skips 108
  // numbers in the first hour, so this frame is labelled as number 108,000, one hour exactly.
  EXPECT_EQ(clip->timecode, "01:00:00;00");
  EXPECT_EQ(std::tie(clip->fps_num, clip->fps_den, clip->frames), std::make_tuple(30000u, 1001u, 30u));
  EXPECT_EQ(std::tie(clip->make, clip->model), std::make_tuple("Sound Devices", "833"));
  EXPECT_EQ(clip->reel, "DAY01");
  EXPECT_EQ(clip->scene, "12A");
  EXPECT_EQ(clip->take, "3");
  EXPECT_EQ(clip->sound_note, "<wind>");
  EXPECT_TRUE(clip->circled);
  EXPECT_EQ(clip->tracks, (std::vector<std::string>{"Boom", "Lav"}));
  EXPECT_EQ(std::tie(clip->audio_channels, clip->audio_rate), std::make_tuple(1u, 48000u));
}

TEST(ApplySound, TimeCodesFromTimeReferences) {
  // Rows with the same reference differ only by the drop flag: undropped, 107,892 frames at 30 are
  // 3,596 s and 12 frames, so 00:59:56:12. Reference 2882881 lands on frame 1,800, the first after
  // a full minute, where drop frame skips numbers 00 and 01.
  struct Case {
    std::uint64_t reference;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> rate;
    bool drop_frame;
    std::optional<std::string> want;
  } cases[] = {
      {1728000000, std::nullopt, false, "10:00:00:00"},  // 36,000 s at 25/1
      {172799828, std::pair{30000u, 1001u}, true, "01:00:00;00"},
      {172799828, std::pair{30000u, 1001u}, false, "00:59:56:12"},
      {2882881, std::pair{30000u, 1001u}, true, "00:01:00;02"},
      {0, std::pair{60000u, 1001u}, true, "00:00:00;00"},
      {48000ull * 86400 + 48000, std::nullopt, false, "00:00:01:00"},  // wraps at 24 hours
      {1ull << 60, std::pair{30000u, 1001u}, false, "17:50:32:24"},  // the product needs more than 64 bits
      {1000, std::pair{1u, 3u}, false, std::nullopt},  // a nominal rate of 0 gives none
      {48000, std::pair{24u, 1u}, true, "00:00:01:00"},  // drop frame only at 30 and 60
  };
  for (const auto& c : cases) {
    sound::Bwf bwf;
    bwf.time_reference = c.reference;
    bwf.sample_rate = 48000;
    bwf.timecode_rate = c.rate;
    bwf.drop_frame = c.drop_frame;
    ClipInfo clip;
    apply_sound(clip, bwf);
    EXPECT_EQ(clip.timecode, c.want) << c.reference;
  }
  sound::Bwf no_rate;
  no_rate.time_reference = 48000;
  ClipInfo clip;
  apply_sound(clip, no_rate);
  EXPECT_EQ(clip.timecode, std::nullopt);  // no sample rate: no time code
  // The rate still falls back to 25/1 although no time code could be made.
  EXPECT_EQ(std::tie(clip.fps_num, clip.fps_den), std::make_tuple(25u, 1u));
}

TEST(ApplySound, OriginatorWords) {
  // Known makers match in any case, keep their spelling, and need a space and a model after them.
  // Otherwise the whole text becomes the model and the make is emptied.
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {"Sound Devices 833", {"Sound Devices", "833"}},
      {"SOUND DEVICES MixPre-10 II", {"SOUND DEVICES", "MixPre-10 II"}},
      {"ZOOM F8n Pro", {"ZOOM", "F8n Pro"}},
      {"tascam HS-P82", {"tascam", "HS-P82"}},
      {"Zaxcom Nova", {"Zaxcom", "Nova"}},
      {"MixPre", {"", "MixPre"}},
      {"Sound Devices", {"", "Sound Devices"}},
      {"Acme Recorder 2", {"", "Acme Recorder 2"}},
      {"ZOOM\tF8", {"", "ZOOM\tF8"}},  // only a space splits
  };
  for (const auto& [originator, want] : cases) {
    sound::Bwf bwf;
    bwf.originator = originator;
    ClipInfo clip;
    // The preset make lets the rows that want "" prove the old name is cleared, not merely never
    // set.
    clip.make = "ffprobe's";
    apply_sound(clip, bwf);
    EXPECT_EQ(std::pair(clip.make, clip.model), want) << originator;
  }
  ClipInfo kept;
  kept.make = "Kept";
  apply_sound(kept, sound::Bwf{});
  EXPECT_EQ(kept.make, "Kept");  // no originator: nothing to say
}

TEST(ProbeAny, FolderOfFramesRawClipsAndOtherFiles) {
  TempDir dir;
  write_file(dir / "arri/A_0001.ari", "x");
  write_file(dir / "arri/A_0002.ari", "x");
  auto frames = probe_any(kFfprobe, dir / "arri");
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(frames->raw_format, "ARRIRAW");
  EXPECT_EQ(frames->frames, 2u);
  EXPECT_EQ(frames->file_name, "arri");
  fs::create_directories(dir / "plain");
  EXPECT_EQ(probe_any(kFfprobe, dir / "plain").error(), (dir / "plain").string() + " isn't a clip");

  // The same text in broken.mp4 below is an error. A raw extension turns an ffprobe failure into a
  // record with its path and name, which the scan's raw pass can then fill.
  write_file(dir / "A001C003.braw", "no ffprobe reads this");
  auto braw = probe_any(kFfprobe, dir / "A001C003.braw");
  ASSERT_TRUE(braw) << braw.error();
  EXPECT_EQ(braw->path, (dir / "A001C003.braw").string());
  EXPECT_EQ(braw->file_name, "A001C003.braw");
  EXPECT_EQ(braw->width, 0u);
  write_file(dir / "broken.mp4", "no ffprobe reads this");
  EXPECT_TRUE(probe_any(kFfprobe, dir / "broken.mp4").error().starts_with("ffprobe couldn't read "));
}

}  // namespace
}  // namespace quenwick_lib
