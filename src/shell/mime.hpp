// Media types by file name extension, for the page's own files and for local files.
#pragma once

#include <string_view>

namespace quenwick_lib::shell {

// The media type of a file name by its lower-cased extension; "application/octet-stream"
// for one not listed. Texts carry "; charset=utf-8".
std::string_view mime_type(std::string_view file_name);

}  // namespace quenwick_lib::shell
