/*
 * Holds the process's one picture model behind a mutex; a reader's shared_ptr keeps its model
 * alive after another replaces it.
 */
#include "lib/vision/picture_model.hpp"

#include <mutex>

namespace quenwick_lib {

namespace {

std::mutex model_lock;
std::shared_ptr<PictureModel> model;  // behind model_lock

}  // namespace

void set_picture_model(std::shared_ptr<PictureModel> m) {
  std::lock_guard lock(model_lock);
  model = std::move(m);
}

std::shared_ptr<PictureModel> picture_model() {
  std::lock_guard lock(model_lock);
  return model;
}

}  // namespace quenwick_lib
