// The Broadcast WAV reader over files built chunk by chunk: the containers, the chunk walk's
// steps and limits, damaged files, and the iXML text search.
#include "sound/bwf.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "sound/bwf_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::sound {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using namespace testing;

class BwfFile : public ::testing::Test {
 protected:
  std::optional<Bwf> read(const std::string& bytes) {
    const auto path = dir_ / ("f" + std::to_string(n_++) + ".wav");
    write_file(path, bytes);
    return read_bwf(path);
  }
  TempDir dir_{"bwf"};
  int n_ = 0;
};

TEST_F(BwfFile, FieldsOfEachChunk) {
  const std::string ixml = "<BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><TAPE>DAY01</TAPE><NOTE>Wind &amp; rain</NOTE>"
                           "<CIRCLED>TRUE</CIRCLED><SPEED><TIMECODE_RATE>30000/1001</TIMECODE_RATE>"
                           "<TIMECODE_FLAG>DF</TIMECODE_FLAG></SPEED></BWFXML>";
  auto bwf = read(wave({fmt_chunk(48000), bext_chunk("Sound Devices 833", "2024-03-05", "10:20:30", 172799828),
                        chunk("iXML", ixml), chunk("data", std::string(6, '\0'))}));
  ASSERT_TRUE(bwf);
  EXPECT_EQ(bwf->originator, "Sound Devices 833");
  EXPECT_EQ(bwf->captured, "2024:03:05 10:20:30");
  EXPECT_EQ(bwf->time_reference, 172799828u);
  EXPECT_EQ(bwf->sample_rate, 48000u);
  EXPECT_EQ(bwf->scene, "12A");
  EXPECT_EQ(bwf->take, "3");
  EXPECT_EQ(bwf->tape, "DAY01");
  EXPECT_EQ(bwf->note, "Wind & rain");
  EXPECT_TRUE(bwf->circled);
  EXPECT_EQ(bwf->timecode_rate, (std::pair<std::uint32_t, std::uint32_t>{30000, 1001}));
  EXPECT_TRUE(bwf->drop_frame);
}

TEST_F(BwfFile, ContainersAndHeaders) {
  const std::string body = bext_chunk("ZOOM F8n", "", "", 5);
  EXPECT_TRUE(read(wave({body}, "RF64")));
  EXPECT_EQ(read(wave({body}, "BW64"))->time_reference, 5u);
  EXPECT_FALSE(read(wave({body}, "RIFX")));
  EXPECT_FALSE(read(std::string("RIFF\x04\0\0\0AVI ", 12)));
  EXPECT_FALSE(read(std::string("RIFF\x04\0\0\0WAVE", 11)));
  // Exactly the 12 header bytes, or 19: a record with nothing in it.
  for (const std::string& bytes : {wave({}), wave({}) + std::string("bext\x02\0\0", 7)}) {
    auto bwf = read(bytes);
    ASSERT_TRUE(bwf) << bytes.size();
    EXPECT_EQ(bwf->originator, "");
    EXPECT_FALSE(bwf->time_reference);
  }
  EXPECT_FALSE(read_bwf(dir_ / "missing.wav"));
  ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
  EXPECT_FALSE(read_bwf(dir_ / "pipe.wav"));  // at once, never waiting for a writer
}

TEST_F(BwfFile, TheWalkStepsOverAudioPaddingAndPlaceholders) {
  const std::string bext = bext_chunk("TASCAM HS-P82", "2024-01-02", "03:04:05", 1);
  const std::string audio(101, '\x55');
  // An odd-sized chunk is followed by its pad byte.
  EXPECT_EQ(read(wave({chunk("junk", "abc"), bext}))->originator, "TASCAM HS-P82");
  // RF64: the data size lives in ds64, so chunks after the audio are still found...
  const std::string placeholder = chunk("data", audio, 0xFFFFFFFF);
  EXPECT_EQ(read(wave({ds64_chunk(0, audio.size()), fmt_chunk(48000), placeholder, bext}, "RF64"))->originator,
            "TASCAM HS-P82");
  // ...and without it the data runs to the end of the file, hiding them.
  EXPECT_EQ(read(wave({fmt_chunk(48000), placeholder, bext}, "RF64"))->originator, "");
  // A bext of 345 bytes is passed over, one of 346 read.
  EXPECT_FALSE(read(wave({bext_chunk("X", "", "", 7, 345)}))->time_reference);
  EXPECT_EQ(read(wave({bext_chunk("X", "", "", 7, 346)}))->time_reference, 7u);
  // A size beyond the end of the file ends the walk with what was read.
  auto cut = read(wave({fmt_chunk(44100), chunk("data", "", 1000000), bext}));
  EXPECT_EQ(cut->sample_rate, 44100u);
  EXPECT_EQ(cut->originator, "");
}

