// Decoding through the adapter: the decode gate, the half-size decode and the stored thumbnail.
//
// What must stay true:
//  1. At most two LibRaw decodes run at once in the process: each holds a Slot of the gate
//     for the whole adapter call, released on every path.
//  2. Every buffer the adapter hands over is copied into our memory and released with qz_free
//     at once, whatever the code.
//  3. Byte counts are worked out in 64 bits from sizes checked to be positive, so a picture
//     whose sizes disagree with its bytes is refused, never read past.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "quenwick_rawdecode/adapter.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"

namespace quenwick_rawdecode {
namespace {

constexpr unsigned kDecodes = 2;

// The gate: made on first use, never torn down.
struct Gate {
  std::mutex mutex;
  std::condition_variable GATE;
  unsigned count = 0;
};
Gate& gate() {
  static Gate* g = new Gate;
  return *g;
}

// One admission to the gate (1).
class Slot {
 public:
  Slot() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.GATE.wait(lock, [&] { return g.count < kDecodes; });
    ++g.count;
  }
  ~Slot() {
    Gate& g = gate();
    {
      std::lock_guard lock(g.mutex);
      --g.count;
    }
    g.GATE.notify_one();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

std::atomic<QzDecode> decode_fn{qz_decode};

// The adapter's buffer, copied into our memory and released (2).
struct Taken {
  int code;
  qz_image image;
  std::vector<std::uint8_t> bytes;
};
template <class Call>
Taken take(Call call) {
  Taken t{};
  t.code = call(&t.image);
  if (t.image.data) {
    const auto* p = static_cast<const std::uint8_t*>(t.image.data);
    t.bytes.assign(p, p + t.image.size);
    qz_free(t.image.data);
    t.image.data = nullptr;
  }
  return t;
}

}  // namespace

QzDecode replace_qz_decode_for_testing(QzDecode decode) { return decode_fn.exchange(decode ? decode : qz_decode); }

namespace {

std::expected<Rgb8Image, std::string> decode_at(std::string_view bytes, int half) {
  Taken t;
  {
    Slot slot;
    QzDecode decode = decode_fn.load();
    t = take([&](qz_image* out) { return decode(bytes.data(), bytes.size(), half, out); });
  }
  if (t.code != 0) return std::unexpected(err_text(t.code));
  const std::int64_t w = t.image.width, h = std::max<std::int32_t>(t.image.height, 0);
  if (w <= 0 || t.bytes.size() != std::uint64_t(w) * std::uint64_t(h) * 3)
    return std::unexpected(std::string("LibRaw gave a picture of the wrong size."));
  return Rgb8Image{std::move(t.bytes), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace

std::expected<Rgb8Image, std::string> decode_half(std::string_view bytes) { return decode_at(bytes, 1); }
std::expected<Rgb8Image, std::string> decode_full(std::string_view bytes) { return decode_at(bytes, 0); }

std::expected<Thumb, std::string> thumbnail(std::string_view bytes, std::int32_t flip) {
  Taken t = take([&](qz_image* out) { return qz_thumb(bytes.data(), bytes.size(), out); });
  if (t.code != 0) return std::unexpected(err_text(t.code));
  if (t.image.kind == kQzJpeg) return JpegThumb{std::string(t.bytes.begin(), t.bytes.end())};
  if (t.image.kind != kQzRgb) return std::unexpected(std::string("The stored thumbnail is in a form Quenwick can't use."));
  // (3): a height of 0 or less is as wrong as too few bytes.
  const std::int64_t w = t.image.width, h = t.image.height;
  if (w <= 0 || h <= 0 || t.bytes.size() < std::uint64_t(w) * std::uint64_t(h) * 3)
    return std::unexpected(std::string("The stored thumbnail is the wrong size."));
  t.bytes.resize(std::size_t(w) * std::size_t(h) * 3);
  return rotate(Rgb8Image{std::move(t.bytes), static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}, flip);
}

}  // namespace quenwick_rawdecode
