#include "quenwick_sense/pack.hpp"

#include <sys/stat.h>

#include <string_view>

#include "pack_settings.hpp"

namespace quenwick_sense::pack {

namespace {

// A downloaded archive's member is kept by this size at least, as its own size isn't listed.
constexpr std::uint64_t kSmallestMember = 1'000'001;

std::string joined(std::string_view base, std::initializer_list<std::string_view> parts) {
  if (base.empty()) return {};
  std::string out(base);
  for (auto part : parts) {
    if (!out.ends_with('/')) out += '/';
    out += part;
  }
  return out;
}

std::string on_hub(std::string_view file) {
  if (settings::model_hub_account.empty()) return {};
  return joined(settings::model_hub, {settings::model_hub_account, "clip-vit-base-patch32", "resolve", "main", file});
}

std::string in_store(std::string_view file) {
  return joined(settings::media_store, {"media", "opencv", "opencv_zoo", "main", file});
}

}  // namespace

std::vector<PackFile> files() {
  return {
      {"clip-vision.onnx", on_hub("onnx/vision_model_quantized.onnx"), "", std::string(settings::digests[0]), 89'117'001},
      {"clip-text.onnx", on_hub("onnx/text_model_quantized.onnx"), "", std::string(settings::digests[1]), 64'504'507},
      {"clip-tokenizer.json", on_hub("tokenizer.json"), "", std::string(settings::digests[2]), 2'224'119},
      {"face-find.onnx", in_store("models/face_detection_yunet/face_detection_yunet_2023mar.onnx"), "",
       std::string(settings::digests[3]), 232'589},
      {"face-print.onnx", in_store("models/face_recognition_sface/face_recognition_sface_2021dec.onnx"), "",
       std::string(settings::digests[4]), 38'696'353},
  };
}

std::uint64_t download_bytes() {
  std::uint64_t sum = 0;
  for (const auto& f : files()) sum += f.size;
  return sum;
}

bool looks_installed(const std::filesystem::path& folder) {
  for (const auto& f : files()) {
    struct stat st {};
    if (::stat((folder / f.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (f.member.empty() ? size != f.size : size < kSmallestMember) return false;
  }
  return true;
}

}  // namespace quenwick_sense::pack
