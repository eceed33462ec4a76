// The argument records that many commands share: one path, a list of paths, one name, one id, or
// none at all. A command whose arguments are its own declares their record beside its handler.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

struct PathArgs {
  std::string path;
};
QW_RECORD(PathArgs, path)

struct PathsArgs {
  std::vector<std::string> paths;
};
QW_RECORD(PathsArgs, paths)

struct NameArgs {
  std::string name;
};
QW_RECORD(NameArgs, name)

struct IdArgs {
  std::string id;
};
QW_RECORD(IdArgs, id)

// A command without arguments; keys the page sends anyway are passed over, as for every record.
struct NoArgs {};
[[maybe_unused]] inline auto qw_fields(const NoArgs*) { return std::tuple<>(); }
[[maybe_unused]] constexpr quenwick_json::KeyStyle qw_key_style(const NoArgs*) { return quenwick_json::KeyStyle::camel; }

}  // namespace quenwick_lib