TEST_F(BwfFile, TheWalkEndsAfterTwoHundredHeadersAndSkipsLargeBodies) {
  std::vector<std::string> chunks(199, chunk("junk", ""));
  chunks.push_back(bext_chunk("200th", "", "", 0));
  EXPECT_EQ(read(wave(chunks))->originator, "200th");
  chunks.insert(chunks.begin(), chunk("junk", ""));
  EXPECT_EQ(read(wave(chunks))->originator, "");
  // An iXML body above 4 MiB is not read; the walk goes on past it.
  const std::string big(kChunkLimit + 1, ' ');
  auto bwf = read(wave({chunk("iXML", "<SCENE>1</SCENE>" + big), chunk("ixml", "<TAKE>2</TAKE>")}));
  EXPECT_EQ(bwf->scene, std::nullopt);
  EXPECT_EQ(bwf->take, "2");
}

TEST_F(BwfFile, OriginationDatesAndTexts) {
  const std::pair<std::pair<const char*, const char*>, std::optional<std::string>> dates[] = {
      {{"2024-03-05", "10:20:30"}, "2024:03:05 10:20:30"},
      {{"20240305", "102030"}, "2024:03:05 10:20:30"},
      {{"0000-00-00", "00:00:00"}, std::nullopt},
      {{"2024-3-5", "10:20:30"}, std::nullopt},
      {{"2024-03-05", "10:20"}, std::nullopt},
  };
  for (const auto& [dt, want] : dates)
    EXPECT_EQ(read(wave({bext_chunk("", dt.first, dt.second, 0)}))->captured, want) << dt.first << " " << dt.second;
  EXPECT_EQ(text(std::string("  Zaxcom Nova \0junk", 19)), "Zaxcom Nova");
  EXPECT_EQ(text("\xFF" "A"), "\xEF\xBF\xBD" "A");
}

TEST(Ixml, TagsEntitiesTracksAndFlags) {
  EXPECT_EQ(xml_tag("<NOTE>Wind &amp;amp; rain</NOTE>", "NOTE"), "Wind &amp; rain");
  EXPECT_EQ(xml_tag("<NOTE> &lt;b&gt; &quot;x&quot; &apos;y&apos; </NOTE>", "NOTE"), "<b> \"x\" 'y'");
  EXPECT_EQ(xml_tag("<SCENE></SCENE>", "SCENE"), std::nullopt);
  EXPECT_EQ(xml_tag("<SCENE id=\"1\">4</SCENE>", "SCENE"), std::nullopt);
  EXPECT_EQ(xml_tag("<SCENE>4", "SCENE"), std::nullopt);

  Bwf bwf;
  bwf.timecode_rate = std::pair{25u, 1u};
  parse_ixml(bwf, "<TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK><TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX></TRACK>"
                  "<TRACK><NAME>Lav &amp; 2</NAME></TRACK></TRACK_LIST><CIRCLED>yes</CIRCLED>"
                  "<TIMECODE_RATE>0/1</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG><SCENE></SCENE>");
  EXPECT_EQ(bwf.track_names, (std::vector<std::string>{"Boom", "Lav & 2"}));
  EXPECT_FALSE(bwf.circled);
  EXPECT_EQ(bwf.timecode_rate, (std::pair<std::uint32_t, std::uint32_t>{25, 1}));  // a bad rate leaves it
  EXPECT_FALSE(bwf.drop_frame);
  EXPECT_EQ(bwf.scene, std::nullopt);
  parse_ixml(bwf, "<TIMECODE_RATE> +24000 / 1001 </TIMECODE_RATE><TRACK><NAME>Mix</NAME>");
  EXPECT_EQ(bwf.timecode_rate, (std::pair<std::uint32_t, std::uint32_t>{24000, 1001}));
  EXPECT_EQ(bwf.track_names, (std::vector<std::string>{"Boom", "Lav & 2", "Mix"}));
}

}  // namespace
}  // namespace quenwick_lib::sound
