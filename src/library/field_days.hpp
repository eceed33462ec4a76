// The field folder and its day tracks. The companion phone app keeps one GPS track per day,
// place files and the days of other crew in a folder that reaches this computer by a sync
// tool (the field folder); day tracks also arrive in the mirror folder of each paired phone
// and of each member of a shared shoot. This lists every day the computer can reach.
//
// Only reads, apart from the settings file that records the user's choice of folder: a
// folder that is missing or can't be listed gives no days, never an error.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "phone/store.hpp"
#include "quenwick_json/json.hpp"
#include "quenwick_json/omit_absent.hpp"

namespace quenwick_lib::field {

// One day track.
struct FieldDay {
  std::string day;   // "YYYY-MM-DD", from the file name
  std::string path;  // the ".gpx" file, also while only its cloud placeholder is there
  bool downloaded = false;
  std::optional<std::string> person;  // the crew member
  std::optional<std::string> shoot;
  std::optional<std::string> phone;   // the phone's (or shoot member's) label
};
QW_RECORD(FieldDay, day, path, downloaded, person, shoot, phone)
QW_OMIT_ABSENT(FieldDay)

struct FieldInfo {
  std::optional<std::string> folder;  // written as null when there is no field folder
  std::vector<FieldDay> days;
  std::vector<phone::Phone> phones;  // the paired phones whose mirror folder exists
};
QW_RECORD(FieldInfo, folder, days, phones)

// The folder recorded in "field-folder.txt" (its first line, trimmed), when that is an
// absolute path; whether it exists is not tested.
std::optional<std::filesystem::path> chosen_field_folder();

// The field folder in use: the chosen one (or its "Documents" when only that holds the
// app's folders; nothing when the chosen folder is gone), else the companion app's cloud
// folder under the home folder when it is there.
std::optional<std::filesystem::path> field_root();

// The days directly in `folder`: "YYYY-MM-DD.gpx", and the cloud placeholders
// ".YYYY-MM-DD.gpx.icloud", whose download is requested. In listing order.
std::vector<FieldDay> field_days_in(const std::filesystem::path& folder, const std::optional<std::string>& person,
                                    const std::optional<std::string>& shoot);

// The days of a folder laid out like the field folder: its "Days", then each
// "Crew/<shoot>/<person>".
std::vector<FieldDay> field_days_under(const std::filesystem::path& root);

// The sub-folders (not links to folders, not hidden) of `folder`, as (name, path).
std::vector<std::pair<std::string, std::filesystem::path>> subdirs(const std::filesystem::path& folder);

// Every day by every route, newest first (then by person, then by phone; none first), or
// nothing when there is no field folder, no phone mirror and no shoot member.
std::optional<FieldInfo> field_info();

// Records the chosen field folder; a blank path removes the choice.
std::expected<void, std::string> set_field_folder(const std::optional<std::string>& path);

}  // namespace quenwick_lib::field
