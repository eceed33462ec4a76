/*
 * Runs the fetch a test has installed, and does nothing when there is none.
 */
#include "platform/cloud.hpp"

#include <mutex>

namespace quenwick_lib::platform {

namespace {

std::mutex& fetch_mu() {
  static std::mutex mu;
  return mu;
}

std::function<void(const std::filesystem::path&)>& test_fetch() {
  static std::function<void(const std::filesystem::path&)> fetch;
  return fetch;
}

}  // namespace

void cloud_fetch(const std::filesystem::path& path) {
  std::function<void(const std::filesystem::path&)> fetch;
  {
    // The function is copied under the lock and called after it is released, so a fetch may itself
    // install another without a deadlock.
    std::lock_guard lock(fetch_mu());
    fetch = test_fetch();
  }
  if (fetch) fetch(path);
}

void set_cloud_fetch_for_tests(std::function<void(const std::filesystem::path&)> fetch) {
  std::lock_guard lock(fetch_mu());
  test_fetch() = std::move(fetch);
}

}  // namespace quenwick_lib::platform
