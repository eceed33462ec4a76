/*
 * Each destination index picks a lane, whose thread starts at the first `add`, swaps the whole
 * queue out under the lock and renames without holding it. `finish` closes the lanes and joins
 * them, after which the results can be read.
 */
#include "renamer.hpp"

#include <system_error>

namespace quenwick_offload::engine {

// `started` and `thread` are touched without the lock, so `add` and `finish` must not run at the
// same time.
void Renamer::add(Rename& r) {
  Lane& lane = lanes_[r.d];
  if (!lane.started) {
    lane.started = true;
    try {
      lane.thread = std::thread([this, &lane] { work(lane); });
    } catch (const std::system_error&) {
    }
  }
  if (!lane.thread.joinable()) {  // no thread to spare: each is renamed as it comes
    rename(lane, r);
    return;
  }
  std::unique_lock guard(lane.lock);
  lane.queue.push_back(&r);
  // A busy thread looks at the queue again before it sleeps, so it needs no wake.
  const bool wake = lane.waiting;
  guard.unlock();
  if (wake) lane.wake.notify_one();
}

void Renamer::finish() {
  for (Lane& lane : lanes_) {
    if (!lane.thread.joinable()) continue;
    {
      std::lock_guard guard(lane.lock);
      lane.closing = true;
    }
    lane.wake.notify_one();
    lane.thread.join();
  }
}

void Renamer::work(Lane& lane) {
  std::vector<Rename*> taken;
  for (;;) {
    {
      std::unique_lock guard(lane.lock);
      lane.waiting = true;
      lane.wake.wait(guard, [&] { return lane.closing || !lane.queue.empty(); });
      lane.waiting = false;
      // Empty here means closing: what was queued before is renamed first.
      if (lane.queue.empty()) return;
      taken.swap(lane.queue);
    }
    for (Rename* r : taken) rename(lane, *r);
    taken.clear();
  }
}

void Renamer::rename(Lane& lane, Rename& r) {
  if (!lane.gone && present_ && !present_(r.d)) lane.gone = true;
  if (lane.gone) {
    r.drive_gone = true;
    r.result = std::unexpected(io::Error::make(io::ErrorKind::not_found, "the drive has gone"));
    (void)io_.remove_file(*r.part);
    return;
  }
  const std::string& from = r.part->native();
  const std::string& to = r.final_path;
  const auto slash = to.rfind('/');
  // For "/d/x/a.part" and "/d/x/a", `slash` is 4: the first 5 characters agree and no further
  // slash follows, so both lie in "/d/x".
  const bool one_folder = slash != std::string::npos && slash > 0 && from.size() > slash &&
                          from.compare(0, slash + 1, to, 0, slash + 1) == 0 &&
                          from.find('/', slash + 1) == std::string::npos;
  if (one_folder && (!lane.open || to.compare(0, slash, lane.folder) != 0)) {
    lane.folder.assign(to, 0, slash);
    auto opened = io_.open_folder(io::Path(lane.folder));
    lane.open = opened ? std::move(*opened) : nullptr;
  }
  if (one_folder && lane.open) {
    r.result = lane.open->rename_noreplace_unsynced(std::string_view(from).substr(slash + 1),
                                                    std::string_view(to).substr(slash + 1));  // (5)
  } else {
    r.result = io_.rename_noreplace_unsynced(*r.part, io::Path(r.final_path));  // (5)
  }
  if (!r.result) (void)io_.remove_file(*r.part);
}

}  // namespace quenwick_offload::engine
