// The preview of one still: ExifTool's embedded previews first, then the camera JPEG beside
// the RAW, the RAW decoder for IIQ and EIP, the image tool, and the RAW decoder for the rest.
#include "lib/previews/preview.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <system_error>

#include <fmt/format.h>

#include "lib/paths.hpp"
#include "lib/previews/img.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/os_error.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"

namespace quenwick_lib::previews {
namespace {

namespace fs = std::filesystem;
namespace raw = quenwick_rawdecode;
using quenwick_base::lossy_utf8;

// `b` must be 1 to 63: shifting a 64-bit value by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 with both keys 0: one compression round per 8-byte word, three to finish.
std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575, v1 = 0x646f72616e646f6d, v2 = 0x6c7967656e657261, v3 = 0x7465646279746573;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  // Builds the word from its lowest byte up, so the hash doesn't depend on the machine's byte
  // order. The unsigned cast keeps bytes from 0x80 up from spreading sign bits over the word.
  auto word = [&](std::size_t at, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return m;
  };
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = word(i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the 0 to 7 bytes left over, with the length in its top byte. For 10 bytes,
  // `full` is 8, the two others fill bits 0-15 and 10 stands in bits 56-63.
  const std::uint64_t last = std::uint64_t(bytes.size() & 0xFF) << 56 | word(full, bytes.size() - full);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string system_text(const std::error_code& ec) { return quenwick_base::os_error(ec.value()); }

// Removes a work folder and everything in it, then its parent when that is left empty (other
// calls' folders keep it otherwise); failures are ignored.
void remove_work_folder(const fs::path& folder, const std::optional<fs::path>& parent) {
  // The folder goes first, because its parent can only be empty, and so removable, after that.
  remove_temporary(folder);
  std::error_code ec;
  if (parent) fs::remove(*parent, ec);  // only an empty folder is removed
}

// Numbers the temporary TIFFs of this process; atomic because the batch calls `decoded_preview`
// from several threads.
std::atomic<std::uint64_t> decoded_files{0};

// The Orientation value ExifTool wrote into a file (1-8), else nothing.
std::optional<int> orientation_value(quenwick_base::Files& files, const fs::path& file) {
  auto text = files.read_file(file, {.limit = 64});
  if (!text) return std::nullopt;
  const std::string_view v = quenwick_base::trim(*text);
  if (v.size() != 1 || v[0] < '1' || v[0] > '8') return std::nullopt;
  return v[0] - '0';
}

// What may follow a still's prefix: tag, optional copy number, suffix. "PreviewImage-2.jpg" fits;
// "x_DNG.PreviewImage.jpg", left when the prefix "A_DNG." meets a file of "A_DNG.x.DNG", doesn't,
// as a tag holds no underscore or dot. Six digits at most keep `std::stoi` in range.
const std::regex kExtracted(R"(^([A-Za-z0-9]+)(?:-([0-9]{1,6}))?\.([A-Za-z0-9]+)$)");

constexpr std::string_view kThisComputer = "this computer";

}  // namespace

// Six hex digits from the hash of the parent folder, to tell apart stills of the same name from
// different folders. The closing 0xFF never occurs in UTF-8 text. Changing the hash or that byte
// renames every preview.
std::string folder_tag(const fs::path& path) {
  std::string parent = lossy_utf8(path.parent_path().string());
  parent.push_back('\xFF');
  return fmt::format("{:06x}", siphash13(parent) & 0xFFFFFF);
}

// Splits at the last dot: "A_DNG.x.DNG" gives the stem "A_DNG.x" and the extension "DNG". `ext`
// keeps its case because the batch matches it against the names ExifTool writes; `upper_ext`
// serves preview names and messages.
StillName still_name(const fs::path& raw) {
  const fs::path file = raw.filename();
  StillName n;
  n.stem = lossy_utf8(file.stem().string());
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  n.ext = lossy_utf8(ext);
  n.upper_ext = n.ext;
  for (char& c : n.upper_ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return n;
}

// "IMG_1.dng" becomes "IMG_1_DNG_", six hex digits and ".jpg". "a.dng" and "a.DNG" in one folder
// get the same path; the batch's `queued` map, keyed by it, decodes such a pair once.
fs::path preview_path(const fs::path& raw, const fs::path& out_dir) {
  const StillName n = still_name(raw);
  return out_dir / fmt::format("{}_{}_{}.jpg", n.stem, n.upper_ext, folder_tag(raw));
}

std::optional<fs::path> sibling_jpeg(const fs::path& raw) {
  const std::string ext = raw::ext_of(raw);
  // A JPEG would otherwise find itself as its own sibling.
  if (ext.empty() || ext == "jpg" || ext == "jpeg") return std::nullopt;
  for (const char* replacement : {"jpg", "JPG", "jpeg", "JPEG"}) {
    fs::path candidate = raw;
    candidate.replace_extension(replacement);
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    const auto size = fs::file_size(candidate, ec);
    // A candidate that is too small or can't be measured doesn't end the search; the next spelling
    // is tried.
    if (!ec && size > kMinUsableJpeg) return candidate;
  }
  return std::nullopt;
}

// Decodes at half size, or else falls back to the thumbnail in the RAW. A JPEG thumbnail is
// written as it is, so it can exceed `max_px` and the caller must shrink it; pixels from either
// way are shrunk here and saved through a TIFF.
std::expected<DecodedPreview, std::string> decoded_preview(quenwick_base::Files& files, const fs::path& raw_path,
                                                           const fs::path& preview, std::uint32_t max_px) {
  auto bytes = raw::load(raw_path);
  if (!bytes) return std::unexpected(bytes.error());
  DecodedPreview out{"decoded", false};
  raw::Rgb8Image picture;
  if (auto decoded = raw::decode_half(bytes->bytes)) {
    picture = raw::shrink(*decoded, max_px);
  } else {
    auto info = raw::identify(bytes->bytes);
    auto thumb = raw::thumbnail(bytes->bytes, info ? info->flip : 0);
    if (!thumb) return std::unexpected(decoded.error());  // the decoder's own text, not the thumbnail's
    out.method = "thumbnail";
    if (auto* jpeg = std::get_if<raw::JpegThumb>(&*thumb)) {
      if (auto w = files.write_atomic(preview, jpeg->bytes, {.create_folders = false}); !w) return std::unexpected(w.error().text);
      // Tells the caller to write the RAW's Orientation into these copied bytes; the other ways
      // out leave it false.
      out.orientation_from_raw = true;
      return out;
    }
    picture = raw::shrink(std::get<raw::Rgb8Image>(*thumb), max_px);
  }
  // The decoded picture goes through a TIFF of its own beside the preview (2).
  fs::path tiff = preview;
  // Swaps ".jpg" for ".decoded-{pid}-{n}.tif": the process id separates programs and the counter
  // separates threads that share an output folder.
  tiff.replace_extension(fmt::format("decoded-{}-{}.tif", ::getpid(), decoded_files.fetch_add(1)));
  if (auto w = raw::write_tiff(picture, tiff); !w) return std::unexpected(w.error());
  // No side limit, since the picture was shrunk above. The TIFF is removed before `saved` is
  // looked at, so a failed save doesn't leave it behind.
  const bool saved = img::to_jpeg(files, tiff, preview, std::nullopt, 88);
  std::error_code ec;
  fs::remove(tiff, ec);
  if (!saved) return std::unexpected(fmt::format("{} was decoded but couldn't be saved as a JPEG.", lossy_utf8(raw_path.string())));
  return out;
}

std::string no_preview_message(const std::string& raw_path, const std::string& upper_ext) {
  const std::string hint =
      upper_ext == "GPR"
          ? fmt::format(" GoPro GPR files can't be read by {}. Copy the matching .JPG from the camera into the same folder and it will be used instead.",
                        kThisComputer)
          : std::string();
  return fmt::format("No preview in {} and {} couldn't render it.{}", raw_path, kThisComputer, hint);
}

// Only the folder is tested, as the pattern is meant to hold tokens. On nothing, `extract_preview`
// and the batch both turn to a private folder.
std::optional<std::string> w_pattern(const fs::path& folder, std::string_view pattern) {
  const std::string text = folder.string();
  if (et_name_token(text) || et_copy_token(text)) return std::nullopt;
  return text + std::string(pattern);
}

// With the prefix "IMG_1_dng.", "IMG_1_dng.JpgFromRaw-1.JPG" gives the tag "JpgFromRaw", copy 1
// and `jpeg` true. Without a number the copy is 0.
std::optional<Extracted> extracted_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string rest(name.substr(prefix.size()));
  std::smatch m;
  if (!std::regex_match(rest, m, kExtracted)) return std::nullopt;
  const std::string suffix = quenwick_base::ascii_lower(m[3].str());
  return Extracted{m[1].str(), m[2].matched ? std::stoi(m[2].str()) : 0, suffix == "jpg" || suffix == "jpeg"};
}

// One pass over the folder picks up the orientation and the largest JPEG, in whatever order the
// entries come. If listing fails, even partway, the error is returned and what was found is
// dropped.
std::expected<Extraction, std::string> read_extraction(quenwick_base::Files& files, const fs::path& folder, std::string_view prefix) {
  Extraction out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto extracted = extracted_name(lossy_utf8(it->path().filename().string()), prefix);
    if (!extracted) continue;
    // "-a" also extracts repeated tags, which get copy numbers; only the unnumbered one counts.
    if (extracted->tag == "Orientation" && extracted->copy == 0) out.orientation = orientation_value(files, it->path());
    if (!extracted->jpeg) continue;
    // An error code of its own: a failure in `ec` would end the loop, while this one skips a
    // single file.
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    if (size_ec) continue;
    if (!out.best || size >= out.best_size) {
      out.best = it->path();
      out.best_size = size;
    }
  }
  if (ec) return std::unexpected(system_text(ec));
  return out;
}

std::expected<void, std::string> copy_into_place(quenwick_base::Files& files, const fs::path& from, const fs::path& to) {
  auto bytes = files.read_file(from, {.limit = img::kMaxPictureBytes});
  if (!bytes) return std::unexpected(bytes.error().text);
  if (auto w = files.write_atomic(to, *bytes, {.create_folders = false}); !w) return std::unexpected(w.error().text);
  return {};
}

std::expected<void, std::string> move_into_place(quenwick_base::Files& files, const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  // A rename can't cross file systems, which can happen when the work folder is a private one
  // outside the output folder. Only then are the bytes copied and the source unlinked.
  if (errno != EXDEV) return std::unexpected(quenwick_base::os_error(errno));
  if (auto copied = copy_into_place(files, from, to); !copied) return copied;
  ::unlink(from.c_str());
  return {};
}

std::expected<fs::path, std::string> private_folder(std::string_view tag) {
  auto own = PrivateDir::make(tag);
  if (!own) return std::unexpected(own.error());
  // Removing the released folder is up to the caller: `extract_preview` uses `remove_work_folder`,
  // the batch `Work::remove`.
  return own->release();
}

// Picks the first source that works, clears the work folder, then measures, shrinks and finally
// orients the preview. The source is chosen inside a lambda so that each early return in it still
// reaches the clean-up.
std::expected<PreviewResult, std::string> extract_preview(const Tools& tools, const std::string& raw_text, const std::string& out_text,
                                                          std::uint32_t max_px) {
  const fs::path raw_path(raw_text), out_dir(out_text);
  if (raw_path.filename().empty()) return std::unexpected(std::string("Bad file name"));
  const StillName name = still_name(raw_path);
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return std::unexpected(system_text(ec));
  const fs::path preview = preview_path(raw_path, out_dir);

  // The work folder: in the output folder, unless ExifTool would read its name as a pattern (4).
  const fs::path shared = out_dir / ".quenwick-tmp";
  // `pid_nanos` sets this call's folder apart from that of another call for the same still.
  fs::path work = shared / fmt::format("{}_{}_{}-{}", name.stem, name.upper_ext, folder_tag(raw_path), pid_nanos());
  std::optional<fs::path> parent = shared;
  auto pattern = w_pattern(work, "/%f.%t%-c.%s");
  if (pattern) {
    fs::create_directories(work, ec);
    if (ec) return std::unexpected(system_text(ec));
  } else {
    auto own = private_folder("preview");
    if (!own) return std::unexpected(own.error());
    work = *own;
    // The folder above a private one isn't ours, so the clean-up must not try to remove it.
    parent.reset();
    pattern = w_pattern(work, "/%f.%t%-c.%s");
    if (!pattern) {
      remove_work_folder(work, parent);
      return std::unexpected(fmt::format("ExifTool would read the name {} as a pattern (it holds \"%\"), so Quenwick can't hand it over.",
                                         work.string()));
    }
  }

  auto chosen = [&]() -> std::expected<std::pair<DecodedPreview, std::optional<int>>, std::string> {
    auto ran = tools.run_et({"-a", "-b", "-W", *pattern, "-preview:all", "-Orientation#", raw_text});
    if (!ran) return std::unexpected(ran.error());
    // The folder holds one still's files, so the stem is prefix enough; it must match the "%f."
    // that opens the pattern.
    auto extraction = read_extraction(tools.files, work, name.stem + ".");
    if (!extraction) return std::unexpected(extraction.error());
    const std::optional<int> orientation = extraction->orientation;
    if (extraction->best && extraction->best_size > kMinUsableJpeg) {
      if (auto moved = move_into_place(tools.files, *extraction->best, preview); !moved) return std::unexpected(moved.error());
      return std::pair{DecodedPreview{"embedded", true}, orientation};
    }
    if (auto camera = sibling_jpeg(raw_path)) {
      if (auto copied = copy_into_place(tools.files, *camera, preview); !copied) return std::unexpected(copied.error());
      return std::pair{DecodedPreview{"sidecar", false}, orientation};
    }
    // For these formats the decoder's own error is returned; further down it is replaced by the
    // general message.
    if (raw::prefers_decoder(raw_path)) {
      auto decoded = decoded_preview(tools.files, raw_path, preview, max_px);
      if (!decoded) return std::unexpected(decoded.error());
      return std::pair{*decoded, orientation};
    }
    // A picture the image tool reads is made within the size at once (one encoding, not two).
    if (img::to_jpeg(tools.files, raw_path, preview, max_px, std::nullopt)) return std::pair{DecodedPreview{"rendered", false}, orientation};
    auto decoded = decoded_preview(tools.files, raw_path, preview, max_px);
    if (!decoded) return std::unexpected(no_preview_message(raw_text, name.upper_ext));
    return std::pair{*decoded, orientation};
  }();
  remove_work_folder(work, parent);
  if (!chosen) return std::unexpected(chosen.error());

  auto [w, h] = img::size(preview);
  // Embedded previews, camera JPEGs and JPEG thumbnails arrive at their own size.
  // `shrink_in_place` reports nothing, so the size is read again, and stays the old one if the
  // shrink failed.
  if (std::max(w, h) > max_px) {
    img::shrink_in_place(tools.files, {preview}, max_px, std::nullopt);
    std::tie(w, h) = img::size(preview);
  }
  const auto& [made, orientation] = *chosen;
  // A preview without the tag counts as 1: a RAW with 6 gets 6 written, while a RAW with 1 needs
  // no ExifTool run. This comes last so that it acts on the final file. If it fails the call
  // fails, though the preview is already in place.
  if (made.orientation_from_raw && orientation && img::orientation(preview).value_or(1) != *orientation) {
    auto ran = tools.run_et({"-overwrite_original", fmt::format("-Orientation#={}", *orientation), preview.string()});
    if (!ran) return std::unexpected(ran.error());
  }
  return PreviewResult{raw_text, lossy_utf8(preview.string()), made.method, w, h};
}

}  // namespace quenwick_lib::previews
