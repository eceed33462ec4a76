// quenwick-vedezad: the program the application starts, once per request, to read RED R3D, Nikon
// N-RAW and Blackmagic RAW clips through the camera makers' SDKs. It answers on one line of JSON
// (command.hpp) and keeps nothing between runs.
#include <string>
#include <vector>

#include "command.hpp"
#include "sdks.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return quenwick_vedezad::run(args, quenwick_vedezad::programSdks());
}
