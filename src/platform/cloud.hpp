// The cloud drive that may hold the field folder. On macOS the companion app's folder lives
// in iCloud Drive, which leaves files it hasn't downloaded yet as placeholders and fetches
// them on request. Linux has no such drive: whatever sync tool fills the field folder
// downloads on its own, so the request does nothing here. The seam stays so that callers
// keep asking, and tests can see that they do.
#pragma once

#include <filesystem>
#include <functional>

namespace quenwick_lib::platform {

// Asks the cloud drive to download the file that will be at `path`; returns when the request
// is done. Its outcome is never reported: a later listing finds the file once it is there.
void cloud_fetch(const std::filesystem::path& path);

// For tests: runs `fetch` in place of the request (an empty function restores it).
void set_cloud_fetch_for_tests(std::function<void(const std::filesystem::path&)> fetch);

}  // namespace quenwick_lib::platform
