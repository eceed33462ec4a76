// The commands of the features that live in this library, each registered by a function of its
// own. The program's registry (shell/registry.cpp) calls them once its App is built; a test
// registers the ones it calls. Nothing in this library registers a command by itself.
#pragma once

#include "lib/commands.hpp"

namespace quenwick_lib {

void register_app_commands(CommandTable& t);
void register_exiftool_commands(CommandTable& t);
void register_metadata_write_commands(CommandTable& t);
void register_api_key_commands(CommandTable& t);
void register_genai_commands(CommandTable& t);
void register_file_commands(CommandTable& t);
void register_report_commands(CommandTable& t);
void register_photo_commands(CommandTable& t);
void register_preview_commands(CommandTable& t);
// develop_probe, develop_render, develop_neutral, develop_auto, develop_thumb, develop_export
// (lib/develop).
void register_develop_commands(CommandTable& t);
// vision_version, vision_classify, vision_faces (lib/vision).
void register_vision_commands(CommandTable& t);
// scan_videos, extract_frames (lib/clips).
void register_clip_commands(CommandTable& t);

}  // namespace quenwick_lib
