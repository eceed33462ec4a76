#include "lib/exiftool_pool.hpp"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <random>
#include <regex>
#include <utility>

#include <fmt/format.h>

#include "lib/fnv1a.hpp"
#include "lib/paths.hpp"
#include "platform/drives.hpp"
#include "quenwick_base/ascii.hpp"

extern char** environ;

namespace quenwick_lib {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStatusPrefix = "@@quenwick-status@@";
constexpr std::string_view kEndPrefix = "@@quenwick-end@@";
constexpr std::string_view kCommandEnd = "-execute";

// The option's name as ExifTool reads it: without its dash (or the Unicode minus ExifTool also
// takes), in small letters; empty for an argument that is no option.
std::string option_name(std::string_view arg) {
  if (arg.starts_with("\xE2\x88\x92")) arg.remove_prefix(3);
  else if (arg.starts_with('-')) arg.remove_prefix(1);
  else return {};
  return quenwick_base::ascii_lower(arg);
}

// Options that read the next argument as their value (ExifTool's documentation of its options).
bool takes_value(std::string_view name) {
  static const std::regex options(
      "@|api|c|coordformat|config|csvdelim|d|dateformat|echo[0-9]?|efile[0-9]?!?|-?ext(ension)?\\+?|fileorder[0-9]?|"
      "geotag|globaltimeshift|i|ignore|if[0-9]?|lang|listitem|o|out|p|printformat|password|require|sep|separator|"
      "srcfile|stay_open|use|userparam|w[+!]*|textout[+!]*|tagout[+!]*|wext|wm|writemode|x|exclude|"
      "(add|all)?tagsfromfile|charset");
  return std::regex_match(name.begin(), name.end(), options);
}

std::string random_id() {
  thread_local std::random_device device;
  const std::uint64_t n = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return fmt::format("{}", n | 1);  // never 0, so never an empty-looking number
}

// One request as it goes down the process's standard input: the caller's commands, each ended
// by "-execute<inner>" after an echo of its exit status, then a command of our own that prints
// the end marker on standard error and "{ready<last>}" on standard output.
struct Framed {
  std::string text;
  std::string inner, last;  // the request's two numbers
  std::size_t commands = 0;

  std::string status_tag() const { return fmt::format("{}{}:", kStatusPrefix, inner); }
  std::string inner_ready() const { return fmt::format("{{ready{}}}\n", inner); }
  std::string last_ready() const { return fmt::format("{{ready{}}}\n", last); }
  std::string end_marker() const { return fmt::format("{}{}\n", kEndPrefix, last); }
};

Framed frame(const std::vector<std::string>& args) {
  Framed f;
  f.inner = random_id();
  do f.last = random_id();
  while (f.last == f.inner);
  auto line = [&](std::string_view text) {
    f.text += text;
    f.text += '\n';
  };
  auto end_command = [&] {
    line("-echo3");
    line(f.status_tag() + "${status}");
    line(std::string(kCommandEnd) + f.inner);
    ++f.commands;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kCommandEnd) {
      end_command();
      continue;
    }
    line(args_file_line(args[i], i == 0).value_or(args[i]));  // the caller checked that each one is carried
  }
  if (args.empty() || args.back() != kCommandEnd) end_command();  // the last command runs at the end, as at a file's end
  line("-echo4");
  line(f.end_marker().substr(0, f.end_marker().size() - 1));
  line(std::string(kCommandEnd) + f.last);
  return f;
}

// Standard output without the status echoes and the inner ready lines, and the statuses read.
std::string unframe_output(std::string_view text, const Framed& f, std::vector<int>& statuses) {
  const std::string tag = f.status_tag(), ready = f.inner_ready();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (;;) {
    const std::size_t at_tag = text.find(tag, i), at_ready = text.find(ready, i);
    const std::size_t at = std::min(at_tag, at_ready);
    if (at == std::string_view::npos) {
      out += text.substr(i);
      return out;
    }
    out += text.substr(i, at - i);
    if (at == at_ready) {
      i = at + ready.size();
      continue;
    }
    std::size_t j = at + tag.size();
    int status = 0;
    bool digits = false;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      status = std::min(status * 10 + (text[j] - '0'), 255);
      digits = true;
      ++j;
    }
    if (j < text.size() && text[j] == '\n') ++j;
    statuses.push_back(digits ? status : 1);
    i = j;
  }
}

