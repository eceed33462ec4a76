// Threads seen from outside, for tests that must wait until a thread can go no further: a sender
// waiting for room in a full channel, a card reader held back by a slow writer. Waiting for that
// state itself, rather than for a while, holds on a machine however busy.
#pragma once

#include <sys/types.h>

namespace quenwick_offload::testing {

// The system's id of the calling thread.
pid_t thread_id();

// Waits until the thread sleeps (on a lock, a condition, a blocking call), or has ended. A thread
// that can go on doesn't sleep, so once it does it has gone as far as it can for now; it may also
// sleep a moment on a lock on the way, so a test asks this only once the thread has done all it
// may do.
void wait_until_asleep(pid_t thread);

}  // namespace quenwick_offload::testing
