// Start-up of the program: reads the command line, builds the shell's context, and runs
// either the desktop window or the loopback host until the program ends.
#pragma once

#include <expected>
#include <string>

#include "shell/asset_scope.hpp"

namespace quenwick_lib::shell {

// What both hosts are built from: the checked embedded page and the asset scope.
struct ShellContext {
  AssetScope scope;
};

// Builds the context: checks that the embedded page has its entry and that it unpacks.
std::expected<ShellContext, std::string> build_context();

// `quenwick [files…]` opens the window (a running instance takes the files instead);
// `quenwick --serve [--port N] [files…]` serves on loopback. Answers the exit status.
int run(int argc, char** argv);

}  // namespace quenwick_lib::shell