// The exit status a fresh run of the same commands ends with: that of the last command that
// failed, else 0. A command that printed no status was cut short (ExifTool skips the rest of a
// command it can't parse), so it failed.
int exit_status_of(const std::vector<int>& statuses, std::size_t commands) {
  for (auto it = statuses.rbegin(); it != statuses.rend(); ++it)
    if (*it != 0) return *it;
  return statuses.size() < commands ? 1 : 0;
}

// What a process is told apart by: the ExifTool it runs (its files as they are on disk now) and
// the environment it was started in.
std::string tool_key(const ExifToolCommand& tool) {
  std::string key = tool.program.string();
  for (const auto& l : tool.lead) key += '\0' + l;
  auto stamp = [&](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      key += fmt::format("\x1f{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  stamp(tool.program.string());
  if (!tool.lead.empty()) stamp(tool.lead.front());
  std::string env;
  for (char** e = environ; e && *e; ++e) {
    env += *e;
    env += '\0';
  }
  key += fmt::format("\x1f{:016x}", fnv1a64(env));
  return key;
}

// Nothing to read and nothing closed: the process said nothing since its last answer.
bool quiet(const platform::KeptChild& child) {
  pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
  return ::poll(fds, 2, 0) == 0;
}

}  // namespace

bool warm_suits(const std::vector<std::string>& args) {
  if (args.empty()) return false;  // a fresh ExifTool given nothing prints its help
  static const std::regex execute("(-|\xE2\x88\x92)execute[0-9]*", std::regex::icase);
  static const std::regex reads_input("(csv|j|json)\\+?=-");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-") return false;
    if (a == kCommandEnd) {
      if (i > 0 && takes_value(option_name(args[i - 1]))) return false;
      continue;
    }
    if (std::regex_match(a, execute)) return false;
    const std::string name = option_name(a);
    if (name == "stay_open" || name == "@" || name == "use" || name == "require" || name == "config" ||
        name == "common_args" || name == "k" || name == "pause" || std::regex_match(name, reads_input))
      return false;
    const std::string lower = quenwick_base::ascii_lower(a);
    if (lower.find("mwg") != std::string::npos || lower.find("$ok") != std::string::npos) return false;
  }
  return true;
}

struct EtPool::Warm {
  platform::KeptChild child;
  std::string key;
  std::uint64_t generation = 0;
  Clock::time_point idle_since;
};

struct EtPool::Start {
  std::string key;
  ExifToolCommand tool;
  std::promise<quenwick_base::SystemResult<std::unique_ptr<Warm>>> made;
};

EtPool& EtPool::shared() {
  // Never destroyed: a thread still running at the exit finds it there. The exit ends its
  // processes all the same.
  static EtPool* pool = [] {
    auto* p = new EtPool(platform::exiftool_processes(platform::DriveKind::solid, std::thread::hardware_concurrency()));
    std::atexit([] { EtPool::shared().shutdown(); });
    return p;
  }();
  return *pool;
}

EtPool::EtPool(unsigned max_processes) : max_(std::max(1u, max_processes)) {}

EtPool::~EtPool() { shutdown(); }

