/*
 * Holds the process's single helper slot and ends its helper under the slot's lock, killing and
 * reaping before the pipes close.
 */
#include "lib/develop_slot.hpp"

#include "platform/process.hpp"

namespace quenwick_lib {

DevelopSlot& develop_slot() {
  static DevelopSlot slot;
  return slot;
}

void end_helper(std::optional<DevelopHelper>& helper) {
  if (!helper) return;
  platform::end_child(helper->pid);
  helper.reset();  // the pipes close with it
}

void develop_stop() {
  develop_slot().with([](std::optional<DevelopHelper>& helper) { end_helper(helper); });
}

}  // namespace quenwick_lib
