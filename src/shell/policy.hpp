// Who may do what in the window shell: the content security policy of the page and of local
// files, and which windows get the command bridge. Pure functions, shared by the GTK window
// shell and the loopback host, so both enforce one policy.
#pragma once

#include <string>
#include <string_view>

namespace quenwick_lib::shell {

// The page's policy. `asset_sources` names where local files come from: "asset:" in the
// window, nothing extra on the loopback host (there they are under 'self'). `script_sources`
// is where the page's scripts come from: 'self' in the window (local files have a scheme of
// their own there); on the loopback host, where local files share the page's origin, only
// the folder of the page's own scripts.
std::string page_csp(std::string_view asset_sources, std::string_view script_sources = "'self'");

// The policy of every local file served through the asset scheme. An HTML report shown from
// a drive is somebody else's file: it gets no script, no connections and no frames.
std::string asset_csp(std::string_view asset_sources);

// "main" and "job-" followed by one or more lower-case letters or digits get the bridge;
// every other window (reports above all) gets none.
bool window_has_bridge(std::string_view label);
bool is_job_label(std::string_view label);

}  // namespace quenwick_lib::shell
