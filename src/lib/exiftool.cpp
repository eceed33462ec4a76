/*
 * Runs ExifTool over a list of arguments and turns what it printed into a `RunResult`. `run` is
 * the one path for both public runners: it refuses bad arguments and paths first, then locates the
 * program, then has `execute` hand the work to the warm pool or to a fresh process reading an
 * arguments file. The output is made valid UTF-8, its minor warnings are folded, and success and
 * the number of written files are read from the text. The remaining functions are text helpers
 * that callers can also use before or after a run.
 */
#include "lib/exiftool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <regex>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/exiftool_pool.hpp"
#include "lib/paths.hpp"
#include "lib/feature_commands.hpp"
#include "lib/utf8.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/files.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;
using platform::os_error;

namespace {

// Perl's \s as ExifTool's argument-file reader sees bytes, plus the two Latin-1 spaces that
// Unicode rules would add: ExifTool strips these from the start of a plain line.
bool leading_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0xA0;
}

// Bytes from 0x80 up count as part of a name, so a name with non-ASCII letters is still examined
// as a possible assignment. The parameter is unsigned because a plain `char` may be negative
// there.
bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c >= 0x80;
}

// ExifTool rewrites a plain line that looks like a tag assignment: white space before "=",
// "+=", "-=" or "<=" is removed, and so is one space after it ("-Title= x" becomes
// "-Title=x"). True when that rewrite would change `arg`. Errs on the side of true.
bool assignment_rewritten(std::string_view arg) {
  // Looks at what lies between the name and the first "=". "-Title = x" leaves one blank there, so
  // it is true; "-Title+= x" leaves only "+", but a space follows the "=", so it is true too;
  // "-Title=x" leaves nothing and is false.
  if (arg.size() < 2 || arg[0] != '-') return false;
  auto eq = arg.find('=');
  if (eq == std::string_view::npos) return false;
  std::size_t i = 1;
  while (i < eq && name_char(static_cast<unsigned char>(arg[i]))) ++i;
  if (i == 1) return false;
  std::string_view rest = arg.substr(i, eq - i);
  std::size_t j = 0;
  // A "#" may directly follow the tag name, as in "-Orientation#=6", and is no blank.
  if (j < rest.size() && rest[j] == '#') ++j;
  std::size_t blanks = j;
  while (j < rest.size() && leading_blank(static_cast<unsigned char>(rest[j]))) ++j;
  // Until here `blanks` held the index where the white space began; from here on it is the number
  // of blanks.
  blanks = j - blanks;
  if (j < rest.size() && (rest[j] == '-' || rest[j] == '+' || rest[j] == '<')) ++j;
  // Anything left over means that this isn't an assignment: "-Title and more=x" stops at the "a"
  // and is carried as it stands.
  if (j != rest.size()) return false;
  return blanks > 0 || (eq + 1 < arg.size() && arg[eq + 1] == ' ');
}

const std::string_view kUpdatedPhrases[] = {"image files updated", "image files created", "image files restored",
                                            "original files deleted"};

// Takes digits with at most one leading "+". Empty text, any other character and a value above
// 4294967295 give nothing rather than a partial number.
std::optional<std::uint32_t> read_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so `n` is below 2^32 before each multiplication and the 64-bit sum
    // can't overflow.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// The private folder of one run and its arguments file; both removed on destruction.
class ArgsFile {
 public:
  // Creates the folder (mode 0700) and in it, exclusively, the file (mode 0600).
  Status write(std::string_view contents) {
    auto made = PrivateDir::make("et");
    if (!made) return std::unexpected(made.error());
    // The folder is handed to the member before the file is made, so it is removed with this
    // object even when a later step fails.
    dir_.emplace(std::move(*made));
    // The process id and the time make up the file's name. A clock set before 1970 gives a
    // negative count, which is replaced by 0.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path file = dir_->path() / fmt::format("quenwick-{}-{}.args", ::getpid(), ns > 0 ? ns : 0);
    auto fd = quenwick_base::create_new(file, 0600);
    if (!fd) return std::unexpected(fd.error().text);
    file_ = file;
    if (auto w = quenwick_base::write_all(fd->get(), contents); !w) return std::unexpected(w.error().text);
    // Closed by hand because some file systems report a failed write only on closing; ExifTool
    // must not be started on a file that was cut short.
    if (auto c = fd->close(); !c) return std::unexpected(c.error().text);
    return {};
  }

  // Valid only after `write` has made the folder, since the optional is empty until then.
  const fs::path& dir() const { return dir_->path(); }
  const fs::path& file() const { return file_; }

 private:
  std::optional<PrivateDir> dir_;
  fs::path file_;
};