std::optional<quenwick_base::SystemResult<platform::ProcessResult>> EtPool::run(const ExifToolCommand& tool,
                                                                                 const std::vector<std::string>& args,
                                                                                 std::chrono::milliseconds limit) {
  if (!warm_suits(args)) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  auto taken = take(tool_key(tool), tool);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return std::nullopt;
  std::unique_ptr<Warm> warm = std::move(*taken);

  const Framed f = frame(args);
  const std::string last_ready = f.last_ready(), end_marker = f.end_marker();
  std::string out, err;
  std::size_t out_at = std::string::npos, err_at = std::string::npos;
  std::size_t out_seen = 0, err_seen = 0;
  // Each output is searched once, from just before what the last read added.
  auto find_from = [](const std::string& text, const std::string& marker, std::size_t& seen, std::size_t& at) {
    if (at != std::string::npos) return;
    at = text.find(marker, seen >= marker.size() ? seen - marker.size() + 1 : 0);
    seen = text.size();
  };
  const auto how = platform::exchange(warm->child, f.text, out, err, deadline, [&] {
    find_from(out, last_ready, out_seen, out_at);
    find_from(err, end_marker, err_seen, err_at);
    return out_at != std::string::npos && err_at != std::string::npos;
  });

  platform::ProcessResult r;
  std::vector<int> statuses;
  if (how == platform::Exchanged::done) {
    r.out = unframe_output(std::string_view(out).substr(0, out_at), f, statuses);
    r.err = err.substr(0, err_at);
    r.exit_status = exit_status_of(statuses, f.commands);
    // Anything after the markers is no answer to this request: the process is not used again.
    const bool exact = out.size() == out_at + last_ready.size() && err.size() == err_at + end_marker.size();
    give_back(std::move(warm), exact);
    return r;
  }
  r.out = unframe_output(std::string_view(out).substr(0, out_at), f, statuses);
  r.err = err.substr(0, err_at);
  if (how == platform::Exchanged::timed_out) {
    r.timed_out = true;
    give_back(std::move(warm), false);
    return r;
  }
  // It ended before it answered, as a fresh ExifTool that broke off: how it ended is the answer.
  const pid_t pid = std::exchange(warm->child.pid, -1);
  const platform::ChildEnd end = platform::wait_child(pid, deadline);
  {
    std::lock_guard lock(mu_);
    busy_.erase(std::remove(busy_.begin(), busy_.end(), pid), busy_.end());
  }
  r.exit_status = end.signal ? -1 : std::max(end.exit_status, 1);
  r.signal = end.signal;
  return r;
}

