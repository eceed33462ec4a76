/*
 * Checks paths, replaces files whole, keeps named settings files and converts small values: JSON
 * to text, dates to day numbers, bytes to percent escapes and repaired UTF-8. A settings read or
 * save first turns its name into a path through app_file, which checks the name and makes the
 * folder; a save then goes through write_atomic, and a read ends in the UTF-8 check. The file
 * functions report failure as text. Shared by the whole process are the save lock, the counter for
 * temporary names and the last number temp_dir gave out.
 */
#include "lib/helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/open_regular.hpp"
#include "platform/folders.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;
using platform::os_error;

Status abs_path(std::string_view p) {
  // A NUL ends the path at the system call while every check made on the text (the
  // extension above all) looks past it; no other control character belongs in a file name
  // the page could have been given. Line breaks are among them.
  const bool control = std::any_of(p.begin(), p.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (p.empty() || p.front() != '/' || control) return std::unexpected(fmt::format("Not a full file path: {}", p));
  return {};
}

namespace {

// One mutex serves every target, so saves of unrelated files also wait for each other.
std::mutex& saving() {
  static std::mutex m;
  return m;
}

std::atomic<std::uint64_t> temp_counter{0};

// Formats whatever errno holds at the call, so it must run before close or unlink can overwrite
// the value.
std::string errno_text() { return os_error(errno); }

// write may take fewer bytes than offered, so the rest is offered again: 10 bytes with 4 taken
// leave 6. Empty input succeeds without a system call.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A rename changes the folder's entries, not the file's data, so it needs a sync of its own to
// outlast a power cut.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: some file systems refuse to sync a folder
  ::close(fd);
}

}  // namespace

Status write_atomic(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  // A path ending in a slash has no file name and a bare "a.json" has no parent; both are refused
  // before anything is created.
  if (path.empty() || !path.has_filename() || parent.empty() || path == parent)
    return std::unexpected(std::string("Bad path"));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("Couldn't create {}: {}", parent.string(), os_error(ec.value())));

  // Only the temporary name uses this repaired text; the rename still targets the path's own
  // bytes.
  std::string name = lossy_utf8(path.filename().string());
  std::lock_guard lock(saving());

  // A unique name, created exclusively and never through a link someone planted there.
  fs::path temp = parent / fmt::format(".{}.tmp-{}-{}", name, ::getpid(), temp_counter.fetch_add(1));
  // O_EXCL fails on a name that already exists, so a leftover file is reported rather than
  // overwritten. The umask narrows 0666, which settles the mode of a file that is new.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fmt::format("Couldn't save {}: {}", path.string(), errno_text()));

  struct stat old {};
  // fchmod isn't subject to the umask, so an old 0664 carries over as it was; 07777 drops the
  // file-type bits.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

  // The data must be on disk before the rename, or a crash could leave the final name on a file
  // whose bytes were never stored.
  if (!write_all(fd, bytes) || ::fdatasync(fd) != 0) {
    std::string err = errno_text();
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("Couldn't save {}: {}", path.string(), err));
  }
  ::close(fd);

  // Only EACCES is retried: attempts 1 to 5 each sleep 40 ms, so a lasting refusal is reported by
  // the sixth after about 200 ms, with the save lock held all the while.
  for (int attempt = 1;; ++attempt) {
    if (::rename(temp.c_str(), path.c_str()) == 0) break;
    int err = errno;
    if (err == EACCES && attempt < 6) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      continue;
    }
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("Couldn't save {}: {}", path.string(), os_error(err)));
  }
  sync_folder(parent);
  return {};
}

