/*
 * Gathers day tracks from three routes into one sorted list: the field folder, the mirrors of
 * paired phones and the mirrors of shoot members. field_root settles which folder counts, starting
 * from the choice that set_field_folder saved; field_days_under walks that folder and each phone
 * mirror, while a member's mirror is read by field_days_in alone. field_info joins the results,
 * labels them by route and sorts them. No list is cached: each call reads the disk again, so a
 * changed choice or a newly synced file shows at the next call.
 */
#include "library/field_days.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/paths.hpp"
#include "lib/settings_files.hpp"
#include "lib/json_values.hpp"
#include "lib/utf8.hpp"
#include "library/commands.hpp"
#include "phone/store.hpp"
#include "platform/cloud.hpp"
#include "platform/folders.hpp"
#include "platform/unicode.hpp"
#include "sync/mirrors.hpp"

namespace quenwick_lib::field {

namespace {

namespace fs = std::filesystem;

constexpr const char* kChoiceFile = "field-folder.txt";
// The companion app's iCloud Drive folder, where macOS keeps it. Nothing fills it on Linux
// unless the user's own sync tool does; it stays the default so that a folder put there works.
constexpr const char* kCloudFolder = "Library/Mobile Documents/iCloud~com~brightfen~quenwick~field/Documents";

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool holds_app_folders(const fs::path& p) {
  // One of the three is enough, since a folder that is still syncing may hold only some of them.
  for (const char* sub : {"Days", "Places", "Crew"})
    if (is_folder(p / sub)) return true;
  return false;
}

// "NNNN-NN-NN"; not checked as a date.
bool day_name(std::string_view day) {
  // The length test comes first because day[4] and day[7] are read unchecked. "2024-99-99" passes;
  // "2024-5-1" has 8 characters and fails.
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (std::size_t i = 0; i < day.size(); ++i)
    if (i != 4 && i != 7 && (day[i] < '0' || day[i] > '9')) return false;
  return true;
}

// Absent sorts before present, present ones by bytes.
int compare_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two absent values are equal (0), which lets the sort go on to its next key.
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  return a->compare(*b) < 0 ? -1 : (a->compare(*b) > 0 ? 1 : 0);
}

std::string phone_label(const phone::Phone& p) { return p.name.empty() ? p.device : p.name; }

// The field folder's path, or null to go back to the default folder.
struct FieldFolderArgs {
  std::optional<std::string> path;
};
QW_RECORD(FieldFolderArgs, path)

}  // namespace

std::optional<fs::path> chosen_field_folder() {
  // An unreadable file and a missing one both count as no choice, so the caller falls back to the
  // cloud folder.
  auto text = load_app_file(kChoiceFile);
  if (!text || !*text) return std::nullopt;
  std::string_view line = **text;
  // Without a line break find gives npos and substr keeps the whole text. With "  /a/b \r\n/other"
  // the steps leave "/a/b": the line is cut, then the carriage return goes, then the blanks.
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = platform::trim_white_space(line);
  // The empty test guards front(). A relative path is dropped because it would otherwise depend on
  // the program's working directory.
  if (line.empty() || line.front() != '/') return std::nullopt;
  return fs::path(std::string(line));
}

std::optional<fs::path> field_root() {
  if (auto chosen = chosen_field_folder()) {
    // The order matters: a folder that has the app's folders itself wins over its "Documents", and
    // a bare existing folder is accepted only after both have been tried.
    if (holds_app_folders(*chosen)) return *chosen;
    // The user picked the container's outer folder.
    if (holds_app_folders(*chosen / "Documents")) return *chosen / "Documents";
    // A folder the phone app hasn't filled yet.
    if (is_folder(*chosen)) return *chosen;
    // Gone: no field folder at all, not the cloud folder in its place.
    return std::nullopt;
  }
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  fs::path cloud = *home / kCloudFolder;
  if (is_folder(cloud)) return cloud;
  return std::nullopt;
}

std::vector<FieldDay> field_days_in(const fs::path& folder, const std::optional<std::string>& person,
                                    const std::optional<std::string>& shoot) {
  std::vector<FieldDay> days;
  std::error_code ec;
  // A folder that can't be opened sets ec and gives the end iterator, so the loop is skipped. If
  // increment fails later, the days found up to then are still returned.
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = lossy_utf8(it->path().filename().string());
    std::string day;
    bool downloaded = false;
    // The size test keeps out a file named just ".gpx", whose day would be empty.
    if (name.size() > 4 && name.ends_with(".gpx")) {
      day = name.substr(0, name.size() - 4);
      downloaded = true;
    } else if (name.size() > 12 && name.starts_with('.') && name.ends_with(".gpx.icloud")) {
      // The 12 characters around the day are the leading dot, ".gpx" (4) and ".icloud" (7).
      // ".2024-05-03.gpx.icloud" has 22, so 10 are taken from position 1: "2024-05-03".
      day = name.substr(1, name.size() - 12);
    } else {
      continue;
    }
    // Stands before cloud_fetch so that a placeholder such as ".notes.gpx.icloud" is passed over
    // without asking for its download.
    if (!day_name(day)) continue;
    // Built from the day, not from the entry found: for a placeholder this is the path the real
    // file will have once it has arrived.
    fs::path path = folder / (day + ".gpx");
    if (!downloaded) platform::cloud_fetch(path);
    days.push_back({day, lossy_utf8(path.string()), downloaded, person, shoot, std::nullopt});
  }
  return days;
}

