// The result types of the whole program. A call that can fail answers a value or one error; the
// error of a call that talks to the system is a `SystemError`, everywhere else a text for the user.
//
// `SystemError::text` is always complete and ready to show ("Couldn't save /a/b: Permission denied
// (os error 13)"); `code` is the errno behind it, 0 when the failure came from no system call
// (a bad name, a file over its limit). Callers that decide by the kind of failure (is it missing,
// is it full) look at `code`, never at the text.
#pragma once

#include <expected>
#include <string>

namespace quenwick_base {

// Success, or the one text for the user.
using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

// The one error record of a failed system call.
struct SystemError {
  int code = 0;      // errno, or 0
  std::string text;  // for the user
};

template <class T>
using SystemResult = std::expected<T, SystemError>;
using SystemStatus = std::expected<void, SystemError>;

}  // namespace quenwick_base
