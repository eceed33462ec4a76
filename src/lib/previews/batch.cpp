// The batch previews, as the phases of one call: folders, groups, the extraction run, each
// still's source, the clean-up, the decoding workers, the shrinking, the orientation run and
// the sizes.
#include "lib/previews/batch.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/paths.hpp"
#include "lib/previews/img.hpp"
#include "quenwick_base/os_error.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"

namespace quenwick_lib::previews {
namespace {

namespace fs = std::filesystem;
using quenwick_base::lossy_utf8;

constexpr unsigned kDecodeWorkers = 2;

// One distinct still of the request.
struct Still {
  std::string raw;           // as requested
  fs::path path;             // the same, as a path
  StillName name;
  std::string prefix;        // "{stem}_{ext}.": how ExifTool's files of this still begin
  std::size_t group = 0;
  fs::path preview;
  std::optional<int> orientation;  // read in the extraction run
};

struct Group {
  std::string folder;
  std::vector<std::size_t> stills;  // indices into the distinct stills
};

// What the call works in: its batch folder, and the shared folder above it when there is one.
struct Work {
  fs::path batch;
  std::optional<fs::path> shared;
  std::string group_pattern(std::size_t n) const { return fmt::format("/g{}/%f_%e.%t%-c.%s", n); }
  void remove() const {
    remove_temporary(batch);
    std::error_code ec;
    if (shared) fs::remove(*shared, ec);  // only when no other call's folder is left in it (4)
  }
};

std::expected<Work, std::string> make_work(const fs::path& out_dir) {
  Work work{out_dir / ".vellacot-tmp" / fmt::format("batch-{}", pid_nanos()), out_dir / ".vellacot-tmp"};
  if (!w_pattern(work.batch, work.group_pattern(0))) {
    auto own = private_folder("previews");
    if (!own) return std::unexpected(own.error());
    work = Work{*own, std::nullopt};
  }
  std::error_code ec;
  fs::create_directories(work.batch, ec);
  if (ec) return std::unexpected(quenwick_base::os_error(ec.value()));
  return work;
}

// Source-folder groups in the order their folders first occur; a still whose prefix another
// still of its folder's group already has starts (or joins) another group of that folder (2).
std::vector<Group> group_stills(std::vector<Still>& stills) {
  std::vector<Group> groups;
  std::vector<std::vector<std::string>> prefixes;
  for (std::size_t i = 0; i < stills.size(); ++i) {
    const std::string folder = lossy_utf8(stills[i].path.parent_path().string());
    std::size_t g = 0;
    for (; g < groups.size(); ++g) {
      if (groups[g].folder != folder) continue;
      if (std::find(prefixes[g].begin(), prefixes[g].end(), stills[i].prefix) == prefixes[g].end()) break;
    }
    if (g == groups.size()) {
      groups.push_back({folder, {}});
      prefixes.emplace_back();
    }
    groups[g].stills.push_back(i);
    prefixes[g].push_back(stills[i].prefix);
    stills[i].group = g;
  }
  return groups;
}

PreviewOutcome made(const Still& s, std::string method) {
  return {s.raw, PreviewResult{s.raw, lossy_utf8(s.preview.string()), std::move(method), 0, 0}, std::nullopt};
}
PreviewOutcome failed(const Still& s, std::string error) { return {s.raw, std::nullopt, std::move(error)}; }

// Runs fn(0) … fn(n - 1) on up to `threads` threads; returns when all are done.
void in_parallel(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> pool;
  for (std::size_t t = 0; t < std::min<std::size_t>(n, threads); ++t)
    pool.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1)) < n;) fn(k);
    });
}

// The image work of a batch (conversions, shrinks) shares the machine with the rest of the
// program: half its cores, at least 2 and at most 8. RAW decodes still pass the gate of two.
unsigned image_threads() { return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u); }

