// Test support: an App with every command of the program registered, as the program builds it.
// For tests that go through the whole program (the real window with its page); a feature's
// own tests register only that feature's commands.
#pragma once

#include <memory>

#include "lib/app.hpp"
#include "shell/registry.hpp"

namespace quenwick_lib::testing {

inline std::unique_ptr<App> full_app() {
  auto app = std::make_unique<App>();
  register_commands(app->commands());
  return app;
}

}  // namespace quenwick_lib::testing
