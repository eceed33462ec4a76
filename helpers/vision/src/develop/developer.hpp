// `quenwick-vision develop`: the long-running development service. One JSON request a line on
// standard input, exactly one compact JSON reply a line on standard output, written and flushed
// before the next line is read, in order; nothing else is ever written, and only the end of
// the input ends it (status 0). It keeps the three RAW files used last open, with the white
// balance each had when it was opened.
//
// It never writes over a file an export names: the JPEG is made under a temporary name beside
// it and moved there only when nothing is there; a render replaces its file whole, never leaving
// half a JPEG under the name.
#pragma once

#include <cstdio>
#include <list>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "pipeline.hpp"
#include "raw_engine.hpp"

namespace quenwick_vision::develop {

inline constexpr const char* kUnsupported =
    "This computer can't develop this file: its raw format or camera isn't supported by the raw decoder.";

class Developer {
 public:
  explicit Developer(RawEngine& engine) : engine_(engine) {}

  // The request loop: returns at the end of `in`.
  void run(std::FILE* in, std::FILE* out);
  // One request's reply (without its `id`).
  nlohmann::json handle(const nlohmann::json& request);

 private:
  struct Open {
    std::string path;
    std::unique_ptr<RawFile> file;
    WhiteBalance as_shot;
  };
  // The cache lookup: the entry of the path (now the most recently used), opened when it isn't
  // there (the least recently used of four then closed); nothing when the engine refuses it.
  Open* raw(const std::string& path);
  // The developed picture at `scale` of full size, with the settings; or nothing.
  std::optional<Picture> image(Open& open, const Settings& settings, double scale, bool draft);
  nlohmann::json auto_reply(Open& open, const nlohmann::json& params);
  nlohmann::json write_reply(Open& open, const nlohmann::json& request, bool is_export);

  RawEngine& engine_;
  std::list<Open> files_;  // least recently used first
};

// Runs the service with LibRaw on the streams; the program's status.
int run_develop(std::FILE* in, std::FILE* out);

}  // namespace quenwick_vision::develop
