/*
 * Finds one history row, sets its flag and saves it before anything else, so the flag is stored
 * even when no outcome can be read. Reports are then rewritten from the changed row, and a second
 * save follows only when their paths differ from the stored ones.
 */
#include "offload_cmd/ack.hpp"

#include "offload_cmd/history.hpp"
#include "offload_cmd/reports.hpp"

namespace quenwick_lib::offload_cmd {

std::expected<HistoryRow, std::string> acknowledge(const std::filesystem::path& records, const std::string& id,
                                                   bool read) {
  std::optional<HistoryRow> found;
  for (auto& row : history(records))
    if (row.id == id) {
      found = std::move(row);
      break;
    }
  if (!found) return std::unexpected(std::string("No such offload."));
  HistoryRow row = std::move(*found);
  row.acknowledged = read;
  // A row that the history read as stopped is saved in that corrected form.
  if (auto saved = put_row(records, row); !saved) return std::unexpected(saved.error());
  auto result = outcome(records, id);
  if (!result) return row;
  // The row passed here must already carry the new flag.
  auto written = write_reports(records, row, *result);
  if (!written.empty() && written != row.reports) {
    row.reports = std::move(written);
    if (auto saved = put_row(records, row); !saved) return std::unexpected(saved.error());
  }
  return row;
}

}  // namespace quenwick_lib::offload_cmd