namespace {

// With no slash and no leading dot, a name can't step out of the folder or be "..". Later dots
// pass, so "a..b" is accepted.
bool good_settings_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> app_file(std::string_view name) {
  // The name is checked first, so a bad one creates no folder.
  if (!good_settings_name(name)) return std::unexpected(std::string("Bad settings file name"));
  auto dir = platform::config_dir();
  if (!dir) return std::unexpected(std::string("The configuration folder isn't known: HOME is not set."));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return *dir / std::string(name);
}

std::expected<std::optional<std::string>, std::string> load_app_file(std::string_view name) {
  auto path = app_file(name);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  // An empty optional means no file, which callers can tell from an existing file with no bytes:
  // that one gives an empty string.
  if (::stat(path->c_str(), &st) != 0) return std::optional<std::string>{};
  auto opened = open_regular(path->string());
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->fd;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = errno_text();
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the whole text rather than per read, because the end of a 65536-byte read may split
  // a multi-byte character.
  if (!valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

// The caller must pass valid UTF-8: it isn't checked here, and load_app_file refuses a file that
// isn't.
Status save_app_file(std::string_view name, std::string_view contents) {
  auto path = app_file(name);
  if (!path) return std::unexpected(path.error());
  return write_atomic(*path, contents);
}

std::string vstr(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return quenwick_json::compact(v);
}

// Empty texts are dropped only inside an array; a lone "" gives a list with one empty text.
std::vector<std::string> vlist(const Json& v) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (v.is_array()) {
    for (const auto& e : v) {
      auto s = vstr(e);
      if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
  }
  out.push_back(vstr(v));
  return out;
}

std::string now_iso() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::to_string(secs < 0 ? 0 : secs);
}

namespace {

std::optional<std::int64_t> date_part(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // 18 digits stay below 10^18, which fits in 64 bits, so the sum below can't overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// C++ division rounds towards zero; this rounds down, so -1 by 400 gives -1, as January of year 0
// needs in date_days.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<std::int64_t> date_days(std::string_view text) {
  std::string_view parts[3];
  std::size_t n = 0;
  std::size_t start = 0;
  while (n < 3) {
    std::size_t dash = text.find('-', start);
    parts[n++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (n < 3) return std::nullopt;
  auto y = date_part(parts[0]), m = date_part(parts[1]), d = date_part(parts[2]);
  if (!y || !m || !d) return std::nullopt;
  if (*y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  // Years are counted from March, which puts the leap day last. 2024-02-29 becomes year 2023: era
  // 5, year 23 of that era.
  std::int64_t year = *y - (*m <= 2 ? 1 : 0);
  std::int64_t era = floor_div(year, 400);
  std::int64_t yoe = year - 400 * era;
  // Days since 1 March. For 29 February this is 337 + 29 - 1 = 365, the last day of a shifted leap
  // year.
  std::int64_t doy = (153 * (*m < 3 ? *m + 9 : *m - 3) + 2) / 5 + *d - 1;
  std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  // 2000-03-01 has era 5 and doe 0, so 730485 - 719468 = 11017.
  return 146097 * era + doe - 719468;
}

fs::path temp_dir(std::string_view tag) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  static std::atomic<std::int64_t> last{0};
  // Two calls never share a name, even within one tick of a coarse clock.
  std::int64_t prev = last.load();
  std::int64_t mine = ns < 0 ? 0 : ns;
  while (true) {
    // When the clock hasn't passed the last number, one more is taken: last 500 and clock 500 give
    // 501. A failed exchange reloads prev, so next is worked out afresh.
    std::int64_t next = mine > prev ? mine : prev + 1;
    if (last.compare_exchange_weak(prev, next)) {
      mine = next;
      break;
    }
  }
  return fs::temp_directory_path() / fmt::format("quenwick-{}-{}-{}", tag, ::getpid(), mine);
}

std::string uri_component(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are read as unsigned so that c >> 4 stays within 0 to 15, a valid index into hex.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the "%", so "%4" at the end stays. Output isn't decoded again:
    // "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at `s` (0 when invalid).
std::size_t utf8_len(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The view must not be empty; both callers test that first.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else return 0;
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // The loop checks only the shape. This refuses overlong forms, surrogates and values past
  // U+10FFFF: E0 80 80 builds 0, which is below 0x800.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

// How many bytes of an invalid sequence at `s` form one maximal subpart (at least 1): the
// lead byte and the continuation bytes that could still have completed it.
std::size_t invalid_prefix(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t want;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // The narrowed second-byte ranges match the limits in utf8_len. In ED A0 80 the A0 lies above
  // 9F, so ED counts alone.
  if (c >= 0xC2 && c <= 0xDF) want = 2;
  else if (c == 0xE0) want = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) want = 3;
  else if (c == 0xED) want = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) want = 3;
  else if (c == 0xF0) want = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) want = 4;
  else if (c == 0xF4) want = 4, hi = 0x8F;
  else return 1;
  std::size_t n = 1;
  while (n < want && n < s.size()) {
    unsigned char x = b(n);
    bool ok = n == 1 ? (x >= lo && x <= hi) : (x & 0xC0) == 0x80;
    if (!ok) break;
    ++n;
  }
  return n;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = utf8_len(bytes);
    if (!n) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // Each round removes at least one byte, so the loop ends. One stray byte becomes three, so the
    // output may outgrow the reserve.
    std::size_t n = utf8_len(bytes);
    if (n) {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    } else {
      // One replacement character per maximal invalid subpart, as Unicode recommends: a
      // truncated sequence counts once, a stray byte once.
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(invalid_prefix(bytes));
    }
  }
  return out;
}

}  // namespace quenwick_lib
