// The library's commands, registered by the program's registry (shell/registry.cpp), or by a
// test into its own App.
#pragma once

#include "lib/commands.hpp"

namespace quenwick_lib {

void register_library_commands(CommandTable& t);

}  // namespace quenwick_lib
