#include "library/checkpoints.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace quenwick_lib::library {

namespace {

// Copies a file's log into it with a connection of its own (one that never creates the file:
// a library deleted meanwhile stays deleted). A failure is left alone: the log keeps every
// commit, and the next checkpoint, or SQLite when the last connection closes, moves it.
void checkpoint_file(const std::string& file) {
  auto db = Connection::open_existing(file);
  if (db) (void)db->checkpoint();
}

// The files whose logs are to be checkpointed, and the one thread that does it. The thread is
// never stopped and this state is never destroyed: a program that ends in the middle of a
// checkpoint leaves a log that SQLite reads back, as after a kill.
class Checkpointer {
 public:
  static Checkpointer& instance() {
    static Checkpointer* const checkpointer = new Checkpointer;
    return *checkpointer;
  }

  void committed(const char* file, int log_pages) {
    if (!file || !*file) return;  // a database of memory alone has no log
    {
      std::lock_guard lock(mu_);
      File& f = files_[file];
      f.log_pages = log_pages;
      f.wanted = true;
      if (started_) {
        wake_.notify_one();
        return;
      }
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
        return;
      } catch (const std::system_error&) {
        f.wanted = false;  // no thread: this commit's log is moved here, as SQLite would
      }
    }
    checkpoint_file(file);
  }

  void before_write(const std::string& file) {
    std::unique_lock lock(mu_);
    auto it = files_.find(file);
    if (it == files_.end() || it->second.log_pages <= kLogPagesBound) return;
    done_.wait(lock, [&] {
      auto f = files_.find(file);
      return f == files_.end() || (!f->second.wanted && !f->second.running);
    });
  }

 private:
  struct File {
    int log_pages = 0;     // after the last commit
    bool wanted = false;   // committed since its last checkpoint began
    bool running = false;  // being checkpointed now
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      auto it = files_.end();
      wake_.wait(lock, [&] {
        for (it = files_.begin(); it != files_.end() && !it->second.wanted; ++it) {
        }
        return it != files_.end();
      });
      const std::string file = it->first;
      it->second.wanted = false;
      it->second.running = true;
      lock.unlock();
      checkpoint_file(file);
      lock.lock();
      auto f = files_.find(file);
      f->second.running = false;
      if (!f->second.wanted) files_.erase(f);
      done_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, done_;
  std::map<std::string, File> files_;
  bool started_ = false;
};

void committed(const char* file, int log_pages) { Checkpointer::instance().committed(file, log_pages); }

}  // namespace

void checkpoint_in_background(Connection& db) { db.on_commit(committed); }

void before_write(Connection& db) { Checkpointer::instance().before_write(db.file_name()); }

}  // namespace quenwick_lib::library
