// Broadcast WAV and iXML: what a sound recorder on a film set writes into its files besides the
// sound (originator, origination date and time, the time reference that gives the time code,
// scene, take, tape, notes, circled takes, time code rate and track names). Reads only chunk
// headers and the four kinds of metadata chunk, never the audio; writes nothing.
//
// A damaged or hostile file can't make the walk long or large: at most 200 chunk headers are
// visited and no chunk body above 4 MiB is read. iXML is searched as plain text, never parsed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenwick_lib::sound {

inline constexpr std::uint64_t kChunkLimit = 4u << 20;  // bytes of one chunk body read at most
inline constexpr int kHeaderLimit = 200;                 // chunk headers visited at most

// What one sound file yields. Everything starts empty, absent, 0 or false.
struct Bwf {
  std::string originator;                 // bext Originator
  std::optional<std::string> captured;    // "YYYY:MM:DD hh:mm:ss" from OriginationDate and Time
  std::optional<std::uint64_t> time_reference;  // samples since midnight
  std::uint32_t sample_rate = 0;          // fmt
  std::optional<std::string> scene, take, tape, note;  // iXML SCENE, TAKE, TAPE, NOTE
  bool circled = false;                   // iXML CIRCLED
  std::optional<std::pair<std::uint32_t, std::uint32_t>> timecode_rate;  // iXML TIMECODE_RATE
  bool drop_frame = false;                // iXML TIMECODE_FLAG
  std::vector<std::string> track_names;   // iXML TRACK / NAME
};

// The metadata of a RIFF, RF64 or BW64 WAVE file. Nothing when the file can't be opened, isn't a
// regular file, is shorter than 12 bytes or has another header. A chunk that can't be read is
// passed over; a later chunk of a kind sets its fields again (track names are appended).
std::optional<Bwf> read_bwf(const std::filesystem::path& path);

// Fills the iXML fields of `bwf` from the chunk's text.
void parse_ixml(Bwf& bwf, std::string_view xml);

// The text of the first <tag>…</tag> (a tag with attributes doesn't match), trimmed, its
// entities &lt; &gt; &quot; &apos; and then &amp; each decoded once. Nothing when there is no
// such pair or the text is empty.
std::optional<std::string> xml_tag(std::string_view xml, std::string_view tag);

// A fixed-width text field: the bytes up to the first NUL, as UTF-8 (invalid bytes replaced),
// trimmed.
std::string text(std::string_view field);

}  // namespace quenwick_lib::sound
