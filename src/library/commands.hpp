// The commands of the library of jobs and of the field days, registered by the program's
// registry (shell/registry.cpp), or by a test into its own App.
#pragma once

#include "lib/commands.hpp"

namespace quenwick_lib {

void register_library_commands(CommandTable& t);
// The days of the companion phone app and of the shoot's members, and the field folder.
void register_field_day_commands(CommandTable& t);
// The tracks and place files written for the companion phone app.
void register_field_place_commands(CommandTable& t);

}  // namespace quenwick_lib