// The time limit of a run: from the paths among the arguments, each refused or counted.
std::expected<std::chrono::milliseconds, std::string> checked_paths(const std::vector<std::string>& args) {
  std::size_t files = 0, folders = 0;
  for (const auto& a : args) {
    // Arguments that don't begin with "/" are neither checked nor counted. A path where nothing is
    // counts as a file.
    if (!a.starts_with('/')) continue;
    if (auto refusal = et_file_refusal(a)) return std::unexpected(*refusal);
    struct stat st {};
    if (::stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ++folders;
    else ++files;
  }
  return et_time_limit(files, folders);
}

// Rounds down to whole minutes, or to whole seconds below one minute, but never to zero: 150 s
// reads "2 minutes", 45 s "45 seconds" and 500 ms "1 second".
std::string minutes_text(std::chrono::milliseconds limit) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes >= 1) return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  auto seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

// The refusal of an argument list that ExifTool can't be given at all: a line break first,
// then an empty argument.
std::optional<std::string> line_refusal(const std::vector<std::string>& args) {
  // A line break would split one argument into two, because each line of the arguments file is one
  // argument. Two separate passes let a line break win even when an empty argument stands before
  // it.
  for (const auto& a : args)
    if (a.find_first_of("\r\n") != std::string::npos) return "An argument contained a line break.";
  for (const auto& a : args)
    if (a.empty()) return "An argument was empty.";
  return std::nullopt;
}

// The arguments file's content, or the text that refuses an argument it can't carry.
std::expected<std::string, std::string> args_file_text(const std::vector<std::string>& args) {
  std::string contents;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto line = args_file_line(args[i], i == 0);
    if (!line) return std::unexpected(line.error());
    contents += *line;
    contents += '\n';
  }
  if (args.empty()) contents = "\n";
  return contents;
}

// ExifTool run over the arguments: in a warm process when the pool takes them, else in a fresh
// one given them in an arguments file.
std::expected<platform::ProcessResult, std::string> execute(const ExifToolCommand& tool, const std::vector<std::string>& args,
                                                            const std::string& contents, std::chrono::milliseconds limit) {
  // The outer optional is empty when the pool doesn't take the run, and only then is a fresh
  // process used. A warm process that couldn't be started is an error of the run and isn't tried
  // again here.
  if (auto warm = EtPool::shared().run(tool, args, limit)) {
    if (!*warm) return std::unexpected(fmt::format("Couldn't start ExifTool: {}", warm->error().text));
    return std::move(**warm);
  }
  // Must live until `run_process` has returned, because its destructor removes the file that
  // ExifTool reads and the folder it runs in.
  ArgsFile file;
  if (auto w = file.write(contents); !w) return std::unexpected(w.error());
  platform::ProcessRequest request;
  request.program = tool.program;
  // The lead comes first: with a shipped copy the program is Perl, and the script's path has to
  // stand before "-@".
  request.args = tool.lead;
  request.args.push_back("-@");
  request.args.push_back(file.file().string());
  request.working_dir = file.dir();
  request.time_limit = limit;
  auto ran = platform::run_process(request);
  if (!ran) return std::unexpected(fmt::format("Couldn't start ExifTool: {}", ran.error().text));
  return std::move(*ran);
}

std::expected<RunResult, std::string> run(const std::function<std::expected<ExifToolCommand, std::string>()>& locate,
                                          const std::vector<std::string>& args, std::optional<std::chrono::milliseconds> limit) {
  if (auto refusal = line_refusal(args)) return std::unexpected(*refusal);
  // The paths are checked even when the caller brings a time limit; only the computed limit is
  // then dropped.
  auto paths_limit = checked_paths(args);
  if (!paths_limit) return std::unexpected(paths_limit.error());
  if (!limit) limit = *paths_limit;
  // Built even if a warm process ends up taking the run, so that an argument is refused or
  // accepted alike on both roads.
  auto contents = args_file_text(args);
  if (!contents) return std::unexpected(contents.error());
  // Called only once the arguments have passed, so a bad argument gets its own refusal even where
  // no ExifTool is installed.
  auto tool = locate();
  if (!tool) return std::unexpected(tool.error());

  auto ran = execute(*tool, args, *contents, *limit);
  if (!ran) return std::unexpected(ran.error());
  // Tested before the output is used: what a stopped run had printed is dropped, not returned as a
  // result.
  if (ran->timed_out)
    return std::unexpected(fmt::format(
        "ExifTool hadn't finished after {} and was stopped. Is a card or drive of these files no longer answering?",
        minutes_text(*limit)));

  RunResult r;
  r.stdout_ = lossy_utf8(ran->out);
  r.stderr_ = fold_minor_warnings(lossy_utf8(ran->err));
  // An exit status of 0 isn't enough, since ExifTool can write some tags, refuse others and still
  // exit with 0.
  r.ok = ran->exit_status == 0 && ran->signal == 0 && !refused(r.stderr_);
  r.updated = count_updated(r.stdout_);
  r.signal = ran->signal;
  return r;
}

}  // namespace

