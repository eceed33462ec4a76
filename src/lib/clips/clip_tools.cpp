/*
 * Looks up each outside program and gathers the results in one value; a missing ffprobe leaves its
 * field empty, while a missing ffmpeg keeps the lookup's error text.
 */
#include "lib/clips/clip_tools.hpp"

#include "lib/clips/arri_link.hpp"
#include "lib/clips/vedezad_link.hpp"
#include "platform/tools.hpp"

namespace quenwick_lib {

ClipTools clip_tools() {
  ClipTools tools;
  tools.vedezad = vedezad_tool();
  tools.art_cmd = art_cmd();
  if (auto ffprobe = media_tool("ffprobe")) tools.ffprobe = *ffprobe;
  if (auto ffmpeg = media_tool("ffmpeg"))
    tools.ffmpeg = std::filesystem::path(*ffmpeg);
  else
    tools.ffmpeg = std::unexpected(ffmpeg.error());
  return tools;
}

}  // namespace quenwick_lib
