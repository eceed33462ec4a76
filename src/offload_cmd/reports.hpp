// The offload reports: one self-contained HTML page and one CSV list of every copied file, made
// from the offload's history row, its outcome and the branding chosen for it, and written into
// "Quenwick Offload" on every destination that has that folder and into the records folder.
// Every value in the page is escaped; the CSV cells stay exact (post houses parse the list);
// a logo is shown only when it is a PNG or JPEG data address that passes every test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "offload_cmd/records.hpp"

namespace quenwick_lib::offload_cmd {

// Writes both reports into every chosen folder; the paths written, in writing order. Never
// fails: a report that can't be written is left out.
std::vector<std::string> write_reports(const std::filesystem::path& records, const HistoryRow& row,
                                       const engine::Outcome& outcome);

std::string report_csv(const HistoryRow& row, const engine::Outcome& outcome);
// `host` names this computer in the page.
std::string report_html(const HistoryRow& row, const engine::Outcome& outcome,
                        const std::optional<ReportBranding>& branding, const std::string& host);

// True for a logo the page may show: a PNG or JPEG "data:" address of at most 204,800 bytes.
bool logo_accepted(const std::string& logo);

}  // namespace quenwick_lib::offload_cmd
