#include "sense_testing.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "temp_dir.hpp"

namespace quenwick_sense::testing {

namespace fs = std::filesystem;

void make_models(const nlohmann::json& models) {
  quenwick_base::testing::TempDir work("sense");
  quenwick_base::testing::write_file(work / "models.json", models.dump());
  const std::string command = "/usr/bin/python3 " QUENWICK_SENSE_TESTING_DIR "/make_models.py '" +
                              (work / "models.json").string() + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("couldn't start the model generator");
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (int status = ::pclose(pipe); status != 0) {
    std::fprintf(stderr, "The model generator failed (%d):\n%s\n", status, output.c_str());
    std::exit(2);
  }
}

fs::path shipped_runtime() { return QUENWICK_SENSE_SHIPPED_RUNTIME; }

}  // namespace quenwick_sense::testing
