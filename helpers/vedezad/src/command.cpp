/*
 * Turns one command line into one reply: the arguments are checked, the clip's extension picks the
 * RED or the Blackmagic operation, and the Reply it gives back is written in a single place, to a
 * stream chosen by its status. The RED state is made fresh for each run and passed down by
 * reference, so its ready flag still tells at the end whether the SDK has to be shut down.
 * Exceptions become error replies before anything is written.
 */
#include "command.hpp"

#include <exception>
#include <new>

#include "braw.hpp"
#include "quenwick_base/ascii.hpp"
#include "r3d.hpp"
#include "text.hpp"

namespace quenwick_vedezad {

namespace {

// Whether the Blackmagic SDK is there: its factory is made and dropped again.
bool brawAvailable(BrawSdk& sdk) { return brawFactory(sdk) != nullptr; }

// The red text is RED's version when its SDK starts, else why it didn't.
Reply version(Red& red, BrawSdk& braw) {
  std::string red_text;
  if (redInit(red, red_text)) red_text = red.sdk.version();
  return answer(Json().raw("ok", "true").str("red", red_text).raw("braw", brawAvailable(braw) ? "true" : "false"));
}

Reply command(const std::vector<std::string>& args, Red& red, BrawSdk& braw) {
  const std::size_t argc = args.size();
  if (argc < 2) return {2, std::string(kUsage)};
  const std::string& word = args[1];
  if (word == "version") return version(red, braw);
  // Only "version" does without a clip, so it has to be matched before this check.
  if (argc == 2) return {2, std::string(kUsage)};

  const std::string& clip = args[2];
  const auto kind = clipKind(clip);
  if (!kind) return fail("not a RED, Nikon or Blackmagic RAW clip");
  const bool is_braw = *kind == ClipKind::braw;
  if (word == "info") return is_braw ? brawInfo(braw, clip) : r3dInfo(red, clip);
  // With too few arguments the word falls through to "unknown command", not to the usage text.
  if (word == "frames" && argc >= 6) {
    const int max_px = clampMaxPx(readInt(args[3]));
    const int count = clampCount(readInt(args[4]));
    const std::string& pattern = args[5];
    return is_braw ? brawFrames(braw, clip, max_px, count, pattern) : r3dFrames(red, clip, max_px, count, pattern);
  }
  if (word == "audio" && argc >= 4) {
    const std::string& out = args[3];
    const double max_seconds = argc >= 5 ? readNumber(args[4]) : 0;
    return is_braw ? brawAudio(braw, clip, out, max_seconds) : r3dAudio(red, clip, out, max_seconds);
  }
  return fail("unknown command");
}

}  // namespace

int run(const std::vector<std::string>& args, const Sdks& sdks, std::FILE* out, std::FILE* err) {
  Red red{sdks.r3d};
  Reply reply;
  // Whatever goes wrong below still ends in one reply line, never in a crash without one.
  try {
    reply = command(args, red, sdks.braw);
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, its base class, which would
    // otherwise take the exception with its own text.
    reply = fail("out of memory");
  } catch (const std::exception& e) {
    reply = fail(e.what());
  }
  std::FILE* to = reply.status == 2 ? err : out;
  std::fputs(reply.line.c_str(), to);
  std::fputc('\n', to);
  std::fflush(to);
  // The reply is already flushed here, so trouble during shutdown can't lose it.
  if (red.ready) sdks.r3d.finish();
  return reply.status;
}

std::optional<ClipKind> clipKind(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto separator = path.find_last_of("/\\");
  // A dot before the last separator belongs to a folder: "/cards/A001.RDM/A001_C002" has no
  // extension.
  if (dot == std::string_view::npos || (separator != std::string_view::npos && dot < separator)) return std::nullopt;
  const std::string extension = quenwick_base::ascii_lower(path.substr(dot + 1));
  if (extension == "braw") return ClipKind::braw;
  if (extension == "r3d" || extension == "nev") return ClipKind::r3d;
  return std::nullopt;
}

int clampMaxPx(int max_px) {
  if (max_px < 65) return 64;
  return max_px >= 4000 ? 4000 : max_px;
}

int clampCount(int count) {
  if (count < 2) return 1;
  return count >= 60 ? 60 : count;
}

}  // namespace quenwick_vedezad