// The call's state from the first phase to the last, by distinct still.
struct Batch {
  const Tools& tools;
  std::vector<Still> stills;
  std::vector<std::size_t> still_of;  // for each request, its distinct still (3)
  std::vector<PreviewOutcome> outcomes;
  std::vector<bool> resize, orient;
  std::vector<std::size_t> later;   // to render, or else to decode here
  std::vector<std::size_t> queue;   // IIQ and EIP stills for the decoding workers
  std::vector<std::optional<std::size_t>> shares;  // a still whose preview another still's decode makes
};

void take_source(Batch& b, const Work& work, std::map<fs::path, std::size_t>& queued, std::size_t i) {
  Still& s = b.stills[i];
  // A group folder that isn't there holds nothing of the still's.
  const Extraction found = read_extraction(b.tools.files, work.batch / fmt::format("g{}", s.group), s.prefix).value_or(Extraction{});
  s.orientation = found.orientation;
  if (found.best && found.best_size > kMinUsableJpeg) {
    auto moved = move_into_place(b.tools.files, *found.best, s.preview);
    b.outcomes[i] = moved ? made(s, "embedded") : failed(s, moved.error());
    b.resize[i] = b.orient[i] = moved.has_value();
  } else if (auto camera = sibling_jpeg(s.path)) {
    auto copied = copy_into_place(b.tools.files, *camera, s.preview);
    b.outcomes[i] = copied ? made(s, "sidecar") : failed(s, copied.error());
    b.resize[i] = copied.has_value();
  } else if (quenwick_rawdecode::prefers_decoder(s.path)) {
    b.outcomes[i] = made(s, "decoded");
    b.resize[i] = true;
    auto [it, fresh] = queued.try_emplace(s.preview, i);
    if (fresh)
      b.queue.push_back(i);
    else
      b.shares[i] = it->second;
  } else {
    b.later.push_back(i);
  }
}

// The stills no preview of their own was found for: the image tool, else the RAW decoder,
// whose text is then not shown.
void render_or_decode(Batch& b, std::uint32_t max_px) {
  in_parallel(b.later.size(), image_threads(), [&](std::size_t k) {
    const std::size_t i = b.later[k];
    const Still& s = b.stills[i];
    if (img::to_jpeg(b.tools.files, s.path, s.preview, max_px, std::nullopt)) {
      b.outcomes[i] = made(s, "rendered");
      b.resize[i] = true;
    } else if (auto decoded = decoded_preview(b.tools.files, s.path, s.preview, max_px)) {
      b.outcomes[i] = made(s, decoded->method);
      b.resize[i] = true;
      b.orient[i] = decoded->orientation_from_raw;
    } else {
      b.outcomes[i] = failed(s, no_preview_message(s.raw, s.name.upper_ext));
    }
  });
}

// The decoding workers, then their outcomes: a failure names the decoder's text.
void decode_queued(Batch& b, std::uint32_t max_px) {
  std::vector<std::optional<std::expected<DecodedPreview, std::string>>> results(b.queue.size());
  in_parallel(b.queue.size(), kDecodeWorkers, [&](std::size_t k) {
    const Still& s = b.stills[b.queue[k]];
    results[k] = decoded_preview(b.tools.files, s.path, s.preview, max_px);
  });
  for (std::size_t k = 0; k < b.queue.size(); ++k) {
    const std::size_t owner = b.queue[k];
    const auto& r = *results[k];
    for (std::size_t i = 0; i < b.stills.size(); ++i) {
      if (i != owner && b.shares[i] != owner) continue;
      if (!r) {
        b.resize[i] = false;
        b.outcomes[i] = failed(b.stills[i], fmt::format("{} ({})", no_preview_message(b.stills[i].raw, b.stills[i].name.upper_ext), r.error()));
      } else {
        b.outcomes[i].result->method = r->method;
        b.orient[i] = r->orientation_from_raw;
      }
    }
  }
}

