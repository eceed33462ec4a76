/*
 * Keeps the record of a run as one JSON object to a line, reads it back after a break, and holds
 * the lock that lets one run use it at a time. `append` writes records, `read_records` returns
 * those that are whole, and `replay` and `in_mhl` go through them in order to find where the run
 * stood. Both depend on that order, since a later record can replace or undo an earlier one.
 * `RunLock` also removes a journal it created if nothing was written to it.
 */
#include "quenwick_offload/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "quenwick_base/fd.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_json/json.hpp"
#include "quenwick_json/writer.hpp"

namespace quenwick_offload::journal {

using quenwick_json::Codec;

namespace {

// Lines are written strictly: a text that is not UTF-8 is refused rather than written changed.
std::string refused_text(const std::string& why) {
  return fmt::format("a journal record holds text that isn't valid UTF-8 ({})", why);
}

}  // namespace

// The line comes without its line feed.
std::expected<std::string, std::string> encode_line(const Record& record) {
  std::string line;
  quenwick_json::Writer writer(line, quenwick_json::Form::compact, quenwick_json::BadText::refuse);
  quenwick_json::put(writer, record);
  if (writer.refused()) return std::unexpected(refused_text(*writer.refused()));
  return line;
}

// Blank, malformed and unknown lines all give nothing, so one bad line costs that record and not
// the journal.
std::optional<Record> decode_line(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  auto doc = quenwick_json::parse(line);  // refuses duplicate keys and anything after the value
  if (!doc || !doc->is_object()) return std::nullopt;
  auto record = Codec<Record>::read(*doc);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// All records go out in a single call, and the refusal is checked before it: one bad text keeps
// the whole batch out of the file.
io::Status Journal::append(io::Io& io, std::span<const Record> records) const {
  if (records.empty()) return {};
  std::string buffer;
  quenwick_json::Writer writer(buffer, quenwick_json::Form::compact, quenwick_json::BadText::refuse);
  for (const auto& r : records) {
    quenwick_json::put(writer, r);
    buffer.push_back('\n');
  }
  if (writer.refused()) return std::unexpected(io::Error::make(io::ErrorKind::invalid_input, refused_text(*writer.refused())));
  return io.append_sync(path_, io::as_bytes(buffer), io::AppendMode::line_start);
}

std::vector<Record> read_records(io::Io& io, const io::Path& path) {
  std::string text;
  {
    auto bytes = io.read_small(path);  // dropped once it is text: the journal is held once
    if (!bytes) return {};
    text = quenwick_base::lossy_utf8(io::as_text(*bytes));
  }
  const std::size_t last_lf = text.rfind('\n');
  if (last_lf == std::string::npos) return {};
  std::vector<Record> out;
  // With "a\nb\nc" the last line feed is at 3, so the body is "a\nb" and "c" is dropped. Without a
  // line feed there is no finished record at all.
  std::string_view body(text.data(), last_lf);  // what follows the last line feed is a torn line
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto r = decode_line(line)) out.push_back(std::move(*r));
    // After the last line this is one past the body's size, which ends the loop.
    start = end + 1;
  }
  return out;
}

// The first `Start` is kept, while for the other kinds the latest record for a key counts.
// `CopyAgain` removes a file's verified state, and a `Verified` after it puts the state back.
State replay(std::span<const Record> records) {
  State s;
  for (const auto& record : records) {
    std::visit(
        [&](const auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, Start>) {
            if (!s.start) s.start = r;
          } else if constexpr (std::is_same_v<T, Verified>) {
            s.verified[{r.dest, r.rel}] = {r.hash, r.size};
          } else if constexpr (std::is_same_v<T, SourceVerified>) {
            s.source_verified[r.rel] = r.hash;
          } else if constexpr (std::is_same_v<T, DestStopped>) {
            s.stopped[r.dest] = r.reason;
          } else if constexpr (std::is_same_v<T, Mhl>) {
            s.mhl[r.dest] = r.file;
          } else if constexpr (std::is_same_v<T, CopyAgain>) {
            s.verified.erase({r.dest, r.rel});
          }
        },
        record);
  }
  return s;
}

// An `Mhl` record covers what was verified for its destination since the one before. Verified a,
// Mhl, Verified b for destination 1 gives only (1, a), as b still waits for a manifest.
std::set<std::pair<std::uint64_t, std::string>> in_mhl(std::span<const Record> records) {
  std::map<std::uint64_t, std::vector<std::string>> since_last;
  std::set<std::pair<std::uint64_t, std::string>> covered;
  for (const auto& record : records) {
    if (const auto* v = std::get_if<Verified>(&record)) {
      since_last[v->dest].push_back(v->rel);
    } else if (const auto* m = std::get_if<Mhl>(&record)) {
      for (auto& rel : since_last[m->dest]) covered.emplace(m->dest, std::move(rel));
      since_last[m->dest].clear();
    } else if (const auto* again = std::get_if<CopyAgain>(&record)) {
      // The file may be covered already or still waiting, so it is taken out of both; otherwise
      // the old copy would count as recorded.
      covered.erase({again->dest, again->rel});
      std::erase(since_last[again->dest], again->rel);
    }
  }
  return covered;
}

std::optional<RunLock> lock_run(const io::Path& journal) {
  // flock belongs to the open file, so a second open in this process is refused like another
  // process would be; the hold ends with the descriptor.
  bool created = false;
  // Opened without `O_CREAT` first, so that `created` tells whether this call made the file.
  // `O_EXCL` lets only one process make it, and the loser of that race opens the winner's file.
  int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(journal.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  // A journal that can't be opened gives a `RunLock` without a descriptor; the empty result is
  // kept for a failed `flock`.
  if (fd < 0) return RunLock(-1, {});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    quenwick_base::Fd closing(fd);
    return std::nullopt;
  }
  return RunLock(fd, created ? journal : io::Path());
}

void RunLock::forget_if_empty() {
  // Still held, so no other run can have written to it; only the file this hold opened is removed.
  struct stat held {}, named {};
  // Device and inode are compared because the name may by now belong to another file, which must
  // stay.
  if (fd_ && !created_.empty() && ::fstat(fd_.get(), &held) == 0 && held.st_size == 0 &&
      ::lstat(created_.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
    (void)::unlink(created_.c_str());
  }
  created_.clear();
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    // Has to come before `fd_` is replaced, since it needs the old descriptor and its lock.
    forget_if_empty();
    fd_ = std::move(other.fd_);
    created_ = std::move(other.created_);
    // A moved-from path may still hold its text, so it is cleared to keep `other` from removing
    // the file.
    other.created_.clear();
  }
  return *this;
}

// The body runs before the members are destroyed, so the lock is still held while the file is
// removed.
RunLock::~RunLock() { forget_if_empty(); }

}  // namespace quenwick_offload::journal
