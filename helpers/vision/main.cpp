// quenwick-vision: the program the application starts, once per request, to label pictures, find
// faces and move files to the Trash (program.hpp). It keeps nothing between runs and writes no
// files of its own.
#include <string>
#include <vector>

#include "program.hpp"

int main(int argc, char** argv) {
  quenwick_vision::NoLabeller labeller;
  quenwick_vision::CascadeDetector detector(QUENWICK_FACE_CASCADE);
  const std::vector<std::string> args(argv, argv + argc);
  return quenwick_vision::run(args, {labeller, detector});
}
