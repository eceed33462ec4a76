// The picker's commands: camera facts of a batch (picker_info), full-size embedded JPEGs from
// the bounded cache (picker_jpeg), and copying selects (copy_selects). Every path is checked
// before any work; the work runs on the blocking pool.
#pragma once

#include "lib/commands.hpp"

namespace quenwick_lib {

void register_picker_commands(CommandTable& t);

}  // namespace quenwick_lib
