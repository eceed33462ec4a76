// The library's write-ahead log reaches the file on a thread of its own. A commit only appends
// the job's pages to the log (synchronous = NORMAL: a killed program loses nothing it
// committed; a power cut may take back the last commits, never damage the file, and the page
// indexes those jobs again when they are next saved). Copying the log into the file, and
// waiting for the disk to hold it, is the checkpointing thread's work: indexing a job answers
// without waiting for the disk, and the disk writes while the next job is worked out.
#pragma once

#include "library/sqlite.hpp"

namespace quenwick_lib::library {

// Past this many pages in the log, a writer waits for the checkpoint under way (before_write).
inline constexpr int kLogPagesBound = 4096;

// The connection's commits hand its log to the checkpointing thread.
void checkpoint_in_background(Connection& db);

// Called before a write transaction begins. A log starts again from its beginning only when a
// writer begins after all of it reached the file. Jobs indexed one after the other each begin
// while the checkpoint of the one before is still at work, so the log would keep every page
// ever written; past kLogPagesBound pages the writer waits for that checkpoint, and its
// transaction then starts the log again.
void before_write(Connection& db);

}  // namespace quenwick_lib::library
