// The offloads running in this process: one entry per offload id, from the moment its run
// registers it until the engine has returned. Other commands read it to tell that a card is
// being copied (card check, eject) and which "running" history rows really run. One lock,
// held only for a look-up, a change or a copy, never while anything waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quenwick_offload/records.hpp"

namespace quenwick_lib::offload_cmd {

// One running offload.
struct Live {
  std::string fingerprint;         // the card's, as its history row had it; "" without a row
  std::string source;              // the plan's source
  std::vector<std::string> dests;  // the plan's destinations
  std::optional<quenwick_offload::engine::Progress> progress;  // the latest that passed the throttle
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t started_ms = 0;
};

namespace running {

// Registers an offload; false (nothing changed) when the id is already there.
bool insert(const std::string& id, Live live);
// Preparation's reservation, in one look under the lock: false (nothing changed) when the id
// is there already, or when another entry has the same non-empty card fingerprint.
enum class Reserved { ok, id_taken, card_busy };
Reserved reserve(const std::string& id, Live live);
// The run's registration: replaces the entry under the id. A stop asked for while the entry
// was only reserved carries over into the run's flag.
void claim(const std::string& id, Live live);
void remove(const std::string& id);
void set_progress(const std::string& id, const quenwick_offload::engine::Progress& progress);
// A copy of the whole map.
std::map<std::string, Live> snapshot();

}  // namespace running

// Asks the running offload to stop: true when one with that id runs.
bool cancel(const std::string& id);

// Milliseconds since 1970 now (0 before 1970).
std::uint64_t now_ms();

}  // namespace quenwick_lib::offload_cmd
