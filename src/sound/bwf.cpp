/*
 * Walks the chunks of a WAVE file and gathers the recorder's metadata into one Bwf. read_bwf
 * checks the 12-byte file header, then goes from chunk header to chunk header, reading a body only
 * when its kind and size qualify. read_bext takes fields at fixed offsets, while parse_ixml looks
 * up tags in the text through xml_tag; both fill the same record. A ds64 chunk must come before a
 * placeholder-sized data chunk for its size to be used.
 */
#include "sound/bwf.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_lib::sound {
namespace {

constexpr std::uint32_t kSizeUnknown = 0xFFFFFFFF;  // the RF64 and BW64 placeholder of a data size
constexpr std::uint64_t kMaxPosition = std::numeric_limits<std::uint64_t>::max();

// Little-endian: starts at the highest byte and shifts down to the lowest, so 80 BB 00 00 gives
// 48000. Nothing here checks the bounds; callers make sure that four bytes exist at `at`.
std::uint32_t u32_at(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::uint64_t u64_at(std::string_view b, std::size_t at) {
  return u32_at(b, at) | (static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32);
}

std::string digits_of(std::string_view field) {
  std::string d;
  for (char c : text(field))
    if (c >= '0' && c <= '9') d += c;
  return d;
}

// Needs at least 346 bytes, because the last field read is the 8 bytes at 338; read_bwf checks
// this first.
void read_bext(Bwf& bwf, std::string_view b) {
  bwf.originator = text(b.substr(256, 32));
  const std::string date = digits_of(b.substr(320, 10));
  const std::string time = digits_of(b.substr(330, 8));
  // Separators are already gone, so "2024-03-05" and "20240305" both pass with 8 digits, while
  // "2024-3-5" has 6 and leaves `captured` as it was.
  if (date.size() == 8 && time.size() == 6 && !date.starts_with("0000"))
    bwf.captured = date.substr(0, 4) + ":" + date.substr(4, 2) + ":" + date.substr(6, 2) + " " + time.substr(0, 2) +
                   ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
  bwf.time_reference = u64_at(b, 338);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Continues after the inserted text, so a replacement is not decoded again: "&amp;amp;" becomes
  // "&amp;" and stays so.
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

std::optional<std::uint32_t> count_of(std::string_view t) {
  t = quenwick_base::trim(t);
  // from_chars accepts no leading plus sign.
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.front() < '0' || t.front() > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || v == 0) return std::nullopt;
  return v;
}

}  // namespace

std::string text(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  return std::string(quenwick_base::trim(quenwick_base::lossy_utf8(field)));
}

std::optional<std::string> xml_tag(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = xml.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(quenwick_base::trim(xml.substr(from, end - from)));
  replace_all(value, "&lt;", "<");
  replace_all(value, "&gt;", ">");
  replace_all(value, "&quot;", "\"");
  replace_all(value, "&apos;", "'");
  replace_all(value, "&amp;", "&");  // last, so that "&amp;lt;" becomes "&lt;" and no further
  if (value.empty()) return std::nullopt;
  return value;
}

void parse_ixml(Bwf& bwf, std::string_view xml) {
  // These are assigned even when the tag is absent, so a second iXML chunk can clear them; the
  // rate below changes only when both halves are valid.
  bwf.scene = xml_tag(xml, "SCENE");
  bwf.take = xml_tag(xml, "TAKE");
  bwf.tape = xml_tag(xml, "TAPE");
  bwf.note = xml_tag(xml, "NOTE");
  bwf.circled = quenwick_base::ascii_lower(xml_tag(xml, "CIRCLED").value_or("")) == "true";
  if (auto rate = xml_tag(xml, "TIMECODE_RATE")) {
    std::string_view r(*rate);
    if (auto slash = r.find('/'); slash != std::string_view::npos) {
      auto num = count_of(r.substr(0, slash));
      auto den = count_of(r.substr(slash + 1));
      if (num && den) bwf.timecode_rate = std::pair{*num, *den};
    }
  }
  bwf.drop_frame = quenwick_base::ascii_lower(xml_tag(xml, "TIMECODE_FLAG").value_or("")) == "df";
  constexpr std::string_view kOpen = "<TRACK>", kClose = "</TRACK>";
  for (std::size_t at = xml.find(kOpen); at != std::string_view::npos; at = xml.find(kOpen, at)) {
    const std::size_t end = xml.find(kClose, at);
    // The search stays inside this track's block, so a track without a NAME doesn't take the next
    // one's.
    if (auto name = xml_tag(xml.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at), "NAME"))
      bwf.track_names.push_back(std::move(*name));
    if (end == std::string_view::npos) break;
    at = end + kClose.size();
  }
}

std::optional<Bwf> read_bwf(const std::filesystem::path& path) {
  auto opened = quenwick_base::open_regular(path, true);
  if (!opened) return std::nullopt;
  const int fd = opened->fd.get();
  const std::uint64_t length = opened->size;
  auto bytes = [fd](std::uint64_t at, std::uint64_t n) -> std::optional<std::string> {
    auto got = quenwick_base::read_at(fd, at, static_cast<std::size_t>(n));
    // A short read counts as failure, so callers may index all n bytes.
    if (!got || got->size() != n) return std::nullopt;
    return std::move(*got);
  };
  auto head = bytes(0, 12);
  if (!head) return std::nullopt;
  const std::string_view form = std::string_view(*head).substr(0, 4);
  if ((form != "RIFF" && form != "RF64" && form != "BW64") || head->substr(8, 4) != "WAVE") return std::nullopt;

  Bwf bwf;
  std::optional<std::uint64_t> ds64_data_size;
  std::uint64_t position = 12;
  for (int headers = 0; length >= 20 && headers < kHeaderLimit; ++headers) {
    auto header = bytes(position, 8);
    if (!header) break;
    const std::string_view id = std::string_view(*header).substr(0, 4);
    const std::uint32_t size = u32_at(*header, 4);
    const std::uint64_t data_start = position + 8;
    std::uint64_t chunk_length = size;
    // With no ds64 size, the rest of the file counts as audio; the 0 keeps the subtraction from
    // wrapping when nothing follows the header.
    if (id == "data" && size == kSizeUnknown)
      chunk_length = ds64_data_size ? *ds64_data_size : (data_start < length ? length - data_start : 0);

    const bool wanted = (id == "bext" && size >= 346) || id == "ds64" || (id == "fmt " && size >= 16) || id == "iXML" ||
                        id == "ixml";
    if (wanted && size <= kChunkLimit) {
      if (auto body = bytes(data_start, size)) {
        if (id == "bext") read_bext(bwf, *body);
        else if (id == "ds64" && size >= 16) ds64_data_size = u64_at(*body, 8);
        else if (id == "fmt ") bwf.sample_rate = u32_at(*body, 4);
        else if (id == "iXML" || id == "ixml") parse_ixml(bwf, quenwick_base::lossy_utf8(*body));
      }
    }

    const std::uint64_t pad = chunk_length % 2;
    // Both sums stop at the maximum instead of wrapping, since a ds64 size can be any 64-bit value
    // and a wrapped position could send the walk backwards. For a 3-byte body at 20, next is 23,
    // then 24 with the pad.
    std::uint64_t next = kMaxPosition - data_start < chunk_length ? kMaxPosition : data_start + chunk_length;
    next = kMaxPosition - next < pad ? kMaxPosition : next + pad;
    if (next > kMaxPosition - 8 || next + 8 > length) break;
    position = next;
  }
  return bwf;
}

}  // namespace quenwick_lib::sound
