// Each feature registers its commands through one function declared here; `register_commands`
// (registry.cpp) calls them all. A feature that lands adds its line in both places.
#pragma once

#include "lib/commands.hpp"

namespace quenwick_lib {

void register_app_commands(CommandTable& t);
void register_exiftool_commands(CommandTable& t);
void register_metadata_write_commands(CommandTable& t);
void register_api_key_commands(CommandTable& t);
void register_file_commands(CommandTable& t);
void register_report_commands(CommandTable& t);
void register_offload_commands(CommandTable& t);
void register_offload_more_commands(CommandTable& t);
void register_mhl_commands(CommandTable& t);
void register_photo_commands(CommandTable& t);
void register_library_commands(CommandTable& t);
void register_field_day_commands(CommandTable& t);
void register_field_place_commands(CommandTable& t);

}  // namespace quenwick_lib
