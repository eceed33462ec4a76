// The offload's report files in every destination's report folder: the outcome
// ("offload-<id>.json", its pretty form) and a copy of the journal ("offload-<id>.journal.jsonl").
// Each is written to every destination at once, in blocks, so that neither is ever held whole: on
// a card of many files they are tens of megabytes each. Nothing of a file counts until it is whole
// (`Io::write_small_streamed`), so a report folder never holds half of one; a destination whose
// file can't be written gets none, and the run goes on (a line on standard error says why).
#pragma once

#include <cstddef>
#include <vector>

#include "quenwick_offload/engine.hpp"

namespace quenwick_offload::engine {

// Writes both files to the report folders of `dests` (indexes into the plan's destinations),
// making the folders. An outcome that can't be encoded, or a journal that can't be read whole,
// gives an empty file.
void write_reports(io::Io& io, const Plan& plan, const std::vector<std::size_t>& dests, const Outcome& outcome);

}  // namespace quenwick_offload::engine
