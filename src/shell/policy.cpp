/*
 * Builds the content security policies for the page and for local files, and decides by label
 * which windows may use the command bridge.
 */
#include "shell/policy.hpp"

#include <fmt/format.h>

namespace quenwick_lib::shell {

namespace {

std::string with(std::string_view base, std::string_view extra) {
  if (extra.empty()) return std::string(base);
  return fmt::format("{} {}", base, extra);
}

}  // namespace

// Scripts get only script_sources, without 'self'; the other asset sources are added to 'self'.
std::string page_csp(std::string_view asset_sources, std::string_view script_sources) {
  const std::string self_assets = with("'self'", asset_sources);
  return fmt::format(
      "default-src {0}; img-src {0} data: blob: https:; media-src {0} blob:; "
      "style-src 'self' 'unsafe-inline'; script-src {1}; connect-src 'self' https:; "
      "font-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
      self_assets, script_sources);
}

std::string asset_csp(std::string_view asset_sources) {
  // Here given sources replace 'self' instead of joining it. Scripts stay blocked by default-src
  // 'none', as no script-src is set.
  const std::string src = asset_sources.empty() ? std::string("'self'") : std::string(asset_sources);
  return fmt::format(
      "default-src 'none'; img-src {0} data: blob:; media-src {0} blob:; style-src {0} 'unsafe-inline'; "
      "font-src {0} data:",
      src);
}

bool is_job_label(std::string_view label) {
  constexpr std::string_view prefix = "job-";
  // The limit of 64 includes the prefix, leaving at most 60 characters after "job-"; the bare
  // prefix is refused.
  if (!label.starts_with(prefix) || label.size() == prefix.size() || label.size() > 64) return false;
  // "job-a1" passes, while "job-A1" and "job-a-1" do not.
  for (char c : label.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool window_has_bridge(std::string_view label) { return label == "main" || is_job_label(label); }

}  // namespace quenwick_lib::shell
