// quenwick_test_stills: writes the DNGs of the test writer as files, for tests that are not
// C++ (the browser tests).
//
//   quenwick_test_stills OUT.dng [--size W H] [--preview W H] [--thumb W H] [--orientation N] [--frame-rate N] [--cut]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "raw_fixtures.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quenwick_test_stills OUT.dng [--size W H] [--preview W H] [--thumb W H] [--orientation N] [--frame-rate N] [--cut]\n");
    return 1;
  }
  quenwick_rawdecode::testing::Dng dng;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&] { return i + 1 < argc ? static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10)) : 0u; };
    if (a == "--size") {
      dng.width = number();
      dng.height = number();
    } else if (a == "--preview") {
      dng.preview_width = number();
      dng.preview_height = number();
    } else if (a == "--thumb") {
      dng.thumb_width = number();
      dng.thumb_height = number();
    } else if (a == "--orientation") {
      dng.orientation = static_cast<std::uint16_t>(number());
    } else if (a == "--frame-rate") {
      dng.frame_rate = static_cast<std::int32_t>(number());
    } else if (a == "--cut") {
      dng.cut_raw = true;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << quenwick_rawdecode::testing::cfa_dng(dng);
  return out ? 0 : 2;
}
