// The renames that give a batch's verified copies their own names: one thread per destination
// takes its copies in the order they were decided, while the decisions go on, so that the
// destinations rename side by side and each rename goes on beside the decisions after it.
//
// A rename never replaces a file (5); a copy that can't take its name is deleted, so no copy that
// wasn't verified is ever left under its own name (6).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quenwick_offload/io.hpp"

namespace quenwick_offload::engine {

// A verified copy waiting for its own name.
struct Rename {
  std::size_t job = 0;
  std::size_t d = 0;
  const io::Path* part = nullptr;
  std::string final_path;  // as text
  std::size_t slot = 0;  // where its record stands among the batch's decided records
  io::Status result;
  bool drive_gone = false;  // the destination's drive had gone before the rename: none was made
};

// The renames of a batch, one thread per destination taking its copies in the order they were
// decided, while the decisions go on: the destinations side by side, and each rename beside the
// decisions after it. A copy that can't take its name is deleted. A folder's copies come
// together: it is opened once for their renames, which then name only the two entries in it.
//
// The renames may go on while the next batch is copied, so the drive is asked for (`present`)
// before each rename: once a destination's drive has gone, no copy takes its name there (7).
class Renamer {
 public:
  using Present = std::function<bool(std::size_t d)>;
  Renamer(io::Io& io, std::size_t dests, Present present = {})
      : io_(io), present_(std::move(present)), lanes_(dests) {}
  ~Renamer() { finish(); }
  Renamer(const Renamer&) = delete;
  Renamer& operator=(const Renamer&) = delete;

  // The rename stays where it is until `finish` has returned.
  void add(Rename& r);

  // Every rename added is made when it returns.
  void finish();

 private:
  struct Lane {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Rename*> queue;  // under `lock`
    bool waiting = false;        // under `lock`
    bool closing = false;        // under `lock`
    bool started = false;  // its thread was asked for
    std::thread thread;
    std::string folder;  // the text of the folder open in `open`
    std::unique_ptr<io::Folder> open;
    bool gone = false;  // its drive was found gone: nothing more is renamed there
  };

  void work(Lane& lane);
  void rename(Lane& lane, Rename& r);

  io::Io& io_;
  Present present_;
  std::vector<Lane> lanes_;
};

}  // namespace quenwick_offload::engine
