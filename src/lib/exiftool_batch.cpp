#include "lib/exiftool_batch.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "platform/tools.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib {

namespace {

constexpr std::string_view kNotUpdated = "ExifTool didn't update this file.";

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
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The refusal of an item whose file, or a file its arguments name, ExifTool must not open.
std::optional<std::string> item_refusal(const EtItem& item) {
  if (auto refusal = et_file_refusal(item.path)) return refusal;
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
    std::string_view o = i < out.size() ? std::string_view(out[i]) : std::string_view();
    std::string_view t = platform::trim_white_space(i < err.size() ? std::string_view(err[i]) : std::string_view());
    auto lines = et_lines(t);

    std::optional<std::string_view> error_line, refused_line;
    for (auto line : lines) {
      if (!error_line && line.starts_with("Error")) error_line = line;
      if (!refused_line && refused(line)) refused_line = line;
    }
    bool failed_item = error_line || contains(o, "weren't updated due to errors") || refused(t) ||
                       (count_updated(o) == 0 && !contains(o, "unchanged"));
    if (!failed_item) continue;

    std::string message;
    if (auto line = error_line ? error_line : refused_line) {
      auto split = platform::split_message_path(*line);
      message = std::string(platform::trim_white_space(split ? std::string_view(split->message) : *line));
    }
    if (message.empty()) message = kNotUpdated;
    failed.push_back(FileProblem{paths[i], std::move(message)});
  }
  return failed;
}

std::expected<RunResult, std::string> run_et_per_file(const std::vector<EtItem>& items) {
  // Files that ExifTool would wait on for ever fail on their own; the others still run.
  std::vector<std::optional<std::string>> refusals;
  std::vector<std::string> paths;
  std::vector<std::string> args;
  for (const EtItem& item : items) {
    refusals.push_back(item_refusal(item));
    if (refusals.back()) continue;
    const std::size_t i = paths.size();
    paths.push_back(item.path);
    args.insert(args.end(), item.args.begin(), item.args.end());
    if (is_xmp(item.path)) {
      bool chosen = false;
      for (const auto& a : item.args)
        if (a == "-o" || a == "-overwrite_original") chosen = true;
      if (!chosen) args.push_back("-overwrite_original");
    }
    std::string marker = section_marker(i);
    args.insert(args.end(), {"-echo3", marker, "-echo4", marker, item.path, "-execute"});
  }

  RunResult r{true, 0, {}, {}, {}};
  std::vector<FileProblem> ran_failed;
  if (!paths.empty()) {
    auto run = run_et(args);
    if (!run) return std::unexpected(run.error());
    ran_failed = section_failures(paths, split_sections(run->stdout_, paths.size()), split_sections(run->stderr_, paths.size()));
    r.updated = run->updated;
    r.stdout_ = strip_markers(run->stdout_);
    r.stderr_ = strip_markers(run->stderr_);
  }
  // Both lists follow the items' order: merge them back into it.
  auto next_ran = ran_failed.begin();
  std::size_t ran_index = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (refusals[k]) {
      r.failed.push_back({items[k].path, std::move(*refusals[k])});
      continue;
    }
    if (next_ran != ran_failed.end() && next_ran->path == paths[ran_index]) r.failed.push_back(std::move(*next_ran++));
    ++ran_index;
  }
  r.ok = r.failed.empty();
  return r;
}

}  // namespace quenwick_lib
