// Texts as the helper reads them from its command line and from clip metadata.
#pragma once

#include <string>

namespace quenwick_vedezad {

// Numbers as the standard atoi, atol and atof read them: leading white space, an optional sign,
// then what reads as a number; text that doesn't gives 0. A whole number beyond the type's range
// saturates instead of wrapping.
int readInt(const std::string& text);
long long readLong(const std::string& text);
double readNumber(const std::string& text);

}  // namespace quenwick_vedezad