const ExifToolPlaces& exiftool_places() {
  static const ExifToolPlaces places{
      {"/usr/bin/perl", "/usr/local/bin/perl"},
      {"/usr/local/bin/exiftool", "/usr/bin/exiftool"},
  };
  return places;
}

std::expected<ExifToolCommand, std::string> find_exiftool(const std::optional<fs::path>& resources,
                                                          const ExifToolPlaces& places) {
  // With an error code passed in, a failed lookup counts as "not there" and doesn't throw.
  std::error_code ec;
  if (resources) {
    fs::path script = *resources / "exiftool" / "exiftool";
    if (fs::exists(script, ec)) {
      // When the shipped script exists but none of the Perls does, the search goes on to the
      // installed ExifTools.
      for (const auto& perl : places.perls)
        if (fs::exists(perl, ec)) return ExifToolCommand{perl, {script.string()}};
    }
  }
  for (const auto& p : places.installed)
    if (fs::exists(p, ec)) return ExifToolCommand{p, {}};
  return std::unexpected(std::string(kExifToolMissing));
}

std::expected<ExifToolCommand, std::string> find_exiftool() {
  return find_exiftool(platform::resources_dir(), exiftool_places());
}

// Searches again on each call, so an ExifTool installed in one of the usual places while the
// program runs is found by the next run.
std::expected<RunResult, std::string> run_et(const std::vector<std::string>& args) {
  return run([] { return find_exiftool(); }, args, std::nullopt);
}

std::expected<RunResult, std::string> run_et_with(const ExifToolCommand& tool, const std::vector<std::string>& args,
                                                  std::optional<std::chrono::milliseconds> limit) {
  return run([&] { return std::expected<ExifToolCommand, std::string>(tool); }, args, limit);
}

std::chrono::milliseconds et_time_limit(std::size_t files, std::size_t folders) {
  using namespace std::chrono_literals;
  // Three files and no folder give 3.5 minutes; one file and one folder give 32.5.
  return std::chrono::duration_cast<std::chrono::milliseconds>(2min + 30s * files + 30min * folders);
}

