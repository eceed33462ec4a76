// The bridge commands of offload control, registered into the program's table by its registry
// (shell/registry.cpp), or by a test into its own App.
#pragma once

#include "lib/commands.hpp"

namespace quenwick_lib {

// Offloads, their queue and history, volumes, and the card and destination checks.
void register_offload_commands(CommandTable& t);
// Acknowledging an offload, the inbox notes, finding cards, a card's cameras and the speed test.
void register_offload_more_commands(CommandTable& t);

}  // namespace quenwick_lib
