// Which part of a local file the loopback host answers for a Range header. A file is sent
// whole, as one part, or not at all (416) when no range asked for lies inside it. Ranges that
// overlap or touch are joined first; a request that still asks for several parts gets the
// whole file (a server may always ignore Range), so no answer is ever larger than the file.
#pragma once

#include <cstdint>
#include <string_view>

namespace quenwick_lib::shell {

struct RangeAnswer {
  enum Kind { whole, part, unsatisfiable } kind = whole;
  std::uint64_t first = 0;  // part: the first and last byte, both included
  std::uint64_t last = 0;
};

// `header` is the Range header's value ("bytes=0-99", "bytes=500-", "bytes=-200", several
// separated by commas); empty, another unit or a form that can't be read gives the whole.
RangeAnswer answer_range(std::string_view header, std::uint64_t size);

}  // namespace quenwick_lib::shell
