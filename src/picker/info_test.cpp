// The camera facts of one ExifTool answer object, field by field, without ExifTool: which
// embedded JPEG is chosen, which orientation decides, focus, autofocus, lens, capture time and
// burst number; and the JSON the page reads (keys in order, null for absent and non-finite).
#include "picker/info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quenwick_lib::picker {
namespace {

using quenwick_json::Json;

// Each test hands a literal JSON text to `from`, which parses it and passes it to info_from_json,
// and then checks fields of the PickInfo that comes back. The helpers capture_seconds, nums and
// text are also called directly, so a wrong field can be told from a wrong helper. Where a table
// of cases is used, the input is appended to the failure message to show which row broke. The
// tests share no state and can run in any order.
PickInfo from(const char* json) { return info_from_json(Json::parse(json)); }

// Folds the two optional fields into one comparable text, such as "7000+300000". A length alone
// gets a text that no case expects, so a half-filled pair fails the test. A start must come with a
// length.
std::string range(const PickInfo& p) {
  if (!p.jpeg_start) return p.jpeg_length ? "length without start" : "none";
  return std::to_string(*p.jpeg_start) + "+" + std::to_string(*p.jpeg_length);
}

// The first row has 5000000 against 300000, so the SubIFD pair wins whole. A length with a group
// falls back to the start without a group only when its own group has none. Numbers may come as
// text: "12.9" is cut to 12. Values beyond the unsigned range are clamped: 1e30 becomes the
// largest 64-bit number and -3 becomes 0. A length of 0 or less makes no candidate, and thumbnail
// tags are not considered.
TEST(PickerInfo, TheLongestEmbeddedJpegWinsAndItsStartComesFromItsOwnGroup) {
  struct Case {
    const char* answer;
    std::string chosen;
  } cases[] = {
      {R"({"SubIFD:JpgFromRawLength":5000000,"SubIFD:JpgFromRawStart":1000000,
           "IFD0:PreviewImageLength":300000,"IFD0:PreviewImageStart":7000})",
       "1000000+5000000"},
      // Equal lengths: the member whose name sorts first ("IFD0:…" before "SubIFD:…").
      {R"({"SubIFD:JpgFromRawLength":4000,"SubIFD:JpgFromRawStart":10,"IFD0:PreviewImageLength":4000,"IFD0:PreviewImageStart":20})",
       "20+4000"},
      {R"({"IFD1:PreviewImageLength":4000,"PreviewImageStart":33})", "33+4000"},
      // A grouped start that doesn't read makes no candidate, even beside an ungrouped one.
      {R"({"IFD1:PreviewImageLength":4000,"IFD1:PreviewImageStart":"n/a","PreviewImageStart":33})", "none"},
      {R"({"PreviewImageLength":"4000 ","PreviewImageStart":" 0"})", "0+4000"},
      {R"({"MakerNotes:OtherImageLength":4000,"MakerNotes:OtherImageStart":"12.9"})", "12+4000"},
      {R"({"IFD0:PreviewImageLength":0,"IFD0:PreviewImageStart":5})", "none"},
      {R"({"IFD0:PreviewImageLength":-5,"IFD0:PreviewImageStart":5})", "none"},
      {R"({"IFD0:PreviewImageLength":4000})", "none"},
      {R"({"IFD0:PreviewImageLength":1e30,"IFD0:PreviewImageStart":-3})", "0+18446744073709551615"},
      {R"({"IFD0:ThumbnailLength":9000,"IFD0:ThumbnailOffset":5})", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(range(from(c.answer)), c.chosen) << c.answer;
}

// The last two filled rows show the two stages. XMP counts among the file's own tags, so its 5
// beats Panasonic's 8 although "Panasonic" sorts first. Without such a tag the first group by name
// is final, so Apple's "none" gives 1 and not 8. An unreadable own tag passes the choice on: IFD0
// "x" yields to XMP-tiff 3.
TEST(PickerInfo, OrientationPrefersTheFilesOwnTagsThenAnyGroup) {
  struct Case {
    const char* answer;
    int orientation;
  } cases[] = {
      {R"({"IFD0:Orientation":6,"XMP-tiff:Orientation":1})", 6},
      {R"({"IFD0:Orientation":"x","XMP-tiff:Orientation":3})", 3},
      {R"({"Panasonic:Orientation":8})", 8},
      {R"({"IFD0:Orientation":0})", 1},
      {R"({"IFD0:Orientation":9})", 1},
      {R"({"IFD0:Orientation":"6.7"})", 6},
      {R"({"Apple:Orientation":"none","Panasonic:Orientation":8})", 1},  // the first in name order decides
      {R"({"Panasonic:Orientation":8,"XMP:Orientation":5})", 5},
      {R"({})", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(from(c.answer).orientation, c.orientation) << c.answer;
}

TEST(PickerInfo, FocusPointAndFrameAreFractionsOfTheStatedFrame) {
  // The four numbers are width, height, x and y: 3000/6000 and 2000/4000 give the point 0.5, 0.5,
  // and the size 300x200 gives 300/6000 and 200/4000, both 0.05.
  const PickInfo framed = from(R"({"MakerNotes:FocusLocation":"6000 4000 3000 2000","MakerNotes:FocusFrameSize":"300x200"})");
  EXPECT_EQ(framed.focus, (std::vector<double>{0.5, 0.5, 0.05, 0.05}));
  EXPECT_EQ(framed.frame, (std::vector<double>{6000, 4000}));
  EXPECT_EQ(from(R"({"FocusLocation":"6000 4000 3000 2000"})").focus, (std::vector<double>{0.5, 0.5, 0, 0}));
  // In turn: a point at 0, 0, three numbers where four are needed, a width of 0 that can't be
  // divided by, a plain number, and a list in place of a text. A valid frame size doesn't rescue
  // the first.
  for (const char* none : {R"({"FocusLocation":"6000 4000 0 0","FocusFrameSize":"300x200"})", R"({"FocusLocation":"6000 4000 10"})",
                           R"({"FocusLocation":"0 4000 10 10"})", R"({"FocusLocation":6000})", R"({"FocusLocation":[6000,4000,1,1]})"}) {
    const PickInfo p = from(none);
    EXPECT_FALSE(p.focus) << none;
    EXPECT_FALSE(p.frame) << none;
  }
}

TEST(PickerInfo, ExposureLensModelAndAutofocusTexts) {
  // The exposure values mix numbers with numeric texts, spaces around them included. "-0.7" keeps
  // its sign, so this reading must not go through nums, which loses signs. The blank LensModel
  // counts as absent and lets Lens answer.
  const PickInfo p = from(R"({"ExifIFD:ExposureTime":0.004,"ExifIFD:FNumber":"2.8","ExifIFD:ISO":800,"ExifIFD:FocalLength":" 70 ",
      "ExifIFD:ExposureCompensation":"-0.7","ExifIFD:LensModel":"   ","Canon:Lens":"24-70mm F2.8","IFD0:Model":"Canon EOS R5",
      "Canon:FocusMode":"Off","Canon:AFAreaMode":"Wide","Canon:AFTracking":"n/a","Canon:SequenceNumber":3})");
  EXPECT_EQ(p.shutter, 0.004);
  EXPECT_EQ(p.aperture, 2.8);
  EXPECT_EQ(p.iso, 800);
  EXPECT_EQ(p.focal, 70);
  EXPECT_EQ(p.ev, -0.7);
  EXPECT_EQ(p.lens, "24-70mm F2.8");
  EXPECT_EQ(p.model, "Canon EOS R5");
  EXPECT_EQ(p.af, "Wide");
  EXPECT_EQ(p.seq, 3);

  // Off values are dropped whatever their case, and so are the number 0 and blank texts, while 2
  // stays as "2". When no part is left the field is absent, not an empty text.
  struct Case {
    const char* answer;
    std::optional<std::string> af;
  } af[] = {
      {R"({"FocusMode":"AF-C","AFAreaMode":"Zone","AFTracking":"On"})", "AF-C \u00B7 Zone \u00B7 On"},
      {R"({"FocusMode":0,"AFAreaMode":"OFF","AFTracking":"N/A"})", std::nullopt},
      {R"({"FocusMode":2,"AFAreaMode":" "})", "2"},
      {R"({})", std::nullopt},
  };
  for (const auto& c : af) EXPECT_EQ(from(c.answer).af, c.af) << c.answer;
  EXPECT_FALSE(from(R"({"SequenceNumber":0})").seq);
  EXPECT_FALSE(from(R"({"SequenceNumber":"none"})").seq);
  // The first value in name order decides even when it doesn't read.
  EXPECT_FALSE(from(R"({"A:ISO":"Auto","B:ISO":400})").iso);
}

TEST(PickerInfo, CaptureTimeFromTheSubSecondTagElseTheOriginal) {
  // The zone is ignored: 12:34:56 stays the wall-clock time and isn't moved back two hours.
  EXPECT_DOUBLE_EQ(*from(R"({"Composite:SubSecDateTimeOriginal":"2024:05:01 12:34:56.78+02:00"})").time, 1714566896.78);
  EXPECT_EQ(from(R"({"ExifIFD:DateTimeOriginal":"2024:05:01 12:34:56"})").time, 1714566896);
  // An all-zero date fails on its month, and then the next tag is tried. This differs from ISO
  // above, where the first value found is final.
  EXPECT_EQ(from(R"({"Composite:SubSecDateTimeOriginal":"0000:00:00 00:00:00","ExifIFD:DateTimeOriginal":"2024:05:01 12:34:56"})").time,
            1714566896);
  EXPECT_FALSE(from(R"({"ExifIFD:DateTimeOriginal":"0000:00:00 00:00:00"})").time);
}

// Minute 60 is refused although second 61 passes and counts on into the next day. Year 0 is valid
// with a real month, and times before 1970 are negative. Twenty nines don't fit in 64 bits and
// must give nothing instead of a wrapped number.
TEST(PickerInfo, CaptureSeconds) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"2024:05:01 12:34:56", 1714566896},
      {"2024-05-01T12:34:56", 1714566896},
      {"2024:05:01 12:34:56.5Z", 1714566896.5},
      {"2024:05:01 12:34:56.", 1714566896},
      {"2023:02:31 00:00:00", 1677801600},  // 3 March 2023
      {"2024:05:01 24:00:00", 1714608000},  // as 2 May 00:00:00
      {"2024:05:02 00:00:00", 1714608000},
      {"2024:05:01 23:59:61", 1714607999 + 2},
      {"1969:12:31 23:59:59", -1},
      {"0000:03:01 00:00:00", -62162035200},
      {"2024:05:01 12:60:00", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"2024:13:01 00:00:00", std::nullopt},
      {"10000:01:01 00:00:00", std::nullopt},
      {"2024:05:01 12:34", std::nullopt},
      {"2024:05:01 12:34:99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_seconds(c.text), c.seconds) << c.text;
  // The fraction .78 has no exact binary form, so this comparison allows for rounding; the .5 in
  // the table is exact.
  EXPECT_DOUBLE_EQ(*capture_seconds("2024:05:01 12:34:56.78+02:00"), 1714566896.78);
}

// In "-1.5,2." the minus sign and the comma are both cuts, which leaves "1.5" and "2.", and the
// latter reads as 2. In ". 1.2.3 .5" only the last piece is a number.
TEST(PickerInfo, NumsAndTextReadings) {
  struct Case {
    const char* text;
    std::vector<double> numbers;
  } cases[] = {
      {"300x200", {300, 200}}, {"6000 4000 3000 2000", {6000, 4000, 3000, 2000}}, {"-1.5,2.", {1.5, 2}},
      {". 1.2.3 .5", {0.5}},   {"", {}},                                          {"abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nums(c.text), c.numbers) << c.text;

  const Json number = 2.5, whole = 7, spaced = "  Wide ", empty = "  ", list = Json::array({1});
  EXPECT_EQ(text(&number), "2.5");
  EXPECT_EQ(text(&whole), "7");
  EXPECT_EQ(text(&spaced), "Wide");
  EXPECT_FALSE(text(&empty));
  EXPECT_FALSE(text(&list));
  // A null pointer stands for a member that the answer doesn't have.
  EXPECT_FALSE(text(nullptr));
}

TEST(PickerInfo, WrittenAsThePageReadsIt) {
  // The page's keys are in camel case, unlike the C++ fields, and whole doubles keep their ".0"
  // while the start, length and orientation are written as integers.
  const PickInfo p = from(R"({"SourceFile":"/shoot/IMG 1.CR3 ","IFD0:PreviewImageLength":4000,"IFD0:PreviewImageStart":20,
      "FocusLocation":"6000 4000 3000 2000","ExposureTime":"inf","FNumber":"NaN","ISO":"-infinity"})");
  // The name comes back as ExifTool echoed it, its final space included.
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(p)),
            R"({"path":"/shoot/IMG 1.CR3 ","jpegStart":20,"jpegLength":4000,"orientation":1,"focus":[0.5,0.5,0.0,0.0],)"
            R"("frame":[6000.0,4000.0],"shutter":null,"aperture":null,"iso":null,"focal":null,"ev":null,"lens":null,)"
            R"("model":null,"af":null,"time":null,"seq":null})");
  // The non-finite values are set directly here, so this checks the writer itself, whatever the
  // reading of "inf" above does with them.
  PickInfo infinite;
  infinite.focus = std::vector<double>{std::numeric_limits<double>::infinity(), 0.5, std::nan(""), 0};
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(infinite.focus)), "[null,0.5,null,0.0]");

  // The last input is an object, but it has no SourceFile, so its path is empty too.
  for (const char* other : {"[]", "null", "\"x\"", "3", R"({"IFD0:Orientation":6})"}) {
    const PickInfo none = from(other);
    EXPECT_EQ(none.path, "") << other;
    EXPECT_FALSE(none.jpeg_start) << other;
  }
  EXPECT_EQ(from("[]").orientation, 1);
}

}  // namespace
}  // namespace quenwick_lib::picker
