/*
 * Runs `real_caption` over a table of captions and camera texts, pairing rejected captions with
 * near misses that must come back trimmed but otherwise unchanged.
 */
#include "quenwick_sense/clean.hpp"

#include <gtest/gtest.h>

namespace quenwick_sense::clean {
namespace {

TEST(RealCaption, Table) {
  struct Case {
    const char* caption;
    const char* maker;
    const char* want;
  };
  // An empty `want` means rejected. Several rows sit just on one side of a limit: "IMG" has
  // exactly the three letters needed, "By Canon Canon EOS R5" has exactly five words and is still
  // checked against the camera text, and the seven words ending "in the rain" are not.
  const Case cases[] = {
      {"", "", ""},
      {" \t\n ", "", ""},
      {"  A day at the lake  ", "", "A day at the lake"},
      {"\xE3\x80\x80Lions at dawn\xC2\xA0", "", "Lions at dawn"},  // ideographic space, NBSP
      {"A1", "", ""},
      {"12:30 PM", "", ""},
      {"IMG", "", "IMG"},
      {"OLYMPUS DIGITAL CAMERA", "", ""},
      {"Untitled", "", ""},
      {" SONY DSC ", "", ""},
      {"exif_JPEG_picture", "", ""},
      {"Untitled sunset", "", "Untitled sunset"},
      {"DCIM/100CANON/IMG_0001.JPG", "", ""},
      {"DCIM folder", "", ""},
      {"photos/trip.jpeg", "", ""},
      {"photos/trip.", "", ""},
      {"photos\\trip.JPG", "", ""},
      {"photos/trip.backup", "", "photos/trip.backup"},
      {"photos/my trip.jpg", "", "photos/my trip.jpg"},
      {"ab/c", "", "ab/c"},
      {"<caption>", "", ""},
      {"Canon EOS R5", "Canon Canon EOS R5", ""},
      {"canon canon eos r5", "Canon Canon EOS R5", ""},
      {"Canon Canon EOS R5 in the rain", "Canon Canon EOS R5", "Canon Canon EOS R5 in the rain"},
      {"By Canon Canon EOS R5", "Canon Canon EOS R5", ""},  // ends with the camera text
      {"NIKON D850", "", ""},
      {"Nikon D850", "", "Nikon D850"},
      {"NIKON PARTY", "", "NIKON PARTY"},
      {"LEICA M11 AT DUSK IN PARIS", "", "LEICA M11 AT DUSK IN PARIS"},
      {"Élan vital", " ", "Élan vital"},  // the camera text of a file without make and model
  };
  // EXPECT lets the remaining rows run after a failure, and the quoted caption tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(real_caption(c.caption, c.maker), c.want) << '"' << c.caption << '"';
}

}  // namespace
}  // namespace quenwick_sense::clean
