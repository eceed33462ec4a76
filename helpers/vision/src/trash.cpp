/*
 * Tries the paths one after another and records each outcome in one array, so a failed move shows
 * in its own entry and doesn't end the loop.
 */
#include "trash.hpp"

#include "platform/trash.hpp"

namespace quenwick_vision {

Answer trash(const std::vector<std::string>& paths) {
  Json trashed = Json::array();
  for (const auto& path : paths) {
    auto to = quenwick_lib::platform::move_to_trash(path);
    if (to)
      trashed.push_back(Json{{"ok", true}, {"path", path}, {"to", to->string()}});
    else
      trashed.push_back(Json{{"error", to.error()}, {"ok", false}, {"path", path}});
  }
  return printJSON(Json{{"trashed", trashed}});
}

}  // namespace quenwick_vision
