/*
 * Lists the member folders two levels down, shoot then member, and takes each name from the record
 * load_state reads there. Without a support folder the list is empty.
 */
#include "sync/mirrors.hpp"

#include "lib/utf8.hpp"
#include "platform/folders.hpp"
#include "sync/member_state.hpp"

namespace quenwick_lib::sync {

namespace {

namespace fs = std::filesystem;

// The sub-folders of `folder` (links followed), in listing order; none when it can't be listed.
std::vector<fs::path> folders_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code, so an entry whose type can't be read is skipped without ending the
    // listing, as an error in `ec` would.
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !type_ec) out.push_back(it->path());
  }
  return out;
}

}  // namespace

std::vector<MemberMirror> mirrors() {
  std::vector<MemberMirror> out;
  auto support = platform::support_dir();
  if (!support) return out;
  for (const auto& shoot : folders_in(*support / "field-shoots"))
    for (const auto& member : folders_in(shoot))
      out.push_back({lossy_utf8(shoot.filename().string()), lossy_utf8(member.filename().string()), load_state(member).name, member});
  return out;
}

}  // namespace quenwick_lib::sync