std::vector<std::pair<std::string, fs::path>> subdirs(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // symlink_status doesn't follow links, so a link to a folder has the type symlink and is left
    // out; status would list the same crew member's days twice.
    if (it->symlink_status(type_ec).type() != fs::file_type::directory || type_ec) continue;
    std::string name = lossy_utf8(it->path().filename().string());
    if (name.starts_with('.')) continue;
    // The name is text for display, while the path keeps the bytes the file system gave, so it can
    // still be opened.
    out.emplace_back(std::move(name), it->path());
  }
  return out;
}

std::vector<FieldDay> field_days_under(const fs::path& root) {
  auto days = field_days_in(root / "Days", std::nullopt, std::nullopt);
  for (const auto& [shoot, shoot_folder] : subdirs(root / "Crew"))
    for (const auto& [person, person_folder] : subdirs(shoot_folder)) {
      auto more = field_days_in(person_folder, person, shoot);
      days.insert(days.end(), more.begin(), more.end());
    }
  return days;
}

std::optional<FieldInfo> field_info() {
  FieldInfo info;
  auto root = field_root();
  if (root) {
    info.folder = lossy_utf8(root->string());
    info.days = field_days_under(*root);
  }
  auto phones = phone::mirrors();
  for (const auto& [p, folder] : phones) {
    // Each day is a copy because the label is filled in here; field_days_under knows nothing of
    // phones.
    for (auto day : field_days_under(folder)) {
      day.phone = phone_label(p);
      info.days.push_back(std::move(day));
    }
    // Added even when the mirror has no days, so a paired phone shows before its first track
    // arrives.
    info.phones.push_back(p);
  }
  auto members = sync::mirrors();
  for (const auto& m : members) {
    const std::string label = m.member_name.empty() ? m.member_id : m.member_name;
    // The member stands as both person and phone. Only the member's "Days" is read, not a "Crew"
    // below it.
    for (auto day : field_days_in(m.folder / "Days", label, m.shoot_id)) {
      day.phone = label;
      info.days.push_back(std::move(day));
    }
  }
  // A root that exists but holds no days still gives an answer with empty lists; null is kept for
  // nothing being set up.
  if (!root && phones.empty() && members.empty()) return std::nullopt;
  // The fixed-width day strings sort as dates when compared as text. Days equal in all three keys
  // keep the order they were gathered in: field folder, phones, members.
  std::stable_sort(info.days.begin(), info.days.end(), [](const FieldDay& a, const FieldDay& b) {
    if (a.day != b.day) return a.day > b.day;
    if (int c = compare_optional(a.person, b.person)) return c < 0;
    return compare_optional(a.phone, b.phone) < 0;
  });
  return info;
}

std::expected<void, std::string> set_field_folder(const std::optional<std::string>& path) {
  auto file = app_file(kChoiceFile);
  if (!file) return std::unexpected(file.error());
  // chosen is a view into *path, which outlives it here. An absent path and a blank one both
  // become empty and take the removal branch.
  std::string_view chosen = path ? platform::trim_white_space(*path) : std::string_view();
  if (chosen.empty()) {
    std::error_code ec;
    fs::remove(*file, ec);  // nothing chosen already is fine
    return {};
  }
  // Both checks run before the write, so a refused path leaves the earlier choice in place.
  // abs_path goes first, or a relative path would be looked up from the working directory.
  if (auto s = abs_path(chosen); !s) return s;
  if (!is_folder(fs::path(std::string(chosen)))) return std::unexpected(fmt::format("{} isn't a folder.", chosen));
  return write_atomic(*file, fmt::format("{}\n", chosen));
}

}  // namespace quenwick_lib::field

namespace quenwick_lib {

void register_field_day_commands(CommandTable& t) {
  t.add("field_info", [](const Json&, CallContext& ctx) -> CommandResult {
    return ctx.app.runtime().blocking([]() -> CommandResult {
      auto info = field::field_info();
      if (!info) return Json(nullptr);
      return quenwick_json::write(*info);
    });
  });
  // Gives the recorded path even when that folder is gone, so the page can still name it while
  // field_root finds nothing.
  t.add("field_folder", [](const Json&, CallContext&) -> CommandResult {
    auto chosen = field::chosen_field_folder();
    if (!chosen) return Json(nullptr);
    return Json(lossy_utf8(chosen->string()));
  });
  t.add<field::FieldFolderArgs>("set_field_folder", [](field::FieldFolderArgs a, CallContext&) -> CommandResult {
    if (auto s = field::set_field_folder(a.path); !s) return std::unexpected(s.error());
    return Json(nullptr);
  });
}

}  // namespace quenwick_lib
