#include "text.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace quenwick_vedezad {

int readInt(const std::string& text) { return static_cast<int>(std::clamp<long long>(readLong(text), INT_MIN, INT_MAX)); }

// strtoll and strtod read exactly what atol and atof do, and saturate where those are undefined.
long long readLong(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

double readNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace quenwick_vedezad
