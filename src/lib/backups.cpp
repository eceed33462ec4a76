/*
 * Builds one ExifTool argument list in which the extension filters precede the option and the
 * folders come last, in the caller's order.
 */
#include "lib/backups.hpp"

#include "lib/photo/vocab.hpp"

namespace quenwick_lib {

std::vector<std::string> backup_args(std::string_view option, const std::vector<std::string>& folders) {
  std::vector<std::string> args{"-r"};
  for (auto ext : STILL_EXTENSIONS) {
    args.push_back("-ext");
    args.push_back(std::string(ext));
  }
  args.push_back(std::string(option));
  args.insert(args.end(), folders.begin(), folders.end());
  return args;
}

}  // namespace quenwick_lib
