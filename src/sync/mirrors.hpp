// The member folders of every shared shoot, as the field days list them: each folder
// "<support folder>/field-shoots/<shoot id>/<member id>" with the member's name from its
// record. Only reads; never fails (a problem gives fewer entries).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quenwick_lib::sync {

struct MemberMirror {
  std::string shoot_id;   // the shoot folder's name (bad bytes replaced)
  std::string member_id;  // the member folder's name
  std::string member_name;  // from the member's state.json; empty when there is none
  std::filesystem::path folder;
};

// In listing order; entries that aren't folders are skipped, names are not checked.
std::vector<MemberMirror> mirrors();

}  // namespace quenwick_lib::sync
