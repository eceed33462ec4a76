// One batch of the engine set up by hand: the rig's card listed into a file table, the run's
// state, progress and counters, so the copy and the read-back can be driven step by step.
#pragma once

#include "batch.hpp"
#include "engine_test_support.hpp"

namespace quenwick_offload::engine::test {

struct BatchRig : Rig {
  FileTable files;
  RunState state;
  Progress progress;
  Credit credit;
  ProgressFn report = [](const Progress&) {};
  quenwick_base::PagePieces pieces{kSmallReadPages};
  BatchScope scope{io, plan, limits, files, state, progress, report, stop, credit, pieces};

  explicit BatchRig(std::size_t dests, std::vector<CardFile> card = camera_card())
      : Rig(dests, std::move(card)), state(dests), credit(dests, 0) {
    auto listed = real.list(plan.source);
    EXPECT_TRUE(listed);
    for (const auto& e : *listed) {
      files.entries.push_back(e);
      files.results.push_back(FileResult{e.rel, e.size, std::nullopt, false, std::vector<DestState>(dests, Pending{})});
    }
    for (std::size_t d = 0; d < dests; ++d) {
      fs::create_directories(plan.dests[d]);
      state.dest_device[d] = real.device_of(plan.dests[d]);
    }
    state.card_device = real.device_of(plan.source);
  }

  std::size_t row(const std::string& rel) const {
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
      if (files.entries[i].rel == rel) return i;
    }
    ADD_FAILURE() << "no file " << rel;
    return 0;
  }

  std::vector<std::size_t> all_dests() const {
    std::vector<std::size_t> out;
    for (std::size_t d = 0; d < plan.dests.size(); ++d) out.push_back(d);
    return out;
  }

  // Every file of the card as one work item each, for every destination.
  std::vector<Work> whole_card() const {
    std::vector<Work> out;
    for (std::size_t r = 0; r < files.entries.size(); ++r) out.push_back(Work{all_dests(), r, 1});
    return out;
  }
};

}  // namespace quenwick_offload::engine::test