void shrink_too_large(Batch& b, std::uint32_t max_px) {
  std::vector<std::size_t> made_here;
  for (std::size_t i = 0; i < b.stills.size(); ++i)
    if (b.resize[i] && !b.shares[i]) made_here.push_back(i);
  in_parallel(made_here.size(), image_threads(),
              [&](std::size_t k) { img::shrink_in_place(b.tools.files, {b.stills[made_here[k]].preview}, max_px, std::nullopt); });
}

// The values read in the extraction run, written into the previews that don't say the same.
void write_orientations(Batch& b) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < b.stills.size(); ++i) {
    const Still& s = b.stills[i];
    if (!b.orient[i] || !s.orientation || b.shares[i]) continue;
    if (img::orientation(s.preview).value_or(1) == *s.orientation) continue;
    args.insert(args.end(), {"-overwrite_original", fmt::format("-Orientation#={}", *s.orientation), s.preview.string(), "-execute"});
  }
  if (!args.empty()) (void)b.tools.run_et(args);
}

}  // namespace

std::expected<std::vector<PreviewOutcome>, std::string> extract_previews(const Tools& tools, const std::vector<std::string>& raws,
                                                                         const std::string& out_text, std::uint32_t max_px) {
  // Folders.
  const fs::path out_dir(out_text);
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return std::unexpected(quenwick_base::os_error(ec.value()));
  if (raws.empty()) return std::vector<PreviewOutcome>{};
  auto made_work = make_work(out_dir);
  if (!made_work) return std::unexpected(made_work.error());
  const Work work = *made_work;

  // The distinct stills, each worked on once (3), and where each request finds its own.
  Batch b{tools, {}, std::vector<std::size_t>(raws.size()), {}, {}, {}, {}, {}, {}};
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < raws.size(); ++i) {
    auto [it, fresh] = seen.try_emplace(raws[i], b.stills.size());
    if (fresh) {
      Still s;
      s.raw = raws[i];
      s.path = raws[i];
      s.name = still_name(s.path);
      s.prefix = s.name.stem + "_" + s.name.ext + ".";
      s.preview = preview_path(s.path, out_dir);
      b.stills.push_back(std::move(s));
    }
    b.still_of[i] = it->second;
  }
  const std::size_t n = b.stills.size();
  b.outcomes.resize(n);
  b.resize.assign(n, false);
  b.orient.assign(n, false);
  b.shares.resize(n);
  const std::vector<Group> groups = group_stills(b.stills);

  // The extraction run: one ExifTool for every group, one "-execute" section each.
  std::vector<std::string> args;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    args.insert(args.end(), {"-a", "-b", "-W", work.batch.string() + work.group_pattern(g), "-preview:all", "-Orientation#"});
    for (std::size_t i : groups[g].stills) args.push_back(b.stills[i].raw);
    args.push_back("-execute");
  }
  if (auto ran = tools.run_et(args); !ran) {
    work.remove();
    return std::unexpected(ran.error());
  }

  // Each still's own source, then the clean-up (4) before any decoding: what is decoded goes
  // straight to its place.
  std::map<fs::path, std::size_t> queued;  // preview path → the still whose decode makes it (3)
  for (std::size_t i = 0; i < n; ++i) take_source(b, work, queued, i);
  work.remove();
  render_or_decode(b, max_px);
  decode_queued(b, max_px);
  shrink_too_large(b, max_px);
  write_orientations(b);

  // Sizes, then one outcome per request (1).
  for (std::size_t i = 0; i < n; ++i) {
    if (!b.resize[i] || !b.outcomes[i].result) continue;
    auto [w, h] = img::size(b.stills[i].preview);
    b.outcomes[i].result->width = w;
    b.outcomes[i].result->height = h;
  }
  std::vector<PreviewOutcome> out;
  out.reserve(raws.size());
  for (std::size_t i = 0; i < raws.size(); ++i) out.push_back(b.outcomes[b.still_of[i]]);
  return out;
}

}  // namespace quenwick_lib::previews
