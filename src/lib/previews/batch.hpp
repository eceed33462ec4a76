// Previews of many stills in one call: one ExifTool run extracts the embedded previews of the
// whole batch, the stills that go to the RAW decoder first are decoded afterwards on at most
// two threads, and the previews that are too large are shrunk together at the end.
//
// What must stay true, beside the single still's rules (preview.hpp):
//  1. One outcome per requested still, in request order; one still's failure never fails
//     another, and the call fails as a whole only when its folders or ExifTool can't be had.
//  2. A still only ever takes its own extracted files: a name counts only when what follows the
//     still's "{stem}_{ext}." prefix is tag-shaped, and stills whose prefixes would collide in
//     one folder are extracted into separate groups.
//  3. Each distinct still is worked on once and each preview file is written by one worker
//     only, however often a still is listed.
//  4. The batch folder is the call's own and is gone before the call returns; ".vellacot-tmp"
//     is removed only when no other call still uses it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/previews/preview.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::previews {

// The outcome for one requested still: exactly one of `result` and `error` is set.
struct PreviewOutcome {
  std::string raw;
  std::optional<PreviewResult> result;
  std::optional<std::string> error;
};
QW_RECORD(PreviewOutcome, raw, result, error)

// The paths must have passed `abs_paths`.
std::expected<std::vector<PreviewOutcome>, std::string> extract_previews(const Tools& tools, const std::vector<std::string>& raws,
                                                                         const std::string& out_dir, std::uint32_t max_px);

}  // namespace quenwick_lib::previews
