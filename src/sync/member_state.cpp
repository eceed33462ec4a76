#include "sync/member_state.hpp"

#include "lib/file_commands.hpp"

namespace quenwick_lib::sync {

namespace {

// Far more than any member's record; a larger file is not one of ours.
constexpr std::uint64_t kStateLimit = 16 * 1024 * 1024;

}  // namespace

MemberState load_state(const std::filesystem::path& member_folder) {
  auto text = read_file((member_folder / "state.json").string(), kStateLimit);
  if (!text) return {};
  auto state = quenwick_json::from_text<MemberState>(*text);
  if (!state) return {};
  return std::move(*state);
}

}  // namespace quenwick_lib::sync
