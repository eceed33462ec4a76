// Blackmagic RAW clips ("braw"), read through Blackmagic's SDK (braw_sdk.hpp): the three clip
// commands of this kind and the helpers only they need.
//
// Each command answers one reply and releases every SDK object it made before it returns; frame
// files or a WAV file written before a failure stay on disk.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "braw_sdk.hpp"
#include "reply.hpp"

namespace quenwick_vedezad {

// The SDK's own install folder, tried when the library folder holds no library: set by the build
// (QUENWICK_BRAW_DEFAULT_DIR), empty when it names none.
extern const std::string_view kBrawDefaultFolder;

// The three SDK objects of one command, each held once; released together, clip first, then
// codec, then factory (the reverse of their order here).
struct Braw {
  std::unique_ptr<BrawFactory> factory;
  std::unique_ptr<BrawCodec> codec;
  std::unique_ptr<BrawClip> clip;
};

// A text from the SDK as it is up to its first NUL byte; none gives an empty text.
std::string cfString(const std::optional<std::string>& text);

// A metadata value as text by its type: integers in decimal, floats as "%g", a string as it is,
// an array or a type of another number as an empty text.
std::string variantText(const BrawVariant& value);

// The SDK's factory from the library folder of `libDir`, else from `default_folder` when one is
// given; none when neither has a library that loads.
std::unique_ptr<BrawFactory> brawFactory(BrawSdk& sdk, std::string_view default_folder = kBrawDefaultFolder);

// Fills `braw` with factory, codec and clip. On failure `error` says which is missing ("Blackmagic
// RAW library not found", "Blackmagic RAW codec didn't start", "Blackmagic RAW couldn't open the
// clip") and what was made stays in `braw`.
bool brawOpen(BrawSdk& sdk, Braw& braw, const std::string& path, std::string& error);

// The resolution scale of a frames command: the smallest of eighth, quarter and half whose width
// still reaches max_px (only the width counts), else full.
std::uint32_t brawScale(std::uint32_t width, int max_px);

// Sets the attribute to the first allowed value, in list order, whose text in lower case holds the
// first of `words` that any value holds. An attribute that is read-only, has no allowed values or
// doesn't answer is left alone.
void preferAttribute(BrawAttributes& attributes, std::uint32_t attribute, std::initializer_list<std::string_view> words);

// Receives a frames command's frames from the SDK's threads: a read frame is sent on to be decoded
// and developed in RGBA at `scale`, and a developed one is copied into `pixels`. Its fields are
// written only by the SDK's threads between a job's submit and the end of the codec's flush, and
// read by the command's thread only after the flush has returned, so no lock is needed.
class BrawCallback final : public BrawSdkCallback {
 public:
  void read_complete(std::unique_ptr<BrawJob> job, int result, BrawFrame* frame) override;
  void process_complete(std::unique_ptr<BrawJob> job, int result, BrawProcessedImage* image) override;

  std::unique_ptr<BrawAttributes> attributes;  // the clip processing attributes decoded with, or none
  std::uint32_t scale = kBrawScaleFull;
  std::vector<std::uint8_t> pixels;  // the last developed frame, 4 bytes a pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool done = false;  // a developed frame was copied into pixels
};

Reply brawInfo(BrawSdk& sdk, const std::string& clip);
Reply brawFrames(BrawSdk& sdk, const std::string& clip, int max_px, int count, const std::string& pattern);
Reply brawAudio(BrawSdk& sdk, const std::string& clip, const std::string& out, double max_seconds);

}  // namespace quenwick_vedezad
