// The program's registry: every feature's commands, registered into the table of an App that is
// already built. Only the top of the program calls it (shell/run.cpp, and tests that want every
// command through testing::full_app); the App and the libraries below never name a feature.
#pragma once

#include "lib/commands.hpp"

namespace quenwick_lib {

// Registers every command that is built. Called once per App.
void register_commands(CommandTable& table);

}  // namespace quenwick_lib
