#!/usr/bin/env bash
# Configures and builds Quenwick into build/ (and, with --sanitize, the engine and parser
# tests into build-sanitize/ with AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

# build/ is the development and test build: its updater can be pointed at a test's loopback
# update server (QUENWICK_UPDATER_TEST_HOOKS). A release is configured without it.
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENWICK_UPDATER_TEST_HOOKS=ON >/dev/null
cmake --build "$here/build" -j "$jobs"

if [[ "${1:-}" == "--sanitize" ]]; then
  cmake -S "$here" -B "$here/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DQUENWICK_SANITIZE=ON -DQUENWICK_SHELL=OFF -DQUENWICK_UI=OFF >/dev/null
  cmake --build "$here/build-sanitize" -j "$jobs"
fi
