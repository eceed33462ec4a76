#!/usr/bin/env bash
# Configures and builds Quenwick into build/.
# QUENWICK_JOBS sets how many compile and test jobs run at once (default: every core).
#   --test   also builds the engine and parser tests into build-sanitize/ with AddressSanitizer
#            and UndefinedBehaviorSanitizer, and lets build/'s updater and Gemini calls be pointed
#            at a test's loopback servers (QUENWICK_UPDATER_TEST_HOOKS). Without it (scripts/run)
#            the program is built as users get it: no test hooks.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QUENWICK_JOBS:-$(nproc)}"
testing=OFF
[[ "${1:-}" == "--test" ]] && testing=ON

# Switching the hooks rebuilds only the updater.
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENWICK_UPDATER_TEST_HOOKS=$testing >/dev/null
cmake --build "$here/build" -j "$jobs"

if [[ $testing == ON ]]; then
  # Line tables only (-g1): the sanitizers' reports still name file and line, and the build
  # takes about two thirds of the disk that full debug information takes.
  cmake -S "$here" -B "$here/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUENWICK_SANITIZE=ON -DQUENWICK_SHELL=OFF -DQUENWICK_UI=OFF >/dev/null
  cmake --build "$here/build-sanitize" -j "$jobs"
fi
