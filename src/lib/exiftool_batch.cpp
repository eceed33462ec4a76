/*
 * Runs a list of items, each a file with arguments of its own, through ExifTool and judges every
 * item by its own output. Items whose files must not be opened are set aside first; the rest are
 * grouped so that items sharing a file stay in one run. Each run gets one argument list with a
 * numbered marker after every item, and its two outputs are cut at those markers. The failures are
 * then put back into the caller's item order. Three numberings are in play: the caller's items,
 * the items that ran, and the positions within one run.
 */
#include "lib/exiftool_batch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "lib/runtime.hpp"
#include "platform/drives.hpp"
#include "platform/tools.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace {

constexpr std::string_view kNotUpdated = "ExifTool didn't update this file.";

// Reads the number of a marker line, or nullopt when the line is ordinary text. The prefix must be
// followed by digits alone, with one "+" allowed before them.
std::optional<std::uint64_t> marker_number(std::string_view line) {
  line = platform::trim_white_space(line);
  if (!line.starts_with(kSectionPrefix)) return std::nullopt;
  std::string_view digits = line.substr(kSectionPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as n * 10 + d could wrap round to a small, valid item number. With
    // n = 1844674407370955161 a final 5 still fits and a final 6 doesn't.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The refusal of an item whose file, or a file its arguments name, ExifTool must not open.
std::optional<std::string> item_refusal(const EtItem& item) {
  if (auto refusal = et_file_refusal(item.path)) return refusal;
  // Only arguments that begin with "/" count as files, so a tag assignment such as
  // "-XMP-dc:Subject=/x" isn't checked.
  for (const auto& a : item.args)
    if (a.starts_with('/'))
      if (auto refusal = et_file_refusal(a)) return refusal;
  return std::nullopt;
}

}  // namespace

std::string section_marker(std::size_t i) { return fmt::format("{}{}", kSectionPrefix, i); }

bool is_xmp(std::string_view path) {
  if (path.size() < 4) return false;
  std::string_view ext = path.substr(path.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(ext[0]) == '.' && lower(ext[1]) == 'x' && lower(ext[2]) == 'm' && lower(ext[3]) == 'p';
}

std::vector<std::string> split_sections(std::string_view text, std::size_t n) {
  std::vector<std::string> sections(n);
  std::string buffer;
  for (auto line : et_lines(text)) {
    if (auto i = marker_number(line)) {
      // A number not below n stores nothing, yet the buffer is still emptied, or its lines would
      // run into the next item's section. A repeated number replaces the earlier section.
      if (*i < n) sections[*i] = std::move(buffer);
      buffer.clear();
      continue;
    }
    buffer += line;
    buffer += '\n';
  }
  return sections;
}

std::string strip_markers(std::string_view text) {
  std::string out;
  bool first = true;
  for (auto line : et_lines(text)) {
    if (platform::trim_white_space(line).starts_with(kSectionPrefix)) continue;
    // The flag is needed because `out` is still empty after a blank first line, which must get its
    // line feed too.
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

std::vector<FileProblem> section_failures(const std::vector<std::string>& paths, const std::vector<std::string>& out,
                                          const std::vector<std::string>& err) {
  std::vector<FileProblem> failed;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Lists shorter than `paths` read as empty text. An item without output is a failure, since
    // nothing was counted and nothing was "unchanged".
    std::string_view o = i < out.size() ? std::string_view(out[i]) : std::string_view();
    std::string_view t = platform::trim_white_space(i < err.size() ? std::string_view(err[i]) : std::string_view());
    auto lines = et_lines(t);

    std::optional<std::string_view> error_line, refused_line;
    for (auto line : lines) {
      if (!error_line && line.starts_with("Error")) error_line = line;
      if (!refused_line && refused(line)) refused_line = line;
    }
    // Any one sign is enough. "1 image files updated" beside a warning that `refused` matches is a
    // failure, while a count of 0 passes if the text says "unchanged".
    bool failed_item = error_line || contains(o, "weren't updated due to errors") || refused(t) ||
                       (count_updated(o) == 0 && !contains(o, "unchanged"));
    if (!failed_item) continue;

    std::string message;
    // An error line wins over a refused line, even one that came earlier. The path is cut from the
    // message, as `FileProblem` already carries it.
    if (auto line = error_line ? error_line : refused_line) {
      auto split = platform::split_message_path(*line);
      message = std::string(platform::trim_white_space(split ? std::string_view(split->message) : *line));
    }
    if (message.empty()) message = kNotUpdated;
    failed.push_back(FileProblem{paths[i], std::move(message)});
  }
  return failed;
}

namespace {

// One ExifTool run over items that passed `item_refusal`: its count and texts (markers
// stripped), and each item's own failure.
struct OneRun {
  RunResult result;
  std::vector<std::optional<FileProblem>> failure;  // by item of the run
};

// Builds the argument list of one run. Markers are numbered by position in `items`, so each run
// starts again at 0, and `run_items` must split with the same order and count.
std::vector<std::string> run_args(const std::vector<const EtItem*>& items) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const EtItem& item = *items[i];
    args.insert(args.end(), item.args.begin(), item.args.end());
    if (is_xmp(item.path)) {
      bool chosen = false;
      for (const auto& a : item.args)
        if (a == "-o" || a == "-overwrite_original") chosen = true;
      if (!chosen) args.push_back("-overwrite_original");
    }
    std::string marker = section_marker(i);
    // ExifTool prints the texts of "-echo3" (standard output) and "-echo4" (standard error) after
    // it has processed the command's files, which makes a marker the end of its item's section.
    args.insert(args.end(), {"-echo3", marker, "-echo4", marker, item.path, "-execute"});
  }
  return args;
}

std::expected<OneRun, std::string> run_items(const std::vector<const EtItem*>& items) {
  std::vector<std::string> paths;
  for (const EtItem* item : items) paths.push_back(item->path);
  auto run = run_et(run_args(items));
  if (!run) return std::unexpected(run.error());
  OneRun one;
  one.result.updated = run->updated;
  one.result.stdout_ = strip_markers(run->stdout_);
  one.result.stderr_ = strip_markers(run->stderr_);
  one.failure.resize(items.size());
  auto out = split_sections(run->stdout_, paths.size());
  auto err = split_sections(run->stderr_, paths.size());
  // Judging one item per call ties a failure to its index; a list of failures over all items
  // wouldn't say which positions they came from.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (auto failed = section_failures({paths[i]}, {out[i]}, {err[i]}); !failed.empty()) one.failure[i] = std::move(failed[0]);
  return one;
}

// What names one file for `spread_over_runs`: its device and inode when it is there (so that two
// spellings of one file, or a link and its target, meet), else its path as written.
std::string file_key(std::string_view path) {
  std::string p(path);
  struct stat st {};
  // `stat` follows links, so a link gets the key of its target.
  if (::stat(p.c_str(), &st) == 0) return fmt::format("{}:{}", st.st_dev, st.st_ino);
  // The "path:" in front keeps a written path from ever equalling a "device:inode" key.
  return "path:" + std::filesystem::path(p).lexically_normal().string();
}

// Follows parents up to the item that is its own parent, the group's root. On the way it points
// visited items at their grandparents, so later searches are shorter; this is why `parent` is
// changed.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

std::vector<std::vector<std::size_t>> spread_over_runs(const std::vector<std::vector<std::string>>& files, unsigned processes) {
  const std::size_t n = files.size();
  if (processes == 0) {
    std::vector<std::filesystem::path> folders;
    for (const auto& item : files)
      if (!item.empty()) folders.push_back(std::filesystem::path(item.front()).parent_path());
    processes = platform::exiftool_processes_for(folders);
  }
  // Whole division sets the threshold: 11 items give 1 run, 12 give 2, and 28 items with 4
  // processes give 4.
  const std::size_t runs = std::min<std::size_t>(processes, n / kItemsPerRun);
  std::vector<std::vector<std::size_t>> out;
  if (runs <= 1) {
    out.emplace_back();
    for (std::size_t i = 0; i < n; ++i) out.back().push_back(i);
    if (n == 0) out.clear();
    return out;
  }
  // Items that share a file are one group, and a group goes to one run whole.
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  std::map<std::string, std::size_t> first_with;
  for (std::size_t i = 0; i < n; ++i)
    for (const auto& f : files[i]) {
      auto [it, fresh] = first_with.emplace(file_key(f), i);
      // Joins the groups of item i and of the first item that named this file. Joining roots, not
      // the items themselves, keeps the members both groups already have.
      if (!fresh) parent[find_root(parent, i)] = find_root(parent, it->second);
    }
  std::map<std::size_t, std::vector<std::size_t>> groups;  // by the group's root
  // A root needn't be its group's lowest item: with files {a}, {b}, {a, b}, item 2 joins 0, then 0
  // goes under 1. Listing roots as their first items turn up keeps the runs in item order.
  std::vector<std::size_t> order;                          // roots by their first item
  for (std::size_t i = 0; i < n; ++i) {
    auto root = find_root(parent, i);
    auto& g = groups[root];
    if (g.empty()) order.push_back(root);
    g.push_back(i);
  }
  // Rounded up, so that filling runs to this size never needs more than `runs` of them.
  const std::size_t per_run = (n + runs - 1) / runs;
  out.emplace_back();
  for (auto root : order) {
    // Checked before a group is added, so a large group may take a run past `per_run` but is never
    // split.
    if (out.back().size() >= per_run) out.emplace_back();
    auto& run = out.back();
    run.insert(run.end(), groups[root].begin(), groups[root].end());
  }
  // Whole groups bring later items forward: {0, 9} and then {1} give 0, 9, 1, sorted here to 0, 1,
  // 9.
  for (auto& run : out) std::sort(run.begin(), run.end());
  return out;
}

std::vector<std::string> files_of_item(const EtItem& item) {
  std::vector<std::string> files{item.path};
  // "-o" and "-tagsfromfile" read their file as a name format, in which "%%" stands for "%".
  for (const auto& a : item.args)
    if (a.starts_with('/')) {
      std::string f;
      for (std::size_t i = 0; i < a.size(); ++i) {
        f += a[i];
        // Skips the second "%" of a pair, so "100%%" gives "100%"; a single "%" stays.
        if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
      }
      files.push_back(std::move(f));
    }
  return files;
}

std::expected<RunResult, std::string> run_et_per_file(const std::vector<EtItem>& items, unsigned processes) {
  // Files that ExifTool would wait on for ever fail on their own; the others still run.
  std::vector<std::optional<std::string>> refusals;
  // `ran` and `files` grow together, so the indices in `runs` point into both, not into `items`.
  // The pointers refer to the caller's vector, which outlives the runs.
  std::vector<const EtItem*> ran;
  std::vector<std::vector<std::string>> files;
  for (const EtItem& item : items) {
    refusals.push_back(item_refusal(item));
    if (refusals.back()) continue;
    ran.push_back(&item);
    files.push_back(files_of_item(item));
  }

  // The runs, each its own ExifTool process at once. Arguments that one run would refuse are
  // told before any run starts, so that an error still means nothing was written.
  auto runs = spread_over_runs(files, processes);
  if (runs.size() > 1)
    if (auto refusal = et_args_refusal(run_args(ran))) return std::unexpected(*refusal);
  std::vector<std::expected<OneRun, std::string>> outcomes(runs.size(), std::unexpected(std::string()));
  run_in_parallel(runs.size(), static_cast<unsigned>(runs.size()), [&](std::size_t k) {
    std::vector<const EtItem*> these;
    for (auto i : runs[k]) these.push_back(ran[i]);
    // Each task writes only its own element, so the parallel runs need no lock.
    outcomes[k] = run_items(these);
  });

  RunResult r{true, 0, {}, {}, {}};
  std::vector<std::optional<FileProblem>> ran_failure(ran.size());
  std::vector<std::string> outs, errs;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    // One run's error is the answer of the whole call; with several, the first in run order.
    if (!outcomes[k]) return std::unexpected(outcomes[k].error());
    auto& one = *outcomes[k];
    r.updated += one.result.updated;
    if (!one.result.stdout_.empty()) outs.push_back(std::move(one.result.stdout_));
    errs.push_back(std::move(one.result.stderr_));
    // Turns position j of run k back into the item's position in `ran`.
    for (std::size_t j = 0; j < runs[k].size(); ++j) ran_failure[runs[k][j]] = std::move(one.failure[j]);
  }
  for (std::size_t k = 0; k < outs.size(); ++k) r.stdout_ += (k ? "\n" : "") + outs[k];
  r.stderr_ = join_folded(errs);
  std::size_t next_ran = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (refusals[k]) {
      r.failed.push_back({items[k].path, std::move(*refusals[k])});
      continue;
    }
    // `next_ran` moves on only for items that ran. If the first of three items was refused, the
    // second reads `ran_failure[0]` and the third `ran_failure[1]`.
    if (auto& f = ran_failure[next_ran++]) r.failed.push_back(std::move(*f));
  }
  r.ok = r.failed.empty();
  return r;
}

}  // namespace quenwick_lib
