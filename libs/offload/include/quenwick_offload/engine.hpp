// The offload engine's run: one camera card copied to every destination of a `Plan` at once,
// hashed while it is read, every copy read back past the cache and compared with the card before
// it gets its own name, everything established written to the offload's journal so that an
// interrupted offload resumes where it stopped, an ASC MHL generation on every destination, and
// an `Outcome` from which the caller judges whether the card is safe to format.
//
// The run never replaces a file on a destination, never renames a copy that did not verify, and
// never counts a destination whose drive went away during the run.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "quenwick_offload/io.hpp"
#include "quenwick_offload/records.hpp"
#include "quenwick_offload/run_state.hpp"

namespace quenwick_offload::engine {

// Called on the thread that called `run`, often (after every chunk read from the card); a caller
// that shows progress elsewhere throttles it itself. The value is only lent for the call.
using ProgressFn = std::function<void(const Progress&)>;

// Runs one offload, or resumes it from `plan.journal`. `stop` may be set from any thread at any
// time: the run then stops after the chunk in hand, keeps what verified, and gives a cancelled
// outcome that a later run resumes. Fails with one text for the user only when nothing sensible
// can be reported (bad plan, unreadable card at the start, journal that can't be written);
// everything else becomes a destination stop, a file state, a warning or a note of the outcome.
std::expected<Outcome, std::string> run(io::Io& io, const Plan& plan, const Limits& limits, const ProgressFn& on_progress,
                                        std::atomic<bool>& stop);

// How a later listing of the card differs from an earlier one: "+ rel" (appeared), "- rel" (gone),
// "~ rel" (size, whole-second time or kind changed), sorted by their bytes. Empty when equal.
std::vector<std::string> diff_listing(const std::vector<io::Entry>& earlier, const std::vector<io::Entry>& later);

}  // namespace quenwick_offload::engine