quenwick_base::SystemResult<std::unique_ptr<EtPool::Warm>> EtPool::take(const std::string& key, const ExifToolCommand& tool) {
  for (;;) {
    std::unique_ptr<Warm> found, evicted;
    {
      std::lock_guard lock(mu_);
      if (!enabled_ || stopping_) return nullptr;
      for (std::size_t i = idle_.size(); i-- > 0;)
        if (idle_[i]->key == key) {
          found = std::move(idle_[i]);
          idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      if (!found && idle_.size() + busy_.size() + starting_ >= max_) {
        if (idle_.empty()) return nullptr;
        evicted = std::move(idle_.front());  // the longest idle, of another ExifTool or environment
        idle_.erase(idle_.begin());
        busy_.push_back(evicted->child.pid);
      }
      if (found) busy_.push_back(found->child.pid);
      else ++starting_;
    }
    if (evicted) retire(std::move(evicted));
    if (!found) return start(key, tool);
    if (quiet(found->child)) return found;
    give_back(std::move(found), false);  // it spoke or ended while idle: never trusted again
  }
}

void EtPool::give_back(std::unique_ptr<Warm> warm, bool reusable) {
  {
    std::lock_guard lock(mu_);
    if (reusable && enabled_ && !stopping_ && warm->generation == generation_ && idle_.size() < max_) {
      busy_.erase(std::remove(busy_.begin(), busy_.end(), warm->child.pid), busy_.end());
      warm->idle_since = Clock::now();
      idle_.push_back(std::move(warm));
      wake_.notify_all();
      return;
    }
  }
  retire(std::move(warm));
}

void EtPool::retire(std::unique_ptr<Warm> warm) {
  platform::end_child(warm->child.pid);
  std::lock_guard lock(mu_);
  busy_.erase(std::remove(busy_.begin(), busy_.end(), warm->child.pid), busy_.end());
}

std::vector<std::unique_ptr<EtPool::Warm>> EtPool::take_idle(bool expired_only) {
  std::vector<std::unique_ptr<Warm>> out;
  const auto now = Clock::now();
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (!expired_only || (*it)->idle_since + idle_time_ <= now) {
      busy_.push_back((*it)->child.pid);  // listed until it is reaped
      out.push_back(std::move(*it));
      it = idle_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

quenwick_base::SystemResult<std::unique_ptr<EtPool::Warm>> EtPool::start(const std::string& key, const ExifToolCommand& tool) {
  auto job = std::make_shared<Start>();
  job->key = key;
  job->tool = tool;
  auto made = job->made.get_future();
  {
    std::lock_guard lock(mu_);
    if (stopping_) {  // a shutdown began since `take`
      --starting_;
      return nullptr;
    }
    if (!keeper_.joinable()) keeper_ = std::thread([this] { keep(); });
    starts_.push_back(job);
  }
  wake_.notify_all();
  auto r = made.get();
  std::lock_guard lock(mu_);
  --starting_;
  if (r) {
    (*r)->generation = generation_;
    busy_.push_back((*r)->child.pid);
  }
  return r;
}

void EtPool::keep() {
  // Every process is started here: the kernel ends them when this thread ends.
  auto start_one = [](const Start& s) -> quenwick_base::SystemResult<std::unique_ptr<Warm>> {
    // Its working folder is private and removed once it runs there: a relative path it is given
    // names nothing, and it finds no configuration file planted where it runs.
    auto dir = PrivateDir::make("et");
    if (!dir) return std::unexpected(quenwick_base::SystemError{EIO, dir.error()});
    std::vector<std::string> args = s.tool.lead;
    args.insert(args.end(), {"-stay_open", "True", "-@", "-"});
    auto child = platform::start_kept_child(s.tool.program, args, dir->path());
    if (!child) return std::unexpected(child.error());
    auto warm = std::make_unique<Warm>();
    warm->child = std::move(*child);
    warm->key = s.key;
    return warm;
  };
  std::unique_lock lock(mu_);
  for (;;) {
    if (!starts_.empty()) {
      auto job = starts_.front();
      starts_.pop_front();
      lock.unlock();
      job->made.set_value(start_one(*job));
      lock.lock();
      continue;
    }
    if (stopping_) return;
    if (auto expired = take_idle(true); !expired.empty()) {
      lock.unlock();
      for (auto& w : expired) retire(std::move(w));
      lock.lock();
      continue;
    }
    if (idle_.empty()) {
      wake_.wait(lock);
    } else {
      auto next = idle_.front()->idle_since;
      for (const auto& w : idle_) next = std::min(next, w->idle_since);
      wake_.wait_until(lock, next + idle_time_);
    }
  }
}

void EtPool::shutdown() {
  std::vector<std::unique_ptr<Warm>> ending;
  std::thread keeper;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    ++generation_;
    ending = take_idle(false);
    keeper = std::move(keeper_);
  }
  wake_.notify_all();
  for (auto& w : ending) retire(std::move(w));
  // Busy processes die with the keeper; their requests reap them and fail as a killed ExifTool's.
  if (keeper.joinable()) keeper.join();
  std::lock_guard lock(mu_);
  stopping_ = false;
}

void EtPool::set_enabled(bool on) {
  std::vector<std::unique_ptr<Warm>> ending;
  {
    std::lock_guard lock(mu_);
    enabled_ = on;
    if (!on) ending = take_idle(false);
  }
  for (auto& w : ending) retire(std::move(w));
}

void EtPool::set_idle_time(std::chrono::milliseconds idle) {
  {
    std::lock_guard lock(mu_);
    idle_time_ = idle;
  }
  wake_.notify_all();
}

std::vector<pid_t> EtPool::processes() const {
  std::lock_guard lock(mu_);
  std::vector<pid_t> pids = busy_;
  for (const auto& w : idle_) pids.push_back(w->child.pid);
  return pids;
}

std::size_t EtPool::busy() const {
  std::lock_guard lock(mu_);
  return busy_.size();
}

}  // namespace quenwick_lib
