/*
 * Builds the CSV and HTML reports of an offload and writes the same pair of files to its
 * destinations and to the records folder. write_reports is the entry: it makes both texts once,
 * takes the branding from the saved plan, and returns the paths it managed to write. The history
 * row supplies the verdict and the card's identity, the engine's outcome the files, destinations
 * and warnings, so both must belong to the same offload.
 */
#include "offload_cmd/reports.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "offload_cmd/store.hpp"
#include "offload_cmd/text.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/ascii.hpp"

namespace quenwick_lib::offload_cmd {

namespace {

// write_reports skips a destination without a real folder of this name, so it must stay the name
// of the folder the engine makes there.
constexpr std::string_view kReportFolder = "Quenwick Offload";

// Handed to fmt as an argument, not as the format text, so its braces stay single.
constexpr std::string_view kStyle =
    "body{font:13px/1.45 -apple-system,BlinkMacSystemFont,\"Segoe UI\",Cantarell,\"Noto Sans\",sans-serif;"
    "color:#1d2430;margin:28px}h1{font-size:20px}h2{font-size:15px}"
    "table{width:100%;border-collapse:collapse}th,td{text-align:left;vertical-align:top;"
    "border-bottom:1px solid #d9dde3;padding:3px 6px}th{font-weight:600}"
    "code{font:12px ui-monospace,\"DejaVu Sans Mono\",monospace;word-break:break-all}"
    ".ok{color:#1b6b3a}.bad{color:#b3261e}.muted{color:#5d6675}"
    ".verdict{padding:10px 14px;border:1px solid #d9dde3;border-radius:6px}"
    ".brand{display:flex;align-items:center;justify-content:center;gap:14px}"
    ".brand img{max-height:56px;max-width:240px;object-fit:contain}.brand span{font-size:16px;font-weight:600}";

std::string state_text(const engine::DestState& s) {
  if (auto* v = std::get_if<engine::Verified>(&s)) return v->existing ? "verified (already there)" : "verified";
  if (auto* f = std::get_if<engine::Failed>(&s)) return "failed: " + f->reason;
  return "not copied";
}

// A file with no destinations counts as verified, since no entry contradicts it.
bool verified_everywhere(const engine::FileResult& f) {
  for (const auto& d : f.dests)
    if (!engine::is_verified(d)) return false;
  return true;
}

// Lets report_csv join with exactly one slash: "A001//" becomes "A001", and "/" becomes empty.
std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string csv_row(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) line += ',';
    line += csv_cell(cells[i]);
  }
  return line + "\r\n";
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Three bytes for every four characters, the amount EVP_DecodeBlock writes, so the length must
  // be a multiple of 4; logo_accepted checks that first.
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = 0;
  if (text.ends_with("==")) pad = 2;
  else if (text.ends_with("=")) pad = 1;
  // EVP_DecodeBlock counts padding as zero bytes: "QUI=" gives 3, less 1 for the padding, which
  // leaves the two bytes "AB".
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

bool logo_accepted(const std::string& logo) {
  // Only the head is lowered, for a prefix match in any case; the longest prefix has 23
  // characters. The data is cut from the original, because case matters in base64.
  const std::string head = quenwick_base::ascii_lower(std::string_view(logo).substr(0, 40));
  std::size_t prefix = 0;
  for (std::string_view p : {"data:image/png;base64,", "data:image/jpeg;base64,", "data:image/jpg;base64,"})
    if (head.starts_with(p)) prefix = p.size();
  if (prefix == 0) return false;
  const std::string_view data = std::string_view(logo).substr(prefix);
  // 204,800 bytes need 68,267 groups of 4, which is 273,068 characters. The length check bounds
  // the decoding, but that many groups without padding hold 204,801 bytes, so the decoded size is
  // checked again below.
  if (data.empty() || data.size() > 273'068 || data.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // Padding only at the very end, at most two.
    const bool padding = c == '=' && i + 2 >= data.size() && (i + 1 == data.size() || data.back() == '=');
    // "AB==" and "ABC=" pass; "AB=C" fails, since its = is neither last nor followed by another at
    // the end.
    if (!alphabet && !padding) return false;
  }
  auto bytes = decode_base64(data);
  if (!bytes || bytes->size() > 204'800) return false;
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  // Either signature will do with any of the prefixes; data that decodes but starts with neither
  // is refused.
  return bytes->starts_with(kPng) || bytes->starts_with("\xFF\xD8\xFF");
}

std::string report_csv(const HistoryRow& row, const engine::Outcome& outcome) {
  std::vector<std::string> header{"Card path", "Roll path", "Size (bytes)",
                                  fmt::format("Checksum ({})", hash::name(outcome.algorithm)), "Re-read from card"};
  // One column for each destination. The cells line up only when each file's dests follow the
  // order of outcome.dests.
  for (std::size_t k = 0; k < outcome.dests.size(); ++k)
    header.push_back(fmt::format("Copy {} ({})", k + 1, outcome.dests[k].path));
  std::string csv = csv_row(header);
  const std::string roll = without_trailing_slashes(row.roll_path);
  for (const auto& f : outcome.files) {
    // Same order as the header. A file without a checksum gets an empty cell, so the later columns
    // don't shift.
    std::vector<std::string> cells{io::display(io::join_rel(outcome.source, f.rel)), roll + "/" + f.rel,
                                   std::to_string(f.size), f.source_hash ? f.source_hash->str() : std::string(),
                                   f.source_verified ? "yes" : "no"};
    for (const auto& d : f.dests) cells.push_back(state_text(d));
    csv += csv_row(cells);
  }
  return csv;
}

// Appends section after section to one string, leaving out optional ones with nothing to show. A
// new field from the records or the host has to pass through esc, or an angle bracket or ampersand
// in a name would break the page.
std::string report_html(const HistoryRow& row, const engine::Outcome& outcome,
                        const std::optional<ReportBranding>& branding, const std::string& host) {
  const bool whole = is_whole_volume(row.source);
  const std::string Kind = whole ? "Card" : "Folder";
  const std::string kind = whole ? "card" : "folder";
  std::string h = fmt::format("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Offload report</title>"
                              "<style>{}</style></head><body>",
                              kStyle);
  if (branding) {
    const std::string company(platform::trim_white_space(branding->company));
    // The logo is checked here because it becomes an image address in the page; a refused one is
    // left out and the company name can stand alone.
    const bool logo = branding->logo && logo_accepted(*branding->logo);
    if (logo || !company.empty()) {
      h += "<div class=\"brand\">";
      if (logo)
        h += fmt::format("<img src=\"{}\" alt=\"{}\">", esc(*branding->logo),
                         esc(company.empty() ? std::string("Company logo") : company + " logo"));
      if (!company.empty()) h += fmt::format("<span>{}</span>", esc(company));
      h += "</div>";
    }
  }
  // Counted from the files themselves, not taken from row.verified_everywhere, so the page agrees
  // with its own table.
  std::uint64_t total = 0, everywhere = 0;
  for (const auto& f : outcome.files) {
    total += f.size;
    if (verified_everywhere(f)) ++everywhere;
  }
  h += fmt::format("<h1>Offload report: {}</h1>", esc(row.roll_path));
  // GB are decimal: 64,000,000,000 bytes show as 64.00.
  h += fmt::format(
      "<p class=\"muted\">{} <b>{}</b> \u00B7 {} files \u00B7 {:.2f} GB \u00B7 started {} \u00B7 finished {} \u00B7 {} \u00B7 "
      "checksum {} \u00B7 {}</p>",
      Kind, esc(row.volume_name), outcome.files.size(), static_cast<double>(total) / 1e9, esc(outcome.started),
      esc(outcome.finished), esc(host), hash::name(outcome.algorithm),
      outcome.full_verify ? kind + " re-read after copying" : kind + " not re-read");
  h += fmt::format("<p class=\"muted\">{} fingerprint <code>{}</code>", Kind, esc(row.fingerprint));
  if (row.volume_serial) h += fmt::format(" \u00B7 volume {}", esc(*row.volume_serial));
  h += "</p>";

  // Unacknowledged warnings hold back the verdict: with safe true, one warning and acknowledged
  // false, the red box appears and says "1 warning to read", even when not_safe_because is empty.
  const bool settled = row.safe && (outcome.warnings.empty() || row.acknowledged);
  if (!settled) {
    h += "<div class=\"verdict bad\"><b>Not safe to format.</b><ul>";
    for (const auto& reason : row.not_safe_because) h += fmt::format("<li>{}</li>", esc(reason));
    if (!outcome.warnings.empty())
      h += fmt::format("<li>{} warning{} to read (below).</li>", outcome.warnings.size(),
                       outcome.warnings.size() == 1 ? "" : "s");
    h += "</ul></div>";
  } else if (whole) {
    h += "<div class=\"verdict ok\"><b>Safe to format.</b> Every file was read back from each drive and matched the "
         "card, on separate physical drives, with an ASC MHL record on each.</div>";
  } else {
    h += "<div class=\"verdict ok\"><b>Verified on every drive.</b> Every file was read back from each drive and "
         "matched the folder, with an ASC MHL record on each. A copy on the drive the folder itself is on isn't a "
         "backup (see Notes). This was a folder, not a whole card, so it says nothing about formatting a card.</div>";
  }
  h += fmt::format("<p><b>{} of {} files</b> verified on every drive.</p>", everywhere, outcome.files.size());

  h += "<h2>Drives</h2><table><tr><th>Copy</th><th>Folder</th><th>Drive</th><th>Verified</th><th>ASC MHL</th></tr>";
  for (std::size_t k = 0; k < outcome.dests.size(); ++k) {
    const auto& d = outcome.dests[k];
    std::string folder = fmt::format("<code>{}</code>", esc(d.path));
    if (d.stopped) folder += fmt::format("<br><span class=\"bad\">Stopped: {}</span>", esc(*d.stopped));
    // network wins over a device name, and a local drive without one is shown as not identified.
    std::string drive = d.volume.network ? "network" : esc(d.volume.device.value_or("not identified"));
    if (d.volume.fs_type) drive += " \u00B7 " + esc(*d.volume.fs_type);
    const std::string mhl = d.mhl ? fmt::format("<code>{}</code>", esc(*d.mhl)) : "<span class=\"bad\">none</span>";
    h += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>", k + 1, folder, drive,
                     d.verified_files, mhl);
  }
  h += "</table>";

  if (!row.speed_summary.empty()) {
    h += "<h2>Speeds</h2><ul>";
    for (const auto& s : row.speed_summary) h += fmt::format("<li>{}</li>", esc(s));
    h += "</ul>";
  }
  // Changes and links are listed here too, but the verdict box counts only outcome.warnings, so
  // this list can be longer than that number.
  if (!outcome.warnings.empty() || !outcome.card_changed.empty() || !outcome.links.empty()) {
    h += "<h2>Warnings</h2><ul>";
    for (const auto& w : outcome.warnings) h += fmt::format("<li>{}</li>", esc(w));
    for (const auto& c : outcome.card_changed)
      h += fmt::format("<li class=\"bad\">The card changed while it was copied: {}</li>", esc(c));
    for (const auto& l : outcome.links)
      h += fmt::format("<li>Link on the card, recorded and not copied: <code>{}</code></li>", esc(l));
    h += "</ul>";
  }
  if (!outcome.notes.empty()) {
    h += "<h2>Notes</h2><ul class=\"muted\">";
    for (const auto& n : outcome.notes) h += fmt::format("<li>{}</li>", esc(n));
    h += "</ul>";
  }

  h += fmt::format("<h2>Files</h2><table><tr><th>File (in the {} and in the roll)</th><th>Size</th><th>Checksum</th>"
                   "<th>{} re-read</th>",
                   kind, Kind);
  // Numbered like the Drives table, so Copy 2 is the same destination in both.
  for (std::size_t k = 0; k < outcome.dests.size(); ++k) h += fmt::format("<th>Copy {}</th>", k + 1);
  h += "</tr>";
  for (const auto& f : outcome.files) {
    h += fmt::format("<tr><td><code>{}</code></td><td>{}</td><td><code>{}</code></td><td>{}</td>", esc(f.rel), f.size,
                     esc(f.source_hash.value_or("")), f.source_verified ? "yes" : "<span class=\"bad\">no</span>");
    for (const auto& d : f.dests)
      h += fmt::format("<td class=\"{}\">{}</td>", engine::is_verified(d) ? "ok" : "bad", esc(state_text(d)));
    h += "</tr>";
  }
  h += "</table>";
  h += fmt::format("<p class=\"muted\">Made by Quenwick from the offload's own record ({}). Files keep their names; only "
                   "the roll folder is named. Offload id {}.</p></body></html>",
                   esc(row.source), esc(row.id));
  return h;
}

std::vector<std::string> write_reports(const std::filesystem::path& records, const HistoryRow& row,
                                       const engine::Outcome& outcome) {
  const std::string csv = report_csv(row, outcome);
  std::optional<ReportBranding> branding;
  // When the plan can't be read, the report is still made, without branding.
  if (auto plan_path = record_path(records, row.id, ".plan.json"))
    if (auto plan = read_json<SavedPlan>(*plan_path)) branding = plan->args.branding;
  const std::string html = report_html(row, outcome, branding, host_name());

  std::vector<std::filesystem::path> folders;
  for (const auto& d : outcome.dests) folders.push_back(std::filesystem::path(d.path) / std::string(kReportFolder));
  // Added last, so its paths end the returned list; the folder check below is waived for it.
  folders.push_back(records);

  std::vector<std::string> written;
  auto& io = real_io();
  (void)io.create_dir_all(records);
  for (const auto& folder : folders) {
    // The report folder that the engine made on a destination: a link planted there instead is
    // never written through.
    std::error_code ec;
    // symlink_status describes a link itself, not its target. A missing or unreadable folder is
    // skipped as well.
    if (folder != records && !std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) continue;
    // Ids of outcomes come from our own preparation; one that can't be a file name gets no report.
    auto html_path = record_path(folder, "offload-" + outcome.id, ".html");
    auto csv_path = record_path(folder, "offload-" + outcome.id, ".csv");
    // An empty id would leave the bare stem "offload-", so it is tested on its own.
    if (!html_path || !csv_path || outcome.id.empty()) continue;
    // Each write stands alone: a failed one doesn't stop the others, and the caller can tell only
    // by the path missing from the list.
    if (io.write_small(*html_path, io::as_bytes(html))) written.push_back(io::display(*html_path));
    if (io.write_small(*csv_path, io::as_bytes(csv))) written.push_back(io::display(*csv_path));
  }
  return written;
}

}  // namespace quenwick_lib::offload_cmd
