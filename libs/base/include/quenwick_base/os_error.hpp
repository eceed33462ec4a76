// The system's description of an error number, as every message of the program shows it.
#pragma once

#include <string>

namespace quenwick_base {

// "{description} (os error N)", e.g. "No such file or directory (os error 2)". Thread-safe (built
// on strerror_r, never on strerror's shared buffer); an unknown number still gets the system's
// "Unknown error N" description.
std::string os_error(int code);

}  // namespace quenwick_base
