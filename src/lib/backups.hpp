// ExifTool's "_original" backups of the pictures under a job's folders: every picture put
// back from its backup (`restore_originals`), or every backup deleted, after which the
// writes can't be undone (`delete_backups`). One ExifTool run walks all folders; only
// files with a still extension are touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenwick_lib {

inline constexpr std::string_view kRestoreOriginals = "-restore_original";
// The form that deletes without asking.
inline constexpr std::string_view kDeleteBackups = "-delete_original!";

// "-r", "-ext" and each still extension, the option, then the folders.
std::vector<std::string> backup_args(std::string_view option, const std::vector<std::string>& folders);

}  // namespace quenwick_lib