std::optional<std::string> et_file_refusal(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  // `stat` follows links and `lstat` doesn't, so a link whose target is missing fails the first
  // and passes the second. `errno` is tested before `lstat` can change it.
  if (::stat(p.c_str(), &st) != 0) {
    // A link to nothing: ExifTool would make the file it names, wherever that is, when it
    // writes a sidecar there.
    if (errno == ENOENT && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fmt::format("{} is a link to a file that isn't there; Quenwick doesn't have ExifTool write through it.", path);
    // Other failed lookups, such as a missing file or a folder that may not be searched, are left
    // for ExifTool to report.
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
  return fmt::format("{} is a pipe, a socket or a device, not a file; Quenwick doesn't hand it to ExifTool.", path);
}

std::expected<std::string, std::string> args_file_line(std::string_view arg, bool first) {
  bool plain_changes = arg.empty() || arg.front() == '#' || leading_blank(static_cast<unsigned char>(arg.front())) ||
                       (first && arg.starts_with("\xEF\xBB\xBF")) || assignment_rewritten(arg);
  if (!plain_changes) return std::string(arg);
  // ExifTool's C-string lines keep white space and "#", and undo "\\" and "\""; but they
  // turn "$" and "@" into "\$" and "\@", so those can't be carried.
  if (arg.find_first_of("$@") != std::string_view::npos)
    return std::unexpected(std::string(
        "An argument that begins with \"#\" or a blank, or has a blank around \"=\", also held \"$\" or \"@\"; "
        "ExifTool couldn't be given it unchanged."));
  // The backslash is the one character that gets an escape: `#a\b` becomes `#[CSTR]#a\\b`.
  std::string line = "#[CSTR]";
  for (char c : arg) {
    if (c == '\\') line += '\\';
    line += c;
  }
  return line;
}

// Uses the same two checks as `run`, in the same order, so both give the same text for the same
// bad argument.
std::optional<std::string> et_args_refusal(const std::vector<std::string>& args) {
  if (auto refusal = line_refusal(args)) return refusal;
  if (auto text = args_file_text(args); !text) return text.error();
  return std::nullopt;
}

std::string join_folded(const std::vector<std::string>& texts) {
  // Must match the sentence that `fold_minor_warnings` and the end of this function write.
  // Changing the wording in one place only would leave the folded lines unmerged.
  static const std::regex summary(R"(^(\d+) minor ExifTool warnings, which it handles itself \(for example: (.*)\)\.$)");
  std::string out;
  std::uint64_t minor = 0;
  std::optional<std::string> example;
  for (const auto& text : texts)
    for (auto line : et_lines(text)) {
      std::match_results<std::string_view::const_iterator> m;
      if (std::regex_match(line.begin(), line.end(), m, summary)) {
        // Summaries of 2 and 3 warnings become one line that says 5, with the example of the
        // first.
        minor += std::stoull(m[1].str());
        if (!example) example = m[2].str();
        continue;
      }
      if (!out.empty()) out += '\n';
      out += line;
    }
  if (minor) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{} minor ExifTool warnings, which it handles itself (for example: {}).", minor, example.value_or(""));
  }
  return out;
}

bool et_can_carry(std::string_view arg) {
  // Empty text and line breaks are tested here because `args_file_line` itself doesn't refuse
  // them. Passing false leaves out the byte-order mark check, so the answer doesn't hold for a
  // first argument.
  return !arg.empty() && arg.find_first_of("\r\n") == std::string_view::npos && args_file_line(arg, false).has_value();
}

bool refused(std::string_view text) {
  return text.find("doesn't exist or isn't writable") != std::string_view::npos ||
         text.find("is not defined") != std::string_view::npos;
}

std::uint32_t count_updated(std::string_view text) {
  std::uint64_t total = 0;
  for (auto line : et_lines(text)) {
    // "    2 image files updated" is trimmed and cut at its first space into the count "2" and the
    // phrase. "1 image files unchanged" has no listed phrase and adds nothing.
    line = platform::trim_white_space(line);
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view phrase = line.substr(space + 1);
    bool counts = false;
    for (auto p : kUpdatedPhrases)
      if (phrase.starts_with(p)) counts = true;
    if (!counts) continue;
    if (auto n = read_count(line.substr(0, space))) total += *n;
  }
  // Held at the largest 32-bit value, so a huge sum doesn't wrap round to a small one.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

bool et_name_token(std::string_view text) {
  // The token may stand anywhere in the text: "50%off.jpg" matches by its "%o", while "100%.jpg"
  // doesn't, because no format letter follows.
  static const std::regex token(R"(%[-+]?\d*[.:]?\d*[lu]?[dDfFeEtgso])");
  return std::regex_search(text.begin(), text.end(), token);
}

bool et_copy_token(std::string_view text) {
  // Differs from the name tokens in its final letter, "c" or "C", and in allowing "n" before it,
  // so "100%cotton" matches and "%d" doesn't.
  static const std::regex token(R"(%[-+]?\d*\.?\d*[lun]?[cC])");
  return std::regex_search(text.begin(), text.end(), token);
}

std::string et_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // "/a/50%.jpg" becomes "/a/50%%.jpg".
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// The lines are views into `text`, which must outlive them. "a\r\n\nb" gives "a", an empty line
// and "b".
std::vector<std::string_view> et_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      // A last piece without a line feed is kept as it is, including a carriage return at its end.
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string fold_minor_warnings(std::string_view text) {
  std::vector<std::string_view> kept;
  std::size_t minor = 0;
  std::optional<std::string> example;
  for (auto line : et_lines(text)) {
    if (line.find("[minor]") == std::string_view::npos) {
      kept.push_back(line);
      continue;
    }
    ++minor;
    // Later minor lines are still counted but no longer looked at for an example.
    if (example) continue;
    // Cuts off the file name that follows " - ". Without that separator `find` gives `npos`, and
    // the smaller of the two lengths keeps the whole line.
    std::string_view head = line.substr(0, std::min(line.find(" - "), line.size()));
    std::string cleaned;
    constexpr std::string_view tag = "Warning: [minor] ";
    // Removes every occurrence of the tag: "Warning: [minor] Bad IFD - /a.jpg" ends up as "Bad
    // IFD".
    while (!head.empty()) {
      auto at = head.find(tag);
      cleaned += head.substr(0, at);
      if (at == std::string_view::npos) break;
      head.remove_prefix(at + tag.size());
    }
    // If nothing remains, the example stays unset and the next minor line gets its turn.
    if (!cleaned.empty()) example = std::move(cleaned);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  if (minor) {
    if (!kept.empty()) out += '\n';
    out += fmt::format("{} minor ExifTool warnings, which it handles itself (for example: {}).", minor, example.value_or(""));
  }
  return out;
}

void register_exiftool_commands(CommandTable& t) {
  t.add("exiftool_version", [](const Json&, CallContext& ctx) -> CommandResult {
    // `run_et` waits for ExifTool, so it goes to the blocking pool. The line feed after the
    // version number is trimmed off below.
    auto r = ctx.app.runtime().blocking([] { return run_et({"-ver"}); });
    if (!r) return std::unexpected(r.error());
    return Json(std::string(platform::trim_white_space(r->stdout_)));
  });
}

}  // namespace quenwick_lib
