#include "threads.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace quenwick_offload::testing {

namespace {

// The thread's state letter from /proc ('R' running, 'S' asleep, ...); nothing once it has ended.
char state_of(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name_end = text.rfind(')');  // the name may hold spaces and parentheses
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return '\0';
  return text[name_end + 2];
}

}  // namespace

pid_t thread_id() { return ::gettid(); }

void wait_until_asleep(pid_t thread) {
  for (char state; (state = state_of(thread)) != 'S' && state != '\0';) std::this_thread::yield();
}

}  // namespace quenwick_offload::testing
