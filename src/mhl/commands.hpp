// The bridge command over earlier ASC MHL records, registered by the program's registry
// (shell/registry.cpp), or by a test into its own App.
#pragma once

#include "lib/commands.hpp"

namespace quenwick_lib {

void register_mhl_commands(CommandTable& t);

}  // namespace quenwick_lib
