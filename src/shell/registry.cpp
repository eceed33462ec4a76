#include "shell/registry.hpp"

#include "lib/feature_commands.hpp"
#include "library/commands.hpp"
#include "mhl/commands.hpp"
#include "offload_cmd/commands.hpp"
#include "picker/commands.hpp"
#include "picker/trash.hpp"
#include "sense_cmd/sense_cmd.hpp"

namespace quenwick_lib {

// A folder of features that lands adds its register call here, its library to
// quenwick_registry in src/shell/CMakeLists.txt, and itself to the shell's line in `layers`.
void register_commands(CommandTable& t) {
  register_app_commands(t);
  register_exiftool_commands(t);
  register_metadata_write_commands(t);
  register_api_key_commands(t);
  register_genai_commands(t);
  register_file_commands(t);
  register_report_commands(t);
  register_offload_commands(t);
  register_offload_more_commands(t);
  register_mhl_commands(t);
  register_photo_commands(t);
  register_clip_commands(t);
  register_library_commands(t);
  register_field_day_commands(t);
  register_field_place_commands(t);
  register_preview_commands(t);
  register_vision_commands(t);
  register_develop_commands(t);
  register_sense_commands(t);
  register_trash_commands(t);
  register_picker_commands(t);
}

}  // namespace quenwick_lib
